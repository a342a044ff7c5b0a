// Start-up and idle memory of the program against a bare Qt Widgets window with
// one label (the floor), started in turn in the same run and the same
// environment: the time from starting the process to its first painted window,
// and the resident memory once it has been idle for a second. Measured twice:
// on the offscreen platform (no display server in the way), then on a display
// through xcb, the one users see (the DISPLAY given, or else an Xvfb the
// benchmark starts and stops). Prints the medians and the two ratios to the
// floor for each (the budget is 1.3 for each).
//
//   startup_bench [rounds, default 9] [offscreen|display]
//
// ORVANE_PROGRAM names another build of the program to measure; ORVANE_COMPARE
// names a second one (an earlier build, say), measured in the same rounds.

#include "support/load_probes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kShownWaitMs = 30000;
constexpr int kIdleMs = 1000;
constexpr int kDisplayWaitMs = 10000;

// Where the windows go: the Qt platform plugin and, for xcb, the display.
struct Platform {
    QString name;
    QString qpa;
    QString display;
};

struct Start {
    double shownMs = -1;
    double idleMiB = -1;
};

// Resident set of a process, from /proc.
double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// One start of `binary` in a fresh home: until "shown" on its output, then a
// second of idling, then its resident memory.
Start startOnce(const Platform& platform, const QString& binary, const QStringList& arguments)
{
    QTemporaryDir home;
    for (const char* dir : {"Documents", "Downloads", ".local/share", ".config", ".cache", "runtime"})
        QDir().mkpath(home.path() + QLatin1Char('/') + QLatin1String(dir));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform.qpa);
    if (!platform.display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), platform.display);
    env.insert(QStringLiteral("ORVANE_REPORT_SHOWN"), QStringLiteral("1"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    Start result;
    QByteArray output;
    QElapsedTimer clock;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        output += process.readAllStandardOutput();
        if (result.shownMs < 0 && output.contains("shown\n"))
            result.shownMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    process.start(binary, arguments);
    if (!process.waitForStarted(kShownWaitMs) || !runUntil([&] { return result.shownMs >= 0; }, kShownWaitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    runFor(kIdleMs);
    result.idleMiB = residentMiB(process.processId());
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
    return result;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An X server of its own on a free display number, for as long as it lives.
class VirtualDisplay {
public:
    // Empty when Xvfb could not be started.
    QString start()
    {
        QByteArray number;
        m_server.setProgram(QStringLiteral("Xvfb"));
        // -displayfd 1: the server picks a free number and writes it to its output
        // once it accepts clients.
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        m_server.setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(&m_server, &QProcess::readyReadStandardOutput,
                         [&] { number += m_server.readAllStandardOutput(); });
        m_server.start();
        if (!m_server.waitForStarted(kDisplayWaitMs)
            || !runUntil([&] { return number.contains('\n'); }, kDisplayWaitMs))
            return {};
        return QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    }

    ~VirtualDisplay()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }

private:
    QProcess m_server;
};

struct Measured {
    QString name;
    QString binary;
    std::vector<double> ms, mib;
};

// The floor and each program in turn on one platform; false when a start failed.
bool measure(const Platform& platform, const QString& floor, const std::vector<std::pair<QString, QString>>& programs,
             int rounds)
{
    std::printf("-- %s\n", qPrintable(platform.name));
    std::vector<Measured> all{{QStringLiteral("floor"), floor, {}, {}}};
    for (const auto& [name, binary] : programs)
        all.push_back({name, binary, {}, {}});
    for (const Measured& one : all)
        startOnce(platform, one.binary, {});  // warms the file cache
    for (int round = 0; round < rounds; ++round) {
        // In turn, so that a change of load on the machine meets all of them.
        std::printf("round %d:", round + 1);
        for (Measured& one : all) {
            const Start start = startOnce(platform, one.binary, {});
            if (start.shownMs < 0) {
                std::fprintf(stderr, "\n%s did not show its window within %d ms\n", qPrintable(one.binary),
                             kShownWaitMs);
                return false;
            }
            one.ms.push_back(start.shownMs);
            one.mib.push_back(start.idleMiB);
            std::printf(" %s %.1f ms %.1f MiB;", qPrintable(one.name), start.shownMs, start.idleMiB);
        }
        std::printf("\n");
    }
    const double shownFloor = median(all.front().ms), idleFloor = median(all.front().mib);
    for (auto one = all.begin() + 1; one != all.end(); ++one) {
        const double shown = median(one->ms), idle = median(one->mib);
        std::printf("%s, %s, start to window shown: %.1f ms, floor %.1f ms, ratio %.2f (budget 1.3)\n",
                    qPrintable(platform.name), qPrintable(one->name), shown, shownFloor, shown / shownFloor);
        std::printf("%s, %s, idle resident memory:  %.1f MiB, floor %.1f MiB, ratio %.2f (budget 1.3)\n",
                    qPrintable(platform.name), qPrintable(one->name), idle, idleFloor, idle / idleFloor);
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    std::vector<std::pair<QString, QString>> programs{
        {QStringLiteral("program"), qEnvironmentVariable("ORVANE_PROGRAM", QStringLiteral(ORVANE_BINARY))}};
    if (qEnvironmentVariableIsSet("ORVANE_COMPARE"))
        programs.push_back({QStringLiteral("compared"), qEnvironmentVariable("ORVANE_COMPARE")});
    const QString floor = QStringLiteral(MINIMAL_WINDOW_BINARY);

    if (only.isEmpty() || only == QLatin1String("offscreen")) {
        if (!measure({QStringLiteral("offscreen"), QStringLiteral("offscreen"), {}}, floor, programs, rounds))
            return 1;
    }
    if (only.isEmpty() || only == QLatin1String("display")) {
        VirtualDisplay virtualDisplay;
        QString display = qEnvironmentVariable("DISPLAY");
        QString name = QStringLiteral("display %1 (xcb)").arg(display);
        if (display.isEmpty()) {
            display = virtualDisplay.start();
            if (display.isEmpty()) {
                std::fprintf(stderr, "no DISPLAY given and Xvfb could not be started\n");
                return 1;
            }
            name = QStringLiteral("Xvfb %1 (xcb)").arg(display);
        }
        if (!measure({name, QStringLiteral("xcb"), display}, floor, programs, rounds))
            return 1;
    }
    return 0;
}
