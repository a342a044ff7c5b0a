// The shell's output on its way to the backend, through the real program:
// every byte arrives as printed, and a backend that stops reading slows the
// shell down instead of making the program hold its output.

#include "support/session_harness.h"

#include "services/engineer/engineer_session.h"
#include "services/link/websocket_link.h"
#include "support/platform_skips.h"

#include <QFile>
#include <algorithm>

using namespace ctltest;

namespace {

void sendInput(FakeBackendConnection* peer, const QByteArray& bytes)
{
    peer->sendJson({{"type", "INPUT"}, {"data", bytes.toBase64().toStdString()}});
}

// Decodes the OUTPUT messages as they arrive: all of them, or only a count and
// the most recent bytes for endless streams.
class OutputDecoder {
public:
    OutputDecoder(FakeBackendConnection& peer, bool keepAll) : m_keepAll(keepAll)
    {
        QObject::connect(&peer, &FakeBackendConnection::textReceived, &m_context, [this](const QByteArray& frame) {
            const nlohmann::json message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
            if (message.is_object() && message.value("type", "") == "OUTPUT")
                append(QByteArray::fromBase64(QByteArray::fromStdString(message.value("data", ""))));
        });
    }
    const QByteArray& bytes() const { return m_bytes; }
    qint64 total() const { return m_total; }

private:
    void append(const QByteArray& chunk)
    {
        m_total += chunk.size();
        m_bytes += chunk;
        if (!m_keepAll && m_bytes.size() > 64 * 1024)
            m_bytes = m_bytes.right(4096);
    }

    bool m_keepAll;
    QObject m_context;
    QByteArray m_bytes;
    qint64 m_total = 0;
};

QByteArray everyByteThenNoise(qsizetype size)
{
    QByteArray content;
    for (int byte = 0; byte < 256; ++byte)
        content += char(byte);
    quint64 state = 42;
    while (content.size() < size) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        content += char(state >> 56);
    }
    return content;
}

qsizetype firstDifference(const QByteArray& a, const QByteArray& b)
{
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return mismatch.first - a.begin();
}

class ShellRelayTest : public SessionTest {
protected:
    FakeBackendConnection* joinedEngineer()
    {
        h.create();
        h.startAndWaitReady();
        FakeBackendConnection* peer = h.connectEngineer();
        if (peer)
            h.joinEngineer(peer);
        return peer;
    }

    QString writeFile(const QByteArray& content)
    {
        const QString path = h.root() + QStringLiteral("/printed.bin");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        return path;
    }
};

TEST_F(ShellRelayTest, BackendDecodesExactlyWhatTheShellPrintedWithCrLfForLf)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = joinedEngineer();
    ASSERT_NE(peer, nullptr);
    OutputDecoder decoder(*peer, true);
    const QByteArray content = everyByteThenNoise(3 * 1024 * 1024 + 7);
    const QString path = writeFile(content);

    sendInput(peer, "echo B$((1+1))B; cat '" + path.toUtf8() + "'; echo E$((2+2))E\n");
    ASSERT_TRUE(waitUntil([&] { return decoder.bytes().contains("E4E\r\n"); }, 120000));
    const QByteArray& decoded = decoder.bytes();
    const qsizetype begin = decoded.indexOf("B2B\r\n") + 5;
    const qsizetype end = decoded.lastIndexOf("E4E\r\n");
    ASSERT_GE(begin, 5);
    const QByteArray relayed = decoded.mid(begin, end - begin);
    QByteArray expected = content;
    expected.replace("\n", "\r\n");  // the terminal's output processing
    EXPECT_EQ(relayed.size(), expected.size());
    EXPECT_TRUE(relayed == expected) << "first difference at byte " << firstDifference(relayed, expected);
}

// The socket's unsent bytes stay within the link's bound (the high mark plus
// the output already read when it was crossed) however long the shell prints,
// and the session goes on once the backend reads again. Unheld, the queue grows
// by gigabytes in this time; the bound leaves room for two encoded chunks of
// the shell's output beyond the mark, as a loaded machine was seen to need
// (the socket may count a frame that TLS is still encrypting twice).
TEST_F(ShellRelayTest, BackendThatStopsReadingHoldsTheShellWithinTheBound)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = joinedEngineer();
    ASSERT_NE(peer, nullptr);
    BackendConnectionService& link = h.engineerLink();
    PtyBridgeService& shell = h.shell();
    OutputDecoder decoder(*peer, false);
    constexpr qint64 kEncodedChunk = 128 * 1024 * 4 / 3 + 1024;  // base64 of one read, with its frame
    constexpr qint64 kBound = WebSocketLink::kSendBacklogHighBytes + 2 * kEncodedChunk;
    qint64 mostQueued = 0;
    const auto sampleQueue = [&] {
        mostQueued = std::max(mostQueued, link.queuedSendBytes());
        return false;
    };

    peer->setReadingPaused(true);
    sendInput(peer, "yes 0123456789abcdefghijklmnopqrstuvwxyz\n");
    ASSERT_TRUE(waitUntil([&] { return sampleQueue() || shell.isOutputPaused(); }));
    EXPECT_TRUE(link.hasSendBacklog());
    // The shell would print gigabytes in this time if it were not held.
    (void)QTest::qWaitFor(sampleQueue, 2000);
    EXPECT_TRUE(shell.isOutputPaused());
    EXPECT_LE(mostQueued, kBound);

    peer->setReadingPaused(false);
    ASSERT_TRUE(waitUntil([&] { return !shell.isOutputPaused(); }));
    const qint64 before = decoder.total();
    ASSERT_TRUE(waitUntil([&] { return decoder.total() > before + 4 * kBound; })) << "the flood does not go on";
    sendInput(peer, "\x03");
    sendInput(peer, "echo R$((3+4))R\n");
    EXPECT_TRUE(waitUntil([&] { return decoder.bytes().contains("R7R\r\n"); }));
    EXPECT_TRUE(link.isConnected());
}

}  // namespace
