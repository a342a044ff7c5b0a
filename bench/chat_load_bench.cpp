// Chat volume against the whole window (offscreen platform): 5,000 short
// engineer chat lines sent in one burst while the engineer's shell is up (with
// the chat shown, then the shell), one line of 15 MiB, then 3,000 streamed
// pieces of one agent reply. For each: how late the shell echo (or the next
// tool answer) that the backend sent right after the burst came back, the
// largest gap of the event loop until the window showed everything, and the
// resident memory before and after. Then the floods of very long messages: 100
// engineer lines and 31 agent messages of 15 MiB each, sent one after the other
// as the program takes them, with the resident memory before, at its peak and
// after, the largest gap of the event loop and how late the next answer came.
//
//   chat_load_bench [chat lines, default 5000] [streamed pieces, default 3000] [long messages, default 100]

#include "support/fake_backend.h"
#include "support/load_probes.h"
#include "support/plain_shell_environment.h"
#include "support/window_fakes.h"
#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble_list.h"
#include "ui/chat/human_chat_panel.h"
#include "ui/widgets/theme.h"
#include "ui/window/main_screen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>

namespace {

// Drives the window and a fake backend inside one process and one event loop, so CPU readings
// cover both sides. Each scenario queues its messages on the backend connection, queues a request
// with a recognisable answer behind them, and lets a FrameWatch time that answer. It then switches
// to the tab concerned, waits until the rows are there and returns the figures in a Burst, which
// is printed only after all scenarios have run. The engineer session has to be active before the
// chat bursts, and the agent tunnel paired before the streamed reply.
constexpr int kWaitMs = 600000;

// Ten minutes is the limit for one condition. The burst functions report a false result on stderr
// and still return their figures, while the setup in main gives up.
bool waitFor(const std::function<bool()>& done) { return runUntil(done, kWaitMs); }

// Milliseconds from now until `peer` sends a text frame that contains `marker`.
class FrameWatch {
public:
    // The clock starts here, so create the watch right before sending the request it is meant to
    // time. The handler captures `this`, so a watch has to stay where it was built; the destructor
    // cuts the connection before the members go away.
    FrameWatch(FakeBackendConnection& peer, QByteArray marker) : m_marker(std::move(marker))
    {
        m_since.start();
        m_connection = QObject::connect(&peer, &FakeBackendConnection::textReceived, [this, &peer] {
            // Looks only at the newest recorded frame, so the peer has to be recording. Once m_ms
            // is set, later matches are ignored and the first arrival stands.
            if (m_ms < 0 && frameHasMarker(peer.textFrames().last()))
                m_ms = m_since.nsecsElapsed() / 1e6;
        });
    }
    ~FrameWatch() { QObject::disconnect(m_connection); }
    bool seen() const { return m_ms >= 0; }
    double ms() const { return m_ms; }

private:
    bool frameHasMarker(const QByteArray& frame) const
    {
        // The raw search settles the tool answer, whose marker is plain JSON text, without
        // parsing. That marker has no space after the colon, so it relies on compactly written
        // JSON.
        if (frame.contains(m_marker))
            return true;
        // Shell output travels in Base64.
        const nlohmann::json parsed = nlohmann::json::parse(frame.toStdString(), nullptr, false);
        // Parsing runs with exceptions off: malformed text gives a discarded value, which is not
        // an object and ends here as no match.
        if (!parsed.is_object() || parsed.value("type", "") != "OUTPUT")
            return false;
        return QByteArray::fromBase64(QByteArray::fromStdString(parsed.value("data", ""))).contains(m_marker);
    }

    QByteArray m_marker;
    QElapsedTimer m_since;
    QMetaObject::Connection m_connection;
    double m_ms = -1;
};

// The times have different starting points: answerMs counts from the request sent after the burst,
// while answerCpuMs and shownMs count from just before the first message. rowUpdates is the growth
// during the burst, not the list's total.
struct Burst {
    double answerMs = 0;
    double answerCpuMs = 0;
    double shownMs = 0;
    double largestGapMs = 0;
    qint64 rssBeforeKiB = 0;
    qint64 rssAfterKiB = 0;
    quint64 rowUpdates = 0;
};

// `lines` engineer lines sent at once; each says `text`, or its own number when `text` is empty.
Burst engineerChatBurst(MainScreen& window, FakeBackendConnection& peer, int lines, const std::string& idPrefix,
                        const std::string& text = {})
{
    Burst burst;
    burst.rssBeforeKiB = residentKiB();
    ChatBubbleList* list = window.humanChat()->messageList();
    // The list keeps rows from earlier bursts, so the target is relative: if rowsEnd() is 5000
    // here and 5000 lines are sent, the wait below ends at 10000.
    const int before = list->rowsEnd();
    const quint64 updatesBefore = list->rowUpdates();
    GapMeter gaps;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuMs();
    for (int i = 0; i < lines; ++i) {
        peer.sendJson({{"type", "HUMAN_CHAT_MSG"},
                       {"chatId", idPrefix + std::to_string(i)},
                       {"role", "engineer"},
                       {"content", text.empty() ? "第 " + std::to_string(i) + " 行" : text}});
    }
    FrameWatch echo(peer, "echo-marker-42");
    // The terminal echoes the typed line with `$((40+2))` still in it, which does not match. Only
    // the shell's own output contains "echo-marker-42", so the watch proves that the shell ran the
    // command.
    peer.sendJson({{"type", "INPUT"}, {"data", QByteArray("echo echo-marker-$((40+2))\n").toBase64().toStdString()}});
    if (!waitFor([&] { return echo.seen(); }))
        std::fprintf(stderr, "the shell echo never came back\n");
    burst.answerMs = echo.ms();
    burst.answerCpuMs = processCpuMs() - cpuBefore;
    // The user turns to the chat: it makes its rows now.
    window.controller().switchTab(MainScreenController::HumanChatTab);
    if (!waitFor([&] { return list->rowsEnd() >= before + lines; }))
        std::fprintf(stderr, "the chat never showed every line\n");
    burst.shownMs = clock.nsecsElapsed() / 1e6;
    // Another 100 ms of event loop brings work left over from the last rows into the gap, memory
    // and row readings below.
    runFor(100);
    burst.largestGapMs = gaps.largestMs();
    burst.rssAfterKiB = residentKiB();
    burst.rowUpdates = list->rowUpdates() - updatesBefore;
    return burst;
}

// Every piece carries the same chatId, so together they form one reply. Its end is recognised by
// the last row no longer streaming, not by a number of rows as in the engineer bursts.
Burst streamedReply(MainScreen& window, FakeBackendConnection& peer, int pieces)
{
    Burst burst;
    burst.rssBeforeKiB = residentKiB();
    ChatBubbleList* list = window.agentChat()->messageList();
    const quint64 updatesBefore = list->rowUpdates();
    GapMeter gaps;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuMs();
    for (int i = 0; i < pieces; ++i) {
        nlohmann::ordered_json delta = {
            {"type", "AGENT_CHAT_DELTA"}, {"chatId", "reply-1"}, {"delta", "片段 " + std::to_string(i) + " "}};
        // Only the last piece carries the stop reason; without it the wait for the end of
        // streaming would run into its time limit. With a single piece, the first is also the
        // last.
        if (i == pieces - 1)
            delta["stopReason"] = "end_turn";
        peer.sendJson(delta);
    }
    FrameWatch answer(peer, "\"callId\":\"after-reply\"");
    // Sent behind all the pieces, so its answer shows how long a tool call is held up by a reply
    // still being worked through.
    peer.sendJson({{"type", "MCP_TOOL_CALL"},
                   {"callId", "after-reply"},
                   {"tool", "run_shell_command"},
                   {"arguments", {{"command", "echo done"}}}});
    if (!waitFor([&] { return answer.seen(); }))
        std::fprintf(stderr, "the tool call was never answered\n");
    burst.answerMs = answer.ms();
    burst.answerCpuMs = processCpuMs() - cpuBefore;
    window.controller().switchTab(MainScreenController::AgentChatTab);
    // The row count is tested first because an empty list would make the index -1.
    if (!waitFor([&] { return list->rowCount() > 0 && !list->row(list->rowCount() - 1)->message().isStreaming; }))
        std::fprintf(stderr, "the reply never ended on screen\n");
    burst.shownMs = clock.nsecsElapsed() / 1e6;
    runFor(100);
    burst.largestGapMs = gaps.largestMs();
    burst.rssAfterKiB = residentKiB();
    burst.rowUpdates = list->rowUpdates() - updatesBefore;
    return burst;
}

// Long messages sent one at a time, each when the program has taken the one
// before (the backend runs in this process: a burst queued at once would count
// its own buffers), then the echo or tool call of `answer`.
struct LongFlood {
    double answerMs = 0;
    double largestGapMs = 0;
    qint64 rssBeforeKiB = 0;
    qint64 rssPeakKiB = 0;
    qint64 rssAfterKiB = 0;
};

LongFlood longMessages(FakeBackendConnection& peer, int count, const std::function<qsizetype()>& taken,
                       const std::function<nlohmann::ordered_json(int)>& message,
                       const std::function<void(FrameWatch*&)>& answer)
{
    LongFlood flood;
    malloc_trim(0);
    flood.rssBeforeKiB = residentKiB();
    flood.rssPeakKiB = flood.rssBeforeKiB;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { flood.rssPeakKiB = std::max(flood.rssPeakKiB, residentKiB()); });
    sampler.start(5);
    GapMeter gaps;
    const qsizetype before = taken();
    for (int i = 0; i < count; ++i) {
        peer.sendJson(message(i));
        if (!waitFor([&] { return taken() >= before + i + 1; })) {
            std::fprintf(stderr, "long message %d was never taken\n", i);
            break;
        }
        flood.rssPeakKiB = std::max(flood.rssPeakKiB, residentKiB());
    }
    FrameWatch* watch = nullptr;
    answer(watch);
    if (!waitFor([&] { return watch->seen(); }))
        std::fprintf(stderr, "the answer after the long messages never came\n");
    flood.answerMs = watch->ms();
    delete watch;
    runFor(500);
    flood.largestGapMs = gaps.largestMs();
    flood.rssPeakKiB = std::max(flood.rssPeakKiB, residentKiB());
    malloc_trim(0);
    flood.rssAfterKiB = residentKiB();
    return flood;
}

void printLong(const char* what, const char* answer, const LongFlood& flood)
{
    std::printf("%s: %s %.1f ms after the last; RSS before %lld KiB, peak %lld KiB, after %lld KiB; "
                "largest event-loop gap %.1f ms\n",
                what, answer, flood.answerMs, static_cast<long long>(flood.rssBeforeKiB),
                static_cast<long long>(flood.rssPeakKiB), static_cast<long long>(flood.rssAfterKiB),
                flood.largestGapMs);
}

void print(const char* what, const char* answer, const Burst& burst)
{
    std::printf("%s: %s after %.1f ms (%.1f ms of CPU, both sides, from the first message); all shown after %.1f ms; "
                "largest event-loop gap %.1f ms; "
                "RSS %lld KiB before, %lld KiB after; %llu rows made or updated\n",
                what, answer, burst.answerMs, burst.answerCpuMs, burst.shownMs, burst.largestGapMs,
                static_cast<long long>(burst.rssBeforeKiB), static_cast<long long>(burst.rssAfterKiB),
                static_cast<unsigned long long>(burst.rowUpdates));
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::applyDarkTheme(app);
    const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int pieces = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3000;
    const int longCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
    const std::string fifteenMiB(15 * 1024 * 1024, 'x');

    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("home")));
    PlainShellEnvironment shell(dir.filePath(QStringLiteral("home")));
    FakeBackend backend;
    if (!backend.start())
        return 1;
    ControllerEnvironment env;
    env.paths = Paths::under(dir.filePath(QStringLiteral("window")));
    env.defaultBackendUrl = backend.baseUrl();
    env.linkLogSink = [](const QString&) {};
    env.hardwareIdReader = [] { return std::make_unique<window_fakes::FixedHardwareIdReader>(); };
    env.audioRecorder = [] { return std::make_unique<window_fakes::QuietRecorder>(); };
    env.audioPlayer = [] { return std::make_unique<window_fakes::QuietPlayer>(); };
    MainScreen window(StartupValues{}, std::move(env));
    window.show();
    MainScreenController& controller = window.controller();
    if (!QTest::qWaitForWindowExposed(&window) || !waitFor([&] { return controller.isReady(); })) {
        std::fprintf(stderr, "the window did not come up\n");
        return 1;
    }

    controller.connectHuman();
    FakeBackendConnection* engineer = backend.waitForConnection();
    if (!engineer)
        return 1;
    engineer->sendJson({{"type", "INIT"}, {"columns", 100}, {"rows", 30}});
    if (!waitFor([&] {
            return controller.engineer().state() == SessionState::active && controller.engineer().shellRunning();
        }))
        return 1;
    runFor(300);  // the shell's first prompt
    // First with the chat on screen, then while the user watches the shell.
    controller.switchTab(MainScreenController::HumanChatTab);
    const Burst chat = engineerChatBurst(window, *engineer, lines, "seen-");
    controller.switchTab(MainScreenController::HumanTerminalTab);
    const Burst chatUnseen = engineerChatBurst(window, *engineer, lines, "unseen-");
    controller.switchTab(MainScreenController::HumanChatTab);
    const Burst hugeLine = engineerChatBurst(window, *engineer, 1, "huge-", fifteenMiB);
    const LongFlood longLines = longMessages(
        *engineer, longCount, [&] { return controller.engineer().messages().size(); },
        [&](int i) {
            return nlohmann::ordered_json{{"type", "HUMAN_CHAT_MSG"},
                                          {"chatId", "long-" + std::to_string(i)},
                                          {"role", "engineer"},
                                          {"content", fifteenMiB}};
        },
        [&](FrameWatch*& watch) {
            watch = new FrameWatch(*engineer, "echo-marker-43");
            engineer->sendJson(
                {{"type", "INPUT"}, {"data", QByteArray("echo echo-marker-$((40+3))\n").toBase64().toStdString()}});
        });

    controller.agent().setCodeField(QStringLiteral("12345678"));
    controller.connectAgent();
    FakeBackendConnection* agent = backend.waitForConnection();
    if (!agent)
        return 1;
    agent->sendJson({{"type", "AGENT_TUNNEL_OPEN"}, {"agentId", "a-1"}, {"agentUuid", "u-1"}});
    if (!waitFor([&] { return controller.agent().tunnelState() == TunnelState::paired; }))
        return 1;
    const Burst reply = streamedReply(window, *agent, pieces);
    const int longAgentCount = std::max(1, longCount * 31 / 100);
    const LongFlood longAgent = longMessages(
        *agent, longAgentCount, [&] { return controller.agent().messages().size(); },
        [&](int i) {
            return nlohmann::ordered_json{
                {"type", "AGENT_CHAT_MSG"}, {"chatId", "long-" + std::to_string(i)}, {"content", fifteenMiB}};
        },
        [&](FrameWatch*& watch) {
            watch = new FrameWatch(*agent, "\"callId\":\"after-long\"");
            agent->sendJson({{"type", "MCP_TOOL_CALL"},
                             {"callId", "after-long"},
                             {"tool", "get_system_info"},
                             {"arguments", nlohmann::json::object()}});
        });

    char what[64];
    std::snprintf(what, sizeof what, "%d engineer chat lines", lines);
    print(what, "shell echo", chat);
    std::snprintf(what, sizeof what, "%d engineer chat lines, shell tab shown", lines);
    print(what, "shell echo", chatUnseen);
    print("one 15 MiB engineer line, chat shown", "shell echo", hugeLine);
    std::snprintf(what, sizeof what, "%d streamed pieces", pieces);
    print(what, "next tool answer", reply);
    std::snprintf(what, sizeof what, "%d engineer lines of 15 MiB, chat shown", longCount);
    printLong(what, "shell echo", longLines);
    std::snprintf(what, sizeof what, "%d agent messages of 15 MiB, chat shown", longAgentCount);
    printLong(what, "next tool answer", longAgent);
    return 0;
}
