// Session playback speed, each figure beside a floor measured in the same run:
// reading the same bytes from the disk (page cache) in 1 MiB blocks.
//   - listing 90 days of sessions (300 files, 2 GB by default) from their
//     names, and reading every file's numbers as the list does in the background;
//   - opening (indexing) a 100 MB session, and seeking in it: to the end, then
//     back to the middle, each replayed from the start into a fresh emulator;
//     then the same with the emulators kept at points of the session (their
//     building time on the worker thread, their memory, and seeks back to
//     points in the middle of an interval and just past a point);
//   - resident memory while a 100 MB session plays.
// ORVANE_BENCH_LIST_MB and ORVANE_BENCH_SESSION_MB change the sizes.

#include "services/audit/audit_entry_writer.h"
#include "services/audit/audit_session_catalog.h"
#include "services/audit/audit_session_file.h"
#include "support/process_memory.h"
#include "ui/playback/session_replay.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

qint64 envMb(const char* name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Shell-like output: coloured listings, long lines, a full-screen redraw now and then.
QByteArray sessionBytes(qint64 size, qint64 startMs)
{
    QByteArray out;
    out.reserve(size + 8192);
    qint64 ms = startMs;
    const auto line = [&](const char* type, const QByteArray& tail) {
        out += "{\"timestamp\":\"" + AuditEntryWriter::timestamp(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)).toUtf8()
            + "\",\"sessionId\":\"1717225200000\",\"deviceId\":\"bench\",\"type\":\"" + type + '"' + tail + "}\n";
    };
    line("SESSION_START", {});
    line("TERMINAL_RESIZE", ",\"columns\":120,\"rows\":40");
    for (int piece = 0; out.size() < size; ++piece) {
        QString text;
        for (int i = 0; i < 40; ++i)
            text += QStringLiteral("\x1b[01;34mdir%1\x1b[0m  -rw-r--r-- 1 root root %2 file_%3.txt 中文\r\n")
                        .arg(piece)
                        .arg(piece * 7 + i)
                        .arg(i);
        if (piece % 50 == 0)
            text += QStringLiteral("\x1b[2J\x1b[H\x1b[7m top \x1b[0m\x1b[10;20Hredraw");
        QByteArray tail = ",\"data\":";
        AuditEntryWriter::appendString(tail, text);
        ms += piece % 200 == 0 ? 30000 : 40;  // a pause now and then
        line("TERMINAL_OUTPUT", tail);
        if (piece % 500 == 0)
            line("CHAT_MESSAGE", R"(,"service":"human","role":"engineer","chatId":"c","isVoice":false,"content":"ok")");
    }
    line("SESSION_END", {});
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The floor: the bytes of `paths` read from the disk in 1 MiB blocks.
double readFloorMs(const QStringList& paths)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (qint64 got; (got = file.read(block.data(), block.size())) > 0;)
            total += got;
    }
    Q_UNUSED(total);
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, double ms, double floorMs)
{
    std::printf("%-44s %10.1f ms   floor %10.1f ms   ratio %6.2f\n", what, ms, floorMs, ms / floorMs);
}

void benchList(const QString& root)
{
    const qint64 totalMb = envMb("ORVANE_BENCH_LIST_MB", 2048);
    const int files = 300;
    const QByteArray contents = sessionBytes(totalMb * 1024 * 1024 / files, 1717225200000);
    const QDateTime now = QDateTime::currentDateTime();
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QDateTime start = now.addSecs(-qint64(i) * 86400 * 89 / files - 60);
        const QString path = root + start.toString(QStringLiteral("/yyyy/MM/dd/'session_'HH-mm-ss'_'"))
            + QString::number(17172252 + i) + QStringLiteral(".jsonl");
        if (!writeFile(path, contents)) {
            std::printf("cannot write %s\n", qPrintable(path));
            return;
        }
        paths << path;
    }
    std::printf("90 days: %d files, %.0f MB\n", files, double(contents.size()) * files / 1e6);
    const double floorMs = readFloorMs(paths);

    QElapsedTimer timer;
    timer.start();
    const auto listed = AuditSessionCatalog::list(root, now);
    const double listMs = double(timer.nsecsElapsed()) / 1e6;
    if (listed.size() != size_t(files))
        std::printf("listed %zu of %d files\n", listed.size(), files);
    report("list (names; what the window shows at once)", listMs, floorMs);

    AuditSessionCatalog catalog(root);
    timer.restart();
    bool done = false;
    QObject::connect(&catalog, &AuditSessionCatalog::finished, [&done] { done = true; });
    catalog.refresh(now);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    report("numbers of every session (background)", double(timer.nsecsElapsed()) / 1e6, floorMs);
}

void benchSession(const QString& root)
{
    const qint64 mb = envMb("ORVANE_BENCH_SESSION_MB", 100);
    const QString path = root + QStringLiteral("/big/session_09-00-00_17172252.jsonl");
    if (!writeFile(path, sessionBytes(mb * 1024 * 1024, 1717225200000)))
        return;
    std::printf("session: %.0f MB\n", double(QFileInfo(path).size()) / 1e6);
    const double floorMs = readFloorMs({path});
    const qint64 before = residentKiB();

    QElapsedTimer timer;
    timer.start();
    Result<AuditSessionIndex> index = AuditSessionFile::index(path);
    report("open (index the file)", double(timer.nsecsElapsed()) / 1e6, floorMs);
    if (!index.ok())
        return;
    std::printf("  %zu events, %lld s recorded, %lld s to play\n", index.value().events.size(),
                index.value().durationMs / 1000, index.value().replayDurationMs / 1000);

    const AuditSessionIndex& opened = index.value();
    {
        TerminalPanel panel;
        panel.resize(1000, 700);
        panel.show();
        SessionReplay replay(opened, *panel.view(), nullptr, &SessionReplay::steadyMs, std::nullopt);
        timer.restart();
        replay.seekNow(replay.duration());
        report("seek to the end (all of it replayed)", double(timer.nsecsElapsed()) / 1e6, floorMs);
        timer.restart();
        replay.seekNow(replay.duration() / 2);
        report("seek back to the middle (from the start)", double(timer.nsecsElapsed()) / 1e6, floorMs / 2);
    }

    TerminalPanel panel;
    panel.resize(1000, 700);
    panel.show();
    const qint64 beforePoints = residentKiB();
    timer.restart();
    SessionReplay replay(std::move(index).value(), *panel.view());
    replay.checkpoints()->waitUntilBuilt();
    const std::vector<size_t> points = replay.checkpoints()->planned();
    report("keep points (worker thread, once on opening)", double(timer.nsecsElapsed()) / 1e6, floorMs);
    std::printf("  %zu points, %.1f MiB kept (at most %.1f MiB while building), resident %+lld MiB\n", points.size(),
                double(replay.checkpoints()->readyBytes()) / (1 << 20),
                double(replay.checkpoints()->mostBytes()) / (1 << 20), (residentKiB() - beforePoints) / 1024);
    const std::vector<AuditTerminalEvent>& events = replay.index().events;
    const qint64 interval = points.size() > 1 ? events[points[1]].offset - events[points[0]].offset : 0;
    const double intervalFloorMs = floorMs * double(interval) / double(QFileInfo(path).size());
    std::printf("  interval %.1f MB\n", double(interval) / 1e6);
    timer.restart();
    replay.seekNow(replay.duration());
    report("seek to the end (from the last point)", double(timer.nsecsElapsed()) / 1e6, intervalFloorMs);
    if (!points.empty()) {
        const size_t middle = points[points.size() / 2];
        // Just before the next point: the most a seek feeds.
        const size_t beforeNext =
            (points.size() / 2 + 1 < points.size() ? points[points.size() / 2 + 1] : events.size()) - 1;
        timer.restart();
        replay.seekNow(events[beforeNext].replayMs - 1);
        report("seek back to just before a point (worst case)", double(timer.nsecsElapsed()) / 1e6, intervalFloorMs);
        replay.checkpoints()->waitUntilBuilt();
        timer.restart();
        replay.seekNow(events[middle].replayMs);
        report("seek back to just past a point", double(timer.nsecsElapsed()) / 1e6, intervalFloorMs);
        replay.checkpoints()->waitUntilBuilt();
        std::printf("  %d of the seeks went on from a point\n", replay.seeksFromCheckpoints());
    }
    timer.restart();
    replay.seekNow(replay.position() + 5000);
    report("seek 5 s forwards", double(timer.nsecsElapsed()) / 1e6, intervalFloorMs);

    replay.setSpeed(8);
    replay.play();
    QElapsedTimer playing;
    playing.start();
    while (playing.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("resident memory while playing: %lld MiB (%+lld MiB since before opening)\n", residentKiB() / 1024,
                (residentKiB() - before) / 1024);
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    benchSession(dir.path());
    benchList(dir.path() + QStringLiteral("/logs"));
    return 0;
}
