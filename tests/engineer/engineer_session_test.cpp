// The engineer session end to end: registration, the shell relayed over the
// link, the audit session around it, the end of the session and its statuses.

#include "support/session_harness.h"

#include "services/audit/audit_logger.h"
#include "shell/shell_test_support.h"
#include "support/platform_skips.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <set>

using namespace ctltest;

// Each case drives the two sessions against the fake backend, with no window.
using EngineerSessionTest = SessionTest;

namespace {

void sendInput(FakeBackendConnection* peer, const QByteArray& bytes)
{
    peer->sendJson({{"type", "INPUT"}, {"data", bytes.toBase64().toStdString()}});
}

bool outputContains(const FakeBackendConnection* peer, const QByteArray& text)
{
    return waitUntil([&] { return shellOutput(*peer).contains(text); });
}

}  // namespace

TEST_F(EngineerSessionTest, RegistersWithTheIdentitiesAndTheSystemFacts)
{
    h.create();
    h.startAndWaitReady();
    EXPECT_EQ(c().engineer().status(), QStringLiteral("未连接"));
    EXPECT_TRUE(h.backend().requests().isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{8}$")).match(c().engineer().accessCodeText()).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(c().deviceId()).hasMatch());

    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->endpoint(), FakeBackendConnection::Endpoint::Desktop);
    const nlohmann::json reg = peer->textJson(0);
    EXPECT_EQ(reg.value("type", ""), "REGISTER");
    EXPECT_EQ(QString::fromStdString(reg.value("deviceId", "")), c().deviceId());
    EXPECT_EQ(QString::fromStdString(reg.value("accessCode", "")), c().engineer().accessCodeText());
    EXPECT_EQ(QString::fromStdString(reg.value("userUuid", "")), c().userUuid());
    ASSERT_TRUE(reg.contains("systemInfo") && reg["systemInfo"].is_object());
    EXPECT_EQ(QString::fromStdString(reg["systemInfo"].value("hostname", "")), c().systemInfo()->hostname);

    const QString url = h.backend().baseUrl();
    EXPECT_EQ(h.humanStatuses(),
              (QStringList{QStringLiteral("未连接"), QStringLiteral("正在连接到 ") + url + QStringLiteral(" ..."),
                           QStringLiteral("已连接，等待IT工程师加入...")}));
    EXPECT_EQ(c().engineer().lastUrl(), url);
}

// INIT starts the shell, INPUT runs in it, its output comes back and is
// audited, and the shell's own exit ends the session with its code.
TEST_F(EngineerSessionTest, FullEngineerSessionRelaysTheShellAndEndsWithItsExitCode)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    h.create();
    h.startAndWaitReady();
    QSignalSpy joined(&c().engineer(), &EngineerSession::engineerJoined);
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    h.joinEngineer(peer, 100, 30);
    const auto acks = framesOfType(*peer, "INIT_ACK");
    ASSERT_EQ(acks.size(), 1u);
    const QString title = QFileInfo(PtyBridgeService::shellProgram()).fileName() + QStringLiteral(" (")
        + c().systemInfo()->hostname + QStringLiteral(")");
    EXPECT_EQ(QString::fromStdString(acks[0].value("title", "")), title);
    EXPECT_EQ(c().engineer().status(), QStringLiteral("IT工程师已加入 — 远程会话进行中"));
    EXPECT_EQ(joined.count(), 1);  // the window turns to the engineer's chat on it
    const QString logPath = c().engineer().logPath();
    ASSERT_FALSE(logPath.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(logPath));

    // The engineer's terminal size reaches the shell, first at INIT, then by RESIZE.
    sendInput(peer, "stty size\n");
    EXPECT_TRUE(outputContains(peer, "30 100"));
    peer->sendJson({{"type", "PAUSE"}});
    peer->sendJson({{"type", "RESIZE"}, {"columns", 120}, {"rows", 40}});
    peer->sendJson({{"type", "RESUME"}});
    sendInput(peer, "stty size; echo hi-$((40+2))\n");
    EXPECT_TRUE(outputContains(peer, "40 120"));
    EXPECT_TRUE(outputContains(peer, "hi-42"));
    EXPECT_EQ(c().engineer().state(), SessionState::active);
    EXPECT_TRUE(waitUntil([&] { return h.humanTerminalText().contains(QStringLiteral("hi-42")); }));

    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "e-1"}, {"role", "engineer"}, {"content", "请稍等"}});
    ASSERT_TRUE(waitUntil([&] { return c().engineer().messages().size() == 1; }));
    c().engineer().sendChatMsg(QStringLiteral("好的"));
    ASSERT_TRUE(waitUntil([&] { return !framesOfType(*peer, "HUMAN_CHAT_MSG").empty(); }));
    const nlohmann::json sent = framesOfType(*peer, "HUMAN_CHAT_MSG").front();
    EXPECT_EQ(sent.value("role", ""), "user");
    EXPECT_EQ(sent.value("content", ""), "好的");
    EXPECT_TRUE(QString::fromStdString(sent.value("chatId", "")).startsWith(QStringLiteral("hc_")));

    sendInput(peer, "exit 3\n");
    ASSERT_TRUE(waitUntil([&] { return !framesOfType(*peer, "SESSION_END").empty(); }));
    EXPECT_EQ(framesOfType(*peer, "SESSION_END").front().value("exitCode", -1), 3);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().state() == SessionState::disconnected; }));
    EXPECT_EQ(c().engineer().status(), QStringLiteral("会话已结束（退出码: 3）"));
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_TRUE(waitUntil([&] { return c().engineer().logPath().isEmpty(); }));
    EXPECT_FALSE(c().auditLog().hasOpenSession());

    const std::vector<Json> entries = readJsonLines(logPath);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front().value("type", ""), "SESSION_START");
    EXPECT_EQ(entries.back().value("type", ""), "SESSION_END");
    EXPECT_EQ(QString::fromStdString(entries.front().value("deviceId", "")), c().deviceId());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{13,}$"))
                    .match(QString::fromStdString(entries.front().value("sessionId", "")))
                    .hasMatch());
    // The grid comes before the first output drawn for it, then with each resize.
    const auto firstOutput = std::find_if(entries.begin(), entries.end(),
                                          [](const Json& e) { return e.value("type", "") == "TERMINAL_OUTPUT"; });
    const auto firstGrid = std::find_if(entries.begin(), entries.end(),
                                        [](const Json& e) { return e.value("type", "") == "TERMINAL_RESIZE"; });
    EXPECT_LT(firstGrid, firstOutput);
    std::vector<std::pair<int, int>> grids;
    for (const Json& entry : entriesOfType(logPath, "TERMINAL_RESIZE"))
        grids.emplace_back(entry.value("columns", 0), entry.value("rows", 0));
    EXPECT_EQ(grids, (std::vector<std::pair<int, int>>{{100, 30}, {120, 40}}));
    std::string audited;
    for (const Json& entry : entriesOfType(logPath, "TERMINAL_OUTPUT"))
        audited += entry.value("data", "");
    EXPECT_NE(audited.find("hi-42"), std::string::npos);
    const auto chats = entriesOfType(logPath, "CHAT_MESSAGE");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].value("service", ""), "human");
    EXPECT_EQ(chats[0].value("role", ""), "engineer");
    EXPECT_EQ(chats[0].value("content", ""), "请稍等");
    EXPECT_EQ(chats[1].value("role", ""), "user");
    EXPECT_EQ(chats[1].value("content", ""), "好的");

    // The backend closing the link afterwards is swallowed: no reconnect.
    QSignalSpy linkEnded(&h.engineerLink(), &BackendConnectionService::onDisconnected);
    peer->close(1000);
    ASSERT_TRUE(peer->waitForDisconnected());
    ASSERT_TRUE(!linkEnded.isEmpty() || linkEnded.wait(kWaitMs));
    QCoreApplication::sendPostedEvents();  // the session's own handling of that end
    EXPECT_EQ(c().engineer().status(), QStringLiteral("会话已结束（退出码: 3）"));
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_EQ(h.backend().connections().size(), 1);
}

TEST_F(EngineerSessionTest, UserDisconnectDuringASessionKillsTheShellAndSchedulesNothing)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);

    QSignalSpy linkEnded(&h.engineerLink(), &BackendConnectionService::onDisconnected);
    QSignalSpy shellEnded(&h.shell(), &PtyBridgeService::onExit);
    c().engineer().disconnect();
    ASSERT_TRUE(peer->waitForDisconnected());
    ASSERT_TRUE(peer->closeFrameReceived());
    EXPECT_EQ(peer->clientCloseCode(), 1000);
    EXPECT_EQ(peer->clientCloseReason(), QStringLiteral("用户主动断开"));
    EXPECT_TRUE(waitUntil(
        [&] { return !c().engineer().shellRunning() && c().engineer().status() == QStringLiteral("已断开连接"); }));
    // Neither the close event nor the killed shell's exit may bring a reconnect.
    ASSERT_TRUE(!linkEnded.isEmpty() || linkEnded.wait(kWaitMs));
    ASSERT_TRUE(!shellEnded.isEmpty() || shellEnded.wait(kWaitMs));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(c().engineer().state(), SessionState::idle);
    EXPECT_EQ(c().engineer().status(), QStringLiteral("已断开连接"));
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_TRUE(c().engineer().logPath().isEmpty());
    EXPECT_FALSE(c().auditLog().hasOpenSession());
    EXPECT_EQ(h.backend().connections().size(), 1);
}

// The engineer leaving (SESSION_END) kills the shell; its exit ends the session
// and no reconnect follows.
TEST_F(EngineerSessionTest, EngineerEndingAnActiveSessionLeavesItEnded)
{
    HarnessOptions options;
    options.timing.reconnectSecond =
        std::chrono::milliseconds(1000);  // the shell's exit must come before the wait is over
    h.create(options);
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);

    peer->sendJson({{"type", "SESSION_END"}});
    ASSERT_TRUE(peer->waitForDisconnected());
    // The shell's exit cancelled the wait the link's end had started; no timer
    // is left that could still reconnect.
    EXPECT_TRUE(waitUntil([&] { return h.humanStatuses().contains(QStringLiteral("会话已结束（退出码: 0）")); }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(c().engineer().state(), SessionState::disconnected);
    EXPECT_FALSE(c().engineer().reconnectPending());
    EXPECT_FALSE(c().engineer().shellRunning());
    EXPECT_EQ(h.backend().connections().size(), 1);
    EXPECT_TRUE(h.humanStatuses().contains(QStringLiteral("连接断开，3s 后自动重连... (IT工程师已断开连接)")));
}

// A second INIT restarts the shell in the new size and opens a fresh audit
// session; the replaced shell's end is not reported as the session's end.
TEST_F(EngineerSessionTest, SecondInitRestartsTheShellSilently)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    sendInput(peer, "echo first-$((1+1))\n");
    ASSERT_TRUE(outputContains(peer, "first-2"));
    const QString firstLog = c().engineer().logPath();

    h.clock().advance(std::chrono::milliseconds(5));  // the next audit session gets an ID of its own
    peer->sendJson({{"type", "INIT"}, {"columns", 90}, {"rows", 20}});
    ASSERT_TRUE(waitUntil([&] { return framesOfType(*peer, "INIT_ACK").size() == 2; }));
    sendInput(peer, "stty size\n");
    ASSERT_TRUE(outputContains(peer, "20 90"));
    EXPECT_TRUE(framesOfType(*peer, "SESSION_END").empty());
    EXPECT_EQ(c().engineer().state(), SessionState::active);
    // Two sessions in the same second share a file name; the entries tell them apart.
    ASSERT_TRUE(waitUntil([&] { return !c().engineer().logPath().isEmpty(); }));
    const auto sessionIds = [&] {
        std::set<std::string> ids;
        for (const QString& path : {firstLog, c().engineer().logPath()})
            for (const Json& start : entriesOfType(path, "SESSION_START"))
                ids.insert(start.value("sessionId", ""));
        return ids;
    };
    EXPECT_TRUE(waitUntil([&] { return sessionIds().size() == 2; }));  // after the next flush
}

// A killed shell may end long after the kill (a background job holds its
// terminal). When "连接" has begun a new registration meanwhile, that end is
// the old session's: the new one sends no SESSION_END, stays registered, and
// its own drop is reconnected.
TEST_F(EngineerSessionTest, AKilledShellsLateExitIsIgnoredByTheNextRegistration)
{
    h.create();
    QPointer<shell_test::FakePty> pty;
    h.shell().setPtyFactory([&pty] {
        auto fake = std::make_unique<shell_test::FakePty>();
        pty = fake.get();
        return fake;
    });
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    ASSERT_FALSE(pty.isNull());

    QSignalSpy linkEnded(&h.engineerLink(), &BackendConnectionService::onDisconnected);
    c().engineer().disconnect();
    ASSERT_TRUE(waitUntil([&] { return c().engineer().status() == QStringLiteral("已断开连接"); }));
    ASSERT_TRUE(!linkEnded.isEmpty() || linkEnded.wait(kWaitMs));
    QCoreApplication::sendPostedEvents();  // the end of the link the user closed
    ASSERT_TRUE(pty->killed);
    FakeBackendConnection* next = h.connectEngineer();
    ASSERT_NE(next, nullptr);

    pty->end(0);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(h.settle(*next));
    EXPECT_TRUE(framesOfType(*next, "SESSION_END").empty());
    EXPECT_EQ(c().engineer().state(), SessionState::registered);
    EXPECT_EQ(c().engineer().status(), QStringLiteral("已连接，等待IT工程师加入..."));

    next->close(4001);
    EXPECT_NE(h.waitForReconnect(), nullptr);
    EXPECT_TRUE(h.humanStatuses().contains(QStringLiteral("连接断开，3s 后自动重连... (连接断开 [4001])")))
        << h.humanStatuses().join(" | ").toStdString();
}

// The engineer conversation says when an engineer joined and how the session
// ended, once, beside the messages: the lines are neither messages nor history.
struct SessionEnding {
    const char* name;
    std::function<void(Sessions&, FakeBackendConnection*)> end;
    QString line;
};

void PrintTo(const SessionEnding& ending, std::ostream* out) { *out << ending.name; }

class ChatMarkersTest : public SessionTest, public ::testing::WithParamInterface<SessionEnding> {};

TEST_P(ChatMarkersTest, TheConversationSaysWhenTheEngineerJoinedAndHowTheSessionEnded)
{
    if (QString::fromLatin1(GetParam().name) == QStringLiteral("ShellExit")) {
        ORVANE_SKIP_ON_WINDOWS("types a /bin/sh command line into the engineer's shell");
    }
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "e-1"}, {"role", "engineer"}, {"content", "你好"}});
    ASSERT_TRUE(waitUntil([&] { return c().engineer().messages().size() == 1; }));

    GetParam().end(c(), peer);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().markers().size() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return !c().engineer().shellRunning(); }));
    QCoreApplication::sendPostedEvents();

    const QList<ChatMarker>& markers = c().engineer().markers();
    ASSERT_EQ(markers.size(), 2);  // whatever else the link and the shell report afterwards
    EXPECT_EQ(markers[0].line.content, QStringLiteral("IT工程师已加入 — 远程会话进行中"));
    EXPECT_EQ(markers[0].before, 0);
    EXPECT_EQ(markers[1].line.content, GetParam().line);
    EXPECT_EQ(markers[1].before, 1);
    for (const ChatMarker& marker : markers)
        EXPECT_TRUE(marker.line.isMarker);
    ASSERT_EQ(c().engineer().messages().size(), 1);
    // The history has the message only (it is written in the background).
    const auto historyLines = [&] {
        QFile history(h.humanHistoryPath());
        return history.open(QIODevice::ReadOnly) ? history.readAll().count('\n') : -1;
    };
    ASSERT_TRUE(waitUntil([&] { return historyLines() >= 1; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(historyLines(), 1);
}

INSTANTIATE_TEST_SUITE_P(Endings, ChatMarkersTest,
                         ::testing::Values(SessionEnding{"ShellExit",
                                                         [](Sessions&, FakeBackendConnection* peer) {
                                                             sendInput(peer, "exit 3\n");
                                                         },
                                                         QStringLiteral("会话已结束（退出码: 3）")},
                                           SessionEnding{"EngineerEndsTheSession",
                                                         [](Sessions&, FakeBackendConnection* peer) {
                                                             peer->sendJson({{"type", "SESSION_END"}});
                                                         },
                                                         QStringLiteral("IT工程师已断开连接")},
                                           SessionEnding{"UserDisconnects",
                                                         [](Sessions& sessions, FakeBackendConnection*) {
                                                             sessions.engineer().disconnect();
                                                         },
                                                         QStringLiteral("已断开连接")}),
                         [](const auto& info) { return std::string(info.param.name); });
