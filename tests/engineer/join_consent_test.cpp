// "加入前询问我": an engineer's INIT waits for the user. Nothing reaches a shell
// and no INIT_ACK goes out until "允许"; "拒绝" and the 60-second time-out end the
// link as "断开连接" does and leave an ENGINEER_JOIN_DECLINED audit entry.

#include "support/session_harness.h"

#include "services/audit/audit_logger.h"
#include "services/engineer/backend_connection.h"
#include "services/engineer/join_consent.h"
#include "services/engineer/session_settings_store.h"
#include "support/platform_skips.h"

#include <QDirIterator>

using namespace ctltest;

// Each case drives the two sessions against the fake backend, with no window.
using JoinConsentSettingTest = SessionTest;
using namespace std::chrono_literals;

namespace {

void sendInput(FakeBackendConnection* peer, const QByteArray& bytes)
{
    peer->sendJson({{"type", "INPUT"}, {"data", bytes.toBase64().toStdString()}});
}

// Every audit file written under the harness's documents folder.
QStringList auditFiles(const Paths& paths)
{
    QStringList files;
    QDirIterator it(paths.documentsDir + QStringLiteral("/orvane/logs"), {QStringLiteral("*.jsonl")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

std::vector<Json> declinedEntries(const Paths& paths)
{
    std::vector<Json> found;
    for (const QString& file : auditFiles(paths))
        for (Json& entry : entriesOfType(file, "ENGINEER_JOIN_DECLINED"))
            found.push_back(std::move(entry));
    return found;
}

class JoinConsentTest : public SessionTest {
protected:
    // A registered engineer link with the setting on; the engineer has sent INIT
    // and the question is up.
    FakeBackendConnection* askedToJoin(int columns = 80, int rows = 24)
    {
        HarnessOptions options;
        options.timing.consentTick = 5ms;
        h.create(options);
        h.startAndWaitReady();
        c().engineer().setAskBeforeJoin(true);
        FakeBackendConnection* peer = h.connectEngineer();
        if (!peer)
            return nullptr;
        peer->sendJson({{"type", "INIT"}, {"columns", columns}, {"rows", rows}});
        EXPECT_TRUE(waitUntil([&] { return c().engineer().joinPending(); }));
        return peer;
    }

    // Nothing of a session has started: no shell, no INIT_ACK, no audit session.
    void expectNoSession(FakeBackendConnection& peer)
    {
        ASSERT_TRUE(h.settle(peer));
        EXPECT_FALSE(c().engineer().shellRunning());
        EXPECT_TRUE(framesOfType(peer, "INIT_ACK").empty());
        EXPECT_TRUE(framesOfType(peer, "OUTPUT").empty());
        EXPECT_NE(c().engineer().state(), SessionState::active);
    }
};

}  // namespace

TEST_F(JoinConsentTest, NothingStartsUntilTheUserAllowsAndInputMeanwhileIsDropped)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = askedToJoin(100, 30);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(c().engineer().joinSecondsLeft(), JoinConsent::kAnswerSeconds);
    EXPECT_EQ(c().engineer().status(), QStringLiteral("已连接，等待IT工程师加入..."));
    sendInput(peer, "echo early-$((1+1))\n");
    // The engineer resizes while waiting: the shell starts at the new size.
    peer->sendJson({{"type", "RESIZE"}, {"columns", 120}, {"rows", 40}});
    expectNoSession(*peer);
    EXPECT_TRUE(c().engineer().joinPending());

    c().engineer().acceptJoin();
    EXPECT_FALSE(c().engineer().joinPending());
    ASSERT_TRUE(waitUntil([&] { return !framesOfType(*peer, "INIT_ACK").empty(); }));
    EXPECT_EQ(c().engineer().state(), SessionState::active);
    EXPECT_EQ(c().engineer().status(), QStringLiteral("IT工程师已加入 — 远程会话进行中"));
    EXPECT_FALSE(c().engineer().logPath().isEmpty());
    sendInput(peer, "stty size; echo late-$((2+2))\n");
    ASSERT_TRUE(waitUntil([&] { return shellOutput(*peer).contains("late-4"); }));
    EXPECT_TRUE(shellOutput(*peer).contains("40 120"));
    EXPECT_FALSE(shellOutput(*peer).contains("early-2"));
    EXPECT_TRUE(declinedEntries(h.paths()).empty());
}

struct RefusalCase {
    const char* name;
    bool timeOut;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class JoinRefusalTest : public JoinConsentTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(JoinRefusalTest, EndsTheLinkAsDisconnectDoesAndIsAudited)
{
    FakeBackendConnection* peer = askedToJoin();
    ASSERT_NE(peer, nullptr);
    QSignalSpy linkEnded(&h.engineerLink(), &BackendConnectionService::onDisconnected);
    if (GetParam().timeOut) {
        h.clock().advance(50s);
        ASSERT_TRUE(waitUntil([&] { return c().engineer().joinSecondsLeft() <= 10; }));
        EXPECT_TRUE(c().engineer().joinPending()) << "declined before the minute was up";
        h.clock().advance(10s);
    } else {
        c().engineer().declineJoin();
    }

    ASSERT_TRUE(waitUntil([&] { return c().engineer().state() == SessionState::idle; }));
    EXPECT_FALSE(c().engineer().joinPending());
    EXPECT_EQ(c().engineer().status(), QStringLiteral("已断开连接"));
    ASSERT_TRUE(peer->waitForDisconnected());
    ASSERT_TRUE(peer->closeFrameReceived());
    EXPECT_EQ(peer->clientCloseCode(), 1000);
    EXPECT_EQ(peer->clientCloseReason(), QStringLiteral("用户主动断开"));
    EXPECT_FALSE(c().engineer().shellRunning());
    EXPECT_TRUE(framesOfType(*peer, "INIT_ACK").empty());
    EXPECT_FALSE(c().auditLog().hasOpenSession());

    const std::vector<Json> entries = declinedEntries(h.paths());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value("reason", ""), GetParam().reason);
    EXPECT_EQ(QString::fromStdString(entries[0].value("deviceId", "")), c().deviceId());
    // The link's own end of the connection brings no reconnect.
    ASSERT_TRUE(!linkEnded.isEmpty() || linkEnded.wait(kWaitMs));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_EQ(c().engineer().state(), SessionState::idle);
    EXPECT_EQ(h.backend().connections().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, JoinRefusalTest,
                         ::testing::Values(RefusalCase{"Declined", false, "declined"},
                                           RefusalCase{"TimedOut", true, "timeout"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A repeated INIT while the question is up changes the size, not the deadline.
TEST_F(JoinConsentTest, ARepeatedInitDoesNotRestartTheCountdown)
{
    FakeBackendConnection* peer = askedToJoin();
    ASSERT_NE(peer, nullptr);
    h.clock().advance(30s);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().joinSecondsLeft() <= 30; }));
    peer->sendJson({{"type", "INIT"}, {"columns", 90}, {"rows", 20}});
    ASSERT_TRUE(h.settle(*peer));
    EXPECT_LE(c().engineer().joinSecondsLeft(), 30);
    EXPECT_TRUE(c().engineer().joinPending());
}

// The engineer leaving while the question is up takes the question away; the
// link comes back as after any drop, and nobody declined anything.
TEST_F(JoinConsentTest, TheEngineerLeavingWithdrawsTheQuestion)
{
    FakeBackendConnection* peer = askedToJoin();
    ASSERT_NE(peer, nullptr);
    peer->close(4001);
    ASSERT_TRUE(waitUntil([&] { return !c().engineer().joinPending(); }));
    EXPECT_TRUE(c().engineer().reconnectPending() || c().engineer().state() != SessionState::idle);
    ASSERT_NE(h.waitForReconnect(), nullptr);
    EXPECT_TRUE(declinedEntries(h.paths()).empty());
    EXPECT_FALSE(c().engineer().shellRunning());
}

// Once let in, the engineer's later INIT in the same session is not asked again.
TEST_F(JoinConsentTest, AnEngineerAlreadyLetInIsNotAskedAgain)
{
    FakeBackendConnection* peer = askedToJoin();
    ASSERT_NE(peer, nullptr);
    c().engineer().acceptJoin();
    ASSERT_TRUE(waitUntil([&] { return framesOfType(*peer, "INIT_ACK").size() == 1; }));
    peer->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
    ASSERT_TRUE(waitUntil([&] { return framesOfType(*peer, "INIT_ACK").size() == 2; }));
    EXPECT_FALSE(c().engineer().joinPending());
}

TEST_F(JoinConsentSettingTest, AskBeforeJoinIsOffByDefaultAndStoredWithTheSettings)
{
    h.create();
    h.startAndWaitReady();
    EXPECT_FALSE(c().engineer().askBeforeJoin());
    c().engineer().setAskBeforeJoin(true);
    EXPECT_EQ(readFile(h.paths().appSupportDir + QLatin1Char('/') + SessionSettingsStore::kFileName),
              QByteArray(R"({"askBeforeJoin":true,"askBeforeAgentActs":false})"));
    h.destroy();

    h.create();
    h.startAndWaitReady();
    EXPECT_TRUE(c().engineer().askBeforeJoin());
}

TEST(SessionSettingsStoreTest, ReadsLenientlyAndKeepsTheDefaultOnBadInput)
{
    const struct {
        QByteArray file;
        bool askBeforeJoin;
        bool askBeforeAgentActs;
    } cases[] = {
        {R"({"askBeforeJoin":true})", true, false},
        {R"({"askBeforeJoin":false})", false, false},
        {R"({"askBeforeJoin":null})", false, false},
        {R"({"askBeforeJoin":"yes"})", false, false},
        {R"({"askBeforeJoin":true,"askBeforeAgentActs":true})", true, true},
        {R"({"askBeforeAgentActs":true})", false, true},
        {R"({"askBeforeJoin":true,"askBeforeAgentActs":1})", true, false},
        {R"({"askBeforeJoin":"yes","askBeforeAgentActs":true})", false, true},
        {R"({})", false, false},
        {"not json", false, false},
        {R"([true])", false, false},
    };
    for (const auto& test : cases) {
        QTemporaryDir dir;
        const Paths paths = Paths::under(dir.path());
        QDir().mkpath(paths.appSupportDir);
        QFile file(paths.appSupportDir + QLatin1Char('/') + SessionSettingsStore::kFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test.file);
        file.close();
        SessionSettingsStore store(paths);
        store.load();
        EXPECT_EQ(store.askBeforeJoin(), test.askBeforeJoin) << test.file.toStdString();
        EXPECT_EQ(store.askBeforeAgentActs(), test.askBeforeAgentActs) << test.file.toStdString();
    }
}
