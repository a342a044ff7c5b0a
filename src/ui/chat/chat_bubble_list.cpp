#include "ui/chat/chat_bubble_list.h"

#include "ui/widgets/theme.h"

#include <QCoreApplication>
#include <QEvent>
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
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &ChatBubbleList::showPendingChanges);

    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_followEnd)
            scrollToEnd();
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (m_settingValue)
            return;
        // The user moved away from the end: stop following new content.
        if (value < bar->maximum())
            m_followEnd = false;
        runSoon(m_moveQueued, &ChatBubbleList::moveWindowTowardsView);
    });
}

int ChatBubbleList::distanceFromEnd() const { return verticalScrollBar()->maximum() - verticalScrollBar()->value(); }

int ChatBubbleList::rowsFillingView() const
{
    return std::clamp(viewport()->height() / kSmallestRowHeight + 1, 1, kRowsPerTurn);
}

int ChatBubbleList::maxBubbleWidth() const
{
    // 65 % of the window, but never wider than the list leaves beside the avatar
    // (a wider bubble would be cut at the list's edge), and never so wide that
    // a line is too long to read on a large screen.
    const int ofWindow = static_cast<int>(window()->width() * 0.65);
    // The scroll bar's width is always kept free, so that its coming and going
    // does not rewrap every bubble.
    const int ofList = width() - verticalScrollBar()->sizeHint().width() - kRowChrome;
    return std::min({ofWindow, ofList, kMaxReadableBubbleWidth});
}

bool ChatBubbleList::isPlaying(const ChatMessage& message) const { return m_playing && message.chatId == m_playingId; }

bool ChatBubbleList::readingOlder() const { return m_laidOut && distanceFromEnd() >= kFollowDistance; }

ChatBubbleRow* ChatBubbleList::rowFor(int messageIndex) const
{
    if (messageIndex < m_first || messageIndex >= rowsEnd())
        return nullptr;
    return row(messageIndex - m_first);
}

void ChatBubbleList::setMessages(const QList<ChatMessage>& messages)
{
    m_ownMessages = messages;
    m_source = [this]() -> const QList<ChatMessage>& { return m_ownMessages; };
    showFrom(m_ownMessages, 0, INT_MAX);
}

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
    runSoon(m_showQueued, &ChatBubbleList::showPendingChanges);
}

// Runs `step` on the next turn of the event loop, once however often it is asked for until then.
void ChatBubbleList::runSoon(bool& queued, void (ChatBubbleList::*step)())
{
    if (std::exchange(queued, true))
        return;
    QMetaObject::invokeMethod(this, step, Qt::QueuedConnection);
}

void ChatBubbleList::showPendingChanges()
{
    m_showQueued = false;
    // A list on a page the user is not looking at makes no rows: a burst that
    // arrives meanwhile costs nothing until the page is shown (see showEvent).
    if (!isVisibleTo(window()) || postponeShowing())
        return;
    m_sinceShown.start();
    const QList<ChatMessage>& messages = m_source();
    const int shownUpTo = showFrom(messages, std::exchange(m_pendingFrom, INT_MAX), kRowsPerTurn);
    // The rest of a burst follows on later steps, after whatever else waits; so
    // do older rows above the newest while there is room for them. A reader's
    // full window leaves new ones for when they scroll down to them.
    const bool following = !readingOlder();
    if ((shownUpTo < messages.size() && (following || rowCount() < kMaxRows))
        || (following && m_first > 0 && rowCount() < kMaxRows))
        messagesChanged(shownUpTo);
}

// Changes shown less than the interval ago (kShowIntervalMs, or
// kBurstShowIntervalMs in a burst): the next are shown once it has passed. Says
// whether it postponed them.
bool ChatBubbleList::postponeShowing()
{
    const qint64 wait = m_sinceShown.isValid() ? m_showIntervalMs - m_sinceShown.elapsed() : 0;
    if (wait <= 0)
        return false;
    m_showQueued = true;  // the timer shows them; nothing else need be queued meanwhile
    m_showTimer.start(static_cast<int>(wait));
    return true;
}

// Brings the rows from index `from` on up to date with `messages`, making at most
// `maxNewRows` new rows; rows before `from` are not looked at. While the end is
// followed the window slides along with it, and a step without new messages
// makes rows for older ones above. Returns the index of the first message after
// the window.
int ChatBubbleList::showFrom(const QList<ChatMessage>& messages, int from, int maxNewRows)
{
    m_readBackChars = 0;
    const bool following = !readingOlder();
    const int count = static_cast<int>(messages.size());
    // Rows past the end show messages that are gone (a restored history replaced them).
    dropRowsAtBottom(rowsEnd() - std::max(count, m_first));
    // More new messages than fill the view: the window starts afresh at the
    // newest, which are what the user sees. Those between would be made only to
    // be pushed out of view; older ones are made on later steps.
    const int newest = maxNewRows >= kMaxRows ? kMaxRows : std::min(maxNewRows, rowsFillingView());
    const bool outrun = following && rowsEnd() < count - newest;
    m_showIntervalMs = outrun ? kBurstShowIntervalMs : kShowIntervalMs;
    const bool restart = m_rows.empty() || outrun;
    if (restart)
        restartWindowAt(std::max(0, count - newest));
    updateRows(messages, from);
    const int room = following ? maxNewRows : std::clamp(kMaxRows - rowCount(), 0, maxNewRows);
    const int appended = std::min(room, count - rowsEnd());
    appendRows(messages, appended);
    if (following) {
        dropRowsAtTop(rowCount() - kMaxRows);
        // A step with nothing new fills the window upwards instead: while a burst
        // goes on, only what the user sees is made.
        if (!restart && appended == 0)
            prependRows(messages, std::min({maxNewRows, kMaxRows - rowCount(), m_first}));
    }
    noteHasMessages(count > 0);
    if (following)
        scrollToEndSoon();
    return rowsEnd();
}

void ChatBubbleList::updateRows(const QList<ChatMessage>& messages, int from)
{
    for (int index = std::max(from, m_first); index < rowsEnd(); ++index) {
        const ChatMessage& message = messages[index];
        ChatBubbleRow*& row = m_rows[static_cast<size_t>(index - m_first)];
        if (row->canShow(message)) {
            // A row of a message that gave up its text keeps what it shows
            // while the step has read back all it may.
            if (message.isEvicted && readBackSpent())
                continue;
            row->setMessage(wholeMessage(messages, index));
            ++m_rowUpdates;
        } else {
            delete row;
            row = makeRow(messages, index, index - m_first);
        }
    }
}

void ChatBubbleList::appendRows(const QList<ChatMessage>& messages, int count)
{
    for (int i = 0; i < count && !(i > 0 && readBackSpent()); ++i)
        m_rows.push_back(makeRow(messages, rowsEnd(), rowCount()));
}

void ChatBubbleList::prependRows(const QList<ChatMessage>& messages, int count)
{
    for (int i = 0; i < count && !(i > 0 && readBackSpent()); ++i) {
        m_rows.insert(m_rows.begin(), makeRow(messages, m_first - 1, 0));
        --m_first;
    }
}

void ChatBubbleList::dropRowsAtTop(int count)
{
    count = std::clamp(count, 0, rowCount());
    for (int i = 0; i < count; ++i)
        delete m_rows[static_cast<size_t>(i)];
    m_rows.erase(m_rows.begin(), m_rows.begin() + count);
    m_first += count;
}

void ChatBubbleList::dropRowsAtBottom(int count)
{
    for (count = std::clamp(count, 0, rowCount()); count > 0; --count) {
        delete m_rows.back();
        m_rows.pop_back();
    }
}

void ChatBubbleList::restartWindowAt(int index)
{
    dropRowsAtBottom(rowCount());
    m_first = index;
}

ChatMessage ChatBubbleList::wholeMessage(const QList<ChatMessage>& messages, int index)
{
    const ChatMessage& message = messages[index];
    if (!message.isEvicted)
        return message;
    Result<ChatMessage> whole = m_readBack ? m_readBack(index) : Result<ChatMessage>(Error{QString()});
    if (!whole.ok()) {
        ChatMessage unreadable = message;
        unreadable.content = unreadableText();
        return unreadable;
    }
    m_readBackChars += whole.value().content.size();
    return std::move(whole).value();
}

ChatBubbleRow* ChatBubbleList::makeRow(const QList<ChatMessage>& messages, int index, int layoutIndex)
{
    const ChatMessage message = wholeMessage(messages, index);
    auto* row = new ChatBubbleRow(message, m_flavor, m_content);
    row->setMaxBubbleWidth(maxBubbleWidth());
    row->setPlaying(isPlaying(message));
    connect(row, &ChatBubbleRow::voiceToggleRequested, this, &ChatBubbleList::voiceToggleRequested);
    m_layout->insertWidget(layoutIndex, row);
    // Shown now rather than on the next turn, so that a window move can lay it out at once.
    row->show();
    ++m_rowUpdates;
    return row;
}

// The user scrolled within a screen of an edge of the window beyond which there
// are more messages: the window takes a step that way, and another on the next
// turn while the view is still that close.
void ChatBubbleList::moveWindowTowardsView()
{
    m_moveQueued = false;
    if (!m_source || !isVisible() || m_followEnd)
        return;
    const int count = static_cast<int>(m_source().size());
    const int nearEdge = viewport()->height();
    int up = 0;
    int down = 0;
    if (verticalScrollBar()->value() < nearEdge)
        up = std::min(kRowsPerTurn, m_first);
    if (up == 0 && distanceFromEnd() < nearEdge)
        down = std::min(kRowsPerTurn, count - rowsEnd());
    if (moveWindow(up, down))
        runSoon(m_moveQueued, &ChatBubbleList::moveWindowTowardsView);
}

bool ChatBubbleList::moveWindow(int rowsUp, int rowsDown)
{
    if (rowsUp <= 0 && rowsDown <= 0)
        return false;
    const Anchor anchor = anchorInView();
    const QList<ChatMessage>& messages = m_source();
    m_readBackChars = 0;
    prependRows(messages, std::max(0, rowsUp));
    appendRows(messages, std::max(0, rowsDown));
    if (rowsUp > 0)
        dropRowsAtBottom(rowCount() - kMaxRows);
    else
        dropRowsAtTop(rowCount() - kMaxRows);
    restore(anchor);
    return true;
}

ChatBubbleList::Anchor ChatBubbleList::anchorInView() const
{
    const int top = verticalScrollBar()->value();
    for (ChatBubbleRow* row : m_rows) {
        if (row->geometry().bottom() >= top)
            return {row, row->y() - top};
    }
    return {};
}

void ChatBubbleList::restore(const Anchor& anchor)
{
    layOutNow();
    if (anchor.row)
        setScrollValue(anchor.row->y() - anchor.offset);
}

// Rows came and went in this turn: their places, the content's height and the
// scroll range are settled now instead of on the next turn, so that the view can
// be put back before anything is painted.
void ChatBubbleList::layOutNow()
{
    m_layout->activate();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &request);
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

void ChatBubbleList::scrollToEnd() { setScrollValue(verticalScrollBar()->maximum()); }

void ChatBubbleList::setScrollValue(int value)
{
    m_settingValue = true;
    verticalScrollBar()->setValue(value);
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
    if (m_pendingFrom != INT_MAX)
        runSoon(m_showQueued, &ChatBubbleList::showPendingChanges);
}
