// Feeds a flood of coloured output into a shown terminal view, in the 4 KiB
// pieces a pseudo-terminal hands out, with the event loop running between the
// pieces as it does in the program. The floor is the bare emulator (libvterm
// with no callbacks, at the same grid size) fed the same bytes in the same
// pieces. The ratio compares how fast the view accepts the flood, which is what
// the producer of the output (the shell relay) sees, with that floor.
//
//
// Then the agent monitor: a resize of a monitor that holds 10,000 lines re-wraps
// them all; its median time is printed beside one frame at 60 Hz, and the first
// resize after a flood, which first reads the lines the flood left unread.
//
//   terminal_bench [MiB]   (default 64)
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>
#include <vterm.h>

namespace {

QByteArray colouredOutput(qsizetype bytes)
{
    QByteArray line;
    QByteArray out;
    out.reserve(bytes + 256);
    for (int n = 0; out.size() < bytes; ++n) {
        line = "\x1b[32m" + QByteArray::number(n) + "\x1b[0m  \x1b[1;34mdrwxr-xr-x\x1b[0m  build  " + "\x1b[38;5;"
            + QByteArray::number(n % 256) + "m日志文件_" + QByteArray::number(n % 97)
            + ".log\x1b[0m  \x1b[38;2;200;120;" + QByteArray::number(n % 256) + "mok\x1b[0m\r\n";
        out += line;
    }
    out.truncate(bytes);
    return out;
}

constexpr qsizetype kChunk = 4096;

// CPU time of this thread: on a shared, loaded machine wall-clock steps also
// count the time other processes ran.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double floorSeconds(const QByteArray& data, int rows, int columns)
{
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < data.size(); at += kChunk)
        vterm_input_write(vt, data.constData() + at, static_cast<size_t>(std::min(kChunk, data.size() - at)));
    const double seconds = timer.nsecsElapsed() / 1e9;
    vterm_free(vt);
    return seconds;
}

struct PanelRun {
    double seconds;         // until the last piece was accepted: what the producer sees
    double settledSeconds;  // until the view had caught up and painted
    qint64 longestStallMs;
    double longestCpuMs;
    quint64 paints;
};

PanelRun panelSeconds(const QByteArray& data)
{
    TerminalPanel panel;
    panel.resize(900, 500);  // about 112 x 31 cells
    panel.show();
    QApplication::processEvents();
    const quint64 paintsBefore = panel.view()->paintCount();
    QElapsedTimer timer;
    QElapsedTimer stall;
    qint64 longest = 0;
    qint64 longestCpu = 0;
    timer.start();
    for (qsizetype at = 0; at < data.size(); at += kChunk) {
        stall.start();
        const qint64 cpu = threadCpuNs();
        panel.writeBytes(QByteArray::fromRawData(data.constData() + at, std::min(kChunk, data.size() - at)));
        const qsizetype before = panel.view()->feeder().backlogBytes();
        const qint64 c1 = threadCpuNs();
        QApplication::processEvents();
        if (threadCpuNs() - cpu > 15'000'000)
            std::fprintf(stderr, "slow step at %lld: write %.1f ms, events %.1f ms, backlog %lld -> %lld\n",
                         (long long)at, (c1 - cpu) / 1e6, (threadCpuNs() - c1) / 1e6, (long long)before,
                         (long long)panel.view()->feeder().backlogBytes());
        longest = std::max(longest, stall.elapsed());
        longestCpu = std::max(longestCpu, threadCpuNs() - cpu);
    }
    const double accepted = timer.nsecsElapsed() / 1e9;
    // Then let the view catch up with its backlog and paint, as the program would.
    while (panel.view()->feeder().hasBacklog() || panel.view()->paintCount() == paintsBefore)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return {accepted, timer.nsecsElapsed() / 1e9, longest, longestCpu / 1e6, panel.view()->paintCount() - paintsBefore};
}

// The agent monitor's transcript: commands, their output and exit lines, the
// way the tool executor writes them (bare "\n" line ends).
QByteArray monitorTranscript(int lines)
{
    QByteArray out;
    for (int n = 0; n < lines; n += 5) {
        out += "\x1b[36m[AI] run:\x1b[0m ls -la /usr/lib/x86_64-linux-gnu # " + QByteArray::number(n) + "\n";
        out += "-rw-r--r-- 1 root root 123456 Dec 15 17:51 libexample-" + QByteArray::number(n) + ".so.1.2.3\n";
        out += "drwxr-xr-x 2 root root   4096 Dec 15 17:51 日志目录_" + QByteArray::number(n % 97) + "\n";
        out += "\x1b[33mls: cannot access 'missing': No such file or directory\n\x1b[0m";
        out += "\x1b[36m[AI] exit: 2\x1b[0m\n";
    }
    return out;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU milliseconds of each resize of a full monitor, alternating between a
// wide and a narrow panel.
std::vector<double> monitorResizeMs(int runs)
{
    TerminalPanel panel(TerminalPanelView::Kind::LineStream);
    panel.resize(900, 500);
    panel.show();
    QApplication::processEvents();
    panel.writeBytes(monitorTranscript(TerminalPanelState::kScrollbackLimit));
    panel.view()->feeder().flush();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const qint64 cpu = threadCpuNs();
        panel.resize(i % 2 == 0 ? 420 : 900, 500);
        times.push_back((threadCpuNs() - cpu) / 1e6);
        QApplication::processEvents();
    }
    return times;
}

// CPU milliseconds of the first resize after a flood that the pacer had to
// skip lines of, so that the monitor reads its kept lines only then.
double resizeAfterFloodMs()
{
    TerminalPanel panel(TerminalPanelView::Kind::LineStream);
    panel.resize(900, 500);
    panel.show();
    QApplication::processEvents();
    const QByteArray flood = monitorTranscript(100000);
    for (qsizetype at = 0; at < flood.size(); at += kChunk) {
        panel.writeBytes(QByteArray::fromRawData(flood.constData() + at, std::min(kChunk, flood.size() - at)));
        QApplication::processEvents();
    }
    while (panel.view()->feeder().hasBacklog())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 cpu = threadCpuNs();
    panel.resize(420, 500);
    return (threadCpuNs() - cpu) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qsizetype mib = argc > 1 ? std::max(1, atoi(argv[1])) : 64;
    const QByteArray data = colouredOutput(mib * 1024 * 1024);
    const double megabytes = data.size() / 1e6;

    // The floor runs at the grid size the shown view picks, so both move the
    // same screen around.
    int rows = 0;
    int columns = 0;
    {
        TerminalPanel probe;
        probe.resize(900, 500);
        probe.show();
        QApplication::processEvents();
        rows = probe.view()->rows();
        columns = probe.view()->columns();
    }
    const double floor = floorSeconds(data, rows, columns);
    const PanelRun run = panelSeconds(data);
    std::printf("terminal view: %lld MiB of coloured output in %lld-byte pieces, %d x %d cells\n",
                static_cast<long long>(mib), static_cast<long long>(kChunk), columns, rows);
    std::printf("  floor (bare libvterm):     %8.1f MB/s\n", megabytes / floor);
    std::printf("  shown TerminalPanel:       %8.1f MB/s  (%llu paints)\n", megabytes / run.seconds,
                static_cast<unsigned long long>(run.paints));
    std::printf("  longest loop step:         %8lld ms wall, %.1f ms CPU\n", static_cast<long long>(run.longestStallMs),
                run.longestCpuMs);
    std::printf("  view caught up after:      %8.2f s (floor %.2f s)\n", run.settledSeconds, floor);
    std::printf("  ratio to floor:            %8.2f\n", floor / run.seconds);

    const std::vector<double> resizes = monitorResizeMs(21);
    const double frameMs = 1000.0 / 60;
    std::printf("agent monitor: resize with %d lines re-wrapped, %zu runs\n", TerminalPanelState::kScrollbackLimit,
                resizes.size());
    std::printf("  median resize:             %8.2f ms CPU (frame budget %.1f ms, ratio %.2f)\n", median(resizes),
                frameMs, median(resizes) / frameMs);
    std::printf("  slowest resize:            %8.2f ms CPU\n", *std::max_element(resizes.begin(), resizes.end()));
    std::printf("  first resize after a flood:%8.2f ms CPU\n", resizeAfterFloodMs());
    return 0;
}
