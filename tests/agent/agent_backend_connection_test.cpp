#include "services/agent/agent_backend_connection_service.h"

#include "agent_test_util.h"
#include "platform/insecure_http_overrides.h"
#include "platform/os_facts.h"
#include "support/fake_backend.h"
#include "support/platform_skips.h"

#include "models/json_reader.h"
#include "models/system_info.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QUrlQuery>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using agenttest::waitUntil;
using ::testing::Contains;
using ::testing::HasSubstr;
using json = nlohmann::json;

namespace {

// The expected addresses below spell this code out, so both must change together.
const QString kCode = QStringLiteral("12345678");

// The link names the system it runs on: "linux" here, "windows" there.
QString withPlatform(const char* address)
{
    return QString::fromUtf8(address).replace(QStringLiteral("{platform}"), platformName());
}

// One base URL with its optional extras and the exact address expected from them. A null sysInfo
// means no value and "" means an empty one; the cases expect both to be left out of the query.
struct UriCase {
    const char* baseUrl;
    const char* sysInfo;  // nullptr: none
    const char* userUuid;
    const char* expected;
};

void PrintTo(const UriCase& c, std::ostream* os) { *os << c.baseUrl; }

class AgentDesktopUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(AgentDesktopUri, IsBuiltFromTheBackendUrl)
{
    const UriCase& c = GetParam();
    const auto sysInfo = c.sysInfo ? std::optional<QString>(QString::fromUtf8(c.sysInfo)) : std::nullopt;
    const Result<QUrl> uri =
        buildAgentDesktopUri(QString::fromUtf8(c.baseUrl), kCode, sysInfo, QString::fromUtf8(c.userUuid));
    ASSERT_TRUE(uri.ok()) << uri.error().toStdString();
    EXPECT_EQ(uri.value().toString(QUrl::FullyEncoded).toStdString(), withPlatform(c.expected).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentDesktopUri,
    ::testing::Values(
        UriCase{"https://support.example.com/morlet/", nullptr, "",
                "wss://support.example.com/morlet/desktop-agent?agentCode=12345678&platform={platform}"},
        UriCase{"http://h.example:8080/desktop", nullptr, "",
                "ws://h.example:8080/desktop-agent?agentCode=12345678&platform={platform}"},
        UriCase{"https://h.example:443/", nullptr, "",
                "wss://h.example/desktop-agent?agentCode=12345678&platform={platform}"},
        UriCase{"http://h.example:80/a//desktop/b", nullptr, "",
                "ws://h.example/a/b/desktop-agent?agentCode=12345678&platform={platform}"},
        // A port that is the other scheme's default is still named.
        UriCase{"http://h.example:443", nullptr, "",
                "ws://h.example:443/desktop-agent?agentCode=12345678&platform={platform}"},
        UriCase{"  https://h.example/morlet/desktop  ", "", "",
                "wss://h.example/morlet/desktop-agent?agentCode=12345678&platform={platform}"},
        UriCase{"https://user:pw@h.example/x?y=1#frag", "eyJh+b/c=", "u 1",
                "wss://h.example/x/"
                "desktop-agent?agentCode=12345678&platform={platform}&userUuid=u+1&sysInfo=eyJh%2Bb%2Fc%3D"},
        UriCase{"https://h.example/a%2Fb/desktop%2F", nullptr, "",
                "wss://h.example/a%2Fb/desktop%2F/desktop-agent?agentCode=12345678&platform={platform}"},
        UriCase{"https://h.example/a%20b/", "é~", "",
                "wss://h.example/a%20b/desktop-agent?agentCode=12345678&platform={platform}&sysInfo=%C3%A9~"}));

TEST(AgentDesktopUriSystemInfo, TravelsAsBase64OfTheJsonText)
{
    // One field is left empty and one is not ASCII, so the round trip covers both.
    SystemInfo info{QStringLiteral("Linux"), QStringLiteral("6.1"), QStringLiteral("0"), QString(),
                    QStringLiteral("x64"),   QStringLiteral("主机")};
    const QString encoded = AgentBackendConnectionService::encodeSystemInfo(info);
    EXPECT_EQ(QByteArray::fromBase64(encoded.toLatin1()), QByteArray::fromStdString(info.toJson().dump()));
    const QUrl uri = buildAgentDesktopUri(QStringLiteral("http://h"), kCode, encoded, QString()).value();
    // Base64 can contain "+", "/" and "=", which have a meaning of their own in a query; decoding
    // must give back exactly the encoded text.
    EXPECT_EQ(QUrlQuery(uri).queryItemValue(QStringLiteral("sysInfo"), QUrl::FullyDecoded), encoded);
}

// Covers an empty text, blanks only, a text without a scheme and a scheme without a host. Each
// must come back as a failed Result.
TEST(AgentDesktopUriErrors, AnUnusableBackendUrlFails)
{
    for (const char* base : {"", "   ", "not a url", "https://"})
        EXPECT_FALSE(buildAgentDesktopUri(QString::fromUtf8(base), kCode, std::nullopt, QString()).ok()) << base;
}

TEST(AgentConnectException, MapsTheProbedStatusToTheUserSentence)
{
    // Only 404, 409, 503 and 504 have sentences of their own. Another status, even 200, and a
    // missing one share the general connection message.
    const std::vector<std::pair<std::optional<int>, const char*>> cases = {
        {404, "无效访问码"},
        {409, "该访问码已被其他设备占用"},
        {503, "Pelko暂时无法接受连接，请稍后重试"},
        {504, "Pelko暂时无法接受连接，请稍后重试"},
        {502, "无法连接到服务器，请检查网络或服务器地址"},
        {200, "无法连接到服务器，请检查网络或服务器地址"},
        {std::nullopt, "无法连接到服务器，请检查网络或服务器地址"},
    };
    // In a failure message, -1 stands for a case without a status.
    for (const auto& [status, message] : cases)
        EXPECT_EQ(AgentConnectException::fromStatus(status).message.toStdString(), message) << status.value_or(-1);
}

// A local port on which nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    // Without a port argument the system picks a free one. The server is destroyed on return,
    // which closes the port again.
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Gives each test a running backend, a link that is not yet connected and the log lines the link
// writes.
class AgentLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running against a backend that did not
        // start.
        ASSERT_TRUE(backend.start());
        link.setLogSink([this](const QString& line) { logLines << line; });
    }

    // Connects and waits for the outcome.
    std::optional<AgentConnectError> connectTo(const QString& baseUrl,
                                               const std::optional<QString>& sysInfo = std::nullopt,
                                               const QString& userUuid = QString())
    {
        bool finished = false;
        std::optional<AgentConnectError> error;
        // The callback gets an empty optional when the link opened and an error otherwise;
        // connectTo returns that value as it is.
        link.connect(baseUrl, kCode, sysInfo, userUuid, [&](std::optional<AgentConnectError> e) {
            finished = true;
            error = std::move(e);
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return error;
    }

    // An open link and the backend's end of it.
    FakeBackendConnection* openLink()
    {
        // The EXPECT below does not stop the test, so callers check the returned pointer before
        // they use it.
        const auto error = connectTo(backend.baseUrl());
        EXPECT_FALSE(error.has_value()) << (error ? error->platformError.toStdString() : "");
        return backend.lastConnection();
    }

    QString waitForDisconnect()
    {
        // The spy sees only signals sent after this line, so call this before the event loop has
        // had a chance to deliver the end. On a timeout the test fails and the result is empty.
        QSignalSpy spy(&link, &AgentBackendConnectionService::onDisconnected);
        if (spy.isEmpty()) {
            EXPECT_TRUE(spy.wait(agenttest::kWaitMs));
        }
        return spy.isEmpty() ? QString() : spy.first().first().value<LinkEnd>().reasonText();
    }

    FakeBackend backend;
    AgentBackendConnectionService link;
    QStringList logLines;
};

TEST_F(AgentLinkTest, OpensWithTheAgentSubprotocolAndTheBuiltAddress)
{
    const auto error = connectTo(backend.baseUrl(), QStringLiteral("a+b/c="), QStringLiteral("uuid-1"));
    ASSERT_FALSE(error.has_value()) << error->platformError.toStdString();
    EXPECT_TRUE(link.isOpen());
    FakeBackendConnection* peer = backend.lastConnection();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->endpoint(), FakeBackendConnection::Endpoint::DesktopAgent);
    EXPECT_EQ(peer->request().offeredSubprotocols(), QStringList{QStringLiteral("agent-desktop")});
    EXPECT_EQ(peer->subprotocol(), QStringLiteral("agent-desktop"));
    EXPECT_EQ(peer->request().target,
              withPlatform(
                  "/base/desktop-agent?agentCode=12345678&platform={platform}&userUuid=uuid-1&sysInfo=a%2Bb%2Fc%3D"));
    const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(backend.port()) + peer->request().target;
    EXPECT_EQ(logLines,
              (QStringList{QStringLiteral("[AgentBackendConn] 连接到 ") + address,
                           QStringLiteral("[AgentBackendConn] WebSocket 已建立（配对成功）")}));
}

// A status the backend refuses with, the way it ends the connection, and the sentence the user
// must see.
struct RefusalCase {
    int status;
    // The backend sends only the status line and closes at once: the link sees
    // its handshake end without an answer it could read.
    bool closesAtOnce;
    const char* message;
};

// Lets GoogleTest print a readable case instead of raw bytes. It has to stay in the namespace of
// RefusalCase to be found.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.status << (c.closesAtOnce ? " closed at once" : ""); }

// AgentLinkTest is already a test class, so only the parameter interface is added to it.
class AgentLinkRefusal : public AgentLinkTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AgentLinkRefusal, ProbesTheStatusAndExplainsIt)
{
    const auto [status, closesAtOnce, message] = GetParam();
    backend.setRefusalStatus(status);
    backend.setRefusalClosesAtOnce(closesAtOnce);
    const auto error = connectTo(backend.baseUrl(), QStringLiteral("x=="));
    ASSERT_TRUE(error.has_value());
    // refused is set when the server answered with a status; the tests for an unreachable server
    // expect it empty.
    ASSERT_TRUE(error->refused.has_value());
    EXPECT_EQ(error->userMessage().toStdString(), message);
    EXPECT_FALSE(link.isOpen());
    // Only the start of the line is compared, not the status that follows it.
    EXPECT_THAT(logLines, Contains(::testing::Truly([](const QString& line) {
                    return line.startsWith(QStringLiteral("[AgentBackendConn] 握手失败，探测状态: "));
                })));

    // The handshake, then exactly one probe: a plain GET with the upgrade headers
    // and a fresh key, to the same target.
    ASSERT_EQ(backend.requests().size(), 2);
    const FakeHttpRequest& handshake = backend.requests()[0];
    const FakeHttpRequest& probe = backend.requests()[1];
    EXPECT_EQ(probe.method, QStringLiteral("GET"));
    EXPECT_EQ(probe.target, handshake.target);
    EXPECT_EQ(probe.header("connection"), QByteArray("Upgrade"));
    EXPECT_EQ(probe.header("upgrade"), QByteArray("websocket"));
    EXPECT_EQ(probe.header("sec-websocket-version"), QByteArray("13"));
    EXPECT_EQ(probe.header("sec-websocket-protocol"), QByteArray("agent-desktop"));
    // The WebSocket protocol asks for a key of 16 random bytes in base64, so the decoded length is
    // checked rather than the text.
    EXPECT_EQ(QByteArray::fromBase64(probe.header("sec-websocket-key")).size(), 16);
    EXPECT_NE(probe.header("sec-websocket-key"), handshake.header("sec-websocket-key"));
}

// The rows that close at once expect the same sentences as the others: the message must not depend
// on how the backend ended the handshake.
INSTANTIATE_TEST_SUITE_P(Statuses, AgentLinkRefusal,
                         ::testing::Values(RefusalCase{404, false, "无效访问码"},
                                           RefusalCase{409, false, "该访问码已被其他设备占用"},
                                           RefusalCase{503, false, "Pelko暂时无法接受连接，请稍后重试"},
                                           RefusalCase{504, false, "Pelko暂时无法接受连接，请稍后重试"},
                                           RefusalCase{502, false, "无法连接到服务器，请检查网络或服务器地址"},
                                           RefusalCase{404, true, "无效访问码"},
                                           RefusalCase{409, true, "该访问码已被其他设备占用"},
                                           RefusalCase{503, true, "Pelko暂时无法接受连接，请稍后重试"},
                                           RefusalCase{504, true, "Pelko暂时无法接受连接，请稍后重试"}));

// With nothing listening there is no HTTP answer to explain, so the error carries only the
// platform's text and the general sentence.
TEST_F(AgentLinkTest, AnUnreachableServerFailsWithoutAProbe)
{
    const auto error = connectTo(QStringLiteral("http://127.0.0.1:%1/base").arg(closedPort()));
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->refused.has_value());
    EXPECT_FALSE(error->platformError.isEmpty());
    EXPECT_EQ(error->userMessage(), QStringLiteral("无法连接到服务器，请检查网络或服务器地址"));
    // The link logs this text together with the probed status, so its absence is the sign that no
    // probe was reported.
    for (const QString& line : logLines)
        EXPECT_FALSE(line.contains(QStringLiteral("握手失败"))) << line.toStdString();
}

TEST_F(AgentLinkTest, AnUnusableBackendUrlFailsAfterTheCallReturns)
{
    bool finished = false;
    std::optional<AgentConnectError> error;
    link.connect(QString(), kCode, std::nullopt, QString(), [&](std::optional<AgentConnectError> e) {
        finished = true;
        error = std::move(e);
    });
    // The callback must not run inside connect, even when the URL fails at once. Callers can then
    // rely on one order: connect returns first, the outcome follows from the event loop.
    EXPECT_FALSE(finished);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->userMessage(), QStringLiteral("无法连接到服务器，请检查网络或服务器地址"));
}

TEST(AgentLinkProbe, AProbeThatCannotConnectHasNoStatus)
{
    QObject context;
    std::optional<std::optional<int>> result;
    QUrl uri(QStringLiteral("ws://127.0.0.1:%1/desktop-agent?agentCode=1").arg(closedPort()));
    AgentBackendConnectionService::probeStatus(uri, std::chrono::seconds(10), Clock(), &context,
                                               [&](std::optional<int> status) { result = status; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
}

TEST_F(AgentLinkTest, EachKnownMessageTypeGoesToItsOwnStream)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    using Link = AgentBackendConnectionService;
    // All spies are connected before the first frame is sent, so none can miss its message.
    QSignalSpy open(&link, &Link::onTunnelOpen), close(&link, &Link::onTunnelClose), call(&link, &Link::onMcpToolCall),
        chat(&link, &Link::onAgentChatMsg), delta(&link, &Link::onAgentChatDelta),
        voice(&link, &Link::onAgentVoiceTranscript);

    peer->sendText(R"({"type":"AGENT_TUNNEL_OPEN","agentId":"a1"})");
    peer->sendText(R"({"type":"AGENT_TUNNEL_CLOSE"})");
    peer->sendText(R"({"type":"MCP_TOOL_CALL","callId":"c"})");
    peer->sendText(R"({"type":"AGENT_CHAT_DELTA"})");
    peer->sendText(R"({"type":"AGENT_VOICE_TRANSCRIPT","ok":true})");
    // Ignored: not JSON, not an object, no or another type, a binary frame.
    for (const char* ignored : {"not json", "[1,2]", "\"AGENT_CHAT_MSG\"", R"({"chatId":"x"})",
                                R"({"type":"agent_chat_msg"})", R"({"type":7})", R"({"type":"PING"})"})
        peer->sendText(ignored);
    peer->sendBinary(R"({"type":"AGENT_CHAT_MSG"})");
    // Sent last on purpose: frames are handled in order, so once this one arrives, the earlier
    // ones have been dealt with and the counts below are final for them.
    peer->sendText(R"({"type":"AGENT_CHAT_MSG"})");  // only the type: still a message

    ASSERT_TRUE(waitUntil([&] { return chat.size() == 1; }));
    EXPECT_EQ(open.size(), 1);
    EXPECT_EQ(close.size(), 1);
    EXPECT_EQ(call.size(), 1);
    EXPECT_EQ(delta.size(), 1);
    EXPECT_EQ(voice.size(), 1);
    EXPECT_EQ(open.first().first().value<TunnelOpenMessage>().agentId, QStringLiteral("a1"));
    // The message had no arguments field; the receiver must get an empty object, not null.
    EXPECT_EQ(call.first().first().value<McpToolCall>().arguments, json::object());
    EXPECT_TRUE(voice.first().first().value<VoiceTranscript>().ok);
    // A message with only its type is filled with defaults: the role "assistant" and an empty
    // content.
    const auto assistant = chat.first().first().value<AgentChatMessage>();
    EXPECT_EQ(assistant.role, QStringLiteral("assistant"));
    EXPECT_EQ(assistant.content, QString());
    // The ignored frames must not have closed the link.
    EXPECT_TRUE(link.isOpen());
}

// Compares the frames byte by byte, so the order of the keys is part of what is checked.
TEST_F(AgentLinkTest, SendsTheClientMessagesWithKeysInOrder)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    link.sendUserChatMsg(QStringLiteral("user_1700000000000"), QStringLiteral("你好"));
    link.sendVoiceMsg(QStringLiteral("voice_1"), QStringLiteral("UklGRg=="), 2300);
    nlohmann::ordered_json error{{"code", "FILE_ERROR"}, {"message", "gone"}};
    // Both an error and a result are given here. The expected frame holds only the error, so the
    // error wins; the next call, without an error, sends the result.
    link.sendMcpToolResult(QStringLiteral("c1"), error, nlohmann::ordered_json{{"ok", true}});
    link.sendMcpToolResult(QStringLiteral("c2"), std::nullopt, nlohmann::ordered_json{{"ok", true}});
    ASSERT_TRUE(peer->waitForTextFrames(4));
    EXPECT_EQ(peer->textFrames()[0],
              QByteArray(R"({"type":"USER_CHAT_MSG","chatId":"user_1700000000000","content":"你好"})"));
    // The caller passes only the id, the audio and the duration; format and sampleRate are added
    // by the link.
    EXPECT_EQ(
        peer->textFrames()[1],
        QByteArray(
            R"({"type":"USER_VOICE_MSG","chatId":"voice_1","audio":"UklGRg==","format":"wav","sampleRate":16000,"durationMs":2300})"));
    EXPECT_EQ(peer->textFrames()[2],
              QByteArray(R"({"type":"MCP_TOOL_RESULT","callId":"c1","error":{"code":"FILE_ERROR","message":"gone"}})"));
    EXPECT_EQ(peer->textFrames()[3], QByteArray(R"({"type":"MCP_TOOL_RESULT","callId":"c2","result":{"ok":true}})"));
}

// Nothing was connected, so the call must simply return and must not open a link by itself.
TEST_F(AgentLinkTest, SendingWithoutALinkIsDroppedQuietly)
{
    link.sendUserChatMsg(QStringLiteral("c"), QStringLiteral("x"));
    EXPECT_FALSE(link.isOpen());
}

TEST_F(AgentLinkTest, DisconnectClosesWithTheUserReasonAndReportsTheEnd)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    QSignalSpy ended(&link, &AgentBackendConnectionService::onDisconnected);
    bool done = false;
    // The number of end events is taken inside the callback. A value of 1 proves that the event
    // came before the callback; -1 would mean that the callback never ran.
    int eventsWhenDone = -1;
    link.disconnect([&] {
        done = true;
        eventsWhenDone = static_cast<int>(ended.size());
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(eventsWhenDone, 1);
    EXPECT_EQ(ended.first().first().value<LinkEnd>().reasonText(), QStringLiteral("连接断开 [1000]"));
    EXPECT_FALSE(link.isOpen());
    // The backend reads the close frame in its own time, possibly after done was called, so this
    // needs a separate wait.
    ASSERT_TRUE(waitUntil([&] { return peer->closeFrameReceived(); }));
    EXPECT_EQ(peer->clientCloseCode(), std::optional<quint16>(1000));
    EXPECT_EQ(peer->clientCloseReason(), QStringLiteral("用户断开"));
    EXPECT_THAT(logLines, Contains(QStringLiteral("[AgentBackendConn] 主动断开 AgentService 连接")));
    EXPECT_THAT(logLines, Contains(QStringLiteral("[AgentBackendConn] 连接关闭 closeCode=1000")));
}

TEST_F(AgentLinkTest, DisconnectWithoutALinkCompletesWithoutAnEvent)
{
    QSignalSpy ended(&link, &AgentBackendConnectionService::onDisconnected);
    bool done = false;
    link.disconnect([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // An event that must not come cannot be waited for, so the loop runs a little longer to give a
    // stray one time to appear.
    QTest::qWait(50);
    EXPECT_TRUE(ended.isEmpty());
    // Only the request is logged; without a link there is no closing line.
    EXPECT_EQ(logLines, QStringList{QStringLiteral("[AgentBackendConn] 主动断开 AgentService 连接")});
}

TEST_F(AgentLinkTest, TheEndOfTheLinkIsReportedOnceWithItsCloseCode)
{
    // How the backend ends the link, and the event text and log line that must follow.
    struct Case {
        std::function<void(FakeBackendConnection&)> end;
        QString event;
        QString logLine;
    };
    // A close with a code shows that code in both texts. A dropped connection has none, so the
    // event shows "?" and the log "null".
    const std::vector<Case> cases = {
        {[](FakeBackendConnection& p) { p.close(4001, QStringLiteral("bye")); }, QStringLiteral("连接断开 [4001]"),
         QStringLiteral("[AgentBackendConn] 连接关闭 closeCode=4001")},
        {[](FakeBackendConnection& p) { p.close(1000); }, QStringLiteral("连接断开 [1000]"),
         QStringLiteral("[AgentBackendConn] 连接关闭 closeCode=1000")},
        {[](FakeBackendConnection& p) { p.drop(); }, QStringLiteral("连接断开 [?]"),
         QStringLiteral("[AgentBackendConn] 连接关闭 closeCode=null")},
    };
    // The same link is used for each case, so this also checks that it can connect again after
    // each kind of end.
    for (const Case& c : cases) {
        FakeBackendConnection* peer = openLink();
        ASSERT_NE(peer, nullptr);
        // Removes the lines from connecting, so the comparison below sees only what the end wrote.
        logLines.clear();
        QSignalSpy ended(&link, &AgentBackendConnectionService::onDisconnected);
        c.end(*peer);
        ASSERT_TRUE(ended.wait(agenttest::kWaitMs)) << c.event.toStdString();
        // Leaves time for a second event, which would make the count below fail.
        QTest::qWait(100);
        ASSERT_EQ(ended.size(), 1);
        EXPECT_EQ(ended.first().first().value<LinkEnd>().reasonText(), c.event);
        EXPECT_EQ(logLines, QStringList{c.logLine});
        EXPECT_FALSE(link.isOpen());
    }
}

TEST_F(AgentLinkTest, KeepAlivePingsAndAnUnansweredPingEndsTheLink)
{
    link.setKeepAlive(std::chrono::milliseconds(100));
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->waitForPings(3));
    EXPECT_TRUE(link.isOpen());

    peer->setAnswerPings(false);
    EXPECT_EQ(waitForDisconnect(), QStringLiteral("连接断开 [?]"));
    EXPECT_FALSE(link.isOpen());
}

TEST_F(AgentLinkTest, LargeMessagesArriveAndOversizedOnesEndTheLink)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    QSignalSpy calls(&link, &AgentBackendConnectionService::onMcpToolCall);
    // 8 MiB must arrive whole, so the incoming limit has to stay above this size plus the JSON
    // around it.
    const std::string content(8 * 1024 * 1024, 'x');
    peer->sendJson({{"type", "MCP_TOOL_CALL"}, {"callId", "big"}, {"arguments", {{"content", content}}}});
    ASSERT_TRUE(calls.wait(agenttest::kWaitMs));
    EXPECT_EQ(calls.first().first().value<McpToolCall>().arguments["content"].get_ref<const std::string&>().size(),
              content.size());

    // One byte over the limit, the smallest message that must be refused.
    const std::string tooMuch(AgentBackendConnectionService::kMaxIncomingMessageBytes + 1, 'y');
    peer->sendText(QByteArray::fromStdString(tooMuch));
    // Only an end with some reason is required here; the close code is left open.
    EXPECT_FALSE(waitForDisconnect().isEmpty());
    EXPECT_EQ(calls.size(), 1);
}

TEST_F(AgentLinkTest, DeeplyNestedMessagesAreDroppedAndTheLinkStaysOpen)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    QSignalSpy calls(&link, &AgentBackendConnectionService::onMcpToolCall);
    QSignalSpy voice(&link, &AgentBackendConnectionService::onAgentVoiceTranscript);
    // nested(3) gives "[[[]]]". The message that must fit uses kMaxJsonDepth - 2, because the
    // message object and its arguments object already take one level each.
    const auto nested = [](int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); };
    const std::string deep = nested(300000);
    // The deep value sits in the arguments here and in an extra field in the next message, so the
    // bound is checked for the whole message and not just for the fields that are read.
    peer->sendText(QByteArray::fromStdString(
        R"({"type":"MCP_TOOL_CALL","callId":"deep","tool":"read_file","arguments":{"path":)" + deep + "}}"));
    peer->sendText(
        QByteArray::fromStdString(R"({"type":"AGENT_VOICE_TRANSCRIPT","chatId":"v","ok":true,"extra":)" + deep + "}"));
    // Arguments as deep as the bound allows still arrive whole.
    peer->sendText(QByteArray::fromStdString(R"({"type":"MCP_TOOL_CALL","callId":"fits","arguments":{"x":)"
                                             + nested(kMaxJsonDepth - 2) + "}}"));
    // Frames are handled in order: once the last has arrived, the others were seen.
    ASSERT_TRUE(calls.wait(agenttest::kWaitMs));
    ASSERT_EQ(calls.size(), 1);
    // The id shows that the one call received is the last message and not the deep one.
    EXPECT_EQ(calls.first().first().value<McpToolCall>().callId, QStringLiteral("fits"));
    EXPECT_TRUE(voice.isEmpty());
    EXPECT_TRUE(link.isOpen());
}

TEST_F(AgentLinkTest, DisposedStreamsStayQuiet)
{
    FakeBackendConnection* peer = openLink();
    ASSERT_NE(peer, nullptr);
    QSignalSpy chat(&link, &AgentBackendConnectionService::onAgentChatMsg);
    QSignalSpy ended(&link, &AgentBackendConnectionService::onDisconnected);
    // The spies stay connected; what must stop are the signals themselves, for the message and for
    // the close sent next.
    link.dispose();
    peer->sendText(R"({"type":"AGENT_CHAT_MSG"})");
    peer->close(1000);
    // Waits for the link to be down before checking that neither spy saw anything.
    ASSERT_TRUE(waitUntil([&] { return !link.isOpen(); }));
    EXPECT_TRUE(chat.isEmpty());
    EXPECT_TRUE(ended.isEmpty());
}

}  // namespace

namespace {

class AgentLinkTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_SKIP_UNDER_WINE("the fake backend is a TLS server, which Wine's Schannel cannot be");
        ASSERT_TRUE(backend.start());
        link.setLogSink([](const QString&) {});
    }
    void TearDown() override { InsecureHttpOverrides::uninstall(); }

    // Like connectTo in the fixture above, but always with the backend's own URL and no extras. An
    // empty result means that the link opened.
    std::optional<AgentConnectError> connectOnce()
    {
        bool finished = false;
        std::optional<AgentConnectError> error;
        link.connect(backend.baseUrl(), kCode, std::nullopt, QString(), [&](std::optional<AgentConnectError> e) {
            finished = true;
            error = std::move(e);
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return error;
    }

    FakeBackend backend{FakeBackend::Security::Tls};
    AgentBackendConnectionService link;
};

// No override is installed here, so the certificate check fails before any HTTP status exists, and
// refused must stay empty.
TEST_F(AgentLinkTls, AnUntrustedCertificateFailsWithoutAProbe)
{
    const auto error = connectOnce();
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->refused.has_value());
    EXPECT_EQ(error->userMessage(), QStringLiteral("无法连接到服务器，请检查网络或服务器地址"));
}

TEST_F(AgentLinkTls, InsecureModeReachesTheLinkAndTheProbe)
{
    // Must come before connecting, as the first attempt already needs it.
    InsecureHttpOverrides::install();
    EXPECT_FALSE(connectOnce().has_value());
    EXPECT_TRUE(link.isOpen());
    EXPECT_TRUE(backend.lastConnection()->request().isWebSocketUpgrade());

    // The first part proved the link itself; from here on the backend refuses, so the status can
    // only be learned if the override also covers the probe.
    backend.setRefusalStatus(409);
    for (bool closesAtOnce : {false, true}) {
        backend.setRefusalClosesAtOnce(closesAtOnce);
        // There is no disconnect before this, so the first refused attempt starts on a link that
        // was open a moment ago.
        const auto error = connectOnce();
        ASSERT_TRUE(error.has_value()) << closesAtOnce;
        ASSERT_TRUE(error->refused.has_value()) << closesAtOnce;
        EXPECT_EQ(error->userMessage(), QStringLiteral("该访问码已被其他设备占用")) << closesAtOnce;
    }
}

}  // namespace
