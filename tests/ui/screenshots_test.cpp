// Writes pictures of the widgets for people to look at (not compared pixel by
// pixel): coloured terminal output with Chinese text, both conversations, the
// expanded upload tray and the recording card.
#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble_input.h"
#include "ui/chat/human_chat_panel.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/uploads/upload_tray.h"
#include "ui/voice/mic_button.h"
#include "ui/widgets/theme.h"
#include "ui_test_support.h"

#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The theme goes on the application once, before the first test of the suite, so it is in place
// when the tests build their widgets.
class Screenshots : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Theme::applyDarkTheme(*qApp); }
};

// Builds a byte stream with one kind of formatting per line. Most coloured pieces end with a
// reset, so a colour does not run into the next piece.
QByteArray colouredSession()
{
    QByteArray out;
    out += "\x1b[33m警告：当前未以管理员身份运行，部分命令可能失败。\x1b[0m\r\n";
    out += "C:\\Users\\demo> dir\r\n";
    out += "\x1b[1;34mDocuments\x1b[0m  \x1b[1;34m下载\x1b[0m  \x1b[32mrun.bat\x1b[0m  报告.docx  "
           "\x1b[31merror.log\x1b[0m\r\n";
    // Codes 30 to 37 are the normal colours and 90 to 97 in the next loop the bright ones,
    // labelled 0 to 15. For i = 3 this loop writes code 33 with label 3, the next one code 93 with
    // label 11.
    for (int i = 0; i < 8; ++i)
        out += "\x1b[" + QByteArray::number(30 + i) + "m██ " + QByteArray::number(i) + "\x1b[0m ";
    out += "\r\n";
    for (int i = 0; i < 8; ++i)
        out += "\x1b[" + QByteArray::number(90 + i) + "m██ " + QByteArray::number(8 + i) + "\x1b[0m ";
    out += "\r\n";
    // Every third entry of the 216-colour cube, which spans indexes 16 to 231: 72 cells, the last
    // with index 229.
    for (int i = 16; i < 232; i += 3)
        out += "\x1b[48;5;" + QByteArray::number(i) + "m \x1b[0m";
    out += "\r\n";
    // Another 72 cells, as wide as the line above. Red rises from 0 to 213 while green falls from
    // 255 to 42, so both stay within a byte.
    for (int i = 0; i < 72; ++i)
        out += "\x1b[48;2;" + QByteArray::number(i * 3) + ";" + QByteArray::number(255 - i * 3) + ";128m \x1b[0m";
    out += "\r\n\x1b[1m粗体 bold\x1b[0m \x1b[4m下划线 underline\x1b[0m \x1b[7m反显 reverse\x1b[0m "
           "\x1b[3mitalic\x1b[0m\r\n";
    // Wide characters between bars make a wrong cell width visible as a shifted bar.
    out += "中文宽字符对齐测试|abc|日本語|한국어|\r\n";
    out += "C:\\Users\\demo> ";
    return out;
}

TEST_F(Screenshots, TerminalWithColouredOutput)
{
    TerminalPanel panel;
    panel.resize(900, 420);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.writeBytes(colouredSession());
    // Painting follows a write with a delay, so the event loop runs for a moment before the
    // picture is taken.
    QTest::qWait(60);
    EXPECT_TRUE(uitest::saveScreenshot(&panel, QStringLiteral("terminal_coloured")));

    // The same panel is used again, so the second picture shows the prompt over the output already
    // written.
    panel.setShowAgentPrompt(true);
    EXPECT_TRUE(uitest::saveScreenshot(&panel, QStringLiteral("terminal_agent_prompt")));
}

TEST_F(Screenshots, TerminalWithExpandedUploadTray)
{
    TerminalPanel panel;
    panel.resize(900, 520);
    auto* tray = new UploadTray;
    panel.setUploadTray(tray);
    QList<UploadTrayRow> rows;
    // The first number grows from a tenth of the second (7340032 of 73400320) until both are equal
    // in the last row, so the tray shows every stage up to complete.
    for (int i = 0; i < 10; ++i)
        rows.append({QStringLiteral("工具\\安装包_%1.zip").arg(i), (i + 1) * 7340032LL, 73400320LL, {}});
    tray->setRows(rows);
    tray->setExpanded(true);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.write(QStringLiteral("正在接收工程师推送的文件…\r\n"));
    QTest::qWait(60);
    EXPECT_TRUE(uitest::saveScreenshot(&panel, QStringLiteral("upload_tray_expanded")));
}

// Sets only the three fields that the conversations share; the rest keep their defaults and are
// filled in by the caller where needed.
ChatMessage message(const QString& id, const QString& role, const QString& content)
{
    ChatMessage m;
    m.chatId = id;
    m.role = role;
    m.content = content;
    return m;
}

TEST_F(Screenshots, AgentConversationWithStreamingAndVoice)
{
    AgentChatPanel panel;
    panel.resize(900, 640);
    panel.setEnabledState(true);
    QList<ChatMessage> messages;
    messages << message("user_1", "user", QStringLiteral("我的电脑连不上打印机了，能帮我看看吗？"));
    messages << message("a1", "assistant",
                        QStringLiteral("好的，我先检查一下打印服务的状态。\n请稍等，我会运行几条命令。"));
    // Also the model for the two voice messages below, which are copies. Whatever should differ in
    // them has to be cleared or overwritten there.
    ChatMessage spoken = message("voice_1", "user", QStringLiteral("打印机型号是 HP LaserJet 1020"));
    spoken.isVoiceMessage = true;
    spoken.audioPath = QStringLiteral("/tmp/voice_1.wav");
    spoken.audioDurationMs = 3456;
    messages << spoken;
    // Still waiting for its text: content and duration are removed, while the audio path is kept
    // from the copy.
    ChatMessage pending = spoken;
    pending.chatId = QStringLiteral("voice_2");
    pending.content.clear();
    pending.voiceStatus = QStringLiteral("pending");
    pending.audioDurationMs.reset();
    messages << pending;
    // Copied from the finished message, not from the pending one, so it keeps the duration of 3456
    // but loses its text and its audio path.
    ChatMessage failed = spoken;
    failed.chatId = QStringLiteral("voice_3");
    failed.content.clear();
    failed.voiceStatus = QStringLiteral("error");
    failed.audioPath.reset();
    messages << failed;
    ChatMessage streaming = message("a2", "assistant", QStringLiteral("打印后台处理程序已停止，我正在重新启动它"));
    streaming.isStreaming = true;
    messages << streaming;
    panel.setMessages(messages);
    // Playback is addressed by chat id, so of the three voice messages only voice_1 is marked as
    // playing.
    panel.setPlaybackState(QStringLiteral("voice_1"), true);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTest::qWait(60);
    EXPECT_TRUE(uitest::saveScreenshot(&panel, QStringLiteral("agent_chat")));

    // A second panel with no messages and no call to setEnabledState shows the state a panel
    // starts in.
    AgentChatPanel waiting;
    waiting.resize(600, 300);
    waiting.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&waiting));
    EXPECT_TRUE(uitest::saveScreenshot(&waiting, QStringLiteral("agent_chat_waiting")));
}

TEST_F(Screenshots, EngineerConversation)
{
    HumanChatPanel panel;
    panel.resize(900, 500);
    panel.setEnabledState(true);
    panel.setMessages({message("hc_1", "engineer", QStringLiteral("您好，我是 IT 支持工程师，已经连接到您的电脑。")),
                       message("hc_2", "user", QStringLiteral("好的，麻烦您了")),
                       message("hc_3", "engineer",
                               QStringLiteral("我正在检查网络设置，这可能需要几分钟。期间请不要关闭窗口，"
                                              "也不要重启电脑。如果看到命令窗口闪动，这是正常现象。"))});
    // Two lines of unsent text show how the input field looks with more than one line.
    panel.input()->setPlainText(QStringLiteral("第一行\n第二行"));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTest::qWait(60);
    EXPECT_TRUE(uitest::saveScreenshot(&panel, QStringLiteral("human_chat")));

    HumanChatPanel idle;
    idle.resize(600, 400);
    idle.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&idle));
    EXPECT_TRUE(uitest::saveScreenshot(&idle, QStringLiteral("human_chat_idle")));
}

// A recorder that starts at once and always stops with an empty capture, so a release leads to a
// toast. It never emits stateChanged; the card has to come up from the press and the start
// callback alone.
class StartingVoice : public MicVoiceInput {
public:
    void startRecording(StartDone done) override
    {
        recording = true;
        done(Status::success());
    }
    void stopAndSave(StopDone done) override
    {
        recording = false;
        done(std::optional<MicCapture>{});
    }
    void cancel() override { recording = false; }
    bool isRecording() const override { return recording; }
    bool recording = false;
};

TEST_F(Screenshots, RecordingCardAndToast)
{
    QWidget window;
    window.resize(600, 400);
    auto* button = new MicButton(&window);
    button->move(540, 350);
    StartingVoice voice;
    button->setVoice(&voice);
    button->setEnabledState(true);
    // Keeps the toast up long enough for its picture. The value is static, so the end of the test
    // sets it to 2000 for whatever runs later in the same program.
    MicButton::toastDurationMs = 60000;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
    // The button stays pressed during this wait, which keeps the card on screen for the picture.
    QTest::qWait(300);
    EXPECT_TRUE(uitest::saveScreenshot(&window, QStringLiteral("recording_card")));
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
    QTest::qWait(50);
    EXPECT_TRUE(uitest::saveScreenshot(&window, QStringLiteral("recording_toast")));
    MicButton::toastDurationMs = 2000;
}

}  // namespace
