#pragma once
// The strip above the tabs that says, whatever tab and section is shown, that a
// remote party can act on this PC: an engineer in its shell, Pelko paired. It
// takes no space while nobody is connected. Owned by the window, which hands it
// the current Presence on every redraw.

#include "ui/window/presence.h"

#include <QWidget>

class QLabel;

class PresenceBanner : public QWidget {
    Q_OBJECT
public:
    static inline const QString kEngineerText = QStringLiteral("IT工程师已连接，正在操作此电脑的命令行");
    static inline const QString kAgentText = QStringLiteral("Pelko已配对，可在此电脑上运行命令");

    explicit PresenceBanner(QWidget* parent = nullptr);

    void setPresence(const Presence& presence);

private:
    QWidget* m_engineer = nullptr;
    QWidget* m_agent = nullptr;
};
