#include "app/orvane_app.h"

#include "ui/widgets/theme.h"
#include "ui/window/main_screen.h"

#include <QApplication>
#include <QLocale>

OrvaneApp::OrvaneApp(StartupValues values) : m_values(std::move(values)) {}

OrvaneApp::~OrvaneApp() = default;

void OrvaneApp::start()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvane"));
    Theme::applyDarkTheme(*qApp);
    m_mainScreen = std::make_unique<MainScreen>(m_values);
    m_mainScreen->setWindowTitle(QStringLiteral("Orvane"));
    m_mainScreen->show();
}
