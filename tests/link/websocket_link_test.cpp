// The WebSocket link shared by the engineer and agent links, against the fake
// backend over real sockets: its states, why a link ended or never opened, the
// keep-alive, the size limit and read pausing.
#include "services/link/websocket_link.h"
#include "support/fake_backend.h"
#include "support/stepped_clock.h"

#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// Beside the enum's class, where the test printer finds it.
static void PrintTo(WebSocketLink::MissedPong policy, std::ostream* os)
{
    *os << (policy == WebSocketLink::MissedPong::CloseGoingAway ? "CloseGoingAway" : "Drop");
}

namespace {

using Cause = LinkEnd::Cause;
using State = WebSocketLink::State;
using Endpoint = FakeBackendConnection::Endpoint;
// Upper bound for a single wait. The waits return as soon as their condition holds, so a generous
// value costs time only when a test fails.
constexpr int kWaitMs = 15000;

// Puts an end into one comparable line of cause, code and text, with "-" for a missing code. Empty
// text leaves the space before it: a close with 1000 and no reason reads "Closed 1000 ".
std::string describe(const LinkEnd& end)
{
    // Indexed by the numeric value of the cause, so the names must stay in the order of the
    // enumerators of LinkEnd::Cause, and a new cause needs its name in the matching place.
    const char* names[] = {"Closed", "Dropped", "Failed", "Refused", "Cancelled", "SessionEnded"};
    return std::string(names[int(end.cause)]) + " " + (end.code ? std::to_string(*end.code) : "-") + " "
        + end.text.toStdString();
}

// Holds one backend and one link, and records what the link reports. How an attempt to open turned
// out arrives through the callback of open(), while `ends` and `failures` collect the link's
// signals; several tests check that one channel stays silent while the other speaks.
class WebSocketLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.start());
        link.setLogSink([](const QString&) {});
        // The state is read inside the handler, so a test can tell what the owner would see at the
        // moment it hears of the end, not only some time later.
        QObject::connect(&link, &WebSocketLink::ended, [this](const LinkEnd& end) {
            ends.push_back(end);
            statesAtEnd.push_back(link.state());
        });
        QObject::connect(&link, &WebSocketLink::failed, [this](const LinkEnd& end) { failures.push_back(end); });
    }

    // Starts opening; the outcome lands in `opened`.
    void startOpen()
    {
        // Cleared first, so that the result of an earlier attempt is not taken for this one when a
        // test opens the link again.
        opened.reset();
        link.open(QNetworkRequest(backend.endpointUrl(Endpoint::Desktop)), QStringLiteral("orvane"),
                  [this](std::optional<LinkEnd> failure) { opened = failure; });
    }

    // An open link and the server's end of it.
    FakeBackendConnection* openLink()
    {
        startOpen();
        // Null is returned both when the attempt is still running after kWaitMs and when it
        // finished with a failure. The order matters: the inner optional may be looked at only
        // once the outer one is set.
        if (!QTest::qWaitFor([&] { return opened.has_value(); }, kWaitMs) || opened->has_value())
            return nullptr;
        return backend.waitForConnection(kWaitMs);
    }

    // Returns at once if `ends` already has an entry, so a test that goes through several ends
    // must clear the list before each round.
    bool waitForEnd()
    {
        return QTest::qWaitFor([&] { return !ends.empty(); }, kWaitMs);
    }

    FakeBackend backend;
    WebSocketLink link{QStringLiteral("Test"), false};
    // Unset while the attempt runs, set but empty inside once the link is open, and holding a
    // LinkEnd when the attempt failed.
    std::optional<std::optional<LinkEnd>> opened;  // outer: the attempt finished
    std::vector<LinkEnd> ends;
    std::vector<State> statesAtEnd;
    std::vector<LinkEnd> failures;
};

TEST_F(WebSocketLinkTest, GoesThroughItsStatesAndEndsOnceAfterItsOwnClose)
{
    EXPECT_EQ(link.state(), State::Idle);
    EXPECT_FALSE(link.sendText(QStringLiteral("nothing open")));
    startOpen();
    // open() only starts the attempt. No events have run since, so the link must still be
    // Connecting and refuse to send.
    EXPECT_EQ(link.state(), State::Connecting);
    EXPECT_FALSE(link.sendText(QStringLiteral("not yet")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, kWaitMs));
    ASSERT_FALSE(opened->has_value()) << describe(**opened);
    EXPECT_EQ(link.state(), State::Open);
    FakeBackendConnection* peer = backend.waitForConnection(kWaitMs);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->subprotocol(), QStringLiteral("orvane"));
    EXPECT_TRUE(link.sendText(QStringLiteral("hello")));

    // Qt may end the socket from inside close(): the link is Closing or already Idle.
    std::vector<std::string> order;
    // Notes how many ends had been reported when the close completed; "closed 1" therefore proves
    // the order of the two, which a flag could not.
    link.close(4100, QStringLiteral("再见"), [&] { order.push_back("closed " + std::to_string(ends.size())); });
    EXPECT_NE(link.state(), State::Open);
    EXPECT_FALSE(link.sendText(QStringLiteral("after the close frame")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !order.empty(); }, kWaitMs));
    EXPECT_EQ(order, std::vector<std::string>{"closed 1"});  // the end is reported before the close completes
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(describe(ends[0]), "Closed 4100 再见");
    EXPECT_EQ(statesAtEnd, std::vector<State>{State::Idle});
    EXPECT_EQ(link.state(), State::Idle);
    EXPECT_TRUE(failures.empty());

    ASSERT_TRUE(peer->waitForDisconnected());
    // Only the text sent while Open reached the server. The three sends that returned false were
    // discarded, not queued for later.
    EXPECT_EQ(peer->textFrames(), QList<QByteArray>{"hello"});
    EXPECT_EQ(peer->clientCloseCode(), std::optional<quint16>(4100));
    EXPECT_EQ(peer->clientCloseReason(), QStringLiteral("再见"));

    bool closedAgain = false;  // nothing open: completes at once, nothing reported
    link.close(1000, QString(), [&] { closedAgain = true; });
    EXPECT_TRUE(closedAgain);
    EXPECT_EQ(ends.size(), 1u);
}

TEST_F(WebSocketLinkTest, AnAttemptThatNeverOpensSaysWhy)
{
    // The port of a backend that has just been destroyed: nothing listens there any more, so
    // connecting to it is refused by TCP itself.
    quint16 closedPort = 0;
    {
        FakeBackend gone;
        ASSERT_TRUE(gone.start());
        closedPort = gone.port();
    }
    struct Case {
        const char* name;
        // 0 asks for no refusal, so the 404 of the "unknown path" row comes from the path alone.
        int refusalStatus;
        std::function<QUrl()> url;
        Cause cause;
        // An empty string is contained in any text, so the row that closes at once checks the
        // cause but leaves the wording open.
        const char* textContains;
        bool closesAtOnce = false;  // the backend sends its status line alone and closes
    };
    const Case cases[] = {
        // Qt reports the end of the connection before its error.
        {"refused TCP", 0, [&] { return QUrl(QStringLiteral("ws://127.0.0.1:%1/base/desktop").arg(closedPort)); },
         Cause::Dropped, "refused"},
        {"refused handshake", 409, [&] { return backend.endpointUrl(Endpoint::Desktop); }, Cause::Refused, "409"},
        // However fast the server closes after its answer, it has answered.
        {"refused handshake closed at once", 503, [&] { return backend.endpointUrl(Endpoint::Desktop); },
         Cause::Refused, "", true},
        {"unknown path", 0, [&] { return backend.endpointUrl(Endpoint::Desktop).resolved(QUrl("elsewhere")); },
         Cause::Refused, "404"},
    };
    for (const Case& c : cases) {
        // Both settings are written for each row, as the backend is shared; otherwise the 503 and
        // the early close of one row would carry over to the next.
        backend.setRefusalStatus(c.refusalStatus);
        backend.setRefusalClosesAtOnce(c.closesAtOnce);
        std::optional<std::optional<LinkEnd>> result;
        link.open(QNetworkRequest(c.url()), QStringLiteral("orvane"),
                  [&](std::optional<LinkEnd> failure) { result = failure; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs)) << c.name;
        ASSERT_TRUE(result->has_value()) << c.name;
        const LinkEnd& why = **result;
        EXPECT_EQ(why.cause, c.cause) << c.name << ": " << describe(why);
        EXPECT_TRUE(why.text.contains(QLatin1String(c.textContains), Qt::CaseInsensitive)) << describe(why);
        EXPECT_EQ(link.state(), State::Idle) << c.name;
    }
    // Gives late signals time to arrive. A failed attempt is reported through the callback of
    // open() alone, and neither `ended` nor `failed` may follow it.
    QTest::qWait(50);
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(WebSocketLinkTest, AbandoningSilencesTheSocketAndCompletesWhatWaits)
{
    // Still opening: the attempt completes at once, cancelled in the owner's words.
    startOpen();
    // abandon() calls the waiting callback before it returns, which is why the next check does not
    // wait.
    link.abandon(QStringLiteral("换了"));
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->has_value());
    EXPECT_EQ(describe(**opened), "Cancelled - 换了");
    EXPECT_EQ(link.state(), State::Idle);

    // Open: the server gets a normal close, and nothing of this socket is reported.
    FakeBackendConnection* first = openLink();
    ASSERT_NE(first, nullptr);
    FakeBackendConnection* second = openLink();  // opening again abandons the open socket
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(first->waitForDisconnected());
    EXPECT_EQ(first->clientCloseCode(), std::optional<quint16>(1000));
    // Sent on the connection already given up. Together with the text from the second peer it
    // shows that nothing from the old socket reaches the link's owner.
    first->sendText("from the first");
    second->sendText("from the second");
    QStringList texts;
    QObject::connect(&link, &WebSocketLink::textReceived, [&](const QString& text) { texts << text; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts.isEmpty(); }, kWaitMs));
    EXPECT_EQ(texts, QStringList{QStringLiteral("from the second")});

    link.abandon();
    ASSERT_TRUE(second->waitForDisconnected());
    EXPECT_EQ(second->clientCloseCode(), std::optional<quint16>(1000));
    QTest::qWait(50);
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(WebSocketLinkTest, TheEndTellsACloseFromADrop)
{
    struct Case {
        const char* name;
        std::function<void(FakeBackendConnection&)> end;
        const char* expected;
        const char* reasonText;
    };
    const Case cases[] = {
        {"close with code", [](FakeBackendConnection& p) { p.close(4000, QStringLiteral("维护")); }, "Closed 4000 维护",
         "连接断开 [4000]"},
        // Qt reads a close frame without a status as 1000; only a connection that
        // ends without any close frame has no code.
        {"close without code", [](FakeBackendConnection& p) { p.closeWithoutCode(); }, "Closed 1000 ",
         "连接断开 [1000]"},
        {"drop", [](FakeBackendConnection& p) { p.drop(); }, "Dropped - ", "连接断开 [?]"},
    };
    for (const Case& c : cases) {
        // Without this, waitForEnd() would find the end of the previous row and return before this
        // row's connection had ended.
        ends.clear();
        FakeBackendConnection* peer = openLink();
        ASSERT_NE(peer, nullptr) << c.name;
        c.end(*peer);
        ASSERT_TRUE(waitForEnd()) << c.name;
        // Leaves time for a second report, so that a size of 1 means exactly once and not merely
        // once so far.
        QTest::qWait(50);
        ASSERT_EQ(ends.size(), 1u) << c.name;
        EXPECT_EQ(describe(ends[0]), c.expected) << c.name;
        EXPECT_EQ(ends[0].reasonText(), QString::fromUtf8(c.reasonText)) << c.name;
        EXPECT_EQ(link.state(), State::Idle) << c.name;
    }
    EXPECT_TRUE(failures.empty());
}

TEST(LinkEndText, SaysWhatTheUserIsShown)
{
    const std::pair<LinkEnd, const char*> cases[] = {
        {{Cause::Closed, 1001, QStringLiteral("bye")}, "连接断开 [1001]"},
        {{Cause::Dropped, std::nullopt, QString()}, "连接断开 [?]"},
        {{Cause::Failed, std::nullopt, QStringLiteral("Network unreachable"), QAbstractSocket::NetworkError},
         "连接错误: 网络中断，请检查网络连接"},
        {{Cause::Failed, std::nullopt, QStringLiteral("Connection refused"), QAbstractSocket::ConnectionRefusedError},
         "连接错误: 服务器拒绝连接，请检查后端服务 URL 和端口"},
        {{Cause::Failed, std::nullopt, QStringLiteral("Something odd")},
         "连接错误: 无法连接到服务器，请检查网络和后端服务 URL"},
        {{Cause::SessionEnded, std::nullopt, QStringLiteral("IT工程师已断开连接")}, "IT工程师已断开连接"},
    };
    for (const auto& [end, text] : cases)
        EXPECT_EQ(end.reasonText().toStdString(), text) << describe(end);
}

// Runs the fixture once for each policy. Inside the tests the plain name means this class, so the
// enum has to be written WebSocketLink::MissedPong.
class MissedPong : public WebSocketLinkTest, public ::testing::WithParamInterface<WebSocketLink::MissedPong> {};

TEST_P(MissedPong, EndsTheLinkAsConfigured)
{
    // The product's own keep-alive, on a clock the test steps over it.
    SteppedClock clock;
    link.setClock(clock.clock());
    link.setKeepAlive(Timing::kKeepAlive, Timing::kKeepAlive, GetParam());
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    for (int ping = 1; ping <= 3; ++ping) {  // answered pings keep the link up
        clock.step(Timing::kKeepAlive);
        ASSERT_TRUE(peer->waitForPings(ping));
        ASSERT_TRUE(peer->roundTrip());  // the pong has reached the link
    }
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(link.state(), State::Open);

    peer->setAnswerPings(false);
    clock.step(Timing::kKeepAlive);
    ASSERT_TRUE(peer->waitForPings(4));
    ASSERT_TRUE(peer->roundTrip());
    EXPECT_TRUE(ends.empty());  // the pong is not yet overdue
    clock.step(Timing::kKeepAlive);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(peer->waitForDisconnected());
    if (GetParam() == WebSocketLink::MissedPong::CloseGoingAway) {
        EXPECT_EQ(describe(ends[0]), "Closed 1001 ");
        EXPECT_EQ(peer->clientCloseCode(), std::optional<quint16>(1001));
    } else {
        EXPECT_EQ(describe(ends[0]), "Dropped - ");
        EXPECT_FALSE(peer->closeFrameReceived());
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, MissedPong,
                         ::testing::Values(WebSocketLink::MissedPong::CloseGoingAway, WebSocketLink::MissedPong::Drop));

TEST_F(WebSocketLinkTest, AMessageAboveTheLimitEndsTheLinkWith1009)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    QList<qsizetype> sizes;
    QObject::connect(&link, &WebSocketLink::textReceived, [&](const QString& text) { sizes << text.size(); });
    // The limit itself is still allowed: a message of exactly this size is delivered, and one byte
    // more ends the link. The texts are plain ASCII, so the characters counted in `sizes` equal
    // the bytes sent.
    const qsizetype largest = WebSocketLink::kMaxIncomingBytes;
    peer->sendText(QByteArray(largest, 'x'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sizes.isEmpty(); }, kWaitMs));
    EXPECT_EQ(link.state(), State::Open);

    peer->sendText(QByteArray(largest + 1, 'y'));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(sizes, QList<qsizetype>{largest});
    // "Closed 1009 " is 12 characters long. Comparing just these fixes the cause and the code and
    // leaves the reason text free.
    EXPECT_EQ(describe(ends[0]).substr(0, 12), "Closed 1009 ");
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->clientCloseCode(), std::optional<quint16>(1009));
}

// ---------------------------------------------------------------------------
// Reading paused

// A peer that stops reading: once our unsent bytes pass the high mark the link
// reads nothing more (so that what it reads cannot add to them), and reads again
// once the peer has drained them, having lost nothing either way.
TEST_F(WebSocketLinkTest, ASendBacklogStopsReadingUntilItDrains)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    QStringList texts;
    QObject::connect(&link, &WebSocketLink::textReceived, [&](const QString& text) { texts << text; });
    QList<bool> backlogs;
    QObject::connect(&link, &WebSocketLink::sendBacklogChanged, [&](bool backlog) {
        backlogs << backlog;
        EXPECT_EQ(link.isReadingPaused(), backlog);
    });
    peer->setReadingPaused(true);
    const QString piece(64 * 1024, QLatin1Char('o'));
    int sent = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            while (!link.hasSendBacklog() && link.sendText(piece))
                ++sent;
            return link.hasSendBacklog();
        },
        kWaitMs));
    EXPECT_TRUE(link.isReadingPaused());
    peer->sendText("sent during the backlog");
    peer->sendFrame(0x9, "ping during the backlog");

    peer->setReadingPaused(false);
    ASSERT_TRUE(peer->waitForTextFrames(sent));
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts.size() == 1 && peer->pongCount() >= 1; }, kWaitMs));
    EXPECT_EQ(texts, QStringList{QStringLiteral("sent during the backlog")});
    EXPECT_FALSE(link.isReadingPaused());
    ASSERT_FALSE(backlogs.isEmpty());
    EXPECT_FALSE(backlogs.last());
    EXPECT_EQ(link.state(), State::Open);
}

// The owner's pause and a backlog are separate reasons: the end of a backlog
// does not undo the owner's pause.
TEST_F(WebSocketLinkTest, TheEndOfABacklogKeepsTheOwnersPause)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    link.setReadingPaused(true);
    peer->setReadingPaused(true);
    const QString piece(64 * 1024, QLatin1Char('o'));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            while (!link.hasSendBacklog() && link.sendText(piece)) {
            }
            return link.hasSendBacklog();
        },
        kWaitMs));
    peer->setReadingPaused(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.hasSendBacklog(); }, kWaitMs));
    EXPECT_TRUE(link.isReadingPaused());
    link.setReadingPaused(false);
    EXPECT_FALSE(link.isReadingPaused());
}

// While a backlog holds reading no pong can be read, so the keep-alive watches
// the backlog instead: one that does not move for a ping interval and a pong
// timeout ends the link as a missed pong does.
TEST_P(MissedPong, ABacklogThatDoesNotMoveEndsTheLinkAsConfigured)
{
    SteppedClock clock;
    link.setClock(clock.clock());
    link.setKeepAlive(Timing::kKeepAlive, Timing::kKeepAlive, GetParam());
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    peer->setReadingPaused(true);
    const QString piece(64 * 1024, QLatin1Char('o'));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            while (!link.hasSendBacklog() && link.sendText(piece)) {
            }
            return link.hasSendBacklog();
        },
        kWaitMs));
    clock.step(Timing::kKeepAlive);
    EXPECT_TRUE(ends.empty());
    // The ping interval and the pong timeout without a byte moving, then the close grace if it is a close.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.step(Timing::kKeepAlive);
            return !ends.empty();
        },
        kWaitMs));
    ASSERT_EQ(ends.size(), 1u);
    if (GetParam() == WebSocketLink::MissedPong::CloseGoingAway)
        EXPECT_EQ(describe(ends[0]).substr(0, 6), "Closed");  // after the close grace, or its answer
    else
        EXPECT_EQ(describe(ends[0]), "Dropped - ");
}

TEST_F(WebSocketLinkTest, KeepAliveRestsWhilePausedAndResumesAfter)
{
    // The product's own keep-alive, on a clock the test steps over it.
    SteppedClock clock;
    link.setClock(clock.clock());
    link.setKeepAlive(Timing::kKeepAlive, Timing::kKeepAlive, WebSocketLink::MissedPong::CloseGoingAway);
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    clock.step(Timing::kKeepAlive);
    ASSERT_TRUE(peer->waitForPings(1));

    // Paused, nothing is due however long it lasts: the clock passes the next
    // ping and its pong timeout twice over. A frame sent after the step reaches
    // the backend after any ping sent before it.
    link.setReadingPaused(true);
    clock.step(3 * Timing::kKeepAlive);
    ASSERT_TRUE(link.sendText(QStringLiteral("after the step")));
    ASSERT_TRUE(peer->waitForTextFrames(1));
    EXPECT_EQ(peer->pingCount(), 1);
    EXPECT_EQ(link.state(), State::Open);
    EXPECT_TRUE(ends.empty());

    link.setReadingPaused(false);
    clock.step(Timing::kKeepAlive);
    ASSERT_TRUE(peer->waitForPings(2));
    ASSERT_TRUE(peer->roundTrip());  // the pong has reached the link
    clock.step(Timing::kKeepAlive);
    EXPECT_TRUE(peer->waitForPings(3));
    EXPECT_EQ(link.state(), State::Open);
}

TEST_F(WebSocketLinkTest, PausedReadingHoldsFramesBackAndStillLetsTheLinkClose)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    QStringList texts;
    QObject::connect(&link, &WebSocketLink::textReceived, [&](const QString& text) { texts << text; });
    link.setReadingPaused(true);
    EXPECT_TRUE(link.isReadingPaused());
    peer->sendText("held back");
    QTest::qWait(300);
    EXPECT_TRUE(texts.isEmpty());
    // Pausing concerns only the reading side; frames still go out and reach the server.
    EXPECT_TRUE(link.sendText(QStringLiteral("writing goes on")));
    ASSERT_TRUE(peer->waitForTextFrames(1));

    bool closed = false;
    // The held frame is still unread at this point, and the close has to complete in spite of it,
    // without the owner lifting the pause first.
    link.close(1000, QString(), [&] { closed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, kWaitMs));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(describe(ends[0]), "Closed 1000 ");
    EXPECT_TRUE(link.isReadingPaused());  // the next socket starts paused too
}

// A server that accepts the connection and never answers the handshake: the
// attempt fails once the handshake time is up, as any failed connect does, and
// an attempt that did open is not touched by that time afterwards.
TEST_F(WebSocketLinkTest, AHandshakeThatNeverCompletesTimesOut)
{
    constexpr std::chrono::milliseconds kHandshakeTime{150};
    link.setHandshakeTimeout(kHandshakeTime);
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::optional<std::optional<LinkEnd>> result;
    link.open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/base/desktop").arg(silent.serverPort()))),
              QStringLiteral("orvane"), [&](std::optional<LinkEnd> failure) { result = failure; });
    ASSERT_TRUE(silent.waitForNewConnection(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(describe(**result), "Failed - " + WebSocketLink::kHandshakeTimeoutText.toStdString());
    EXPECT_EQ(link.state(), State::Idle);

    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    // A timer started now, of twice the handshake time, fires after any
    // handshake timer left running would have.
    bool waited = false;
    QTimer::singleShot(2 * kHandshakeTime, [&] { waited = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return waited; }, kWaitMs));
    EXPECT_EQ(link.state(), State::Open);
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(failures.empty());
}

// ---------------------------------------------------------------------------
// Frames the WebSocket module must judge as a whole message, or refuse

#ifdef ORVANE_WEBSOCKETS_PATCHED
#define SKIP_WITHOUT_PATCHED_WEBSOCKETS()
#else
#define SKIP_WITHOUT_PATCHED_WEBSOCKETS()                                                                              \
    GTEST_SKIP() << "built against an installed Qt WebSockets (no source for the patched module: run "                 \
                    "scripts/qtwebsockets-source), which refuses a text message split inside a character and "         \
                    "accepts masked frames from a server"
#endif

// A text message may be fragmented anywhere, also inside a character: cut in two
// at every byte, and one frame per byte, each arrives whole and the link stays open.
TEST_F(WebSocketLinkTest, ATextMessageSplitAtAnyByteArrivesWhole)
{
    SKIP_WITHOUT_PATCHED_WEBSOCKETS();
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    QStringList received;
    QObject::connect(&link, &WebSocketLink::textReceived, [&](const QString& text) { received << text; });
    const QString message = QStringLiteral("远程协助：中文消息分片 ok");
    const QByteArray utf8 = message.toUtf8();
    for (qsizetype cut = 1; cut < utf8.size(); ++cut) {
        peer->sendFrame(0x1, utf8.left(cut), false);
        peer->sendFrame(0x0, utf8.mid(cut), true);
    }
    peer->sendFrame(0x1, utf8.left(1), false);
    for (qsizetype i = 1; i + 1 < utf8.size(); ++i)
        peer->sendFrame(0x0, utf8.mid(i, 1), false);
    peer->sendFrame(0x0, utf8.right(1), true);
    const qsizetype expected = utf8.size();  // (size - 1) cuts and one message of single bytes
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == expected || !ends.empty(); }, kWaitMs));
    EXPECT_TRUE(ends.empty()) << describe(ends.front());
    ASSERT_EQ(received.size(), expected);
    for (qsizetype i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i], message) << "message " << i;
    EXPECT_EQ(link.state(), State::Open);
}

// A message that ends inside a character is still invalid: 1007.
TEST_F(WebSocketLinkTest, ATextMessageEndingInsideACharacterEndsTheLinkWith1007)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    const QByteArray utf8 = QStringLiteral("中文").toUtf8();
    peer->sendFrame(0x1, utf8.left(2), false);
    peer->sendFrame(0x0, utf8.mid(2, 2), true);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(describe(ends[0]).substr(0, 12), "Closed 1007 ");
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->clientCloseCode(), std::optional<quint16>(1007));
}

struct MaskedFrameCase {
    const char* name;
    quint8 opcode;
    quint32 key;
};

void PrintTo(const MaskedFrameCase& c, std::ostream* os) { *os << c.name; }

class MaskedServerFrame : public WebSocketLinkTest, public ::testing::WithParamInterface<MaskedFrameCase> {};

// A server must not mask its frames; a client that gets one fails the
// connection with 1002 and delivers nothing of it. A zero key is still a mask.
TEST_P(MaskedServerFrame, EndsTheLinkWith1002)
{
    SKIP_WITHOUT_PATCHED_WEBSOCKETS();
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    int delivered = 0;
    QObject::connect(&link, &WebSocketLink::textReceived, [&](const QString&) { ++delivered; });
    QObject::connect(&link, &WebSocketLink::binaryReceived, [&](const QByteArray&) { ++delivered; });
    peer->sendMaskedFrame(GetParam().opcode, QStringLiteral("中文 masked").toUtf8(), GetParam().key);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(describe(ends[0]).substr(0, 12), "Closed 1002 ");
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->clientCloseCode(), std::optional<quint16>(1002));
}

INSTANTIATE_TEST_SUITE_P(Frames, MaskedServerFrame,
                         ::testing::Values(MaskedFrameCase{"Text", 0x1, 0x37FA213Du},
                                           MaskedFrameCase{"TextZeroKey", 0x1, 0u},
                                           MaskedFrameCase{"Binary", 0x2, 0xA1B2C3D4u},
                                           MaskedFrameCase{"Ping", 0x9, 0x01020304u}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
