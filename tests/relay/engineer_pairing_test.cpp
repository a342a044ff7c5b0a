// The relay's engineer side: desktops registering by access code, engineers
// joining them, the session relayed both ways, and either side leaving.

#include "relay_harness.h"
#include "support/platform_skips.h"

#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

const std::string kCode = "20240611";

Json registerMessage(const std::string& code, const std::string& deviceId)
{
    return {{"type", "REGISTER"},
            {"deviceId", deviceId},
            {"accessCode", code},
            {"userUuid", "u-1"},
            {"systemInfo", {{"osName", "Linux"}, {"hostname", "pc-7"}}}};
}

QByteArray chunkFrame(const QByteArray& uploadId, quint32 seq, const QByteArray& payload)
{
    char seqBytes[4];
    qToBigEndian(seq, seqBytes);
    return uploadId + QByteArray(seqBytes, 4) + payload;
}

class EngineerPairingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay->started()); }

    std::unique_ptr<Peer> registerDesktop(const std::string& code = kCode, const std::string& device = "dev-a")
    {
        auto desktop = std::make_unique<Peer>();
        EXPECT_TRUE(desktop->open(relay->wsUrl() + "desktop", "orvane"));
        desktop->send(registerMessage(code, device));
        return desktop;
    }

    std::unique_ptr<Peer> join(const std::string& code = kCode)
    {
        auto engineer = std::make_unique<Peer>();
        EXPECT_TRUE(engineer->open(relay->wsUrl() + "engineer", "orvane-engineer"));
        engineer->send({{"type", "JOIN"}, {"accessCode", code}});
        return engineer;
    }

    std::unique_ptr<RelayProcess> relay = std::make_unique<RelayProcess>();
};

TEST_F(EngineerPairingTest, RegisterIsAcknowledgedAndJoinReportsTheDesktop)
{
    auto desktop = registerDesktop();
    auto ack = desktop->take("REGISTER_ACK");
    ASSERT_TRUE(ack);
    EXPECT_TRUE((*ack)["sessionId"].is_string());
    auto engineer = join();
    auto joined = engineer->take("JOIN_ACK");
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["ok"], true);
    EXPECT_EQ((*joined)["systemInfo"]["hostname"], "pc-7");
}

TEST_F(EngineerPairingTest, JoinIsRefusedForUnknownMalformedAndBusyCodes)
{
    auto desktop = registerDesktop();
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));
    auto first = join();
    ASSERT_TRUE(first->take("JOIN_ACK"));
    for (const std::string& code : std::vector<std::string>{"99999999", "2024061", kCode}) {
        auto engineer = join(code);
        auto refused = engineer->take("JOIN_ACK");
        ASSERT_TRUE(refused) << code;
        EXPECT_EQ((*refused)["ok"], false) << code;
        EXPECT_FALSE((*refused)["error"].get<std::string>().empty());
        EXPECT_TRUE(engineer->waitClosed()) << code;
    }
    EXPECT_TRUE(first->isOpen());
}

TEST_F(EngineerPairingTest, RelaysTheSessionBothWaysUnchanged)
{
    auto desktop = registerDesktop();
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));
    auto engineer = join();
    ASSERT_TRUE(engineer->take("JOIN_ACK"));

    const QString init = R"({"type":"INIT","columns":120.7,"rows":40})";
    engineer->sendRaw(init);
    engineer->send({{"type", "REGISTER"}, {"accessCode", "11111111"}});  // not the engineer's to send
    engineer->sendRaw("{broken");
    engineer->send({{"type", "INPUT"}, {"data", "ZGlyDQ=="}});
    ASSERT_TRUE(desktop->take("INIT"));
    EXPECT_TRUE(desktop->texts().contains(init));
    ASSERT_TRUE(desktop->take("INPUT"));
    EXPECT_FALSE(desktop->take("REGISTER", 200));

    for (const char* type :
         {"RESIZE", "PAUSE", "RESUME", "HUMAN_CHAT_MSG", "UPLOAD_BEGIN", "UPLOAD_COMMIT", "UPLOAD_ABORT"}) {
        engineer->send({{"type", type}});
        EXPECT_TRUE(desktop->take(type)) << type;
    }
    for (const char* type : {"INIT_ACK", "OUTPUT", "HUMAN_CHAT_MSG", "UPLOAD_ACK", "UPLOAD_RESULT"}) {
        desktop->send({{"type", type}});
        EXPECT_TRUE(engineer->take(type)) << type;
    }
    desktop->send({{"type", "INPUT"}, {"data", "eA=="}});
    EXPECT_FALSE(engineer->take("INPUT", 200));
}

TEST_F(EngineerPairingTest, UploadChunkFramesPassByteForByteAndShortFramesAreDropped)
{
    auto desktop = registerDesktop();
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));
    auto engineer = join();
    ASSERT_TRUE(engineer->take("JOIN_ACK"));
    const QByteArray id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    QByteArray big(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    engineer->sendBinary(QByteArray(39, 'x'));
    engineer->sendBinary(chunkFrame(id, 0, {}));
    engineer->sendBinary(chunkFrame(id, 0xFFFFFFFF, big));
    ASSERT_TRUE(waitUntil([&] { return desktop->binaries().size() >= 2; }));
    QTest::qWait(100);
    ASSERT_EQ(desktop->binaries().size(), 2);
    EXPECT_EQ(desktop->binaries()[0], chunkFrame(id, 0, {}));
    EXPECT_EQ(desktop->binaries()[1], chunkFrame(id, 0xFFFFFFFF, big));
}

TEST_F(EngineerPairingTest, EngineerLeavingEndsTheDesktopsSession)
{
    auto desktop = registerDesktop();
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));
    auto engineer = join();
    ASSERT_TRUE(engineer->take("JOIN_ACK"));
    engineer->close();
    auto end = desktop->take("SESSION_END");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->dump(), R"({"type":"SESSION_END"})");
}

TEST_F(EngineerPairingTest, DesktopLeavingClosesTheEngineerAndFreesTheCode)
{
    auto desktop = registerDesktop();
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));
    auto engineer = join();
    ASSERT_TRUE(engineer->take("JOIN_ACK"));
    desktop->close();
    EXPECT_TRUE(engineer->waitClosed());
    auto other = registerDesktop(kCode, "dev-b");
    EXPECT_TRUE(other->take("REGISTER_ACK"));
}

TEST_F(EngineerPairingTest, ShellEndIsPassedOnAndTheDesktopStaysForTheNextEngineer)
{
    auto desktop = registerDesktop();
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));
    auto engineer = join();
    ASSERT_TRUE(engineer->take("JOIN_ACK"));
    desktop->send({{"type", "SESSION_END"}, {"exitCode", 3}});
    auto end = engineer->take("SESSION_END");
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["exitCode"], 3);
    EXPECT_TRUE(engineer->waitClosed());
    EXPECT_FALSE(desktop->take("SESSION_END", 300));  // the desktop ended it; nothing to echo
    auto next = join();
    auto joined = next->take("JOIN_ACK");
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["ok"], true);
}

TEST_F(EngineerPairingTest, ACodeInUseIsRefusedToAnotherPcButTakenOverByTheSamePc)
{
    auto desktop = registerDesktop(kCode, "dev-a");
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));
    auto engineer = join();
    ASSERT_TRUE(engineer->take("JOIN_ACK"));

    auto intruder = registerDesktop(kCode, "dev-b");
    EXPECT_TRUE(intruder->waitClosed());
    EXPECT_FALSE(intruder->take("REGISTER_ACK", 200));
    EXPECT_TRUE(engineer->isOpen());

    auto again = registerDesktop(kCode, "dev-a");
    EXPECT_TRUE(again->take("REGISTER_ACK"));
    EXPECT_TRUE(desktop->waitClosed());
    EXPECT_TRUE(engineer->waitClosed());  // its session was with the old link
}

TEST_F(EngineerPairingTest, RegisterWithoutAnEightDigitCodeIsClosed)
{
    for (const std::string& code : std::vector<std::string>{"1234567", "abcdefgh", ""}) {
        auto desktop = registerDesktop(code);
        EXPECT_TRUE(desktop->waitClosed()) << code;
        EXPECT_FALSE(desktop->take("REGISTER_ACK", 100)) << code;
    }
}

// An engineer that stops reading must not make the relay buffer the desktop's
// output without end: it is cut off and the desktop's session ends.
TEST_F(EngineerPairingTest, APeerThatStopsReadingIsCutOff)
{
    relay = std::make_unique<RelayProcess>(QStringList{"--max-buffer-kib", "256"});
    ASSERT_TRUE(relay->started());
    auto desktop = registerDesktop();
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));

    QTcpSocket stalled;
    stalled.connectToHost("127.0.0.1", relay->port());
    ASSERT_TRUE(stalled.waitForConnected(10000));
    stalled.write("GET /engineer HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Protocol: orvane-engineer\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return stalled.peek(4096).contains("\r\n\r\n"); }));
    stalled.readAll();
    // A masked text frame with JOIN; the mask is all zero bytes, so the text goes as is.
    const QByteArray join = QByteArray::fromStdString(Json{{"type", "JOIN"}, {"accessCode", kCode}}.dump());
    stalled.write(QByteArray(1, '\x81') + char(0x80 | join.size()) + QByteArray(4, '\0') + join);
    stalled.setReadBufferSize(1024);
    QTest::qWait(300);

    const QByteArray output = QByteArray(512 * 1024, 'o').toBase64();
    Json message = {{"type", "OUTPUT"}, {"data", output.toStdString()}};
    for (int i = 0; i < 64 && desktop->texts().filter("SESSION_END").isEmpty(); ++i) {
        desktop->send(message);
        QTest::qWait(20);
    }
    EXPECT_TRUE(desktop->take("SESSION_END")) << relay->log().toStdString();
    EXPECT_TRUE(desktop->isOpen());
}

TEST_F(EngineerPairingTest, MessagesOverTheSizeLimitCloseTheSender)
{
    relay = std::make_unique<RelayProcess>(QStringList{"--max-message-kib", "64"});
    ASSERT_TRUE(relay->started());
    auto desktop = registerDesktop();
    ASSERT_TRUE(desktop->take("REGISTER_ACK"));
    desktop->send({{"type", "OUTPUT"}, {"data", std::string(100 * 1024, 'A')}});
    // The relay closes with the rest of the message unread, so its end of the
    // connection is reset after the close frame.
    if (runningUnderWine()) {
        EXPECT_TRUE(
            waitUntil([&] { return relay->log().contains(QString::fromStdString("desktop " + kCode + " left")); }));
        GTEST_SKIP() << "not possible under Wine: it does not tell the sender of a connection reset behind "
                        "a close frame, so only the relay's side is checked";
    }
    EXPECT_TRUE(desktop->waitClosed());
    EXPECT_EQ(desktop->socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
}

}  // namespace
