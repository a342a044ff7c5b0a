#include "ui/tab_strip.h"

#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kPadding = 14;
constexpr int kIconSize = 16;
constexpr int kGap = 6;
constexpr int kBadgeHeight = 16;

}  // namespace

TabStrip::TabStrip(QList<Tab> tabs, QWidget* parent)
    : QWidget(parent)
    , m_tabs(std::move(tabs))
{
    setFixedHeight(kHeight);
    setFont(Theme::uiFont(13));
    setCursor(Qt::PointingHandCursor);
    const QFontMetrics metrics(font());
    for (const Tab& tab : std::as_const(m_tabs))
        m_widths.append(kPadding * 2 + kIconSize + kGap + metrics.horizontalAdvance(tab.label) + kBadgeHeight + kGap);
    updateAccessibleNames();
}

QString TabStrip::badgeText(int count)
{
    if (count <= 0)
        return {};
    return count < 10 ? QString::number(count) : QStringLiteral("9+");
}

void TabStrip::setSelected(int index)
{
    if (index == m_selected)
        return;
    m_selected = index;
    updateAccessibleNames();
    update();
}

void TabStrip::setBadge(int index, int count)
{
    if (index < 0 || index >= m_tabs.size() || m_tabs[index].badge == count)
        return;
    m_tabs[index].badge = count;
    updateAccessibleNames();
    update();
}

void TabStrip::updateAccessibleNames()
{
    QStringList names;
    for (int i = 0; i < m_tabs.size(); ++i) {
        QString name = m_tabs[i].label;
        if (m_tabs[i].badge > 0)
            name += QStringLiteral(" (") + badgeText(m_tabs[i].badge) + QStringLiteral(" 条未读)");
        if (i == m_selected)
            name += QStringLiteral(" [当前]");
        names.append(name);
    }
    setAccessibleName(names.join(QStringLiteral(", ")));
}

QRect TabStrip::tabRect(int index) const
{
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += m_widths[i];
    return QRect(x, 0, m_widths.value(index), kHeight);
}

void TabStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Theme::panelBackground);
    painter.setPen(Theme::divider);
    painter.drawLine(0, height() - 1, width(), height() - 1);
    const QFontMetrics metrics(font());
    for (int i = 0; i < m_tabs.size(); ++i) {
        const Tab& tab = m_tabs[i];
        const QRect box = tabRect(i);
        const QColor color = i == m_selected ? Theme::accent : Theme::textDim;
        const QRectF iconBox(box.left() + kPadding, (kHeight - kIconSize) / 2.0, kIconSize, kIconSize);
        Theme::paintIcon(painter, iconBox, tab.icon, color);
        const int textX = box.left() + kPadding + kIconSize + kGap;
        painter.setPen(color);
        painter.drawText(QRect(textX, 0, metrics.horizontalAdvance(tab.label) + 1, kHeight), Qt::AlignVCenter,
                         tab.label);
        if (tab.badge > 0) {
            const QString text = badgeText(tab.badge);
            QFont bold = font();
            bold.setBold(true);
            bold.setPixelSize(10);
            const int badgeWidth = std::max(kBadgeHeight, QFontMetrics(bold).horizontalAdvance(text) + 8);
            const QRectF badge(textX + metrics.horizontalAdvance(tab.label) + 4, (kHeight - kBadgeHeight) / 2.0,
                               badgeWidth, kBadgeHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::danger);
            painter.drawRoundedRect(badge, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
            painter.setFont(bold);
            painter.setPen(Qt::white);
            painter.drawText(badge, Qt::AlignCenter, text);
            painter.setFont(font());
        }
        if (i == m_selected)
            painter.fillRect(QRect(box.left(), kHeight - 2, box.width(), 2), Theme::accent);
    }
}

void TabStrip::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_tabs.size(); ++i) {
        if (tabRect(i).contains(event->position().toPoint())) {
            Q_EMIT tabClicked(i);
            return;
        }
    }
}
