// The tool executor with fuzzed tool names and JSON arguments. A call whose
// arguments have another JSON type than the tool reads is refused (false, never
// answered); any other call is answered exactly once, with a result of the
// tool's shape or an error with a known code, and the answer can go on the wire.
// Commands never run: a command call reaches the executor only when its own
// check refuses it, and that check is compared with the rules for length and
// timeout first. Paths are moved into the scratch folder; inputs whose path
// could leave it are skipped.

#include "agent_tool_guard.h"
#include "fuzz_support.h"
#include "models/json_reader.h"
#include "services/agent/mcp_tool_executor.h"
#include "services/audit/audit_logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Any marks a key that a tool reads but whose type never makes the call malformed.
enum class Kind { String, Number, Any };

// The keys each tool reads and the JSON type each must have when given (not null).
const std::map<QString, std::vector<std::pair<const char*, Kind>>>& toolKeys()
{
    // Serves two purposes: expectMalformed takes the required types from it, and checkError treats
    // its keys as the full list of known tools. A tool without arguments therefore still needs an
    // entry, with an empty list.
    static const std::map<QString, std::vector<std::pair<const char*, Kind>>> keys = {
        {QStringLiteral("run_windows_command"), {{"command", Kind::String}, {"timeoutMs", Kind::Number}}},
        {QStringLiteral("run_shell_command"), {{"command", Kind::String}, {"timeoutMs", Kind::Number}}},
        {QStringLiteral("read_file"), {{"path", Kind::String}}},
        {QStringLiteral("write_file"), {{"path", Kind::String}, {"content", Kind::String}, {"create_dirs", Kind::Any}}},
        {QStringLiteral("list_directory"), {{"path", Kind::String}}},
        {QStringLiteral("get_system_info"), {}},
        {QStringLiteral("prepare_file_upload"), {{"path", Kind::String}}},
        {QStringLiteral("upload_status"), {{"uploadId", Kind::String}}},
    };
    return keys;
}

// Predicts whether the executor refuses a call without answering. Only keys the tool reads count:
// {"command": 42} spoils run_shell_command but not read_file.
bool expectMalformed(const QString& tool, const json& arguments)
{
    // Comes before the tool lookup, so arguments that are no object are refused even for an
    // unknown name.
    if (!arguments.is_object())
        return true;
    const auto keys = toolKeys().find(tool);
    // An unknown tool with object arguments is not malformed; it is accepted and answered with
    // TOOL_NOT_FOUND.
    if (keys == toolKeys().end())
        return false;
    for (const auto& [key, kind] : keys->second) {
        const auto it = arguments.find(key);
        // A null counts as not given, so {"path": null} passes here and is later judged as an
        // empty path.
        if (it == arguments.end() || it->is_null() || kind == Kind::Any)
            continue;
        if ((kind == Kind::String && !it->is_string()) || (kind == Kind::Number && !it->is_number()))
            return true;
    }
    return false;
}

// A key that is missing, null or not a string reads as empty text, so the checks treat all of
// these like "".
QString textArgument(const json& arguments, const char* key)
{
    const auto it = arguments.find(key);
    return it != arguments.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Expects a path that is already trimmed. The search is for two dots anywhere, not for a ".."
// component, so a name such as "a..b" fails as well.
bool passesPathRule(const QString& path)
{
    return !path.isEmpty() && path.indexOf(QStringLiteral("..")) < 0 && path.indexOf(QChar(u'\0')) < 0;
}

// An ordered_json object keeps its keys in insertion order, so comparing this list with an
// expected one checks order, missing keys and extra keys at once.
std::vector<std::string> keysOf(const ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

void checkError(const QString& tool, const json& arguments, const ordered_json& error)
{
    static const std::set<std::string> codes = {"TOOL_NOT_FOUND", "INVALID_ARGS", "PATH_DENIED",  "FILE_TOO_LARGE",
                                                "FILE_ERROR",     "DIR_ERROR",    "TOOL_TIMEOUT", "TOOL_ERROR"};
    // Has to come first: the lookups below use [] on a const object, which is undefined for a key
    // that is not there.
    FUZZ_CHECK(keysOf(error) == (std::vector<std::string>{"code", "message"}), "error keys in order");
    FUZZ_CHECK(error["code"].is_string() && error["message"].is_string(), "error fields are texts");
    const std::string code = error["code"].get<std::string>();
    FUZZ_CHECK(codes.count(code), "known error code");
    const bool known = toolKeys().count(tool);
    // Holds in both directions: an unknown name must get this code, and a known tool must never
    // get it.
    FUZZ_CHECK((code == "TOOL_NOT_FOUND") == !known, "TOOL_NOT_FOUND exactly for unknown names");
    if (!known)
        FUZZ_CHECK(error["message"] == (QStringLiteral("工具 ") + tool + QStringLiteral(" 不存在")).toStdString(),
                   "unknown tool message names the tool as received");
    // Upload preparation also takes a path but is left out, so the PATH_DENIED rule is not applied
    // to it.
    const bool pathRuled = tool == QLatin1String("read_file") || tool == QLatin1String("write_file")
        || tool == QLatin1String("list_directory");
    // This rule is stricter than the confinement done earlier. The path "a..b" stays inside the
    // work folder and so reaches the executor, but its two dots mean the error must be
    // PATH_DENIED.
    if (pathRuled)
        FUZZ_CHECK((code == "PATH_DENIED") == !passesPathRule(textArgument(arguments, "path").trimmed()),
                   "PATH_DENIED exactly when the path rule fails");
    // Unknown names containing "command" cannot get this far with INVALID_ARGS, because the
    // TOOL_NOT_FOUND check above has already tied them to that code.
    if (code == "INVALID_ARGS")
        FUZZ_CHECK(tool == QLatin1String("prepare_file_upload") || tool.contains(QLatin1String("command")),
                   "INVALID_ARGS only from the command tools and upload preparation");
}

void checkListing(const ordered_json& result)
{
    FUZZ_CHECK(keysOf(result) == std::vector<std::string>{"entries"} && result["entries"].is_array(), "listing shape");
    for (const ordered_json& entry : result["entries"]) {
        FUZZ_CHECK(keysOf(entry) == (std::vector<std::string>{"name", "type", "size_bytes"}), "entry keys in order");
        FUZZ_CHECK(entry["name"].is_string() && !entry["name"].get<std::string>().empty(), "entry name");
        const ordered_json& type = entry["type"];
        FUZZ_CHECK(type == "directory" || type == "file", "entry type");
        const ordered_json& size = entry["size_bytes"];
        // The null test comes first, so the number is read only from an integer. A directory must
        // have null; a file may have null or a size of zero or more.
        FUZZ_CHECK(size.is_null() || (type == "file" && size.is_number_integer() && size.get<qint64>() >= 0),
                   "only files have a size");
    }
}

// Reads the file back from disk, so it must run before the work folder is reset. Content that was
// not given counts as empty: 0 units and an empty file.
void checkWrittenFile(const json& arguments, const ordered_json& result)
{
    const QString content = textArgument(arguments, "content");
    FUZZ_CHECK(keysOf(result) == (std::vector<std::string>{"ok", "bytes_written"}) && result["ok"] == true,
               "write shape");
    // The count can differ from the size on disk: the single character "é" is reported as 1 but
    // takes 2 bytes in the file.
    FUZZ_CHECK(result["bytes_written"] == content.size(), "bytes_written counts UTF-16 units");
    QFile file(textArgument(arguments, "path").trimmed());
    FUZZ_CHECK(file.open(QIODevice::ReadOnly) && file.readAll() == content.toUtf8(), "the file holds the content");
}

void checkReadFile(const json& arguments, const ordered_json& result)
{
    FUZZ_CHECK(keysOf(result) == (std::vector<std::string>{"content", "size_bytes", "encoding"}), "read shape");
    QFile file(textArgument(arguments, "path").trimmed());
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), "a file read is there");
    const QByteArray bytes = file.readAll();
    // The limit itself is allowed; the big.bin fixture, one byte larger, must not be read
    // successfully.
    FUZZ_CHECK(result["size_bytes"] == bytes.size() && bytes.size() <= McpToolExecutor::kMaxReadBytes, "read size");
    // The content must equal the raw bytes, and checkOutcome later needs it to encode as JSON.
    // Together these rule out success for a file that is not UTF-8, such as latin1.txt.
    FUZZ_CHECK(result["content"] == bytes.toStdString() && result["encoding"] == "utf-8", "read content");
}

void checkResult(const QString& tool, const json& arguments, const ordered_json& result)
{
    FUZZ_CHECK(result.is_object(), "a result is an object");
    if (tool == QLatin1String("write_file")) {
        checkWrittenFile(arguments, result);
    } else if (tool == QLatin1String("read_file")) {
        checkReadFile(arguments, result);
    } else if (tool == QLatin1String("list_directory")) {
        checkListing(result);
    } else if (tool == QLatin1String("get_system_info")) {
        FUZZ_CHECK(keysOf(result)
                       == (std::vector<std::string>{"platform", "hostname", "arch", "cpu_cores", "os_version"}),
                   "system facts keys in order");
        FUZZ_CHECK(result["cpu_cores"].is_number_integer() && result["cpu_cores"].get<int>() > 0, "cpu cores");
    } else if (tool == QLatin1String("prepare_file_upload")) {
        FUZZ_CHECK(keysOf(result) == (std::vector<std::string>{"uploadId", "path", "size_bytes", "status"}),
                   "upload preparation keys in order");
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        FUZZ_CHECK(result["path"] == textArgument(arguments, "path").trimmed().toStdString()
                       && result["status"] == "ready" && result["uploadId"].get<std::string>().rfind("upload_", 0) == 0,
                   "upload preparation values");
    } else if (tool == QLatin1String("upload_status")) {
        // Comparing ordered objects also compares key order. If no uploadId was given, the
        // expected echo is an empty string.
        const ordered_json expected = {{"uploadId", textArgument(arguments, "uploadId").trimmed().toStdString()},
                                       {"status", "completed"}};
        FUZZ_CHECK(result == expected, "upload status echoes the trimmed ID");
    } else {
        // The command tools end up here too: the target lets through only commands that must be
        // refused, so a successful one is as wrong as success for an unknown name.
        FUZZ_CHECK(false, "only known tools succeed");
    }
}

// Once exactly one side is known to be set, the branches below can dereference the side they pick.
void checkOutcome(const QString& tool, const json& arguments, const McpToolResult& outcome)
{
    FUZZ_CHECK(outcome.result.has_value() != outcome.error.has_value(), "exactly one of result and error");
    if (outcome.error)
        checkError(tool, arguments, *outcome.error);
    else
        checkResult(tool, arguments, *outcome.result);
    // The answer goes on the wire as JSON text, so it must encode cleanly.
    try {
        (void)(outcome.error ? *outcome.error : *outcome.result).dump();
    } catch (const nlohmann::json::exception&) {
        // dump() throws on text that is not valid UTF-8; catching it turns the exception into a
        // named broken invariant.
        FUZZ_CHECK(false, "the answer encodes as JSON");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    // The fixtures must be in place before the first input; later inputs get them restored only
    // after a write_file call.
    fuzz::resetToolWorkFolder();
    return 0;
}

// The first line is the tool name, the rest the JSON text of the arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString tool = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    // Arguments reach the executor only through the link, which bounds their depth.
    json arguments = parseJson(newline < 0 ? std::string() : input.mid(newline + 1).toStdString());

    if (arguments.is_object()) {
        if (const auto path = arguments.find("path"); path != arguments.end() && path->is_string()) {
            const std::optional<QString> placed =
                fuzz::confinedPath(QString::fromStdString(path->get<std::string>()), fuzz::toolWorkFolder());
            if (!placed)
                return -1;  // could leave the scratch folder: not worth keeping in the corpus
            *path = placed->toStdString();
        }
    }
    // Anything that might be a command tool is first checked without running;
    // only a call that the check refuses goes on.
    if (tool.contains(QLatin1String("command"), Qt::CaseInsensitive)) {
        const fuzz::ExpectedCommand expected = fuzz::expectCommand(arguments);
        fuzz::checkCommandCheck(arguments, expected);
        if (expected.verdict == fuzz::ExpectedCommand::Verdict::Runs)
            return 0;
    }

    AuditLogger audit(fuzz::toolWorkFolder() + QStringLiteral("/documents"));  // no session: records nothing
    McpToolExecutor executor(audit);
    bool transcript = false;
    QObject::connect(&executor, &McpToolExecutor::onTerminalOutput,
                     [&transcript](const QString&) { transcript = true; });
    std::vector<McpToolResult> outcomes;
    const bool accepted = executor.execute(tool, arguments, [&outcomes](McpToolResult r) { outcomes.push_back(r); });
    // The file tools answer from a worker, through the loop.
    QElapsedTimer waited;
    waited.start();
    while (accepted && outcomes.empty() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::processEvents();

    FUZZ_CHECK(accepted == !expectMalformed(tool, arguments), "refused exactly for arguments of the wrong type");
    FUZZ_CHECK(outcomes.size() == (accepted ? 1u : 0u), "answered once when accepted, never when refused");
    FUZZ_CHECK(!transcript, "nothing ran, so nothing is shown");
    if (accepted)
        checkOutcome(tool, arguments, outcomes.front());
    if (tool == QLatin1String("write_file"))
        fuzz::resetToolWorkFolder();
    return 0;
}
