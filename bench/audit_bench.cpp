// Audit entry writer speed: TERMINAL_OUTPUT entries of 100 characters through an
// open audit session (buffering, escaping, UTF-8 and the file included), beside
// a floor measured in the same run: the same finished lines appended to a file
// in the same 4096-character batches, with no entry building at all.

#include "services/audit/audit_entry_writer.h"
#include "services/audit/audit_logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Terminal-like text: a colour sequence, a line end and some non-ASCII.
QString terminalPiece()
{
    QString piece = QStringLiteral("\x1b[32mok\x1b[0m total 42 drwxr-xr-x 2 root root 4096 /usr/lib 中文\r\n");
    while (piece.size() < 100)
        piece += QLatin1Char('x');
    return piece.left(100);
}

void BM_TerminalOutputEntries(benchmark::State& state)
{
    QTemporaryDir dir;
    AuditLogger logger(dir.path());
    if (!logger.startSession(QStringLiteral("1709456707000"), QStringLiteral("bench")).ok()) {
        state.SkipWithError("cannot open the audit session");
        return;
    }
    const QString piece = terminalPiece();
    for (auto _ : state)
        logger.logOutput(piece);
    logger.endSession();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TerminalOutputEntries);

void BM_FloorPreformattedLines(benchmark::State& state)
{
    QTemporaryDir dir;
    QFile file(dir.path() + QStringLiteral("/floor.jsonl"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        state.SkipWithError("cannot open the file");
        return;
    }
    QString line;
    AuditEntryWriter::appendLine(line,
                                 {{"timestamp", QStringLiteral("2024-03-03T09:05:07.000Z")},
                                  {"sessionId", QStringLiteral("1709456707000")},
                                  {"deviceId", QStringLiteral("bench")},
                                  {"type", QStringLiteral("TERMINAL_OUTPUT")},
                                  {"data", terminalPiece()}});
    QString buffer;
    for (auto _ : state) {
        buffer += line;
        if (buffer.size() >= AuditLogger::kFlushThreshold) {
            file.write(buffer.toUtf8());
            buffer.resize(0);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloorPreformattedLines);

// Prints entries per second of both and their ratio after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // CPU time per entry, in ns: steadier than wall time on a shared machine.
            const double rate = 1e9 / run.GetAdjustedCPUTime();
            if (run.benchmark_name().find("Floor") != std::string::npos)
                m_floor = rate;
            else
                m_entries = rate;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (m_floor > 0 && m_entries > 0)
            std::printf("TERMINAL_OUTPUT entries: %.0f/s of CPU; floor (finished lines): %.0f/s of CPU; ratio %.1f%%\n",
                        m_entries, m_floor, 100 * m_entries / m_floor);
    }

private:
    double m_floor = 0;
    double m_entries = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
