#include "services/audit/audit_logger.h"
#include "services/engineer/pty_bridge_service.h"
#include "services/engineer/zmodem_monitor.h"
#include "shell_test_support.h"
#include "support/platform_skips.h"
#include "zmodem_frames.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using shell_test::waitUntil;

using shell_test::FakePty;

class PtyBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger.setClock([] { return QDateTime(QDate(2024, 3, 3), QTime(9, 5, 7), Qt::LocalTime); });
        ASSERT_TRUE(m_logger.startSession(QStringLiteral("1709456707000"), QStringLiteral("dev")).ok());
        // Copied while the session is open, because auditText needs the path after ending it.
        m_logPath = *m_logger.logFilePath();
        QObject::connect(&m_bridge, &PtyBridgeService::onOutput, [this](const QByteArray& chunk) {
            m_raw += chunk;
            m_chunks << chunk;
        });
        QObject::connect(&m_bridge, &PtyBridgeService::terminalOutput,
                         [this](const QString& text) { m_texts << text; });
        QObject::connect(&m_bridge, &PtyBridgeService::onExit, [this](int code) { m_exits << code; });
    }

    // Call before the start. The factory runs for each new shell, so m_fake refers to the latest
    // terminal, while the bridge owns it.
    void useFakePty(Status startResult = Status::success())
    {
        m_bridge.setPtyFactory([this, startResult] {
            auto pty = std::make_unique<FakePty>();
            pty->startResult = startResult;
            m_fake = pty.get();
            return pty;
        });
    }

    void startShell(int columns = 80, int rows = 24)
    {
        // Empty means that no answer has come yet, which is different from an answer that reports
        // failure.
        std::optional<Status> outcome;
        m_bridge.start(false, columns, rows, [&outcome](Status status) { outcome = status; });
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(outcome->ok()) << outcome->error().toStdString();
    }

    bool waitForOutput(const QByteArray& needle)
    {
        // Searches everything received since the test began, so the needle must not occur in
        // earlier output or in the echo of the typed command.
        return waitUntil([&] { return m_raw.contains(needle); });
    }

    // Ends the session first, so call it only after the last output that the test expects in the
    // log.
    QString auditText()
    {
        m_logger.endSession();
        QFile file(m_logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    shell_test::ShellEnvironment m_environment;
    QTemporaryDir m_dir;
    AuditLogger m_logger{m_dir.path() + QStringLiteral("/documents")};
    ZmodemMonitor m_monitor;
    PtyBridgeService m_bridge{m_logger};
    QPointer<FakePty> m_fake;
    QString m_logPath;
    QByteArray m_raw;
    QList<QByteArray> m_chunks;
    QStringList m_texts;
    QList<int> m_exits;
};

TEST_F(PtyBridgeTest, RealShellEchoesOnAllThreeRoads)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    m_bridge.attachMonitor(&m_monitor);
    startShell();
    EXPECT_TRUE(m_bridge.isRunning());
    m_bridge.write("echo MARK_$((40+2))\n");
    ASSERT_TRUE(waitForOutput("MARK_42"));
    EXPECT_TRUE(m_texts.join(QString()).contains(QStringLiteral("MARK_42")));
    EXPECT_EQ(m_texts.size(), m_chunks.size());
    EXPECT_TRUE(auditText().contains(QStringLiteral("MARK_42")));
}

TEST_F(PtyBridgeTest, TerminalSizeAtStartAndAfterResize)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    startShell(100, 30);
    m_bridge.write("stty size\n");
    ASSERT_TRUE(waitForOutput("30 100"));
    m_bridge.resize(120, 40);
    m_bridge.write("stty size\n");
    ASSERT_TRUE(waitForOutput("40 120"));
}

TEST_F(PtyBridgeTest, OutputBeforeTheExitIsComplete)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    QByteArray atExit;
    QObject::connect(&m_bridge, &PtyBridgeService::onExit, [this, &atExit] { atExit = m_raw; });
    startShell();
    m_bridge.write("seq 1 20000; echo END_$((2*3)); exit 5\n");
    ASSERT_TRUE(waitUntil([this] { return !m_exits.isEmpty(); }));
    EXPECT_EQ(m_exits, QList<int>{5});
    EXPECT_TRUE(atExit.contains("\r\n19999\r\n20000\r\nEND_6"));
    EXPECT_FALSE(m_bridge.isRunning());
}

struct ExitCase {
    const char* name;
    const char* command;
    int code;
};

// Lets the test framework print the case name in failure messages instead of the raw bytes of the
// struct.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ShellExitCode : public PtyBridgeTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ShellExitCode, IsReportedOnce)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    startShell();
    m_bridge.write(GetParam().command);
    ASSERT_TRUE(waitUntil([this] { return !m_exits.isEmpty(); }));
    QTest::qWait(300);
    EXPECT_EQ(m_exits, QList<int>{GetParam().code});
    m_bridge.write("echo ignored\n");  // no shell any more
}

// $$ is the shell's own process id, so the last case makes the shell kill itself. Death by a
// signal is expected as 128 plus its number, here 137. A bare exit returns the status of the last
// command, which is 0 here.
INSTANTIATE_TEST_SUITE_P(PtyBridge, ShellExitCode,
                         ::testing::Values(ExitCase{"exit_3", "exit 3\n", 3}, ExitCase{"exit_0", "exit\n", 0},
                                           ExitCase{"killed_by_signal", "kill -KILL $$\n", 128 + 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// Input larger than the terminal takes at once is queued and delivered whole.
TEST_F(PtyBridgeTest, LargeInputReachesTheShellWhole)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    const QString target = m_dir.path() + QStringLiteral("/typed.txt");
    startShell();
    m_bridge.write(
        QStringLiteral("stty -echo; echo READY_$((2+2)); cat > '%1'; echo STORED_$((5+5))\n").arg(target).toUtf8());
    QByteArray typed;
    for (int line = 0; line < 3000; ++line)
        typed += QByteArray::number(line).rightJustified(99, '.') + '\n';
    // The shell has read its whole line: what comes from now on is cat's input.
    ASSERT_TRUE(waitForOutput("READY_4"));
    m_bridge.write(typed);
    m_bridge.write("\x04");
    ASSERT_TRUE(waitForOutput("STORED_10"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), typed);
}

// Whatever the shell prints, the relay keeps going and every audit line stays
// valid JSON.
TEST_F(PtyBridgeTest, RandomBinaryOutputIsRelayedAndAuditedSafely)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    m_bridge.attachMonitor(&m_monitor);
    startShell();
    m_bridge.write("head -c 2000000 /dev/urandom; echo; echo NOISE_$((6*7)); exit 4\n");
    ASSERT_TRUE(waitUntil([this] { return !m_exits.isEmpty(); }, 120000));
    EXPECT_EQ(m_exits, QList<int>{4});
    EXPECT_GT(m_raw.size(), 2000000);
    EXPECT_TRUE(m_raw.contains("NOISE_42"));
    const QStringList lines = auditText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 2);
    for (const QString& line : lines) {
        const auto parsed = nlohmann::json::parse(line.toStdString(), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line.left(200).toStdString();
    }
}

TEST_F(PtyBridgeTest, KillIsFollowedByExactlyOneExitWithZero)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    startShell();
    m_bridge.write("echo UP_$((1+1)); sleep 100\n");
    ASSERT_TRUE(waitForOutput("UP_2"));
    m_bridge.kill();
    EXPECT_FALSE(m_bridge.isRunning());
    m_bridge.write("echo AFTER\n");
    m_bridge.resize(10, 10);
    ASSERT_TRUE(waitUntil([this] { return !m_exits.isEmpty(); }));
    m_bridge.kill();  // nothing held: no further event
    // A second exit could only come from the reader's thread, which has no event
    // to wait on: this shows that none comes within a while.
    QTest::qWait(300);
    EXPECT_EQ(m_exits, QList<int>{0});
}

struct TermCase {
    const char* name;
    // No value means that TERM is removed from the environment, which is not the same as an empty
    // one.
    std::optional<QByteArray> inherited;
    const char* expected;
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }

class ShellTerm : public PtyBridgeTest, public ::testing::WithParamInterface<TermCase> {};

TEST_P(ShellTerm, DefaultsToXtermAndInheritedValueWins)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    m_environment.set("TERM", GetParam().inherited);
    startShell();
    m_bridge.write("echo T=$TERM.\n");
    EXPECT_TRUE(waitForOutput(QByteArray("T=") + GetParam().expected + "."));
}

INSTANTIATE_TEST_SUITE_P(PtyBridge, ShellTerm,
                         ::testing::Values(TermCase{"unset", std::nullopt, "xterm-256color"},
                                           TermCase{"inherited", QByteArray("vt100"), "vt100"}),
                         [](const auto& info) { return std::string(info.param.name); });

// checked tells whether the elevation check should be asked at all, and warned whether the view
// should show the warning. With admin mode off, the check is not consulted.
struct ElevationCase {
    const char* name;
    bool adminMode;
    bool elevated;
    bool checked;
    bool warned;
};

void PrintTo(const ElevationCase& c, std::ostream* os) { *os << c.name; }

class ShellElevation : public PtyBridgeTest, public ::testing::WithParamInterface<ElevationCase> {};

TEST_P(ShellElevation, WarnsOnlyTheLocalViewWhenNotElevated)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    const ElevationCase c = GetParam();
    m_bridge.attachMonitor(&m_monitor);
    int checks = 0;
    m_bridge.setElevationCheck([&checks, c](std::function<void(bool)> answer) {
        ++checks;
        answer(c.elevated);
    });
    std::optional<Status> outcome;
    m_bridge.start(c.adminMode, 80, 24, [&outcome](Status status) { outcome = status; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    m_bridge.write("echo READY_$((1+1))\n");
    ASSERT_TRUE(waitForOutput("READY_2"));

    EXPECT_EQ(checks, c.checked ? 1 : 0);
    ASSERT_FALSE(m_texts.isEmpty());
    EXPECT_EQ(m_texts.first() == PtyBridgeService::kNotElevatedWarning, c.warned);
    EXPECT_EQ(m_texts.count(PtyBridgeService::kNotElevatedWarning), c.warned ? 1 : 0);
    EXPECT_FALSE(m_raw.contains("[警告]"));
    EXPECT_FALSE(auditText().contains(QStringLiteral("警告")));
}

INSTANTIATE_TEST_SUITE_P(PtyBridge, ShellElevation,
                         ::testing::Values(ElevationCase{"admin_off", false, false, false, false},
                                           ElevationCase{"admin_on_elevated", true, true, true, false},
                                           ElevationCase{"admin_on_not_elevated", true, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PtyBridgeTest, WarningTextIsExact)
{
    // The text opens with the terminal code for yellow and closes with the reset, so shell output
    // after it keeps its own colours.
    EXPECT_EQ(PtyBridgeService::kNotElevatedWarning,
              QStringLiteral("\r\n") + QChar(0x1b)
                  + QStringLiteral("[33m[警告] 已启用\"系统管理员\"模式，但当前程序未以管理员身份运行。")
                  + QStringLiteral("\r\n请右键单击程序图标，选择\"以管理员身份运行\"后重启应用。") + QChar(0x1b)
                  + QStringLiteral("[0m\r\n\r\n"));
}

TEST_F(PtyBridgeTest, InputBeforeTheElevationAnswerIsDropped)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    std::function<void(bool)> answer;
    m_bridge.setElevationCheck([&answer](std::function<void(bool)> reply) { answer = std::move(reply); });
    std::optional<Status> outcome;
    m_bridge.start(true, 80, 24, [&outcome](Status status) { outcome = status; });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(outcome.has_value());
    m_bridge.write("echo EARLY_$((1+1))\n");
    answer(true);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->ok());
    m_bridge.write("echo LATE_$((2+2))\n");
    ASSERT_TRUE(waitForOutput("LATE_4"));
    EXPECT_FALSE(m_raw.contains("EARLY"));
}

TEST_F(PtyBridgeTest, KillWhileWaitingForTheElevationAnswerCancelsTheStart)
{
    useFakePty();
    std::function<void(bool)> answer;
    m_bridge.setElevationCheck([&answer](std::function<void(bool)> reply) { answer = std::move(reply); });
    std::optional<Status> outcome;
    m_bridge.start(true, 80, 24, [&outcome](Status status) { outcome = status; });
    m_bridge.kill();
    answer(false);
    // The outcome comes through the event loop, after anything the cancelled
    // start could have raised.
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->ok());
    EXPECT_FALSE(m_fake);  // no terminal was created
    EXPECT_FALSE(m_bridge.isRunning());
    EXPECT_TRUE(m_texts.isEmpty());
    EXPECT_TRUE(m_exits.isEmpty());
}

TEST_F(PtyBridgeTest, StartWhileAShellRunsEndsItSilently)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    startShell();
    m_bridge.write("echo PID=$$.\n");
    ASSERT_TRUE(waitForOutput("."));
    ASSERT_TRUE(waitUntil([this] {
        return QRegularExpression(QStringLiteral("PID=(\\d+)\\.")).match(QString::fromLatin1(m_raw)).hasMatch();
    }));
    const QString pid =
        QRegularExpression(QStringLiteral("PID=(\\d+)\\.")).match(QString::fromLatin1(m_raw)).captured(1);
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/proc/") + pid));

    startShell();
    EXPECT_TRUE(waitUntil([&pid] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid); }));
    m_bridge.write("echo SECOND_$((3+4))\n");
    ASSERT_TRUE(waitForOutput("SECOND_7"));
    QTest::qWait(200);
    EXPECT_TRUE(m_exits.isEmpty());
}

// The engineer and the view get a character split between two reads intact;
// the audit entries decode each chunk by itself, as they always have.
TEST_F(PtyBridgeTest, CharacterSplitBetweenChunksIsIntactForEngineerAndView)
{
    useFakePty();
    m_bridge.attachMonitor(&m_monitor);
    startShell();
    const QByteArray first("a\xe4\xb8");  // "中" is E4 B8 AD
    const QByteArray second("\xad"
                            "b");
    m_fake->print(first);
    m_fake->print(QByteArray());
    m_fake->print(second);
    EXPECT_EQ(m_chunks, (QList<QByteArray>{first, second}));
    EXPECT_EQ(m_raw, QByteArray("a中b"));
    EXPECT_EQ(m_texts, (QStringList{QStringLiteral("a"), QStringLiteral("中b")}));
    const QString audit = auditText();
    EXPECT_EQ(audit.count(QStringLiteral("\"type\":\"TERMINAL_OUTPUT\"")), 2);
    EXPECT_TRUE(audit.contains(QStringLiteral("\"data\":\"a\uFFFD")));
}

// A new shell does not inherit the half character its predecessor left.
TEST_F(PtyBridgeTest, NewShellStartsWithAFreshViewDecoder)
{
    useFakePty();
    startShell();
    m_fake->print(QByteArray("x\xe4\xb8"));
    // The factory runs again here, so from now on m_fake is the second terminal.
    startShell();
    m_fake->print(QByteArray("y"));
    ASSERT_FALSE(m_texts.isEmpty());
    // A decoder carried over would still hold E4 B8 and put a replacement character before the
    // "y".
    EXPECT_EQ(m_texts.last(), QStringLiteral("y"));
}

TEST_F(PtyBridgeTest, ShellGetsTheEnvironmentAndSize)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    useFakePty();
    m_environment.set("TERM", std::nullopt);
    startShell(132, 43);
    EXPECT_EQ(m_fake->options.program, QStringLiteral("/bin/sh"));
    EXPECT_TRUE(m_fake->options.arguments.isEmpty());
    EXPECT_TRUE(m_fake->options.environment.contains(QStringLiteral("TERM=xterm-256color")));
    EXPECT_TRUE(m_fake->options.environment.contains(QStringLiteral("HOME=") + m_environment.home()));
    EXPECT_EQ(m_fake->options.columns, 132);
    EXPECT_EQ(m_fake->options.rows, 43);
}

TEST_F(PtyBridgeTest, OutputErrorReportsMinusOneAndKeepsTheShell)
{
    useFakePty();
    startShell();
    m_fake->fail();
    // An output error is reported as -1 through the exit signal, yet the shell stays held and
    // still accepts input, as the write below shows.
    EXPECT_EQ(m_exits, QList<int>{-1});
    EXPECT_TRUE(m_bridge.isRunning());
    m_bridge.write("still here");
    EXPECT_EQ(m_fake->written, QByteArray("still here"));
}

TEST_F(PtyBridgeTest, FailedStartHoldsNoShellAndEmitsNothing)
{
    useFakePty(Error{QStringLiteral("no terminals left")});
    std::optional<Status> outcome;
    m_bridge.start(false, 80, 24, [&outcome](Status status) { outcome = status; });
    EXPECT_FALSE(outcome.has_value());  // never inside the call
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->error(), QStringLiteral("no terminals left"));
    EXPECT_FALSE(m_bridge.isRunning());
    // The outcome came through the event loop, after anything the failed start raised.
    EXPECT_TRUE(m_chunks.isEmpty());
    EXPECT_TRUE(m_texts.isEmpty());
    EXPECT_TRUE(m_exits.isEmpty());
}

TEST_F(PtyBridgeTest, KilledShellIsSilentUntilItsEndWhichReportsZero)
{
    useFakePty();
    startShell();
    // Keeps the terminal within reach after the kill. The bridge must hold it until it ends,
    // because that end triggers the exit event.
    QPointer<FakePty> killed = m_fake;
    m_bridge.kill();
    EXPECT_TRUE(killed->killed);
    killed->print("late output");
    EXPECT_TRUE(m_chunks.isEmpty());
    // The terminal ends with 9, but listeners get 0 because the kill was requested.
    killed->end(9);
    EXPECT_EQ(m_exits, QList<int>{0});
}

TEST_F(PtyBridgeTest, OnlyTheLastAttachedMonitorIsAuditedOncePerFile)
{
    using namespace zmodem_frames;
    useFakePty();
    ZmodemMonitor second;
    m_bridge.attachMonitor(&m_monitor);
    m_bridge.attachMonitor(&second);
    startShell();
    const QByteArray announcement = hexHeader(ZRQINIT) + bin32Header(ZFILE) + fileInfo("notes.txt");
    m_fake->print(announcement);
    m_monitor.feed(announcement);  // the replaced monitor is no longer listened to
    // The fake shell reports at once; the bridge hears its monitor through a queued connection.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(auditText().count(QStringLiteral("\"type\":\"FILE_UPLOAD\",\"filename\":\"notes.txt\"")), 1);
}

TEST_F(PtyBridgeTest, DisposeStopsEveryStream)
{
    using namespace zmodem_frames;
    useFakePty();
    m_bridge.attachMonitor(&m_monitor);
    startShell();
    QPointer<FakePty> pty = m_fake;
    m_bridge.dispose();
    EXPECT_TRUE(pty->killed);
    pty->print("after dispose");
    m_monitor.feed(hexHeader(ZRQINIT) + bin32Header(ZFILE) + fileInfo("x"));
    pty->end(0);
    QCoreApplication::sendPostedEvents();  // the fake shell reports at once; anything queued runs now
    EXPECT_TRUE(m_chunks.isEmpty());
    EXPECT_TRUE(m_texts.isEmpty());
    EXPECT_TRUE(m_exits.isEmpty());
    EXPECT_FALSE(auditText().contains(QStringLiteral("FILE_UPLOAD")));
    std::optional<Status> outcome;
    m_bridge.start(false, 80, 24, [&outcome](Status status) { outcome = status; });
    EXPECT_FALSE(outcome.has_value());  // never inside the call
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->ok());
}

}  // namespace
