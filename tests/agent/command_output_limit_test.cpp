// A command may print far more than anyone can use (`yes` prints gigabytes a
// minute). Each stream keeps its first MiB for the result, the monitor and the
// audit log alike; the rest is read and discarded, and the kept text ends with
// a line saying how much was dropped.

#include "services/agent/mcp_tool_executor.h"

#include "executor_fixture.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "services/audit/audit_logger.h"
#include "support/platform_skips.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using agenttest::waitUntil;
using json = nlohmann::json;

namespace {

constexpr qint64 kLimit = ProcessRunner::kMaxKeptBytesPerStream;
constexpr qint64 kMiB = 1024 * 1024;

class CommandOutputTest : public agenttest::ExecutorFixture {
protected:
    void SetUp() override
    {
        ORVANE_SKIP_ON_WINDOWS("the floods are /bin/sh command lines (tests/windows floods through cmd.exe)");
        agenttest::ExecutorFixture::SetUp();
    }
    McpToolResult run(const std::string& command, int timeoutMs = 60000)
    {
        return call(QStringLiteral("run_shell_command"), json{{"command", command}, {"timeoutMs", timeoutMs}}, 60000);
    }
};

std::string cutNote(qint64 dropped) { return McpToolExecutor::kCutNote.arg(dropped).toStdString() + "\n"; }

struct LimitCase {
    const char* name;
    std::string command;
    std::string stdoutText;
    std::string stderrText;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::string ys(qint64 count) { return std::string(size_t(count), 'y'); }

std::string repeated(const std::string& piece, qint64 times)
{
    std::string text;
    for (qint64 i = 0; i < times; ++i)
        text += piece;
    return text;
}

const LimitCase kLimitCases[] = {
    {"StdoutOverTheLimit", "head -c 8388608 /dev/zero | tr '\\0' y", ys(kLimit) + "\n" + cutNote(8 * kMiB - kLimit),
     ""},
    {"StderrOverTheLimit", "head -c 3000000 /dev/zero | tr '\\0' y >&2", "",
     ys(kLimit) + "\n" + cutNote(3000000 - kLimit)},
    {"EachStreamOnItsOwn", "head -c 2000000 /dev/zero | tr '\\0' y; echo short >&2",
     ys(kLimit) + "\n" + cutNote(2000000 - kLimit), "short\n"},
    {"ExactlyAtTheLimitStaysWhole", "head -c 1048576 /dev/zero | tr '\\0' y", ys(kLimit), ""},
    // "é\n" is three bytes: the limit falls inside the 349,526th "é", which is
    // left out rather than shown as a broken character.
    {"CharacterCutInTwoIsLeftOut", "yes é | head -c 2000000", repeated("é\n", kLimit / 3) + cutNote(2000000 - kLimit),
     ""},
    {"KeptTextWithoutLineEndGetsOne", "printf x; head -c 1048576 /dev/zero | tr '\\0' z",
     std::string("x").append(size_t(kLimit - 1), 'z') + "\n" + cutNote(1), ""},
};

class OutputLimit : public CommandOutputTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(OutputLimit, KeepsTheFirstMebibyteOfEachStreamAndSaysWhatWasDropped)
{
    const LimitCase& c = GetParam();
    const McpToolResult r = run(c.command);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ((*r.result)["exitCode"], 0);
    // Compared by size first: a mismatch of megabytes is unreadable in a report.
    const std::string out = (*r.result)["stdout"].get<std::string>();
    const std::string err = (*r.result)["stderr"].get<std::string>();
    ASSERT_EQ(out.size(), c.stdoutText.size());
    ASSERT_EQ(err.size(), c.stderrText.size());
    EXPECT_TRUE(out == c.stdoutText) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    EXPECT_TRUE(err == c.stderrText) << err.substr(err.size() > 200 ? err.size() - 200 : 0);

    // The monitor shows the same texts.
    ASSERT_GE(transcript.size(), 3);
    if (!c.stdoutText.empty()) {
        EXPECT_TRUE(transcript[1].toStdString() == c.stdoutText);
    }
    if (!c.stderrText.empty()) {
        EXPECT_TRUE(transcript[transcript.size() - 2].toStdString() == "\033[33m" + c.stderrText + "\033[0m");
    }

    // The audit log gets them too (and shortens them further itself).
    audit.endSession();
    const auto entries = agenttest::entriesOfType(auditPath, "AGENT_CMD");
    ASSERT_EQ(entries.size(), 1u);
    const std::string mark = "…[截断]";
    const auto auditText = [&](const std::string& kept, size_t limit) {
        const QString text = QString::fromStdString(kept);
        return text.size() > qsizetype(limit) ? text.left(qsizetype(limit)).toStdString() + mark : kept;
    };
    EXPECT_EQ(entries[0]["stdout"], auditText(c.stdoutText, 4096));
    EXPECT_EQ(entries[0]["stderr"], auditText(c.stderrText, 1024));
}

INSTANTIATE_TEST_SUITE_P(CommandOutput, OutputLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Kibibytes from a line of /proc/self/status ("VmHWM:   1234 kB").
std::optional<qint64> statusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return std::nullopt;
}

// Starts measuring the peak resident size afresh.
bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

TEST_F(CommandOutputTest, ChattyCommandsStayWithinTheMemoryBoundAndLaterCallsAreAnswered)
{
    const bool measuring = resetPeakMemory();
    const std::optional<qint64> residentBefore = statusKiB("VmRSS:");

    // Never ends: times out, and goes on printing into the discarding drain
    // for the rest of the test.
    const McpToolResult endless = run("yes", 1000);
    ASSERT_TRUE(endless.error.has_value());
    EXPECT_EQ((*endless.error)["code"], "TOOL_TIMEOUT");

    // 64 MiB on each stream, then an exit.
    const McpToolResult chatty =
        run("head -c 67108864 /dev/zero | tr '\\0' y & head -c 67108864 /dev/zero | tr '\\0' e >&2; wait");
    ASSERT_TRUE(chatty.result.has_value());
    const size_t cutSize = size_t(kLimit) + 1 + cutNote(64 * kMiB - kLimit).size();
    EXPECT_EQ((*chatty.result)["stdout"].get<std::string>().size(), cutSize);
    EXPECT_EQ((*chatty.result)["stderr"].get<std::string>().size(), cutSize);

    // The executor still answers, while `yes` is still being drained.
    const McpToolResult later = run("echo after");
    ASSERT_TRUE(later.result.has_value());
    EXPECT_EQ((*later.result)["stdout"], "after\n");

    // The bound: per stream 1 MiB of bytes, its decoded text (2 MiB), the
    // result's UTF-8 copy and the monitor's copy, so a few MiB per command.
    // Keeping the 2 x 64 MiB whole would need several hundred MiB.
    const std::optional<qint64> peak = statusKiB("VmHWM:");
    if (!measuring || !residentBefore || !peak)
        GTEST_SKIP() << "the peak resident size cannot be measured here";
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in its quarantine (256 MiB by default),
    // so the resident size says nothing about what the program holds.
    GTEST_SKIP() << "the resident size is not the program's own under AddressSanitizer";
#endif
    EXPECT_LT(*peak - *residentBefore, 48 * 1024) << "peak grew by " << (*peak - *residentBefore) << " KiB";
}

}  // namespace
