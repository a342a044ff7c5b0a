#include "app/orvane_app.h"

#include "ui/widgets/theme.h"
#include "ui/window/main_screen.h"

#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <cstdio>

namespace {

// With ORVANE_REPORT_SHOWN set, "shown" goes to standard output once the window
// has first been painted: the start-up benchmark times the program by it.
class ShownReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

}  // namespace

OrvaneApp::OrvaneApp(StartupValues values) : m_values(std::move(values)) {}

// Defaulted here, where MainScreen is a complete type, because unique_ptr must see it to delete
// it.
OrvaneApp::~OrvaneApp() = default;

void OrvaneApp::start()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvane"));
    Theme::applyDarkTheme(*qApp);
    m_mainScreen = std::make_unique<MainScreen>(m_values);
    m_mainScreen->setWindowTitle(QStringLiteral("Orvane"));
    if (qEnvironmentVariableIsSet("ORVANE_REPORT_SHOWN"))
        m_mainScreen->installEventFilter(new ShownReporter(m_mainScreen.get()));
    m_mainScreen->show();
}
