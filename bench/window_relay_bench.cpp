// Shell output throughput with the window on screen: `cat` of a large base64
// file through the shell bridge (audit session open, transfer monitor
// attached), once with nobody showing the output and once feeding the engineer
// terminal view of a shown main window (offscreen platform) whose shell tab is
// selected and uncovered. Prints MB/s of both, the ratio (budget: 80%), the
// longest event-loop stall (budget: 50 ms) and how many paints the view made.
//
//   window_relay_bench [MiB of base64 output, default 128] [rounds, default 3]

#include "services/audit/audit_logger.h"
#include "services/engineer/pty_bridge_service.h"
#include "services/engineer/zmodem_monitor.h"
#include "support/pty_floor.h"
#include "support/window_fakes.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/widgets/theme.h"
#include "ui/window/main_screen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

struct Run {
    double seconds = 0;
    qint64 maxStallMs = 0;
    quint64 paints = 0;
};

// One relay of the file; `view` (may be null) receives the terminal text as the
// session controller hands it on.
Run relay(const QString& file, const QString& documents, TerminalPanel* view)
{
    AuditLogger logger(documents);
    ZmodemMonitor monitor;
    PtyBridgeService bridge(logger);
    if (!logger.startSession(QString::number(QDateTime::currentMSecsSinceEpoch()), QStringLiteral("bench")).ok())
        std::fprintf(stderr, "cannot open the audit session\n");
    bridge.attachMonitor(&monitor);
    qint64 sent = 0;
    QObject::connect(&bridge, &PtyBridgeService::onOutput, [&sent](const QByteArray& chunk) { sent += chunk.size(); });
    if (view) {
        QObject::connect(&bridge, &PtyBridgeService::terminalOutput, view, &TerminalPanel::write, Qt::QueuedConnection);
    }

    Run run;
    const quint64 paintsBefore = view ? view->view()->paintCount() : 0;
    QEventLoop loop;
    QObject::connect(&bridge, &PtyBridgeService::onExit, &loop, [&loop] {
        // Let the queued output reach the view before the clock stops.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { run.maxStallMs = std::max(run.maxStallMs, sinceTick.restart()); });

    bridge.start(false, 120, 40);
    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    ticker.start();
    bridge.write(QStringLiteral("exec cat '%1'\n").arg(file).toUtf8());
    loop.exec();
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.paints = view ? view->view()->paintCount() - paintsBefore : 0;
    logger.endSession();
    return run;
}

double mbPerSecond(qint64 bytes, double seconds) { return bytes / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::applyDarkTheme(app);
    const qint64 mebibytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 128;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir dir;
    qputenv("SHELL", "/bin/sh");
    qputenv("HOME", dir.path().toUtf8());
    const QString file = dir.filePath(QStringLiteral("output.b64"));
    if (!makeBase64File(file, mebibytes)) {
        std::fprintf(stderr, "cannot create the test file\n");
        return 1;
    }
    const qint64 size = QFileInfo(file).size();

    ControllerEnvironment env;
    env.paths = Paths::under(dir.filePath(QStringLiteral("window")));
    env.hardwareIdReader = [] { return std::make_unique<window_fakes::FixedHardwareIdReader>(); };
    env.audioRecorder = [] { return std::make_unique<window_fakes::QuietRecorder>(); };
    env.audioPlayer = [] { return std::make_unique<window_fakes::QuietPlayer>(); };
    MainScreen window(StartupValues{}, std::move(env));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)
        || !QTest::qWaitFor([&] { return window.controller().isReady(); }, 30000)) {
        std::fprintf(stderr, "the window did not come up\n");
        return 1;
    }
    // The shell tab is selected at start; uncover it as during a session.
    TerminalPanel* terminal = window.humanTerminal();
    terminal->setShowAgentPrompt(false);
    QTest::qWait(50);

    std::printf("relaying %.1f MiB of base64 text, best of %d rounds\n", size / 1048576.0, rounds);
    const QString documents = dir.filePath(QStringLiteral("documents"));
    double bareBest = 0, windowBest = 0;
    qint64 bareStall = 0, windowStall = 0;
    for (int round = 0; round < rounds; ++round) {
        const Run bare = relay(file, documents, nullptr);
        const Run shown = relay(file, documents, terminal);
        QDir(documents).removeRecursively();
        std::printf(
            "round %d: without window %.1f MB/s (stall %lld ms); with window %.1f MB/s (stall %lld ms, %llu paints)\n",
            round + 1, mbPerSecond(size, bare.seconds), static_cast<long long>(bare.maxStallMs),
            mbPerSecond(size, shown.seconds), static_cast<long long>(shown.maxStallMs),
            static_cast<unsigned long long>(shown.paints));
        bareBest = std::max(bareBest, mbPerSecond(size, bare.seconds));
        windowBest = std::max(windowBest, mbPerSecond(size, shown.seconds));
        bareStall = std::max(bareStall, bare.maxStallMs);
        windowStall = std::max(windowStall, shown.maxStallMs);
    }
    std::printf("relay without window:  %8.1f MB/s  longest stall %lld ms\n", bareBest,
                static_cast<long long>(bareStall));
    std::printf("relay with window:     %8.1f MB/s  longest stall %lld ms  (budget 50 ms)\n", windowBest,
                static_cast<long long>(windowStall));
    std::printf("ratio:                 %8.1f%%  (budget 80%%)\n", 100 * windowBest / bareBest);
    return 0;
}
