#include "ui/widgets/focus_ring.h"

#include "ui/widgets/theme_icons.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

class RingOverlay : public QWidget {
public:
    explicit RingOverlay(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Theme::paintFocusRing(painter, QRectF(rect()), std::min(6, std::min(width(), height()) / 4));
    }
};

// Text fields show their focus with their own accent outline.
bool drawsItsOwnFocus(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

}  // namespace

FocusRing::FocusRing(QWidget* window) : QObject(window), m_window(window) { qApp->installEventFilter(this); }

QWidget* FocusRing::ringedWidget() const { return m_ring && m_ring->isVisible() ? m_target.data() : nullptr; }

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::FocusOut && type != QEvent::Resize && type != QEvent::Hide)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only controls the keyboard reaches: a panel that merely parks the
        // focus, or a text one clicked into to select, gets no ring.
        const bool reachable = widget->focusPolicy() & Qt::TabFocus;
        if (widget->window() == m_window && reachable && reason != Qt::MouseFocusReason
            && reason != Qt::PopupFocusReason && !drawsItsOwnFocus(widget))
            ring(widget);
        else if (widget->window() == m_window)
            unring();
    } else if (widget == m_target) {
        if (type == QEvent::Resize && m_ring)
            m_ring->setGeometry(widget->rect());
        else if (type != QEvent::Resize)
            unring();
    }
    return false;
}

void FocusRing::ring(QWidget* widget)
{
    if (m_ring && m_ring->parentWidget() != widget)
        delete m_ring.data();
    if (!m_ring)
        m_ring = new RingOverlay(widget);
    m_target = widget;
    m_ring->setGeometry(widget->rect());
    m_ring->raise();
    m_ring->show();
}

void FocusRing::unring()
{
    if (m_ring)
        m_ring->hide();
    m_target = nullptr;
}
