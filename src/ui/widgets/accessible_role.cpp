#include "ui/widgets/accessible_role.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QObject>
#include <QWidget>

namespace {

struct Entry {
    QAccessible::Role role;
    AccessibleRole::StateOf state;
};

QHash<QObject*, Entry>& entries()
{
    static QHash<QObject*, Entry> table;
    return table;
}

class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, const Entry& entry) : QAccessibleWidget(widget, entry.role), m_state(entry.state) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (m_state)
            m_state(s);
        return s;
    }

private:
    AccessibleRole::StateOf m_state;
};

QAccessibleInterface* roleFactory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const auto found = entries().constFind(object);
    if (found == entries().constEnd())
        return nullptr;
    return new RoleAccessible(static_cast<QWidget*>(object), *found);
}

}  // namespace

void AccessibleRole::set(QWidget* widget, QAccessible::Role role, StateOf state)
{
    static const bool installed = [] {
        QAccessible::installFactory(&roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    entries().insert(widget, Entry{role, std::move(state)});
    QObject::connect(widget, &QObject::destroyed, [widget] { entries().remove(widget); });
}
