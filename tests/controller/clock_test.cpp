// Every stamp the sessions make (chat IDs, audit session IDs) comes from the
// environment's clock: a session that read the wall clock itself would show here.

#include "support/controller_harness.h"

#include "models/voice.h"
#include "services/audit/audit_logger.h"

using namespace ctltest;

// Runs one engineer session to its end and then pairs an agent, with time frozen, so each expected
// ID is the same millisecond stamp behind a different prefix.
TEST_F(ControllerTest, ChatAndSessionIdsTakeTheirStampFromTheClock)
{
    // The 123 ms matter: a stamp cut to whole seconds would end in 000 and fail the comparisons.
    const QDateTime fixed(QDate(2031, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
    const QString stamp = QString::number(fixed.toMSecsSinceEpoch());
    HarnessOptions options;
    options.clock = Clock([fixed] { return fixed; });
    h.create(options);
    h.startAndWaitReady();

    FakeBackendConnection* engineer = h.connectEngineer();
    ASSERT_NE(engineer, nullptr);
    h.joinEngineer(engineer);
    // Taken while the session is open, because the controller's log path becomes empty once the
    // session has ended.
    const QString engineerLogPath = c().humanLogPath();
    c().sendHumanChatMsg(QStringLiteral("你好"));
    ASSERT_FALSE(c().humanMessages().isEmpty());
    EXPECT_EQ(c().humanMessages().last().chatId, QStringLiteral("hc_") + stamp);
    c().disconnectHuman();
    ASSERT_TRUE(waitUntil([&] { return c().sessionState() == SessionState::idle; }));
    // Written out once the session has ended.
    ASSERT_TRUE(waitUntil([&] { return !c().auditLog().hasOpenSession(); }));
    const std::vector<Json> engineerLog = readJsonLines(engineerLogPath);
    ASSERT_FALSE(engineerLog.empty());
    // The engineer's session ID is the bare stamp. The empty default turns a missing field into a
    // failed comparison instead of an exception.
    EXPECT_EQ(QString::fromStdString(engineerLog.front().value("sessionId", "")), stamp);

    ASSERT_NE(h.pairAgent(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agentLogPath().has_value(); }));
    const std::vector<Json> agentLog = readJsonLines(*c().agentLogPath());
    ASSERT_FALSE(agentLog.empty());
    EXPECT_EQ(QString::fromStdString(agentLog.front().value("sessionId", "")), QStringLiteral("agent_") + stamp);
    c().sendAgentChatMsg(QStringLiteral("在吗"));
    ASSERT_FALSE(c().agentMessages().isEmpty());
    EXPECT_EQ(c().agentMessages().last().chatId, QStringLiteral("user_") + stamp);
    c().sendAgentVoiceMsg(VoiceCapture{h.root() + QStringLiteral("/v.wav"), QByteArray(44, '\0'), 1000});
    // The list already holds the text message, so the voice_ prefix also proves that a new message
    // was appended.
    EXPECT_EQ(c().agentMessages().last().chatId, QStringLiteral("voice_") + stamp);
    EXPECT_EQ(c().agentMessages().last().timestamp, fixed);
}
