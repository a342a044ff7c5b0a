// The whole system on one machine: the local relay, the real Orvane program
// (offscreen, every folder in a temporary home), the engineer console in a
// pseudo-terminal and the demo agent, all as child processes on 127.0.0.1.

#include "child_program.h"
#include "support/fake_audio.h"
#include "support/pty_driver.h"

#include "platform/hardware_id.h"
#include "services/agent/agent_backend_connection_service.h"
#include "services/engineer/backend_connection.h"
#include "ui/window/main_screen_controller.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr int kWaitMs = 20000;
// The program's shell is a plain /bin/sh with this prompt.
const QByteArray kPrompt = "$ ";

QString toolPath(const QString& name) { return QStringLiteral(ORVANE_TOOLS_DIR "/") + name; }

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every JSON line of every .jsonl file below `dir`.
std::vector<Json> jsonLinesBelow(const QString& dir)
{
    std::vector<Json> lines;
    QDirIterator files(dir, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        for (const QByteArray& line : readAll(files.next()).split('\n')) {
            Json parsed = Json::parse(line.toStdString(), nullptr, false);
            if (parsed.is_object())
                lines.push_back(std::move(parsed));
        }
    }
    return lines;
}

std::vector<Json> entriesOfType(const std::vector<Json>& lines, const std::string& type)
{
    std::vector<Json> found;
    for (const Json& line : lines) {
        if (line.value("type", std::string()) == type)
            found.push_back(line);
    }
    return found;
}

QString listing(const QString& dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next().mid(dir.size());
    return names.join('\n');
}

// The relay on a free loopback port; its address once it listens.
class RelayUnderTest {
public:
    bool start()
    {
        if (!m_program.start(toolPath(QStringLiteral("orvane-relay")), {QStringLiteral("--port"), QStringLiteral("0")}))
            return false;
        const std::optional<QString> url = m_program.waitForLineStartingWith(QStringLiteral("listening on "));
        static const QRegularExpression loopback(QStringLiteral("^ws://127\\.0\\.0\\.1:(\\d+)/$"));
        const QRegularExpressionMatch match = loopback.match(url.value_or(QString()));
        if (match.hasMatch())
            m_port = match.captured(1).toUShort();
        return m_port != 0;
    }
    QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(m_port); }
    QString httpUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    ChildProgram& program() { return m_program; }

private:
    ChildProgram m_program{QStringLiteral("orvane-relay")};
    quint16 m_port = 0;
};

// --- The engineer's side: the real program and the console ----------------

class EngineerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        for (const char* dir : {"home/Downloads", "home/Documents", "home/.local/share", "home/.config", "home/.cache",
                                "runtime", "outside"})
            ASSERT_TRUE(QDir().mkpath(m_tmp.filePath(QString::fromLatin1(dir))));
        QFile::setPermissions(m_tmp.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(m_relay.start()) << m_relay.program().transcript().toStdString();
        startClient();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << m_relay.program().transcript().toStdString() << m_client.transcript().toStdString()
                      << "--- console screen ---\n"
                      << m_console.screen().toStdString() << "\n--- temporary home ---\n"
                      << listing(home()).toStdString() << '\n';
        }
    }

    QString home() const { return m_tmp.filePath(QStringLiteral("home")); }
    QString appData() const { return home() + QStringLiteral("/.local/share/Orvane"); }

    // The program as a user on a machine without display would start it, with
    // every per-user folder inside the temporary home and a plain shell.
    void startClient()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "ENV", "BASH_ENV", "XDG_DOCUMENTS_DIR",
                                 "XDG_DOWNLOAD_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_tmp.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        env.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
        ASSERT_TRUE(
            m_client.start(QStringLiteral(ORVANE_BINARY), {QStringLiteral("--connect"), m_relay.httpUrl()}, env));

        // The program keeps its access code in its data folder and registers under it.
        const QString codeFile = appData() + QStringLiteral("/access_code.txt");
        ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(codeFile).trimmed().size() == 8; }, kWaitMs))
            << "no access code at " << codeFile.toStdString();
        m_accessCode = QString::fromUtf8(readAll(codeFile).trimmed());
        ASSERT_TRUE(m_relay.program().waitForLog(QStringLiteral("desktop %1 registered").arg(m_accessCode)));
    }

    void attachConsole()
    {
        ASSERT_TRUE(m_console.start(toolPath(QStringLiteral("orvane-engineer")),
                                    {QStringLiteral("--relay"), m_relay.wsUrl(), m_accessCode}, 100, 30));
        // Keys typed before the shell is up would be lost: wait for its prompt.
        ASSERT_TRUE(m_console.waitForScreen(kPrompt, kWaitMs));
    }

    QTemporaryDir m_tmp;
    RelayUnderTest m_relay;
    ChildProgram m_client{QStringLiteral("orvane")};
    QString m_accessCode;
    PtyDriver m_console;
};

TEST_F(EngineerSessionTest, ConsoleRunsCommandsPushesFilesAndChatsWithTheRealProgram)
{
    attachConsole();

    // A command typed in the console runs in the program's shell (with the
    // program's home) and its output comes back to the console. The typed text
    // echoes as "e2e-$((6*7))"; only the shell turns it into "e2e-42".
    m_console.type("printf 'e2e-%s\\n' $((6*7)) | tee \"$HOME/typed.txt\"\r");
    EXPECT_TRUE(m_console.waitForScreen("e2e-42", kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return readAll(home() + QStringLiteral("/typed.txt")) == "e2e-42\n"; }, kWaitMs));

    // A pushed file of more than one chunk arrives whole in the upload folder,
    // and the console shows where it went.
    QByteArray content(1536 * 1024 + 77, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((qint64(i) * 7919) % 253);
    const QString source = m_tmp.filePath(QStringLiteral("outside/payload.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const QString arrived = home() + QStringLiteral("/Downloads/payload.bin");
    const QByteArray sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    m_console.type("\x1dpush " + source.toUtf8() + "\r");
    // The program reports the digest it computed over what it wrote.
    EXPECT_TRUE(m_console.waitForScreen("delivered to " + arrived.toUtf8() + " (sha256 " + sha256 + ")", kWaitMs));
    EXPECT_EQ(QCryptographicHash::hash(readAll(arrived), QCryptographicHash::Sha256).toHex(), sha256);

    // A chat line reaches the program's engineer chat history and its audit log.
    m_console.type("\x1dsay hello from the console\r");
    const QString historyDir = appData() + QStringLiteral("/human_chats");
    std::vector<Json> history;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            history = jsonLinesBelow(historyDir);
            return !history.empty();
        },
        kWaitMs));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("content", std::string()), "hello from the console");
    EXPECT_EQ(history[0].value("role", std::string()), "engineer");
    EXPECT_EQ(QDir(historyDir).entryList(QDir::Files).size(), 1);

    const QString logRoot = home() + QStringLiteral("/Documents/orvane/logs");
    std::vector<Json> chats;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            chats = entriesOfType(jsonLinesBelow(logRoot), "CHAT_MESSAGE");
            return !chats.empty();
        },
        kWaitMs));
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].value("service", std::string()), "human");
    EXPECT_EQ(chats[0].value("content", std::string()), "hello from the console");
    EXPECT_EQ(entriesOfType(jsonLinesBelow(logRoot), "SESSION_START").size(), 1u);

    // Leaving the console ends the session in the program: the shell is killed,
    // the audit session closes, and the program leaves the relay (it waits for
    // the user to connect again rather than reconnecting on its own).
    m_console.type("\x1dquit\r");
    EXPECT_EQ(m_console.waitForExit(kWaitMs), 0);
    EXPECT_TRUE(m_console.canonicalMode());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !entriesOfType(jsonLinesBelow(logRoot), "SESSION_END").empty(); }, kWaitMs));
    EXPECT_TRUE(m_relay.program().waitForLog(QStringLiteral("desktop %1 left").arg(m_accessCode)));
}

// --- The agent's side: the demo agent paired with a headless window ---------

class FixedHardwareId final : public HardwareIdReader {
public:
    Result<QString> readHardwareId() override { return QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4A3732"); }
};

class AgentSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The agent's commands run in this process's environment: keep them away
        // from the real home folder.
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_tmp.path().toUtf8());
        ASSERT_TRUE(m_relay.start()) << m_relay.program().transcript().toStdString();
        ASSERT_TRUE(m_agent.start(toolPath(QStringLiteral("orvane-agent-demo")),
                                  {QStringLiteral("--relay"), m_relay.wsUrl(), QStringLiteral("--name"),
                                   QStringLiteral("Pelko"), QString::fromLatin1(kAgentCode)}));
        ASSERT_EQ(m_agent.waitForLineStartingWith(QStringLiteral("agent code: ")), QString::fromLatin1(kAgentCode));
    }

    void TearDown() override
    {
        m_controller.reset();
        QTest::qWait(20);
        qputenv("HOME", m_savedHome);
        if (HasFailure())
            std::cerr << m_relay.program().transcript().toStdString() << m_agent.transcript().toStdString();
    }

    // The session controller of the window, headless, with its folders in the
    // temporary directory and the relay as its backend.
    void openWindow()
    {
        ControllerEnvironment env;
        env.paths = Paths::under(m_tmp.path());
        env.defaultBackendUrl = m_relay.httpUrl();
        env.hardwareIdReader = [] { return std::make_unique<FixedHardwareId>(); };
        env.audioRecorder = [this] { return std::make_unique<FakeRecorder>(m_devices); };
        env.audioPlayer = [this] { return std::make_unique<FakePlayer>(m_devices); };
        env.linkLogSink = [](const QString&) {};
        m_controller = std::make_unique<MainScreenController>(StartupValues{}, std::move(env));
        m_controller->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_controller->isReady(); }, kWaitMs));
    }

    // The finished reply (not a user message) that contains `text`.
    bool waitForReplyContaining(const QString& text)
    {
        return QTest::qWaitFor(
            [&] {
                for (const ChatMessage& message : m_controller->agent().messages()) {
                    if (message.role == QLatin1String("assistant") && message.content.contains(text))
                        return true;
                }
                return false;
            },
            kWaitMs);
    }

    static constexpr const char* kAgentCode = "27182818";
    QTemporaryDir m_tmp;
    RelayUnderTest m_relay;
    ChildProgram m_agent{QStringLiteral("orvane-agent-demo")};
    DeviceLog m_devices;
    QByteArray m_savedHome;
    std::unique_ptr<MainScreenController> m_controller;
};

TEST_F(AgentSessionTest, DemoAgentPairsRunsItsToolsOnThisPcAndIsAudited)
{
    openWindow();
    m_controller->agent().setCodeField(QString::fromLatin1(kAgentCode));
    m_controller->connectAgent();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_controller->agent().tunnelState() == TunnelState::paired && m_controller->agent().agentInfo(); },
        kWaitMs))
        << m_controller->agent().status().toStdString();
    EXPECT_EQ(m_controller->agent().agentInfo()->agentDisplayName, "Pelko");
    EXPECT_TRUE(waitForReplyContaining(QStringLiteral("Hello!")));

    m_controller->agent().sendChatMsg(QStringLiteral("what is this PC?"));
    ASSERT_TRUE(waitForReplyContaining(QStringLiteral("(exit code 0)")));
    // What the agent says it found came from this machine.
    EXPECT_TRUE(waitForReplyContaining(QHostInfo::localHostName()));

    ASSERT_TRUE(m_controller->agent().logPath().has_value());
    std::vector<Json> audit;
    for (const QByteArray& line : readAll(*m_controller->agent().logPath()).split('\n')) {
        Json parsed = Json::parse(line.toStdString(), nullptr, false);
        if (parsed.is_object())
            audit.push_back(std::move(parsed));
    }
    EXPECT_EQ(entriesOfType(audit, "AGENT_PAIRED").size(), 1u);
    const std::vector<Json> commands = entriesOfType(audit, "AGENT_CMD");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].value("command", std::string()), "uname -a");
    EXPECT_EQ(commands[0].value("exitCode", -1), 0);
    EXPECT_NE(commands[0].value("stdout", std::string()).find(QHostInfo::localHostName().toStdString()),
              std::string::npos);
    const std::vector<Json> chats = entriesOfType(audit, "CHAT_MESSAGE");
    EXPECT_TRUE(std::any_of(chats.begin(), chats.end(), [](const Json& chat) {
        return chat.value("role", std::string()) == "user"
            && chat.value("content", std::string()) == "what is this PC?";
    }));
}

}  // namespace
