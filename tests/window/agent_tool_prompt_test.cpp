// "Pelko操作前询问我": with it on, the agent's commands wait for the user's
// answer on a card in the agent's tabs, a refusal runs nothing, and what was
// allowed for a pairing does not carry over to the next one.
#include "support/platform_skips.h"
#include "ui/window/agent_tool_prompt.h"
#include "window_test_support.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QLabel>

using namespace wintest;

namespace {

class AgentToolPromptWindow : public WindowTest {
protected:
    void SetUp() override
    {
        ORVANE_SKIP_ON_WINDOWS("the tool calls run touch, a POSIX command");
        WindowTest::SetUp();
        controller().agent().setAskBeforeActs(true);
        peer = pairAgent();
        ASSERT_NE(peer, nullptr);
        prompt = window->toolPrompt();
    }

    // Asks the agent's PC to create `name` in the scratch folder.
    void callTouch(const char* callId, const QString& name)
    {
        const QString path = tmp.path() + QLatin1Char('/') + name;
        peer->sendJson({{"type", "MCP_TOOL_CALL"},
                        {"callId", callId},
                        {"tool", "run_shell_command"},
                        {"arguments", {{"command", ("touch '" + path + "'").toStdString()}}}});
    }
    bool exists(const QString& name) const { return QFile::exists(tmp.path() + QLatin1Char('/') + name); }

    std::optional<nlohmann::json> resultOf(const std::string& callId)
    {
        for (int i = 0; i < peer->textFrames().size(); ++i) {
            const nlohmann::json frame = peer->textJson(i);
            if (frame.value("type", "") == "MCP_TOOL_RESULT" && frame.value("callId", "") == callId)
                return frame;
        }
        return std::nullopt;
    }
    bool waitForResult(const std::string& callId)
    {
        return waitUntil([&] { return resultOf(callId).has_value(); });
    }

    FakeBackendConnection* peer = nullptr;
    AgentToolPrompt* prompt = nullptr;
};

TEST_F(AgentToolPromptWindow, NothingRunsBeforeAllowAndNothingAtAllAfterRefuse)
{
    callTouch("c1", QStringLiteral("allowed"));
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    ASSERT_TRUE(peer->roundTrip());
    EXPECT_FALSE(exists(QStringLiteral("allowed"))) << "the command ran before the user answered";
    EXPECT_TRUE(find<QLabel>(QStringLiteral("agentToolAsked"))->text().startsWith(QStringLiteral("运行命令: touch")));
    EXPECT_EQ(prompt->focusWidget(), button(QStringLiteral("agentToolDenyButton"))) << "a stray Enter must refuse";
    click(button(QStringLiteral("agentToolAllowButton")));
    ASSERT_TRUE(waitForResult("c1"));
    EXPECT_TRUE(exists(QStringLiteral("allowed")));
    EXPECT_FALSE(prompt->isVisible());

    callTouch("c2", QStringLiteral("refused"));
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    QTest::keyClick(prompt->focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitForResult("c2"));
    const nlohmann::json refused = *resultOf("c2");
    EXPECT_EQ(refused["error"]["code"], "USER_DENIED");
    EXPECT_FALSE(exists(QStringLiteral("refused")));

    // The answers are in the audit log of the pairing.
    std::vector<std::string> decisions;
    QFile log(*controller().agent().logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    for (const QByteArray& line : log.readAll().split('\n')) {
        const auto entry = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!entry.is_discarded() && entry.value("type", "") == "AGENT_TOOL_DECISION")
            decisions.push_back(entry.value("callId", "") + " " + entry.value("decision", ""));
    }
    EXPECT_EQ(decisions, (std::vector<std::string>{"c1 allowed", "c2 denied"}));
}

TEST_F(AgentToolPromptWindow, NoAnswerWithinAMinuteRefusesAndRunsNothing)
{
    callTouch("c1", QStringLiteral("late"));
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    clock.advance(std::chrono::seconds(61));
    ASSERT_TRUE(waitForResult("c1"));
    EXPECT_EQ((*resultOf("c1"))["error"]["code"], "USER_DENIED");
    EXPECT_FALSE(exists(QStringLiteral("late")));
}

TEST_F(AgentToolPromptWindow, AllowedForThePairingRunsUnaskedUntilTheNextPairing)
{
    callTouch("c1", QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    click(button(QStringLiteral("agentToolAllowForPairingButton")));
    ASSERT_TRUE(waitForResult("c1"));
    callTouch("c2", QStringLiteral("second"));
    ASSERT_TRUE(waitForResult("c2"));
    EXPECT_TRUE(exists(QStringLiteral("second")));
    EXPECT_FALSE(prompt->isVisible());

    peer->sendJson({{"type", "AGENT_TUNNEL_CLOSE"}, {"reason", "agent_left"}});
    peer->sendJson({{"type", "AGENT_TUNNEL_OPEN"}, {"agentId", "a-1"}, {"agentUuid", "u-1"}});
    ASSERT_TRUE(waitUntil([&] { return controller().agent().tunnelState() == TunnelState::paired; }));
    callTouch("c3", QStringLiteral("third"));
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); })) << "a new pairing asks again";
    EXPECT_FALSE(exists(QStringLiteral("third")));
}

TEST_F(AgentToolPromptWindow, TheKeyboardStaysOnTheAnswersAndAReadFileIsNotAsked)
{
    callTouch("c1", QStringLiteral("keys"));
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(prompt);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->role(), QAccessible::Dialog);
    EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("Pelko请求执行操作"));
    QPushButton* deny = button(QStringLiteral("agentToolDenyButton"));
    QPushButton* forPairing = button(QStringLiteral("agentToolAllowForPairingButton"));
    QPushButton* allow = button(QStringLiteral("agentToolAllowButton"));
    const std::vector<QWidget*> expected{forPairing, allow, deny, forPairing};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), deny);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // "允许"
    ASSERT_TRUE(waitForResult("c1"));
    EXPECT_TRUE(exists(QStringLiteral("keys")));

    peer->sendJson({{"type", "MCP_TOOL_CALL"},
                    {"callId", "r1"},
                    {"tool", "read_file"},
                    {"arguments", {{"path", (tmp.path() + QStringLiteral("/keys")).toStdString()}}}});
    ASSERT_TRUE(waitForResult("r1"));
    EXPECT_FALSE(prompt->isVisible());
}

TEST_F(AgentToolPromptWindow, ABurstOfCallsWaitsInOrderWhileOtherToolsAreAnswered)
{
    for (int i = 0; i < 100; ++i)
        callTouch(std::string("b").append(std::to_string(i)).c_str(), QStringLiteral("burst%1").arg(i));
    peer->sendJson({{"type", "MCP_TOOL_CALL"}, {"callId", "info"}, {"tool", "get_system_info"}});
    ASSERT_TRUE(waitForResult("info")) << "a tool that is not asked about waits for nothing";
    ASSERT_TRUE(waitUntil([&] { return controller().agent().toolApproval().waitingCount() == 100; }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("agentToolWaiting"))->text(), QStringLiteral("还有 99 个操作等待确认"));
    click(button(QStringLiteral("agentToolDenyButton")));
    click(button(QStringLiteral("agentToolAllowForPairingButton")));
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < 100; ++i)
            if (!resultOf(std::string("b").append(std::to_string(i))))
                return false;
        return true;
    }));
    EXPECT_EQ((*resultOf("b0"))["error"]["code"], "USER_DENIED");
    EXPECT_FALSE(exists(QStringLiteral("burst0")));
    EXPECT_TRUE(exists(QStringLiteral("burst99")));
    EXPECT_FALSE(prompt->isVisible());
}

TEST_F(AgentToolPromptWindow, TheSettingIsShownAndStored)
{
    auto* check = find<QCheckBox>(QStringLiteral("askBeforeAgentActsCheck"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), QStringLiteral("Pelko操作前询问我"));
    EXPECT_TRUE(check->isChecked());
    check->setChecked(false);
    EXPECT_FALSE(controller().agent().askBeforeActs());
    callTouch("c1", QStringLiteral("unasked"));
    ASSERT_TRUE(waitForResult("c1"));
    EXPECT_TRUE(exists(QStringLiteral("unasked")));
}

}  // namespace
