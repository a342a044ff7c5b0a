// Reading audit session files back for replay and export: what each kind of
// bad line costs (only itself), the replay's clock, the grid, the agent
// monitor's lines, the asciicast v2 export and the orvane-cast tool.

#include "models/json_reader.h"
#include "services/audit/asciicast_writer.h"
#include "services/audit/audit_entry_writer.h"
#include "services/audit/audit_line_reader.h"
#include "services/audit/audit_session_file.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Kind = AuditTerminalEvent::Kind;

QByteArray entry(qint64 ms, const char* type, const QByteArray& tail = {})
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1709427908000 + ms, Qt::UTC);
    return "{\"timestamp\":\"" + AuditEntryWriter::timestamp(at).toUtf8()
        + "\",\"sessionId\":\"1709427907000\",\"deviceId\":\"d\",\"type\":\"" + type + '"' + tail + "}\n";
}

QByteArray output(qint64 ms, const QString& text)
{
    QByteArray tail = ",\"data\":";
    AuditEntryWriter::appendString(tail, text);
    return entry(ms, "TERMINAL_OUTPUT", tail);
}

QByteArray grid(qint64 ms, int columns, int rows)
{
    return entry(ms, "TERMINAL_RESIZE",
                 ",\"columns\":" + QByteArray::number(columns) + ",\"rows\":" + QByteArray::number(rows));
}

class AuditFileTest : public ::testing::Test {
protected:
    QString write(const QByteArray& contents)
    {
        const QString path = m_dir.filePath(QStringLiteral("session_%1.jsonl").arg(++m_files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    static AuditSessionIndex indexOf(const QString& path, const AuditSessionFile::Limits& limits = {})
    {
        Result<AuditSessionIndex> index = AuditSessionFile::index(path, limits);
        EXPECT_TRUE(index.ok());
        return index.ok() ? std::move(index).value() : AuditSessionIndex{};
    }

    // Everything the terminal is given, in order.
    static QByteArray replayed(const AuditSessionIndex& index, AuditLineSkips* skipped = nullptr)
    {
        AuditOutputReader reader(index);
        QByteArray all;
        for (const AuditTerminalEvent& event : index.events)
            all += reader.bytesOf(event);
        if (skipped)
            *skipped = reader.skipped();
        return all;
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

// Each bad line is skipped and counted under its reason; the output around it plays whole.
struct BadLineCase {
    const char* name;
    QByteArray line;
    int AuditLineSkips::*reason;
    bool atEnd = false;  // the line ends the file (without its line feed)
};

void PrintTo(const BadLineCase& c, std::ostream* os) { *os << c.name; }

class BadLines : public AuditFileTest, public ::testing::WithParamInterface<BadLineCase> {};

TEST_P(BadLines, CostOnlyThemselves)
{
    const BadLineCase& c = GetParam();
    QByteArray file = entry(0, "SESSION_START") + output(10, QStringLiteral("$ ls\r\n"));
    if (!c.atEnd)
        file += c.line + output(2000, QStringLiteral("a b\r\n$ ")) + entry(3000, "SESSION_END");
    else
        file += output(2000, QStringLiteral("a b\r\n$ ")) + c.line;
    AuditSessionFile::Limits limits;
    limits.maxLineBytes = 4096;
    const AuditSessionIndex index = indexOf(write(file), limits);
    AuditLineSkips skipped;
    EXPECT_EQ(replayed(index, &skipped), QByteArray("$ ls\r\na b\r\n$ "));
    skipped += index.skipped;
    EXPECT_EQ(skipped.total(), 1) << skipped.describe().toStdString();
    EXPECT_EQ(skipped.*c.reason, 1) << skipped.describe().toStdString();
    EXPECT_FALSE(skipped.describe().isEmpty());
    EXPECT_EQ(index.replay, AuditReplayKind::Shell);
}

INSTANTIATE_TEST_SUITE_P(
    AuditSessionFile, BadLines,
    ::testing::Values(
        BadLineCase{"truncated_last_line", output(2500, QStringLiteral("cut")).chopped(5), &AuditLineSkips::truncated,
                    true},
        BadLineCase{"not_json", "this is no JSON at all\n", &AuditLineSkips::notJson},
        BadLineCase{"output_shape_but_broken_json",
                    output(1000, QStringLiteral("x")).replace("\"data\":\"", "\"data\":\"\\q"),
                    &AuditLineSkips::notJson},
        BadLineCase{"output_shape_but_type_a_number",
                    "{\"timestamp\":\"2024-03-03T01:05:09.000Z\",\"type\":7,\"x\":{\"type\":\"TERMINAL_OUTPUT\","
                    "\"data\":\"zz\"},\"y\":\"a\"}\n",
                    &AuditLineSkips::noType},
        BadLineCase{"array_not_object", "[1,2,3]\n", &AuditLineSkips::notJson},
        BadLineCase{"no_type", "{\"timestamp\":\"2024-03-03T01:05:09.000Z\",\"data\":\"x\"}\n",
                    &AuditLineSkips::noType},
        BadLineCase{"type_not_text", "{\"type\":7}\n", &AuditLineSkips::noType},
        BadLineCase{"unknown_type", entry(1000, "TELEPORT", ",\"to\":\"mars\""), &AuditLineSkips::unknownType},
        BadLineCase{"grid_of_wrong_type", entry(1000, "TERMINAL_RESIZE", ",\"columns\":\"wide\",\"rows\":3"),
                    &AuditLineSkips::badFields},
        BadLineCase{"too_long", output(1000, QString(10000, QLatin1Char('y'))), &AuditLineSkips::tooLong},
        BadLineCase{"deeply_nested",
                    "{\"type\":\"CHAT_MESSAGE\",\"x\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}\n",
                    &AuditLineSkips::notJson}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditFileTest, LongPausesAreShortenedAndCloseOutputPlaysAsOnePiece)
{
    const AuditSessionIndex index = indexOf(write(
        entry(0, "SESSION_START") + output(0, QStringLiteral("a")) + output(5, QStringLiteral("b"))
        + output(1000, QStringLiteral("c")) + output(100000, QStringLiteral("d")) + entry(100500, "SESSION_END")));
    ASSERT_EQ(index.events.size(), 3u);
    EXPECT_EQ(index.events[0].replayMs, 0);
    EXPECT_EQ(index.events[1].replayMs, 1000);
    EXPECT_EQ(index.events[2].replayMs, 1000 + AuditSessionFile::kMaxIdleGapMs);
    EXPECT_EQ(index.events[2].atMs, 100000);
    EXPECT_EQ(index.durationMs, 100500);
    EXPECT_EQ(index.replayDurationMs, 1000 + AuditSessionFile::kMaxIdleGapMs + 500);
    EXPECT_EQ(replayed(index), QByteArray("abcd"));
    EXPECT_TRUE(index.ended);
    EXPECT_EQ(index.startUtcMs, 1709427908000);
}

TEST_F(AuditFileTest, TheGridComesFromTheLogElseEightyByTwentyFour)
{
    const AuditSessionIndex older = indexOf(write(entry(0, "SESSION_START") + output(1, QStringLiteral("x"))));
    EXPECT_EQ(AsciicastWriter::initialGrid(older), QSize(80, 24));

    const AuditSessionIndex recorded =
        indexOf(write(entry(0, "SESSION_START") + grid(0, 100, 30) + output(1, QStringLiteral("x")) + grid(50, 120, 40)
                      + output(60, QStringLiteral("y"))));
    EXPECT_EQ(AsciicastWriter::initialGrid(recorded), QSize(100, 30));
    std::vector<std::pair<int, int>> sizes;
    for (const AuditTerminalEvent& event : recorded.events)
        if (event.kind == Kind::Resize)
            sizes.emplace_back(event.columns, event.rows);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{100, 30}, {120, 40}}));
}

TEST_F(AuditFileTest, AgentSessionsReplayTheMonitorLinesOfTheirCommands)
{
    const QByteArray cmd = ",\"tool\":\"run_shell_command\",\"command\":\"uname -a\",\"exitCode\":0,\"durationMs\":500,"
                           "\"stdout\":\"Linux\\n\",\"stderr\":\"warn\\n\"";
    const QByteArray timeout = ",\"tool\":\"run_shell_command\",\"command\":\"sleep 9\",\"exitCode\":-1,"
                               "\"durationMs\":1000,\"stdout\":\"\",\"stderr\":\"TIMEOUT\"";
    const AuditSessionIndex index =
        indexOf(write(entry(0, "SESSION_START") + entry(10, "AGENT_PAIRED", ",\"agentId\":\"a\"")
                      + entry(1000, "AGENT_CMD", cmd) + entry(3000, "AGENT_CMD", timeout)));
    EXPECT_EQ(index.replay, AuditReplayKind::AgentMonitor);
    EXPECT_TRUE(index.agent);
    EXPECT_EQ(index.commands, 2);
    ASSERT_EQ(index.events.size(), 4u);
    EXPECT_EQ(index.events[0].kind, Kind::AgentRun);
    EXPECT_EQ(index.events[0].atMs, 500);
    EXPECT_EQ(index.events[1].kind, Kind::AgentResult);
    const QString expected = AuditOutputReader::agentRunText(QStringLiteral("uname -a"))
        + QStringLiteral("Linux\n\033[33mwarn\n\033[0m\033[36m[AI] exit: 0\033[0m\n")
        + AuditOutputReader::agentRunText(QStringLiteral("sleep 9"))
        + QStringLiteral("\033[31m[AI] timeout after 1000ms\033[0m\n");
    EXPECT_EQ(QString::fromUtf8(replayed(index)), expected);
}

TEST_F(AuditFileTest, CountsWhoTookPartAndWhatHappened)
{
    const AuditSessionIndex index = indexOf(write(
        entry(0, "SESSION_START") + grid(0, 80, 24)
        + entry(5, "CHAT_MESSAGE",
                R"(,"service":"human","role":"engineer","chatId":"c","isVoice":false,"content":"hi")")
        + entry(6, "AGENT_PAIRED", R"(,"agentId":"")")
        + entry(7, "HIGH_SPEED_UPLOAD_COMPLETED",
                R"(,"uploadId":"u","bytesWritten":3,"finalPath":"/d/f","sha256Actual":"ab")")
        + entry(8, "HIGH_SPEED_UPLOAD_CHUNK", R"(,"uploadId":"u","bytesReceived":3)")
        + entry(9, "AGENT_CMD",
                R"(,"tool":"run_shell_command","command":"ls","exitCode":2,"durationMs":1,"stdout":"","stderr":"")")
        + entry(10, "SESSION_END")));
    EXPECT_TRUE(index.engineer);
    EXPECT_TRUE(index.agent);
    EXPECT_EQ(index.chatLines, 1);
    EXPECT_EQ(index.uploads, 1);
    EXPECT_EQ(index.commands, 1);
    EXPECT_EQ(index.skipped.total(), 0);
    QStringList texts;
    for (const AuditTimelineEntry& e : index.timeline)
        texts << e.text;
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("会话开始"), QStringLiteral("工程师: hi"), QStringLiteral("Pelko 已配对"),
                           QStringLiteral("上传完成 /d/f（3 字节） SHA-256 ab"), QStringLiteral("命令 ls（退出码 2）"),
                           QStringLiteral("会话结束")}));
}

TEST_F(AuditFileTest, ALineLongerThanTheReaderKeepsIsPassedOverInBoundedMemory)
{
    const QByteArray contents = "first\n" + QByteArray(3 * 1024 * 1024, 'x') + "\nlast\nunterminated";
    QBuffer device;
    device.setData(contents);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    AuditLineReader reader(device, 0, -1, 64 * 1024, 16 * 1024);
    AuditLineReader::Line line;
    std::vector<std::tuple<QByteArray, qint64, bool, bool>> lines;
    while (reader.next(line))
        lines.emplace_back(line.bytes.toByteArray(), line.length, line.tooLong, line.terminated);
    using L = std::tuple<QByteArray, qint64, bool, bool>;
    EXPECT_EQ(lines,
              (std::vector<L>{L{"first", 5, false, true}, L{"", 3 * 1024 * 1024, true, true}, L{"last", 4, false, true},
                              L{"unterminated", 12, false, false}}));
    // A buffer grows by doubling at most: twice the longest line kept and a block.
    EXPECT_LE(reader.peakBufferBytes(), 2 * (64 * 1024 + 16 * 1024));
}

// The export is asciicast v2 and carries exactly the recorded output.
void expectValidAsciicast(const QByteArray& cast, const QByteArray& expectedOutput, QSize expectedGrid)
{
    QList<QByteArray> lines = cast.split('\n');
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    ASSERT_FALSE(lines.isEmpty());
    const nlohmann::ordered_json header = nlohmann::ordered_json::parse(lines[0].toStdString(), nullptr, false);
    ASSERT_TRUE(header.is_object());
    std::vector<std::string> keys;
    for (auto it = header.begin(); it != header.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"version", "width", "height", "timestamp"}));
    EXPECT_EQ(header["version"], 2);
    EXPECT_EQ(header["width"], expectedGrid.width());
    EXPECT_EQ(header["height"], expectedGrid.height());
    EXPECT_TRUE(header["timestamp"].is_number_integer());
    double last = 0;
    std::string outputText;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const nlohmann::json event = parseJson(lines[i].toStdString());
        ASSERT_TRUE(event.is_array() && event.size() == 3) << lines[i].toStdString();
        ASSERT_TRUE(event[0].is_number() && event[1].is_string() && event[2].is_string());
        EXPECT_GE(event[0].get<double>(), last);
        last = event[0].get<double>();
        const std::string code = event[1];
        EXPECT_TRUE(code == "o" || code == "r");
        if (code == "o")
            outputText += event[2].get<std::string>();
    }
    EXPECT_EQ(QByteArray::fromStdString(outputText), expectedOutput);
}

TEST_F(AuditFileTest, TheRecordedSessionExportsAsAsciicastTwo)
{
    const QString path =
        QStringLiteral(QT_TESTCASE_SOURCEDIR) + QStringLiteral("/data/audit/recorded_shell_session.jsonl");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QByteArray recorded;  // read apart from the reader under test
    for (const QByteArray& line : file.readAll().split('\n')) {
        const auto json = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (json.is_object() && json.value("type", "") == "TERMINAL_OUTPUT")
            recorded += QByteArray::fromStdString(json.value("data", ""));
    }
    const AuditSessionIndex index = indexOf(path);
    QBuffer cast;
    ASSERT_TRUE(cast.open(QIODevice::WriteOnly));
    const Result<AsciicastWriter::Outcome> written = AsciicastWriter::write(index, cast);
    ASSERT_TRUE(written.ok());
    expectValidAsciicast(cast.data(), recorded, QSize(80, 24));
}

TEST_F(AuditFileTest, ResizesBecomeResizeEvents)
{
    const AuditSessionIndex index = indexOf(write(grid(0, 100, 30) + output(1, QStringLiteral("x")) + grid(500, 120, 40)
                                                  + output(600, QStringLiteral("y"))));
    QBuffer cast;
    ASSERT_TRUE(cast.open(QIODevice::WriteOnly));
    ASSERT_TRUE(AsciicastWriter::write(index, cast).ok());
    expectValidAsciicast(cast.data(), "xy", QSize(100, 30));
    EXPECT_TRUE(cast.data().contains("\n[0.500,\"r\",\"120x40\"]\n")) << cast.data().toStdString();
}

#ifdef ORVANE_CAST_BINARY
struct CastRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

CastRun runCast(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(ORVANE_CAST_BINARY), args);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

TEST_F(AuditFileTest, OrvaneCastWritesTheSameRecordingToAFileOrStandardOutput)
{
    const QString path = write(entry(0, "SESSION_START") + grid(0, 90, 20)
                               + output(1, QStringLiteral("中文 \x1b[31mred")) + "garbage\n");
    QBuffer expected;
    ASSERT_TRUE(expected.open(QIODevice::WriteOnly));
    ASSERT_TRUE(AsciicastWriter::write(indexOf(path), expected).ok());

    const QString out = m_dir.filePath(QStringLiteral("out.cast"));
    const CastRun toFile = runCast({path, out});
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err.toStdString();
    EXPECT_TRUE(toFile.err.contains("1")) << "the skipped line is reported: " << toFile.err.toStdString();
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), expected.data());

    const CastRun toStdout = runCast({path});
    EXPECT_EQ(toStdout.exitCode, 0);
    EXPECT_EQ(toStdout.out, expected.data());
}

TEST_F(AuditFileTest, OrvaneCastFailsClearly)
{
    EXPECT_EQ(runCast({}).exitCode, 2);
    const CastRun missing = runCast({m_dir.filePath(QStringLiteral("none.jsonl"))});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(missing.err.isEmpty());
    const CastRun unwritable =
        runCast({write(output(0, QStringLiteral("x"))), m_dir.filePath(QStringLiteral("no/such/dir/x.cast"))});
    EXPECT_EQ(unwritable.exitCode, 1);
}
#endif

}  // namespace
