#include "ui/window/tab_strip.h"

#include "ui/window/tab_strip_accessible.h"

#include "ui/widgets/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QWheelEvent>

namespace {

constexpr int kBadgeSize = 16;
// One notch of a common mouse wheel, in eighths of a degree.
constexpr int kWheelStep = 120;

// The red count beside a tab's label, drawn as a circle for one digit and as a
// pill for "9+"; nothing while the count is zero. Its width is fixed to the
// widest count.
class TabBadge : public QLabel {
public:
    explicit TabBadge(QWidget* parent) : QLabel(parent)
    {
        QFont bold = font();
        bold.setPixelSize(10);
        bold.setBold(true);
        setFont(bold);
        setFixedSize(pillWidth(QStringLiteral("9+")), kBadgeSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (text().isEmpty())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF pill(0, 0, pillWidth(text()), kBadgeSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::danger);
        painter.drawRoundedRect(pill, kBadgeSize / 2.0, kBadgeSize / 2.0);
        painter.setPen(Qt::white);
        painter.drawText(pill, Qt::AlignCenter, text());
    }

private:
    int pillWidth(const QString& count) const { return qMax(kBadgeSize, fontMetrics().horizontalAdvance(count) + 8); }
};

QIcon stateIcon(Theme::Icon icon)
{
    // The selected tab (icon state On) draws its icon in the accent colour.
    QIcon result;
    result.addPixmap(Theme::makeIcon(icon, Theme::textDim, 16).pixmap(16), QIcon::Normal, QIcon::Off);
    result.addPixmap(Theme::makeIcon(icon, Theme::accent, 16).pixmap(16), QIcon::Normal, QIcon::On);
    return result;
}

QString stripStyle()
{
    return QStringLiteral("QTabBar { background: %1; }"
                          "QTabBar::tab { height: %2px; padding: 0 12px; color: %3; background: transparent;"
                          " border: none; border-bottom: 2px solid transparent; }"
                          "QTabBar::tab:selected { color: %4; border-bottom: 2px solid %4; }")
        .arg(Theme::panelBackground.name())
        .arg(TabStrip::kHeight - 2)
        .arg(Theme::textDim.name(), Theme::accent.name());
}

}  // namespace

TabStrip::TabStrip(const QList<Tab>& tabs, QWidget* parent) : QTabBar(parent)
{
    TabStripAccessible::installFactory();
    setFixedHeight(kHeight);
    setDrawBase(false);
    setExpanding(false);
    setFont(Theme::uiFont(13));
    setIconSize(QSize(16, 16));
    setStyleSheet(stripStyle());
    // Reachable by the Tab key, not taken by a click: clicking a tab must not
    // pull the cursor out of the field being typed in.
    setFocusPolicy(Qt::TabFocus);
    // QTabBar makes the clicked tab current right after this signal; by then the
    // owner has made it so already.
    connect(this, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0)
            Q_EMIT tabRequested(index);
    });
    for (const Tab& tab : tabs) {
        const int index = addTab(stateIcon(tab.icon), tab.label);
        QLabel* badge = nullptr;
        if (tab.counts) {
            badge = new TabBadge(this);
            setTabButton(index, QTabBar::RightSide, badge);
        }
        m_badges.append(badge);
        m_labels.append(tab.label);
    }
}

QString TabStrip::badgeText(int count)
{
    if (count <= 0)
        return {};
    return count < 10 ? QString::number(count) : QStringLiteral("9+");
}

QString TabStrip::badgeShown(int index) const
{
    const QLabel* badge = m_badges.value(index);
    return badge && badge->isVisible() ? badge->text() : QString();
}

void TabStrip::setBadge(int index, int count)
{
    QLabel* badge = m_badges.value(index);
    const QString text = badgeText(count);
    if (!badge || text == badge->text())
        return;
    badge->setText(text);
    const QString name =
        text.isEmpty() ? m_labels[index] : m_labels[index] + QStringLiteral("，") + text + QStringLiteral(" 条未读");
    setAccessibleTabName(index, name);
}

void TabStrip::requestStep(int step)
{
    const int index = currentIndex() + step;
    if (index >= 0 && index < count())
        Q_EMIT tabRequested(index);
}

void TabStrip::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    m_wheelAngle += qAbs(angle.y()) >= qAbs(angle.x()) ? angle.y() : angle.x();
    // Turning away from you (a positive angle) goes to the tab on the left.
    const int steps = m_wheelAngle / kWheelStep;
    m_wheelAngle -= steps * kWheelStep;
    if (steps != 0)
        requestStep(-steps);
    event->accept();
}

void TabStrip::keyPressEvent(QKeyEvent* event)
{
    // Not QTabBar's own handling: it would change the tab behind the owner's back.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int last = count() - 1;
    switch (plain ? event->key() : Qt::Key_unknown) {
    case Qt::Key_Left: requestStep(-1); break;
    case Qt::Key_Right: requestStep(1); break;
    case Qt::Key_Home: requestStep(-currentIndex()); break;
    case Qt::Key_End: requestStep(last - currentIndex()); break;
    default: event->ignore(); return;
    }
    event->accept();
}
