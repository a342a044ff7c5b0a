#include "ui/window/focus_guide.h"

#include "ui/window/main_screen_controller.h"

#include <QApplication>
#include <QWidget>

FocusGuide::FocusGuide(const MainScreenController& controller, Targets targets)
    : m_controller(controller), m_targets(std::move(targets)), m_marks(current())
{}

FocusGuide::Marks FocusGuide::current() const
{
    const SessionState state = m_controller.engineer().state();
    return Marks{state == SessionState::registered || state == SessionState::active, state == SessionState::active,
                 m_controller.agent().tunnelState() == TunnelState::paired, m_controller.agent().connecting()};
}

void FocusGuide::beforeRefresh() { m_focusBefore = QApplication::focusWidget(); }

// Pairing, an engineer joining, either session ending and an agent connect
// that failed: each changes what the user does next.
bool FocusGuide::sessionBeganOrEnded(const Marks& before, const Marks& now) const
{
    const bool connectFailed = before.agentConnecting && !now.agentConnecting && !now.paired;
    return before.paired != now.paired || (!before.humanActive && now.humanActive)
        || (before.humanLinked && !now.humanLinked) || connectFailed;
}

void FocusGuide::afterRefresh()
{
    const Marks before = m_marks;
    m_marks = current();
    // The focus fell when the redraw disabled or hid the focused control; a
    // control that took the focus on purpose (a question shown) keeps it.
    const bool fell = m_focusBefore && QApplication::focusWidget() != m_focusBefore
        && !(m_focusBefore->isEnabled() && m_focusBefore->isVisible());
    if (!fell && !sessionBeganOrEnded(before, m_marks))
        return;
    if (QWidget* next = target())
        next->setFocus(Qt::OtherFocusReason);
    else if (fell && m_targets.parking)
        m_targets.parking->setFocus(Qt::OtherFocusReason);
}

// The chat of the shown conversation while it takes input, else the control
// panel's next control.
QWidget* FocusGuide::target() const
{
    const int tab = m_controller.selectedTab();
    QWidget* chat = nullptr;
    if (tab == MainScreenController::HumanChatTab)
        chat = m_targets.humanChatInput;
    else if (tab == MainScreenController::AgentChatTab)
        chat = m_targets.agentChatInput;
    if (chat && chat->isEnabled() && chat->isVisible())
        return chat;
    QWidget* next = m_targets.nextInPanel ? m_targets.nextInPanel() : nullptr;
    return next && next->isEnabled() && next->isVisible() ? next : nullptr;
}
