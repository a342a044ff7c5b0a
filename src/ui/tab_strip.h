#pragma once
// The 36-pixel tab strip of the right panel: icon, label and an unread badge
// per tab; the selected tab in the accent colour with a 2-pixel underline.
// Painted by hand so the badge and underline look the same everywhere.

#include "ui/theme_icons.h"

#include <QList>
#include <QString>
#include <QWidget>

class TabStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    struct Tab {
        QString label;
        Theme::Icon icon;
        int badge = 0;
    };

    explicit TabStrip(QList<Tab> tabs, QWidget* parent = nullptr);

    void setSelected(int index);
    void setBadge(int index, int count);
    int selected() const { return m_selected; }
    // "9+" from ten on, the count below, nothing at zero.
    static QString badgeText(int count);
    QRect tabRect(int index) const;

Q_SIGNALS:
    void tabClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void updateAccessibleNames();

    QList<Tab> m_tabs;
    QList<int> m_widths;
    int m_selected = 0;
};
