#include "ui/widgets/access_code_copy_button.h"

#include "models/eight_digit_code.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {
const QString kCopyText = QStringLiteral("复制访问码");
}

AccessCodeCopyButton::AccessCodeCopyButton(QWidget* parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("copyAccessCodeButton"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(Theme::accent.name()));
    m_confirmTimer.setSingleShot(true);
    m_confirmTimer.setInterval(kConfirmMs);
    connect(&m_confirmTimer, &QTimer::timeout, this, &AccessCodeCopyButton::showIdle);
    connect(this, &QToolButton::clicked, this, &AccessCodeCopyButton::copyCode);
    showIdle();
    setEnabled(false);
}

void AccessCodeCopyButton::setCode(const QString& code)
{
    m_code = code;
    setEnabled(isEightDigitCode(code));
}

void AccessCodeCopyButton::copyCode()
{
    if (!isEnabled())
        return;
    QGuiApplication::clipboard()->setText(m_code);
    setIcon(Theme::makeIcon(Theme::Icon::Check, Theme::accent, 16));
    setText(kConfirmText);
    setAccessibleName(kConfirmText);
    m_confirmTimer.start();
}

void AccessCodeCopyButton::showIdle()
{
    setIcon(Theme::makeIcon(Theme::Icon::Copy, Theme::textDim, 16));
    setText(QString());
    setToolTip(kCopyText);
    setAccessibleName(kCopyText);
}
