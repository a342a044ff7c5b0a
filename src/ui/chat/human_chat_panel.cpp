#include "ui/chat/human_chat_panel.h"

#include "ui/chat/chat_bubble_input.h"
#include "ui/chat/chat_bubble_list.h"
#include "ui/terminal/agent_prompt_overlay.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

HumanChatPanel::HumanChatPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_area = new QStackedWidget(this);
    m_list = new ChatBubbleList(ChatFlavor::Human, m_area);
    m_hint = new QLabel(QStringLiteral("与 IT 工程师的对话将显示在这里"), m_area);
    m_hint->setObjectName(QStringLiteral("emptyHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    QPalette palette = m_hint->palette();
    palette.setColor(QPalette::WindowText, Theme::textDim);
    m_hint->setPalette(palette);
    m_prompt = new AgentPromptOverlay(m_area);
    m_area->addWidget(m_list);
    m_area->addWidget(m_hint);
    m_area->addWidget(m_prompt);
    layout->addWidget(m_area, 1);
    connect(m_prompt, &AgentPromptOverlay::activated, this, &HumanChatPanel::switchToAgentRequested);
    connect(m_list, &ChatBubbleList::hasMessagesChanged, this, [this](bool hasMessages) {
        m_hasMessages = hasMessages;
        refresh();
    });

    auto* inputRow = new QWidget(this);
    auto* row = new QHBoxLayout(inputRow);
    row->setContentsMargins(10, 8, 10, 10);
    row->setSpacing(6);
    m_input = new ChatBubbleInput(inputRow);
    m_mic = new QToolButton(inputRow);
    m_mic->setObjectName(QStringLiteral("micButton"));
    m_mic->setIcon(Theme::makeIcon(Theme::Icon::Microphone, Theme::micDisabled, 18));
    m_mic->setIconSize(QSize(18, 18));
    m_mic->setFixedSize(32, 32);
    m_mic->setAutoRaise(true);
    m_mic->setEnabled(false);
    m_mic->setToolTip(QStringLiteral("语音输入（即将推出）"));
    m_mic->setAccessibleName(QStringLiteral("语音输入（即将推出）"));
    m_send = ChatBubbleInput::makeSendButton(inputRow);
    row->addWidget(m_input, 1, Qt::AlignBottom);
    row->addWidget(m_mic, 0, Qt::AlignBottom);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    layout->addWidget(inputRow);

    connect(m_input, &ChatBubbleInput::submitted, this, &HumanChatPanel::onSend);
    connect(m_send, &QToolButton::clicked, this, &HumanChatPanel::onSend);
    refresh();
}

void HumanChatPanel::setMessages(const QList<ChatMessage>& messages) { m_list->setMessages(messages); }

void HumanChatPanel::setEnabledState(bool enabled)
{
    m_enabled = enabled;
    refresh();
}

QWidget* HumanChatPanel::currentMessageArea() const { return m_area->currentWidget(); }

void HumanChatPanel::refresh()
{
    if (m_hasMessages)
        m_area->setCurrentWidget(m_list);
    else
        m_area->setCurrentWidget(m_enabled ? static_cast<QWidget*>(m_hint) : m_prompt);
    m_input->setHint(m_enabled ? QStringLiteral("输入消息…（Enter 发送）") : QStringLiteral("等待 IT 工程师连接…"));
    m_input->setEnabled(m_enabled);
    m_send->setEnabled(m_enabled);
}

void HumanChatPanel::onSend()
{
    const QString text = m_input->toPlainText().trimmed();
    if (text.isEmpty() || !m_enabled)
        return;
    Q_EMIT sendRequested(text);
    m_input->clear();
}
