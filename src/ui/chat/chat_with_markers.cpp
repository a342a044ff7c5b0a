#include "ui/chat/chat_with_markers.h"

#include <algorithm>

ChatWithMarkers::ChatWithMarkers(Messages messages, Markers markers, QObject* parent)
    : QObject(parent), m_messages(std::move(messages)), m_markers(std::move(markers))
{
    rebuildFrom(0, 0);
}

// The markers before message `from` stay where they are, those standing right
// before it too.
void ChatWithMarkers::messagesChanged(int from)
{
    const qsizetype message = std::clamp<qsizetype>(from, 0, m_messages().size());
    const QList<ChatMarker>& markers = m_markers();
    qsizetype marker = 0;
    while (marker < markers.size() && markers[marker].before <= message)
        ++marker;
    rebuildFrom(message, marker);
}

void ChatWithMarkers::markersChanged()
{
    const QList<ChatMarker>& markers = m_markers();
    for (qsizetype i = 0; i < markers.size(); ++i) {
        if (i >= m_seenBefore.size()) {
            // A new marker: everything before it stays.
            rebuildFrom(markers[i].before, i);
            return;
        }
        if (markers[i].before != m_seenBefore[i]) {
            // A moved one: from the earlier of its two places.
            const qsizetype message = std::min(markers[i].before, m_seenBefore[i]);
            qsizetype marker = 0;
            while (marker < markers.size() && markers[marker].before < message)
                ++marker;
            rebuildFrom(message, marker);
            return;
        }
    }
    rebuildFrom(0, 0);
}

// Rebuilds the shown list from message `message` and marker `marker` on: the
// lines before both stay.
void ChatWithMarkers::rebuildFrom(qsizetype message, qsizetype marker)
{
    const QList<ChatMessage>& messages = m_messages();
    const QList<ChatMarker>& markers = m_markers();
    message = std::clamp<qsizetype>(message, 0, messages.size());
    marker = std::clamp<qsizetype>(marker, 0, markers.size());
    const qsizetype from = std::min(m_shown.size(), message + marker);
    m_shown.resize(from);
    m_messageAt.resize(from);
    for (qsizetype i = message; i <= messages.size(); ++i) {
        const bool last = i == messages.size();
        for (; marker < markers.size() && (markers[marker].before <= i || last); ++marker) {
            m_shown.append(markers[marker].line);
            m_messageAt.append(-1);
        }
        if (!last) {
            m_shown.append(messages[i]);
            m_messageAt.append(i);
        }
    }
    m_seenBefore.clear();
    for (const ChatMarker& each : markers)
        m_seenBefore.append(each.before);
    Q_EMIT shownChanged(static_cast<int>(from));
}

void ChatWithMarkers::messagesDropped(int from, int to)
{
    const QList<ChatMessage>& messages = m_messages();
    to = std::min<int>(to, static_cast<int>(messages.size()));
    // A message's shown line is its index plus the markers shown before it,
    // which are fewer than the markers: the search starts there and goes down.
    const qsizetype markers = m_markers().size();
    for (int i = std::max(0, from); i < to; ++i) {
        for (qsizetype at = std::min(m_shown.size() - 1, i + markers); at >= i; --at) {
            if (m_messageAt[at] == i) {
                m_shown[at] = messages[i];
                break;
            }
            if (m_messageAt[at] >= 0 && m_messageAt[at] < i)
                break;
        }
    }
}

Result<ChatMessage> ChatWithMarkers::readBack(int index) const
{
    if (index < 0 || index >= m_shown.size())
        return Error{QStringLiteral("no line %1").arg(index)};
    const ChatMessage& line = m_shown[index];
    if (!line.isEvicted || !m_readBack)
        return line;
    return m_readBack(m_messageAt[index]);
}
