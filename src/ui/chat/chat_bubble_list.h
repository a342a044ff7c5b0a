#pragma once
// The scrolling list of message rows shared by both conversation panels. It
// updates rows in place as messages grow (streamed replies) and keeps the newest
// message in view unless the user has scrolled 80 pixels or more away from it.
// A followed conversation is shown incrementally: only the messages reported
// as changed are touched, at most once per kShowIntervalMs. Only a window of at
// most kMaxRows consecutive messages has rows; scrolling near either edge of it
// moves the window there, with the view held still. A list on a page that is
// not shown catches up when the page is shown. A message that gave up its text
// (ChatMessage::isEvicted) is read back whole (setReadBack) when it gets a row,
// and its row keeps what it shows; the rows of a step stop reading back once
// they have read kMostReadBackChars, and the next step goes on.

#include "base/result.h"
#include "ui/chat/chat_bubble.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <climits>
#include <functional>
#include <vector>

class QVBoxLayout;

class ChatBubbleList : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kFollowDistance = 80;
    // New rows made per turn of the event loop while catching up with a
    // followed conversation: a burst of thousands of messages is shown over
    // many short turns instead of one long one. Also how many rows one step
    // of scrolling past an edge of the window makes.
    static constexpr int kRowsPerTurn = 25;
    // The most rows that exist at once. Laying out, resizing and keeping rows
    // costs in proportion to their number, so a long conversation costs no more
    // than this many messages would; it is still several screens of them.
    static constexpr int kMaxRows = 150;
    // Changes are shown at once when the last were shown at least this long
    // ago, and otherwise when it has passed. A burst of messages thus costs a
    // few steps of row making, not one per turn of the event loop that reads
    // it, and a streamed reply still grows smoothly.
    static constexpr int kShowIntervalMs = 50;
    // While a burst outruns the view (a step found more new messages than fill
    // it), steps come this far apart: the user cannot read such a stream anyway,
    // and each step takes time from the messages still coming in.
    static constexpr int kBurstShowIntervalMs = 200;
    // No row is lower than this (a one-line bubble beside its avatar): how many
    // rows it takes at most to fill the view.
    static constexpr int kSmallestRowHeight = 36;

    // What a row takes beside its bubble: the list's and the row's margins, the
    // avatar and the gap to it, and room on the far side to tell the sides apart.
    static constexpr int kRowChrome = 4 + 4 + 8 + 8 + 28 + 8 + 32;
    // No bubble is wider than this, so lines stay short enough to read.
    static constexpr int kMaxReadableBubbleWidth = 720;

    // The text that one step of making rows reads back at most (after its first row).
    static constexpr qsizetype kMostReadBackChars = 8 * 1024 * 1024;
    // Shown in the bubble of a message that could not be read back.
    static QString unreadableText() { return QStringLiteral("（此消息无法从聊天记录读回）"); }

    using MessageSource = std::function<const QList<ChatMessage>&()>;
    // The message at an index of the source, whole.
    using ReadBack = std::function<Result<ChatMessage>(int index)>;

    explicit ChatBubbleList(ChatFlavor flavor, QWidget* parent = nullptr);

    // Shows `messages` at once, as far as the window of rows reaches.
    void setMessages(const QList<ChatMessage>& messages);
    // Follows the conversation that `messages` reads; its owner keeps it for the
    // life of the list and reports each change through messagesChanged.
    void follow(MessageSource messages);
    // How the followed messages that gave up their text are read back.
    void setReadBack(ReadBack readBack) { m_readBack = std::move(readBack); }
    // The followed messages from index `from` on are new or changed. Shown on
    // the next turn of the event loop, or once kShowIntervalMs has passed since
    // the last changes were shown, together with every change reported until then.
    void messagesChanged(int from);
    // The message that is playing, if any, as the latest playback state says.
    void setPlayback(const QString& messageId, bool isPlaying);

    // The rows that exist: row(0) shows the message at firstRowIndex().
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    ChatBubbleRow* row(int index) const { return m_rows.at(static_cast<size_t>(index)); }
    int firstRowIndex() const { return m_first; }
    // One past the index of the last message that has a row.
    int rowsEnd() const { return m_first + rowCount(); }
    // The row of the message at `messageIndex`, or nullptr while it has none.
    ChatBubbleRow* rowFor(int messageIndex) const;
    int distanceFromEnd() const;
    // How many times a row was made or given a message: what showing a change cost.
    quint64 rowUpdates() const { return m_rowUpdates; }

Q_SIGNALS:
    void voiceToggleRequested(const QString& chatId, const QString& audioPath);
    // Whether there is any message to show; emitted when that changes.
    void hasMessagesChanged(bool hasMessages);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A row in view and where it is in the viewport, to put it back there
    // after rows above it came or went.
    struct Anchor {
        QPointer<ChatBubbleRow> row;
        int offset = 0;
    };

    int showFrom(const QList<ChatMessage>& messages, int from, int maxNewRows);
    void showPendingChanges();
    bool postponeShowing();
    void updateRows(const QList<ChatMessage>& messages, int from);
    void appendRows(const QList<ChatMessage>& messages, int count);
    void prependRows(const QList<ChatMessage>& messages, int count);
    void dropRowsAtTop(int count);
    void dropRowsAtBottom(int count);
    void restartWindowAt(int index);
    ChatBubbleRow* makeRow(const QList<ChatMessage>& messages, int index, int layoutIndex);
    // The message at `index` whole, read back when it gave up its text.
    ChatMessage wholeMessage(const QList<ChatMessage>& messages, int index);
    // Whether this step has read back as much as it may.
    bool readBackSpent() const { return m_readBackChars >= kMostReadBackChars; }
    void runSoon(bool& queued, void (ChatBubbleList::*step)());
    void moveWindowTowardsView();
    bool moveWindow(int rowsUp, int rowsDown);
    Anchor anchorInView() const;
    void restore(const Anchor& anchor);
    void layOutNow();
    bool readingOlder() const;
    void noteHasMessages(bool hasMessages);
    void scrollToEndSoon();
    void scrollToEnd();
    void setScrollValue(int value);
    int rowsFillingView() const;
    int maxBubbleWidth() const;
    bool isPlaying(const ChatMessage& message) const;

    ChatFlavor m_flavor;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<ChatBubbleRow*> m_rows;
    int m_first = 0;
    MessageSource m_source;
    ReadBack m_readBack;
    qsizetype m_readBackChars = 0;  // in this step of making rows
    QList<ChatMessage> m_ownMessages;
    int m_pendingFrom = INT_MAX;
    bool m_showQueued = false;
    QElapsedTimer m_sinceShown;
    int m_showIntervalMs = kShowIntervalMs;
    QTimer m_showTimer;
    bool m_moveQueued = false;
    bool m_hasMessages = false;
    quint64 m_rowUpdates = 0;
    QString m_playingId;
    bool m_playing = false;
    bool m_laidOut = false;
    bool m_followEnd = false;
    bool m_settingValue = false;
};
