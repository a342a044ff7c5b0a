// The agent side of the control panel: what the code field accepts, when the
// button may be pressed, and the connecting, paired and disconnected states
// against the fake backend's agent endpoint.
#include "ui/chat/agent_chat_panel.h"
#include "ui/voice/mic_button.h"
#include "window_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace wintest;

namespace {

struct CodeCase {
    const char* name;
    const char* typed;
    // What the field holds after typing, which differs from typed when the input is too long.
    const char* shown;
    bool buttonEnabled;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// One test body for all cases; each case gets a new window, so no text carries over from the one
// before.
class AgentCodeField : public WindowTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(AgentCodeField, EnablesTheButtonForEightDigitsOnly)
{
    const CodeCase& c = GetParam();
    clickTab(MainScreenController::AgentTerminalTab);
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    typeInto(code, QString::fromUtf8(c.typed));
    EXPECT_EQ(code->text(), QString::fromUtf8(c.shown));
    QPushButton* connect = button(QStringLiteral("agentButton"));
    EXPECT_EQ(connect->text(), QStringLiteral("连接"));
    EXPECT_EQ(connect->isEnabled(), c.buttonEnabled);
}

// The field limits the length to 8 but filters nothing: letters and blanks are kept and merely
// leave the button disabled. A ninth digit is dropped, so 123456789 becomes 12345678 and enables
// it. The leading space takes one of the eight places, which leaves seven digits.
INSTANTIATE_TEST_SUITE_P(Typing, AgentCodeField,
                         ::testing::Values(CodeCase{"empty", "", "", false},
                                           CodeCase{"sevenDigits", "1234567", "1234567", false},
                                           CodeCase{"eightWithALetter", "1234a678", "1234a678", false},
                                           CodeCase{"eightDigits", "12345678", "12345678", true},
                                           CodeCase{"ninthDigitIsCut", "123456789", "12345678", true},
                                           CodeCase{"leadingSpaceCounts", " 1234567", " 1234567", false},
                                           CodeCase{"lettersAreNotFiltered", "abcdefghij", "abcdefgh", false}),
                         [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

using AgentSectionWindow = WindowTest;

// The field takes the focus as its tab opens; the hint stays readable in it
// until something is typed, and comes back when the field is emptied.
TEST_F(AgentSectionWindow, TheCodeHintStaysVisibleInTheFocusedFieldUntilTyping)
{
    clickTab(MainScreenController::AgentChatTab);
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    // Focus comes through the event loop after the tab has opened, so it has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return code->hasFocus(); }, 5000));
    auto* hint = find<QLabel>(QStringLiteral("agentCodeFieldHint"));
    EXPECT_EQ(hint->text(), QStringLiteral("输入Pelko访问码"));
    EXPECT_TRUE(hint->isVisible());
    // The hint is a label of its own, so the field repeats its text as a description for screen
    // readers.
    EXPECT_EQ(code->accessibleDescription(), hint->text());

    QTest::keyClick(code, Qt::Key_2);
    EXPECT_FALSE(hint->isVisible());
    QTest::keyClick(code, Qt::Key_Backspace);
    EXPECT_TRUE(hint->isVisible());
    // With the focus unchanged throughout, the hint can only have followed the text.
    EXPECT_TRUE(code->hasFocus());
}

TEST_F(AgentSectionWindow, TheEighthDigitEnablesTheButton)
{
    clickTab(MainScreenController::AgentChatTab);
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    QPushButton* connect = button(QStringLiteral("agentButton"));
    typeInto(code, QStringLiteral("1234567"));
    EXPECT_FALSE(connect->isEnabled());
    QTest::keyClick(code, Qt::Key_8);
    EXPECT_TRUE(connect->isEnabled());
    // Seven digits again: the button follows the text both ways and does not stay enabled once it
    // has been.
    QTest::keyClick(code, Qt::Key_Backspace);
    EXPECT_FALSE(connect->isEnabled());
}

TEST_F(AgentSectionWindow, ConnectingThenPairedThenDisconnected)
{
    FakeBackendConnection* peer = connectAgentLink(QStringLiteral("87654321"));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->request().query.queryItemValue(QStringLiteral("agentCode")), QStringLiteral("87654321"));
    QPushButton* connect = button(QStringLiteral("agentButton"));
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    auto* dot = find<QWidget>(QStringLiteral("agentStatusDot"));

    // Connecting: the link is open, the tunnel not yet; the button offers to cancel.
    EXPECT_EQ(connect->text(), QStringLiteral("连接中… 点击取消"));
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_FALSE(code->isEnabled());
    EXPECT_STREQ(hueName(hueOf(pixelAt(dot, QPoint(3, 3)))), "grey");

    clickTab(MainScreenController::HumanTerminalTab);
    peer->sendJson(
        {{"type", "AGENT_TUNNEL_OPEN"}, {"agentId", "a-1"}, {"agentUuid", "u-1"}, {"agentDisplayName", "Pelko"}});
    ASSERT_TRUE(waitUntil([&] { return controller().agent().tunnelState() == TunnelState::paired; }));

    // Pairing brings the agent conversation forward, with the agent section.
    EXPECT_EQ(controller().selectedTab(), MainScreenController::AgentChatTab);
    EXPECT_EQ(window->currentView(), window->agentChat());
    EXPECT_TRUE(code->isVisible());
    EXPECT_EQ(connect->text(), QStringLiteral("断开连接"));
    EXPECT_TRUE(connect->isEnabled());
    EXPECT_STREQ(hueName(hueOf(pixelAt(connect, QPoint(5, connect->height() / 2)))), "red");
    EXPECT_FALSE(code->isEnabled());
    EXPECT_EQ(code->text(), QStringLiteral("87654321"));
    EXPECT_STREQ(hueName(hueOf(pixelAt(dot, QPoint(3, 3)))), "teal");
    EXPECT_EQ(find<QLabel>(QStringLiteral("agentStatus"))->text(), QStringLiteral("Pelko已连接 — Pelko"));
    auto* log = find<QLabel>(QStringLiteral("agentLog"));
    EXPECT_TRUE(log->isVisible());
    EXPECT_TRUE(log->accessibleName().startsWith(QStringLiteral("日志: ")));
    EXPECT_TRUE(window->agentChat()->enabledState());
    EXPECT_TRUE(window->agentChat()->micButton()->isEnabled());

    click(connect);
    ASSERT_TRUE(waitUntil([&] { return controller().agent().tunnelState() == TunnelState::disconnected; }));
    EXPECT_TRUE(code->isEnabled());
    EXPECT_TRUE(code->text().isEmpty());
    EXPECT_EQ(connect->text(), QStringLiteral("连接"));
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_STREQ(hueName(hueOf(pixelAt(dot, QPoint(3, 3)))), "grey");
    EXPECT_EQ(find<QLabel>(QStringLiteral("agentStatus"))->text(), QStringLiteral("Pelko未连接"));
    EXPECT_FALSE(log->isVisible());
    EXPECT_FALSE(window->agentChat()->enabledState());
}

// A backend that never pairs cannot hold the section: the button cancels the
// attempt, whether the handshake is still running or the link waits for its tunnel.
TEST_F(AgentSectionWindow, TheButtonCancelsAConnectThatNeverPairs)
{
    for (const bool handshakeAnswered : {false, true}) {
        SCOPED_TRACE(handshakeAnswered ? "waiting for the tunnel" : "waiting for the handshake");
        QTcpServer silent;
        if (handshakeAnswered) {
            ASSERT_NE(connectAgentLink(QStringLiteral("87654321")), nullptr);
        } else {
            ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
            controller().setBackendUrlField(QStringLiteral("http://127.0.0.1:%1/base").arg(silent.serverPort()));
            clickTab(MainScreenController::AgentChatTab);
            typeInto(field(QStringLiteral("agentCodeField")), QStringLiteral("87654321"));
            click(button(QStringLiteral("agentButton")));
            ASSERT_TRUE(silent.waitForNewConnection(10000));
        }
        QPushButton* cancel = button(QStringLiteral("agentButton"));
        ASSERT_TRUE(controller().agent().connecting());
        ASSERT_TRUE(cancel->isEnabled());
        click(cancel);
        ASSERT_TRUE(waitUntil([&] { return !controller().agent().connecting(); }));
        ASSERT_TRUE(waitUntil([&] { return controller().agent().status() == QStringLiteral("Pelko未连接"); }));
        EXPECT_EQ(controller().agent().tunnelState(), TunnelState::disconnected);
        EXPECT_EQ(cancel->text(), QStringLiteral("连接"));
        EXPECT_TRUE(field(QStringLiteral("agentCodeField"))->isEnabled());
        controller().setBackendUrlField(backend.baseUrl());
    }
}

TEST_F(AgentSectionWindow, ARefusedHandshakeShowsTheReasonAndFreesTheField)
{
    backend.setRefusalStatus(404);
    clickTab(MainScreenController::AgentChatTab);
    typeInto(field(QStringLiteral("agentCodeField")), QStringLiteral("11112222"));
    click(button(QStringLiteral("agentButton")));
    auto* status = find<QLabel>(QStringLiteral("agentStatus"));
    ASSERT_TRUE(waitUntil([&] { return !controller().agent().connecting(); }));
    EXPECT_NE(status->text(), QStringLiteral("正在连接 Agent…"));
    EXPECT_FALSE(status->text().isEmpty());
    EXPECT_TRUE(field(QStringLiteral("agentCodeField"))->isEnabled());
    EXPECT_EQ(field(QStringLiteral("agentCodeField"))->text(), QStringLiteral("11112222"));
    EXPECT_TRUE(button(QStringLiteral("agentButton"))->isEnabled());
    EXPECT_EQ(button(QStringLiteral("agentButton"))->text(), QStringLiteral("连接"));
}

}  // namespace
