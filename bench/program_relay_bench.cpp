// Shell output through the whole program. The real program runs as a child
// process on the offscreen platform (window shown, audit log on, transfer
// monitor attached) and talks over a loopback WebSocket to this process, which
// plays the backend: it joins as the engineer (INIT), types `cat` of a large
// base64 file and counts the bytes that the OUTPUT messages decode to. Beside
// it, in the same run, the floor: the same file through a bare pseudo-terminal.
// Then the keystroke echo: one INPUT byte until the OUTPUT that carries it back.
//
//   program_relay_bench [MiB of base64 output, default 256] [rounds, default 3] [keystrokes, default 500]
//
// ORVANE_PROGRAM names another build of the program to measure (say, one kept
// from before a change, to run before and after back to back).

#include "support/base64_decoder.h"
#include "support/fake_backend.h"
#include "support/pty_floor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSetupWaitMs = 60000;

// The program as a user on a machine without a display starts it: every
// per-user folder in a temporary home, a plain shell with a known prompt.
class ProgramUnderTest {
public:
    bool start(const QString& home, const QString& backendUrl)
    {
        for (const char* dir : {"Documents", "Downloads", ".local/share", ".config", ".cache", "runtime"})
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "ENV", "BASH_ENV", "XDG_DOCUMENTS_DIR",
                                 "XDG_DOWNLOAD_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        env.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        const QString binary = qEnvironmentVariable("ORVANE_PROGRAM", QStringLiteral(ORVANE_BINARY));
        m_process.start(binary, {QStringLiteral("--connect"), backendUrl});
        return m_process.waitForStarted(kSetupWaitMs);
    }

    ~ProgramUnderTest()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // User and system CPU time the program has used so far.
    double cpuSeconds() const
    {
        const QList<QByteArray> fields = procFile("stat").split(')').value(1).split(' ');
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        const double ticks = fields.value(12).toDouble() + fields.value(13).toDouble();
        return ticks / double(::sysconf(_SC_CLK_TCK));
    }

    qint64 peakResidentKib() const
    {
        for (const QByteArray& line : procFile("status").split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return 0;
    }

private:
    QByteArray procFile(const char* name) const
    {
        QFile file(QStringLiteral("/proc/%1/%2").arg(m_process.processId()).arg(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QProcess m_process;
};

// The engineer's end of the link: types, decodes OUTPUT and watches the decoded
// stream for an awaited text, noting the moment it arrived.
class EngineerDriver {
public:
    explicit EngineerDriver(FakeBackendConnection& peer) : m_peer(peer)
    {
        m_clock.start();
        QObject::connect(&peer, &FakeBackendConnection::textReceived, &m_context,
                         [this](const QByteArray& frame) { onText(frame); });
        // What came while the connection was being accepted (the REGISTER,
        // often) was only recorded.
        for (const QByteArray& frame : peer.textFrames())
            onText(frame);
        peer.setRecording(false);
    }

    void send(const nlohmann::ordered_json& message) { m_peer.sendJson(message); }
    void type(const QByteArray& keys) { send({{"type", "INPUT"}, {"data", keys.toBase64().toStdString()}}); }

    // From now on, looks for `needle` in what arrives.
    void watchFor(const QByteArray& needle)
    {
        m_needle = needle;
        m_carry.clear();
        m_seenAtNs = -1;
    }
    bool seen() const { return m_seenAtNs >= 0; }
    qint64 seenAtNs() const { return m_seenAtNs; }
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    qint64 outputBytes() const { return m_outputBytes; }
    int messagesOfType(const std::string& type) const { return m_otherTypes.count(type); }

    // Runs the event loop until `done` holds after some message, or the time is up.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs)
    {
        if (done())
            return true;
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        m_progressed = [&] {
            if (done())
                loop.quit();
        };
        loop.exec();
        m_progressed = nullptr;
        return done();
    }

private:
    void onText(const QByteArray& frame)
    {
        // Every OUTPUT has this fixed form; anything else is parsed in full.
        static const QByteArray prefix = R"({"type":"OUTPUT","data":")";
        if (frame.startsWith(prefix) && frame.endsWith("\"}")) {
            const QByteArrayView text(frame.constData() + prefix.size(), frame.size() - prefix.size() - 2);
            std::optional<QByteArray> bytes = decodeBase64(text);
            onOutput(bytes ? *bytes : QByteArray::fromBase64(text.toByteArray()));
        } else {
            const auto message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
            if (message.is_object() && message.contains("type") && message["type"].is_string())
                m_otherTypes.insert(message["type"].get<std::string>());
        }
        if (m_progressed)
            m_progressed();
    }

    void onOutput(const QByteArray& bytes)
    {
        m_outputBytes += bytes.size();
        if (m_needle.isEmpty() || seen())
            return;
        // The awaited text may straddle two messages.
        const qsizetype overlap = m_needle.size() - 1;
        if (bytes.contains(m_needle) || (m_carry + bytes.left(overlap)).contains(m_needle))
            m_seenAtNs = m_clock.nsecsElapsed();
        else
            m_carry = (m_carry + bytes.right(overlap)).right(overlap);
    }

    FakeBackendConnection& m_peer;
    QObject m_context;  // ends the subscription with the driver
    std::function<void()> m_progressed;
    QElapsedTimer m_clock;
    qint64 m_outputBytes = 0;
    QByteArray m_needle;
    QByteArray m_carry;
    qint64 m_seenAtNs = -1;
    std::multiset<std::string> m_otherTypes;
};

struct Relay {
    double seconds = 0;
    qint64 decodedBytes = 0;
    double programCpuSeconds = 0;
    double driverCpuSeconds = 0;
};

// CPU seconds this process (the backend's side) has used: it shares the two
// cores with the program, so it is shown beside the program's own.
double driverCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Relay relayFile(EngineerDriver& driver, const ProgramUnderTest& program, const QString& file)
{
    Relay relay;
    driver.watchFor("DONE_42");
    const qint64 before = driver.outputBytes();
    const double cpuBefore = program.cpuSeconds();
    const double driverCpuBefore = driverCpuSeconds();
    const qint64 start = driver.nowNs();
    driver.type(QStringLiteral("cat '%1'; echo DONE_$((6*7))\n").arg(file).toUtf8());
    if (!driver.waitUntil([&] { return driver.seen(); }, 600000))
        std::fprintf(stderr, "the relay did not finish\n");
    relay.seconds = (driver.seenAtNs() - start) / 1e9;
    relay.decodedBytes = driver.outputBytes() - before;
    relay.programCpuSeconds = program.cpuSeconds() - cpuBefore;
    relay.driverCpuSeconds = driverCpuSeconds() - driverCpuBefore;
    return relay;
}

// Milliseconds from each typed key to the OUTPUT that echoes it. The line is
// cleared (Ctrl-U) now and then so that it never grows long.
std::vector<double> echoLatencies(EngineerDriver& driver, int keystrokes)
{
    std::vector<double> latencies;
    for (int i = 0; i < keystrokes; ++i) {
        if (i % 64 == 63) {
            const qint64 before = driver.outputBytes();
            driver.type("\x15");
            driver.waitUntil([&] { return driver.outputBytes() > before; }, 5000);
        }
        driver.watchFor("x");
        const qint64 typedAt = driver.nowNs();
        driver.type("x");
        if (!driver.waitUntil([&] { return driver.seen(); }, 10000)) {
            std::fprintf(stderr, "keystroke %d was not echoed\n", i);
            break;
        }
        latencies.push_back((driver.seenAtNs() - typedAt) / 1e6);
    }
    driver.type("\x15");
    return latencies;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::max(1.0, std::ceil(fraction * double(values.size()))));
    return values[std::min(values.size(), rank) - 1];
}

double mbPerSecond(qint64 bytes, double seconds) { return bytes / 1e6 / seconds; }

// Joins as the engineer and waits for the shell's first prompt.
bool joinSession(FakeBackend& backend, FakeBackendConnection*& peer, std::unique_ptr<EngineerDriver>& driver)
{
    peer = backend.waitForConnection(kSetupWaitMs);
    if (!peer)
        return false;
    driver = std::make_unique<EngineerDriver>(*peer);
    if (!driver->waitUntil([&] { return driver->messagesOfType("REGISTER") > 0; }, kSetupWaitMs))
        return false;
    driver->watchFor("$ ");
    driver->send({{"type", "INIT"}, {"columns", 200}, {"rows", 50}});
    return driver->waitUntil([&] { return driver->messagesOfType("INIT_ACK") > 0 && driver->seen(); }, kSetupWaitMs);
}

}  // namespace

int main(int argc, char** argv)
{
    // The backend's side gets its large buffers from the heap it keeps instead
    // of fresh pages for every frame: it shares the cores with the program, and
    // its first-touch page faults would be counted against the program.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    QCoreApplication app(argc, argv);
    const qint64 mebibytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int keystrokes = argc > 3 ? std::max(10, std::atoi(argv[3])) : 500;

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("output.b64"));
    if (!makeBase64File(file, mebibytes)) {
        std::fprintf(stderr, "cannot create the test file\n");
        return 1;
    }
    const qint64 size = QFileInfo(file).size();

    FakeBackend backend;
    ProgramUnderTest program;
    FakeBackendConnection* peer = nullptr;
    std::unique_ptr<EngineerDriver> driver;
    if (!backend.start() || !program.start(dir.filePath(QStringLiteral("home")), backend.baseUrl())
        || !joinSession(backend, peer, driver)) {
        std::fprintf(stderr, "the program did not join the session\n");
        return 1;
    }

    std::printf("relaying %.1f MiB of base64 text through the whole program, %d rounds\n", size / 1048576.0, rounds);
    double floorBest = 0, programBest = 0;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const double floor = mbPerSecond(size, barePtySeconds(file));
        const Relay relay = relayFile(*driver, program, file);
        const double throughput = mbPerSecond(size, relay.seconds);
        std::printf("round %d: floor %.1f MB/s; program %.1f MB/s (ratio %.2f, %.1f MB decoded, %.2f s program CPU, "
                    "%.2f s backend driver CPU)\n",
                    round + 1, floor, throughput, throughput / floor, relay.decodedBytes / 1e6, relay.programCpuSeconds,
                    relay.driverCpuSeconds);
        std::fflush(stdout);
        floorBest = std::max(floorBest, floor);
        programBest = std::max(programBest, throughput);
        ratios.push_back(throughput / floor);
    }
    const std::vector<double> echo = echoLatencies(*driver, keystrokes);

    std::printf("floor (script -qfc cat):     %8.1f MB/s\n", floorBest);
    std::printf(
        "whole program:               %8.1f MB/s  ratio of bests %.2f  median round ratio %.2f  (budget 0.70)\n",
        programBest, programBest / floorBest, percentile(ratios, 0.5));
    std::printf("keystroke echo (%zu keys):   median %.2f ms  p99 %.2f ms\n", echo.size(), percentile(echo, 0.5),
                percentile(echo, 0.99));
    std::printf("program peak resident memory: %lld KiB\n", static_cast<long long>(program.peakResidentKib()));
    return 0;
}
