// Load through the fake backend into a headless window: a burst of engineer chat,
// agent tool calls and uploads at once, and one upload flooding the writers.
// Everything must be answered correctly; the longest event-loop stall and the
// resident memory are printed for the record, never asserted.

#include "fault_support.h"

#include "services/uploads/inbound_upload_controller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <map>

using namespace ctltest;

// Each case drives a real controller against the fake backend.
using LoadTest = ControllerTest;
using namespace faults;

namespace {

// Measures the longest gap between two turns of the event loop while it runs.
class LoopGapMeter {
public:
    LoopGapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longestMs = std::max(m_longestMs, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longestMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longestMs = 0;
};

QByteArray uploadContent(int n, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + n * 7) & 0xff);
    return bytes;
}

void prepareUploads(const ControllerHarness& h) { ASSERT_TRUE(QDir().mkpath(h.paths().downloadsDir)); }

}  // namespace

TEST_F(LoadTest, BurstOfChatToolCallsAndUploadsIsAllAnswered)
{
    constexpr int kChats = 1000;
    constexpr int kToolCalls = 100;
    constexpr int kUploads = 10;
    constexpr qsizetype kUploadBytes = 512 * 1024;
    constexpr qsizetype kChunkBytes = 64 * 1024;

    prepareUploads(h);
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* engineer = h.connectEngineer();
    ASSERT_NE(engineer, nullptr);
    h.joinEngineer(engineer);
    FakeBackendConnection* agent = h.pairAgent();
    ASSERT_NE(agent, nullptr);
    const qint64 rssBefore = residentKiB();

    // Every frame is built before the clock starts and handed over a few per
    // loop turn, so that the gap measured is the client's, not this test's.
    std::vector<QString> uploadIds;
    std::vector<QByteArray> contents;
    std::vector<std::function<void()>> sends;
    for (int i = 0; i < kUploads; ++i) {
        uploadIds.push_back(newUploadId());
        contents.push_back(uploadContent(i, kUploadBytes));
        sends.push_back(
            [&, i] { sendBegin(*engineer, uploadIds[i], QStringLiteral("load-%1.bin").arg(i), kUploadBytes); });
    }
    auto sendChunk = [&](int u, quint32 seq) {
        sends.push_back(
            [&, frame = uploadChunkFrame(uploadIds[u], seq, contents[u].mid(seq * kChunkBytes, kChunkBytes))] {
                engineer->sendBinary(frame);
            });
    };
    for (int i = 0; i < kChats; ++i) {
        const std::string id = "e-" + std::to_string(i);
        sends.push_back([&, id] {
            engineer->sendJson(
                {{"type", "HUMAN_CHAT_MSG"}, {"chatId", id}, {"role", "engineer"}, {"content", "消息 " + id}});
        });
        if (i < kToolCalls) {
            sends.push_back([&, i] {
                agent->sendJson({{"type", "MCP_TOOL_CALL"},
                                 {"callId", "c-" + std::to_string(i)},
                                 {"tool", "run_shell_command"},
                                 {"arguments", {{"command", "echo tool-" + std::to_string(i)}}}});
            });
        }
        // Every upload gets its chunks in rounds, interleaved with the rest.
        const quint32 seq = quint32(i / 100);
        if (i % 100 == 0 && qsizetype(seq) * kChunkBytes < kUploadBytes) {
            for (int u = 0; u < kUploads; ++u)
                sendChunk(u, seq);
        }
    }
    for (int u = 0; u < kUploads; ++u) {
        for (quint32 seq = 10; qsizetype(seq) * kChunkBytes < kUploadBytes; ++seq)
            sendChunk(u, seq);
        sends.push_back([&, u] { sendCommit(*engineer, uploadIds[u]); });
    }

    LoopGapMeter meter;
    QTimer pump;
    std::size_t next = 0;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        for (int n = 0; n < 20 && next < sends.size(); ++n)
            sends[next++]();
        if (next == sends.size())
            pump.stop();
    });
    pump.start(0);

    ASSERT_TRUE(waitUntil(
        [&] {
            return c().engineer().messages().size() >= kChats
                && framesOfType(*agent, "MCP_TOOL_RESULT").size() >= size_t(kToolCalls)
                && framesOfType(*engineer, "UPLOAD_RESULT").size() >= size_t(kUploads);
        },
        120000));
    const qint64 longestGap = meter.longestMs();

    // Chat: every message once, in the order sent.
    ASSERT_EQ(c().engineer().messages().size(), kChats);
    for (int i = 0; i < kChats; ++i)
        ASSERT_EQ(c().engineer().messages()[i].content, QStringLiteral("消息 e-%1").arg(i)) << i;
    // Tool calls: each answered once, with its own output.
    std::map<std::string, std::string> outputs;
    for (const nlohmann::json& result : framesOfType(*agent, "MCP_TOOL_RESULT")) {
        ASSERT_TRUE(result.contains("result")) << result.dump();
        outputs[result.value("callId", "")] = result["result"].value("stdout", "");
    }
    ASSERT_EQ(outputs.size(), size_t(kToolCalls));
    for (int i = 0; i < kToolCalls; ++i)
        EXPECT_EQ(outputs["c-" + std::to_string(i)], "tool-" + std::to_string(i) + "\n");
    // Uploads: each landed whole.
    for (int u = 0; u < kUploads; ++u) {
        const auto result = resultFor(*engineer, uploadIds[u]);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->value("ok", false), true) << result->dump();
        EXPECT_EQ(readFile(h.paths().downloadsDir + QStringLiteral("/load-%1.bin").arg(u)),
                  uploadContent(u, kUploadBytes));
    }
    EXPECT_EQ(engineer->isConnected(), true);
    EXPECT_EQ(c().engineer().state(), SessionState::active);

    // What the window holds now (the chat it shows) is the burst's to keep;
    // once the window is closed and this test's own frames are gone, memory is
    // back where it started. The heap's free pages are handed back first, so
    // that what is counted is what is still in use.
    const qint64 rssOpen = residentKiB();
    sends.clear();
    contents.clear();
    h.destroy();
    QTest::qWait(200);
    const qint64 rssClosed = residentKiB();
    malloc_trim(0);
    const qint64 rssInUse = residentKiB();
    std::cout << "[ load     ] " << kChats << " chats, " << kToolCalls << " tool calls, " << kUploads
              << " uploads: longest event-loop gap " << longestGap << " ms; RSS " << rssBefore << " KiB before, "
              << rssOpen << " KiB with the burst on screen, " << rssClosed << " KiB after the window closed, "
              << rssInUse << " KiB of it in use" << std::endl;
}

// One upload sent far faster than the disk may take it: the bytes queued for
// the writers stay below the mark at which the link stops reading, and the
// queue drains back to zero with the file whole.
TEST_F(LoadTest, UploadFloodDrainsAndLandsWhole)
{
    constexpr qsizetype kChunkBytes = 1024 * 1024;
    constexpr int kChunks = 96;
    prepareUploads(h);
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    InboundUploadController* uploads = h.uploads();
    qint64 peakBacklog = 0;
    QList<bool> backlogSignals;
    QObject::connect(uploads, &InboundUploadController::writeBacklogChanged,
                     [&](bool full) { backlogSignals << full; });
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { peakBacklog = std::max(peakBacklog, uploads->writeBacklogBytes()); });
    sampler.start(1);
    const qint64 rssBefore = residentKiB();
    qint64 rssPeak = rssBefore;
    QTimer rssSampler;
    QObject::connect(&rssSampler, &QTimer::timeout, [&] { rssPeak = std::max(rssPeak, residentKiB()); });
    rssSampler.start(20);

    const QString id = newUploadId();
    auto chunk = [](int seq) { return QByteArray(kChunkBytes, char('A' + seq % 26)); };
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int seq = 0; seq < kChunks; ++seq)
        hash.addData(chunk(seq));
    const QString sha256 = QString::fromLatin1(hash.result().toHex());
    sendBegin(*peer, id, QStringLiteral("flood.bin"), kChunkBytes * kChunks, sha256);
    for (int seq = 0; seq < kChunks; ++seq)
        peer->sendBinary(uploadChunkFrame(id, quint32(seq), chunk(seq)));
    sendCommit(*peer, id);
    ASSERT_TRUE(waitUntil([&] { return resultFor(*peer, id).has_value(); }, 120000));
    const nlohmann::json result = *resultFor(*peer, id);
    EXPECT_EQ(result.value("ok", false), true) << result.dump();
    EXPECT_EQ(result.value("sha256Actual", ""), sha256.toStdString()) << result.dump();
    EXPECT_EQ(QFileInfo(h.paths().downloadsDir + QStringLiteral("/flood.bin")).size(), kChunkBytes * kChunks);
    EXPECT_EQ(uploads->writeBacklogBytes(), 0);
    // Every "full" is followed by an "empty again".
    if (!backlogSignals.isEmpty()) {
        EXPECT_FALSE(backlogSignals.last());
    }
    std::cout << "[ flood    ] " << kChunks << " MiB in one burst: peak write backlog " << peakBacklog / 1024
              << " KiB (high mark " << InboundUploadController::kBacklogHighBytes / 1024 << " KiB, "
              << backlogSignals.size() << " backlog signals); RSS " << rssBefore << " KiB before, peak " << rssPeak
              << " KiB" << std::endl;
}
