#include "ui/chat_bubble_list.h"

#include "ui/theme.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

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

void ChatBubbleList::setMessages(const QList<ChatMessage>& messages)
{
    const bool readingOlder = m_laidOut && distanceFromEnd() >= kFollowDistance;

    size_t keep = 0;
    while (keep < m_rows.size() && keep < static_cast<size_t>(messages.size())
           && m_rows[keep]->canShow(messages[static_cast<qsizetype>(keep)])) {
        m_rows[keep]->setMessage(messages[static_cast<qsizetype>(keep)]);
        ++keep;
    }
    while (m_rows.size() > keep) {
        delete m_rows.back();
        m_rows.pop_back();
    }
    const int width = maxBubbleWidth();
    for (qsizetype i = static_cast<qsizetype>(keep); i < messages.size(); ++i) {
        auto* row = new ChatBubbleRow(messages[i], m_flavor, m_content);
        row->setMaxBubbleWidth(width);
        row->setPlaying(isPlaying(messages[i]));
        connect(row, &ChatBubbleRow::voiceToggleRequested, this, &ChatBubbleList::voiceToggleRequested);
        m_layout->insertWidget(m_layout->count() - 1, row);
        m_rows.push_back(row);
    }

    if (!readingOlder)
        scrollToEndSoon();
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
