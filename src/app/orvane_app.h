#pragma once
// The root application object: holds the start-up values, dresses the
// application (title, dark theme, locale) and opens the home view, MainScreen,
// with those values unchanged. Created by main() after the command line.

#include "models/startup_values.h"

#include <memory>

class MainScreen;

class OrvaneApp {
public:
    explicit OrvaneApp(StartupValues values);
    ~OrvaneApp();

    // Applies the theme to the running QApplication and shows the main window.
    void start();

    const StartupValues& values() const { return m_values; }
    MainScreen* mainScreen() const { return m_mainScreen.get(); }

private:
    StartupValues m_values;
    std::unique_ptr<MainScreen> m_mainScreen;
};
