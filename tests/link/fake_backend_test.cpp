// The fake backend is shared by every network test; these cases pin down the
// behaviours that the link tests rely on, seen through a plain QWebSocket client.
#include "support/fake_backend.h"
#include "support/platform_skips.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <gtest/gtest.h>

namespace {

using Endpoint = FakeBackendConnection::Endpoint;

// The spies are declared after the socket, so they attach to a live object and are destroyed
// before it. They listen from construction on, so no signal of an open() can be missed. Their
// counts add up over the Client's life, and the checks for a count of 1 hold only because a Client
// is opened once.
struct Client {
    QWebSocket socket;
    QSignalSpy connected{&socket, &QWebSocket::connected};
    QSignalSpy disconnected{&socket, &QWebSocket::disconnected};
    QSignalSpy texts{&socket, &QWebSocket::textMessageReceived};
    QSignalSpy binaries{&socket, &QWebSocket::binaryMessageReceived};

    // Offers the server exactly one subprotocol and returns before the handshake is done; the
    // caller has to wait for `connected` before using the socket.
    void open(const QUrl& url, const QString& subprotocol)
    {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({subprotocol});
        socket.open(url, options);
    }
};

TEST(FakeBackend, NegotiatesTheEndpointSubprotocolAndRecordsTheRequest)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    // Both rounds run against the same backend. The second waitForConnection() must therefore
    // yield the new connection: the first one again would show Desktop where DesktopAgent is
    // expected.
    for (auto [endpoint, protocol] :
         {std::pair{Endpoint::Desktop, "orvane"}, std::pair{Endpoint::DesktopAgent, "agent-desktop"}}) {
        Client client;
        QUrl url = backend.endpointUrl(endpoint);
        // %2B is an encoded plus sign. It must still be encoded in the recorded query, so that the
        // single full decoding below turns a%2Bb into a+b.
        url.setQuery(QStringLiteral("agentCode=12345678&sysInfo=a%2Bb"));
        client.open(url, QString::fromLatin1(protocol));
        FakeBackendConnection* peer = backend.waitForConnection();
        ASSERT_NE(peer, nullptr);
        // The signal may already have arrived while waitForConnection() was waiting.
        // QSignalSpy::wait() counts only new emissions, so without the size check first it would
        // sit out its 10 seconds and fail on a good connection.
        ASSERT_TRUE(client.connected.size() == 1 || client.connected.wait(10000));
        EXPECT_EQ(peer->endpoint(), endpoint);
        EXPECT_EQ(peer->subprotocol(), QString::fromLatin1(protocol));
        EXPECT_EQ(client.socket.subprotocol(), QString::fromLatin1(protocol));
        EXPECT_EQ(peer->request().query.queryItemValue(QStringLiteral("sysInfo"), QUrl::FullyDecoded),
                  QStringLiteral("a+b"));
    }
}

TEST(FakeBackend, RecordsFramesBothWaysIncludingLargeBinary)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    Client client;
    client.open(backend.endpointUrl(Endpoint::Desktop), QStringLiteral("orvane"));
    FakeBackendConnection* peer = backend.waitForConnection();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(client.connected.size() == 1 || client.connected.wait(10000));

    const QByteArray big(3 * 1024 * 1024, 'x');  // arrives in several fragments
    // Messages on one connection keep their order. The text goes first, so once the binary frame
    // has been recorded, text frame 0 is there to be read without a wait of its own.
    client.socket.sendTextMessage(QStringLiteral("{\"type\":\"HELLO\"}"));
    client.socket.sendBinaryMessage(big);
    ASSERT_TRUE(peer->waitForBinaryFrames(1));
    EXPECT_EQ(peer->textJson(0)["type"], "HELLO");
    EXPECT_EQ(peer->binaryFrames()[0], big);

    // The same order is used in the other direction: waiting for the binary message is enough to
    // make texts.at(0) valid.
    peer->sendJson({{"type", "INIT"}});
    peer->sendBinary(big);
    ASSERT_TRUE(client.binaries.size() == 1 || client.binaries.wait(10000));
    EXPECT_EQ(client.texts.at(0).at(0).toString(), QStringLiteral("{\"type\":\"INIT\"}"));
    EXPECT_EQ(client.binaries.at(0).at(0).toByteArray(), big);
}

TEST(FakeBackend, ClosesWithCodeWithoutCodeOrByDroppingTcp)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    struct Case {
        std::function<void(FakeBackendConnection&)> end;
        QAbstractSocket::SocketError expectedError;  // UnknownSocketError: none
        // The close code as the client's socket reports it. It is 1000 both for a close frame
        // without a code and for a dropped connection, so only the error tells these two apart.
        quint16 expectedCode;
    };
    const Case cases[] = {
        {[](FakeBackendConnection& c) { c.close(4001, QStringLiteral("bye")); }, QAbstractSocket::UnknownSocketError,
         4001},
        {[](FakeBackendConnection& c) { c.closeWithoutCode(); }, QAbstractSocket::UnknownSocketError, 1000},
        {[](FakeBackendConnection& c) { c.drop(); }, QAbstractSocket::RemoteHostClosedError, 1000},
    };
    for (const Case& testCase : cases) {
        Client client;
        // `error` names both a getter and a signal in QWebSocket; the overload taking a
        // SocketError selects the signal.
        QSignalSpy errors(&client.socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        client.open(backend.endpointUrl(Endpoint::Desktop), QStringLiteral("orvane"));
        FakeBackendConnection* peer = backend.waitForConnection();
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(client.connected.size() == 1 || client.connected.wait(10000));
        testCase.end(*peer);
        ASSERT_TRUE(client.disconnected.size() == 1 || client.disconnected.wait(10000));
        EXPECT_EQ(static_cast<int>(client.socket.closeCode()), testCase.expectedCode);
        // All reported errors are gathered, not just the first, so a drop that raised
        // RemoteHostClosedError twice would fail the comparison with a one-element list.
        QList<QAbstractSocket::SocketError> seen;
        for (const QList<QVariant>& args : errors)
            seen << args.at(0).value<QAbstractSocket::SocketError>();
        if (testCase.expectedError == QAbstractSocket::UnknownSocketError)
            EXPECT_TRUE(seen.isEmpty());
        else
            EXPECT_EQ(seen, QList{testCase.expectedError});
        EXPECT_TRUE(peer->waitForDisconnected());
    }
}

TEST(FakeBackend, RecordsTheClientsCloseFrame)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    Client client;
    client.open(backend.endpointUrl(Endpoint::Desktop), QStringLiteral("orvane"));
    FakeBackendConnection* peer = backend.waitForConnection();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(client.connected.size() == 1 || client.connected.wait(10000));
    // CloseCodeGoingAway is 1001, the number expected below. The reason is two characters but six
    // bytes in UTF-8, so a server that mixed up bytes and characters would not give it back
    // intact.
    client.socket.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("再见"));
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_TRUE(peer->closeFrameReceived());
    EXPECT_EQ(peer->clientCloseCode(), 1001);
    EXPECT_EQ(peer->clientCloseReason(), QStringLiteral("再见"));
}

TEST(FakeBackend, CanStopAnsweringPings)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    Client client;
    QSignalSpy pongs(&client.socket, &QWebSocket::pong);
    client.open(backend.endpointUrl(Endpoint::Desktop), QStringLiteral("orvane"));
    FakeBackendConnection* peer = backend.waitForConnection();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(client.connected.size() == 1 || client.connected.wait(10000));
    client.socket.ping();
    // One answered ping comes first, to show that pongs do arrive here. Without it, a pong count
    // that stays put later would prove nothing. A plain wait() will do, since no events are
    // processed between ping() and this line.
    ASSERT_TRUE(pongs.wait(10000));
    peer->setAnswerPings(false);
    client.socket.ping();
    // The backend counts a ping even when it leaves it unanswered, so the total is 2: one from
    // before the switch and one from after it.
    ASSERT_TRUE(peer->waitForPings(2));
    client.socket.sendTextMessage(QStringLiteral("after"));  // a later frame proves the ping was read
    ASSERT_TRUE(peer->waitForTextFrames(1));
    EXPECT_EQ(pongs.size(), 1);
}

TEST(FakeBackend, RefusesHandshakeAndPlainProbeWithTheChosenStatus)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    backend.setRefusalStatus(409);

    Client client;
    QSignalSpy errors(&client.socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
    client.open(backend.endpointUrl(Endpoint::DesktopAgent), QStringLiteral("agent-desktop"));
    ASSERT_TRUE(errors.size() == 1 || errors.wait(10000));
    EXPECT_EQ(errors.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::ConnectionRefusedError);
    EXPECT_TRUE(client.socket.errorString().contains(QStringLiteral("409")));

    // The same endpoint is asked again through plain HTTP with the upgrade headers set by hand.
    // This shows the refusal as an ordinary status code, not only as text inside a socket error.
    QNetworkAccessManager http;
    QUrl probeUrl = backend.endpointUrl(Endpoint::DesktopAgent);
    probeUrl.setScheme(QStringLiteral("http"));
    QNetworkRequest request(probeUrl);
    request.setRawHeader("connection", "Upgrade");
    request.setRawHeader("upgrade", "websocket");
    request.setRawHeader("Sec-WebSocket-Version", "13");
    request.setRawHeader("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
    QNetworkReply* reply = http.get(request);
    // The spy can be attached after get() because the reply finishes from the event loop, which
    // does not run before the wait.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 409);
    // The WebSocket attempt and the HTTP probe make two recorded requests, while neither becomes a
    // connection: a refused handshake is logged as a request only.
    EXPECT_EQ(backend.requests().size(), 2);
    EXPECT_TRUE(backend.connections().isEmpty());
    reply->deleteLater();
}

TEST(FakeBackend, ARefusalThatClosesAtOnceIsTheStatusLineAlone)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.start());
    backend.setRefusalStatus(503);
    backend.setRefusalClosesAtOnce(true);

    // A bare TCP socket is used because the test compares the exact bytes of the answer, which an
    // HTTP or WebSocket client would parse and hide.
    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QSignalSpy ended(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, backend.port());
    // The socket buffers this request until the connection is up, so nothing has to wait between
    // connectToHost() and write().
    socket.write("GET /base/desktop-agent HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_TRUE(ended.wait(10000));
    // The comparison covers everything received up to the disconnect: one status line with its
    // line break, no headers and no blank line to end them.
    EXPECT_EQ(answer, QByteArray("HTTP/1.1 503 Service Unavailable\r\n"));
}

TEST(FakeBackend, ServesTlsWithAFreshSelfSignedCertificate)
{
    ORVANE_SKIP_UNDER_WINE("the fake backend is a TLS server, which Wine's Schannel cannot be");
    FakeBackend backend(FakeBackend::Security::Tls);
    ASSERT_TRUE(backend.start());
    EXPECT_TRUE(backend.baseUrl().startsWith(QStringLiteral("https://")));

    Client trusting;
    QSslConfiguration config = trusting.socket.sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    trusting.socket.setSslConfiguration(config);
    trusting.open(backend.endpointUrl(Endpoint::Desktop), QStringLiteral("orvane"));
    ASSERT_NE(backend.waitForConnection(), nullptr);
    ASSERT_TRUE(trusting.connected.size() == 1 || trusting.connected.wait(10000));

    Client checking;
    QSignalSpy sslErrors(&checking.socket, &QWebSocket::sslErrors);
    checking.open(backend.endpointUrl(Endpoint::Desktop), QStringLiteral("orvane"));
    ASSERT_TRUE(checking.disconnected.size() == 1 || checking.disconnected.wait(10000));
    EXPECT_GE(sslErrors.size(), 1);
    EXPECT_EQ(checking.connected.size(), 0);
}

}  // namespace
