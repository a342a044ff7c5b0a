#include "support/controller_harness.h"

namespace ctltest {

ControllerHarness::~ControllerHarness() { destroy(); }

// May be called repeatedly, as resetting an empty pointer does nothing; the destructor relies on
// this after a test has called it.
void ControllerHarness::destroy()
{
    m_controller.reset();
    // Let the sockets and the shell the controller left behind wind down.
    QTest::qWait(20);
}

void ControllerHarness::create(HarnessOptions options)
{
    m_controller = std::make_unique<MainScreenController>(options.startup, environment(options));
    QObject::connect(m_controller.get(), &MainScreenController::changed,
                     [this] { recordUpdate(m_controller->engineer(), m_controller->agent()); });
    takeTerminals(m_controller->engineer(), m_controller->agent());
}

void ControllerHarness::startAndWaitReady()
{
    m_controller->start();
    ASSERT_TRUE(waitUntil([&] { return m_controller->isReady(); }));
}

}  // namespace ctltest
