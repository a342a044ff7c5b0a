#pragma once
// Who is on this PC right now, as the window title and the presence banner
// name it: the engineer session's state and whether Pelko is paired. A plain
// value taken from the session controller on every redraw.

#include "models/session.h"

#include <QString>

class MainScreenController;

struct Presence {
    static inline const QString kAppName = QStringLiteral("Orvane");

    SessionState engineer = SessionState::idle;
    bool reconnectPending = false;
    bool joinPending = false;
    bool agentPaired = false;

    static Presence of(const MainScreenController& controller);

    // An engineer works in this PC's shell.
    bool engineerActive() const { return engineer == SessionState::active; }
    // Someone can act on this PC: the banner shows while this holds.
    bool remotePartyPresent() const { return engineerActive() || agentPaired; }

    // The engineer side in a few words, empty when there is nothing to say.
    QString engineerText() const;
    // "Orvane" alone, or the states first and " — Orvane" after them, so that a
    // task bar cut short still shows who is connected.
    QString windowTitle() const;
};
