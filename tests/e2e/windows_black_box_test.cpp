// The Windows program from outside: orvane.exe started as a user starts it, with
// its profile folder in a temporary directory, against the fake backend in this
// process, seen only through the wire and the files it writes. Then an agent's
// command through the agent link on this system's shell, cmd.exe /c: with the
// agent paired through the program's window when someone types its code there,
// else with the window's controller in this process.
//
// The client under test is this build's orvane.exe on the offscreen platform,
// or the one named by ORVANE_CLIENT_UNDER_TEST (the installed copy, when the
// installer check runs this) on the platform it ships, windows.

#include "child_program.h"
#include "support/controller_harness.h"
#include "support/fake_backend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>

namespace {

using nlohmann::json;
using namespace ctltest;

QString clientUnderTest()
{
    const QString named = qEnvironmentVariable("ORVANE_CLIENT_UNDER_TEST");
    return named.isEmpty() ? QStringLiteral(ORVANE_BINARY) : named;
}

QString clientPlatform()
{
    return qEnvironmentVariableIsEmpty("ORVANE_CLIENT_UNDER_TEST") ? QStringLiteral("offscreen")
                                                                   : QStringLiteral("windows");
}

std::optional<json> resultFor(const FakeBackendConnection& peer, const std::string& type, const std::string& idKey,
                              const std::string& id)
{
    for (const json& frame : framesOfType(peer, type)) {
        if (frame.value(idKey, "") == id)
            return frame;
    }
    return std::nullopt;
}

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(profile() + QStringLiteral("/Downloads/incoming")));
        ASSERT_TRUE(m_backend.start());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("USERPROFILE"), QDir::toNativeSeparators(profile()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), clientPlatform());
        ASSERT_TRUE(m_client.start(clientUnderTest(),
                                   {QStringLiteral("--connect"), m_backend.baseUrl(), QStringLiteral("--access-code"),
                                    QString::fromLatin1(kCode)},
                                   env))
            << clientUnderTest().toStdString();
        m_peer = connectionTo(FakeBackendConnection::Endpoint::Desktop, kWaitMs);
        ASSERT_NE(m_peer, nullptr) << m_client.transcript().toStdString();
        ASSERT_TRUE(m_peer->waitForTextFrames(1, kWaitMs));
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << m_client.transcript().toStdString();
    }

    QString profile() const { return m_tmp.filePath(QStringLiteral("profile")); }

    // The program's first connection to that endpoint. Its two links open in
    // either order (an agent code typed early pairs before it registers).
    FakeBackendConnection* connectionTo(FakeBackendConnection::Endpoint endpoint, int timeoutMs)
    {
        FakeBackendConnection* found = nullptr;
        (void)waitUntil(
            [&] {
                for (FakeBackendConnection* connection : m_backend.connections()) {
                    if (connection->endpoint() == endpoint) {
                        found = connection;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // Sends one upload in chunks; the program's UPLOAD_RESULT for it.
    std::optional<json> upload(const std::string& relativePath, const QByteArray& content, const QByteArray& sha256)
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_peer->sendJson({{"type", "UPLOAD_BEGIN"},
                          {"uploadId", id.toStdString()},
                          {"relativePath", relativePath},
                          {"bytesExpected", content.size()},
                          {"sha256Expected", sha256.toStdString()}});
        constexpr int kChunk = 256 * 1024;
        for (qsizetype at = 0, seq = 0; at < content.size(); at += kChunk, ++seq)
            m_peer->sendBinary(uploadChunkFrame(id, quint32(seq), content.mid(at, kChunk)));
        m_peer->sendJson({{"type", "UPLOAD_COMMIT"}, {"uploadId", id.toStdString()}});
        (void)waitUntil([&] { return resultFor(*m_peer, "UPLOAD_RESULT", "uploadId", id.toStdString()).has_value(); });
        return resultFor(*m_peer, "UPLOAD_RESULT", "uploadId", id.toStdString());
    }

    static constexpr const char* kCode = "31415926";
    QTemporaryDir m_tmp;
    FakeBackend m_backend;
    ChildProgram m_client{QStringLiteral("orvane")};
    FakeBackendConnection* m_peer = nullptr;
};

TEST_F(WindowsProgram, RegistersWithTheFactsOfThisWindows)
{
    const json reg = m_peer->textJson(0);
    ASSERT_EQ(reg.value("type", ""), "REGISTER") << reg.dump();
    EXPECT_EQ(reg.value("accessCode", ""), kCode);
    const json facts = reg.value("systemInfo", json::object());
    EXPECT_EQ(facts.value("osName", ""), "Windows") << facts.dump();
    // The kernel version as Qt reads it ("10.0.19045"): major.minor, then the build.
    const QStringList kernel = QSysInfo::kernelVersion().split(QLatin1Char('.'));
    ASSERT_GE(kernel.size(), 3) << QSysInfo::kernelVersion().toStdString();
    EXPECT_EQ(facts.value("osVersion", ""), (kernel[0] + QLatin1Char('.') + kernel[1]).toStdString());
    EXPECT_EQ(facts.value("buildNumber", ""), kernel[2].toStdString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(SP[1-9][0-9]*)?$"))
                    .match(QString::fromStdString(facts.value("servicePack", "?")))
                    .hasMatch())
        << facts.dump();
    EXPECT_EQ(facts.value("architecture", ""),
              QSysInfo::currentCpuArchitecture() == QStringLiteral("arm64") ? "arm64" : "x64");
    EXPECT_EQ(QString::fromStdString(facts.value("hostname", "")).toLower(), QHostInfo::localHostName().toLower());

    // The shell the engineer gets is cmd.exe, and the backend is told so.
    m_peer->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
    ASSERT_TRUE(waitUntil([&] { return !framesOfType(*m_peer, "INIT_ACK").empty(); }));
    const json ack = framesOfType(*m_peer, "INIT_ACK").front();
    EXPECT_EQ(ack.value("title", ""), "cmd.exe (" + facts.value("hostname", "") + ")");
    EXPECT_EQ(ack.value("isWindows", false), true);
    // The pseudo console's own output reaches the backend: its window title,
    // cmd.exe's path. (Under Wine that is all: the console's child gets no
    // console handles, so cmd reads no input and ends at once.)
    EXPECT_TRUE(waitUntil([&] {
        QByteArray output;
        for (const json& frame : framesOfType(*m_peer, "OUTPUT"))
            output += QByteArray::fromBase64(QByteArray::fromStdString(frame.value("data", "")));
        return output.toLower().contains("\\cmd.exe");
    })) << "no OUTPUT naming cmd.exe";
}

// The upload root is the profile's Downloads, and the file lands there, spelt
// with backslashes, only when its digest is the one announced.
TEST_F(WindowsProgram, AVerifiedUploadLandsInTheProfilesDownloads)
{
    QByteArray content(600 * 1024 + 33, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) % 251);
    const QByteArray sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    const QString root = QDir::toNativeSeparators(profile()) + QStringLiteral("\\Downloads");

    const std::optional<json> landed = upload("incoming/report (1).bin", content, sha256);
    ASSERT_TRUE(landed.has_value()) << "no UPLOAD_RESULT";
    ASSERT_EQ(landed->value("ok", false), true) << landed->dump();
    EXPECT_EQ(QString::fromStdString(landed->value("finalPath", "")).toLower(),
              (root + QStringLiteral("\\incoming\\report (1).bin")).toLower());
    EXPECT_EQ(landed->value("sha256Actual", ""), sha256.toStdString());
    QFile file(profile() + QStringLiteral("/Downloads/incoming/report (1).bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);

    // A digest that is not the content's: refused, and nothing is left behind.
    const QByteArray wrong = QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex();
    const std::optional<json> refused = upload("incoming/forged.bin", content, wrong);
    ASSERT_TRUE(refused.has_value()) << "no UPLOAD_RESULT";
    EXPECT_EQ(refused->value("ok", true), false) << refused->dump();
    EXPECT_EQ(QDir(profile() + QStringLiteral("/Downloads/incoming")).entryList(QDir::Files),
              QStringList{QStringLiteral("report (1).bin")});
}

// Sends an agent's `run_shell_command` that only cmd.exe /c answers this way:
// cmd's own syntax (set /a, echo., 1>&2, exit /b), %ComSpec% expanded, its
// streams and exit code apart, its lines ended with CR LF.
void expectCmdRunsTheAgentsCommand(FakeBackendConnection& peer)
{
    peer.sendJson(
        {{"type", "MCP_TOOL_CALL"},
         {"callId", "cmd-1"},
         {"tool", "run_shell_command"},
         {"arguments", {{"command", "set /a 6*7 & echo. & echo \"%ComSpec%\" & echo oops 1>&2 & exit /b 3"}}}});
    ASSERT_TRUE(waitUntil([&] { return resultFor(peer, "MCP_TOOL_RESULT", "callId", "cmd-1").has_value(); }))
        << "no MCP_TOOL_RESULT";
    const json frame = *resultFor(peer, "MCP_TOOL_RESULT", "callId", "cmd-1");
    const json result = frame.value("result", json::object());
    const QString out = QString::fromStdString(result.value("stdout", ""));
    EXPECT_TRUE(out.startsWith(QStringLiteral("42"))) << frame.dump();
    EXPECT_TRUE(out.contains(QStringLiteral("cmd.exe\""), Qt::CaseInsensitive)) << frame.dump();
    EXPECT_TRUE(out.contains(QStringLiteral("\r\n"))) << frame.dump();
    EXPECT_EQ(QString::fromStdString(result.value("stderr", "")).trimmed(), QStringLiteral("oops")) << frame.dump();
    EXPECT_EQ(result.value("exitCode", -1), 3) << frame.dump();
}

// The program pairs with the agent whose code is typed into its window, as a
// user pairs it: someone outside this process types the code named by
// ORVANE_TYPED_AGENT_CODE (packaging/windows/type-agent-code, in the installer
// check, where the program has a real window on an X display). The agent link
// carries that code; the backend opens the tunnel and the agent's command runs
// through cmd.exe /c.
class WindowsProgramTypedInto : public WindowsProgram {
protected:
    void SetUp() override
    {
        m_typed = qEnvironmentVariable("ORVANE_TYPED_AGENT_CODE");
        if (m_typed.isEmpty())
            GTEST_SKIP() << "needs the agent code typed into the program's window from outside "
                            "(ORVANE_TYPED_AGENT_CODE; the installer check does it on an X display)";
        WindowsProgram::SetUp();
    }

    QString m_typed;
};

TEST_F(WindowsProgramTypedInto, PairsWithTheAgentWhoseCodeWasTypedAndRunsItsCommandThroughCmd)
{
    // The typing waits for the window to be shown first: more than a wire wait.
    constexpr int kTypingWaitMs = 60000;
    FakeBackendConnection* agent = connectionTo(FakeBackendConnection::Endpoint::DesktopAgent, kTypingWaitMs);
    ASSERT_NE(agent, nullptr) << "no agent connection: the typed code did not reach the program";
    EXPECT_EQ(agent->request().query.queryItemValue(QStringLiteral("agentCode")), m_typed);
    EXPECT_EQ(agent->request().query.queryItemValue(QStringLiteral("platform")), QStringLiteral("windows"));
    agent->sendJson({{"type", "AGENT_TUNNEL_OPEN"},
                     {"agentId", "agent-7"},
                     {"agentUuid", "agent-uuid-1"},
                     {"agentDisplayName", "小助手"}});
    expectCmdRunsTheAgentsCommand(*agent);
}

// The same command on a run with no window to type into: the agent is paired
// with the window's controller in this process.
TEST(WindowsAgent, APairedAgentsCommandRunsThroughCmd)
{
    ControllerHarness h;
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.pairAgent();
    ASSERT_NE(peer, nullptr);
    expectCmdRunsTheAgentsCommand(*peer);
}

}  // namespace
