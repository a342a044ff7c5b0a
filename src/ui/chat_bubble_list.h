#pragma once
// The scrolling list of message rows shared by both conversation panels. It
// updates rows in place as messages grow (streamed replies) and keeps the newest
// message in view unless the user has scrolled 80 pixels or more away from it.
// A followed conversation is shown incrementally: only the messages reported
// as changed are touched, once per turn of the event loop.

#include "ui/chat_bubble.h"

#include <QList>
#include <QScrollArea>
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
    // many short turns instead of one long one.
    static constexpr int kRowsPerTurn = 25;

    using MessageSource = std::function<const QList<ChatMessage>&()>;

    explicit ChatBubbleList(ChatFlavor flavor, QWidget* parent = nullptr);

    // Shows `messages`, all of them, at once.
    void setMessages(const QList<ChatMessage>& messages);
    // Follows the conversation that `messages` reads; its owner keeps it for the
    // life of the list and reports each change through messagesChanged.
    void follow(MessageSource messages);
    // The followed messages from index `from` on are new or changed. Shown on
    // the next turn of the event loop, together with every change reported
    // until then.
    void messagesChanged(int from);
    // The message that is playing, if any, as the latest playback state says.
    void setPlayback(const QString& messageId, bool isPlaying);

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    ChatBubbleRow* row(int index) const { return m_rows.at(static_cast<size_t>(index)); }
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
    int showFrom(const QList<ChatMessage>& messages, int from, int maxNewRows);
    void showPendingChanges();
    ChatBubbleRow* makeRow(const ChatMessage& message, int index);
    void noteHasMessages(bool hasMessages);
    void scrollToEndSoon();
    void scrollToEnd();
    int maxBubbleWidth() const;
    bool isPlaying(const ChatMessage& message) const;

    ChatFlavor m_flavor;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<ChatBubbleRow*> m_rows;
    MessageSource m_source;
    int m_pendingFrom = INT_MAX;
    bool m_showQueued = false;
    bool m_hasMessages = false;
    quint64 m_rowUpdates = 0;
    QString m_playingId;
    bool m_playing = false;
    bool m_laidOut = false;
    bool m_followEnd = false;
    bool m_settingValue = false;
};
