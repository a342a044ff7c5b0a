// Shell output throughput: `cat` of a large base64 file through the shell bridge
// with the audit session open and the transfer monitor attached, beside the
// floor of the same file through a bare pseudo-terminal (`script`), measured in
// the same run. Prints MB/s, the ratio to the floor and the longest event-loop
// stall seen during the relay.
//
//   relay_bench [MiB of base64 output, default 256] [rounds, default 3]

#include "services/audit/audit_logger.h"
#include "services/engineer/pty_bridge_service.h"
#include "services/engineer/zmodem_monitor.h"
#include "support/pty_floor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Sends one file down three paths in every round: a bare pseudo-terminal, the bridge alone, and
// the bridge with audit and monitor. A bridge run builds fresh objects, types a command and spins
// an event loop until the shell exits, while signal handlers add to its Run. main divides the file
// size by the elapsed time, so the counted bytes of a bridge run serve only for the average chunk
// size. Speeds keep the best round, stalls the worst.
struct Run {
    double seconds = 0;
    qint64 bytes = 0;
    qint64 maxStallMs = 0;
    qint64 chunks = 0;
    double cpuSeconds = 0;
};

double processCpuSeconds();

Run bridgeRun(const QString& file, const QString& documents, bool withAudit)
{
    AuditLogger logger(documents);
    ZmodemMonitor monitor;
    PtyBridgeService bridge(logger);  // records only while its session is open
    if (withAudit) {
        if (!logger.startSession(QString::number(QDateTime::currentMSecsSinceEpoch()), QStringLiteral("bench")).ok())
            std::fprintf(stderr, "cannot open the audit session\n");
        bridge.attachMonitor(&monitor);
    }
    Run run;
    qint64 textChars = 0;
    QObject::connect(&bridge, &PtyBridgeService::onOutput, [&run](const QByteArray& chunk) {
        run.bytes += chunk.size();
        ++run.chunks;
    });
    QObject::connect(&bridge, &PtyBridgeService::terminalOutput,
                     [&textChars](const QString& text) { textChars += text.size(); });

    QEventLoop loop;
    QObject::connect(&bridge, &PtyBridgeService::onExit, &loop, &QEventLoop::quit);
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { run.maxStallMs = std::max(run.maxStallMs, sinceTick.restart()); });

    bridge.start(false, 200, 50);
    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    ticker.start();
    bridge.write(QStringLiteral("exec cat '%1'\n").arg(file).toUtf8());
    const double cpuBefore = processCpuSeconds();
    loop.exec();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.cpuSeconds = processCpuSeconds() - cpuBefore;
    logger.endSession();
    return run;
}

// Covers all threads of this process but not the child that runs cat.
double processCpuSeconds() { return std::clock() / double(CLOCKS_PER_SEC); }

// Decimal megabytes: 268,435,456 bytes (256 MiB) in 2 s give 134.2 MB/s.
double mbPerSecond(qint64 bytes, double seconds) { return bytes / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mebibytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir dir;
    // Both variables are set before the first bridge starts, since a child process inherits the
    // environment as it is at its launch.
    qputenv("SHELL", "/bin/sh");
    qputenv("HOME", dir.path().toUtf8());
    const QString file = dir.path() + QStringLiteral("/output.b64");
    if (!makeBase64File(file, mebibytes)) {
        std::fprintf(stderr, "cannot create the test file\n");
        return 1;
    }
    const qint64 size = QFileInfo(file).size();
    std::printf("relaying %.1f MiB of base64 text, best of %d rounds\n", size / 1048576.0, rounds);

    double floorBest = 0, bareBest = 0, fullBest = 0;
    std::vector<double> roundRatios;  // bridge+audit+monitor against the floor of the same round
    qint64 fullStall = 0, bareStall = 0;
    for (int round = 0; round < rounds; ++round) {
        // Filled by position, so `seconds` and `bytes` have to stay the first two fields of Run.
        const Run floor{barePtySeconds(file), size};
        const Run bare = bridgeRun(file, dir.path() + QStringLiteral("/documents"), false);
        const Run full = bridgeRun(file, dir.path() + QStringLiteral("/documents"), true);
        // The audit files of a round are not needed any more.
        QDir(dir.path() + QStringLiteral("/documents")).removeRecursively();
        // The lower bound of 1 on the chunk count avoids a division by zero when a run produced no
        // output.
        std::printf("round %d: floor %.1f MB/s; bridge %.1f MB/s (%.0f-byte chunks, %.2f s CPU); "
                    "bridge+audit+monitor %.1f MB/s (%.0f-byte chunks, %.2f s CPU)\n",
                    round + 1, mbPerSecond(floor.bytes, floor.seconds), mbPerSecond(size, bare.seconds),
                    double(bare.bytes) / std::max<qint64>(1, bare.chunks), bare.cpuSeconds,
                    mbPerSecond(size, full.seconds), double(full.bytes) / std::max<qint64>(1, full.chunks),
                    full.cpuSeconds);
        // The two speeds were measured moments apart, so a slow spell of the machine tends to hit
        // both and largely cancels out. The best values below may come from different rounds.
        roundRatios.push_back(mbPerSecond(size, full.seconds) / mbPerSecond(floor.bytes, floor.seconds));
        floorBest = std::max(floorBest, mbPerSecond(floor.bytes, floor.seconds));
        bareBest = std::max(bareBest, mbPerSecond(size, bare.seconds));
        fullBest = std::max(fullBest, mbPerSecond(size, full.seconds));
        fullStall = std::max(fullStall, full.maxStallMs);
        bareStall = std::max(bareStall, bare.maxStallMs);
    }
    std::printf("floor (script -qfc cat):      %8.1f MB/s\n", floorBest);
    std::printf("bridge alone:                 %8.1f MB/s  %5.1f%% of floor  longest stall %lld ms\n", bareBest,
                100 * bareBest / floorBest, static_cast<long long>(bareStall));
    std::printf("bridge + audit + monitor:     %8.1f MB/s  %5.1f%% of floor  longest stall %lld ms  (budget 70%%)\n",
                fullBest, 100 * fullBest / floorBest, static_cast<long long>(fullStall));
    // With 3 rounds index 1 is the middle; with 4, index 2 is the upper of the two middle values.
    // There is at least one round, so the list is not empty.
    std::sort(roundRatios.begin(), roundRatios.end());
    std::printf("median of the per-round ratios:  %5.1f%%\n", 100 * roundRatios[roundRatios.size() / 2]);
    return 0;
}
