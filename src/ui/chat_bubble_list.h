#pragma once
// The scrolling list of message rows shared by both conversation panels. It
// updates rows in place as messages grow (streamed replies) and keeps the newest
// message in view unless the user has scrolled 80 pixels or more away from it.

#include "ui/chat_bubble.h"

#include <QList>
#include <QScrollArea>
#include <vector>

class QVBoxLayout;

class ChatBubbleList : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kFollowDistance = 80;

    explicit ChatBubbleList(ChatFlavor flavor, QWidget* parent = nullptr);

    void setMessages(const QList<ChatMessage>& messages);
    // The message that is playing, if any, as the latest playback state says.
    void setPlayback(const QString& messageId, bool isPlaying);

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    ChatBubbleRow* row(int index) const { return m_rows.at(static_cast<size_t>(index)); }
    int distanceFromEnd() const;

Q_SIGNALS:
    void voiceToggleRequested(const QString& chatId, const QString& audioPath);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scrollToEndSoon();
    void scrollToEnd();
    int maxBubbleWidth() const;
    bool isPlaying(const ChatMessage& message) const;

    ChatFlavor m_flavor;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<ChatBubbleRow*> m_rows;
    QString m_playingId;
    bool m_playing = false;
    bool m_laidOut = false;
    bool m_followEnd = false;
    bool m_settingValue = false;
};
