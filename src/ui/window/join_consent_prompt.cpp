#include "ui/window/join_consent_prompt.h"

#include "ui/widgets/accessible_role.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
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
    m_card = buildCard();
    layout->addWidget(m_card, 0, Qt::AlignCenter);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    hide();
}

QWidget* JoinConsentPrompt::buildCard()
{
    auto* card = new QWidget(this);
    AccessibleRole::set(card, QAccessible::Dialog);
    card->setObjectName(QStringLiteral("joinConsentCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(kCardWidth);
    card->setAccessibleName(QStringLiteral("IT工程师请求加入此电脑"));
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
    // The controls behind the dimmed layer are out of reach of the keyboard
    // too: whatever takes the focus while the question is open hands it back.
    QObject::disconnect(m_focusWatch);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocus(now); });
}

void JoinConsentPrompt::hideEvent(QHideEvent* event)
{
    QObject::disconnect(m_focusWatch);
    QWidget::hideEvent(event);
}

void JoinConsentPrompt::keepFocus(QWidget* now)
{
    if (!isVisible() || !now || now->window() != window() || now == m_allow || now == m_decline)
        return;
    m_decline->setFocus(Qt::OtherFocusReason);
}

// Tab and Shift+Tab go round the two answers and nowhere else.
bool JoinConsentPrompt::focusNextPrevChild(bool next)
{
    if (!isVisible())
        return QWidget::focusNextPrevChild(next);
    (m_allow->hasFocus() ? m_decline : m_allow)->setFocus(Qt::TabFocusReason);
    return true;
}

void JoinConsentPrompt::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        m_decline->click();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        (m_allow->hasFocus() ? m_allow : m_decline)->click();
        return;
    }
    // No key reaches the window behind the question.
    event->accept();
}
