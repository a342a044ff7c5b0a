#pragma once
// The conversation with the remote IT engineer: bubbles (engineer left, user
// right), a growing input field and a send button. It shows what it is given and
// reports what the user asks for; the window owns the messages and the sending.

#include "models/chat_message.h"

#include <QList>
#include <QWidget>

class AgentPromptOverlay;
class ChatBubbleInput;
class ChatBubbleList;
class QLabel;
class QStackedWidget;
class QToolButton;

class HumanChatPanel : public QWidget {
    Q_OBJECT
public:
    explicit HumanChatPanel(QWidget* parent = nullptr);

    // Shows these messages at once; the window instead has the list follow the
    // session's conversation (messageList()->follow).
    void setMessages(const QList<ChatMessage>& messages);
    // True while the engineer session is registered or active.
    void setEnabledState(bool enabled);
    bool enabledState() const { return m_enabled; }

    ChatBubbleList* messageList() const { return m_list; }
    ChatBubbleInput* input() const { return m_input; }
    QToolButton* sendButton() const { return m_send; }
    QToolButton* micButton() const { return m_mic; }
    QLabel* emptyHint() const { return m_hint; }
    AgentPromptOverlay* agentPrompt() const { return m_prompt; }
    // The widget the message area shows now: the list, the hint or the prompt.
    QWidget* currentMessageArea() const;

Q_SIGNALS:
    void sendRequested(const QString& text);  // already trimmed, never empty
    void switchToAgentRequested();

private:
    void onSend();
    void refresh();

    bool m_enabled = false;
    bool m_hasMessages = false;
    QStackedWidget* m_area = nullptr;
    ChatBubbleList* m_list = nullptr;
    QLabel* m_hint = nullptr;
    AgentPromptOverlay* m_prompt = nullptr;
    ChatBubbleInput* m_input = nullptr;
    QToolButton* m_mic = nullptr;
    QToolButton* m_send = nullptr;
};
