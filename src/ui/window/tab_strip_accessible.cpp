#include "ui/window/tab_strip_accessible.h"

#include "ui/window/tab_strip.h"

#include <QPointer>

namespace {

// One tab of the strip.
class TabAccessible : public QAccessibleInterface {
public:
    TabAccessible(TabStrip* strip, int index) : m_strip(strip), m_index(index) {}

    bool isValid() const override { return m_strip && m_index < m_strip->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return m_strip && m_strip->window() ? m_strip->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_strip.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid() || kind != QAccessible::Name)
            return {};
        const QString name = m_strip->accessibleTabName(m_index);
        return name.isEmpty() ? m_strip->tabText(m_index) : name;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect tab = m_strip->tabRect(m_index);
        return QRect(m_strip->mapToGlobal(tab.topLeft()), tab.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.selectable = true;
        s.focusable = true;
        s.selected = m_strip->currentIndex() == m_index;
        s.focused = s.selected && m_strip->hasFocus();
        s.invisible = !m_strip->isVisible();
        return s;
    }

private:
    QPointer<TabStrip> m_strip;
    int m_index;
};

QAccessibleInterface* stripFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TabStrip") && object && object->isWidgetType())
        return new TabStripAccessible(static_cast<TabStrip*>(object));
    return nullptr;
}

}  // namespace

TabStripAccessible::TabStripAccessible(TabStrip* strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}

TabStripAccessible::~TabStripAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_tabs))
        QAccessible::deleteAccessibleInterface(id);
}

void TabStripAccessible::installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(&stripFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TabStrip* TabStripAccessible::strip() const { return static_cast<TabStrip*>(widget()); }

int TabStripAccessible::childCount() const { return strip()->count(); }

QAccessibleInterface* TabStripAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    if (const QAccessible::Id id = m_tabs.value(index))
        return QAccessible::accessibleInterface(id);
    auto* tab = new TabAccessible(strip(), index);
    m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
    return tab;
}

int TabStripAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
        if (QAccessible::accessibleInterface(it.value()) == child)
            return it.key();
    return -1;
}

QAccessibleInterface* TabStripAccessible::childAt(int x, int y) const
{
    const QPoint at = strip()->mapFromGlobal(QPoint(x, y));
    const int index = strip()->tabAt(at);
    return index >= 0 ? child(index) : nullptr;
}
