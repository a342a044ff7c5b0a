#pragma once
// The 36-pixel tab strip of the right panel: icon, label and an unread badge per
// tab; the selected tab in the accent colour with a 2-pixel underline. A styled
// QTabBar, so screen readers see each tab with its name and state. A tab that
// counts keeps room for its badge while it shows none, so that a badge appearing
// moves neither its label nor the tabs beside it.

#include "ui/theme_icons.h"

#include <QList>
#include <QString>
#include <QTabBar>

class QLabel;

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

private:
    QList<QLabel*> m_badges;
    QList<QString> m_labels;
};
