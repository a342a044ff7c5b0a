#include "services/agent/mcp_tool_executor.h"

#include "base/control_characters.h"
#include "executor_fixture.h"
#include "platform/os_facts.h"
#include "platform/paths.h"
#include "services/audit/audit_logger.h"
#include "support/platform_skips.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sched.h>
#include <unistd.h>
#endif

using agenttest::waitUntil;
using json = nlohmann::json;

namespace {

// The error helpers give an empty string when the call succeeded, so an unexpected success shows
// up as a plain text mismatch and no empty optional is dereferenced.
class ToolExecutorTest : public agenttest::ExecutorFixture {
protected:
    static std::string errorCode(const McpToolResult& r)
    {
        return r.error ? (*r.error)["code"].get<std::string>() : "";
    }
    static std::string errorMessage(const McpToolResult& r)
    {
        return r.error ? (*r.error)["message"].get<std::string>() : "";
    }

    // Only builds a path below the temporary folder and creates nothing, which lets tests name
    // files that must be missing.
    QString file(const QString& name) const { return tmp.filePath(name); }
    // The function has to return void because ASSERT_TRUE leaves it with a bare return; the
    // calling test then still goes on. The QFile closes at the end of the scope, so the bytes are
    // on disk before a tool looks at the file.
    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Ends the audit session before reading its file. Call it after the last command whose entry
    // matters, and once per test.
    std::vector<nlohmann::ordered_json> commandEntries()
    {
        audit.endSession();
        return agenttest::entriesOfType(auditPath, "AGENT_CMD");
    }
};

class CommandToolTest : public ToolExecutorTest {
protected:
    void SetUp() override
    {
        ORVANE_SKIP_ON_WINDOWS("the commands are /bin/sh command lines (tests/windows runs cmd.exe's)");
        ToolExecutorTest::SetUp();
    }
};

}  // namespace

// Names are matched exactly. An unknown tool is still accepted and answered through the callback,
// unlike arguments of a wrong type, and the message quotes the name as sent, even an empty one.
TEST_F(ToolExecutorTest, NamesDifferingOnlyInCaseAreUnknownTools)
{
    for (const char* name : {"Run_Shell_Command", "READ_FILE", "", "list_dir"}) {
        const McpToolResult r = call(QString::fromUtf8(name), json::object());
        EXPECT_EQ(errorCode(r), "TOOL_NOT_FOUND") << name;
        EXPECT_EQ(errorMessage(r), std::string("工具 ") + name + " 不存在");
        EXPECT_FALSE(r.result.has_value());
    }
}

TEST(ToolTimeout, IsTruncatedAndClampedToOneSecondToTenMinutes)
{
    // 1500.9 loses its fraction and becomes 1500, while -5 and 0 rise to 1000. The ±1e300 cases
    // fit no int, and converting such a double is undefined behaviour, so the limits have to be
    // applied before the conversion.
    const std::vector<std::pair<double, int>> cases = {
        {10, 1000},       {-5, 1000},       {0, 1000},       {1000, 1000},   {1500.9, 1500},
        {600000, 600000}, {600001, 600000}, {1e300, 600000}, {-1e300, 1000},
    };
    for (const auto& [requested, expected] : cases)
        EXPECT_EQ(McpToolExecutor::clampTimeout(requested), expected) << requested;
}

TEST(CommandCheck, ResolvesTheCommandAndTimeoutWithoutRunningAnything)
{
    struct Case {
        json arguments;
        std::string command;  // trimmed
        int timeoutMs;
    };
    // A null timeout counts as a missing one and gives the default of 120000, whereas 10 and -7
    // are real requests and are raised to 1000. 9000000000 is beyond a 32-bit int and still has to
    // come out as the upper limit. The last case is the longest command that passes.
    const std::vector<Case> cases = {
        {json{{"command", "  dir C:\\ \n"}}, "dir C:\\", 120000},
        {json{{"command", "x"}, {"timeoutMs", nullptr}}, "x", 120000},
        {json{{"command", "x"}, {"timeoutMs", 10}}, "x", 1000},
        {json{{"command", "x"}, {"timeoutMs", -7}}, "x", 1000},
        {json{{"command", "x"}, {"timeoutMs", 1500.9}}, "x", 1500},
        {json{{"command", "x"}, {"timeoutMs", 9000000000ULL}}, "x", 600000},
        {json{{"command", std::string(4096, 'a')}}, std::string(4096, 'a'), 120000},
    };
    for (const Case& c : cases) {
        // A check has three outcomes: malformed, refused with a ready-made error, or neither, and
        // only in the last case do these tests rely on the command and the timeout.
        const McpToolExecutor::CommandCheck check = McpToolExecutor::checkCommand(c.arguments);
        EXPECT_FALSE(check.malformed) << c.arguments.dump();
        EXPECT_FALSE(check.refusal.has_value()) << c.arguments.dump();
        EXPECT_EQ(check.command.toStdString(), c.command);
        EXPECT_EQ(check.timeoutMs, c.timeoutMs) << c.arguments.dump();
    }
}

TEST(CommandCheck, RefusesEmptyOrOverlongCommandsAndFlagsWrongTypes)
{
    // The limit counts UTF-8 bytes after trimming. In the last case the spaces fall away and leave
    // 4095 + 2 = 4097 bytes, although that is only 4096 characters. A null command is treated like
    // a missing one, so it is refused as empty and not flagged as malformed.
    const std::vector<std::pair<json, std::string>> refused = {
        {json::object(), "命令不能为空"},
        {json{{"command", nullptr}, {"timeoutMs", 5000}}, "命令不能为空"},
        {json{{"command", " \t\r\n"}}, "命令不能为空"},
        {json{{"command", std::string(4097, 'a')}}, "命令超过4096字节限制"},
        {json{{"command", "  " + std::string(4095, 'a') + "é "}}, "命令超过4096字节限制"},
    };
    for (const auto& [arguments, message] : refused) {
        const McpToolExecutor::CommandCheck check = McpToolExecutor::checkCommand(arguments);
        EXPECT_FALSE(check.malformed);
        ASSERT_TRUE(check.refusal.has_value()) << arguments.dump();
        // Comparing the dumped text pins the order of the keys as well and rules out extra ones;
        // ordered_json keeps keys as they were inserted.
        EXPECT_EQ(check.refusal->error->dump(),
                  nlohmann::ordered_json({{"code", "INVALID_ARGS"}, {"message", message}}).dump());
    }
    // A wrong type spoils the call even when the command itself would be refused.
    for (const json& arguments : {json{{"command", 1}}, json{{"command", ""}, {"timeoutMs", "5"}},
                                  json{{"command", "x"}, {"timeoutMs", json::array()}}, json::array(), json("x")})
        EXPECT_TRUE(McpToolExecutor::checkCommand(arguments).malformed) << arguments.dump();
}

TEST(ToolPathRule, RefusesEmptyParentReferencesAnywhereAndNul)
{
    // The rule looks at the text alone: two dots in a row are refused even inside the harmless
    // name a..b.txt, while single dots and relative paths pass. A NUL is refused because
    // interfaces that take C strings would end the path there, here at /tmp/a.
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("/tmp/a.txt"), true},
        {QStringLiteral("relative/file"), true},
        {QStringLiteral("a.b.c"), true},
        {QString(), false},
        {QStringLiteral("../etc/passwd"), false},
        {QStringLiteral("/tmp/x/../y"), false},
        {QStringLiteral("a..b.txt"), false},
        {QStringLiteral("/tmp/a") + QChar(u'\0') + QStringLiteral("b"), false},
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(McpToolExecutor::isPathSafe(path), safe) << path.toStdString();
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST_F(CommandToolTest, RefusesEmptyOrOverlongCommandsWithoutTrace)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "命令不能为空"},
        {"   \t ", "命令不能为空"},
        {std::string(4097, 'a'), "命令超过4096字节限制"},
        {"echo " + repeat("你", 1364), "命令超过4096字节限制"},  // 1369 characters, 4097 bytes of UTF-8
    };
    for (const auto& [command, message] : cases) {
        const McpToolResult r = call(QStringLiteral("run_shell_command"), json{{"command", command}});
        EXPECT_EQ(errorCode(r), "INVALID_ARGS");
        EXPECT_EQ(errorMessage(r), message);
    }
    // The refusals reach the caller only: the command is turned down before the monitor announces
    // it or the audit log records it.
    EXPECT_TRUE(transcript.isEmpty());
    EXPECT_TRUE(commandEntries().empty());
}

TEST_F(CommandToolTest, RunsACommandOfExactly4096Bytes)
{
    // "echo " takes 5 bytes, so 5 + 4091 = 4096, the longest length allowed. The call uses the
    // other tool name, run_windows_command, which must run the command just the same.
    const std::string command = "echo " + std::string(4091, 'a');
    const McpToolResult r = call(QStringLiteral("run_windows_command"), json{{"command", command}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    EXPECT_EQ((*r.result)["stdout"], std::string(4091, 'a') + "\n");
}

TEST_F(CommandToolTest, SuccessCarriesOutputInKeyOrderWithTranscriptAndAudit)
{
    // The spaces around the command are gone from both the monitor line and the audit entry below.
    // The transcript has exactly three pieces, the command, its output and the exit code, because
    // an empty stderr adds none.
    const McpToolResult r = call(QStringLiteral("run_shell_command"), json{{"command", "  echo hi  "}});
    ASSERT_TRUE(r.result.has_value());
    EXPECT_FALSE(r.error.has_value());
    EXPECT_EQ(r.result->dump(), R"({"stdout":"hi\n","stderr":"","exitCode":0})");
    EXPECT_THAT(transcript,
                ::testing::ElementsAre(QStringLiteral("\033[36m[AI] run:\033[0m echo hi\n"), QStringLiteral("hi\n"),
                                       QStringLiteral("\033[36m[AI] exit: 0\033[0m\n")));
    const auto entries = commandEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["tool"], "run_shell_command");
    EXPECT_EQ(entries[0]["command"], "echo hi");
    EXPECT_EQ(entries[0]["exitCode"], 0);
    // The duration differs from run to run, so only its type can be checked.
    EXPECT_TRUE(entries[0]["durationMs"].is_number_integer());
    EXPECT_EQ(entries[0]["stdout"], "hi\n");
    EXPECT_EQ(entries[0]["stderr"], "");
}

// A command whose comment returns the cursor, clears the line and prints a
// harmless command over it: the monitor shows every control character of the
// command as a symbol, while the command's own output keeps its colours.
TEST_F(CommandToolTest, AForgedCommandLineIsShownWithItsControlCharactersVisible)
{
    // This holds two kinds of escape. The doubled backslashes reach the shell as ordinary text,
    // which printf turns into colours; the carriage return and the ESC bytes after # are raw
    // control characters inside a shell comment, so they do nothing but try to alter what the
    // monitor displays.
    const std::string command = "printf '\\033[32mgreen\\033[0m\\n' #\r\033[2K\033[36m[AI] run:\033[0m dir /w";
    const McpToolResult r = call(QStringLiteral("run_shell_command"), json{{"command", command}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    ASSERT_EQ(transcript.size(), 3);
    // Only raw control characters are replaced. The backslash sequences typed for printf stay as
    // they are, and the green and reset codes at the start are the executor's own.
    EXPECT_EQ(transcript[0],
              QStringLiteral("\033[36m[AI] run:\033[0m printf '\\033[32mgreen\\033[0m\\n' "
                             "#⏎␛[2K␛[36m[AI] run:␛[0m dir /w\n"));
    EXPECT_EQ(transcript[1], QStringLiteral("\033[32mgreen\033[0m\n"));
    // The audit log and the result keep the command as it was sent.
    const auto entries = commandEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["command"], command);
}

TEST(VisibleControlCharacters, ShowsEveryControlCharacterAsASymbol)
{
    // DEL has a symbol of its own, but 0x9b, the one-character form of ESC [, is spelled out as
    // \x9b. That character is appended as a separate QChar because a hex escape takes every hex
    // digit that follows: "\x9b31m" would be read as the single code 9b31 and an m.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("dir /w"), QStringLiteral("dir /w")},
        {QStringLiteral("a\rb\nc\033[2K"), QStringLiteral("a⏎b␊c␛[2K")},
        {QStringLiteral("\t\a\b") + QChar(u'\0'), QStringLiteral("␉␇␈␀")},
        {QStringLiteral("x\x7fy"), QStringLiteral("x␡y")},
        {QStringLiteral("中") + QChar(u'\x9b') + QStringLiteral("31m"), QStringLiteral("中\\x9b31m")},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(visibleControlCharacters(text), shown) << text.toStdString();
}

TEST_F(CommandToolTest, NonZeroExitWithOnlyErrorOutputIsASuccessShownInYellow)
{
    // A failing exit code is still a result and not an error; callers have to look at exitCode. In
    // the transcript the newline of stderr lies inside the yellow, and the reset follows it.
    const McpToolResult r = call(QStringLiteral("run_shell_command"), json{{"command", "echo oops >&2; exit 1"}});
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->dump(), R"({"stdout":"","stderr":"oops\n","exitCode":1})");
    EXPECT_THAT(transcript,
                ::testing::ElementsAre(QStringLiteral("\033[36m[AI] run:\033[0m echo oops >&2; exit 1\n"),
                                       QStringLiteral("\033[33moops\n\033[0m"),
                                       QStringLiteral("\033[36m[AI] exit: 1\033[0m\n")));
    const auto entries = commandEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["exitCode"], 1);
    EXPECT_EQ(entries[0]["stderr"], "oops\n");
}

TEST_F(CommandToolTest, TimeoutAnswersAtOnceAndIsAuditedAsMinusOne)
{
    // The requested 10 ms are raised to the minimum, which is why the message and the monitor both
    // speak of 1000 ms. The sleep is far longer, so the answer cannot have waited for the command
    // to end.
    const McpToolResult r =
        call(QStringLiteral("run_shell_command"), json{{"command", "sleep 30; echo late"}, {"timeoutMs", 10}});
    EXPECT_EQ(errorCode(r), "TOOL_TIMEOUT");
    EXPECT_EQ(errorMessage(r), "命令执行超时（>1000ms）");
    // The announced command and the timeout line are all there is: no exit line follows a timeout.
    ASSERT_EQ(transcript.size(), 2);
    EXPECT_EQ(transcript[1], QStringLiteral("\033[31m[AI] timeout after 1000ms\033[0m\n"));
    const auto entries = commandEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["exitCode"], -1);
    EXPECT_EQ(entries[0]["stdout"], "");
    EXPECT_EQ(entries[0]["stderr"], "TIMEOUT");
}

// One command that kills its own shell, with the exit code and the output expected of it.
struct SignalCase {
    const char* command;
    int exitCode;
    const char* stdoutText;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.command; }

class SignalledCommandTest : public CommandToolTest, public ::testing::WithParamInterface<SignalCase> {};

// A command that ran and died by a signal is a result with the shell's exit
// code for it, 128 + N, shown and audited like any other exit.
TEST_P(SignalledCommandTest, IsAResultWith128PlusTheSignal)
{
    const SignalCase& c = GetParam();
    const McpToolResult r = call(QStringLiteral("run_shell_command"), json{{"command", c.command}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    EXPECT_EQ((*r.result)["exitCode"], c.exitCode);
    EXPECT_EQ((*r.result)["stdout"], c.stdoutText);
    // Guards the call to last() below, which must not be made on an empty list.
    ASSERT_FALSE(transcript.isEmpty());
    EXPECT_EQ(transcript.last(), QStringLiteral("\033[36m[AI] exit: %1\033[0m\n").arg(c.exitCode));
    const auto entries = commandEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["exitCode"], c.exitCode);
    EXPECT_EQ(entries[0]["stdout"], c.stdoutText);
}

// $$ is the process id of the shell itself, so the shell dies and not a child of it. SIGKILL is 9
// and gives 128 + 9 = 137; SIGTERM is 15 and gives 143. The second case also shows that output
// printed before the signal is kept and that the rest of the command never runs.
INSTANTIATE_TEST_SUITE_P(Signals, SignalledCommandTest,
                         ::testing::Values(SignalCase{"kill -9 $$", 137, ""},
                                           SignalCase{"echo before; kill -TERM $$; echo after", 143, "before\n"}));

// The octal bytes 344 275 240 are E4 BD A0, the UTF-8 form of 你. Decoding each arriving piece on
// its own would turn both halves into replacement characters, so the decoder has to see the bytes
// as one stream. The pause between the writes makes it likely that they are read separately.
TEST_F(CommandToolTest, OutputIsDecodedWholeWithTheSystemCodec)
{
    // The two halves of a three-byte character arrive in separate writes.
    const McpToolResult r = call(QStringLiteral("run_shell_command"),
                                 json{{"command", R"(printf '\344\275'; sleep 0.2; printf '\240\n')"}});
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ((*r.result)["stdout"], "你\n");
}

// cat without arguments reads until its input ends. If the command's input were left open, cat
// would block and "done" would not be printed.
TEST_F(CommandToolTest, CommandsReadingInputSeeItsEnd)
{
    const McpToolResult r = call(QStringLiteral("run_shell_command"), json{{"command", "cat; echo done"}});
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ((*r.result)["stdout"], "done\n");
}

TEST_F(CommandToolTest, ConcurrentCallsCompleteInFinishingOrder)
{
    // Declared before the calls because both callbacks hold a reference to it; the wait below must
    // see both of them finish before the test returns.
    QStringList order;
    // Started through execute(), since call() would wait for the slow command before the fast one
    // could start. The slow one goes first, so answers given in starting order would fail the
    // comparison.
    executor.execute(QStringLiteral("run_shell_command"), json{{"command", "sleep 1; echo slow"}},
                     [&](McpToolResult) { order << QStringLiteral("slow"); });
    executor.execute(QStringLiteral("run_shell_command"), json{{"command", "echo fast"}},
                     [&](McpToolResult) { order << QStringLiteral("fast"); });
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
}

TEST_F(CommandToolTest, AfterDisposeRunningCommandsStillAnswerButShowNothing)
{
    std::optional<McpToolResult> outcome;
    executor.execute(QStringLiteral("run_shell_command"), json{{"command", "sleep 0.3; echo x"}},
                     [&](McpToolResult r) { outcome = std::move(r); });
    // The command line is already in the transcript when execute() returns, before the event loop
    // has turned. Disposal then falls into the command's sleep, and the unchanged count at the end
    // shows that neither its output nor its exit line was added.
    ASSERT_EQ(transcript.size(), 1);
    executor.dispose();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->result.has_value());
    EXPECT_EQ(transcript.size(), 1);
}

TEST_F(ToolExecutorTest, ArgumentsOfTheWrongTypeAreNeverAnswered)
{
    const QString target = file(QStringLiteral("never.txt"));
    // Each tool gets one argument of the wrong JSON type; for get_system_info, which needs no
    // argument, the argument list itself is an array and not an object. A boolean is no number
    // either, so a timeout of true is rejected.
    const std::vector<std::pair<QString, json>> cases = {
        {QStringLiteral("run_shell_command"), json{{"command", 5}}},
        {QStringLiteral("run_shell_command"), json{{"command", "echo x"}, {"timeoutMs", "100"}}},
        {QStringLiteral("run_shell_command"), json{{"command", "echo x"}, {"timeoutMs", true}}},
        {QStringLiteral("read_file"), json{{"path", 1}}},
        {QStringLiteral("write_file"), json{{"path", target.toStdString()}, {"content", 3}}},
        {QStringLiteral("list_directory"), json{{"path", json::array()}}},
        {QStringLiteral("prepare_file_upload"), json{{"path", false}}},
        {QStringLiteral("upload_status"), json{{"uploadId", 7}}},
        {QStringLiteral("get_system_info"), json::array()},
    };
    for (const auto& [tool, arguments] : cases) {
        bool answered = false;
        // Rejection is the return value false, and the callback is then never called. A caller
        // that waits for the callback without looking at the return value would wait for ever.
        EXPECT_FALSE(executor.execute(tool, arguments, [&](McpToolResult) { answered = true; }))
            << tool.toStdString() << " " << arguments.dump();
        // Turns the event loop for a moment, so that an answer queued for later would show up too.
        QTest::qWait(20);
        EXPECT_FALSE(answered);
    }
    EXPECT_TRUE(transcript.isEmpty());
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ToolExecutorTest, NullArgumentsTakeTheirDefaults)
{
    // Null stands for a missing argument and becomes the empty string here, while the number 7 for
    // the same argument makes execute() return false.
    const McpToolResult r = call(QStringLiteral("upload_status"), json{{"uploadId", nullptr}});
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->dump(), R"({"uploadId":"","status":"completed"})");
}

TEST_F(ToolExecutorTest, ReadFileTakesAtMostOneMebibyteOfValidUtf8)
{
    // 1048576 bytes is the last size accepted, and one byte more is too large. In latin1 the final
    // E9 would have to start a three-byte UTF-8 sequence, so the file is invalid and must give an
    // error, not a text with a replaced character.
    writeBytes(file(QStringLiteral("exact")), QByteArray(1048576, 'a'));
    writeBytes(file(QStringLiteral("over")), QByteArray(1048577, 'a'));
    writeBytes(file(QStringLiteral("latin1")), QByteArray("caf\xe9"));
    writeBytes(file(QStringLiteral("text")), QByteArray("你好\n"));

    // The spaces around the path are trimmed before the file is opened.
    McpToolResult r =
        call(QStringLiteral("read_file"), json{{"path", " " + file(QStringLiteral("exact")).toStdString() + " "}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    EXPECT_EQ((*r.result)["size_bytes"], 1048576);
    EXPECT_EQ((*r.result)["content"].get<std::string>().size(), 1048576u);

    r = call(QStringLiteral("read_file"), json{{"path", file(QStringLiteral("text")).toStdString()}});
    ASSERT_TRUE(r.result.has_value());
    // size_bytes counts bytes and not characters: two characters of three bytes each and a newline
    // make 7.
    EXPECT_EQ(r.result->dump(), R"({"content":"你好\n","size_bytes":7,"encoding":"utf-8"})");

    r = call(QStringLiteral("read_file"), json{{"path", file(QStringLiteral("over")).toStdString()}});
    EXPECT_EQ(errorCode(r), "FILE_TOO_LARGE");
    EXPECT_EQ(errorMessage(r), "文件超过 1MB 限制");

    for (const char* name : {"latin1", "missing", ""}) {  // "" names the folder itself
        r = call(QStringLiteral("read_file"), json{{"path", file(QString::fromUtf8(name)).toStdString()}});
        EXPECT_EQ(errorCode(r), "FILE_ERROR") << name;
        EXPECT_FALSE(errorMessage(r).empty());
    }
}

// What read_file returns, written back by write_file, is the file as it was:
// a leading byte-order mark is text like any other.
TEST_F(ToolExecutorTest, AFileReadAndWrittenBackStaysByteForByte)
{
    // Ten bytes: a three-byte mark, five letters and CR LF. A reader that drops the mark, or a
    // writer that translates line ends, would change the count or the content.
    const QByteArray bytes("\xEF\xBB\xBFhello\r\n");
    const QString path = file(QStringLiteral("bom.txt"));
    writeBytes(path, bytes);
    McpToolResult r = call(QStringLiteral("read_file"), json{{"path", path.toStdString()}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    EXPECT_EQ((*r.result)["content"], bytes.toStdString());
    EXPECT_EQ((*r.result)["size_bytes"], bytes.size());

    r = call(QStringLiteral("write_file"), json{{"path", path.toStdString()}, {"content", (*r.result)["content"]}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytes);
}

TEST_F(ToolExecutorTest, FileToolsDenyParentReferencesButUploadPreparationDoesNot)
{
    const QString dotted = file(QStringLiteral("a..b.txt"));
    writeBytes(dotted, "abc");
    for (const char* tool : {"read_file", "write_file", "list_directory"}) {
        for (const std::string& path : {dotted.toStdString(), std::string("../x"), std::string("  ")}) {
            const McpToolResult r = call(QString::fromUtf8(tool), json{{"path", path}, {"content", "x"}});
            EXPECT_EQ(errorCode(r), "PATH_DENIED") << tool << " " << path;
            EXPECT_EQ(errorMessage(r), "路径被安全策略拒绝");
        }
    }
    EXPECT_EQ(QFile(dotted).size(), 3);

    const McpToolResult r = call(QStringLiteral("prepare_file_upload"), json{{"path", dotted.toStdString()}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    const auto& result = *r.result;
    ASSERT_EQ(result.size(), 4u);
    auto it = result.begin();
    EXPECT_EQ(it.key(), "uploadId");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^upload_[0-9]{13}$"))
                    .match(QString::fromStdString(it->get<std::string>()))
                    .hasMatch())
        << it->get<std::string>();
    EXPECT_EQ((++it).key(), "path");
    EXPECT_EQ(*it, dotted.toStdString());
    EXPECT_EQ((++it).key(), "size_bytes");
    EXPECT_EQ(*it, 3);
    EXPECT_EQ((++it).key(), "status");
    EXPECT_EQ(*it, "ready");
}

TEST_F(ToolExecutorTest, PrepareFileUploadNeedsAnExistingFile)
{
    // A blank path is an INVALID_ARGS error here, whereas the file tools above answer it with
    // PATH_DENIED.
    McpToolResult r = call(QStringLiteral("prepare_file_upload"), json{{"path", "   "}});
    EXPECT_EQ(errorCode(r), "INVALID_ARGS");
    EXPECT_EQ(errorMessage(r), "path 不能为空");
    r = call(QStringLiteral("prepare_file_upload"), json{{"path", file(QStringLiteral("nope")).toStdString()}});
    EXPECT_EQ(errorCode(r), "FILE_ERROR");
}

TEST_F(ToolExecutorTest, WriteFileCountsUtf16UnitsAndKeepsContentAsGiven)
{
    const QString path = file(QStringLiteral("out.txt"));
    McpToolResult r = call(QStringLiteral("write_file"), json{{"path", path.toStdString()}, {"content", "你好"}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    EXPECT_EQ(r.result->dump(), R"({"ok":true,"bytes_written":2})");
    EXPECT_EQ(QFile(path).size(), 6);

    r = call(QStringLiteral("write_file"), json{{"path", path.toStdString()}, {"content", " line\n"}});
    ASSERT_TRUE(r.result.has_value());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray(" line\n"));
    written.close();  // Windows replaces no file that is open

    r = call(QStringLiteral("write_file"), json{{"path", path.toStdString()}});
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ((*r.result)["bytes_written"], 0);
    EXPECT_EQ(QFile(path).size(), 0);
}

TEST_F(ToolExecutorTest, WriteFileCreatesFoldersOnlyForTheValueTrue)
{
    const QString nested = file(QStringLiteral("a/b/c.txt"));
    // Other values are not type errors: the call is accepted, the flag counts as unset and the
    // write fails for want of the folders. Note that the text "true" and the number 1 do not
    // switch it on.
    for (const json& flag : {json("true"), json(1), json(false)}) {
        const McpToolResult r = call(QStringLiteral("write_file"),
                                     json{{"path", nested.toStdString()}, {"content", "x"}, {"create_dirs", flag}});
        EXPECT_EQ(errorCode(r), "FILE_ERROR") << flag.dump();
    }
    // The failed attempts must not leave even the first of the two missing folders behind.
    EXPECT_FALSE(QDir(file(QStringLiteral("a"))).exists());

    const McpToolResult r = call(QStringLiteral("write_file"),
                                 json{{"path", nested.toStdString()}, {"content", "x"}, {"create_dirs", true}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    EXPECT_TRUE(QFile::exists(nested));
}

TEST_F(ToolExecutorTest, ListDirectoryFollowsLinksAndGivesFoldersNoSize)
{
    ORVANE_SKIP_ON_WINDOWS("QFile::link makes a .lnk shortcut on Windows, not a link the system follows");
    const QString dir = file(QStringLiteral("list"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/sub")));
    writeBytes(dir + QStringLiteral("/f.txt"), "12345");
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/f.txt"), dir + QStringLiteral("/link-to-file")));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/sub"), dir + QStringLiteral("/link-to-dir")));
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("empty"))));

    McpToolResult r = call(QStringLiteral("list_directory"), json{{"path", dir.toStdString()}});
    ASSERT_TRUE(r.result.has_value()) << errorMessage(r);
    std::map<std::string, std::string> byName;
    for (const auto& entry : (*r.result)["entries"])
        byName[entry["name"].get<std::string>()] = entry.dump();
    EXPECT_EQ(byName,
              (std::map<std::string, std::string>{
                  {"f.txt", R"({"name":"f.txt","type":"file","size_bytes":5})"},
                  {"link-to-dir", R"({"name":"link-to-dir","type":"directory","size_bytes":null})"},
                  {"link-to-file", R"({"name":"link-to-file","type":"file","size_bytes":5})"},
                  {"sub", R"({"name":"sub","type":"directory","size_bytes":null})"},
              }));

    r = call(QStringLiteral("list_directory"), json{{"path", file(QStringLiteral("empty")).toStdString()}});
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->dump(), R"({"entries":[]})");

    for (const char* name : {"missing", "list/f.txt"}) {
        r = call(QStringLiteral("list_directory"), json{{"path", file(QString::fromUtf8(name)).toStdString()}});
        EXPECT_EQ(errorCode(r), "DIR_ERROR") << name;
    }
}

// "cpu_cores" counts the machine's logical processors, also when this process
// may run on fewer of them.
TEST_F(ToolExecutorTest, CpuCoresCountsTheLogicalProcessorsNotThoseAllowed)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the processor mask is set through POSIX here";
#else
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (online < 2)
        GTEST_SKIP() << "a single processor: nothing to tell apart";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const McpToolResult r = call(QStringLiteral("get_system_info"), json::object());
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ((*r.result)["cpu_cores"].get<long>(), online);
#endif
}

TEST_F(ToolExecutorTest, SystemFactsHaveTheirKeysInOrder)
{
    const McpToolResult r = call(QStringLiteral("get_system_info"), json::object());
    ASSERT_TRUE(r.result.has_value());
    std::vector<std::string> keys;
    for (auto it = r.result->begin(); it != r.result->end(); ++it)
        keys.push_back(it.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("platform", "hostname", "arch", "cpu_cores", "os_version"));
    EXPECT_EQ((*r.result)["platform"], platformName().toStdString());
    EXPECT_GT((*r.result)["cpu_cores"].get<int>(), 0);
    EXPECT_TRUE(transcript.isEmpty());
}
