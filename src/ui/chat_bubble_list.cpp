#include "ui/chat_bubble_list.h"

#include "ui/theme.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

ChatBubbleList::ChatBubbleList(ChatFlavor flavor, QWidget* parent) : QScrollArea(parent), m_flavor(flavor)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("chatContent"));
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(4, 8, 4, 8);
    m_layout->setSpacing(2);
    m_layout->addStretch(1);
    setWidget(m_content);
    setAccessibleName(QStringLiteral("消息列表"));

    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_followEnd)
            scrollToEnd();
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // The user moved away from the end: stop following new content.
        if (!m_settingValue && value < bar->maximum())
            m_followEnd = false;
    });
}

int ChatBubbleList::distanceFromEnd() const { return verticalScrollBar()->maximum() - verticalScrollBar()->value(); }

int ChatBubbleList::maxBubbleWidth() const { return static_cast<int>(window()->width() * 0.65); }

bool ChatBubbleList::isPlaying(const ChatMessage& message) const { return m_playing && message.chatId == m_playingId; }

void ChatBubbleList::setMessages(const QList<ChatMessage>& messages) { showFrom(messages, 0, INT_MAX); }

void ChatBubbleList::follow(MessageSource messages)
{
    m_source = std::move(messages);
    messagesChanged(0);
}

void ChatBubbleList::messagesChanged(int from)
{
    if (!m_source)
        return;
    m_pendingFrom = std::min(m_pendingFrom, std::max(0, from));
    noteHasMessages(!m_source().isEmpty());
    if (m_showQueued)
        return;
    m_showQueued = true;
    QMetaObject::invokeMethod(this, &ChatBubbleList::showPendingChanges, Qt::QueuedConnection);
}

void ChatBubbleList::showPendingChanges()
{
    m_showQueued = false;
    const QList<ChatMessage>& messages = m_source();
    const int shownUpTo = showFrom(messages, std::exchange(m_pendingFrom, INT_MAX), kRowsPerTurn);
    // The rest of a burst follows on the next turns, after whatever else waits.
    if (shownUpTo < messages.size())
        messagesChanged(shownUpTo);
}

// Brings the rows from index `from` on up to date with `messages`, making at most
// `maxNewRows` new rows; rows before `from` are not looked at. Returns the
// index of the first message that has no row yet.
int ChatBubbleList::showFrom(const QList<ChatMessage>& messages, int from, int maxNewRows)
{
    const bool readingOlder = m_laidOut && distanceFromEnd() >= kFollowDistance;
    const int count = static_cast<int>(messages.size());
    // Rows past the end show messages that are gone (a restored history replaced them).
    while (rowCount() > count) {
        delete m_rows.back();
        m_rows.pop_back();
    }
    int index = std::clamp(from, 0, rowCount());
    for (; index < rowCount(); ++index) {
        const ChatMessage& message = messages[index];
        ChatBubbleRow*& row = m_rows[static_cast<size_t>(index)];
        if (row->canShow(message)) {
            row->setMessage(message);
            ++m_rowUpdates;
        } else {
            delete row;
            row = makeRow(message, index);
        }
    }
    const int end = static_cast<int>(std::min<qint64>(count, qint64(index) + maxNewRows));
    for (; index < end; ++index)
        m_rows.push_back(makeRow(messages[index], index));
    noteHasMessages(count > 0);
    if (!readingOlder)
        scrollToEndSoon();
    return index;
}

ChatBubbleRow* ChatBubbleList::makeRow(const ChatMessage& message, int index)
{
    auto* row = new ChatBubbleRow(message, m_flavor, m_content);
    row->setMaxBubbleWidth(maxBubbleWidth());
    row->setPlaying(isPlaying(message));
    connect(row, &ChatBubbleRow::voiceToggleRequested, this, &ChatBubbleList::voiceToggleRequested);
    m_layout->insertWidget(index, row);
    ++m_rowUpdates;
    return row;
}

void ChatBubbleList::noteHasMessages(bool hasMessages)
{
    if (hasMessages == m_hasMessages)
        return;
    m_hasMessages = hasMessages;
    Q_EMIT hasMessagesChanged(hasMessages);
}

void ChatBubbleList::setPlayback(const QString& messageId, bool isPlaying)
{
    m_playingId = messageId;
    m_playing = isPlaying;
    for (ChatBubbleRow* row : m_rows)
        row->setPlaying(this->isPlaying(row->message()));
}

void ChatBubbleList::scrollToEndSoon()
{
    m_followEnd = true;
    // After the new rows are laid out; rangeChanged covers layouts that come later.
    QTimer::singleShot(0, this, [this] {
        if (m_followEnd && isVisible())
            scrollToEnd();
    });
}

void ChatBubbleList::scrollToEnd()
{
    m_settingValue = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_settingValue = false;
}

void ChatBubbleList::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    const int width = maxBubbleWidth();
    for (ChatBubbleRow* row : m_rows)
        row->setMaxBubbleWidth(width);
}

void ChatBubbleList::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    m_laidOut = true;
}
