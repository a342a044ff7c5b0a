#pragma once
// A real window controller, headless, against the fake backend, with the folders,
// devices and timing of the session harness (session_harness.h). Tests of the
// window drive it through its operations and the backend's scripted traffic, and
// read what it shows, sends and writes.

#include "support/session_harness.h"
#include "ui/window/main_screen_controller.h"

namespace ctltest {

class ControllerHarness final : public HarnessFlows {
public:
    ~ControllerHarness() override;

    // Builds the controller (not started).
    void create(HarnessOptions options = {});
    // Destroys the controller, as closing the window does, and lets what it
    // left behind wind down.
    void destroy();
    // Shows the window; waits until init has published the identities.
    void startAndWaitReady();
    MainScreenController& controller() { return *m_controller; }

private:
    EngineerSession& engineerSession() override { return m_controller->engineer(); }
    AgentSession& agentSession() override { return m_controller->agent(); }
    void pressEngineerConnect() override { m_controller->connectHuman(); }
    void pressAgentConnect() override { m_controller->connectAgent(); }
    QString deviceIdentity() const override { return m_controller->deviceId(); }
    QString userIdentity() const override { return m_controller->userUuid(); }

    std::unique_ptr<MainScreenController> m_controller;
};

// A test fixture owning one harness.
class ControllerTest : public ::testing::Test {
protected:
    ControllerHarness h;
    MainScreenController& c() { return h.controller(); }
};

}  // namespace ctltest
