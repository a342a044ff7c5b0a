#pragma once
// The three start-up values that the command line hands to the main window,
// unchanged: neither validated nor trimmed here.

#include <QString>
#include <optional>

struct StartupValues {
    std::optional<QString> accessCode;  // --access-code, as typed
    std::optional<QString> connectUrl;  // --connect, as typed (empty: the default URL)
    bool autoReconnect = false;         // --reconnect
};
