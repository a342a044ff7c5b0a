#pragma once
// Lets the agent fuzz targets hand tool calls to the real executor without harm:
// every "path" is placed below a work folder inside the scratch folder, and no
// command that would pass the executor's checks ever reaches it. What the
// executor must decide about a command is worked out here independently, so a
// fault in its checks shows as a broken invariant before anything could run.

#include "fuzz_support.h"
#include "services/agent/mcp_tool_executor.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace fuzz {

// The only folder the file tools get to see.
inline QString toolWorkFolder() { return QDir::cleanPath(scratch().filePath(QStringLiteral("work"))); }

inline void writeFixture(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "fixture written");
}

// Empties the work folder and puts back a few files and folders for the tools to
// find: text, a nested folder, bytes that are not UTF-8 and a (sparse) file one
// byte over the read limit.
inline void resetToolWorkFolder()
{
    QDir work(toolWorkFolder());
    work.removeRecursively();
    FUZZ_CHECK(work.mkpath(QStringLiteral("sub/deeper")) && work.mkpath(QStringLiteral("empty")), "fixture folders");
    writeFixture(work.filePath(QStringLiteral("hello.txt")), "hello\n");
    writeFixture(work.filePath(QStringLiteral("sub/inner.txt")), "\xe4\xbd\xa0\xe5\xa5\xbd");
    writeFixture(work.filePath(QStringLiteral("latin1.txt")), "caf\xe9");
    QFile big(work.filePath(QStringLiteral("big.bin")));
    FUZZ_CHECK(big.open(QIODevice::WriteOnly) && big.resize(McpToolExecutor::kMaxReadBytes + 1), "large fixture");
}

// `requested`, trimmed as the executor trims it, placed below `root`; none when
// resolving its ".." components could lead out of `root`, either for the whole
// path or for the part before a NUL (where a C file name would end). Assumes, as
// the fixtures ensure, that `root` holds no symbolic links.
inline std::optional<QString> confinedPath(const QString& requested, const QString& root)
{
    const QString trimmed = requested.trimmed();
    if (trimmed.isEmpty())
        return requested;  // every file tool refuses an empty path before touching anything
    const QString placed = root + QLatin1Char('/') + trimmed;
    const auto inside = [&root](const QString& path) {
        const QString clean = QDir::cleanPath(path);
        return clean == root || clean.startsWith(root + QLatin1Char('/'));
    };
    const qsizetype nul = placed.indexOf(QChar(u'\0'));
    if (!inside(placed) || (nul >= 0 && !inside(placed.left(nul))))
        return std::nullopt;
    return placed;
}

// What the executor must make of a command call's arguments.
struct ExpectedCommand {
    enum class Verdict { Malformed, Empty, TooLong, Runs };
    Verdict verdict = Verdict::Malformed;
    QString command;
    int timeoutMs = 120000;
};

inline ExpectedCommand expectCommand(const nlohmann::json& arguments)
{
    using Verdict = ExpectedCommand::Verdict;
    ExpectedCommand expected;
    if (!arguments.is_object())
        return expected;
    const auto command = arguments.find("command");
    const auto timeout = arguments.find("timeoutMs");
    const bool commandGiven = command != arguments.end() && !command->is_null();
    const bool timeoutGiven = timeout != arguments.end() && !timeout->is_null();
    if ((commandGiven && !command->is_string()) || (timeoutGiven && !timeout->is_number()))
        return expected;
    if (commandGiven)
        expected.command = QString::fromStdString(command->get<std::string>()).trimmed();
    if (timeoutGiven) {
        // Whole milliseconds, one second to ten minutes.
        const long double whole = std::trunc(timeout->get<long double>());
        expected.timeoutMs = whole < 1000 ? 1000 : whole > 600000 ? 600000 : int(whole);
    }
    if (expected.command.isEmpty())
        expected.verdict = Verdict::Empty;
    else if (expected.command.toUtf8().size() > 4096)
        expected.verdict = Verdict::TooLong;
    else
        expected.verdict = Verdict::Runs;
    return expected;
}

// The executor's own check must agree with the expectation; it is what stands
// between a tool call and a child process.
inline void checkCommandCheck(const nlohmann::json& arguments, const ExpectedCommand& expected)
{
    using Verdict = ExpectedCommand::Verdict;
    const McpToolExecutor::CommandCheck check = McpToolExecutor::checkCommand(arguments);
    FUZZ_CHECK(check.malformed == (expected.verdict == Verdict::Malformed), "wrong JSON types spoil the call");
    if (check.malformed)
        return;
    FUZZ_CHECK(check.refusal.has_value() == (expected.verdict != Verdict::Runs), "only a usable command runs");
    FUZZ_CHECK(check.command == expected.command, "the command is trimmed");
    FUZZ_CHECK(check.timeoutMs == expected.timeoutMs, "timeout truncated and held to 1 s .. 10 min");
    if (check.refusal) {
        const nlohmann::ordered_json& error = check.refusal->error.value();
        FUZZ_CHECK(!check.refusal->result && error["code"] == "INVALID_ARGS", "a refusal is INVALID_ARGS");
        FUZZ_CHECK(error["message"] == (expected.verdict == Verdict::Empty ? "命令不能为空" : "命令超过4096字节限制"),
                   "refusal message");
    }
}

// Rewrites one tool call's arguments so that the executor may be given them: the
// path goes below the work folder (or is replaced when it could leave it) and a
// command that would run is emptied, so that it is refused instead. Returns
// whether a path was given, i.e. whether the work folder may have changed.
inline bool confineToolArguments(nlohmann::json& arguments)
{
    if (!arguments.is_object())
        return false;
    bool touchesFiles = false;
    if (const auto path = arguments.find("path"); path != arguments.end() && path->is_string()) {
        const QString root = toolWorkFolder();
        const std::optional<QString> placed = confinedPath(QString::fromStdString(path->get<std::string>()), root);
        *path = placed.value_or(root + QStringLiteral("/escaped")).toStdString();
        touchesFiles = true;
    }
    const ExpectedCommand expected = expectCommand(arguments);
    checkCommandCheck(arguments, expected);
    if (expected.verdict == ExpectedCommand::Verdict::Runs)
        arguments["command"] = "";
    return touchesFiles;
}

}  // namespace fuzz
