#include "ui/window/desktop_shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

namespace {

class SystemDesktopShell final : public DesktopShell {
public:
    void alert(QWidget* window) override { QApplication::alert(window); }
    bool openFolder(const QString& folder) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }
};

}  // namespace

std::unique_ptr<DesktopShell> createSystemDesktopShell() { return std::make_unique<SystemDesktopShell>(); }
