// Nothing an agent command starts outlives it: at its time limit, when it exits
// leaving background jobs, and when the window (the executor) goes, the whole
// tree of processes ends.

#include "agent_test_util.h"
#include "services/agent/mcp_tool_executor.h"
#include "services/audit/audit_logger.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using agenttest::kWaitMs;
using agenttest::waitUntil;
using json = nlohmann::json;

namespace {

// Whether the process still runs: a zombie that nobody has reaped yet (the
// container's first process may not) has ended too.
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

struct TreeCase {
    const char* name;
    const char* command;  // %1 is the file that receives the process IDs to watch
    int timeoutMs;
    bool closeWindow;          // destroy the executor once the IDs are written
    const char* expectedCode;  // of the outcome, or "" for a result
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class CommandTreeTest : public ::testing::TestWithParam<TreeCase> {
protected:
    QList<qint64> watchedIds() const
    {
        QFile file(pidFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray text = file.readAll();
        if (!text.endsWith('\n'))
            return {};  // not written whole yet
        QList<qint64> ids;
        for (const QByteArray& word : text.simplified().split(' '))
            ids << word.toLongLong();
        return ids;
    }
    QString pidFile() const { return tmp.filePath(QStringLiteral("pids")); }

    QTemporaryDir tmp;
};

TEST_P(CommandTreeTest, EveryProcessOfTheCommandEnds)
{
    const TreeCase& c = GetParam();
    AuditLogger audit(tmp.filePath(QStringLiteral("documents")));  // outlives the executor
    auto executor = std::make_unique<McpToolExecutor>(audit);
    std::optional<McpToolResult> outcome;
    const QString command = QString::fromUtf8(c.command).arg(pidFile());
    ASSERT_TRUE(executor->execute(QStringLiteral("run_shell_command"),
                                  json{{"command", command.toStdString()}, {"timeoutMs", c.timeoutMs}},
                                  [&](McpToolResult r) { outcome = std::move(r); }));
    ASSERT_TRUE(waitUntil([&] { return !watchedIds().isEmpty(); }));
    const QList<qint64> ids = watchedIds();
    for (const qint64 id : ids)
        ASSERT_TRUE(isRunning(id)) << id;

    if (c.closeWindow) {
        executor.reset();
    } else {
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        const std::string code = outcome->error ? (*outcome->error)["code"].get<std::string>() : "";
        EXPECT_EQ(code, c.expectedCode);
    }
    for (const qint64 id : ids)
        EXPECT_TRUE(waitUntil([&] { return !isRunning(id); }, kWaitMs)) << "process " << id << " still runs";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTreeTest,
    ::testing::Values(
        TreeCase{"TimedOutWithChildren", "sleep 300 & sleep 301 & echo $$ $! >%1; wait", 1000, false, "TOOL_TIMEOUT"},
        TreeCase{"TimedOutBusyLoop", "yes >/dev/null & echo $! >%1; wait", 1000, false, "TOOL_TIMEOUT"},
        TreeCase{"ExitedLeavingABackgroundJob", "sleep 300 >/dev/null 2>&1 & echo $! >%1; sleep 0.2", 60000, false, ""},
        TreeCase{"WindowClosedWhileRunning", "sleep 300 & echo $$ $! >%1; wait", 60000, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
