#include "services/audit/audit_session_file.h"

#include "base/control_characters.h"
#include "models/json_reader.h"
#include "services/audit/audit_line_reader.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

using Json = nlohmann::json;
using Kind = AuditTerminalEvent::Kind;

constexpr QByteArrayView kTimestampHead = "{\"timestamp\":\"";
constexpr QByteArrayView kTypeKey = ",\"type\":\"";
constexpr QByteArrayView kDataHead = ",\"data\":\"";

// The line's type without parsing it, for lines in the writer's own shape:
// inside a JSON string every quotation mark is escaped, so the first
// `,"type":"` of such a line is its key. Empty when the shape differs.
QByteArrayView fastType(QByteArrayView line, QByteArrayView& timestamp, QByteArrayView& rest)
{
    if (!line.startsWith(kTimestampHead))
        return {};
    const qsizetype stampEnd = line.indexOf('"', kTimestampHead.size());
    const qsizetype typeKey = line.indexOf(kTypeKey);
    if (stampEnd < 0 || typeKey < stampEnd)
        return {};
    const qsizetype typeStart = typeKey + kTypeKey.size();
    const qsizetype typeEnd = line.indexOf('"', typeStart);
    if (typeEnd < 0)
        return {};
    timestamp = line.sliced(kTimestampHead.size(), stampEnd - kTimestampHead.size());
    rest = line.sliced(typeEnd + 1);
    return line.sliced(typeStart, typeEnd - typeStart);
}

bool isKnownType(std::string_view type)
{
    static constexpr std::string_view kTypes[] = {"SESSION_START",
                                                  "SESSION_END",
                                                  "TERMINAL_OUTPUT",
                                                  "TERMINAL_RESIZE",
                                                  "CHAT_MESSAGE",
                                                  "VOICE_MESSAGE",
                                                  "AGENT_PAIRED",
                                                  "AGENT_DISCONNECTED",
                                                  "AGENT_CMD",
                                                  "FILE_UPLOAD",
                                                  "HIGH_SPEED_UPLOAD_PREPARED",
                                                  "HIGH_SPEED_UPLOAD_CHUNK",
                                                  "HIGH_SPEED_UPLOAD_COMPLETED",
                                                  "HIGH_SPEED_UPLOAD_FAILED",
                                                  "HIGH_SPEED_UPLOAD_ABORTED",
                                                  "ENGINEER_JOIN_DECLINED"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

QString shortText(QString text, int limit)
{
    text = escapedControlCharacters(text);
    return text.size() > limit ? text.left(limit) + QStringLiteral("…") : text;
}

QString roleName(const QString& service, const QString& role)
{
    if (role == QLatin1String("user"))
        return QStringLiteral("用户");
    if (service == QLatin1String("agent"))
        return QStringLiteral("Pelko");
    return QStringLiteral("工程师");
}

class Indexer {
public:
    Indexer(AuditSessionIndex& index, const AuditSessionFile::Limits& limits) : m_index(index), m_limits(limits) {}

    void line(const AuditLineReader::Line& line);
    void finish();

private:
    qint64 stamp(std::optional<qint64> utcMs);
    void output(const AuditLineReader::Line& line);
    void entry(const AuditLineReader::Line& line, const Json& json, const std::string& type);
    bool describe(const std::string& type, JsonReader& fields, const AuditLineReader::Line& line, QString& text);
    void addTimeline(const std::string& type, QString text);

    AuditSessionIndex& m_index;
    const AuditSessionFile::Limits& m_limits;
    qint64 m_lastAt = 0;
    qint64 m_replay = 0;
    bool m_sawOutput = false;
};

qint64 Indexer::stamp(std::optional<qint64> utcMs)
{
    if (utcMs && m_index.startUtcMs < 0)
        m_index.startUtcMs = *utcMs;
    // Entries keep the order they were written in; a clock set back does not reorder them.
    const qint64 at = utcMs ? std::max(m_lastAt, *utcMs - m_index.startUtcMs) : m_lastAt;
    m_replay += std::min(at - m_lastAt, AuditSessionFile::kMaxIdleGapMs);
    m_lastAt = at;
    return at;
}

void Indexer::output(const AuditLineReader::Line& line)
{
    m_index.engineer = true;
    m_sawOutput = true;
    if (m_limits.summaryOnly)
        return;
    std::vector<AuditTerminalEvent>& events = m_index.events;
    const qint64 end = line.offset + line.length;
    // The last output event when this line may join it.
    AuditTerminalEvent* last = nullptr;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->kind == Kind::Output || it->kind == Kind::Resize) {
            if (it->kind == Kind::Output)
                last = &*it;
            break;
        }
    }
    const bool full = events.size() >= m_limits.maxEvents;
    if (last
        && (full
            || (m_lastAt - last->atMs <= AuditSessionFile::kMergeMs && end - last->offset <= m_limits.maxEventBytes))) {
        last->length = end - last->offset;
        return;
    }
    if (full)
        return;  // no output event to join yet: a file of nothing but other entries beyond the limit
    events.push_back({Kind::Output, 0, 0, m_lastAt, m_replay, line.offset, line.length});
}

void Indexer::addTimeline(const std::string& type, QString text)
{
    if (m_limits.summaryOnly)
        return;
    if (m_index.timeline.size() >= m_limits.maxTimelineEntries) {
        ++m_index.timelineDropped;
        return;
    }
    m_index.timeline.push_back(
        {m_lastAt, m_replay, QString::fromStdString(type), shortText(text, m_limits.maxTextChars)});
}

// The timeline's text for an entry; false when its fields have the wrong types.
bool Indexer::describe(const std::string& type, JsonReader& f, const AuditLineReader::Line& line, QString& text)
{
    if (type == "SESSION_START") {
        text = QStringLiteral("会话开始");
    } else if (type == "SESSION_END") {
        m_index.ended = true;
        text = QStringLiteral("会话结束");
    } else if (type == "CHAT_MESSAGE") {
        const QString service = f.text("service");
        const QString role = f.text("role");
        const QString content = f.text("content");
        (service == QLatin1String("agent") ? m_index.agent : m_index.engineer) = true;
        ++m_index.chatLines;
        text = roleName(service, role) + (f.flag("isVoice") ? QStringLiteral("（语音）: ") : QStringLiteral(": "))
            + content;
    } else if (type == "VOICE_MESSAGE") {
        m_index.agent = true;
        ++m_index.chatLines;
        text = QStringLiteral("语音消息 %1 秒，SHA-256 %2")
                   .arg(double(f.integer("durationMs")) / 1000.0, 0, 'f', 1)
                   .arg(f.text("sha256"));
    } else if (type == "AGENT_PAIRED") {
        m_index.agent = true;
        text = QStringLiteral("Pelko 已配对");
    } else if (type == "AGENT_DISCONNECTED") {
        m_index.agent = true;
        text = QStringLiteral("Pelko 已断开");
    } else if (type == "AGENT_CMD") {
        m_index.agent = true;
        ++m_index.commands;
        const QString command = f.text("command");
        const qint64 exitCode = f.integer("exitCode");
        const qint64 durationMs = std::max<qint64>(0, f.integer("durationMs"));
        text = QStringLiteral("命令 %1（退出码 %2）").arg(command).arg(exitCode);
        if (f.ok() && !m_limits.summaryOnly && m_index.events.size() + 2 <= m_limits.maxEvents) {
            const qint64 ranFor = std::min(durationMs, m_lastAt);
            const qint64 runReplay = std::max<qint64>(0, m_replay - std::min(ranFor, AuditSessionFile::kMaxIdleGapMs));
            m_index.events.push_back({Kind::AgentRun, 0, 0, m_lastAt - ranFor, runReplay, line.offset, line.length});
            m_index.events.push_back({Kind::AgentResult, 0, 0, m_lastAt, m_replay, line.offset, line.length});
        }
    } else if (type == "FILE_UPLOAD") {
        m_index.engineer = true;
        ++m_index.uploads;
        text = QStringLiteral("终端传输 ") + f.text("filename");
    } else if (type == "HIGH_SPEED_UPLOAD_PREPARED") {
        m_index.engineer = true;
        text = QStringLiteral("准备上传 %1（%2 字节）").arg(f.text("relativePath")).arg(f.integer("bytesExpected"));
    } else if (type == "HIGH_SPEED_UPLOAD_COMPLETED" || type == "HIGH_SPEED_UPLOAD_FAILED") {
        m_index.engineer = true;
        ++m_index.uploads;
        const bool done = type == "HIGH_SPEED_UPLOAD_COMPLETED";
        text = (done ? QStringLiteral("上传完成 ") : QStringLiteral("上传失败 "))
            + f.text("finalPath", f.text("uploadId")) + QStringLiteral("（%1 字节）").arg(f.integer("bytesWritten"));
        if (const std::optional<QString> sha = f.optionalText("sha256Actual"))
            text += QStringLiteral(" SHA-256 ") + *sha;
    } else if (type == "HIGH_SPEED_UPLOAD_ABORTED") {
        m_index.engineer = true;
        ++m_index.uploads;
        text = QStringLiteral("上传中止 %1：%2").arg(f.text("uploadId"), f.text("reason"));
    } else if (type == "ENGINEER_JOIN_DECLINED") {
        m_index.engineer = true;
        text = QStringLiteral("拒绝工程师加入（%1）").arg(f.text("reason"));
    } else if (type == "TERMINAL_RESIZE") {
        m_index.engineer = true;
        const qint64 columns = f.integer("columns", AuditSessionIndex::kDefaultColumns);
        const qint64 rows = f.integer("rows", AuditSessionIndex::kDefaultRows);
        if (f.ok() && !m_limits.summaryOnly && m_index.events.size() < m_limits.maxEvents)
            m_index.events.push_back({Kind::Resize, qint32(std::clamp<qint64>(columns, 1, 1000)),
                                      qint32(std::clamp<qint64>(rows, 1, 500)), m_lastAt, m_replay, line.offset,
                                      line.length});
    } else if (type == "TERMINAL_OUTPUT") {
        // The writer's shape was not recognised, but the line is an output entry.
        f.text("data");
        if (f.ok())
            output(line);
    }
    return f.ok();
}

void Indexer::entry(const AuditLineReader::Line& line, const Json& json, const std::string& type)
{
    JsonReader fields(json);
    const std::optional<QString> time = fields.optionalText("timestamp");
    stamp(time ? AuditSessionFile::parseTimestamp(time->toUtf8()) : std::nullopt);
    if (m_index.sessionId.isEmpty())
        m_index.sessionId = fields.text("sessionId");
    QString text;
    if (!describe(type, fields, line, text)) {
        ++m_index.skipped.badFields;
        return;
    }
    if (!text.isEmpty())
        addTimeline(type, text);
}

void Indexer::line(const AuditLineReader::Line& line)
{
    if (line.tooLong) {
        ++m_index.skipped.tooLong;
        return;
    }
    if (!line.terminated) {
        ++m_index.skipped.truncated;
        return;
    }
    if (line.bytes.trimmed().isEmpty())
        return;
    QByteArrayView timestamp;
    QByteArrayView rest;
    const QByteArrayView type = fastType(line.bytes, timestamp, rest);
    if (type == "TERMINAL_OUTPUT" && rest.startsWith(kDataHead) && line.bytes.endsWith("\"}")) {
        stamp(AuditSessionFile::parseTimestamp(timestamp));
        output(line);
        return;
    }
    if (type == "HIGH_SPEED_UPLOAD_CHUNK") {  // many, and nothing to show of each
        stamp(AuditSessionFile::parseTimestamp(timestamp));
        return;
    }
    const Json json = parseJson(std::string_view(line.bytes.data(), size_t(line.bytes.size())));
    if (json.is_discarded() || !json.is_object()) {
        ++m_index.skipped.notJson;
        return;
    }
    const auto typeField = json.find("type");
    if (typeField == json.end() || !typeField->is_string()) {
        ++m_index.skipped.noType;
        return;
    }
    const std::string& name = typeField->get_ref<const std::string&>();
    if (!isKnownType(name)) {
        ++m_index.skipped.unknownType;
        return;
    }
    entry(line, json, name);
}

void Indexer::finish()
{
    m_index.durationMs = m_lastAt;
    m_index.replayDurationMs = m_replay;
    if (m_index.sessionId.startsWith(QLatin1String("agent_")))
        m_index.agent = true;
    const bool agentEvents = std::any_of(m_index.events.begin(), m_index.events.end(),
                                         [](const AuditTerminalEvent& e) { return e.kind == Kind::AgentRun; });
    m_index.replay = m_sawOutput ? AuditReplayKind::Shell
        : agentEvents            ? AuditReplayKind::AgentMonitor
                                 : AuditReplayKind::None;
    // One terminal is replayed: the shell's, else the agent monitor's.
    const bool shell = m_index.replay == AuditReplayKind::Shell;
    std::erase_if(m_index.events, [shell](const AuditTerminalEvent& e) {
        return shell != (e.kind == Kind::Output || e.kind == Kind::Resize);
    });
    if (!shell)  // a command's line comes when it started, before entries written meanwhile
        std::stable_sort(
            m_index.events.begin(), m_index.events.end(),
            [](const AuditTerminalEvent& a, const AuditTerminalEvent& b) { return a.replayMs < b.replayMs; });
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

}  // namespace

QString AuditLineSkips::describe() const
{
    if (total() == 0)
        return {};
    QStringList parts;
    const auto add = [&](int count, const QString& what) {
        if (count > 0)
            parts << QStringLiteral("%1 行%2").arg(count).arg(what);
    };
    add(truncated, QStringLiteral("不完整"));
    add(notJson, QStringLiteral("不是 JSON"));
    add(noType, QStringLiteral("没有类型"));
    add(unknownType, QStringLiteral("类型未知"));
    add(tooLong, QStringLiteral("过长"));
    add(badFields, QStringLiteral("字段有误"));
    return QStringLiteral("跳过 %1 行：").arg(total()) + parts.join(QStringLiteral("，"));
}

AuditLineSkips& AuditLineSkips::operator+=(const AuditLineSkips& o)
{
    truncated += o.truncated;
    notJson += o.notJson;
    noType += o.noType;
    unknownType += o.unknownType;
    tooLong += o.tooLong;
    badFields += o.badFields;
    return *this;
}

std::optional<qint64> AuditSessionFile::parseTimestamp(QByteArrayView t)
{
    // YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z
    if ((t.size() != 24 && t.size() != 27) || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':'
        || t[19] != '.' || t.back() != 'Z')
        return std::nullopt;
    bool ok = true;
    const auto number = [&](qsizetype at, qsizetype digits) {
        qint64 value = 0;
        for (qsizetype i = at; i < at + digits; ++i) {
            if (t[i] < '0' || t[i] > '9')
                ok = false;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    const qint64 year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const qint64 hour = number(11, 2), minute = number(14, 2), second = number(17, 2), ms = number(20, 3);
    if (t.size() == 27)
        number(23, 3);
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
    return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms;
}

Result<AuditSessionIndex> AuditSessionFile::index(const QString& path, const Limits& limits,
                                                  const std::atomic<bool>* cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("无法打开 %1：%2").arg(path, file.errorString())};
    AuditSessionIndex index;
    index.path = path;
    index.bytes = file.size();
    Indexer indexer(index, limits);
    AuditLineReader reader(file, 0, -1, limits.maxLineBytes, limits.blockBytes);
    AuditLineReader::Line line;
    while (reader.next(line)) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            index.cancelled = true;
            break;
        }
        indexer.line(line);
    }
    if (reader.failed())
        return Error{QStringLiteral("读取 %1 失败：%2").arg(path, file.errorString())};
    indexer.finish();
    return index;
}

AuditOutputReader::AuditOutputReader(const AuditSessionIndex& index, qsizetype maxLineBytes)
    : m_index(index), m_maxLine(maxLineBytes), m_file(index.path)
{}

Status AuditOutputReader::open()
{
    if (m_file.isOpen() || m_file.open(QIODevice::ReadOnly))
        return Status::success();
    return Error{QStringLiteral("无法打开 %1：%2").arg(m_index.path, m_file.errorString())};
}

QString AuditOutputReader::agentRunText(const QString& command)
{
    return QStringLiteral("\033[36m[AI] run:\033[0m ") + visibleControlCharacters(command) + QLatin1Char('\n');
}

QStringList AuditOutputReader::agentResultTexts(qint64 exitCode, qint64 durationMs, const QString& stdoutText,
                                                const QString& stderrText)
{
    // A command that timed out or could not start is recorded with -1 and its
    // reason as the error output, and shown as one red line.
    if (exitCode == -1 && stdoutText.isEmpty()) {
        if (stderrText == QLatin1String("TIMEOUT"))
            return {QStringLiteral("\033[31m[AI] timeout after %1ms\033[0m\n").arg(durationMs)};
        return {QStringLiteral("\033[31m[AI] error: ") + stderrText + QStringLiteral("\033[0m\n")};
    }
    QStringList texts;
    if (!stdoutText.isEmpty())
        texts << stdoutText;
    if (!stderrText.isEmpty())
        texts << QStringLiteral("\033[33m") + stderrText + QStringLiteral("\033[0m");
    return texts << QStringLiteral("\033[36m[AI] exit: %1\033[0m\n").arg(exitCode);
}

QString AuditOutputReader::agentResultText(qint64 exitCode, qint64 durationMs, const QString& stdoutText,
                                           const QString& stderrText)
{
    return agentResultTexts(exitCode, durationMs, stdoutText, stderrText).join(QString());
}

// A line played again after a seek is counted once.
void AuditOutputReader::countSkip(qint64 offset, int& counter)
{
    if (offset <= m_countedTo)
        return;
    m_countedTo = offset;
    ++counter;
}

QByteArray AuditOutputReader::bytesOf(const AuditTerminalEvent& event)
{
    QByteArray out;
    for (const QByteArray& piece : piecesOf(event))
        out += piece;
    return out;
}

QList<QByteArray> AuditOutputReader::piecesOf(const AuditTerminalEvent& event)
{
    if (event.kind == Kind::Resize || !open().ok())
        return {};
    QByteArray output;
    QList<QByteArray> out;
    // The event's lines with the line feed of the last.
    AuditLineReader reader(m_file, event.offset, event.offset + event.length + 1, m_maxLine,
                           std::min<qsizetype>(event.length + 1, 1024 * 1024));
    AuditLineReader::Line line;
    while (reader.next(line)) {
        if (line.tooLong)
            continue;  // counted when the file was indexed
        const Json json = parseJson(std::string_view(line.bytes.data(), size_t(line.bytes.size())));
        JsonReader fields(json);
        std::string type;  // of any JSON type but text: none
        if (json.is_object())
            if (const auto field = json.find("type"); field != json.end() && field->is_string())
                type = field->get<std::string>();
        if (event.kind == Kind::Output) {
            if (type != "TERMINAL_OUTPUT") {
                // A line taken for output by its shape alone was not counted yet.
                QByteArrayView stamp, rest;
                if (fastType(line.bytes, stamp, rest) == "TERMINAL_OUTPUT")
                    countSkip(line.offset,
                              json.is_discarded() ? m_skipped.notJson
                                  : type.empty()  ? m_skipped.noType
                                                  : m_skipped.badFields);
                continue;
            }
            const QString data = fields.text("data");
            if (fields.ok())
                output += data.toUtf8();
            else
                countSkip(line.offset, m_skipped.badFields);
            continue;
        }
        const QString command = fields.text("command");
        const qint64 exitCode = fields.integer("exitCode");
        const qint64 durationMs = fields.integer("durationMs");
        const QString stdoutText = fields.text("stdout");
        const QString stderrText = fields.text("stderr");
        if (!fields.ok() || type != "AGENT_CMD")
            continue;
        const QStringList texts = event.kind == Kind::AgentRun
            ? QStringList{agentRunText(command)}
            : agentResultTexts(exitCode, durationMs, stdoutText, stderrText);
        for (const QString& text : texts)
            out << text.toUtf8();
    }
    if (!output.isEmpty())
        out << output;
    return out;
}
