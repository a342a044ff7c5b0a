// The engineer console in a real pseudo-terminal, against a real relay and a
// desktop played by the test.

#include "relay_harness.h"
#include "support/pty_driver.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

const std::string kCode = "55501234";

class EngineerConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relay.started());
        ASSERT_TRUE(desktop.open(relay.wsUrl() + "desktop", "orvane"));
        desktop.send(
            {{"type", "REGISTER"}, {"deviceId", "d"}, {"accessCode", kCode}, {"systemInfo", {{"hostname", "pc-9"}}}});
        ASSERT_TRUE(desktop.take("REGISTER_ACK"));
    }

    void startConsole(const std::string& code = kCode)
    {
        ASSERT_TRUE(console.start(toolPath("orvane-engineer"), {"--relay", relay.wsUrl(), QString::fromStdString(code)},
                                  100, 30));
    }

    RelayProcess relay;
    Peer desktop;
    PtyDriver console;
};

TEST_F(EngineerConsoleTest, MirrorsTheShellChatsAndRestoresTheTerminalOnQuit)
{
    startConsole();
    auto init = desktop.take("INIT");
    ASSERT_TRUE(init);
    EXPECT_EQ(init->dump(), R"({"type":"INIT","columns":100,"rows":30})");
    EXPECT_TRUE(console.waitForScreen("pc-9"));
    EXPECT_FALSE(console.canonicalMode());

    desktop.send({{"type", "OUTPUT"}, {"data", QByteArray("hello from the shell\r\n").toBase64().toStdString()}});
    EXPECT_TRUE(console.waitForScreen("hello from the shell"));
    console.type("ls -l\r\x03");
    QByteArray typed;
    ASSERT_TRUE(waitUntil([&] {
        while (auto input = desktop.take("INPUT", 0))
            typed += QByteArray::fromBase64(QByteArray::fromStdString((*input)["data"]));
        return typed == "ls -l\r\x03";
    })) << typed.toStdString();

    console.resize(120, 40);
    auto resize = desktop.take("RESIZE");
    ASSERT_TRUE(resize);
    EXPECT_EQ(resize->dump(), R"({"type":"RESIZE","columns":120,"rows":40})");

    console.type("\x1dsay the fix is in\r");
    auto chat = desktop.take("HUMAN_CHAT_MSG");
    ASSERT_TRUE(chat);
    EXPECT_EQ((*chat)["role"], "engineer");
    EXPECT_EQ((*chat)["content"], "the fix is in");
    EXPECT_TRUE(QString::fromStdString((*chat)["chatId"]).startsWith("eng_"));
    desktop.send({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "hc_1"}, {"role", "user"}, {"content", "谢谢"}});
    EXPECT_TRUE(console.waitForScreen("[chat] user: 谢谢"));
    EXPECT_FALSE(desktop.take("INPUT", 300));  // keys typed at the prompt never reach the shell

    console.type("\x1dquit\r");
    EXPECT_EQ(console.waitForExit(), 0);
    EXPECT_TRUE(console.canonicalMode());
    EXPECT_TRUE(desktop.take("SESSION_END"));
}

TEST_F(EngineerConsoleTest, PushSendsTheFileInChunksAndShowsTheResult)
{
    QTemporaryDir dir;
    QByteArray content(2 * 1024 * 1024 + 123, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    QFile file(dir.filePath("tool.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    startConsole();
    ASSERT_TRUE(desktop.take("INIT"));
    console.type(("\x1dpush " + file.fileName() + " tools/tool.bin\r").toUtf8());
    auto begin = desktop.take("UPLOAD_BEGIN");
    ASSERT_TRUE(begin);
    const std::string id = (*begin)["uploadId"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ((*begin)["relativePath"], "tools/tool.bin");
    EXPECT_EQ((*begin)["bytesExpected"], content.size());
    EXPECT_EQ((*begin)["sha256Expected"],
              QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString());
    ASSERT_TRUE(desktop.take("UPLOAD_COMMIT"));

    QByteArray received;
    for (int seq = 0; seq < desktop.binaries().size(); ++seq) {
        const QByteArray frame = desktop.binaries()[seq];
        EXPECT_EQ(frame.left(36).toStdString(), id);
        EXPECT_EQ(qFromBigEndian<quint32>(frame.constData() + 36), static_cast<quint32>(seq));
        EXPECT_LE(frame.size() - 40, 1024 * 1024);
        received += frame.mid(40);
    }
    EXPECT_EQ(desktop.binaries().size(), 3);
    EXPECT_EQ(received, content);

    desktop.send({{"type", "UPLOAD_ACK"}, {"uploadId", id}, {"bytesReceived", content.size() / 2}});
    EXPECT_TRUE(console.waitForScreen("49% 1.0/2.0 MiB")) << console.screen().toStdString();
    desktop.send({{"type", "UPLOAD_RESULT"},
                  {"uploadId", id},
                  {"ok", true},
                  {"finalPath", "/up/tools/tool.bin"},
                  {"sha256Actual", (*begin)["sha256Expected"]}});
    EXPECT_TRUE(console.waitForScreen("delivered to /up/tools/tool.bin"));

    console.type(("\x1dpush " + file.fileName() + "\r").toUtf8());
    auto second = desktop.take("UPLOAD_BEGIN");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["relativePath"], "tool.bin");
    desktop.send({{"type", "UPLOAD_RESULT"},
                  {"uploadId", (*second)["uploadId"]},
                  {"ok", false},
                  {"errorCode", "FILE_ALREADY_EXISTS"}});
    EXPECT_TRUE(console.waitForScreen("refused: FILE_ALREADY_EXISTS"));
}

TEST_F(EngineerConsoleTest, EndsWhenTheShellEndsOrTheDesktopGoes)
{
    startConsole();
    ASSERT_TRUE(desktop.take("INIT"));
    desktop.send({{"type", "SESSION_END"}, {"exitCode", 7}});
    EXPECT_EQ(console.waitForExit(), 0);
    EXPECT_TRUE(console.screen().contains("exit code 7"));
    EXPECT_TRUE(console.canonicalMode());
}

TEST_F(EngineerConsoleTest, ChatLinesStartAtTheMarginAndWaitOutAFullScreenProgram)
{
    startConsole();
    ASSERT_TRUE(desktop.take("INIT"));
    desktop.send({{"type", "INIT_ACK"}, {"title", "bash (pc-9)"}});
    ASSERT_TRUE(console.waitForScreen("shell started"));

    desktop.send(
        {{"type", "HUMAN_CHAT_MSG"}, {"chatId", "hc_1"}, {"role", "user"}, {"content", "第一行\n第二行\x1b[2J"}});
    // Raw mode turns no LF into CR LF: each line must return to the margin itself,
    // and the user's control characters are shown, not obeyed.
    ASSERT_TRUE(console.waitForScreen("第二行"));
    EXPECT_TRUE(console.screen().contains("[chat] user: 第一行\r\n             第二行␛[2J"));

    const auto output = [this](const QByteArray& bytes) {
        desktop.send({{"type", "OUTPUT"}, {"data", bytes.toBase64().toStdString()}});
    };
    output("\x1b[?10");  // vim enters the alternate screen, the switch split across two reads
    output("49h\x1b[1;1Hvim's first row");
    ASSERT_TRUE(console.waitForScreen("vim's first row"));
    desktop.send({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "hc_2"}, {"role", "user"}, {"content", "over vim?"}});
    output("vim's second row");
    ASSERT_TRUE(console.waitForScreen("vim's second row"));
    EXPECT_FALSE(console.screen().contains("over vim?")) << "a chat line was written over the full-screen program";
    output("\x1b[?1049l$ ");
    ASSERT_TRUE(console.waitForScreen("over vim?"));
    EXPECT_GT(console.screen().indexOf("over vim?"), console.screen().indexOf("\x1b[?1049l"));
}

TEST_F(EngineerConsoleTest, SaysThatTheUserIsAskedAndNamesADecline)
{
    startConsole();
    ASSERT_TRUE(desktop.take("INIT"));
    // The desktop's user is asked before the shell starts: no INIT_ACK yet.
    EXPECT_TRUE(console.waitForScreen("waiting for the desktop's user to let you in"));
    desktop.close();  // "拒绝" ends the desktop's link
    EXPECT_EQ(console.waitForExit(), 1);
    EXPECT_TRUE(console.screen().contains("the desktop's user declined the session"));
    EXPECT_TRUE(console.canonicalMode());
}

TEST_F(EngineerConsoleTest, UnknownAccessCodeIsReportedAndExitsWithFailure)
{
    startConsole("11112222");
    EXPECT_EQ(console.waitForExit(), 1);
    EXPECT_TRUE(console.screen().contains("no desktop is registered under access code 11112222"));
    EXPECT_TRUE(console.canonicalMode());
}

}  // namespace
