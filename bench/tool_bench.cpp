// Agent tool round trip: an MCP_TOOL_CALL of run_shell_command "echo hi" sent by
// the fake backend until its MCP_TOOL_RESULT arrives back there, through the real
// agent link, tunnel, executor and audit log. Printed beside its floor measured
// in the same run: spawning `sh -c "echo hi"` directly and waiting for it.
// Then 20 calls at once, with the largest stall of the event loop meanwhile.

#include "platform/paths.h"
#include "services/agent/agent_backend_connection_service.h"
#include "services/agent/agent_tunnel_service.h"
#include "services/agent/mcp_tool_executor.h"
#include "services/audit/audit_logger.h"
#include "support/fake_backend.h"
#include "support/load_probes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Each series makes 320 runs and records the last 300, which keeps start-up costs out of the
// median.
constexpr int kWarmup = 20;
constexpr int kRuns = 300;
constexpr int kConcurrent = 20;
constexpr int kConcurrentRounds = 5;

// Sorts its own copy. For 300 values it returns index 150, the upper of the two middle ones. The
// vector must not be empty, since index 0 would then be out of range.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double floorMs()
{
    std::vector<double> times;
    for (int i = 0; i < kWarmup + kRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        // system() hands the string to `sh -c` and waits, so the time covers the shell's start and
        // exit. A failed run is reported, but its time still counts.
        if (std::system("echo hi > /dev/null") != 0)
            std::fprintf(stderr, "floor command failed\n");
        if (i >= kWarmup)
            times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(times);
}

nlohmann::ordered_json toolCall(int id)
{
    return {{"type", "MCP_TOOL_CALL"},
            {"callId", std::string("c").append(std::to_string(id))},  // GCC 12 warns falsely on "c" + temporary
            {"tool", "run_shell_command"},
            {"arguments", {{"command", "echo hi"}}}};
}

// Spins the loop until the backend has received `count` text frames.
void waitForFrames(FakeBackendConnection& peer, int count)
{
    QEventLoop loop;
    QObject::connect(&peer, &FakeBackendConnection::textReceived, &loop, [&] {
        if (peer.textFrames().size() >= count)
            loop.quit();
    });
    // The wait ends after 60 s even if fewer frames have come, and the function returns the same
    // way in both cases.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Frames already received emit no further signal, so the loop is entered only while the count
    // is short.
    if (peer.textFrames().size() < count)
        loop.exec();
}

// nextId carries on by reference into the bursts, so no callId repeats: this phase uses c0 to c319
// and the bursts begin at c320.
double roundTripMs(FakeBackendConnection& peer, int& nextId)
{
    std::vector<double> times;
    for (int i = 0; i < kWarmup + kRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        // The target is a total, not a number of new frames, so it is taken before sending: with 7
        // frames present, the wait is for the 8th. Any text frame counts, whatever its callId.
        const int expected = static_cast<int>(peer.textFrames().size()) + 1;
        peer.sendJson(toolCall(nextId++));
        waitForFrames(peer, expected);
        if (i >= kWarmup)
            times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(times);
}

// The worst over all rounds, each field on its own: the slowest answer and the largest gap may
// come from different rounds.
struct Burst {
    double allAnsweredMs = 0;
    double largestGapMs = 0;
};

Burst concurrentCalls(FakeBackendConnection& peer, int& nextId)
{
    Burst worst;
    for (int round = 0; round < kConcurrentRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        // A fresh meter for each round, started before the calls go out, so the time spent sending
        // them counts towards the first gap.
        GapMeter gaps;
        const int expected = static_cast<int>(peer.textFrames().size()) + kConcurrent;
        for (int i = 0; i < kConcurrent; ++i)
            peer.sendJson(toolCall(nextId++));
        waitForFrames(peer, expected);
        worst.allAnsweredMs = std::max(worst.allAnsweredMs, clock.nsecsElapsed() / 1e6);
        worst.largestGapMs = std::max(worst.largestGapMs, gaps.largestMs());
    }
    return worst;
}

// The same meter on an idle loop for as long, to show the machine's own noise.
double idleGapMs(double durationMs)
{
    GapMeter gaps;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(durationMs), &loop, &QEventLoop::quit);
    loop.exec();
    return gaps.largestMs();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    AuditLogger audit(Paths::under(tmp.path()).documentsDir);
    if (!audit.startSession(QStringLiteral("agent_1700000000000"), QStringLiteral("bench")).ok())
        return 1;
    FakeBackend backend;
    if (!backend.start())
        return 1;
    AgentBackendConnectionService link;
    link.setLogSink([](const QString&) {});
    McpToolExecutor executor(audit);
    AgentTunnelService tunnel(&link, &executor, Clock());

    bool open = false;
    link.connect(backend.baseUrl(), QStringLiteral("12345678"), std::nullopt, QString(),
                 [&](std::optional<AgentConnectError> error) { open = !error; });
    FakeBackendConnection* peer = backend.waitForConnection();
    QElapsedTimer waited;
    waited.start();
    while (!open && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!peer || !open) {
        std::fprintf(stderr, "the agent link did not open\n");
        return 1;
    }

    // Tool calls are answered only inside a pairing.
    peer->sendJson({{"type", "AGENT_TUNNEL_OPEN"}, {"agentId", "bench"}});
    while (tunnel.state() != TunnelState::paired && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    int nextId = 0;
    const double floor = floorMs();
    const double roundTrip = roundTripMs(*peer, nextId);
    const Burst burst = concurrentCalls(*peer, nextId);
    const double idleGap = idleGapMs(burst.allAnsweredMs * kConcurrentRounds);
    const double ratio = roundTrip / floor;

    std::printf("floor: sh -c \"echo hi\" spawned and awaited, median of %d: %.3f ms\n", kRuns, floor);
    std::printf("MCP_TOOL_CALL run_shell_command \"echo hi\" round trip, median of %d: %.3f ms\n", kRuns, roundTrip);
    std::printf("ratio to floor: %.2f (budget <= 3.00) %s\n", ratio, ratio <= 3.0 ? "ok" : "OVER BUDGET");
    std::printf("%d concurrent calls x %d rounds: slowest round answered in %.1f ms; "
                "largest event-loop gap %.1f ms (budget <= 50) %s\n",
                kConcurrent, kConcurrentRounds, burst.allAnsweredMs, burst.largestGapMs,
                burst.largestGapMs <= 50.0 ? "ok" : "OVER BUDGET");
    std::printf("largest gap of the idle loop over as long: %.1f ms (the machine's own noise)\n", idleGap);
    return 0;
}
