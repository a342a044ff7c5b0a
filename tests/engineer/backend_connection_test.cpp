// The engineer link against the fake backend over real sockets: URI rules,
// registration, the incoming streams, malformed input, the ends of a link and the
// keep-alive.
#include "base/control_characters.h"
#include "models/json_reader.h"
#include "platform/insecure_http_overrides.h"
#include "platform/os_facts.h"
#include "services/engineer/backend_connection.h"
#include "support/fake_backend.h"
#include "support/platform_skips.h"
#include "support/stepped_clock.h"

#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Endpoint = FakeBackendConnection::Endpoint;
constexpr int kWaitMs = 15000;

// ---------------------------------------------------------------------------
// URI

struct UriCase {
    const char* backendUrl;
    const char* expected;
};

void PrintTo(const UriCase& c, std::ostream* os) { *os << c.backendUrl; }

class DesktopUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(DesktopUri, MapsBackendUrlToTheDesktopEndpoint)
{
    const Result<QUrl> uri = buildDesktopWebSocketUri(QString::fromUtf8(GetParam().backendUrl));
    ASSERT_TRUE(uri.ok()) << uri.error().toStdString();
    EXPECT_EQ(uri.value().toString(QUrl::FullyEncoded).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DesktopUri,
                         ::testing::Values(UriCase{"https://h/base/", "wss://h/base/desktop"},
                                           UriCase{"http://h:8080", "ws://h:8080/desktop"},
                                           UriCase{"https://h/x/desktop/?a=1", "wss://h/x/desktop?a=1"},
                                           UriCase{"https://h/", "wss://h/desktop"},
                                           UriCase{"https://h", "wss://h/desktop"},
                                           UriCase{"https://h/desktop", "wss://h/desktop"},
                                           UriCase{"https://h/desktop/x", "wss://h/desktop/x/desktop"},
                                           UriCase{"  HTTPS://h/morlet/#top  ", "wss://h/morlet/desktop"},
                                           UriCase{"http://u:p@h/a?", "ws://u:p@h/a/desktop?"},
                                           UriCase{"http://h/a%20b//", "ws://h/a%20b/desktop"},
                                           UriCase{"http://h/a%2Fb/", "ws://h/a%2Fb/desktop"},
                                           UriCase{"http://h/x/desktop%2F", "ws://h/x/desktop%2F/desktop"},
                                           UriCase{"https://h:443/", "wss://h/desktop"},
                                           UriCase{"http://h:443/", "ws://h:443/desktop"}));

TEST(DesktopUriErrors, RejectsEmptyAndNonHttpUrls)
{
    const QString empty = QStringLiteral("后端 URL 不能为空");
    const QString scheme = QStringLiteral("后端 URL 须以 http:// 或 https:// 开头");
    const std::pair<const char*, QString> cases[] = {
        {"", empty},
        {"   \t ", empty},
        {"ftp://h/base", scheme},
        {"h/base/desktop", scheme},
        {"localhost:8080", scheme},
        {"ws://h/desktop", scheme},
    };
    for (const auto& [input, message] : cases) {
        const Result<QUrl> uri = buildDesktopWebSocketUri(QString::fromUtf8(input));
        ASSERT_FALSE(uri.ok()) << input;
        EXPECT_EQ(uri.error(), message) << input;
    }
    const Result<QUrl> broken = buildDesktopWebSocketUri(QStringLiteral("http://[::1/x"));
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error(), scheme);
}

// ---------------------------------------------------------------------------
// A connected link

// Every event of the eleven streams as one line of text, in arrival order.
class EventLog {
public:
    explicit EventLog(BackendConnectionService& link)
    {
        auto add = [this](QString line) { lines << std::move(line); };
        QObject::connect(&link, &BackendConnectionService::onInit,
                         [=](InitMessage m) { add(QStringLiteral("init %1x%2").arg(m.columns).arg(m.rows)); });
        QObject::connect(&link, &BackendConnectionService::onResize,
                         [=](ResizeMessage m) { add(QStringLiteral("resize %1x%2").arg(m.columns).arg(m.rows)); });
        QObject::connect(&link, &BackendConnectionService::onInput,
                         [=](QByteArray data) { add(QStringLiteral("input ") + QString::fromLatin1(data.toHex())); });
        QObject::connect(&link, &BackendConnectionService::onPause, [=] { add(QStringLiteral("pause")); });
        QObject::connect(&link, &BackendConnectionService::onResume, [=] { add(QStringLiteral("resume")); });
        QObject::connect(&link, &BackendConnectionService::onDisconnected,
                         [=](const LinkEnd& end) { add(QStringLiteral("disconnected ") + end.reasonText()); });
        QObject::connect(&link, &BackendConnectionService::onUploadBegin, [=](UploadBeginMessage m) {
            add(QStringLiteral("begin %1 \"%2\" %3 \"%4\"")
                    .arg(m.uploadId, m.relativePath)
                    .arg(m.bytesExpected)
                    .arg(m.sha256Expected));
        });
        QObject::connect(&link, &BackendConnectionService::onUploadCommit,
                         [=](UploadCommitMessage m) { add(QStringLiteral("commit ") + m.uploadId); });
        QObject::connect(&link, &BackendConnectionService::onUploadAbort,
                         [=](UploadAbortMessage m) { add(QStringLiteral("abort %1 %2").arg(m.uploadId, m.reason)); });
        QObject::connect(&link, &BackendConnectionService::onHumanChatMsg, [=](HumanChatMessage m) {
            add(QStringLiteral("chat %1 %2 %3").arg(m.chatId, m.role, m.content));
        });
        QObject::connect(&link, &BackendConnectionService::onUploadChunk, [=](UploadChunk c) {
            add(QStringLiteral("chunk %1 %2 %3")
                    .arg(c.uploadId)
                    .arg(c.seq)
                    .arg(QString::fromLatin1(c.payload.toHex())));
        });
    }

    bool waitFor(qsizetype count)
    {
        return QTest::qWaitFor([&] { return lines.size() >= count; }, kWaitMs);
    }

    QStringList lines;
};

SystemInfo sampleSystemInfo()
{
    return SystemInfo{QStringLiteral("Linux"), QStringLiteral("6.1"),   QStringLiteral("0"), QString(),
                      QStringLiteral("x64"),   QStringLiteral("主机-1")};
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.start());
        link.setLogSink([this](const QString& line) { logLines << line; });
    }

    // Connects and hands back the server's end with REGISTER already received.
    FakeBackendConnection* open(const QString& userUuid = QStringLiteral("0f8e2c1a-1b2c-4d3e-8f40-123456789abc"))
    {
        std::optional<Status> result;
        link.connect(backend.baseUrl(), QStringLiteral("01234567"), QString(64, QLatin1Char('a')), sampleSystemInfo(),
                     userUuid, [&](Status s) { result = s; });
        FakeBackendConnection* peer = backend.waitForConnection(kWaitMs);
        if (!peer || !QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs) || !result->ok())
            return nullptr;
        return peer->waitForTextFrames(1, kWaitMs) ? peer : nullptr;
    }

    bool logContains(const QString& text) const
    {
        return std::any_of(logLines.begin(), logLines.end(), [&](const QString& l) { return l.contains(text); });
    }

    FakeBackend backend;
    BackendConnectionService link;
    EventLog events{link};
    QStringList logLines;
};

TEST_F(LinkTest, RegistersFirstOnTheNegotiatedSubprotocol)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->endpoint(), Endpoint::Desktop);
    EXPECT_EQ(peer->request().path, QStringLiteral("/base/desktop"));
    EXPECT_EQ(peer->request().offeredSubprotocols(), QStringList{QStringLiteral("orvane")});
    EXPECT_EQ(peer->subprotocol(), QStringLiteral("orvane"));
    EXPECT_TRUE(link.isConnected());
    EXPECT_EQ(peer->textFrames().at(0).toStdString(),
              "{\"type\":\"REGISTER\",\"deviceId\":\"" + std::string(64, 'a')
                  + "\",\"accessCode\":\"01234567\",\"userUuid\":\"0f8e2c1a-1b2c-4d3e-8f40-123456789abc\","
                    "\"systemInfo\":{\"osName\":\"Linux\",\"osVersion\":\"6.1\",\"buildNumber\":\"0\","
                    "\"servicePack\":\"\",\"architecture\":\"x64\",\"hostname\":\"主机-1\"}}");

    const QRegularExpression format(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\]\[BackendConn\] )"));
    ASSERT_EQ(logLines.size(), 2);
    for (const QString& line : std::as_const(logLines))
        EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(
        logLines[0].endsWith(QStringLiteral("] 正在连接到 ") + backend.endpointUrl(Endpoint::Desktop).toString()));
    EXPECT_TRUE(logLines[1].endsWith(QStringLiteral("] WebSocket 已建立，pingInterval=30s")));
}

TEST_F(LinkTest, RegisterOmitsAnEmptyUserUuid)
{
    FakeBackendConnection* peer = open(QString());
    ASSERT_NE(peer, nullptr);
    const nlohmann::ordered_json registration = nlohmann::ordered_json::parse(peer->textFrames().at(0).toStdString());
    std::vector<std::string> keys;
    for (const auto& item : registration.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "deviceId", "accessCode", "systemInfo"}));
}

TEST_F(LinkTest, TurnsEachMessageTypeIntoItsEvent)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"INIT","columns":120.7,"rows":40})", "init 120x40"},
        {R"({"type":"RESIZE","columns":100,"rows":30.99})", "resize 100x30"},
        {R"({"type":"INPUT","data":"ZGlyDQ=="})", "input 6469720d"},
        {R"({"type":"PAUSE"})", "pause"},
        {R"({"type":"RESUME","extra":1})", "resume"},
        {R"({"type":"UPLOAD_BEGIN","uploadId":"u","relativePath":"a/b.txt","bytesExpected":3.9,"sha256Expected":"ab"})",
         R"(begin u "a/b.txt" 3 "ab")"},
        {R"({"type":"UPLOAD_BEGIN","uploadId":"u","size":3,"relativePath":null})", R"(begin u "" 0 "")"},
        {R"({"type":"UPLOAD_BEGIN","uploadId":"u","bytesExpected":1e300})", R"(begin u "" 9200000000000000000 "")"},
        {R"({"type":"UPLOAD_COMMIT","uploadId":"u"})", "commit u"},
        {R"({"type":"UPLOAD_ABORT","uploadId":"u","reason":"stop"})", "abort u stop"},
        {R"({"type":"UPLOAD_ABORT","uploadId":"u","reason":null})", "abort u unknown"},
        {R"({"type":"HUMAN_CHAT_MSG","chatId":"c1","role":"engineer","content":"你好"})", "chat c1 engineer 你好"},
        {R"({"type":"HUMAN_CHAT_MSG","chatId":"c2","content":"hi"})", "chat c2 engineer hi"},
    };
    QStringList expected;
    for (const auto& [frame, event] : cases) {
        peer->sendText(frame);
        expected << QString::fromUtf8(event);
    }
    ASSERT_TRUE(events.waitFor(expected.size()));
    EXPECT_EQ(events.lines, expected);
}

std::string nestedArrays(int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); }

// A hostile backend nesting values hundreds of thousands deep: refused while
// parsing, so nothing deep is built, copied into a queued event or printed.
TEST_F(LinkTest, DropsDeeplyNestedFramesAndStaysOpen)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    const std::string deep = nestedArrays(300000);
    const std::string frames[] = {
        R"({"type":"REGISTER_ACK","sessionId":)" + nestedArrays(100000) + "}",
        R"({"type":"HUMAN_CHAT_MSG","chatId":"c","content":"x","extra":)" + deep + "}",
        R"({"type":"UPLOAD_BEGIN","uploadId":"u","extra":)" + deep + "}",
        R"({"type":"UPLOAD_ABORT","uploadId":"u","extra":)" + deep + "}",
        R"({"type":"INIT","columns":80,"rows":24,"extra":)" + nestedArrays(kMaxJsonDepth) + "}",
    };
    for (const std::string& frame : frames)
        peer->sendText(QByteArray::fromStdString(frame));
    // Just within the bound: the message object and 63 levels below it.
    peer->sendText(QByteArray::fromStdString(R"({"type":"HUMAN_CHAT_MSG","chatId":"c","content":"ok","extra":)"
                                             + nestedArrays(kMaxJsonDepth - 1) + "}"));
    // Frames are handled in the order they came: once this one is reported, every frame before it has been.
    peer->sendText(R"({"type":"PAUSE"})");
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.lines, (QStringList{QStringLiteral("chat c engineer ok"), QStringLiteral("pause")}));
    EXPECT_FALSE(logContains(QStringLiteral("REGISTER_ACK")));
    EXPECT_TRUE(link.isConnected());
}

TEST_F(LinkTest, DropsMalformedFramesAndStaysOpen)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    const char* badFrames[] = {
        R"([{"type":"PAUSE"}])",
        "not json at all",
        R"("PAUSE")",
        R"({"columns":80,"rows":24})",
        R"({"type":5})",
        R"({"type":"SOMETHING_ELSE"})",
        R"({"type":"INIT","columns":"80","rows":24})",
        R"({"type":"INIT","columns":80})",
        R"({"type":"RESIZE","columns":null,"rows":24})",
        R"({"type":"INPUT","data":42})",
        R"({"type":"INPUT"})",
        R"({"type":"INPUT","data":"@@not base64@@"})",
        R"({"type":"REGISTER_ACK","sessionId":{"nested":[1,2]}})",
        // A field of the wrong type drops the whole message.
        R"({"type":"UPLOAD_BEGIN","uploadId":5})",
        R"({"type":"UPLOAD_BEGIN","uploadId":"u","bytesExpected":"10"})",
        R"({"type":"UPLOAD_BEGIN","uploadId":"u","sha256Expected":true})",
        R"({"type":"UPLOAD_COMMIT","uploadId":["u"]})",
        R"({"type":"UPLOAD_ABORT","uploadId":"u","reason":3})",
        R"({"type":"HUMAN_CHAT_MSG","chatId":"c","content":{"text":"hi"}})",
        R"({"type":"HUMAN_CHAT_MSG","role":false})",
    };
    for (const char* frame : badFrames)
        peer->sendText(frame);
    peer->sendText(R"({"type":"INIT","columns":1e30,"rows":-5.5})");  // huge numbers clamp, never overflow
    peer->sendText(R"({"type":"PAUSE"})");  // the last frame: once it is reported, every frame before it has been
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.lines, (QStringList{QStringLiteral("init 2147483647x-5"), QStringLiteral("pause")}));
    EXPECT_TRUE(link.isConnected());
    EXPECT_TRUE(logContains(QStringLiteral("REGISTER_ACK sessionId={\"nested\":[1,2]}")));
}

TEST_F(LinkTest, LogsRegisterAckSessionId)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    peer->sendText(R"({"type":"REGISTER_ACK","sessionId":"s-42"})");
    peer->sendText(R"({"type":"REGISTER_ACK"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines.size() >= 4; }, kWaitMs));
    EXPECT_TRUE(logLines[2].endsWith(QStringLiteral("][BackendConn] REGISTER_ACK sessionId=s-42")));
    EXPECT_TRUE(logLines[3].endsWith(QStringLiteral("][BackendConn] REGISTER_ACK sessionId=null")));
    EXPECT_TRUE(events.lines.isEmpty());
}

// Values from the wire reach the log with their control characters escaped: a
// session id or close reason cannot start a forged line of its own.
TEST_F(LinkTest, LogsValuesFromTheWireWithControlCharactersEscaped)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    peer->sendJson({{"type", "REGISTER_ACK"}, {"sessionId", "s-1\n[BackendConn] 主动断开连接\r\033[2J"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return logLines.size() >= 3; }, kWaitMs));
    EXPECT_TRUE(logLines[2].endsWith(
        QStringLiteral("][BackendConn] REGISTER_ACK sessionId=s-1\\n[BackendConn] 主动断开连接\\r\\x1b[2J")))
        << logLines[2].toStdString();
    peer->close(4000, QStringLiteral("bye\n\tforged"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logContains(QStringLiteral("连接关闭")); }, kWaitMs));
    EXPECT_TRUE(logContains(QStringLiteral("closeReason=\"bye\\n\\tforged\"")));
    for (const QString& line : std::as_const(logLines))
        EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QChar(0x1b))) << line.toStdString();
}

TEST(LogEscaping, EscapesEveryControlCharacterAndNothingElse)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("s-42 C:\\temp 中文"), QStringLiteral("s-42 C:\\temp 中文")},
        {QStringLiteral("a\r\n\tb"), QStringLiteral("a\\r\\n\\tb")},
        {QStringLiteral("\033[31m") + QChar(u'\0') + QStringLiteral("\x7f"), QStringLiteral("\\x1b[31m\\x00\\x7f")},
        {QStringLiteral("x") + QChar(u'\x85') + QChar(u'\x9b'), QStringLiteral("x\\x85\\x9b")},
        // A line separator would start a new line in many readers; a direction
        // override would show the rest of the line reversed.
        {QStringLiteral("s-1") + QChar(0x2028) + QStringLiteral("[BackendConn] x"),
         QStringLiteral("s-1\\u2028[BackendConn] x")},
        {QStringLiteral("a") + QChar(0x2029) + QChar(0x202e) + QStringLiteral("txt.exe"),
         QStringLiteral("a\\u2029\\u202etxt.exe")},
        {QChar(0x200e) + QString(QChar(0x200f)) + QChar(0x202a) + QChar(0x2066) + QChar(0x2069),
         QStringLiteral("\\u200e\\u200f\\u202a\\u2066\\u2069")},
        {QStringLiteral("…“”‧") + QChar(0x202f) + QChar(0x2065),
         QStringLiteral("…“”‧") + QChar(0x202f) + QChar(0x2065)},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(escapedControlCharacters(text), escaped) << text.toStdString();
}

TEST_F(LinkTest, DecodesUploadChunkFrames)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    const QByteArray id = QByteArray("0123456789abcdef0123456789abcdef012") + char(0xE9);  // 36 bytes
    auto frame = [&](QByteArray seq, QByteArray payload) { return id + seq + payload; };
    peer->sendBinary(frame(QByteArray::fromHex("000000"), {}));  // 39 bytes: ignored
    peer->sendBinary(frame(QByteArray::fromHex("00000000"), {}));
    peer->sendBinary(frame(QByteArray::fromHex("00000100"), "ab"));
    peer->sendBinary(frame(QByteArray::fromHex("ffffffff"), QByteArray(1, '\0')));
    ASSERT_TRUE(events.waitFor(3));
    const QString idText = QStringLiteral("0123456789abcdef0123456789abcdef012é");
    EXPECT_EQ(events.lines,
              (QStringList{idText + QStringLiteral(" 0 "), idText + QStringLiteral(" 256 6162"),
                           idText + QStringLiteral(" 4294967295 00")})
                  .replaceInStrings(QRegularExpression(QStringLiteral("^")), QStringLiteral("chunk ")));
}

TEST_F(LinkTest, SendsEachClientMessageInItsWireShape)
{
    link.sendOutput("lost");  // nothing open yet
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    link.sendOutput(QByteArray("\x00\xff"
                               "C:\\>",
                               6));
    link.sendInitAck(QStringLiteral("bash (主机)"));
    link.sendSessionEnd(-1);
    link.sendHumanChatMsg(QStringLiteral("hc_1"), QStringLiteral("请帮我 \"看看\""));
    nlohmann::ordered_json raw;
    raw["type"] = "UPLOAD_ACK";
    raw["uploadId"] = "u";
    raw["bytesExpected"] = 10;
    link.sendRawMessage(raw);
    ASSERT_TRUE(peer->waitForTextFrames(6));
    const QStringList expected = {
        QStringLiteral(R"({"type":"OUTPUT","data":"AP9DOlw+"})"),
        QStringLiteral(R"x({"type":"INIT_ACK","title":"bash (主机)","isWindows":%1})x")
            .arg(QLatin1String(kIsWindows ? "true" : "false")),
        QStringLiteral(R"({"type":"SESSION_END","exitCode":-1})"),
        QStringLiteral(R"({"type":"HUMAN_CHAT_MSG","chatId":"hc_1","role":"user","content":"请帮我 \"看看\""})"),
        QStringLiteral(R"({"type":"UPLOAD_ACK","uploadId":"u","bytesExpected":10})"),
    };
    QStringList sent;
    for (qsizetype i = 1; i < peer->textFrames().size(); ++i)
        sent << QString::fromUtf8(peer->textFrames()[i]);
    EXPECT_EQ(sent, expected);
}

TEST_F(LinkTest, SessionEndGivesTwoDisconnectEvents)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    peer->sendText(R"({"type":"SESSION_END"})");
    ASSERT_TRUE(events.waitFor(2));
    EXPECT_EQ(events.lines,
              (QStringList{QStringLiteral("disconnected IT工程师已断开连接"),
                           QStringLiteral("disconnected 连接断开 [1000]")}));
    EXPECT_FALSE(link.isConnected());
    EXPECT_TRUE(logContains(QStringLiteral("][BackendConn] SESSION_END received")));
    EXPECT_TRUE(logContains(QStringLiteral("duration=0s")));
    link.sendOutput("late");
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->textFrames().size(), 1);
}

TEST_F(LinkTest, DisconnectClosesWithNormalCodeAndReason)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    bool done = false;
    link.disconnect([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    EXPECT_EQ(events.lines, QStringList{QStringLiteral("disconnected 连接断开 [1000]")});
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->clientCloseCode(), 1000);
    EXPECT_EQ(peer->clientCloseReason(), QStringLiteral("用户主动断开"));
    EXPECT_TRUE(logContains(QStringLiteral("][BackendConn] 主动断开连接")));
    EXPECT_FALSE(link.isConnected());

    bool doneAgain = false;  // nothing open: completes from the loop, no event
    link.disconnect([&] { doneAgain = true; });
    EXPECT_FALSE(doneAgain) << "completed inside the call";
    ASSERT_TRUE(QTest::qWaitFor([&] { return doneAgain; }, kWaitMs));
    EXPECT_EQ(events.lines.size(), 1);
}

TEST_F(LinkTest, ReportsHowTheServerEndedTheLink)
{
    struct Case {
        std::function<void(FakeBackendConnection&)> end;
        const char* event;
        const char* logged;
    };
    const Case cases[] = {
        {[](FakeBackendConnection& c) { c.close(4000, QStringLiteral("维护")); }, "连接断开 [4000]",
         R"(连接关闭 closeCode=4000 closeReason="维护" duration=)"},
        {[](FakeBackendConnection& c) { c.drop(); }, "连接断开 [?]",
         R"(连接关闭 closeCode=null closeReason="" duration=)"},
        // The server's words are logged as they are, never read as placeholders.
        {[](FakeBackendConnection& c) { c.close(4000, QStringLiteral("%1 bad %2")); }, "连接断开 [4000]",
         R"(连接关闭 closeCode=4000 closeReason="%1 bad %2" duration=)"},
    };
    for (const Case& testCase : cases) {
        events.lines.clear();
        FakeBackendConnection* peer = open();
        ASSERT_NE(peer, nullptr);
        testCase.end(*peer);
        ASSERT_TRUE(events.waitFor(1));
        QTest::qWait(50);
        EXPECT_EQ(events.lines, QStringList{QStringLiteral("disconnected ") + QString::fromUtf8(testCase.event)});
        EXPECT_TRUE(logContains(QString::fromUtf8(testCase.logged))) << testCase.logged;
        EXPECT_FALSE(link.isConnected());
    }
}

TEST_F(LinkTest, DurationIsWholeSecondsSinceTheLinkOpened)
{
    QDateTime now = QDateTime::currentDateTime();
    link.setClock([&] { return now; });
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    now = now.addMSecs(7900);
    peer->close(1000);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_TRUE(logContains(QStringLiteral("duration=7s")));
}

TEST_F(LinkTest, MissedPongEndsTheLinkWithGoingAway)
{
    // The product's own keep-alive, on a clock the test steps over it.
    SteppedClock clock;
    link.setClock(clock.clock());
    link.setKeepAlive(Timing::kKeepAlive, Timing::kKeepAlive);
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    for (int ping = 1; ping <= 3; ++ping) {  // answered pings keep the link up
        clock.step(Timing::kKeepAlive);
        ASSERT_TRUE(peer->waitForPings(ping));
        ASSERT_TRUE(peer->roundTrip());  // the pong has reached the link
    }
    EXPECT_TRUE(events.lines.isEmpty());
    EXPECT_TRUE(link.isConnected());

    peer->setAnswerPings(false);
    clock.step(Timing::kKeepAlive);
    ASSERT_TRUE(peer->waitForPings(4));
    clock.step(Timing::kKeepAlive);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.lines, QStringList{QStringLiteral("disconnected 连接断开 [1001]")});
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->clientCloseCode(), 1001);
}

TEST_F(LinkTest, ConnectingAgainClosesTheEarlierLinkSilently)
{
    FakeBackendConnection* first = open();
    ASSERT_NE(first, nullptr);
    FakeBackendConnection* second = open();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(first->waitForDisconnected());
    first->sendText(R"({"type":"PAUSE"})");
    second->sendText(R"({"type":"RESUME"})");
    ASSERT_TRUE(events.waitFor(1));
    QTest::qWait(50);
    EXPECT_EQ(events.lines, QStringList{QStringLiteral("resume")});
    link.sendSessionEnd(0);
    ASSERT_TRUE(second->waitForTextFrames(2));
}

TEST_F(LinkTest, DisposeEndsEveryStream)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    link.dispose();
    peer->sendText(R"({"type":"PAUSE"})");
    peer->close(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.isConnected(); }, kWaitMs));
    QTest::qWait(50);
    EXPECT_TRUE(events.lines.isEmpty());
}

TEST_F(LinkTest, FailedConnectsReportTheErrorAndNoEvent)
{
    struct Case {
        const char* name;
        std::function<QString()> url;
    };
    quint16 closedPort = 0;
    {
        FakeBackend gone;
        ASSERT_TRUE(gone.start());
        closedPort = gone.port();
    }
    backend.setRefusalStatus(409);
    const Case cases[] = {
        {"refused TCP", [&] { return QStringLiteral("http://127.0.0.1:%1/base").arg(closedPort); }},
        {"refused handshake", [&] { return backend.baseUrl(); }},
        {"invalid URL", [] { return QStringLiteral("ftp://h"); }},
    };
    for (const Case& testCase : cases) {
        std::optional<Status> result;
        link.connect(testCase.url(), QStringLiteral("01234567"), QString(64, QLatin1Char('a')), sampleSystemInfo(),
                     QString(), [&](Status s) { result = s; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs)) << testCase.name;
        EXPECT_FALSE(result->ok()) << testCase.name;
        EXPECT_FALSE(result->error().isEmpty()) << testCase.name;
        EXPECT_FALSE(link.isConnected());
    }
    QTest::qWait(50);
    EXPECT_TRUE(events.lines.isEmpty());
}

TEST_F(LinkTest, DisconnectWhileOpeningAbandonsTheAttempt)
{
    std::optional<Status> result;
    link.connect(backend.baseUrl(), QStringLiteral("01234567"), QString(64, QLatin1Char('a')), sampleSystemInfo(),
                 QString(), [&](Status s) { result = s; });
    link.disconnect();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok());
    QTest::qWait(200);
    EXPECT_FALSE(link.isConnected());
    EXPECT_TRUE(events.lines.isEmpty());
}

// ---------------------------------------------------------------------------
// Reading paused while the upload writers are behind

// A chunk whose payload repeats one letter picked by its sequence number.
QByteArray chunkFrame(quint32 seq, qsizetype payloadBytes)
{
    return uploadChunkFrame(QStringLiteral("0123456789abcdef0123456789abcdef0123"), seq,
                            QByteArray(payloadBytes, char('a' + seq % 26)));
}

// Pauses the link, has the peer send 48 MiB of chunks, and checks that none is
// read until reading resumes, after which all arrive intact and in order.
void expectHeldBackUntilResumed(BackendConnectionService& link, FakeBackendConnection* peer)
{
    QStringList chunks;  // "seq:size", with "!" when the payload is not chunkFrame()'s pattern
    QObject context;
    QObject::connect(&link, &BackendConnectionService::onUploadChunk, &context, [&](const UploadChunk& chunk) {
        const bool intact =
            !chunk.payload.isEmpty() && chunk.payload.count(char('a' + chunk.seq % 26)) == chunk.payload.size();
        chunks << QStringLiteral("%1:%2%3").arg(chunk.seq).arg(chunk.payload.size()).arg(intact ? "" : "!");
    });
    link.setReadingPaused(true);
    EXPECT_TRUE(link.isReadingPaused());
    constexpr int kFrames = 48;
    constexpr qsizetype kPayload = 1024 * 1024;
    QStringList expected;
    for (int i = 0; i < kFrames; ++i) {
        peer->sendBinary(chunkFrame(i, kPayload));
        expected << QStringLiteral("%1:%2").arg(i).arg(kPayload);
    }
    // Writing goes on meanwhile: the shell's output still reaches the engineer.
    const qsizetype framesBefore = peer->textFrames().size();
    for (int i = 0; i < 5; ++i) {
        link.sendOutput(QByteArray("still writing"));
        QTest::qWait(200);
    }
    EXPECT_TRUE(peer->waitForTextFrames(int(framesBefore) + 5));
    EXPECT_TRUE(chunks.isEmpty());
    // Neither our side nor the kernel took it all: TCP is holding the sender.
    EXPECT_GT(peer->unsentBytes(), 8 * kPayload);
    EXPECT_TRUE(link.isConnected());

    link.setReadingPaused(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.size() >= kFrames; }, kWaitMs));
    EXPECT_EQ(chunks, expected);
}

using PausedLinkTest = LinkTest;

TEST_F(PausedLinkTest, HoldsFramesBackUntilResumedAndLosesNone)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    expectHeldBackUntilResumed(link, peer);
}

TEST_F(LinkTest, FramesLargerThanOneSocketReadStillArriveWhole)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    QStringList chunks;
    QObject::connect(&link, &BackendConnectionService::onUploadChunk, [&](const UploadChunk& chunk) {
        chunks << QStringLiteral("%1:%2").arg(chunk.seq).arg(chunk.payload.size());
    });
    const qsizetype largest = BackendConnectionService::kMaxIncomingFrameBytes - 40;
    peer->sendBinary(chunkFrame(7, largest));
    peer->sendBinary(chunkFrame(8, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.size() >= 2; }, kWaitMs));
    EXPECT_EQ(chunks, (QStringList{QStringLiteral("7:%1").arg(largest), QStringLiteral("8:1")}));
    EXPECT_TRUE(link.isConnected());
}

TEST_F(PausedLinkTest, DisconnectCompletesWhilePaused)
{
    FakeBackendConnection* peer = open();
    ASSERT_NE(peer, nullptr);
    link.setReadingPaused(true);
    for (int i = 0; i < 4; ++i)
        peer->sendBinary(chunkFrame(i, 1024 * 1024));
    QTest::qWait(200);
    bool done = false;
    link.disconnect([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    EXPECT_EQ(events.lines, QStringList{QStringLiteral("disconnected 连接断开 [1000]")});
    ASSERT_TRUE(peer->waitForDisconnected());
    EXPECT_EQ(peer->clientCloseCode(), 1000);
    EXPECT_TRUE(link.isReadingPaused());  // the next link starts paused too, until the disk catches up
}

// ---------------------------------------------------------------------------
// Certificates

class TlsLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_SKIP_UNDER_WINE("the fake backend is a TLS server, which Wine's Schannel cannot be");
    }
    void TearDown() override { InsecureHttpOverrides::uninstall(); }
    Status connectTo(FakeBackend& backend)
    {
        std::optional<Status> result;
        link.setLogSink([](const QString&) {});
        link.connect(backend.baseUrl(), QStringLiteral("01234567"), QString(64, QLatin1Char('a')), sampleSystemInfo(),
                     QString(), [&](Status s) { result = s; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs));
        return result.value_or(Status(Error{QStringLiteral("timeout")}));
    }
    BackendConnectionService link;
};

TEST_F(TlsLinkTest, SelfSignedCertificateIsAcceptedOnlyInInsecureMode)
{
    FakeBackend backend(FakeBackend::Security::Tls);
    ASSERT_TRUE(backend.start());

    const Status checked = connectTo(backend);
    EXPECT_FALSE(checked.ok());
    EXPECT_TRUE(backend.connections().isEmpty());

    InsecureHttpOverrides::install();
    const Status relaxed = connectTo(backend);
    EXPECT_TRUE(relaxed.ok()) << relaxed.error().toStdString();
    FakeBackendConnection* peer = backend.waitForConnection(kWaitMs);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->waitForTextFrames(1));
    EXPECT_EQ(peer->textJson(0)["type"], "REGISTER");
}

TEST_F(TlsLinkTest, PausedReadingHoldsTheEncryptedStreamBackToo)
{
    FakeBackend backend(FakeBackend::Security::Tls);
    ASSERT_TRUE(backend.start());
    InsecureHttpOverrides::install();
    ASSERT_TRUE(connectTo(backend).ok());
    FakeBackendConnection* peer = backend.waitForConnection(kWaitMs);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->waitForTextFrames(1));
    expectHeldBackUntilResumed(link, peer);
}

}  // namespace
