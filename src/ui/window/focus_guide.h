#pragma once
// Where the keyboard focus goes when a session starts or ends, or when a redraw
// disables or hides the focused control. Left to Qt, the focus of a disabled
// control passes to the next one in the chain, which in the control panel is a
// setting: a stray Space would then switch administrator mode. Owned by
// MainScreen, which calls it around each redraw.
// Thread: the window's thread; it holds no callbacks.

#include "models/agent_models.h"
#include "models/session.h"

#include <QPointer>
#include <functional>

class MainScreenController;
class QWidget;

class FocusGuide {
public:
    // The controls the focus may go to. `nextInPanel` answers the control of the
    // control panel's shown section that the user most likely presses next.
    struct Targets {
        QWidget* humanChatInput = nullptr;
        QWidget* agentChatInput = nullptr;
        std::function<QWidget*()> nextInPanel;
        // Takes the focus when no control fits: it reacts to no key.
        QWidget* parking = nullptr;
    };

    FocusGuide(const MainScreenController& controller, Targets targets);

    void beforeRefresh();
    void afterRefresh();

private:
    struct Marks {
        bool humanLinked = false;
        bool humanActive = false;
        bool paired = false;
        bool agentConnecting = false;
    };
    Marks current() const;
    bool sessionBeganOrEnded(const Marks& before, const Marks& now) const;
    QWidget* target() const;

    const MainScreenController& m_controller;
    Targets m_targets;
    Marks m_marks;
    QPointer<QWidget> m_focusBefore;
};
