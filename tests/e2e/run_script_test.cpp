// scripts/run as a new user runs it, on a private X server: the script itself
// starts the relay, the demo agent and the program (from this build, every
// per-user folder in a temporary home). The window, driven with xdotool, pairs
// with the demo agent from the printed agent code alone and chats with it; the
// printed engineer console command runs a command in the program's shell.
// Skipped where Xvfb or xdotool is missing (scripts/deps.sh installs both).

#include "support/pty_driver.h"

#include "ui/widgets/theme.h"
#include "ui/window/control_panel.h"
#include "ui/window/main_screen.h"
#include "ui/window/tab_strip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

constexpr int kWaitMs = 30000;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The types of every audit entry written below `dir`, in file order.
QStringList auditTypesBelow(const QString& dir)
{
    QStringList types;
    QDirIterator files(dir, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        for (const QByteArray& line : readAll(files.next()).split('\n')) {
            const Json entry = Json::parse(line.toStdString(), nullptr, false);
            if (entry.is_object() && entry.contains("type") && entry["type"].is_string())
                types << QString::fromStdString(entry["type"].get<std::string>());
        }
    }
    return types;
}

// A process of this test in its own process group, so that stopping it also
// stops whatever it started.
class GroupProcess {
public:
    ~GroupProcess() { stop(); }

    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env)
    {
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.setProcessEnvironment(env);
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        return m_process.waitForStarted(kWaitMs);
    }

    // Asks the leader alone to stop. SIGTERM rather than Ctrl-C's SIGINT: a
    // shell that a non-interactive shell started in the background ignores
    // SIGINT and cannot trap it.
    bool terminate()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(kWaitMs);
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(kWaitMs);
        }
    }

    // The first line of standard output that `pattern` matches, waiting for it.
    QRegularExpressionMatch waitForLine(const QRegularExpression& pattern)
    {
        QRegularExpressionMatch found;
        (void)QTest::qWaitFor(
            [&] {
                m_out += m_process.readAllStandardOutput();
                for (const QByteArray& line : m_out.split('\n')) {
                    found = pattern.match(QString::fromUtf8(line));
                    if (found.hasMatch())
                        return true;
                }
                return m_process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        return found;
    }

    QString output()
    {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out) + QString::fromUtf8(m_process.readAllStandardError());
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

class RunScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        }
        ASSERT_TRUE(m_tmp.isValid());
        for (const char* dir :
             {"home/Downloads", "home/Documents", "home/.local/share", "home/.config", "home/.cache", "runtime", "tmp"})
            ASSERT_TRUE(QDir().mkpath(m_tmp.filePath(QString::fromLatin1(dir))));
        QFile::setPermissions(m_tmp.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_NO_FATAL_FAILURE(startXServer());
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "--- scripts/run ---\n"
                      << m_script.output().toStdString() << "--- console screen ---\n"
                      << m_console.screen().toStdString() << '\n';
            if (!m_logs.isEmpty()) {
                for (const char* log : {"orvane.log", "relay.log", "agent.log"})
                    std::cerr << "--- " << log << " ---\n"
                              << readAll(QDir(m_logs).filePath(QString::fromLatin1(log))).toStdString();
            }
        }
        m_script.stop();
        m_xServer.stop();
    }

    QString home() const { return m_tmp.filePath(QStringLiteral("home")); }

    // Xvfb picks a free display and reports its number.
    void startXServer()
    {
        ASSERT_TRUE(m_xServer.start(QStringLiteral("Xvfb"),
                                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                     QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp")},
                                    QProcessEnvironment::systemEnvironment()));
        const QRegularExpressionMatch number = m_xServer.waitForLine(QRegularExpression(QStringLiteral("^(\\d+)$")));
        ASSERT_TRUE(number.hasMatch()) << m_xServer.output().toStdString();
        m_display = QLatin1Char(':') + number.captured(1);
    }

    // The environment of a user on that display, every per-user folder in the
    // temporary home, a plain shell.
    QProcessEnvironment userEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ENV", "BASH_ENV", "XDG_DOCUMENTS_DIR",
                                 "XDG_DOWNLOAD_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XAUTHORITY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_tmp.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("TMPDIR"), m_tmp.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        env.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
        return env;
    }

    QString xdotool(const QStringList& args)
    {
        QProcess run;
        run.setProcessEnvironment(userEnvironment());
        run.start(QStringLiteral("xdotool"), args);
        if (!run.waitForFinished(kWaitMs)) {
            run.kill();
            run.waitForFinished();
            ADD_FAILURE() << "xdotool " << args.join(QLatin1Char(' ')).toStdString() << " did not finish";
        }
        return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
    }

    // The program's window, once it is on the screen.
    QString findWindow()
    {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral("Orvane")})
                            .section(QLatin1Char('\n'), 0, 0);
                return !found.isEmpty();
            },
            kWaitMs);
        return found;
    }

    QSize windowSize(const QString& window)
    {
        const QString shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        const auto value = [&](const char* key) {
            const QRegularExpression line(QStringLiteral("^%1=(\\d+)$").arg(QLatin1String(key)),
                                          QRegularExpression::MultilineOption);
            return line.match(shell).captured(1).toInt();
        };
        return QSize(value("WIDTH"), value("HEIGHT"));
    }

    void clickAt(const QString& window, QPoint at)
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    void type(const QString& text)
    {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    QTemporaryDir m_tmp;
    GroupProcess m_xServer;
    GroupProcess m_script;
    PtyDriver m_console;
    QString m_display;
    QString m_logs;
};

// Where the controls of the agent section lie in a window of `size`: the same
// window, laid out here on the offscreen platform with the program's theme.
struct AgentControls {
    QPoint agentTab;
    QPoint codeField;
    QPoint connectButton;
};

AgentControls agentControlsIn(QSize size, const QString& scratch)
{
    Theme::applyDarkTheme(*qApp);
    ControllerEnvironment env;
    env.paths = Paths::under(scratch);
    env.linkLogSink = [](const QString&) {};
    MainScreen window(StartupValues{}, std::move(env));
    window.resize(size);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    window.controller().switchTab(MainScreenController::AgentChatTab);
    QCoreApplication::processEvents();
    const auto centre = [&](QWidget* widget, QRect rect) { return widget->mapTo(&window, rect.center()); };
    TabStrip* tabs = window.tabStrip();
    QLineEdit* code = window.controlPanel()->agentCodeEdit();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("agentButton"));
    AgentControls controls{centre(tabs, tabs->tabRect(MainScreenController::AgentChatTab)), centre(code, code->rect()),
                           button ? centre(button, button->rect()) : QPoint()};
    window.close();
    return controls;
}

TEST_F(RunScriptTest, TheWindowPairsWithThePrintedAgentCodeAndTheConsoleRunsCommands)
{
    QProcessEnvironment env = userEnvironment();
    env.insert(QStringLiteral("ORVANE_PREBUILT"), QStringLiteral(ORVANE_BUILD_DIR));
    ASSERT_TRUE(m_script.start(QStringLiteral("bash"), {QStringLiteral(ORVANE_SOURCE_DIR "/scripts/run")}, env));

    // What the script prints is all the user gets.
    const QRegularExpressionMatch logs = m_script.waitForLine(QRegularExpression(QStringLiteral("^Logs: (\\S+)")));
    ASSERT_TRUE(logs.hasMatch());
    m_logs = logs.captured(1);
    const QString printed = m_script.output();
    const QRegularExpressionMatch console =
        QRegularExpression(QStringLiteral("^\\s+(\\S+/orvane-engineer) --relay (\\S+) (\\d{8})$"),
                           QRegularExpression::MultilineOption)
            .match(printed);
    ASSERT_TRUE(console.hasMatch()) << printed.toStdString();
    const QRegularExpressionMatch agentCode =
        QRegularExpression(QStringLiteral("^\\s+(\\d{8})$"), QRegularExpression::MultilineOption).match(printed);
    ASSERT_TRUE(agentCode.hasMatch()) << printed.toStdString();

    // The user opens the agent tab, types the printed code and presses "连接".
    // First, while the window still has the layout measured in this test: a
    // joined engineer adds a banner above the tabs.
    const QString window = findWindow();
    ASSERT_FALSE(window.isEmpty());
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    const AgentControls at = agentControlsIn(windowSize(window), m_tmp.filePath(QStringLiteral("layout")));
    clickAt(window, at.agentTab);
    clickAt(window, at.codeField);
    type(agentCode.captured(1));
    clickAt(window, at.connectButton);

    const QString auditDir = home() + QStringLiteral("/Documents/orvane/logs");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return auditTypesBelow(auditDir).contains(QStringLiteral("AGENT_PAIRED")); }, kWaitMs))
        << auditTypesBelow(auditDir).join(QLatin1Char(' ')).toStdString();

    // Pairing put the cursor into the conversation: a message typed there is
    // answered by the agent with a command run on this PC.
    type(QStringLiteral("hello"));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return auditTypesBelow(auditDir).contains(QStringLiteral("AGENT_CMD")); }, kWaitMs))
        << auditTypesBelow(auditDir).join(QLatin1Char(' ')).toStdString();

    // The engineer console, as printed, works in the program's shell.
    ASSERT_TRUE(m_console.start(console.captured(1),
                                {QStringLiteral("--relay"), console.captured(2), console.captured(3)}, 100, 30));
    // Keys typed before the shell is up would be lost: wait for its prompt ("#"
    // where the program runs as root).
    ASSERT_TRUE(m_console.waitForScreen("shell started", kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray screen = m_console.screen();
            return screen.endsWith("$ ") || screen.endsWith("# ");
        },
        kWaitMs));
    m_console.type("echo typed-$((6*7))\r");
    EXPECT_TRUE(m_console.waitForScreen("typed-42", kWaitMs));

    // Once stopped, the script says where the logs are and keeps them.
    ASSERT_TRUE(m_script.terminate());
    EXPECT_TRUE(m_script.output().contains(QStringLiteral("The logs are kept in ") + m_logs));
    EXPECT_TRUE(readAll(QDir(m_logs).filePath(QStringLiteral("orvane.log"))).contains("REGISTER_ACK"));
}

}  // namespace
