// The read gate over real sockets, plain and TLS: a closed gate keeps frames in
// the system's buffers and loses none, the opening handshake and writes go on,
// releasing gives the socket back with reading on.
#include "platform/insecure_http_overrides.h"
#include "services/link/websocket_read_gate.h"
#include "support/fake_backend.h"
#include "support/platform_skips.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <gtest/gtest.h>

namespace {

using Endpoint = FakeBackendConnection::Endpoint;
using Security = FakeBackend::Security;
constexpr int kWaitMs = 15000;

struct Transport {
    Security security;
    const char* name;
};
void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

class WebSocketReadGateTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        if (GetParam().security == Security::Tls) {
            ORVANE_SKIP_UNDER_WINE("the fake backend is a TLS server, which Wine's Schannel cannot be");
            InsecureHttpOverrides::install();
        }
        ASSERT_TRUE(backend.start());
    }
    void TearDown() override { InsecureHttpOverrides::uninstall(); }

    // Opens `socket` to the backend; returns the server's end once both sides are open.
    FakeBackendConnection* open(QWebSocket& socket)
    {
        applyTlsPolicy(socket);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QStringLiteral("orvane")});
        socket.open(backend.endpointUrl(Endpoint::Desktop), options);
        FakeBackendConnection* peer = backend.waitForConnection(kWaitMs);
        if (!peer || !(connected.size() == 1 || connected.wait(kWaitMs)))
            return nullptr;
        return peer;
    }

    // Proves that whatever the server sent to the gated socket so far is in the
    // client system's buffers and that the event loop has looked at its sockets
    // since: the server's queue is empty and a frame sent afterwards on a second,
    // ungated connection has been read.
    void passBarrier(FakeBackendConnection& gatedPeer)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return gatedPeer.unsentBytes() == 0; }, kWaitMs));
        QSignalSpy texts(&control, &QWebSocket::textMessageReceived);
        controlPeer->sendText("barrier");
        ASSERT_TRUE(texts.wait(kWaitMs));
    }

    FakeBackend backend{GetParam().security};
    WebSocketReadGate gate;
    QWebSocket socket;
    QWebSocket control;
    FakeBackendConnection* controlPeer = nullptr;
};

TEST_P(WebSocketReadGateTest, AClosedGateHoldsFramesBackAndOpeningDeliversAllOfThemInOrder)
{
    gate.attach(&socket);
    FakeBackendConnection* peer = open(socket);
    ASSERT_NE(peer, nullptr);
    controlPeer = open(control);
    ASSERT_NE(controlPeer, nullptr);
    QSignalSpy texts(&socket, &QWebSocket::textMessageReceived);

    gate.setOpen(false);
    EXPECT_FALSE(gate.isOpen());
    for (int i = 0; i < 3; ++i)
        peer->sendText(QByteArray::number(i));
    passBarrier(*peer);
    EXPECT_EQ(texts.size(), 0);

    gate.setOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts.size() == 3; }, kWaitMs));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(texts.at(i).at(0).toString(), QString::number(i));
}

TEST_P(WebSocketReadGateTest, TheOpeningHandshakeIsReadThroughAGateClosedBeforehand)
{
    gate.setOpen(false);
    gate.attach(&socket);
    FakeBackendConnection* peer = open(socket);
    ASSERT_NE(peer, nullptr) << "the handshake was held back";
    controlPeer = open(control);
    ASSERT_NE(controlPeer, nullptr);
    QSignalSpy texts(&socket, &QWebSocket::textMessageReceived);

    peer->sendText("held");
    passBarrier(*peer);
    EXPECT_EQ(texts.size(), 0);
    gate.setOpen(true);
    EXPECT_TRUE(texts.size() == 1 || texts.wait(kWaitMs));
}

TEST_P(WebSocketReadGateTest, WritesGoOnWhileTheGateIsClosed)
{
    gate.attach(&socket);
    FakeBackendConnection* peer = open(socket);
    ASSERT_NE(peer, nullptr);
    gate.setOpen(false);
    socket.sendTextMessage(QStringLiteral("out"));
    ASSERT_TRUE(peer->waitForTextFrames(1, kWaitMs));
    EXPECT_EQ(peer->textFrames().at(0), QByteArray("out"));
}

TEST_P(WebSocketReadGateTest, ReleaseGivesTheSocketBackReadingAndTheStateCarriesToTheNext)
{
    gate.attach(&socket);
    FakeBackendConnection* peer = open(socket);
    ASSERT_NE(peer, nullptr);
    QSignalSpy texts(&socket, &QWebSocket::textMessageReceived);
    gate.setOpen(false);
    peer->sendText("after release");
    gate.release();
    EXPECT_TRUE(texts.size() == 1 || texts.wait(kWaitMs));

    // Still closed: the next socket is held back from its first frame.
    EXPECT_FALSE(gate.isOpen());
    QWebSocket next;
    gate.attach(&next);
    FakeBackendConnection* nextPeer = open(next);
    ASSERT_NE(nextPeer, nullptr);
    controlPeer = open(control);
    ASSERT_NE(controlPeer, nullptr);
    QSignalSpy nextTexts(&next, &QWebSocket::textMessageReceived);
    nextPeer->sendText("held");
    passBarrier(*nextPeer);
    EXPECT_EQ(nextTexts.size(), 0);
    gate.release();
    EXPECT_TRUE(nextTexts.size() == 1 || nextTexts.wait(kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Transports, WebSocketReadGateTest,
                         ::testing::Values(Transport{Security::Plain, "Plain"}, Transport{Security::Tls, "Tls"}),
                         [](const ::testing::TestParamInfo<Transport>& info) { return info.param.name; });

}  // namespace
