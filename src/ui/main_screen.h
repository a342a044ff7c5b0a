#pragma once
// The main window. For now a placeholder that shows and keeps the start-up values
// it was given; the session controller and the two columns replace it.

#include "app/startup_values.h"

#include <QWidget>

class MainScreen : public QWidget {
    Q_OBJECT
public:
    explicit MainScreen(StartupValues values, QWidget* parent = nullptr);

    const std::optional<QString>& accessCode() const { return m_values.accessCode; }
    const std::optional<QString>& connectUrl() const { return m_values.connectUrl; }
    bool autoReconnect() const { return m_values.autoReconnect; }

private:
    StartupValues m_values;
};
