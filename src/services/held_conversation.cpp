#include "services/held_conversation.h"

#include <QFile>
#include <algorithm>

HeldConversation::HeldConversation(LineDecoder decode) : m_decode(std::move(decode)) {}

HeldConversation::HeldConversation(LineDecoder decode, Bounds bounds) : m_decode(std::move(decode)), m_bounds(bounds) {}

qsizetype HeldConversation::append(const ChatMessage& message)
{
    m_messages.append(message);
    m_messages.last().isEvicted = false;
    m_meta.append(Meta{});
    m_heldChars += weight(message);
    ++m_heldCount;
    return m_messages.size() - 1;
}

std::pair<qsizetype, qsizetype> HeldConversation::appendStored(const ChatMessage& message, HistoryPlace place)
{
    const qsizetype index = append(message);
    m_meta[index].place = std::move(place);
    m_droppable.insert(index);
    return trim();
}

void HeldConversation::clear()
{
    m_messages.clear();
    m_meta.clear();
    m_heldChars = 0;
    m_heldCount = 0;
    m_droppable.clear();
}

void HeldConversation::hold(qsizetype index, const ChatMessage& whole)
{
    ChatMessage& message = m_messages[index];
    message.content = whole.content;
    message.isEvicted = false;
    m_heldChars += weight(message);
    ++m_heldCount;
}

void HeldConversation::edit(qsizetype index, const std::function<void(ChatMessage&)>& change)
{
    if (m_messages[index].isEvicted) {
        const Result<ChatMessage> whole = readBack(index);
        // A line that cannot be read back leaves the change to what is known.
        hold(index, whole.ok() ? whole.value() : m_messages[index]);
    }
    Meta& meta = m_meta[index];
    meta.place = HistoryPlace{};
    ++meta.edition;
    m_droppable.erase(index);
    ChatMessage& message = m_messages[index];
    m_heldChars -= weight(message);
    change(message);
    message.isEvicted = false;
    m_heldChars += weight(message);
}

std::pair<qsizetype, qsizetype> HeldConversation::placed(qsizetype index, quint32 edition, HistoryPlace place)
{
    if (index < 0 || index >= m_meta.size() || m_meta[index].edition != edition)
        return {0, 0};
    m_meta[index].place = std::move(place);
    if (!m_messages[index].isEvicted)
        m_droppable.insert(index);
    return trim();
}

std::pair<qsizetype, qsizetype> HeldConversation::trim()
{
    qsizetype first = -1;
    qsizetype end = -1;
    const qsizetype newest = m_messages.size() - 1;
    while ((m_heldCount > m_bounds.mostMessages || m_heldChars > m_bounds.mostChars) && !m_droppable.empty()
           && *m_droppable.begin() < newest) {
        const qsizetype i = *m_droppable.begin();
        m_droppable.erase(m_droppable.begin());
        ChatMessage& message = m_messages[i];
        m_heldChars -= weight(message);
        --m_heldCount;
        message.content = QString();
        message.isEvicted = true;
        first = first < 0 ? i : std::min(first, i);
        end = std::max(end, i + 1);
    }
    if (first < 0)
        return {0, 0};
    return {first, end};
}

Result<ChatMessage> HeldConversation::readBack(qsizetype index) const
{
    if (index < 0 || index >= m_messages.size())
        return Error{QStringLiteral("no message %1").arg(index)};
    const ChatMessage& stub = m_messages[index];
    if (!stub.isEvicted)
        return stub;
    const HistoryPlace& place = m_meta[index].place;
    if (place.offset < 0 || place.length < 0 || place.length > kMostLineBytes)
        return Error{QStringLiteral("the message has no line in the history")};
    QFile file(place.path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("cannot read the history %1: %2").arg(place.path, file.errorString())};
    if (place.offset + place.length > file.size() || !file.seek(place.offset))
        return Error{QStringLiteral("the history %1 is shorter than it was").arg(place.path)};
    const QByteArray line = file.read(place.length);
    if (line.size() != place.length)
        return Error{QStringLiteral("cannot read the history %1: %2").arg(place.path, file.errorString())};
    const std::optional<ChatMessage> decoded = m_decode(line);
    if (!decoded || decoded->chatId != stub.chatId)
        return Error{QStringLiteral("the history %1 no longer holds the message %2").arg(place.path, stub.chatId)};
    ChatMessage whole = stub;
    whole.content = decoded->content;
    whole.isEvicted = false;
    return whole;
}
