#pragma once
// What the window asks of the desktop around it: attention when something
// arrives while it is in the background (QApplication::alert: the urgency hint
// on X11, a flashing task bar button on Windows), and the file manager opened
// on a folder (QDesktopServices). Owned by the window; tests put a recorder in
// its place. Thread: the one event loop.

#include <QString>
#include <memory>

class QWidget;

class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    virtual void alert(QWidget* window) = 0;
    // False when no file manager took the folder.
    virtual bool openFolder(const QString& folder) = 0;
};

// The real desktop.
std::unique_ptr<DesktopShell> createSystemDesktopShell();
