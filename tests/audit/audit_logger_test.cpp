#include "services/audit/audit_logger.h"
#include "support/stepped_clock.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

// Given in local time, so that the expected day folder and the 09-05-07 in file names hold in
// whatever time zone the tests run.
const QDateTime kStartLocal(QDate(2024, 3, 3), QTime(9, 5, 7), Qt::LocalTime);
const QString kDevice = QStringLiteral("d1");

class AuditLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logger.setClock(Clock([this] { return m_now; }, m_jumps));
    }

    // This folder does not exist at first; starting a session has to create it along with the day
    // folders.
    QString documents() const { return m_dir.path() + QStringLiteral("/documents"); }

    // Returns nothing because ASSERT needs a void function; callers ask the logger for the path
    // instead.
    void open(const QString& sessionId)
    {
        const Status status = m_logger.startSession(sessionId, kDevice);
        ASSERT_TRUE(status.ok()) << status.error().toStdString();
    }

    // A file that is missing or empty gives an empty list, which lets tests ask whether anything
    // has been flushed yet. Splitting "a\nb\n" gives "a", "b" and an empty rest; that rest proves
    // the last line was finished and is then removed.
    static QStringList lines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        EXPECT_TRUE(result.last().isEmpty()) << "the last line lacks its line feed";
        result.removeLast();
        return result;
    }

    // Parses without exceptions, so a malformed line shows up as a failed expectation with its
    // text.
    static nlohmann::ordered_json parse(const QString& line)
    {
        auto json = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << line.toStdString();
        return json;
    }

    static std::vector<std::string> types(const QStringList& lines)
    {
        std::vector<std::string> result;
        for (const QString& line : lines)
            result.push_back(parse(line)["type"].get<std::string>());
        return result;
    }

    // Moves the clock past a flush tick, then turns the event loop until a tick
    // that was due by then has run (the logger's wait looks at the clock again on
    // the next turn, before a timer started after it).
    void passFlushTick()
    {
        m_now = m_now.addMSecs(Timing{}.auditFlush.count());
        m_jumps->jumped();
        runWaitsEndedByAJump();
    }

    QTemporaryDir m_dir;
    QDateTime m_now = kStartLocal;
    std::shared_ptr<ClockJumps> m_jumps = std::make_shared<ClockJumps>();
    AuditLogger m_logger{documents()};
};

struct NamingCase {
    const char* name;
    const char* sessionId;
    const char* fileName;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface rather than TestWithParam, because the fixture already derives from Test
// and a second copy of that base would be ambiguous.
class AuditFileNaming : public AuditLoggerTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(AuditFileNaming, UsesTheDayFolderAndStartTimeOfTheSession)
{
    open(QString::fromLatin1(GetParam().sessionId));
    const QString expected =
        documents() + QStringLiteral("/orvane/logs/2024/03/03/") + QString::fromLatin1(GetParam().fileName);
    ASSERT_TRUE(m_logger.logFilePath().has_value());
    // The path is checked while the session is open; the file is read after endSession has written
    // the buffered entries.
    EXPECT_EQ(*m_logger.logFilePath(), expected);
    m_logger.endSession();
    EXPECT_EQ(types(lines(expected)), (std::vector<std::string>{"SESSION_START", "SESSION_END"}));
}

// The name uses at most the first eight characters of the session id: "1709456707123" becomes
// "17094567", "agent_1709456707123" becomes "agent_17", and "abc" stays whole.
INSTANTIATE_TEST_SUITE_P(AuditLogger, AuditFileNaming,
                         ::testing::Values(NamingCase{"engineer", "1709456707123", "session_09-05-07_17094567.jsonl"},
                                           NamingCase{"agent", "agent_1709456707123",
                                                      "session_09-05-07_agent_17.jsonl"},
                                           NamingCase{"short_id_whole", "abc", "session_09-05-07_abc.jsonl"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file is chosen once, at the start. The later entries fall on 1 January at 00:00:09, yet all
// three lines are in the folder of 31 December.
TEST_F(AuditLoggerTest, SessionRunningPastMidnightStaysInItsStartDay)
{
    m_now = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::LocalTime);
    open(QStringLiteral("1"));
    const QString path = *m_logger.logFilePath();
    m_now = m_now.addSecs(10);
    m_logger.logAgentPaired(QStringLiteral("a"));
    m_logger.endSession();
    EXPECT_TRUE(path.contains(QStringLiteral("/2024/12/31/session_23-59-59_1.jsonl")));
    EXPECT_EQ(lines(path).size(), 3);
}

// Every event type once, with its keys in order: the whole line is compared.
struct FormatCase {
    const char* name;
    std::function<void(AuditLogger&)> log;
    const char* tail;  // the line after the common keys
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class AuditLineFormat : public AuditLoggerTest, public ::testing::WithParamInterface<FormatCase> {};

// Compares raw text instead of parsed JSON, so a change in key order, spacing or escaping fails
// too.
TEST_P(AuditLineFormat, WritesTheExactLine)
{
    // The clock stands still during the test, so all three lines carry the same timestamp; the 8
    // milliseconds must be padded to .008.
    m_now = QDateTime(QDate(2024, 3, 3), QTime(9, 5, 7, 8), Qt::UTC);
    open(QStringLiteral("s1"));
    GetParam().log(m_logger);
    const QString path = *m_logger.logFilePath();
    m_logger.endSession();
    const QStringList written = lines(path);
    // Start, the one logged event and end: a log call that wrote two lines or none would stop the
    // test here.
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(
        written[0],
        QStringLiteral(
            R"({"timestamp":"2024-03-03T09:05:07.008Z","sessionId":"s1","deviceId":"d1","type":"SESSION_START"})"));
    // The common keys end with a comma, and the tail continues with "type" and closes the object.
    EXPECT_EQ(written[1],
              QStringLiteral(R"({"timestamp":"2024-03-03T09:05:07.008Z","sessionId":"s1","deviceId":"d1",)")
                  + QString::fromUtf8(GetParam().tail));
    EXPECT_EQ(written[2],
              QStringLiteral(
                  R"({"timestamp":"2024-03-03T09:05:07.008Z","sessionId":"s1","deviceId":"d1","type":"SESSION_END"})"));
}

INSTANTIATE_TEST_SUITE_P(
    AuditLogger, AuditLineFormat,
    ::testing::Values(
        FormatCase{"terminal_output", [](AuditLogger& l) { l.logOutput(QStringLiteral("ls\r\n\x1b[0m")); },
                   R"("type":"TERMINAL_OUTPUT","data":"ls\r\n\u001b[0m"})"},
        FormatCase{
            "chat", [](AuditLogger& l) { l.logChatMessage("agent", "user", "c1", "你好 /x", true); },
            R"("type":"CHAT_MESSAGE","service":"agent","role":"user","chatId":"c1","isVoice":true,"content":"你好 /x"})"},
        FormatCase{
            "chat_default_not_voice", [](AuditLogger& l) { l.logChatMessage("human", "engineer", "c2", "hi"); },
            R"("type":"CHAT_MESSAGE","service":"human","role":"engineer","chatId":"c2","isVoice":false,"content":"hi"})"},
        FormatCase{"voice", [](AuditLogger& l) { l.logVoiceMessage("c1", "/v/a.wav", 1500, "ab12"); },
                   R"("type":"VOICE_MESSAGE","chatId":"c1","audioPath":"/v/a.wav","durationMs":1500,"sha256":"ab12"})"},
        FormatCase{"agent_paired", [](AuditLogger& l) { l.logAgentPaired(""); },
                   R"("type":"AGENT_PAIRED","agentId":""})"},
        FormatCase{"agent_disconnected", [](AuditLogger& l) { l.logAgentDisconnected(); },
                   R"("type":"AGENT_DISCONNECTED","reason":"tunnel_closed"})"},
        FormatCase{
            "agent_cmd", [](AuditLogger& l) { l.logAgentCommand("dir", -1, 12, "out", "err"); },
            R"("type":"AGENT_CMD","tool":"run_shell_command","command":"dir","exitCode":-1,"durationMs":12,"stdout":"out","stderr":"err"})"},
        FormatCase{"file_upload", [](AuditLogger& l) { l.logFileTransfer("a b.txt"); },
                   R"("type":"FILE_UPLOAD","filename":"a b.txt","fileSizeBytes":0,"transferDirection":"upload"})"},
        FormatCase{
            "upload_prepared", [](AuditLogger& l) { l.logHighSpeedUploadPrepared("u1", "d/f.bin", 4096); },
            R"("type":"HIGH_SPEED_UPLOAD_PREPARED","uploadId":"u1","relativePath":"d/f.bin","bytesExpected":4096})"},
        FormatCase{"upload_chunk", [](AuditLogger& l) { l.logHighSpeedUploadProgress("u1", 1024); },
                   R"("type":"HIGH_SPEED_UPLOAD_CHUNK","uploadId":"u1","bytesReceived":1024})"},
        FormatCase{
            "upload_completed",
            [](AuditLogger& l) {
                l.logHighSpeedUploadFinished("u1", 10, QStringLiteral("/r/f"), true, QStringLiteral("ff"));
            },
            R"("type":"HIGH_SPEED_UPLOAD_COMPLETED","uploadId":"u1","bytesWritten":10,"finalPath":"/r/f","sha256Actual":"ff"})"},
        FormatCase{"upload_failed_without_optional_keys",
                   [](AuditLogger& l) { l.logHighSpeedUploadFinished("u1", 3, std::nullopt, false); },
                   R"("type":"HIGH_SPEED_UPLOAD_FAILED","uploadId":"u1","bytesWritten":3})"},
        FormatCase{"terminal_resize", [](AuditLogger& l) { l.logTerminalResize(120, 40); },
                   R"("type":"TERMINAL_RESIZE","columns":120,"rows":40})"},
        FormatCase{"upload_aborted", [](AuditLogger& l) { l.logHighSpeedUploadAborted("u1", "cancelled"); },
                   R"("type":"HIGH_SPEED_UPLOAD_ABORTED","uploadId":"u1","reason":"cancelled"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits are 8192 characters for chat content, 4096 for stdout and 1024 for stderr. Each is
// tried at its exact value, which must stay whole, and above it, where the mark follows the kept
// part.
TEST_F(AuditLoggerTest, CutsChatAndCommandTextsAtTheirLimits)
{
    open(QStringLiteral("s1"));
    const QString mark = QStringLiteral("…[截断]");
    m_logger.logChatMessage("agent", "assistant", "c", QString(8192, QLatin1Char('a')));
    m_logger.logChatMessage("agent", "assistant", "c", QString(8193, QLatin1Char('b')));
    m_logger.logAgentCommand("x", 0, 1, QString(8192, QLatin1Char('o')), QString(2048, QLatin1Char('e')));
    m_logger.logAgentCommand("x", 0, 1, QString(4096, QLatin1Char('o')), QString(1024, QLatin1Char('e')));
    m_logger.logOutput(QString(10000, QLatin1Char('t')));  // terminal output is never cut
    const QString path = *m_logger.logFilePath();
    m_logger.endSession();
    const QStringList written = lines(path);
    // Five logged entries between SESSION_START and SESSION_END, so written[1] to written[5] match
    // the calls above in order.
    ASSERT_EQ(written.size(), 7);
    auto text = [](const nlohmann::ordered_json& json, const char* key) {
        return QString::fromStdString(json[key].get<std::string>());
    };
    EXPECT_EQ(text(parse(written[1]), "content"), QString(8192, QLatin1Char('a')));
    EXPECT_EQ(text(parse(written[2]), "content"), QString(8192, QLatin1Char('b')) + mark);
    EXPECT_EQ(text(parse(written[3]), "stdout"), QString(4096, QLatin1Char('o')) + mark);
    EXPECT_EQ(text(parse(written[3]), "stderr"), QString(1024, QLatin1Char('e')) + mark);
    EXPECT_EQ(text(parse(written[4]), "stdout"), QString(4096, QLatin1Char('o')));
    EXPECT_EQ(text(parse(written[4]), "stderr"), QString(1024, QLatin1Char('e')));
    EXPECT_EQ(text(parse(written[5]), "data"), QString(10000, QLatin1Char('t')));
}

// Buffered entries reach the file all together once the lines add up to the
// flush threshold, and not before.
TEST_F(AuditLoggerTest, TerminalOutputBurstIsWrittenAtTheThreshold)
{
    open(QStringLiteral("s1"));
    const QString path = *m_logger.logFilePath();
    // Starting a session does not write by itself; even the first entry stays in the buffer.
    EXPECT_TRUE(lines(path).isEmpty()) << "SESSION_START waits for a flush";
    const QString piece(100, QLatin1Char('x'));
    int logged = 0;
    QStringList written;
    while (written.isEmpty()) {
        // Each entry takes more than 100 characters, since the keys come on top of the 100 of
        // data. Threshold / 100 entries are thus enough to pass the threshold, and the loop cannot
        // run forever.
        ASSERT_LT(logged, AuditLogger::kFlushThreshold / 100) << "never flushed";
        m_logger.logOutput(piece);
        ++logged;
        written = lines(path);
    }
    // The extra line is SESSION_START, which waited in the same buffer. An equal count also shows
    // that the flush left no entry behind.
    ASSERT_EQ(written.size(), logged + 1);
    qsizetype total = 0;
    // Adds back the line feed that lines() removed. The text is plain ASCII, so characters and
    // bytes are the same number here.
    for (const QString& line : written)
        total += line.size() + 1;
    EXPECT_GE(total, AuditLogger::kFlushThreshold);
    // Without the last line the total is still below the threshold, so the flush came with the
    // very entry that reached it and not one later.
    EXPECT_LT(total - (written.last().size() + 1), AuditLogger::kFlushThreshold);
}

TEST_F(AuditLoggerTest, BufferedEntryReachesTheFileAtTheNextTick)
{
    open(QStringLiteral("s1"));
    const QString path = *m_logger.logFilePath();
    m_logger.logOutput(QStringLiteral("small"));
    m_logger.logHighSpeedUploadProgress(QStringLiteral("u"), 1);
    EXPECT_TRUE(lines(path).isEmpty());
    // Runs the event loop until the tick has written all three lines, or gives up after ten
    // seconds. Upload progress is buffered like terminal output, so both arrive in the same order
    // as they were logged.
    QTRY_COMPARE_WITH_TIMEOUT(lines(path).size(), 3, 10000);
    EXPECT_EQ(types(lines(path)),
              (std::vector<std::string>{"SESSION_START", "TERMINAL_OUTPUT", "HIGH_SPEED_UPLOAD_CHUNK"}));
}

// A file transfer is written immediately. The entries waiting before it must go first, or the file
// would no longer be in time order.
TEST_F(AuditLoggerTest, AtOnceEntryTakesTheWaitingOnesAlongInOrder)
{
    open(QStringLiteral("s1"));
    const QString path = *m_logger.logFilePath();
    m_logger.logOutput(QStringLiteral("a"));
    m_logger.logFileTransfer(QStringLiteral("f"));
    EXPECT_EQ(types(lines(path)), (std::vector<std::string>{"SESSION_START", "TERMINAL_OUTPUT", "FILE_UPLOAD"}));
}

TEST_F(AuditLoggerTest, ABufferedEntryReachesTheFileAtTheFlushTickByTheClock)
{
    open(QStringLiteral("s1"));
    const QString path = *m_logger.logFilePath();
    m_logger.logOutput(QStringLiteral("a"));
    EXPECT_TRUE(lines(path).empty());  // buffered: the disk is not waited for
    passFlushTick();
    EXPECT_EQ(types(lines(path)), (std::vector<std::string>{"SESSION_START", "TERMINAL_OUTPUT"}));
}

TEST_F(AuditLoggerTest, NothingIsWrittenWithoutAnOpenSession)
{
    m_logger.logOutput(QStringLiteral("before"));
    m_logger.logChatMessage("human", "user", "c", "before");
    EXPECT_FALSE(m_logger.hasOpenSession());
    EXPECT_FALSE(m_logger.logFilePath().has_value());
    open(QStringLiteral("s1"));
    const QString path = *m_logger.logFilePath();
    m_logger.endSession();
    m_logger.logOutput(QStringLiteral("after"));
    m_logger.logAgentPaired(QStringLiteral("after"));
    passFlushTick();
    EXPECT_EQ(types(lines(path)), (std::vector<std::string>{"SESSION_START", "SESSION_END"}));
}

// Ending a session also clears the path, and a repeated call finds nothing open, so callers need
// not check first.
TEST_F(AuditLoggerTest, SecondEndSessionWritesNothing)
{
    open(QStringLiteral("s1"));
    const QString path = *m_logger.logFilePath();
    m_logger.endSession();
    m_logger.endSession();
    EXPECT_EQ(types(lines(path)), (std::vector<std::string>{"SESSION_START", "SESSION_END"}));
    EXPECT_FALSE(m_logger.logFilePath().has_value());
}

// Both ids begin with 17094567 and the clock does not move, so the two file names are equal. The
// second session must append, or the lines of the first would be lost.
TEST_F(AuditLoggerTest, SessionsWithTheSameSecondAndIdShareOneFile)
{
    open(QStringLiteral("1709456707001"));
    const QString first = *m_logger.logFilePath();
    m_logger.endSession();
    open(QStringLiteral("1709456707999"));
    EXPECT_EQ(*m_logger.logFilePath(), first);
    m_logger.endSession();
    const QStringList written = lines(first);
    EXPECT_EQ(types(written),
              (std::vector<std::string>{"SESSION_START", "SESSION_END", "SESSION_START", "SESSION_END"}));
    // The lines carry the full session id, which is what tells the two sessions apart within the
    // shared file.
    EXPECT_EQ(parse(written[0])["sessionId"], "1709456707001");
    EXPECT_EQ(parse(written[2])["sessionId"], "1709456707999");
}

// The buffered output still reaches the first file, but no SESSION_END is written there; a log
// without that last entry is therefore possible and readers have to expect it.
TEST_F(AuditLoggerTest, StartingAnotherSessionClosesTheOpenOneWithoutEnd)
{
    open(QStringLiteral("first"));
    const QString first = *m_logger.logFilePath();
    m_logger.logOutput(QStringLiteral("buffered"));
    m_now = m_now.addSecs(1);
    open(QStringLiteral("second"));
    const QString second = *m_logger.logFilePath();
    EXPECT_NE(first, second);
    m_logger.logAgentPaired(QStringLiteral("a"));
    m_logger.endSession();
    EXPECT_EQ(types(lines(first)), (std::vector<std::string>{"SESSION_START", "TERMINAL_OUTPUT"}));
    const QStringList written = lines(second);
    EXPECT_EQ(types(written), (std::vector<std::string>{"SESSION_START", "AGENT_PAIRED", "SESSION_END"}));
    // Entries after the switch carry the new id, so nothing of the first session may linger in the
    // common keys.
    EXPECT_EQ(parse(written[1])["sessionId"], "second");
}

TEST_F(AuditLoggerTest, FailedStartLeavesTheLoggerClosed)
{
    QDir().mkpath(documents());
    // A plain file under the name of the folder makes creating the day folders below it fail. Its
    // parent has to be created first, because the documents folder does not exist yet.
    QFile blocker(documents() + QStringLiteral("/orvane"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder must go
    blocker.close();
    const Status status = m_logger.startSession(QStringLiteral("s1"), kDevice);
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(status.error().isEmpty());
    EXPECT_FALSE(m_logger.hasOpenSession());
    EXPECT_FALSE(m_logger.logFilePath().has_value());
    // After a failed start both calls must do nothing, just as if no session had ever been
    // started.
    m_logger.logAgentPaired(QStringLiteral("dropped"));
    m_logger.endSession();

    // With the obstacle gone the same logger works again. The file then holds only the new
    // session's start and end, which shows that the dropped entry was not kept.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    open(QStringLiteral("s2"));
    const QString path = *m_logger.logFilePath();
    m_logger.endSession();
    EXPECT_EQ(types(lines(path)), (std::vector<std::string>{"SESSION_START", "SESSION_END"}));
}

// Constructing the logger without a documents folder succeeds; the problem is reported by
// startSession as a failed status, and no session is left open.
TEST_F(AuditLoggerTest, UnknownDocumentsFolderFailsTheStart)
{
    AuditLogger logger{QString()};
    EXPECT_FALSE(logger.startSession(QStringLiteral("s"), kDevice).ok());
    EXPECT_FALSE(logger.hasOpenSession());
}

}  // namespace
