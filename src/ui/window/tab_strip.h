#pragma once
// The 36-pixel tab strip of the right panel: icon, label and an unread badge per
// tab; the selected tab in the accent colour with a 2-pixel underline. A styled
// QTabBar, so screen readers see each tab with its name and state. A tab that
// counts keeps room for its badge while it shows none, so that a badge appearing
// moves neither its label nor the tabs beside it. The strip never changes tab by
// itself: every way of choosing one (click, wheel, arrow keys) asks its owner
// through `tabRequested`, and the owner sets the current tab.

#include "ui/widgets/theme_icons.h"

#include <QList>
#include <QString>
#include <QTabBar>

class QKeyEvent;
class QLabel;
class QWheelEvent;

class TabStrip : public QTabBar {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    struct Tab {
        QString label;
        Theme::Icon icon;
        bool counts = false;  // has an unread badge
    };

    explicit TabStrip(const QList<Tab>& tabs, QWidget* parent = nullptr);

    void setBadge(int index, int count);
    // The badge's text: the count below ten, "9+" from ten on, empty at zero.
    static QString badgeText(int count);
    QString badgeShown(int index) const;

Q_SIGNALS:
    void tabRequested(int index);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Asks for the tab `step` places from the current one, if there is one.
    void requestStep(int step);

    QList<QLabel*> m_badges;
    QList<QString> m_labels;
    int m_wheelAngle = 0;  // wheel turn not yet worth a whole step
};
