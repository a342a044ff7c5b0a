// Every stamp the sessions make (chat IDs, audit session IDs) comes from the
// environment's clock: a session that read the wall clock itself would show here.

#include "support/controller_harness.h"

#include "models/voice.h"
#include "services/audit/audit_logger.h"

using namespace ctltest;

// Each case drives a real controller against the fake backend.
using SessionClockTest = ControllerTest;

TEST_F(SessionClockTest, ChatAndSessionIdsTakeTheirStampFromTheClock)
{
    const QDateTime fixed(QDate(2031, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
    const QString stamp = QString::number(fixed.toMSecsSinceEpoch());
    HarnessOptions options;
    options.clock = Clock([fixed] { return fixed; });
    h.create(options);
    h.startAndWaitReady();

    FakeBackendConnection* engineer = h.connectEngineer();
    ASSERT_NE(engineer, nullptr);
    h.joinEngineer(engineer);
    const QString engineerLogPath = c().engineer().logPath();
    c().engineer().sendChatMsg(QStringLiteral("你好"));
    ASSERT_FALSE(c().engineer().messages().isEmpty());
    EXPECT_EQ(c().engineer().messages().last().chatId, QStringLiteral("hc_") + stamp);
    c().engineer().disconnect();
    ASSERT_TRUE(waitUntil([&] { return c().engineer().state() == SessionState::idle; }));
    // Written out once the session has ended.
    ASSERT_TRUE(waitUntil([&] { return !c().auditLog().hasOpenSession(); }));
    const std::vector<Json> engineerLog = readJsonLines(engineerLogPath);
    ASSERT_FALSE(engineerLog.empty());
    EXPECT_EQ(QString::fromStdString(engineerLog.front().value("sessionId", "")), stamp);

    ASSERT_NE(h.pairAgent(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const std::vector<Json> agentLog = readJsonLines(*c().agent().logPath());
    ASSERT_FALSE(agentLog.empty());
    EXPECT_EQ(QString::fromStdString(agentLog.front().value("sessionId", "")), QStringLiteral("agent_") + stamp);
    c().agent().sendChatMsg(QStringLiteral("在吗"));
    ASSERT_FALSE(c().agent().messages().isEmpty());
    EXPECT_EQ(c().agent().messages().last().chatId, QStringLiteral("user_") + stamp);
    c().agent().sendVoiceMsg(VoiceCapture{h.root() + QStringLiteral("/v.wav"), QByteArray(44, '\0'), 1000});
    EXPECT_EQ(c().agent().messages().last().chatId, QStringLiteral("voice_") + stamp);
    EXPECT_EQ(c().agent().messages().last().timestamp, fixed);
}
