// The backend vanishing and misbehaving, and the shell being killed: the session
// ends the specified way, nothing hangs, and no half-received file outlives the
// window.

#include "fault_support.h"

#include "services/agent/agent_backend_connection_service.h"
#include "services/audit/audit_logger.h"
#include "services/engineer/backend_connection.h"
#include "services/uploads/inbound_upload_controller.h"
#include "services/uploads/upload_settings_store.h"
#include "support/platform_skips.h"

#include <QDir>
#include <QFile>

using namespace ctltest;

// Each case drives a real controller against the fake backend.
using LinkFaultTest = ControllerTest;
using namespace faults;

namespace {

void sendInput(FakeBackendConnection* peer, const QByteArray& bytes)
{
    peer->sendJson({{"type", "INPUT"}, {"data", bytes.toBase64().toStdString()}});
}

QString dropStatus(int waitSec)
{
    return QStringLiteral("连接断开，") + QString::number(waitSec) + QStringLiteral("s 后自动重连... (");
}

bool shownStatusStartingWith(const ControllerHarness& h, const QString& prefix)
{
    for (const QString& status : h.humanStatuses())
        if (status.startsWith(prefix))
            return true;
    return false;
}

QStringList partFiles(const QString& root)
{
    return QDir(root + QLatin1Char('/') + InboundUploadController::kStagingFolderName)
        .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

}  // namespace

// The backend dies twice: once with an upload half received, once in the middle
// of a shell session. Each drop schedules a reconnect after the next wait and
// kills the shell, and the link comes back both times; closing the window
// leaves no part file behind.
TEST_F(LinkFaultTest, BackendKilledMidUploadAndMidSession)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    UploadSettingsStore store(h.paths());
    store.setAllowUpload(true);
    ASSERT_TRUE(store.save().ok());
    ASSERT_TRUE(QDir().mkpath(h.paths().downloadsDir));
    HarnessOptions options;
    options.timing.reconnectSecond = std::chrono::milliseconds(30);
    h.create(options);
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    const QString id = newUploadId();
    sendBegin(*peer, id, QStringLiteral("half.bin"), 1024 * 1024);
    peer->sendBinary(uploadChunkFrame(id, 0, QByteArray(256 * 1024, 'h')));
    ASSERT_TRUE(waitUntil([&] { return partFiles(h.paths().downloadsDir).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        const auto jobs = h.uploads()->activeSnapshots();
        return jobs.size() == 1 && jobs.front().bytesReceived == 256 * 1024;
    }));

    peer->drop();
    ASSERT_TRUE(waitUntil([&] { return shownStatusStartingWith(h, dropStatus(3)); }));
    EXPECT_TRUE(framesOfType(*peer, "SESSION_END").empty());

    peer = h.waitForReconnect();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    sendInput(peer, "echo again-$((1+1))\n");
    ASSERT_TRUE(waitUntil([&] { return shellOutput(*peer).contains("again-2"); }));
    peer->drop();
    ASSERT_TRUE(waitUntil([&] { return shownStatusStartingWith(h, dropStatus(6)); }));
    EXPECT_TRUE(waitUntil([&] { return !c().engineer().shellRunning(); }));
    // The killed shell's exit does not cancel the reconnect the drop scheduled.
    peer = h.waitForReconnect();
    ASSERT_NE(peer, nullptr);
    EXPECT_FALSE(shownStatusStartingWith(h, QStringLiteral("会话已结束")));

    c().dispose();
    EXPECT_TRUE(partFiles(h.paths().downloadsDir).isEmpty());
    EXPECT_FALSE(QFile::exists(h.paths().downloadsDir + QStringLiteral("/half.bin")));
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_FALSE(c().engineer().shellRunning());
}

// The shell killed outright ends the session with the signal's exit code and
// no reconnect.
TEST_F(LinkFaultTest, ShellKilledWithSigkillEndsTheSession)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    sendInput(peer, "kill -9 $$\n");
    ASSERT_TRUE(waitUntil([&] { return !framesOfType(*peer, "SESSION_END").empty(); }));
    EXPECT_EQ(framesOfType(*peer, "SESSION_END").front().value("exitCode", -1), 137);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().state() == SessionState::disconnected; }));
    EXPECT_EQ(c().engineer().status(), QStringLiteral("会话已结束（退出码: 137）"));
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_FALSE(c().auditLog().hasOpenSession());
}

// --- Messages over the size limit --------------------------------------------

struct OversizeCase {
    const char* name;
    FakeBackendConnection::Endpoint endpoint;
    quint8 opcode;
};

void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }

class OversizeMessageTest : public ::testing::TestWithParam<OversizeCase> {
protected:
    ControllerHarness h;
    MainScreenController& c() { return h.controller(); }
};

// One byte over 16 MiB, sent as three fragments so no single frame is over
// the limit: the client closes the link and carries on.
TEST_P(OversizeMessageTest, ClosesTheLinkWithoutCrashing)
{
    static_assert(BackendConnectionService::kMaxIncomingMessageBytes == 16 * 1024 * 1024);
    static_assert(AgentBackendConnectionService::kMaxIncomingMessageBytes == 16 * 1024 * 1024);
    HarnessOptions options;
    options.timing.reconnectSecond = std::chrono::milliseconds(2000);  // no reconnect while the test looks
    h.create(options);
    h.startAndWaitReady();
    const bool engineer = GetParam().endpoint == FakeBackendConnection::Endpoint::Desktop;
    FakeBackendConnection* peer = engineer ? h.connectEngineer() : h.pairAgent();
    ASSERT_NE(peer, nullptr);
    const qsizetype total = 16 * 1024 * 1024 + 1;
    const qsizetype third = total / 3;
    const QByteArray piece(third, 'x');
    peer->sendFrame(GetParam().opcode, piece, false);
    peer->sendFrame(0x0, piece, false);
    peer->sendFrame(0x0, QByteArray(total - 2 * third, 'x'), true);

    ASSERT_TRUE(peer->waitForDisconnected(kWaitMs));
    if (engineer) {
        ASSERT_TRUE(waitUntil([&] { return c().engineer().status().startsWith(QStringLiteral("连接断开，3s")); }));
    } else {
        ASSERT_TRUE(waitUntil(
            [&] { return c().agent().tunnelState() == TunnelState::disconnected && !c().agent().connecting(); }));
    }
    EXPECT_TRUE(c().isOpen());
}

// Just under the limit a message is still taken: an engineer chat message of
// nearly 16 MiB arrives whole.
TEST(OversizeMessage, MessageJustUnderTheLimitIsHandled)
{
    ControllerHarness h;
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    const std::string content(16 * 1024 * 1024 - 200, 'y');
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "big"}, {"role", "engineer"}, {"content", content}});
    ASSERT_TRUE(waitUntil([&] { return h.controller().engineer().messages().size() == 1; }));
    EXPECT_EQ(h.controller().engineer().messages().front().content.size(), qsizetype(content.size()));
    EXPECT_TRUE(peer->isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OversizeMessageTest,
    ::testing::Values(OversizeCase{"EngineerText", FakeBackendConnection::Endpoint::Desktop, 0x1},
                      OversizeCase{"EngineerBinary", FakeBackendConnection::Endpoint::Desktop, 0x2},
                      OversizeCase{"AgentText", FakeBackendConnection::Endpoint::DesktopAgent, 0x1}),
    [](const auto& info) { return std::string(info.param.name); });
