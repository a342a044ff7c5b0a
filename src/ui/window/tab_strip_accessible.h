#pragma once
// What assistive technology reads of the tab strip: a page tab list whose tabs
// say which one is selected, with their names (the label and any unread count).
// Qt's own tab bar interface reports no selection. Made by the accessibility
// factory that installFactory() registers; owned by Qt's accessibility cache.
// Thread: the GUI thread.

#include <QAccessibleWidget>
#include <QHash>

class TabStrip;

class TabStripAccessible : public QAccessibleWidget {
public:
    explicit TabStripAccessible(TabStrip* strip);
    ~TabStripAccessible() override;

    static void installFactory();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    TabStrip* strip() const;

private:
    mutable QHash<int, QAccessible::Id> m_tabs;
};
