#include "ui/terminal/agent_prompt_overlay.h"

#include "ui/widgets/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kImageSize = 72;
constexpr int kCardWidth = 200;
constexpr int kCardHeight = 150;
constexpr qreal kCardRadius = 14;
}  // namespace

AgentPromptOverlay::AgentPromptOverlay(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(promptText());
    setToolTip(promptText());
}

QRect AgentPromptOverlay::cardRect() const
{
    return QRect((width() - kCardWidth) / 2, (height() - kCardHeight) / 2, kCardWidth, kCardHeight);
}

void AgentPromptOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Outside the card the pointer reaches whatever lies beneath.
    setMask(QRegion(cardRect()));
}

void AgentPromptOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(card, kCardRadius, kCardRadius);
    painter.fillPath(path, QColor(0, 0, 0, 150));
    QColor border = Theme::accent;
    border.setAlphaF(0.4f);
    painter.setPen(QPen(border, hasFocus() ? 2 : 1));
    painter.drawPath(path);

    const QRect image(card.center().x() - kImageSize / 2, card.top() + 20, kImageSize, kImageSize);
    // Decoded when first drawn: each terminal tab has an overlay, and most
    // starts never show one; again if the window moved to a screen of another scale.
    if (m_image.isNull() || !qFuzzyCompare(m_image.devicePixelRatio(), devicePixelRatioF()))
        m_image = Theme::scaledImage(QStringLiteral(":/images/tarnel-icon.png"), kImageSize, devicePixelRatioF());
    painter.drawPixmap(image, m_image);
    painter.setPen(Theme::accent);
    QFont font = Theme::uiFont(15);
    font.setBold(true);
    painter.setFont(font);
    const QRectF textBox(card.left(), image.bottom() + 10, card.width(), 28);
    painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop, promptText());
}

void AgentPromptOverlay::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton && cardRect().contains(event->position().toPoint());
    event->setAccepted(m_pressed);
}

void AgentPromptOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tapped = m_pressed && cardRect().contains(event->position().toPoint());
    m_pressed = false;
    if (tapped)
        Q_EMIT activated();
}

void AgentPromptOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        Q_EMIT activated();
    else
        QWidget::keyPressEvent(event);
}
