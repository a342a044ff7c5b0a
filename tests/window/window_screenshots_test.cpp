// Pictures of the whole window for people to look at (not compared pixel by
// pixel): idle, an engineer session with coloured shell output, the agent
// conversation with a streamed reply and voice messages, the expanded upload
// tray, the open settings, the join question and a failed connect. Each also
// checks the state it means to show.
#include "models/voice.h"
#include "support/platform_skips.h"
#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble_input.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/uploads/upload_tray.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"
#include "ui/window/join_consent_prompt.h"
#include "window_test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QTcpServer>

using namespace wintest;

namespace {

using WindowScreenshots = WindowTest;

// Pads n with zeros to twelve decimal digits, so uploadId(1) ends in 000000000001. The same n
// always gives the same ID, which is what ties the chunks to the upload they belong to.
QString uploadId(int n) { return QStringLiteral("7d3e9a10-4c2b-4f8e-9a61-%1").arg(n, 12, 10, QLatin1Char('0')); }

TEST_F(WindowScreenshots, Idle)
{
    EXPECT_TRUE(window->humanTerminal()->showsAgentPrompt());
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_idle")));
}

TEST_F(WindowScreenshots, EngineerSessionWithColouredOutput)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = startEngineerSession(110, 30);
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    // A script keeps the echoed command line short.
    const QString script = tmp.filePath(QStringLiteral("home/dir.sh"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(printf 'C:\\Users\\demo> dir\r\n'
printf '\033[1;34mDocuments\033[0m  \033[1;34m下载\033[0m  \033[32mrun.bat\033[0m  报告.docx  \033[31merror.log\033[0m\r\n'
printf '\033[33m警告：磁盘空间不足 10%%\033[0m\r\n'
printf '\033[38;5;208m256 色\033[0m  \033[38;2;120;200;255m真彩色 true colour\033[0m  \033[7m反显\033[0m  \033[1m粗体\033[0m\r\n'
printf '\033[42;30m PASS \033[0m 中文宽字符对齐|abc|日本語|한국어|\r\n'
)");
    file.close();
    ASSERT_TRUE(runInShell(peer, "sh " + script.toUtf8(), "DONE"));
    TerminalPanel* terminal = window->humanTerminal();
    ASSERT_TRUE(waitUntil([&] { return terminal->view()->visibleText().contains(QStringLiteral("DONE")); }));
    EXPECT_FALSE(terminal->showsAgentPrompt());
    EXPECT_TRUE(terminal->view()->visibleText().contains(QStringLiteral("真彩色")));
    QTest::qWait(60);
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_engineer_session")));
}

TEST_F(WindowScreenshots, AgentConversationWithStreamingReplyAndVoice)
{
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    AgentChatPanel* chat = window->agentChat();
    chat->input()->setFocus();
    chat->input()->insertPlainText(QStringLiteral("电脑最近很慢，能帮我看看吗？"));
    QTest::keyClick(chat->input(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return controller().agent().messages().size() == 1; }));
    ASSERT_TRUE(peer->waitForTextFrames(1));

    // Two lines, to judge the padding above and below them.
    peer->sendJson(
        {{"type", "AGENT_CHAT_MSG"},
         {"chatId", "a1"},
         {"content", "好的，我先看看系统信息和磁盘占用情况。\nFirst the system facts, then the disk usage."}});
    const QString wavPath = tmp.filePath(QStringLiteral("voice.wav"));
    QFile wav(wavPath);
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    wav.write(QByteArray(44, '\0'));
    wav.close();
    ASSERT_TRUE(waitUntil([&] { return controller().agent().messages().size() == 2; }));
    // A paragraph that wraps and a token with no break opportunity.
    peer->sendJson({{"type", "AGENT_CHAT_MSG"},
                    {"chatId", "a2"},
                    {"content",
                     "临时文件夹里有很多旧的安装包和日志文件，删掉它们通常能腾出几个 GB 的空间，"
                     "不会影响已经安装的程序。令牌: "
                         + std::string(160, 'A')}});
    ASSERT_TRUE(waitUntil([&] { return controller().agent().messages().size() == 3; }));
    controller().agent().sendVoiceMsg(VoiceCapture{wavPath, QByteArray(44, '\0'), 3500});
    ASSERT_TRUE(waitUntil([&] { return controller().agent().messages().size() == 4; }));
    const QString voiceId = controller().agent().messages().last().chatId;
    peer->sendJson({{"type", "AGENT_VOICE_TRANSCRIPT"},
                    {"chatId", voiceId.toStdString()},
                    {"ok", true},
                    {"transcript", "C 盘好像满了"}});
    clock.advance(std::chrono::milliseconds(5));  // a second voice message gets its own time-based ID
    controller().agent().sendVoiceMsg(VoiceCapture{wavPath, QByteArray(44, '\0'), 1200});
    ASSERT_TRUE(waitUntil([&] { return controller().agent().messages().size() == 5; }));
    for (const char* piece : {"C 盘还剩 ", "2.1 GB", "，我来清理一下临时文件"})
        peer->sendJson({{"type", "AGENT_CHAT_DELTA"}, {"chatId", "r2"}, {"delta", piece}});
    ASSERT_TRUE(waitUntil([&] {
        return controller().agent().messages().size() == 6
            && controller().agent().messages().last().content.endsWith(QStringLiteral("临时文件"));
    }));
    EXPECT_TRUE(controller().agent().messages().last().isStreaming);
    ASSERT_TRUE(waitUntil([&] { return controller().agent().messages().at(3).voiceStatus == QStringLiteral("ok"); }));
    QTest::qWait(250);  // past the control panel's cross-fade
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_agent_conversation")));
    window->resize(window->minimumSize());
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_agent_conversation_min")));
    window->resize(1920, 1040);
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_agent_conversation_wide")));
}

TEST_F(WindowScreenshots, ExpandedUploadTray)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    ASSERT_TRUE(runInShell(peer, "echo 正在接收工程师推送的文件", "RECV"));
    // Upload names are plain ASCII; they land only in folders that exist.
    const char* names[] = {"tools/setup_package.zip", "drivers/nic-driver_v2.exe", "report 2024 (final).docx"};
    const QDir root(Paths::under(tmp.path()).downloadsDir);
    ASSERT_TRUE(root.mkpath(QStringLiteral("tools")) && root.mkpath(QStringLiteral("drivers")));
    const qint64 sizes[] = {4 * 1048576, 1048576, 300000};
    const int sent[] = {3, 1, 0};
    for (int i = 0; i < 3; ++i) {
        peer->sendJson({{"type", "UPLOAD_BEGIN"},
                        {"uploadId", uploadId(i).toStdString()},
                        {"relativePath", names[i]},
                        {"bytesExpected", sizes[i]}});
        for (int c = 0; c < sent[i]; ++c)
            peer->sendBinary(uploadChunkFrame(uploadId(i), quint32(c), QByteArray(512 * 1024, char('a' + c))));
    }
    UploadTray* tray = window->uploadTray();
    ASSERT_TRUE(waitUntil([&] {
        return tray->rows().size() == 3 && tray->rows().at(0).bytesReceived == 3 * 512 * 1024
            && tray->rows().at(1).bytesReceived == 512 * 1024;
    })) <<
        [&] {
            std::string seen;
            for (const UploadTrayRow& row : tray->rows())
                seen += row.relativePath.toStdString() + " " + std::to_string(row.bytesReceived) + "; ";
            for (const QByteArray& frame : peer->textFrames())
                if (!frame.contains("OUTPUT"))
                    seen += frame.toStdString() + "\n";
            return seen;
        }();
    EXPECT_TRUE(tray->isVisible());
    tray->setExpanded(true);
    QTest::qWait(60);
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_upload_tray")));
}

TEST_F(WindowScreenshots, SettingsOpen)
{
    click(button(QStringLiteral("settingsButton")));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("settingsPanel"))->isVisible());
    QTest::qWait(60);
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_settings")));
    // Three times larger, to judge the check boxes and fields.
    QWidget* panel = find<QWidget>(QStringLiteral("settingsPanel"));
    // grab() renders the panel alone into a pixmap, which is then enlarged; the widget itself
    // keeps its size for the pictures that follow.
    const QPixmap shot = panel->grab();
    EXPECT_TRUE(
        shot.scaled(shot.size() * 3).save(QDir(screenshotDir()).filePath(QStringLiteral("window_settings_zoom.png"))));
    clickTab(MainScreenController::AgentChatTab);
    QTest::qWait(250);  // past the section cross-fade
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_settings_agent_section")));

    // The smallest window: the settings scroll, the section above stays whole.
    window->resize(window->minimumSize());
    QTest::qWait(60);
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_settings_agent_section_min")));
    clickTab(MainScreenController::HumanTerminalTab);
    QTest::qWait(250);
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_settings_min")));
}

// The join question over the dimmed window, at the default and the smallest size.
TEST_F(WindowScreenshots, JoinQuestion)
{
    click(button(QStringLiteral("settingsButton")));
    click(find<QCheckBox>(QStringLiteral("askBeforeJoinCheck")));
    FakeBackendConnection* peer = registerEngineer();
    ASSERT_NE(peer, nullptr);
    peer->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
    ASSERT_TRUE(waitUntil([this] { return window->joinPrompt()->isVisible(); }));
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_join_question")));
    window->resize(window->minimumSize());
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_join_question_min")));
}

// A connect that failed: the status line says why in Chinese.
TEST_F(WindowScreenshots, ConnectFailed)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    controller().setBackendUrlField(QStringLiteral("http://127.0.0.1:%1/base").arg(port));
    click(button(QStringLiteral("humanPrimaryButton")));
    ASSERT_TRUE(waitUntil([this] { return controller().engineer().status().startsWith(QStringLiteral("连接失败")); }));
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("window_connect_failed")));
}

// Every painted icon of the window, small as used and large to judge the
// drawing, on the window's background.
TEST(WindowIconSheet, AllIcons)
{
    const Theme::Icon icons[] = {
        Theme::Icon::Link,     Theme::Icon::LinkOff,    Theme::Icon::Refresh, Theme::Icon::Hourglass,
        Theme::Icon::Settings, Theme::Icon::ExpandLess, Theme::Icon::Chat,    Theme::Icon::ChatAlt,
        Theme::Icon::Monitor,  Theme::Icon::Robot,      Theme::Icon::Upload,  Theme::Icon::Microphone,
        Theme::Icon::Send,     Theme::Icon::Person,     Theme::Icon::Headset, Theme::Icon::PlayCircle};
    const int count = int(std::size(icons));
    QWidget sheet;
    // 16 icons give 16 * 56 + 8 = 904 pixels: each has a 48 pixel cell and an 8 pixel gap, with
    // one more gap at the end. A new entry in the array widens the sheet by itself.
    sheet.resize(count * 56 + 8, 96);
    QPixmap pixmap(sheet.size());
    pixmap.fill(Theme::windowBackground);
    QPainter painter(&pixmap);
    for (int i = 0; i < count; ++i) {
        Theme::paintIcon(painter, QRectF(8 + i * 56, 8, 48, 48), icons[i], Theme::textPrimary);
        // The small icon is centred under the large one: the middle of cell 0 is 8 + 24 = 32, so
        // 16 pixels start at 24. In height it takes 68 to 84, below the large icon, which ends at
        // 56.
        painter.drawPixmap(24 + i * 56, 68, Theme::makeIcon(icons[i], Theme::accent, 16).pixmap(16));
    }
    // Painting is ended explicitly so that the pixmap is complete and no longer in use by the
    // painter when it is saved.
    painter.end();
    EXPECT_TRUE(pixmap.save(QDir(screenshotDir()).filePath(QStringLiteral("window_icons.png"))));
}

}  // namespace
