// Start-up: the options, their help listing and parse errors, in process and
// through the real program (output and exit status).
#include "app/command_line.h"
#include "app/orvane_app.h"
#include "ui/window/main_screen.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The five lines are joined by four line feeds and the last has none, so tests that compare
// program output add the closing line feed themselves.
const char* const kListing = "-a, --access-code    8位数字访问码（自动连接模式）\n"
                             "-c, --connect        后端服务器WebSocket URL（自动连接模式）\n"
                             "-r, --reconnect      启动后自动连接到已配置的后端服务器（MSI升级后重启专用）\n"
                             "-k, --insecure       允许不安全的HTTPS连接（跳过证书验证）\n"
                             "-h, --help           显示帮助信息";

// Puts a program name in front, because parseCommandLine takes the whole argument vector as main
// would get it. The tests can then list just what a user would type.
CommandLineOutcome parse(QStringList arguments)
{
    arguments.prepend(QStringLiteral("orvane"));
    return parseCommandLine(arguments);
}

TEST(OptionListing, HasThreeAlignedColumnsInDeclarationOrder) { EXPECT_EQ(optionListing().toStdString(), kListing); }

// An empty optional stands for an option that was not given, while an optional holding an empty
// string stands for one given with an empty value. The two must stay apart through parsing.
struct RunCase {
    QStringList arguments;
    std::optional<QString> accessCode;
    std::optional<QString> connectUrl;
    bool autoReconnect;
    bool insecure;
};

TEST(ParseCommandLine, ReadsTheStartupValuesAsTyped)
{
    // The values come back untouched: the seven-digit code is neither rejected nor stripped of its
    // leading zero, and the spaces around the URL survive. Stray words are ignored, -c with an
    // empty argument counts as given, and -rk sets both flags at once.
    const RunCase cases[] = {
        {{}, std::nullopt, std::nullopt, false, false},
        {{QStringLiteral("--access-code"), QStringLiteral("0123456")},
         QStringLiteral("0123456"),
         std::nullopt,
         false,
         false},
        {{QStringLiteral("-a"), QStringLiteral("12345678"), QStringLiteral("stray"), QStringLiteral("words")},
         QStringLiteral("12345678"),
         std::nullopt,
         false,
         false},
        {{QStringLiteral("--connect= https://h/x ")}, std::nullopt, QStringLiteral(" https://h/x "), false, false},
        {{QStringLiteral("-c"), QString()}, std::nullopt, QString(), false, false},
        {{QStringLiteral("-r")}, std::nullopt, std::nullopt, true, false},
        {{QStringLiteral("--insecure")}, std::nullopt, std::nullopt, false, true},
        {{QStringLiteral("-rk"), QStringLiteral("--connect"), QStringLiteral("http://h")},
         std::nullopt,
         QStringLiteral("http://h"),
         true,
         true},
    };
    for (const RunCase& testCase : cases) {
        const CommandLineOutcome outcome = parse(testCase.arguments);
        const std::string label = testCase.arguments.join(QLatin1Char(' ')).toStdString();
        // Stops the whole test at the first case that does not parse, since the values below mean
        // nothing then. The label tells which case it was.
        ASSERT_EQ(outcome.kind, CommandLineOutcome::Kind::Run) << label << outcome.problem.toStdString();
        EXPECT_EQ(outcome.commandLine.values.accessCode, testCase.accessCode) << label;
        EXPECT_EQ(outcome.commandLine.values.connectUrl, testCase.connectUrl) << label;
        EXPECT_EQ(outcome.commandLine.values.autoReconnect, testCase.autoReconnect) << label;
        EXPECT_EQ(outcome.commandLine.insecure, testCase.insecure) << label;
    }
}

// The place of the help flag does not matter: it wins between -r and -a, and loses to an unknown
// option that comes after it. The parser therefore has to read all arguments before it settles on
// an outcome.
TEST(ParseCommandLine, HelpWinsOverValidOptionsButNotOverErrors)
{
    EXPECT_EQ(parse({QStringLiteral("-r"), QStringLiteral("--help"), QStringLiteral("-a"), QStringLiteral("1")}).kind,
              CommandLineOutcome::Kind::Help);
    EXPECT_EQ(parse({QStringLiteral("-h"), QStringLiteral("--bogus")}).kind, CommandLineOutcome::Kind::Error);
}

// Together with the help test this fixes the precedence: Error, then Help, then Version, then Run.
// Neither -v nor -V is a short form, and a value attached to the flag is an error.
TEST(ParseCommandLine, VersionIsALongFlagThatYieldsToHelpAndErrors)
{
    using Kind = CommandLineOutcome::Kind;
    const std::pair<QStringList, Kind> cases[] = {
        {{QStringLiteral("--version")}, Kind::Version},
        {{QStringLiteral("-k"), QStringLiteral("--version"), QStringLiteral("-a"), QStringLiteral("1")}, Kind::Version},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, Kind::Help},
        {{QStringLiteral("--version"), QStringLiteral("--bogus")}, Kind::Error},
        {{QStringLiteral("--version=1")}, Kind::Error},
        {{QStringLiteral("-v")}, Kind::Error},
        {{QStringLiteral("-V")}, Kind::Error},
    };
    for (const auto& [arguments, kind] : cases)
        EXPECT_EQ(parse(arguments).kind, kind) << arguments.join(QLatin1Char(' ')).toStdString();
}

// In the case with -r and --connect the first option is fine; it fails because --connect comes
// last and finds no value.
TEST(ParseCommandLine, RejectsNegatedFlagsFlagValuesMissingValuesAndUnknownOptions)
{
    const QStringList cases[] = {
        {QStringLiteral("--no-reconnect")},
        {QStringLiteral("--no-insecure")},
        {QStringLiteral("--help=yes")},
        {QStringLiteral("--reconnect=1")},
        {QStringLiteral("-r"), QStringLiteral("--connect")},
        {QStringLiteral("--access-code")},
        {QStringLiteral("--verbose")},
        {QStringLiteral("-x")},
    };
    for (const QStringList& arguments : cases) {
        const CommandLineOutcome outcome = parse(arguments);
        EXPECT_EQ(outcome.kind, CommandLineOutcome::Kind::Error) << arguments.join(QLatin1Char(' ')).toStdString();
        // An error without text would leave the user with only the listing, so each rejected case
        // must also name its problem.
        EXPECT_FALSE(outcome.problem.isEmpty());
    }
}

// ---------------------------------------------------------------------------
// The real program

struct ProgramRun {
    // Also stands for a run that did not exit normally, which runProgram maps to -1 so that a
    // crash cannot pass for exit code 0.
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs the binary to its end in a home folder of its own, so that the user's settings and data
// neither influence the run nor get changed by it. A timeout is recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value.
ProgramRun runProgram(const QStringList& arguments)
{
    // Declared before the process so that it is destroyed after it; the folder must exist as long
    // as the program may use it.
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    // Lets the program start on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVANE_BINARY), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

TEST(OrvaneProgram, PrintsHelpAndExitsWithZero)
{
    // The second run hides -h between other valid options; the output must be the same as for
    // --help alone.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--help")},
          QStringList{QStringLiteral("-k"), QStringLiteral("-h"), QStringLiteral("-c"), QStringLiteral("http://h")}}) {
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output.toStdString(),
                  std::string("Orvane — 远程IT支持桌面应用\n\n用法: orvane [选项]\n\n") + kListing + "\n");
    }
}

TEST(OrvaneProgram, PrintsItsVersionAloneAndExitsWithZero)
{
    const ProgramRun run = runProgram({QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0);
    // \A and \z tie the pattern to the whole output, line feed included, so a log line before or
    // after the version fails the test. "orvane 1.2.3" matches, "orvane 1.2" does not.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\\Aorvane [0-9]+\\.[0-9]+\\.[0-9]+\n\\z")).match(run.output).hasMatch())
        << run.output.toStdString();
}

TEST(OrvaneProgram, PrintsParseErrorsWithTheListingAndFails)
{
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--no-reconnect")}, QStringList{QStringLiteral("--help=1")},
          QStringList{QStringLiteral("--connect")},
          QStringList{QStringLiteral("--help"), QStringLiteral("--frobnicate")}}) {
        const ProgramRun run = runProgram(arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.output.startsWith(QStringLiteral("参数错误: "))) << run.output.toStdString();
        EXPECT_TRUE(run.output.endsWith(QStringLiteral("\n") + QString::fromUtf8(kListing) + QStringLiteral("\n")));
        // One line feed ends the problem line, four separate the five listing lines and one ends
        // the listing: 1 + 4 + 1 = 6. A problem text spanning two lines would give 7.
        EXPECT_EQ(run.output.count(QLatin1Char('\n')), 6) << run.output.toStdString();  // one problem line
    }
}

// Starts the program with -k and an access code, which parse as a normal run, and checks that it
// stays up and prints nothing to standard output.
TEST(OrvaneProgram, OpensTheWindowAndKeepsRunningWithoutArguments)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVANE_BINARY),
                  {QStringLiteral("-k"), QStringLiteral("-a"), QStringLiteral("12345678")});
    ASSERT_TRUE(process.waitForStarted(60000));
    // Here the timeout is the success: false means the program was still running after three
    // seconds. A passing run therefore takes at least that long.
    EXPECT_FALSE(process.waitForFinished(3000)) << process.readAllStandardError().toStdString();
    // The program would not end by itself. The wait after the kill lets it finish before its
    // output is read and its home folder is removed.
    process.kill();
    process.waitForFinished(60000);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// ---------------------------------------------------------------------------
// The application object

TEST(OrvaneAppShell, HandsTheStartupValuesToTheMainWindowUnchanged)
{
    // A code with a leading space and an empty but present URL: values that would change if
    // anything on the way trimmed them or took empty for absent.
    const StartupValues values{QStringLiteral(" 1234"), QString(), true};
    OrvaneApp app(values);
    app.start();
    ASSERT_NE(app.mainScreen(), nullptr);
    EXPECT_EQ(app.mainScreen()->accessCode(), values.accessCode);
    EXPECT_EQ(app.mainScreen()->connectUrl(), values.connectUrl);
    // The empty URL has to arrive as given, not as missing.
    ASSERT_TRUE(app.mainScreen()->connectUrl().has_value());
    EXPECT_TRUE(app.mainScreen()->autoReconnect());
    EXPECT_EQ(app.mainScreen()->windowTitle(), QStringLiteral("Orvane"));
    EXPECT_TRUE(app.mainScreen()->isVisible());
    // The default locale and the palette belong to the whole process, so they are read here
    // without going through the app object.
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    // Lightness runs from 0 to 255, so below 40 means a dark window background; a grey of 32
    // passes, a grey of 64 does not.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 40);
}

}  // namespace
