// Upload throughput: 1 GiB in 1 MiB chunks with an announced SHA-256, pushed into
// InboundUploadController on the event loop (the chunks as the engineer link would
// hand them over, each copied out of a page-cached source file). Printed beside
// the floor measured in the same run: the lower of `openssl dgst -sha256` alone
// and a plain write of the same bytes (`dd bs=1M`) to the same file system, both
// after one warm-up read. Also printed: the longest gap between 10 ms timer
// ticks during the upload (event-loop stall) and the peak resident memory.
//
// Usage: upload_bench [MiB] [rounds]   (defaults 1024 and 3; the median round's ratio counts)

#include "platform/paths.h"
#include "services/audit_logger.h"
#include "services/inbound_upload_controller.h"
#include "services/upload_settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr qint64 kChunk = 1024 * 1024;
const QString kUploadId = QStringLiteral("b3c1e2d4-5f60-4718-9a2b-3c4d5e6f7a8b");

bool writeSource(const QString& path, qint64 chunks)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<QByteArray> pool(8, QByteArray(kChunk, Qt::Uninitialized));
    for (QByteArray& block : pool)
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), kChunk / 4);
    for (qint64 i = 0; i < chunks; ++i) {
        QByteArray block = pool[i % pool.size()];
        std::memcpy(block.data(), &i, sizeof i);  // every chunk distinct
        if (file.write(block) != kChunk)
            return false;
    }
    return file.flush();
}

void readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    while (file.read(buffer.data(), kChunk) > 0) {
    }
}

// Runs a tool and returns its wall time in seconds (negative on failure).
double timeTool(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (output)
        *output = process.readAllStandardOutput();
    return seconds;
}

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The longest gap between 10 ms ticks of an otherwise idle loop: what the
// machine's own scheduling adds, to read the upload's figure against.
double idleTickGapMs(int durationMs)
{
    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    double longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    QTimer::singleShot(durationMs, &loop, &QEventLoop::quit);
    sinceTick.start();
    ticker.start();
    loop.exec();
    return longest;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct UploadRun {
    double seconds = -1;
    double maxTickGapMs = 0;
    double maxCallMs = 0;     // the longest loop turn reading a chunk and in onChunk/onCommit (wall)
    double maxCallCpuMs = 0;  // the same turn's CPU time: the part preemption cannot inflate
    bool verified = false;
};

// Feeds the chunks one per loop turn, pausing while the writers' backlog is full.
UploadRun runUpload(const QString& workDir, const QString& source, qint64 chunks, const QString& sha256)
{
    Paths paths = Paths::under(workDir);
    QDir().mkpath(paths.downloadsDir);
    UploadSettingsStore settings(paths);
    AuditLogger logger(paths.documentsDir);
    (void)logger.startSession(QStringLiteral("1700000000000"), QStringLiteral("bench"));

    UploadRun run;
    QEventLoop loop;
    QElapsedTimer clock;
    InboundUploadController controller(
        &logger,
        [&](const OrderedJson& message) {
            if (message["type"] != "UPLOAD_RESULT")
                return;
            run.seconds = clock.nsecsElapsed() / 1e9;
            run.verified = message["ok"] == true && message.value("sha256Actual", "") == sha256.toStdString();
            if (!run.verified)
                std::fprintf(stderr, "upload failed: %s\n", message.dump().c_str());
            loop.quit();
        },
        &settings);

    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return run;
    qint64 next = 0;
    bool paused = false;
    bool scheduled = false;
    std::function<void()> pump;
    auto schedule = [&] {
        if (!scheduled && !paused && next < chunks) {
            scheduled = true;
            QMetaObject::invokeMethod(&controller, [&] { pump(); }, Qt::QueuedConnection);
        }
    };
    pump = [&] {
        scheduled = false;
        if (paused || next >= chunks)
            return;
        QElapsedTimer call;
        call.start();
        const double cpuBefore = threadCpuMs();
        controller.onChunk(kUploadId, static_cast<quint32>(next), input.read(kChunk));
        if (++next == chunks)
            controller.onCommit({{"type", "UPLOAD_COMMIT"}, {"uploadId", kUploadId.toStdString()}});
        run.maxCallMs = std::max(run.maxCallMs, call.nsecsElapsed() / 1e6);
        run.maxCallCpuMs = std::max(run.maxCallCpuMs, threadCpuMs() - cpuBefore);
        schedule();
    };
    QObject::connect(&controller, &InboundUploadController::writeBacklogChanged, [&](bool full) {
        paused = full;
        schedule();
    });

    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.maxTickGapMs = std::max(run.maxTickGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });

    controller.onBegin({{"type", "UPLOAD_BEGIN"},
                        {"uploadId", kUploadId.toStdString()},
                        {"relativePath", "upload.bin"},
                        {"bytesExpected", chunks * kChunk},
                        {"sha256Expected", sha256.toUpper().toStdString()}});
    clock.start();
    sinceTick.start();
    ticker.start();
    schedule();
    loop.exec();
    ticker.stop();
    QFile::remove(paths.downloadsDir + QStringLiteral("/upload.bin"));
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 chunks = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    QTemporaryDir work;
    const QString source = work.path() + QStringLiteral("/source.bin");
    if (!writeSource(source, chunks)) {
        std::fprintf(stderr, "cannot write the source file in %s\n", qPrintable(work.path()));
        return 1;
    }
    const double megabytes = chunks * kChunk / 1e6;

    double bestHash = 1e9, bestWrite = 1e9, bestUpload = 1e9, worstGap = 0, idleGap = 0, worstCall = 0,
           worstCallCpu = 0;
    QString sha256;
    bool verified = true;
    std::vector<double> ratios;
    // Every timed phase starts from a clean page cache (no dirty pages left by
    // the phase before), after one warm-up read of the source.
    auto prepare = [&] {
        timeTool(QStringLiteral("sync"), {});
        readWhole(source);
    };
    for (int round = 0; round < rounds; ++round) {
        prepare();
        QByteArray digestLine;
        const double hash = timeTool(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), source},
                                     &digestLine);
        sha256 = QString::fromLatin1(digestLine.trimmed().split(' ').last());
        prepare();
        const QString copy = work.path() + QStringLiteral("/floor.bin");
        const double write = timeTool(QStringLiteral("dd"), {QStringLiteral("if=") + source, QStringLiteral("of=") + copy,
                                                             QStringLiteral("bs=1M"), QStringLiteral("status=none")});
        QFile::remove(copy);
        if (hash < 0 || write < 0 || sha256.size() != 64) {
            std::fprintf(stderr, "floor tools failed (openssl %.3f s, dd %.3f s)\n", hash, write);
            return 1;
        }
        prepare();
        const UploadRun upload = runUpload(work.path() + QStringLiteral("/round%1").arg(round), source, chunks, sha256);
        verified = verified && upload.verified;
        const double roundRatio = (megabytes / upload.seconds) / std::min(megabytes / hash, megabytes / write);
        ratios.push_back(roundRatio);
        std::printf("round %d: openssl %.0f MB/s, dd %.0f MB/s, upload %.0f MB/s (%.2f of the lower), "
                    "longest tick gap %.1f ms\n",
                    round + 1, megabytes / hash, megabytes / write, megabytes / upload.seconds, roundRatio,
                    upload.maxTickGapMs);
        idleGap = std::max(idleGap, idleTickGapMs(static_cast<int>(upload.seconds * 1000)));
        bestHash = std::min(bestHash, hash);
        bestWrite = std::min(bestWrite, write);
        bestUpload = std::min(bestUpload, upload.seconds);
        worstGap = std::max(worstGap, upload.maxTickGapMs);
        worstCall = std::max(worstCall, upload.maxCallMs);
        worstCallCpu = std::max(worstCallCpu, upload.maxCallCpuMs);
    }

    const double floorRate = std::min(megabytes / bestHash, megabytes / bestWrite);
    const double uploadRate = megabytes / bestUpload;
    // Each round's upload against the floor measured just before it; the median
    // round is the verdict, since a shared machine's load swings between rounds.
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    std::printf("\nupload of %lld MiB in 1 MiB chunks with SHA-256 (controller driven on the loop)\n",
                static_cast<long long>(chunks));
    std::printf("  upload (best)     %8.0f MB/s\n", uploadRate);
    std::printf("  floor (best)      %8.0f MB/s  (lower of openssl dgst %.0f MB/s and plain write %.0f MB/s)\n",
                floorRate, megabytes / bestHash, megabytes / bestWrite);
    std::printf("  ratio to floor    %8.2f      (median round; budget >= 0.80: %s)\n", ratio,
                ratio >= 0.8 ? "met" : "MISSED");
    std::printf("  longest tick gap  %8.1f ms   (budget <= 50 ms: %s; an idle loop as long: %.1f ms)\n", worstGap,
                worstGap <= 50 ? "met" : "MISSED", idleGap);
    std::printf("  longest loop turn %8.1f ms   (%.1f ms of it on the CPU: reading one chunk and handing it over)\n",
                worstCall, worstCallCpu);
    std::printf("  peak resident     %8lld KiB\n", static_cast<long long>(peakResidentKiB()));
    std::printf("  digest verified   %s\n", verified ? "yes" : "NO");
    return verified ? 0 : 1;
}
