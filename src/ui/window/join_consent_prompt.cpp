#include "ui/window/join_consent_prompt.h"

#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kCardWidth = 380;

QPushButton* answerButton(const QString& text, const QString& name, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setStyleSheet(style);
    button->setMinimumWidth(110);
    return button;
}

}  // namespace

JoinConsentPrompt::JoinConsentPrompt(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("joinConsentPrompt"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildCard(), 0, Qt::AlignCenter);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    hide();
}

QWidget* JoinConsentPrompt::buildCard()
{
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("joinConsentCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(kCardWidth);
    card->setStyleSheet(
        QStringLiteral("#joinConsentCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(Theme::panelBackground.name(), Theme::accent.name()));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("IT工程师请求加入此电脑"), card);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px; color: %1;").arg(Theme::accent.name()));
    m_grants = new QLabel(card);
    m_grants->setObjectName(QStringLiteral("joinGrants"));
    m_grants->setWordWrap(true);
    m_countdown = new QLabel(card);
    m_countdown->setObjectName(QStringLiteral("joinCountdown"));
    m_countdown->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textDim.name()));

    const QString buttonStyle = QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                               " border-radius: 6px; padding: 8px; }");
    m_decline = answerButton(QStringLiteral("拒绝"), QStringLiteral("joinDeclineButton"),
                             buttonStyle.arg(Theme::danger.name()), card);
    m_allow = answerButton(QStringLiteral("允许"), QStringLiteral("joinAllowButton"),
                           buttonStyle.arg(Theme::primary.name()), card);
    connect(m_decline, &QPushButton::clicked, this, &JoinConsentPrompt::declined);
    connect(m_allow, &QPushButton::clicked, this, &JoinConsentPrompt::allowed);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_decline);
    buttons->addWidget(m_allow);

    layout->addWidget(title);
    layout->addWidget(m_grants);
    layout->addWidget(m_countdown);
    layout->addLayout(buttons);
    return card;
}

QString JoinConsentPrompt::grantsText(bool uploadsAllowed)
{
    QString text = QStringLiteral("允许后，对方将获得：\n• 此电脑上的命令行（Shell），可运行任何命令");
    if (uploadsAllowed)
        text += QStringLiteral("\n• 向此电脑上传文件");
    return text;
}

QString JoinConsentPrompt::countdownText(int secondsLeft)
{
    return QString::number(secondsLeft) + QStringLiteral(" 秒后自动拒绝");
}

void JoinConsentPrompt::setRequest(bool uploadsAllowed, int secondsLeft)
{
    m_grants->setText(grantsText(uploadsAllowed));
    m_grants->setAccessibleName(m_grants->text());
    m_countdown->setText(countdownText(secondsLeft));
    m_countdown->setAccessibleName(m_countdown->text());
}

bool JoinConsentPrompt::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void JoinConsentPrompt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 150));
}

void JoinConsentPrompt::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    raise();
    // A stray Enter or Space must not let anyone in.
    m_decline->setFocus(Qt::OtherFocusReason);
}
