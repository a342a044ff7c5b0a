#include "ui/voice/mic_button_overlay.h"

#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

namespace {
constexpr int kCardWidth = 180;
constexpr int kCardHeight = 150;
constexpr int kIconSize = 44;
constexpr int kPulseMs = 800;
}  // namespace

RecordingOverlay::RecordingOverlay(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("recordingOverlay"));
    // Presses, moves and the release go to whatever lies beneath, so the button
    // that started the recording still receives its release.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("正在录音…"));
    resize(kCardWidth, kCardHeight);
    window->installEventFilter(this);

    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(kPulseMs);
    m_animation.setLoopCount(-1);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Breathes in and out once per period.
        m_pulse = 0.5 - 0.5 * std::cos(value.toDouble() * 2 * M_PI);
        update();
    });
    m_animation.start();
    place();
    raise();
    show();
}

void RecordingOverlay::place()
{
    const QWidget* window = parentWidget();
    move((window->width() - width()) / 2, (window->height() - height()) / 2);
}

bool RecordingOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void RecordingOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.fillPath(card, QColor(0x20, 0x20, 0x22, 235));
    p.setPen(QColor(0x44, 0x44, 0x48));
    p.drawPath(card);

    const qreal scale = 0.9 + (1.12 - 0.9) * m_pulse;
    const qreal size = kIconSize * scale;
    p.setOpacity(0.45 + (1.0 - 0.45) * m_pulse);
    Theme::paintIcon(p, QRectF(width() / 2.0 - size / 2, 42 - size / 2, size, size), Theme::Icon::Microphone,
                     Theme::micRecording);
    p.setOpacity(1.0);

    QFont title = Theme::uiFont(15);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Theme::textPrimary);
    p.drawText(QRectF(0, 76, width(), 26), Qt::AlignCenter, QStringLiteral("正在录音…"));
    p.setFont(Theme::uiFont(12));
    p.setPen(Theme::textDim);
    p.drawText(QRectF(0, 104, width(), 22), Qt::AlignCenter, QStringLiteral("松开发送"));
}

MicToast::MicToast(const QString& text, QWidget* window, int durationMs) : QLabel(text, window)
{
    setObjectName(QStringLiteral("micToast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(text);
    setWordWrap(false);
    setAlignment(Qt::AlignCenter);
    setFont(Theme::uiFont(13));
    setStyleSheet(QStringLiteral("QLabel { background: #323236; color: #EEEEEE; border-radius: 6px;"
                                 " padding: 8px 16px; }"));
    adjustSize();
    const int maxWidth = std::max(120, window->width() - 40);
    if (width() > maxWidth)
        setFixedWidth(maxWidth);
    move((window->width() - width()) / 2, window->height() - height() - 24);
    raise();
    show();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    QTimer::singleShot(durationMs, this, &QWidget::close);
}
