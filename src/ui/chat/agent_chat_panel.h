#pragma once
// The conversation with the agent: bubbles (agent left, user right), streamed
// replies with a cursor, voice messages with a play row and their transcript, a
// growing input field, the push-to-talk button and a send button. It shows what
// it is given and reports what the user asks for; the window owns the messages,
// the sending, the recorder and the player.

#include "models/chat_message.h"

#include <QList>
#include <QWidget>

class ChatBubbleInput;
class ChatBubbleList;
class MicButton;
class QLabel;
class QStackedWidget;
class QToolButton;

class AgentChatPanel : public QWidget {
    Q_OBJECT
public:
    explicit AgentChatPanel(QWidget* parent = nullptr);

    // Shows these messages at once; the window instead has the list follow the
    // session's conversation (messageList()->follow).
    void setMessages(const QList<ChatMessage>& messages);
    // True exactly while the agent tunnel is paired; also drives the mic button.
    void setEnabledState(bool enabled);
    bool enabledState() const { return m_enabled; }
    // The latest playback state: which message it names and whether it plays.
    void setPlaybackState(const QString& messageId, bool isPlaying);

    ChatBubbleList* messageList() const { return m_list; }
    ChatBubbleInput* input() const { return m_input; }
    MicButton* micButton() const { return m_mic; }
    QToolButton* sendButton() const { return m_send; }
    QLabel* emptyHint() const { return m_hint; }
    QWidget* currentMessageArea() const;

Q_SIGNALS:
    void sendRequested(const QString& text);  // already trimmed, never empty
    void voiceToggleRequested(const QString& chatId, const QString& audioPath);

private:
    void onSend();
    void refresh();

    bool m_enabled = false;
    bool m_hasMessages = false;
    QStackedWidget* m_area = nullptr;
    ChatBubbleList* m_list = nullptr;
    QLabel* m_hint = nullptr;
    ChatBubbleInput* m_input = nullptr;
    MicButton* m_mic = nullptr;
    QToolButton* m_send = nullptr;
};
