// Floods from a hostile backend through the real program, headless: each one
// must leave the program alive and answering, cost no more memory than
// FloodProbe allows (and give it back), never hold the event loop for long, and
// lose or change nothing it was sent.

#include "fault_support.h"
#include "flood_probe.h"

#include "platform/process_runner.h"
#include "services/agent/agent_session.h"
#include "services/agent/agent_tunnel_service.h"
#include "services/agent/mcp_tool_executor.h"
#include "services/engineer/engineer_session.h"
#include "services/link/websocket_link.h"
#include "ui/terminal/long_line_cut.h"
#include "ui/terminal/terminal_line_journal.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <csignal>
#include <map>
#include <unistd.h>

using namespace ctltest;
using namespace faults;

namespace {

void sendInput(FakeBackendConnection& peer, const QByteArray& bytes)
{
    peer.sendJson({{"type", "INPUT"}, {"data", bytes.toBase64().toStdString()}});
}

// Everything the shell sent back as OUTPUT, the newest part only.
class OutputTail {
public:
    explicit OutputTail(FakeBackendConnection& peer)
    {
        QObject::connect(&peer, &FakeBackendConnection::textReceived, &m_context, [this](const QByteArray& frame) {
            const nlohmann::json message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
            if (!message.is_object() || message.value("type", "") != "OUTPUT")
                return;
            m_bytes += QByteArray::fromBase64(QByteArray::fromStdString(message.value("data", "")));
            if (m_bytes.size() > 64 * 1024)
                m_bytes = m_bytes.right(4096);
        });
    }
    bool contains(const QByteArray& text) const { return m_bytes.contains(text); }

private:
    QObject m_context;
    QByteArray m_bytes;
};

// The processes that `parent` started, by process id.
QList<pid_t> childrenOf(qint64 parent)
{
    QList<pid_t> children;
    for (const QString& task :
         QDir(QStringLiteral("/proc/%1/task").arg(parent)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/%1/task/%2/children").arg(parent).arg(task));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : file.readAll().split(' ')) {
            if (!pid.trimmed().isEmpty())
                children << pid_t(pid.trimmed().toLongLong());
        }
    }
    return children;
}

QByteArray commandLineOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program run by one of this process's shells, found by its command line.
std::optional<pid_t> grandchildRunning(const QByteArray& commandLine)
{
    for (pid_t shell : childrenOf(::getpid())) {
        for (pid_t child : childrenOf(shell)) {
            if (commandLineOf(child) == commandLine)
                return child;
        }
    }
    return std::nullopt;
}

class FloodTest : public ControllerTest {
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
};

// The flood's bytes: every value, in a pattern that no shorter period repeats.
QByteArray floodPiece(int n, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL * quint64(n + 1);
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        bytes[i] = char(state >> 56);
    }
    return bytes;
}

// A program in the foreground that never reads its terminal, and an engineer who
// types on: what waits for the terminal stays within the shell's bound plus what
// the link had already read when it stopped reading, the rest waits on the
// wire, and every byte reaches the shell in order once the program is gone.
TEST_F(FloodTest, InputThatTheShellDoesNotReadWaitsOnTheWire)
{
    constexpr qsizetype kPieceBytes = 256 * 1024;
    constexpr int kPieces = 256;  // 64 MiB
    constexpr qsizetype kTotal = kPieceBytes * kPieces;
    // What the link may have taken in before it stopped: one socket read buffer
    // and the frames already parsed from it.
    constexpr qsizetype kPendingBound = PtyProcess::kInputBacklogHighBytes + 2 * WebSocketLink::kSocketReadBufferBytes;
    // The backend queues no more than this itself, so what it holds is not
    // counted as the client's.
    constexpr qint64 kPeerQueueBytes = 4 * 1024 * 1024;

    FakeBackendConnection* peer = joinedEngineer();
    ASSERT_NE(peer, nullptr);
    PtyBridgeService& shell = h.shell();
    BackendConnectionService& link = h.engineerLink();
    OutputTail output(*peer);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int i = 0; i < kPieces; ++i)
        hash.addData(floodPiece(i, kPieceBytes));
    const QByteArray expectedSum = hash.result().toHex();

    sendInput(*peer,
              "stty raw -echo; sleep 300; head -c " + QByteArray::number(kTotal)
                  + " | sha256sum; stty sane; echo D$((1+1))D\n");
    std::optional<pid_t> sleeper;
    ASSERT_TRUE(waitUntil([&] {
        return (sleeper = grandchildRunning(QByteArray("sleep\0"
                                                       "300\0",
                                                       10)))
            .has_value();
    }));

    FloodProbe probe;
    int sent = 0;
    qsizetype mostPending = 0;
    bool wasHeld = false;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        mostPending = std::max(mostPending, shell.pendingInputBytes());
        wasHeld = wasHeld || link.isReadingPaused();
        while (sent < kPieces && peer->unsentBytes() < kPeerQueueBytes)
            sendInput(*peer, floodPiece(sent++, kPieceBytes));
    });
    pump.start(1);
    // Held: the client reads no more and the backend's own queue fills up. (Were
    // the input not bounded, all of it would be read and wait in the client.)
    ASSERT_TRUE(loopUntil(
        [&] {
            return (link.isReadingPaused() && peer->unsentBytes() >= kPeerQueueBytes)
                || (sent == kPieces && peer->unsentBytes() == 0 && shell.pendingInputBytes() >= kTotal / 2);
        },
        60000));
    mostPending = std::max(mostPending, shell.pendingInputBytes());
    EXPECT_TRUE(shell.hasInputBacklog());
    EXPECT_LT(sent, kPieces) << "the backend could send everything: nothing held it";
    EXPECT_LE(mostPending, kPendingBound);
    EXPECT_TRUE(peer->isConnected());

    ::kill(*sleeper, SIGKILL);
    ASSERT_TRUE(loopUntil([&] { return output.contains("D2D"); }, 60000));
    pump.stop();
    EXPECT_EQ(sent, kPieces);
    EXPECT_TRUE(output.contains(expectedSum)) << "the shell did not get every byte in order";
    EXPECT_FALSE(shell.hasInputBacklog());
    EXPECT_FALSE(link.isReadingPaused());
    EXPECT_TRUE(wasHeld);
    EXPECT_EQ(c().engineer().state(), SessionState::active);
    std::cout << "[ flood    ] input: most pending " << mostPending / 1024 << " KiB (bound " << kPendingBound / 1024
              << " KiB)" << std::endl;
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "64 MiB of INPUT to a shell that does not read");
}

// A backend that pings without end and reads nothing: the pongs it is owed wait
// within the link's bound plus what one socket read brings, the link stops
// reading, and once the backend reads again every ping is answered and the
// session goes on.
TEST_F(FloodTest, PingsFromABackendThatDoesNotReadWaitOnTheWire)
{
    constexpr int kPings = 3'000'000;  // about 380 MB of pongs, were they all queued
    const QByteArray payload(125, 'p');
    constexpr qint64 kPeerQueueBytes = 4 * 1024 * 1024;
    // Pongs are as long as their pings and 4 bytes more (the client's mask):
    // what one socket read buffer of pings asks for, and the bound on top.
    constexpr qint64 kQueuedBound =
        WebSocketLink::kSendBacklogHighBytes + WebSocketLink::kSocketReadBufferBytes / 127 * 131 + 64 * 1024;

    FakeBackendConnection* peer = joinedEngineer();
    ASSERT_NE(peer, nullptr);
    BackendConnectionService& link = h.engineerLink();
    OutputTail output(*peer);
    peer->setRecording(false);
    peer->setReadingPaused(true);

    FloodProbe probe;
    int sent = 0;
    qint64 mostQueued = 0;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        mostQueued = std::max(mostQueued, link.queuedSendBytes());
        for (int n = 0; n < 20000 && sent < kPings && peer->unsentBytes() < kPeerQueueBytes; ++n, ++sent)
            peer->sendFrame(0x9, payload);
    });
    pump.start(1);
    ASSERT_TRUE(loopUntil(
        [&] { return (link.isReadingPaused() && peer->unsentBytes() >= kPeerQueueBytes) || sent == kPings; }, 60000));
    pump.stop();
    mostQueued = std::max(mostQueued, link.queuedSendBytes());
    EXPECT_LT(sent, kPings) << "the backend could send every ping: nothing held it";
    EXPECT_TRUE(link.isReadingPaused());
    EXPECT_LE(mostQueued, kQueuedBound);
    EXPECT_TRUE(peer->isConnected());

    peer->setReadingPaused(false);
    ASSERT_TRUE(loopUntil([&] { return peer->pongCount() >= sent; }, 60000));
    EXPECT_EQ(peer->pongCount(), sent);
    sendInput(*peer, "echo P$((2+3))P\n");
    EXPECT_TRUE(loopUntil([&] { return output.contains("P5P"); }, kWaitMs));
    EXPECT_FALSE(link.isReadingPaused());
    EXPECT_EQ(c().engineer().state(), SessionState::active);
    std::cout << "[ flood    ] pings: " << sent << " sent, most queued " << mostQueued / 1024 << " KiB (bound "
              << kQueuedBound / 1024 << " KiB)" << std::endl;
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "pings to a client whose backend does not read");
}

// Tool calls whose results are a thousand times their size, from a backend that
// has stopped reading: the results wait within the link's bound plus the few
// calls that may run at once, the calls behind them wait unstarted (and the link
// reads no more), and once the backend reads again every call is answered, in
// full, and the next one too.
TEST_F(FloodTest, ToolResultsForABackendThatDoesNotReadWaitAsCalls)
{
    constexpr int kCalls = 40;  // 240 MB of results, were they all made at once
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    AgentBackendConnectionService& link = h.agentLink();
    AgentTunnelService& tunnel = h.tunnel();
    // The worst a file within the read limit can do: every byte a control
    // character, six characters of JSON each.
    QByteArray controls(McpToolExecutor::kMaxReadBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < controls.size(); ++i)
        controls[i] = char(1 + i % 7);
    const QString path = h.root() + QStringLiteral("/controls.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(controls) == controls.size());
    }
    const std::string expected = controls.toStdString();
    std::map<std::string, std::string> wrong;  // call ID: what was wrong with its answer
    int answered = 0;
    QObject context;
    QObject::connect(peer, &FakeBackendConnection::textReceived, &context, [&](const QByteArray& frame) {
        const nlohmann::json message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
        if (!message.is_object() || message.value("type", "") != "MCP_TOOL_RESULT")
            return;
        ++answered;
        const std::string id = message.value("callId", "");
        if (!message.contains("result") || message["result"].value("content", "") != expected)
            wrong[id] = message.dump().substr(0, 200);
    });
    // The largest result: what the JSON of its content can take at most.
    const qint64 largestResult = 6 * McpToolExecutor::kMaxReadBytes + 1024;
    const qint64 kQueuedBound =
        WebSocketLink::kSendBacklogHighBytes + AgentTunnelService::kMostCallsRunning * largestResult;
    peer->setRecording(false);
    peer->setReadingPaused(true);

    FloodProbe probe;
    qint64 mostQueued = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { mostQueued = std::max(mostQueued, link.queuedSendBytes()); });
    sampler.start(1);
    for (int i = 0; i < kCalls; ++i) {
        peer->sendJson({{"type", "MCP_TOOL_CALL"},
                        {"callId", "read-" + std::to_string(i)},
                        {"tool", "read_file"},
                        {"arguments", {{"path", path.toStdString()}}}});
    }
    // Held: calls wait unstarted behind the backlog. (Were they not, every
    // result would be made and queued at once.)
    ASSERT_TRUE(loopUntil(
        [&] {
            return (link.hasSendBacklog() && tunnel.waitingCalls() > 0 && tunnel.runningCalls() == 0)
                || link.queuedSendBytes() >= kCalls * qint64(controls.size()) * 5;
        },
        60000));
    mostQueued = std::max(mostQueued, link.queuedSendBytes());
    EXPECT_LE(mostQueued, kQueuedBound);
    EXPECT_TRUE(link.isReadingPaused());
    EXPECT_TRUE(peer->isConnected());

    peer->setReadingPaused(false);
    ASSERT_TRUE(loopUntil([&] { return answered >= kCalls; }, 60000));
    sampler.stop();
    EXPECT_EQ(answered, kCalls);
    EXPECT_TRUE(wrong.empty()) << wrong.begin()->first << ": " << wrong.begin()->second;
    EXPECT_EQ(tunnel.waitingCalls(), 0);
    EXPECT_FALSE(link.isReadingPaused());
    peer->sendJson({{"type", "MCP_TOOL_CALL"},
                    {"callId", "after"},
                    {"tool", "get_system_info"},
                    {"arguments", nlohmann::json::object()}});
    EXPECT_TRUE(loopUntil([&] { return answered > kCalls; }, kWaitMs));
    std::cout << "[ flood    ] tool results: most queued " << mostQueued / 1024 << " KiB (bound " << kQueuedBound / 1024
              << " KiB)" << std::endl;
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "40 read_file results of 6 MiB to a backend that does not read");
}

// Output the mirror cannot draw in time (random bytes, which the emulator takes
// slowest, fed a relay chunk per turn of the loop as the shell bridge does):
// its backlog never outgrows the feeder's bound, the loop keeps turning, memory
// comes back, and what follows the flood is drawn.
TEST(TerminalMirrorFlood, RandomBytesFasterThanTheViewDrawsAreDroppedNotQueued)
{
    constexpr qsizetype kChunk = 128 * 1024;
    constexpr int kChunks = 2048;  // 256 MiB
    constexpr qsizetype kBacklogBound = TerminalPanelFeeder::kMostBacklogBytes + kChunk;
    std::vector<QByteArray> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back(floodPiece(i, kChunk));
    TerminalPanelView view(TerminalPanelView::Kind::PtyMirror);
    view.setGrid(120, 40);

    FloodProbe probe;
    qsizetype mostBacklog = 0;
    int fed = 0;
    QTimer relay;
    QObject::connect(&relay, &QTimer::timeout, [&] {
        view.writeBytes(blocks[size_t(fed % 8)]);
        mostBacklog = std::max(mostBacklog, view.feeder().backlogBytes());
        if (++fed == kChunks) {
            relay.stop();
            view.writeBytes("\x1b[0m\x1b[?1049l\x1b[2J\x1b[HEND-OF-FLOOD");
        }
    });
    relay.start(0);
    ASSERT_TRUE(loopUntil([&] { return fed == kChunks && !view.feeder().hasBacklog(); }, 120000));
    EXPECT_LE(mostBacklog, kBacklogBound);
    EXPECT_GT(view.feeder().droppedBytes(), 0);
    EXPECT_TRUE(view.visibleText().contains(QStringLiteral("END-OF-FLOOD")));
    std::cout << "[ flood    ] mirror: largest backlog " << mostBacklog / 1024 << " KiB (bound " << kBacklogBound / 1024
              << " KiB), " << view.feeder().droppedBytes() / (1024 * 1024) << " MiB not drawn" << std::endl;
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "256 MiB of random bytes into the engineer mirror");
}

// A burst of agent chat: whole messages and streamed pieces, each piece with a
// chat ID of its own, as a hostile backend may send them. Each is kept, shown
// and audited once; the loop goes on turning and the next tool call is answered.
TEST_F(FloodTest, AgentChatBurstKeepsEveryMessageAndTheNextCallIsAnswered)
{
    constexpr int kMessages = 20000;
    constexpr int kPieces = 40000;
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return c().agent().logPath().has_value(); }));
    const QString logPath = *c().agent().logPath();
    std::vector<QByteArray> frames;
    for (int i = 0; i < kMessages + kPieces; ++i) {
        const std::string n = std::to_string(i);
        const nlohmann::ordered_json frame = i % 3 == 0 && i / 3 < kMessages
            ? nlohmann::ordered_json{{"type", "AGENT_CHAT_MSG"}, {"chatId", "m-" + n}, {"content", "消息 " + n}}
            : nlohmann::ordered_json{{"type", "AGENT_CHAT_DELTA"}, {"chatId", "d-" + n}, {"delta", "片段 " + n}};
        frames.push_back(QByteArray::fromStdString(frame.dump()));
    }
    const int total = int(frames.size());

    FloodProbe probe;
    std::size_t next = 0;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        for (int n = 0; n < 500 && next < frames.size(); ++n)
            peer->sendText(frames[next++]);
        if (next == frames.size())
            pump.stop();
    });
    pump.start(0);
    ASSERT_TRUE(loopUntil([&] { return c().agent().messages().size() >= total; }, 120000));
    peer->sendJson({{"type", "MCP_TOOL_CALL"},
                    {"callId", "after"},
                    {"tool", "get_system_info"},
                    {"arguments", nlohmann::json::object()}});
    EXPECT_TRUE(loopUntil([&] { return !framesOfType(*peer, "MCP_TOOL_RESULT").empty(); }, kWaitMs));

    ASSERT_EQ(c().agent().messages().size(), total);
    int whole = 0;
    // Only a window of the conversation holds its text; the rest is read back
    // from the history, each message as it came.
    EXPECT_LE(c().agent().conversation().heldCount(), HeldConversation::kMostHeldMessages + kPieces);
    for (int i = 0; i < total; ++i) {
        const Result<ChatMessage> read = c().agent().readMessage(i);
        ASSERT_TRUE(read.ok()) << i << ": " << read.error().toStdString();
        const ChatMessage& message = read.value();
        const bool isWhole = message.chatId.startsWith(QLatin1String("m-"));
        whole += isWhole;
        ASSERT_EQ(message.content,
                  (isWhole ? QStringLiteral("消息 ") : QStringLiteral("片段 ")) + message.chatId.mid(2))
            << i;
    }
    EXPECT_EQ(whole, kMessages);
    // Whole messages are audited once each; streamed pieces once their reply ends.
    ASSERT_TRUE(loopUntil([&] { return entriesOfType(logPath, "CHAT_MESSAGE").size() >= size_t(kMessages); }, kWaitMs));
    EXPECT_EQ(entriesOfType(logPath, "CHAT_MESSAGE").size(), size_t(kMessages));
    frames.clear();
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "20,000 agent chat messages and 40,000 pieces of distinct replies");
}

// Commands that print lines of a megabyte into the agent monitor: its journal
// keeps the newest lines within its byte bound, each whole and in order, and the
// memory they took comes back.
TEST(AgentMonitorJournalFlood, LinesOfAMegabyteAreKeptWithinTheByteBound)
{
    constexpr int kLines = 400;  // 400 MB, were they all kept
    constexpr qsizetype kLineBytes = 1000 * 1000;
    const auto line = [](int n) {
        QByteArray bytes(kLineBytes - 1, char('a' + n % 26));
        bytes.replace(0, 8, QByteArray::number(n).rightJustified(8, '0'));
        return bytes + '\n';
    };
    FloodProbe probe;
    {
        TerminalLineJournal journal(TerminalPanelState::kJournalLines);
        qsizetype mostKept = 0;
        for (int i = 0; i < kLines; ++i) {
            const QByteArray bytes = line(i);
            journal.append(bytes.constData(), bytes.size());
            mostKept = std::max(mostKept, journal.size());
            if (i % 20 == 0)
                probe.sampleMemory();
        }
        probe.sampleMemory();
        journal.append("prompt", 6);  // an unfinished line stays too
        EXPECT_LE(mostKept, TerminalLineJournal::kMaxBytes + kLineBytes);
        ASSERT_GE(journal.lines(), 1);
        EXPECT_EQ(journal.firstLine() + journal.lines(), kLines);
        for (int kept = 0; kept < journal.lines(); ++kept) {
            const qsizetype from = journal.lineOffset(kept);
            const QByteArray got(journal.data() + from, journal.lineOffset(kept + 1) - from);
            ASSERT_EQ(got, line(int(journal.firstLine()) + kept)) << kept;
        }
        EXPECT_EQ(QByteArray(journal.data() + journal.lineOffset(journal.lines()), 6), QByteArray("prompt"));
    }
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "400 lines of 1 MB into the agent monitor's journal");
}

// The same lines shown on the agent monitor, a command's output piece by piece
// as the agent session writes it: each is cut after its first screenfuls with
// the mark, so the lines between the last of them stay in the scroll-back, the
// loop keeps turning and the emulator never holds more than the cut lines.
TEST(AgentMonitorFlood, LinesOfAMegabyteAreCutOnTheMonitor)
{
    constexpr int kLines = 400;
    constexpr qsizetype kLineBytes = 1000 * 1000;
    constexpr qsizetype kPiece = 64 * 1024;
    TerminalPanelView view(TerminalPanelView::Kind::LineStream);
    view.resize(900, 500);
    FloodProbe probe;
    int written = 0;
    qsizetype at = 0;
    QByteArray line;
    QTimer command;
    QObject::connect(&command, &QTimer::timeout, [&] {
        if (at == 0) {
            line = QByteArray(kLineBytes - 1, char('a' + written % 26)) + '\n';
            view.writeBytes(QByteArray("line ") + QByteArray::number(written) + "\n");
        }
        view.writeBytes(line.mid(at, kPiece));
        at += kPiece;
        if (at >= line.size()) {
            at = 0;
            if (++written == kLines)
                command.stop();
        }
    });
    command.start(0);
    ASSERT_TRUE(loopUntil([&] { return written == kLines && !view.feeder().hasBacklog(); }, 120000));
    view.writeBytes("$ ");
    view.feeder().flush();
    const TerminalPanelState& state = view.state();
    const QString all = state.text(0, state.lineCount() - 1);
    // Each cut line fills some hundred rows: the last of them are in reach.
    EXPECT_GE(all.count(QString::fromUtf8(LongLineCut::kMark)), 2);
    EXPECT_TRUE(all.contains(QStringLiteral("line %1").arg(kLines - 2)));
    EXPECT_TRUE(all.contains(QStringLiteral("line %1").arg(kLines - 1)));
    EXPECT_TRUE(all.endsWith(QStringLiteral("$")));
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "400 lines of 1 MB onto the agent monitor");
}

// An engineer whose uploads are all refused, some with names of millions of
// characters: every refusal is answered on the link, the session keeps only the
// newest results with their names cut for display, and the shell still answers.
TEST_F(FloodTest, RefusedUploadsAreAnsweredAndOnlyTheNewestKept)
{
    constexpr int kRefused = 3000;
    constexpr int kLongNames = 20;
    FakeBackendConnection* peer = joinedEngineer();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(QDir().mkpath(h.paths().downloadsDir));
    OutputTail output(*peer);
    peer->setRecording(false);
    int answered = 0;
    int refusedAnswers = 0;
    QObject context;
    QObject::connect(peer, &FakeBackendConnection::textReceived, &context, [&](const QByteArray& frame) {
        if (!frame.contains("\"UPLOAD_RESULT\""))
            return;
        ++answered;
        const nlohmann::json message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
        refusedAnswers += message.is_object() && !message.value("ok", true);
    });
    const QString longName = QString(4'000'000, QLatin1Char('n'));

    FloodProbe probe;
    int sent = 0;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        for (int n = 0; n < 100 && sent < kRefused + kLongNames; ++n, ++sent) {
            const QString path = sent % (kRefused / kLongNames + 1) == 0
                ? QStringLiteral("../") + longName
                : QStringLiteral("../refused-%1.bin").arg(sent);
            sendBegin(*peer, newUploadId(), path, 1);
        }
        if (sent == kRefused + kLongNames)
            pump.stop();
    });
    pump.start(0);
    ASSERT_TRUE(loopUntil([&] { return answered >= kRefused + kLongNames; }, 120000));
    EXPECT_EQ(refusedAnswers, kRefused + kLongNames);
    sendInput(*peer, "echo U$((4+4))U\n");
    EXPECT_TRUE(loopUntil([&] { return output.contains("U8U"); }, kWaitMs));
    ASSERT_TRUE(loopUntil([&] { return c().engineer().uploadResults().size() == EngineerSession::kMostUploadResults; },
                          kWaitMs));
    for (const UploadOutcome& outcome : c().engineer().uploadResults())
        EXPECT_LE(outcome.relativePath.size(), EngineerSession::kMostShownNameChars + 1);
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "3,020 refused uploads, 20 with names of 4 million characters");
}

}  // namespace

// A storm of RESIZEs, alternating a small and a huge grid as a hostile backend
// may send them: the shell is told every size (it is cheap), the mirror takes
// only the newest size of a burst and changes its emulator's grid at most once
// a frame, so the loop keeps turning and the next echo is not held up.
TEST_F(FloodTest, ResizeStormReachesTheShellAndTheMirrorTakesOnlyTheNewestSize)
{
    constexpr int kResizes = 4000;
    FakeBackendConnection* peer = joinedEngineer();
    ASSERT_NE(peer, nullptr);
    TerminalPanelView view(TerminalPanelView::Kind::PtyMirror);
    EngineerSession& engineer = c().engineer();
    engineer.setTerminal([&](const QString& text) { view.write(text); });
    engineer.setTerminalGrid([&](const TerminalGrid& grid) {
        if (grid.sessionStarts)
            view.startSession(grid.columns, grid.rows);
        else
            view.setGrid(grid.columns, grid.rows);
    });
    OutputTail output(*peer);
    const quint64 gridChangesBefore = view.feeder().gridChanges();

    FloodProbe probe;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < kResizes; ++i) {
        const bool huge = i % 2 == 1;
        peer->sendJson({{"type", "RESIZE"}, {"columns", huge ? 1000 : 80}, {"rows", huge ? 500 : 24}});
    }
    peer->sendJson({{"type", "RESIZE"}, {"columns", 132}, {"rows", 43}});
    sendInput(*peer, "stty size; echo D$((1+1))D\n");
    ASSERT_TRUE(loopUntil([&] { return output.contains("D2D"); }, 120000));
    ASSERT_TRUE(loopUntil([&] { return !view.feeder().hasBacklog(); }, 10000));
    const qint64 elapsedMs = elapsed.elapsed();
    EXPECT_TRUE(output.contains("43 132")) << "the shell did not get the last size";
    EXPECT_EQ(view.columns(), 132);
    EXPECT_EQ(view.rows(), 43);
    const quint64 gridChanges = view.feeder().gridChanges() - gridChangesBefore;
    EXPECT_LE(gridChanges, quint64(elapsedMs / TerminalPanelFeeder::kFrameMs + 2))
        << "more than one emulator resize a frame";
    EXPECT_TRUE(peer->isConnected());
    EXPECT_EQ(engineer.state(), SessionState::active);
    std::cout << "[ flood    ] resize: " << kResizes + 1 << " RESIZEs, " << gridChanges
              << " grid changes of the mirror in " << elapsedMs << " ms" << std::endl;
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "a storm of RESIZEs between 80x24 and 1000x500");
}

// A command that prints without end until its time limit (`yes`), run by the
// agent: what it prints is read as it comes and all but the kept head thrown
// away, the loop keeps turning while it runs and once it is ended (its head
// shown on the agent's monitor), and the next call is answered.
TEST_F(FloodTest, ACommandThatPrintsWithoutEndKeepsTheLoopTurning)
{
    constexpr int kLimitMs = 4000;
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    std::map<std::string, nlohmann::json> results;
    QObject context;
    QObject::connect(peer, &FakeBackendConnection::textReceived, &context, [&](const QByteArray& frame) {
        const nlohmann::json message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
        if (message.is_object() && message.value("type", "") == "MCP_TOOL_RESULT")
            results[message.value("callId", "")] = message;
    });

    FloodProbe probe;
    peer->sendJson({{"type", "MCP_TOOL_CALL"},
                    {"callId", "yes"},
                    {"tool", "run_shell_command"},
                    {"arguments", {{"command", "yes"}, {"timeoutMs", kLimitMs}}}});
    ASSERT_TRUE(loopUntil([&] { return results.count("yes") > 0; }, kLimitMs + 60000));
    peer->sendJson({{"type", "MCP_TOOL_CALL"},
                    {"callId", "after"},
                    {"tool", "get_system_info"},
                    {"arguments", nlohmann::json::object()}});
    ASSERT_TRUE(loopUntil([&] { return results.count("after") > 0; }, kWaitMs));
    std::cout << "[ flood    ] yes: " << results["yes"].dump().substr(0, 160) << std::endl;
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, "yes until its time limit, run by the agent");
}

namespace {

// Long chat messages, each sent once the program has taken the one before (the
// backend runs in this process: frames queued at once would count its own
// buffers), and what the history file says of them afterwards.
constexpr qsizetype kLongMessageBytes = 15 * 1024 * 1024;

std::string longContent(int n) { return std::string(kLongMessageBytes, 'x') + " " + std::to_string(n); }

// Each line of `path` whose chatId starts with `prefix`: its number and the length of its content.
std::map<int, std::size_t> longLinesIn(const QString& path, const std::string& prefix)
{
    std::map<int, std::size_t> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const nlohmann::json object = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!object.is_object())
            continue;
        const std::string id = object.value("chatId", "");
        if (id.rfind(prefix, 0) != 0)
            continue;
        const std::string content = object.value("content", "");
        const int n = std::stoi(id.substr(prefix.size()));
        lines[n] = content == longContent(n) ? content.size() : 0;
    }
    return lines;
}

}  // namespace

// 100 engineer lines of 15 MiB: the conversation keeps only a window of them in
// memory, the shell still echoes, every line is in the history whole, and the
// oldest reads back from there as it was said.
TEST_F(FloodTest, LongEngineerLinesAreHeldOnlyInAWindow)
{
    // Under AddressSanitizer each line costs seconds and the bounds are not
    // checked: a few lines still show that nothing is lost.
    constexpr int kLines = kFloodBoundsApply ? 100 : 8;
    FakeBackendConnection* peer = joinedEngineer();
    ASSERT_NE(peer, nullptr);
    OutputTail output(*peer);
    FloodProbe probe;
    for (int i = 0; i < kLines; ++i) {
        peer->sendJson({{"type", "HUMAN_CHAT_MSG"},
                        {"chatId", "long-" + std::to_string(i)},
                        {"role", "engineer"},
                        {"content", longContent(i)}});
        ASSERT_TRUE(loopUntil([&] { return c().engineer().messages().size() > i; }, kWaitMs)) << i;
        probe.sampleMemory();
    }
    sendInput(*peer, "echo long-$((40+2))\n");
    EXPECT_TRUE(loopUntil([&] { return output.contains("long-42"); }, kWaitMs));
    const HeldConversation& chat = c().engineer().conversation();
    EXPECT_LE(chat.heldChars(), std::max<qsizetype>(HeldConversation::kMostHeldChars, kLongMessageBytes + 16));
    EXPECT_FALSE(c().engineer().messages().last().isEvicted);
    EXPECT_TRUE(c().engineer().messages().first().isEvicted);
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, std::to_string(kLines) + " engineer chat lines of 15 MiB");

    const Result<ChatMessage> oldest = c().engineer().readMessage(0);
    ASSERT_TRUE(oldest.ok()) << oldest.error().toStdString();
    EXPECT_EQ(oldest.value().content.toStdString(), longContent(0));
    const std::map<int, std::size_t> lines = longLinesIn(h.humanHistoryPath(), "long-");
    ASSERT_EQ(lines.size(), std::size_t(kLines));
    for (const auto& [n, length] : lines)
        EXPECT_EQ(length, longContent(n).size()) << n;
}

// 31 agent messages of 15 MiB: the same, with the next tool call answered.
TEST_F(FloodTest, LongAgentMessagesAreHeldOnlyInAWindow)
{
    constexpr int kMessages = kFloodBoundsApply ? 31 : 4;
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    FloodProbe probe;
    for (int i = 0; i < kMessages; ++i) {
        peer->sendJson(
            {{"type", "AGENT_CHAT_MSG"}, {"chatId", "long-" + std::to_string(i)}, {"content", longContent(i)}});
        ASSERT_TRUE(loopUntil([&] { return c().agent().messages().size() > i; }, kWaitMs)) << i;
        probe.sampleMemory();
    }
    peer->sendJson({{"type", "MCP_TOOL_CALL"},
                    {"callId", "after-long"},
                    {"tool", "get_system_info"},
                    {"arguments", nlohmann::json::object()}});
    EXPECT_TRUE(loopUntil([&] { return !framesOfType(*peer, "MCP_TOOL_RESULT").empty(); }, kWaitMs));
    EXPECT_FALSE(c().agent().messages().last().isEvicted);
    EXPECT_TRUE(c().agent().messages().first().isEvicted);
    EXPECT_FLOOD_WITHIN_BOUNDS(probe, std::to_string(kMessages) + " agent chat messages of 15 MiB");

    const Result<ChatMessage> oldest = c().agent().readMessage(0);
    ASSERT_TRUE(oldest.ok()) << oldest.error().toStdString();
    EXPECT_EQ(oldest.value().content.toStdString(), longContent(0));
    const std::map<int, std::size_t> lines = longLinesIn(h.agentHistoryPath(QStringLiteral("agent-uuid-1")), "long-");
    ASSERT_EQ(lines.size(), std::size_t(kMessages));
    for (const auto& [n, length] : lines)
        EXPECT_EQ(length, longContent(n).size()) << n;
}
