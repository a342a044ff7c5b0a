#include "ui/chat/agent_chat_panel.h"

#include "ui/chat/chat_bubble_input.h"
#include "ui/chat/chat_bubble_list.h"
#include "ui/voice/mic_button.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

AgentChatPanel::AgentChatPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_area = new QStackedWidget(this);
    m_list = new ChatBubbleList(ChatFlavor::Agent, m_area);
    m_hint = new QLabel(m_area);
    m_hint->setObjectName(QStringLiteral("emptyHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    QPalette palette = m_hint->palette();
    palette.setColor(QPalette::WindowText, Theme::textDim);
    m_hint->setPalette(palette);
    m_area->addWidget(m_list);
    m_area->addWidget(m_hint);
    layout->addWidget(m_area, 1);
    connect(m_list, &ChatBubbleList::voiceToggleRequested, this, &AgentChatPanel::voiceToggleRequested);
    connect(m_list, &ChatBubbleList::hasMessagesChanged, this, [this](bool hasMessages) {
        m_hasMessages = hasMessages;
        refresh();
    });

    auto* inputRow = new QWidget(this);
    auto* row = new QHBoxLayout(inputRow);
    row->setContentsMargins(10, 8, 10, 10);
    row->setSpacing(6);
    m_input = new ChatBubbleInput(inputRow);
    m_mic = new MicButton(inputRow);
    m_send = ChatBubbleInput::makeSendButton(inputRow);
    row->addWidget(m_input, 1, Qt::AlignBottom);
    row->addWidget(m_mic, 0, Qt::AlignBottom);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    layout->addWidget(inputRow);

    connect(m_input, &ChatBubbleInput::submitted, this, &AgentChatPanel::onSend);
    connect(m_send, &QToolButton::clicked, this, &AgentChatPanel::onSend);
    refresh();
}

void AgentChatPanel::setMessages(const QList<ChatMessage>& messages) { m_list->setMessages(messages); }

void AgentChatPanel::setEnabledState(bool enabled)
{
    m_enabled = enabled;
    refresh();
}

void AgentChatPanel::setPlaybackState(const QString& messageId, bool isPlaying)
{
    m_list->setPlayback(messageId, isPlaying);
}

QWidget* AgentChatPanel::currentMessageArea() const { return m_area->currentWidget(); }

void AgentChatPanel::refresh()
{
    m_hint->setText(m_enabled ? QStringLiteral("对话开始后，消息将显示在这里") : QStringLiteral("等待 AI Agent 连接…"));
    m_area->setCurrentWidget(m_hasMessages ? static_cast<QWidget*>(m_list) : m_hint);
    m_input->setHint(m_enabled ? QStringLiteral("输入消息…（Enter 发送）") : QStringLiteral("等待 Agent 连接…"));
    m_input->setEnabled(m_enabled);
    m_mic->setEnabledState(m_enabled);
    m_send->setEnabled(m_enabled);
}

void AgentChatPanel::onSend()
{
    const QString text = m_input->toPlainText().trimmed();
    if (text.isEmpty() || !m_enabled)
        return;
    Q_EMIT sendRequested(text);
    m_input->clear();
}
