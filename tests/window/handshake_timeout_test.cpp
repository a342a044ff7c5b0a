// A server that accepts the connection and never answers the opening handshake:
// both links give the attempt up after the handshake time of the session's
// Timing and fail as any other failed connect does.
#include "services/link/websocket_link.h"
#include "support/controller_harness.h"

#include <QTcpServer>

using namespace ctltest;

// Each case drives a real controller against the fake backend.
using HandshakeTimeoutTest = ControllerTest;

namespace {

TEST_F(HandshakeTimeoutTest, ASilentServerTimesOutOnBothLinks)
{
    HarnessOptions options;
    options.timing.handshakeTimeout = std::chrono::milliseconds(200);
    h.create(options);
    h.startAndWaitReady();
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/base").arg(silent.serverPort());

    c().connectHuman(url);
    ASSERT_TRUE(silent.waitForNewConnection(kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return c().engineer().status().startsWith(QStringLiteral("连接失败: ")); }));
    EXPECT_EQ(c().engineer().status(), QStringLiteral("连接失败: ") + WebSocketLink::kHandshakeTimeoutText);
    EXPECT_EQ(c().engineer().state(), SessionState::idle);
    EXPECT_FALSE(c().engineer().reconnectPending());

    c().setBackendUrlField(url);
    c().agent().setCodeField(QStringLiteral("12345678"));
    c().connectAgent();
    ASSERT_TRUE(c().agent().connecting());
    ASSERT_TRUE(silent.waitForNewConnection(kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return !c().agent().connecting(); }));
    EXPECT_EQ(c().agent().status(), QStringLiteral("无法连接到服务器，请检查网络或服务器地址"));
    EXPECT_EQ(c().agent().tunnelState(), TunnelState::disconnected);
}

}  // namespace
