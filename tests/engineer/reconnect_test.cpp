// Automatic reconnect after the link drops: the growing wait, its reset, the
// double event of an engineer leaving before any INIT, and the user's actions
// that must cancel a pending reconnect.

#include "support/session_harness.h"

#include "models/access_code.h"

using namespace ctltest;

// Each case drives the two sessions against the fake backend, with no window.
using EngineerReconnectTest = SessionTest;

namespace {

QString dropStatus(int waitSec, const QString& reason)
{
    return QStringLiteral("连接断开，") + QString::number(waitSec) + QStringLiteral("s 后自动重连... (") + reason
        + QLatin1Char(')');
}

}  // namespace

// Each drop comes after a successful automatic reconnect; only "连接" brings
// the wait back to 3.
TEST_F(EngineerReconnectTest, WaitsGrowFromThreeToSixtyAndConnectResetsThem)
{
    HarnessOptions options;
    options.timing.reconnectSecond = std::chrono::seconds(10);  // only the clock's steps end a wait
    h.create(options);
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    const QList<int> expectedWaits{3, 6, 12, 24, 48, 60, 60, 60, 60, 60};
    for (int wait : expectedWaits) {
        peer->close(4001);
        const QString status = dropStatus(wait, QStringLiteral("连接断开 [4001]"));
        // The statuses are the distinct ones: the 60 s drops show one.
        ASSERT_TRUE(waitUntil([&] { return c().engineer().reconnectPending() && h.humanStatuses().contains(status); }))
            << status.toStdString();
        EXPECT_LE(c().engineer().reconnectDelaySec(), EngineerSession::kMaxReconnectDelaySec);
        h.clock().step(options.timing.reconnectWait(wait));
        peer = h.waitForReconnect();
        ASSERT_NE(peer, nullptr);
        // The reconnect goes to the URL of the first connect.
        EXPECT_EQ(c().engineer().lastUrl(), h.backend().baseUrl());
    }
    EXPECT_EQ(c().engineer().reconnectDelaySec(), 60);

    c().connectHuman();
    peer = h.waitForReconnect();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(c().engineer().reconnectDelaySec(), 3);
    const int before = h.humanStatuses().size();
    peer->close(4001);
    ASSERT_TRUE(waitUntil([&] { return h.humanStatuses().size() > before; }));
    ASSERT_TRUE(waitUntil(
        [&] { return h.humanStatuses().mid(before).contains(dropStatus(3, QStringLiteral("连接断开 [4001]"))); }));
}

// The wait is measured by the session's clock: short of the wait no reconnect
// comes; once the clock has moved on by the wait, the reconnect follows. The
// reconnect seconds are ten real seconds, so the wall alone ends nothing here.
TEST_F(EngineerReconnectTest, TheReconnectWaitEndsByTheClockNeverBefore)
{
    HarnessOptions options;
    options.timing.reconnectSecond = std::chrono::seconds(10);
    h.create(options);
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    peer->close(4001);
    ASSERT_TRUE(
        waitUntil([&] { return h.humanStatuses().contains(dropStatus(3, QStringLiteral("连接断开 [4001]"))); }));
    h.clock().step(std::chrono::seconds(25));
    EXPECT_TRUE(c().engineer().reconnectPending());
    EXPECT_EQ(h.backend().connections().size(), 1);

    h.clock().step(std::chrono::seconds(5));
    EXPECT_FALSE(c().engineer().reconnectPending());
    ASSERT_NE(h.waitForReconnect(), nullptr);
}

// SESSION_END before any INIT is reported twice; the second wait replaces the
// first, so exactly one reconnect comes, and the wait after it is 12.
TEST_F(EngineerReconnectTest, EngineerLeavingBeforeInitReconnectsOnceAfterTheSecondWait)
{
    HarnessOptions options;
    options.timing.reconnectSecond = std::chrono::seconds(10);  // only the clock's steps end a wait
    h.create(options);
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    peer->sendJson({{"type", "SESSION_END"}});
    ASSERT_TRUE(
        waitUntil([&] { return h.humanStatuses().contains(dropStatus(3, QStringLiteral("IT工程师已断开连接"))); }));
    ASSERT_TRUE(waitUntil(
        [&] { return h.humanStatuses().last().startsWith(QStringLiteral("连接断开，6s 后自动重连... (连接断开 [")); }));
    EXPECT_EQ(c().engineer().reconnectDelaySec(), 12);
    EXPECT_TRUE(c().engineer().reconnectPending());

    h.clock().step(std::chrono::seconds(60));  // the second wait, which replaced the first
    FakeBackendConnection* second = h.waitForReconnect();
    ASSERT_NE(second, nullptr);
    h.clock().step(std::chrono::seconds(120));  // longer than either wait: a second timer would have fired by now
    ASSERT_TRUE(h.settle(*second));
    EXPECT_EQ(h.backend().connections().size(), 2);
    EXPECT_EQ(c().engineer().state(), SessionState::registered);
}

TEST_F(EngineerReconnectTest, NewAccessCodeCancelsAPendingReconnect)
{
    HarnessOptions options;
    options.timing.reconnectSecond = std::chrono::seconds(10);  // only the clock's steps end a wait
    h.create(options);
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    const QString oldCode = c().engineer().accessCodeText();

    peer->close(4001);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().reconnectPending(); }));
    c().engineer().regenerateCode();
    ASSERT_TRUE(waitUntil([&] { return c().engineer().status() == QStringLiteral("访问码已更新"); }));
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_EQ(c().engineer().state(), SessionState::idle);
    EXPECT_NE(c().engineer().accessCodeText(), oldCode);
    EXPECT_EQ(readFile(h.accessCodes().filePath()).trimmed(), c().engineer().accessCodeText().toUtf8());
    h.clock().step(std::chrono::seconds(120));  // past the wait that was cancelled
    EXPECT_EQ(c().engineer().state(), SessionState::idle);
    EXPECT_EQ(h.backend().connections().size(), 1);
    EXPECT_EQ(c().engineer().status(), QStringLiteral("访问码已更新"));
}

// A failed connect shows why and is not retried.
struct ConnectFailureCase {
    const char* name;
    QString url;
    QString statusStart;
};

void PrintTo(const ConnectFailureCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailureTest : public SessionTest, public ::testing::WithParamInterface<ConnectFailureCase> {};

TEST_P(ConnectFailureTest, ShowsTheReasonAndStaysIdle)
{
    h.create();
    h.startAndWaitReady();
    QString url = GetParam().url;
    url.replace(QStringLiteral("PORT"), QString::number(h.backend().port()));
    c().connectHuman(url);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().status().startsWith(QStringLiteral("连接失败: ")); }));
    EXPECT_TRUE(c().engineer().status().startsWith(GetParam().statusStart)) << c().engineer().status().toStdString();
    // The user is told what went wrong, not that the attempt was given up.
    EXPECT_GT(c().engineer().status().size(), QStringLiteral("连接失败: ").size());
    EXPECT_NE(c().engineer().status(), QStringLiteral("连接失败: 连接已取消"));
    EXPECT_EQ(c().engineer().state(), SessionState::idle);
    h.clock().step(std::chrono::minutes(2));  // past the longest reconnect wait
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_EQ(c().engineer().state(), SessionState::idle);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ConnectFailureTest,
    ::testing::Values(ConnectFailureCase{"NotHttp", QStringLiteral("ftp://127.0.0.1/x"),
                                         QStringLiteral("连接失败: 后端 URL 须以 http:// 或 https:// 开头")},
                      ConnectFailureCase{"Unreachable", QStringLiteral("http://127.0.0.1:1/base"),
                                         QStringLiteral("连接失败: ")},
                      ConnectFailureCase{"UnknownPath", QStringLiteral("http://127.0.0.1:PORT/elsewhere"),
                                         QStringLiteral("连接失败: ")}),
    [](const auto& info) { return std::string(info.param.name); });

// A reconnect the session started on its own and that finds the backend down
// keeps the grown wait and tries again when it is over, by the clock; one that
// the backend refuses with an HTTP status stays failed, as a connect the user
// started does.
struct FailedReconnectCase {
    const char* name;
    int refusalStatus;  // 0: nothing listens on the backend's port
    bool retries;
};

void PrintTo(const FailedReconnectCase& c, std::ostream* os) { *os << c.name; }

class FailedReconnectTest : public SessionTest, public ::testing::WithParamInterface<FailedReconnectCase> {};

TEST_P(FailedReconnectTest, TriesAgainAfterTheNextWaitUnlessRefused)
{
    auto now = std::make_shared<QDateTime>(QDateTime::currentDateTime());
    HarnessOptions options;
    options.timing.reconnectSecond = std::chrono::milliseconds(20);
    options.clock = Clock([now] { return *now; });
    h.create(options);
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    if (GetParam().refusalStatus)
        h.backend().setRefusalStatus(GetParam().refusalStatus);
    else
        ASSERT_TRUE(h.backend().setListening(false));
    peer->close(4001);
    ASSERT_TRUE(
        waitUntil([&] { return h.humanStatuses().contains(dropStatus(3, QStringLiteral("连接断开 [4001]"))); }));
    *now = now->addMSecs(60);  // the first wait, 3 "seconds"

    const QString failed =
        GetParam().retries ? QStringLiteral("连接失败，6s 后自动重连... (") : QStringLiteral("连接失败: ");
    ASSERT_TRUE(waitUntil([&] { return c().engineer().status().startsWith(failed); }))
        << c().engineer().status().toStdString();
    if (!GetParam().retries) {
        EXPECT_FALSE(c().engineer().reconnectPending());
        EXPECT_EQ(c().engineer().state(), SessionState::idle);
        return;
    }
    EXPECT_TRUE(c().engineer().reconnectPending());
    EXPECT_EQ(c().engineer().state(), SessionState::disconnected);
    EXPECT_EQ(c().engineer().reconnectDelaySec(), 12);

    ASSERT_TRUE(h.backend().setListening(true));
    *now = now->addMSecs(120);  // the second wait, 6 "seconds"
    ASSERT_NE(h.waitForReconnect(), nullptr);
    EXPECT_EQ(h.backend().connections().size(), 2);
    EXPECT_EQ(c().engineer().reconnectDelaySec(), 12);
}

INSTANTIATE_TEST_SUITE_P(Backends, FailedReconnectTest,
                         ::testing::Values(FailedReconnectCase{"Down", 0, true},
                                           FailedReconnectCase{"RefusesWith503", 503, false},
                                           FailedReconnectCase{"RefusesWith404", 404, false}),
                         [](const auto& info) { return std::string(info.param.name); });
