#include "app/orvane_app.h"

#include "ui/main_screen.h"

#include <QApplication>
#include <QLocale>
#include <QStyleFactory>

OrvaneApp::OrvaneApp(StartupValues values) : m_values(std::move(values)) {}

OrvaneApp::~OrvaneApp() = default;

QColor OrvaneApp::primaryAccent() { return QColor(0x2F, 0x6F, 0xED); }

QPalette OrvaneApp::darkPalette()
{
    const QColor window(0x12, 0x13, 0x16);
    const QColor surface(0x1C, 0x1E, 0x22);
    const QColor text(0xE6, 0xE8, 0xEB);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x84, 0x8C));
    palette.setColor(QPalette::Highlight, primaryAccent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, primaryAccent().lighter(130));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6A, 0x6E, 0x75));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6A, 0x6E, 0x75));
    return palette;
}

void OrvaneApp::start()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvane"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
    // Primary buttons carry the property primary=true.
    qApp->setStyleSheet(QStringLiteral("QPushButton[primary=\"true\"] { background-color: %1; color: white; "
                                       "border: none; border-radius: 6px; padding: 6px 16px; }")
                            .arg(primaryAccent().name()));

    m_mainScreen = std::make_unique<MainScreen>(m_values);
    m_mainScreen->setWindowTitle(QStringLiteral("Orvane"));
    m_mainScreen->show();
}
