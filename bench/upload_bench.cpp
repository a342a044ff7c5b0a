// Upload throughput end to end: a fake backend on its own thread pushes 1 GiB in
// 1 MiB binary chunks with an announced SHA-256 through a real loopback
// WebSocket into the engineer link, which hands them to InboundUploadController
// exactly as the session controller wires them (including the link pausing
// while the writers are behind). Timed from the first chunk sent to the
// UPLOAD_RESULT, and printed beside the floor measured in the same run: the
// lower of `openssl dgst -sha256` alone and a plain write of the same bytes
// (`dd bs=1M`) to the same file system, both after one warm-up read. Also
// printed: the longest gap between 10 ms timer ticks on the client's loop
// during the upload (event-loop stall), and the peak resident memory during an
// upload of a quarter of the size and of the whole size, which must not differ
// by more than noise if memory does not grow with the file. Like the
// application, it serves large buffers from the heap (tuneAllocatorForLargeBuffers).
//
// On Windows, which has neither tool, the floor's two halves are measured in
// this process the same way: the file through libcrypto's SHA-256 in 1 MiB
// reads, and a copy in plain 1 MiB reads and writes. Under Wine the sockets
// are slower than either (every call goes through the Wine server), so there a
// third floor counts too: the same bytes over a plain loopback TCP connection
// between two threads.
//
// Usage: upload_bench [MiB] [rounds]   (defaults 1024 and 3; the median round's ratio counts)

#include "platform/allocator_tuning.h"
#include "platform/paths.h"
#include "services/audit/audit_logger.h"
#include "services/engineer/backend_connection.h"
#include "services/uploads/inbound_upload_controller.h"
#include "services/uploads/upload_settings_store.h"
#include "support/fake_backend.h"
#include "support/process_memory.h"

#ifdef Q_OS_WIN
#include <QTcpServer>
#include <QTcpSocket>
#include <openssl/evp.h>
#include <thread>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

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

#ifndef Q_OS_WIN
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
#endif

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

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The engineer's end: a fake backend on a thread of its own, so that framing
// and sending the chunks does not run on the client's loop. It keeps at most a
// few MiB queued in its socket, as a real server streaming a file would.
class EngineerSide {
public:
    EngineerSide()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onThread([this] {
            m_backend = new FakeBackend;
            m_started = m_backend->start();
            QObject::connect(m_backend, &FakeBackend::newConnection,
                             [this](FakeBackendConnection* peer) { m_peer = peer; });
        });
    }
    ~EngineerSide()
    {
        onThread([this] {
            delete m_pump;
            delete m_backend;
        });
        m_thread.quit();
        m_thread.wait();
    }
    bool started() const { return m_started; }
    QString baseUrl() const { return m_backend->baseUrl(); }

    // Sends UPLOAD_BEGIN, the chunks read from `source`, then UPLOAD_COMMIT.
    // Returns at once; firstChunkNs() tells when the first chunk went out.
    void push(const QString& uploadId, const QString& source, qint64 chunks, const QString& sha256)
    {
        m_firstChunkNs = 0;
        QMetaObject::invokeMethod(&m_context, [=, this] { startPushing(uploadId, source, chunks, sha256); });
    }
    std::int64_t firstChunkNs() const { return m_firstChunkNs; }

private:
    static constexpr qint64 kMaxQueuedBytes = 8 * kChunk;

    void onThread(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

    void startPushing(const QString& uploadId, const QString& source, qint64 chunks, const QString& sha256)
    {
        auto input = std::make_shared<QFile>(source);
        if (!m_peer || !input->open(QIODevice::ReadOnly))
            return;
        m_peer->sendJson({{"type", "UPLOAD_BEGIN"},
                          {"uploadId", uploadId.toStdString()},
                          {"relativePath", "upload.bin"},
                          {"bytesExpected", chunks * kChunk},
                          {"sha256Expected", sha256.toUpper().toStdString()}});
        delete m_pump;
        m_pump = new QTimer;
        m_pump->setInterval(1);
        auto next = std::make_shared<qint64>(0);
        QObject::connect(m_pump, &QTimer::timeout, [=, this] {
            while (*next < chunks && m_peer->unsentBytes() < kMaxQueuedBytes) {
                const QByteArray frame = uploadChunkFrame(uploadId, quint32(*next), input->read(kChunk));
                if (*next == 0)
                    m_firstChunkNs = steadyNs();
                m_peer->sendBinary(frame);
                ++*next;
            }
            if (*next == chunks) {
                m_peer->sendJson({{"type", "UPLOAD_COMMIT"}, {"uploadId", uploadId.toStdString()}});
                m_pump->stop();
            }
        });
        m_pump->start();
    }

    QThread m_thread;
    QObject m_context;
    FakeBackend* m_backend = nullptr;
    FakeBackendConnection* m_peer = nullptr;
    QTimer* m_pump = nullptr;
    bool m_started = false;
    std::atomic<std::int64_t> m_firstChunkNs{0};
};

struct UploadRun {
    double seconds = -1;
    double maxTickGapMs = 0;
    qint64 peakResidentKiB = 0;
    bool verified = false;
};

// One upload through the link into the controller, wired as the session
// controller wires them.
UploadRun runUpload(const QString& workDir, const QString& source, qint64 chunks, const QString& sha256)
{
    Paths paths = Paths::under(workDir);
    QDir().mkpath(paths.downloadsDir);
    UploadSettingsStore settings(paths);
    AuditLogger logger(paths.documentsDir);
    (void)logger.startSession(QStringLiteral("1700000000000"), QStringLiteral("bench"));
    const QString uploadId = QStringLiteral("b3c1e2d4-5f60-4718-9a2b-3c4d5e6f7a8b");

    UploadRun run;
    EngineerSide engineer;
    BackendConnectionService link;
    link.setLogSink([](const QString&) {});
    QEventLoop loop;
    InboundUploadController controller(
        logger,
        [&](const OrderedJson& message) {
            link.sendRawMessage(message);
            if (message["type"] != "UPLOAD_RESULT")
                return;
            run.seconds = (steadyNs() - engineer.firstChunkNs()) / 1e9;
            run.verified = message["ok"] == true && message.value("sha256Actual", "") == sha256.toStdString();
            if (!run.verified)
                std::fprintf(stderr, "upload failed: %s\n", message.dump().c_str());
            loop.quit();
        },
        &settings);
    const auto queued = Qt::QueuedConnection;
    QObject::connect(&link, &BackendConnectionService::onUploadBegin, &controller, &InboundUploadController::onBegin,
                     queued);
    QObject::connect(&link, &BackendConnectionService::onUploadChunk, &controller,
                     qOverload<const UploadChunk&>(&InboundUploadController::onChunk), queued);
    QObject::connect(&link, &BackendConnectionService::onUploadCommit, &controller, &InboundUploadController::onCommit,
                     queued);
    QObject::connect(&controller, &InboundUploadController::writeBacklogChanged, &link,
                     &BackendConnectionService::setReadingPaused);
    if (!engineer.started())
        return run;

    bool linked = false;
    link.connect(engineer.baseUrl(), QStringLiteral("01234567"), QString(64, QLatin1Char('a')), SystemInfo{}, QString(),
                 [&](Status status) {
                     linked = status.ok();
                     loop.quit();
                 });
    loop.exec();
    if (!linked)
        return run;
    QThread::msleep(100);  // the engineer's side has seen the connection by now

    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    int tick = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.maxTickGapMs = std::max(run.maxTickGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
        if (++tick % 5 == 0)
            run.peakResidentKiB = std::max(run.peakResidentKiB, residentKiB());
    });
    engineer.push(uploadId, source, chunks, sha256);
    sinceTick.start();
    ticker.start();
    loop.exec();
    ticker.stop();
    QFile::remove(paths.downloadsDir + QStringLiteral("/upload.bin"));
    return run;
}

// The SHA-256 that `openssl dgst` gives for `path`, and the seconds it took.
#ifdef Q_OS_WIN
std::pair<QString, double> opensslDigest(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && file.open(QIODevice::ReadOnly) && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (qint64 got = 0; ok && (got = file.read(buffer.data(), kChunk)) != 0;)
        ok = got > 0 && EVP_DigestUpdate(ctx, buffer.constData(), std::size_t(got)) == 1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!ok)
        return {QString(), -1};
    return {QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex()), seconds};
}

// The source's bytes in 1 MiB writes over a plain loopback TCP connection from
// a thread to this one: what this system's sockets take alone.
double loopbackSeconds(const QString& path, qint64 bytes)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return -1;
    const quint16 port = server.serverPort();
    QElapsedTimer timer;
    timer.start();
    std::thread sender([path, port] {
        QTcpSocket socket;
        QFile file(path);
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000) || !file.open(QIODevice::ReadOnly))
            return;
        QByteArray buffer(kChunk, Qt::Uninitialized);
        for (qint64 got = 0; (got = file.read(buffer.data(), kChunk)) > 0;) {
            socket.write(buffer.constData(), got);
            while (socket.bytesToWrite() > 4 * kChunk && socket.waitForBytesWritten(10000)) {
            }
        }
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10000)) {
        }
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(10000);
    });
    qint64 received = 0;
    if (server.waitForNewConnection(10000)) {
        QTcpSocket* peer = server.nextPendingConnection();
        QByteArray buffer(kChunk, Qt::Uninitialized);
        while (received < bytes && (peer->bytesAvailable() > 0 || peer->waitForReadyRead(10000)))
            received += std::max<qint64>(0, peer->read(buffer.data(), kChunk));
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    sender.join();
    return received == bytes ? seconds : -1;
}

// What `dd bs=1M` does: plain 1 MiB reads and writes, nothing flushed.
double plainCopySeconds(const QString& from, const QString& to)
{
    QElapsedTimer timer;
    timer.start();
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (qint64 got = 0; (got = in.read(buffer.data(), kChunk)) != 0;) {
        if (got < 0 || out.write(buffer.constData(), got) != got)
            return -1;
    }
    out.close();
    return timer.nsecsElapsed() / 1e9;
}
#else
double loopbackSeconds(const QString&, qint64) { return 0; }  // never the lowest here

std::pair<QString, double> opensslDigest(const QString& path)
{
    QByteArray line;
    const double seconds =
        timeTool(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path}, &line);
    return {QString::fromLatin1(line.trimmed().split(' ').last()), seconds};
}

double plainCopySeconds(const QString& from, const QString& to)
{
    return timeTool(QStringLiteral("dd"),
                    {QStringLiteral("if=") + from, QStringLiteral("of=") + to, QStringLiteral("bs=1M"),
                     QStringLiteral("status=none")});
}
#endif

// The peak resident memory during an upload of `chunks` MiB of a fresh file.
qint64 peakResidentDuringKiB(const QString& workDir, qint64 chunks)
{
    const QString source = workDir + QStringLiteral("/memory.bin");
    if (!writeSource(source, chunks))
        return -1;
    const UploadRun run = runUpload(workDir + QStringLiteral("/memory"), source, chunks, opensslDigest(source).first);
    QFile::remove(source);
    return run.verified ? run.peakResidentKiB : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    tuneAllocatorForLargeBuffers();  // as the application does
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

    double bestHash = 1e9, bestWrite = 1e9, bestSockets = 1e9, bestUpload = 1e9, worstGap = 0, idleGap = 0;
    qint64 fullPeakKiB = 0;
    // First, before the full-size rounds have grown the heap: a quarter-size
    // upload, whose peak memory the full-size ones must not exceed by much.
    const qint64 quarter = std::max<qint64>(1, chunks / 4);
    const qint64 quarterPeakKiB = peakResidentDuringKiB(work.path(), quarter);
    QString sha256;
    bool verified = true;
    std::vector<double> ratios;
    // Every timed phase starts from a clean page cache (no dirty pages left by
    // the phase before), after one warm-up read of the source.
    auto prepare = [&] {
#ifndef Q_OS_WIN
        timeTool(QStringLiteral("sync"), {});
#endif
        readWhole(source);
    };
    for (int round = 0; round < rounds; ++round) {
        prepare();
        const auto [digest, hash] = opensslDigest(source);
        sha256 = digest;
        prepare();
        const QString copy = work.path() + QStringLiteral("/floor.bin");
        const double write = plainCopySeconds(source, copy);
        QFile::remove(copy);
#ifdef Q_OS_WIN
        prepare();
#endif
        const double sockets = loopbackSeconds(source, chunks * kChunk);
        if (hash < 0 || write < 0 || sockets < 0 || sha256.size() != 64) {
            std::fprintf(stderr, "floor tools failed (openssl %.3f s, dd %.3f s)\n", hash, write);
            return 1;
        }
        prepare();
        const UploadRun upload = runUpload(work.path() + QStringLiteral("/round%1").arg(round), source, chunks, sha256);
        verified = verified && upload.verified;
        const double roundRatio = (megabytes / upload.seconds) / (megabytes / std::max({hash, write, sockets}));
        if (sockets > 0)
            std::printf("round %d: loopback TCP alone %.0f MB/s\n", round + 1, megabytes / sockets);
        ratios.push_back(roundRatio);
        std::printf("round %d: openssl %.0f MB/s, dd %.0f MB/s, upload %.0f MB/s (%.2f of the lower), "
                    "longest tick gap %.1f ms, peak resident %lld MiB\n",
                    round + 1, megabytes / hash, megabytes / write, megabytes / upload.seconds, roundRatio,
                    upload.maxTickGapMs, static_cast<long long>(upload.peakResidentKiB / 1024));
        idleGap = std::max(idleGap, idleTickGapMs(static_cast<int>(upload.seconds * 1000)));
        bestHash = std::min(bestHash, hash);
        bestWrite = std::min(bestWrite, write);
        bestSockets = std::min(bestSockets, sockets);
        bestUpload = std::min(bestUpload, upload.seconds);
        worstGap = std::max(worstGap, upload.maxTickGapMs);
        fullPeakKiB = std::max(fullPeakKiB, upload.peakResidentKiB);
    }

    const double floorRate = megabytes / std::max({bestHash, bestWrite, bestSockets});
    const double uploadRate = megabytes / bestUpload;
    // Each round's upload against the floor measured just before it; the median
    // round is the verdict, since a shared machine's load swings between rounds.
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    std::printf("\nupload of %lld MiB in 1 MiB chunks with SHA-256, through a loopback WebSocket\n",
                static_cast<long long>(chunks));
    std::printf("  upload (best)     %8.0f MB/s\n", uploadRate);
    std::printf("  floor (best)      %8.0f MB/s  (lower of openssl dgst %.0f MB/s and plain write %.0f MB/s)\n",
                floorRate, megabytes / bestHash, megabytes / bestWrite);
    if (bestSockets > 0)
        std::printf("                              (and of loopback TCP alone %.0f MB/s)\n", megabytes / bestSockets);
    std::printf("  ratio to floor    %8.2f      (median round; budget >= 0.80: %s)\n", ratio,
                ratio >= 0.8 ? "met" : "MISSED");
    std::printf("  longest tick gap  %8.1f ms   (budget <= 50 ms: %s; an idle loop as long: %.1f ms)\n", worstGap,
                worstGap <= 50 ? "met" : "MISSED", idleGap);
    std::printf(
        "  peak resident     %8lld MiB  uploading %lld MiB; %lld MiB uploading %lld MiB (whole process, both ends)\n",
        static_cast<long long>(fullPeakKiB / 1024), static_cast<long long>(chunks),
        static_cast<long long>(quarterPeakKiB / 1024), static_cast<long long>(quarter));
    std::printf("  digest verified   %s\n", verified ? "yes" : "NO");
    return verified ? 0 : 1;
}
