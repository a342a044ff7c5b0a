#include "ui/window/agent_tool_prompt.h"

#include "ui/widgets/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kMargin = 12;
constexpr int kLongestWidth = 640;

QPushButton* answerButton(const QString& text, const QString& name, const QColor& colour, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setAutoDefault(true);  // Enter presses the focused answer
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 6px; padding: 7px 14px; }"
                                         "QPushButton:focus { border: 2px solid %2; }")
                              .arg(colour.name(), Theme::accent.name()));
    return button;
}

QLabel* plainLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);  // the agent chose this text
    label->setWordWrap(true);
    return label;
}

}  // namespace

AgentToolPrompt::AgentToolPrompt(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Widget);  // a card inside the window, a dialog to assistive technology
    setObjectName(QStringLiteral("agentToolPrompt"));
    setAccessibleName(QStringLiteral("Pelko请求执行操作"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#agentToolPrompt { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(Theme::panelBackground.name(), Theme::accent.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Pelko请求执行操作"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; color: %1;").arg(Theme::accent.name()));
    m_asked = plainLabel(this, QStringLiteral("agentToolAsked"));
    m_asked->setFont(Theme::monospaceFont(12));
    m_asked->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_waiting = plainLabel(this, QStringLiteral("agentToolWaiting"));
    m_countdown = plainLabel(this, QStringLiteral("agentToolCountdown"));
    for (QLabel* dim : {m_waiting, m_countdown})
        dim->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textDim.name()));

    m_deny = answerButton(QStringLiteral("拒绝"), QStringLiteral("agentToolDenyButton"), Theme::danger, this);
    m_allowForPairing = answerButton(QStringLiteral("本次配对内都允许"),
                                     QStringLiteral("agentToolAllowForPairingButton"), Theme::primary, this);
    m_allow = answerButton(QStringLiteral("允许"), QStringLiteral("agentToolAllowButton"), Theme::primary, this);
    using Decision = AgentToolApproval::Decision;
    connect(m_deny, &QPushButton::clicked, this, [this] { Q_EMIT answered(Decision::denied); });
    connect(m_allowForPairing, &QPushButton::clicked, this, [this] { Q_EMIT answered(Decision::allowedForPairing); });
    connect(m_allow, &QPushButton::clicked, this, [this] { Q_EMIT answered(Decision::allowed); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_deny);
    buttons->addWidget(m_allowForPairing);
    buttons->addWidget(m_allow);

    layout->addWidget(title);
    layout->addWidget(m_asked);
    layout->addWidget(m_waiting);
    layout->addWidget(m_countdown);
    layout->addLayout(buttons);
    parent->installEventFilter(this);
    hide();
}

QString AgentToolPrompt::waitingText(int waiting)
{
    return waiting > 1 ? QStringLiteral("还有 %1 个操作等待确认").arg(waiting - 1) : QString();
}

QString AgentToolPrompt::countdownText(int secondsLeft)
{
    return QString::number(secondsLeft) + QStringLiteral(" 秒后自动拒绝");
}

void AgentToolPrompt::setQuestion(const AgentToolApproval::Question* question, int waiting, int secondsLeft)
{
    if (!question) {
        m_callId.clear();
        hide();
        return;
    }
    const bool newQuestion = question->callId != m_callId || !isVisible();
    m_callId = question->callId;
    m_asked->setText(question->asked);
    m_asked->setAccessibleName(question->asked);
    m_waiting->setText(waitingText(waiting));
    m_waiting->setVisible(waiting > 1);
    m_countdown->setText(countdownText(secondsLeft));
    m_countdown->setAccessibleName(m_countdown->text());
    place();
    if (!isVisible())
        show();
    raise();
    // A new question starts on "拒绝": a stray Enter must not run anything.
    if (newQuestion && window()->isActiveWindow())
        m_deny->setFocus(Qt::OtherFocusReason);
}

void AgentToolPrompt::reject() { Q_EMIT answered(AgentToolApproval::Decision::denied); }

bool AgentToolPrompt::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QDialog::eventFilter(watched, event);
}

// The keyboard stays on the three answers while the question is open.
bool AgentToolPrompt::focusNextPrevChild(bool next)
{
    const QList<QPushButton*> order{m_deny, m_allowForPairing, m_allow};
    const qsizetype at = order.indexOf(qobject_cast<QPushButton*>(focusWidget()));
    const qsizetype count = order.size();
    order[((at < 0 ? 0 : at) + (next ? 1 : count - 1)) % count]->setFocus(next ? Qt::TabFocusReason
                                                                               : Qt::BacktabFocusReason);
    return true;
}

void AgentToolPrompt::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_deny->setFocus(Qt::OtherFocusReason);
}

void AgentToolPrompt::place()
{
    const QRect area = parentWidget()->rect();
    const int width = std::min(kLongestWidth, area.width() - 2 * kMargin);
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry(area.x() + (area.width() - width) / 2, area.y() + kMargin, width, height);
}
