// Where the keyboard focus goes when a session starts or ends by itself: to the
// control the user needs next (a chat field, "连接", the agent code field), never
// to a setting, where a stray Space would switch it. The settings are open in
// every case, as that is where a disabled control used to hand its focus.
#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble_input.h"
#include "ui/chat/human_chat_panel.h"
#include "window_test_support.h"

#include <QApplication>
#include <QCheckBox>

using namespace wintest;

namespace {

class SessionFocus : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        click(button(QStringLiteral("settingsButton")));
        ASSERT_TRUE(find<QCheckBox>(QStringLiteral("adminModeCheck"))->isVisible());
    }

    // Waits until `widget` has the focus; the failure names the one that has.
    ::testing::AssertionResult focusReaches(QWidget* widget)
    {
        if (waitUntil([&] { return QApplication::focusWidget() == widget; }, 5000))
            return ::testing::AssertionSuccess();
        QWidget* focused = QApplication::focusWidget();
        return ::testing::AssertionFailure()
            << "the focus is on " << (focused ? focused->metaObject()->className() : "nothing") << " \""
            << (focused ? (focused->objectName() + QLatin1Char(' ') + focused->accessibleName()).toStdString() : "")
            << '"';
    }
};

TEST_F(SessionFocus, PairingFocusesTheAgentChatAndItsEndConnect)
{
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(focusReaches(window->agentChat()->input()));

    // The agent leaves; the code is still there, so "连接" pairs again.
    peer->sendJson({{"type", "AGENT_TUNNEL_CLOSE"}, {"reason", "agent_left"}});
    ASSERT_TRUE(waitUntil([&] { return controller().agent().tunnelState() == TunnelState::disconnected; }));
    EXPECT_TRUE(focusReaches(button(QStringLiteral("agentButton"))));
    EXPECT_EQ(button(QStringLiteral("agentButton"))->text(), QStringLiteral("连接"));
}

TEST_F(SessionFocus, DisconnectingTheAgentFocusesTheEmptiedCodeField)
{
    ASSERT_NE(pairAgent(), nullptr);
    click(button(QStringLiteral("agentButton")));  // "断开连接"
    ASSERT_TRUE(waitUntil([&] { return controller().agent().tunnelState() == TunnelState::disconnected; }));
    EXPECT_TRUE(focusReaches(field(QStringLiteral("agentCodeField"))));
}

TEST_F(SessionFocus, ARefusedAgentConnectReturnsTheFocusToConnect)
{
    backend.setRefusalStatus(404);
    clickTab(MainScreenController::AgentChatTab);
    typeInto(field(QStringLiteral("agentCodeField")), QStringLiteral("11112222"));
    click(button(QStringLiteral("agentButton")));
    ASSERT_TRUE(waitUntil([&] { return !controller().agent().connecting(); }));
    EXPECT_TRUE(focusReaches(button(QStringLiteral("agentButton"))));
}

TEST_F(SessionFocus, AnEngineerJoiningFocusesTheChatAndTheSessionEndConnect)
{
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(controller().selectedTab(), MainScreenController::HumanChatTab);
    EXPECT_TRUE(focusReaches(window->humanChat()->input()));

    peer->drop();
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().state() == SessionState::disconnected; }));
    EXPECT_TRUE(focusReaches(button(QStringLiteral("humanPrimaryButton"))));
    EXPECT_EQ(button(QStringLiteral("humanPrimaryButton"))->text(), QStringLiteral("连接"));
}

TEST_F(SessionFocus, ASessionEndOnTheShellTabFocusesConnect)
{
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    click(button(QStringLiteral("humanPrimaryButton")));  // "断开连接"
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().state() == SessionState::idle; }));
    EXPECT_TRUE(focusReaches(button(QStringLiteral("humanPrimaryButton"))));
}

}  // namespace
