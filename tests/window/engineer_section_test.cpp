// The engineer side of the window through a whole session against the fake
// backend: the control panel's buttons, status dot and log line, and the
// overlay and chat enablement of the right panel, at each session state.
#include "ui/chat/human_chat_panel.h"
#include "ui/terminal/agent_prompt_overlay.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/widgets/theme.h"
#include "window_test_support.h"

#include "services/engineer/pty_bridge_service.h"
#include "support/platform_skips.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace wintest;

namespace {

// These are the session states a table row can ask for. EngineerSection::reach() drives a new
// window into one of them through the fake backend, and ShowsTheStateInEveryControl then compares
// the controls with the rest of that row. A new stage therefore needs both a branch in reach() and
// a row in the table.
enum class Stage { idle, connecting, registered, active, disconnected, ended };

// One row holds a stage and what the controls must show once it is reached. The flags are kept
// apart because they do not move together: a registered session has its chat enabled with no log
// line yet, and a connecting one has neither overlay nor chat.
struct EngineerCase {
    const char* name;
    Stage stage;
    const char* primaryText;
    bool primaryEnabled;
    Hue primaryColour;  // the button's background
    bool regenerateEnabled;
    Hue dot;
    // Only the start of the status is compared, as the tail can vary: the connecting row stops
    // just before the port number.
    const char* statusStart;
    bool logLine;
    bool overlay;
    bool chatEnabled;
};

void PrintTo(const EngineerCase& c, std::ostream* os) { *os << c.name; }

class EngineerSection : public WindowTest, public ::testing::WithParamInterface<EngineerCase> {
protected:
    void reach(Stage stage)
    {
        switch (stage) {
        case Stage::idle: return;
        case Stage::connecting: startConnectingToSilentServer(); return;
        case Stage::registered: peer = registerEngineer(); return;
        case Stage::active: peer = startEngineerSession(); return;
        case Stage::disconnected:  // the link closed while waiting: a reconnect is due
            peer = registerEngineer();
            ASSERT_NE(peer, nullptr);
            peer->close(1000);
            ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::disconnected; }));
            EXPECT_TRUE(controller().engineer().reconnectPending());
            return;
        case Stage::ended:  // the engineer ended a session: the shell's exit has the last word
            peer = startEngineerSession();
            ASSERT_NE(peer, nullptr);
            peer->sendJson({{"type", "SESSION_END"}});
            ASSERT_TRUE(waitUntil(
                [this] { return controller().engineer().status().startsWith(QStringLiteral("会话已结束")); }));
            EXPECT_FALSE(controller().engineer().reconnectPending());
            return;
        }
    }

    // Stays null in the idle and connecting stages, where no connection is stored.
    FakeBackendConnection* peer = nullptr;
};

// Inside the rounded button, left of its icon and text.
QColor buttonBackground(QPushButton* button) { return pixelAt(button, QPoint(5, button->height() / 2)); }

// Runs once per table row, each time in a new fixture and window, so no state carries over from
// one stage to the next.
TEST_P(EngineerSection, ShowsTheStateInEveryControl)
{
    const EngineerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(reach(c.stage));

    QPushButton* primary = button(QStringLiteral("humanPrimaryButton"));
    QPushButton* regenerate = button(QStringLiteral("regenerateButton"));
    EXPECT_EQ(primary->text(), QString::fromUtf8(c.primaryText));
    EXPECT_EQ(primary->isEnabled(), c.primaryEnabled);
    // Colours are reduced to a hue, so a small change of shade does not fail the test. Comparing
    // the names as text makes a failure print which hues differed.
    EXPECT_STREQ(hueName(hueOf(buttonBackground(primary))), hueName(c.primaryColour));
    EXPECT_EQ(regenerate->text(), QStringLiteral("重新生成"));
    EXPECT_EQ(regenerate->isEnabled(), c.regenerateEnabled);

    auto* dot = find<QWidget>(QStringLiteral("humanStatusDot"));
    EXPECT_EQ(dot->size(), QSize(7, 7));
    // With pixels 0 to 6 on each side, (3, 3) is the centre of the 7 by 7 dot, away from its
    // rounded edge.
    EXPECT_STREQ(hueName(hueOf(pixelAt(dot, QPoint(3, 3)))), hueName(c.dot));
    EXPECT_TRUE(find<QLabel>(QStringLiteral("humanStatus"))->text().startsWith(QString::fromUtf8(c.statusStart)))
        << find<QLabel>(QStringLiteral("humanStatus"))->text().toStdString();

    auto* log = find<QLabel>(QStringLiteral("humanLog"));
    // isVisible() also needs every parent to be shown, so a log line inside a hidden container
    // would count as missing.
    EXPECT_EQ(log->isVisible(), c.logLine);
    if (c.logLine) {
        EXPECT_TRUE(log->accessibleName().startsWith(QStringLiteral("日志: ")));
        EXPECT_TRUE(log->accessibleName().endsWith(QStringLiteral(".jsonl"))) << log->accessibleName().toStdString();
    }

    EXPECT_EQ(window->humanTerminal()->showsAgentPrompt(), c.overlay);
    EXPECT_EQ(window->humanChat()->enabledState(), c.chatEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    States, EngineerSection,
    ::testing::Values(EngineerCase{"idle", Stage::idle, "连接", true, Hue::blue, true, Hue::grey, "未连接", false, true,
                                   false},
                      EngineerCase{"connecting", Stage::connecting, "连接中… 点击取消", true, Hue::blue, true,
                                   Hue::orange, "正在连接到 http://127.0.0.1:", false, false, false},
                      EngineerCase{"registered", Stage::registered, "断开连接", true, Hue::red, false, Hue::blue,
                                   "已连接，等待IT工程师加入...", false, false, true},
                      EngineerCase{"active", Stage::active, "断开连接", true, Hue::red, false, Hue::green,
                                   "IT工程师已加入 — 远程会话进行中", true, false, true},
                      EngineerCase{"disconnected", Stage::disconnected, "连接", true, Hue::blue, true, Hue::grey,
                                   "连接断开，3s 后自动重连... (", false, true, false},
                      EngineerCase{"ended", Stage::ended, "连接", true, Hue::blue, true, Hue::grey,
                                   "会话已结束（退出码: 0）", false, true, false}),
    [](const ::testing::TestParamInfo<EngineerCase>& info) { return std::string(info.param.name); });

using EngineerSessionWindow = WindowTest;

// A server that takes the connection and never answers holds no one: the
// button cancels the attempt at once.
TEST_F(EngineerSessionWindow, TheButtonCancelsAConnectThatNeverAnswers)
{
    startConnectingToSilentServer();
    ASSERT_EQ(controller().engineer().state(), SessionState::connecting);
    click(button(QStringLiteral("humanPrimaryButton")));
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().state() == SessionState::idle; }, 5000));
    EXPECT_EQ(button(QStringLiteral("humanPrimaryButton"))->text(), QStringLiteral("连接"));
    EXPECT_FALSE(controller().engineer().reconnectPending());
    EXPECT_FALSE(controller().engineer().status().contains(QStringLiteral("连接失败")))
        << controller().engineer().status().toStdString();
}

TEST_F(EngineerSessionWindow, DisconnectWhileWaitingReturnsToIdle)
{
    FakeBackendConnection* peer = registerEngineer();
    ASSERT_NE(peer, nullptr);
    click(button(QStringLiteral("humanPrimaryButton")));
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().state() == SessionState::idle; }));
    EXPECT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(button(QStringLiteral("humanPrimaryButton"))->text(), QStringLiteral("连接"));
    EXPECT_TRUE(button(QStringLiteral("regenerateButton"))->isEnabled());
    EXPECT_EQ(find<QLabel>(QStringLiteral("humanStatus"))->text(), QStringLiteral("已断开连接"));
    EXPECT_TRUE(window->humanTerminal()->showsAgentPrompt());
    EXPECT_FALSE(controller().engineer().reconnectPending());
}

TEST_F(EngineerSessionWindow, DisconnectDuringASessionEndsItWithoutReconnecting)
{
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(find<QLabel>(QStringLiteral("humanLog"))->isVisible());
    QSignalSpy shellEnded(&engineerShell(), &PtyBridgeService::onExit);
    click(button(QStringLiteral("humanPrimaryButton")));
    EXPECT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->clientCloseCode(), std::optional<quint16>(1000));
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().state() == SessionState::idle; }));
    // The killed shell's exit, reported later, does not overwrite the status.
    ASSERT_TRUE(!shellEnded.isEmpty() || shellEnded.wait(20000));
    QCoreApplication::sendPostedEvents();  // the session's handling of that exit
    EXPECT_EQ(controller().engineer().state(), SessionState::idle);
    EXPECT_EQ(find<QLabel>(QStringLiteral("humanStatus"))->text(), QStringLiteral("已断开连接"));
    EXPECT_EQ(button(QStringLiteral("humanPrimaryButton"))->text(), QStringLiteral("连接"));
    EXPECT_TRUE(button(QStringLiteral("humanPrimaryButton"))->isEnabled());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("humanLog"))->isVisible());
    EXPECT_TRUE(window->humanTerminal()->showsAgentPrompt());
    EXPECT_FALSE(controller().engineer().reconnectPending());
}

TEST_F(EngineerSessionWindow, RegenerateShowsTheNewCodeAndReconnectUsesIt)
{
    auto* code = find<QLabel>(QStringLiteral("accessCode"));
    const QString before = code->text();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{8}$")).match(before).hasMatch()) << before.toStdString();
    click(button(QStringLiteral("regenerateButton")));
    // The wait relies on the new code being different from the old one.
    ASSERT_TRUE(waitUntil([&] { return code->text() != before; }));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{8}$")).match(code->text()).hasMatch());
    EXPECT_EQ(find<QLabel>(QStringLiteral("humanStatus"))->text(), QStringLiteral("访问码已更新"));
    EXPECT_TRUE(code->accessibleName().contains(code->text()));

    FakeBackendConnection* peer = registerEngineer();
    ASSERT_NE(peer, nullptr);
    // Frame 0 is the first text the client sent on this link. Its code must equal the label, so
    // the code the user reads out is the one registered.
    EXPECT_EQ(QString::fromStdString(peer->textJson(0)["accessCode"].get<std::string>()), code->text());
}

TEST_F(EngineerSessionWindow, TheShellViewKeepsItsContentsUnderTheOverlayAfterTheSessionEnds)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(controller().selectedTab(), MainScreenController::HumanChatTab);
    ASSERT_TRUE(runInShell(peer, "echo still-here", "MARK1"));
    TerminalPanel* terminal = window->humanTerminal();
    ASSERT_TRUE(waitUntil([&] { return terminalText(terminal).contains(QStringLiteral("MARK1")); }));

    peer->drop();
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().state() == SessionState::disconnected; }));
    clickTab(MainScreenController::HumanTerminalTab);
    EXPECT_TRUE(window->humanTerminal()->showsAgentPrompt());
    EXPECT_TRUE(window->humanTerminal()->agentPrompt()->isVisible());
    EXPECT_TRUE(terminalText(terminal).contains(QStringLiteral("still-here")));
}

}  // namespace
