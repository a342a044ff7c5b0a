// What the user sees of who is on the PC and what arrived: the presence banner
// on every tab and the window title, the desktop's attention for messages that
// arrive in the background, the join question, the upload results in the tray
// and the copy of the access code. The desktop itself is a recorder.

#include "services/audit/audit_logger.h"
#include "support/platform_skips.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/uploads/upload_result_list.h"
#include "ui/uploads/upload_tray.h"
#include "ui/widgets/access_code_copy_button.h"
#include "ui/window/desktop_shell.h"
#include "ui/window/join_consent_prompt.h"
#include "ui/window/presence_banner.h"
#include "window_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>
#include <QUuid>

using namespace wintest;

namespace {

struct DesktopRecord {
    int alerts = 0;
    QStringList openedFolders;
    bool fileManager = true;  // false: no program takes a folder
};

class RecordingDesktop final : public DesktopShell {
public:
    explicit RecordingDesktop(std::shared_ptr<DesktopRecord> record) : m_record(std::move(record)) {}
    void alert(QWidget*) override { ++m_record->alerts; }
    bool openFolder(const QString& folder) override
    {
        m_record->openedFolders << folder;
        return m_record->fileManager;
    }

private:
    std::shared_ptr<DesktopRecord> m_record;
};

class PresenceWindowTest : public WindowTest {
protected:
    // The base SetUp must run first, as the window it prepares is the one that receives the
    // recorder.
    void SetUp() override
    {
        WindowTest::SetUp();
        window->setDesktopShell(std::make_unique<RecordingDesktop>(desktop));
    }

    PresenceBanner* banner() { return window->presenceBanner(); }
    QWidget* chip(const char* name) { return find<QWidget>(QString::fromLatin1(name)); }

    // Another window takes the focus, as when the user works elsewhere.
    void sendWindowToBackground()
    {
        // A second call replaces the earlier window, which is destroyed once the new one exists.
        other = std::make_unique<QWidget>();
        other->show();
        // The window has to be on screen before it can be made active, hence this wait before the
        // activation.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(other.get()));
        QApplication::setActiveWindow(other.get());
        ASSERT_TRUE(waitUntil([this] { return !window->isActiveWindow(); }));
    }
    void bringWindowToFront()
    {
        // activateWindow() is a request that the window system may decline, so the active window
        // is also set within Qt, and the wait confirms the outcome.
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(waitUntil([this] { return window->isActiveWindow(); }));
    }

    // isVisibleTo() asks whether a row would show if the tray did, so the result does not depend
    // on the selected tab. Rows that are hidden but still children of the tray are left out. The
    // order is that of the tray's children, which the upload tests rely on when they index the
    // list.
    QList<QWidget*> resultRows()
    {
        QList<QWidget*> shown;
        for (QWidget* row : window->uploadTray()->findChildren<QWidget*>(QStringLiteral("uploadResultRow")))
            if (row->isVisibleTo(window->uploadTray()))
                shown << row;
        return shown;
    }

    std::shared_ptr<DesktopRecord> desktop = std::make_shared<DesktopRecord>();
    std::unique_ptr<QWidget> other;
};

// Each push gets its own id, so two uploads in one test cannot be taken for the same one.
std::string newUploadId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// Sends a whole upload as three frames tied together by one id: begin, a single chunk, commit. The
// announced size is separate from the content so that a test can make them disagree: "%PDF" with 4
// matches, while "MZ" with 2000 is 2 bytes against 2000 and must fail. It returns without waiting
// for a result, so the caller has to wait for the row.
void pushFile(FakeBackendConnection* peer, const char* path, const QByteArray& content, qint64 announced)
{
    const std::string id = newUploadId();
    peer->sendJson({{"type", "UPLOAD_BEGIN"}, {"uploadId", id}, {"relativePath", path}, {"bytesExpected", announced}});
    peer->sendBinary(uploadChunkFrame(QString::fromStdString(id), 0, content));
    peer->sendJson({{"type", "UPLOAD_COMMIT"}, {"uploadId", id}});
}

}  // namespace

TEST_F(PresenceWindowTest, BannerShowsOnEveryTabWhileTheEngineerIsOnAndTitleNamesTheState)
{
    EXPECT_TRUE(banner()->isHidden());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvane"));
    FakeBackendConnection* peer = registerEngineer();
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(banner()->isHidden());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("已连接，等待IT工程师加入 — Orvane"));

    peer->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
    ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::active; }));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("IT工程师已连接 — Orvane"));
    for (int tab : {3, 2, 1, 0}) {
        clickTab(tab);
        EXPECT_TRUE(banner()->isVisible()) << "tab " << tab;
        EXPECT_TRUE(chip("presenceEngineer")->isVisible()) << "tab " << tab;
        EXPECT_FALSE(chip("presenceAgent")->isVisible());
    }

    peer->close(4001);  // the network drops; the reconnect waits
    ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::disconnected; }));
    EXPECT_TRUE(banner()->isHidden());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("连接断开，正在重连 — Orvane"));
    FakeBackendConnection* again = registerEngineer();
    ASSERT_NE(again, nullptr);
    again->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
    ASSERT_TRUE(waitUntil([this] { return banner()->isVisible(); }));

    ASSERT_NE(pairAgent(), nullptr);
    EXPECT_TRUE(chip("presenceAgent")->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("IT工程师已连接 · Pelko已配对 — Orvane"));
    clickTab(MainScreenController::HumanTerminalTab);
    click(button(QStringLiteral("humanPrimaryButton")));  // "断开连接"
    ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::idle; }));
    EXPECT_FALSE(chip("presenceEngineer")->isVisible());
    EXPECT_TRUE(chip("presenceAgent")->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pelko已配对 — Orvane"));
}

TEST_F(PresenceWindowTest, AChatMessageAsksForAttentionOnlyWhileTheWindowIsInTheBackground)
{
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    bringWindowToFront();
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "e-1"}, {"role", "engineer"}, {"content", "在吗"}});
    ASSERT_TRUE(waitUntil([this] { return controller().engineer().messages().size() == 1; }));
    EXPECT_EQ(desktop->alerts, 0);

    sendWindowToBackground();
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "e-2"}, {"role", "engineer"}, {"content", "请看一下"}});
    ASSERT_TRUE(waitUntil([this] { return controller().engineer().messages().size() == 2; }));
    EXPECT_EQ(desktop->alerts, 1);

    FakeBackendConnection* agent = pairAgent();
    ASSERT_NE(agent, nullptr);
    sendWindowToBackground();
    agent->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "a1"}, {"content", "好的"}});
    ASSERT_TRUE(waitUntil([this] { return controller().agent().messages().size() == 1; }));
    EXPECT_EQ(desktop->alerts, 2);
}

// The button is held by object name, because the window that contains it does not exist yet when
// the table is built.
struct ConsentAnswer {
    const char* name;
    const char* button;
    bool allowed;
};

void PrintTo(const ConsentAnswer& c, std::ostream* os) { *os << c.name; }

class JoinPromptTest : public PresenceWindowTest, public ::testing::WithParamInterface<ConsentAnswer> {};

TEST_P(JoinPromptTest, TheQuestionNamesWhatTheEngineerGetsAndTheButtonAnswersIt)
{
    click(button(QStringLiteral("settingsButton")));
    click(find<QCheckBox>(QStringLiteral("askBeforeJoinCheck")));
    ASSERT_TRUE(controller().engineer().askBeforeJoin());
    FakeBackendConnection* peer = registerEngineer();
    ASSERT_NE(peer, nullptr);
    peer->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
    JoinConsentPrompt* prompt = window->joinPrompt();
    ASSERT_TRUE(waitUntil([&] { return prompt->isVisible(); }));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("IT工程师请求加入 — Orvane"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("joinGrants"))->text(), JoinConsentPrompt::grantsText(true));
    EXPECT_TRUE(JoinConsentPrompt::grantsText(true).contains(QStringLiteral("上传文件")));
    EXPECT_FALSE(JoinConsentPrompt::grantsText(false).contains(QStringLiteral("上传文件")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("joinCountdown"))->text(), QStringLiteral("60 秒后自动拒绝"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("joinDeclineButton"))->hasFocus());

    clock.advance(std::chrono::seconds(25));
    ASSERT_TRUE(waitUntil(
        [&] { return find<QLabel>(QStringLiteral("joinCountdown"))->text().startsWith(QStringLiteral("3")); }));
    ASSERT_TRUE(peer->roundTrip());
    EXPECT_EQ(peer->textFrames().size(), 1) << "only REGISTER before the answer";
    click(button(QString::fromLatin1(GetParam().button)));
    EXPECT_TRUE(prompt->isHidden());
    if (GetParam().allowed) {
        ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::active; }));
        ASSERT_TRUE(peer->waitForTextFrames(2));
        EXPECT_EQ(peer->textJson(1).value("type", ""), "INIT_ACK");
        EXPECT_TRUE(banner()->isVisible());
    } else {
        ASSERT_TRUE(peer->waitForDisconnected());
        ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::idle; }));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvane"));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, JoinPromptTest,
                         ::testing::Values(ConsentAnswer{"Allow", "joinAllowButton", true},
                                           ConsentAnswer{"Decline", "joinDeclineButton", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresenceWindowTest, TrayKeepsDeliveredAndFailedUploadsUntilDismissed)
{
    ASSERT_TRUE(QDir().mkpath(controller().engineer().uploadRootField()));
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    // One after the other: two uploads finish in whichever order their writes do.
    pushFile(peer, "report-q3.pdf", "%PDF", 4);
    ASSERT_TRUE(waitUntil([this] { return resultRows().size() == 1; }));
    pushFile(peer, "setup.exe", "MZ", 2000);
    ASSERT_TRUE(waitUntil([this] { return resultRows().size() == 2; }));
    UploadTray* tray = window->uploadTray();
    EXPECT_TRUE(tray->isVisible());

    const QList<QWidget*> rows = resultRows();
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("status"))->text(), QStringLiteral("已完成"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("失败：收到的大小与声明的不符"));
    EXPECT_EQ(rows[1]->findChild<QToolButton*>(QStringLiteral("openFolder")), nullptr);
    click(rows[0]->findChild<QToolButton*>(QStringLiteral("openFolder")));
    ASSERT_EQ(desktop->openedFolders.size(), 1);
    EXPECT_EQ(QDir(desktop->openedFolders[0]), QDir(controller().engineer().uploadRootField()));

    click(rows[1]->findChild<QToolButton*>(QStringLiteral("dismiss")));
    ASSERT_TRUE(waitUntil([this] { return resultRows().size() == 1; }));
    EXPECT_EQ(controller().engineer().uploadResults().size(), 1);
    click(resultRows()[0]->findChild<QToolButton*>(QStringLiteral("dismiss")));
    ASSERT_TRUE(waitUntil([tray] { return tray->isHidden(); }));
}

// How the engineer's link ends while a file is being pushed.
enum class LinkEnding { Drop, Close, SessionEnd };

struct EndingCase {
    const char* name;
    LinkEnding ending;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class UploadWithoutEngineer : public PresenceWindowTest, public ::testing::WithParamInterface<EndingCase> {};

// Nobody is left to send the rest: the job is aborted, its part file removed,
// the abort audited, and the tray says the upload was interrupted instead of
// showing it running through every later session.
TEST_P(UploadWithoutEngineer, IsAbortedWithItsPartFileGone)
{
    ORVANE_SKIP_UNDER_WINE("Wine keeps an open file's name until its last handle closes, so a part file "
                           "still held by its writer does not vanish when removed");
    const QString root = controller().engineer().uploadRootField();
    ASSERT_TRUE(QDir().mkpath(root));
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    const std::string id = newUploadId();
    peer->sendJson(
        {{"type", "UPLOAD_BEGIN"}, {"uploadId", id}, {"relativePath", "big.iso"}, {"bytesExpected", 64 << 20}});
    peer->sendBinary(uploadChunkFrame(QString::fromStdString(id), 0, QByteArray(1 << 20, 'x')));
    const QString part = QDir(root).filePath(QStringLiteral(".orvane_upload/%1.part").arg(QString::fromStdString(id)));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(part).size() == (1 << 20); })) << part.toStdString();
    ASSERT_EQ(controller().engineer().activeUploads().size(), 1);
    const QString auditPath = controller().engineer().logPath();
    ASSERT_FALSE(auditPath.isEmpty());

    switch (GetParam().ending) {
    case LinkEnding::Drop: peer->drop(); break;
    case LinkEnding::Close: peer->close(1000); break;
    case LinkEnding::SessionEnd: peer->sendJson({{"type", "SESSION_END"}}); break;
    }
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().activeUploads().isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(part));
    ASSERT_TRUE(waitUntil([this] { return resultRows().size() == 1; }));
    EXPECT_EQ(resultRows()[0]->findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("已中断：IT工程师的连接已断开"));
    EXPECT_TRUE(waitUntil([&] {
        QFile audit(auditPath);
        return audit.open(QIODevice::ReadOnly)
            && audit.readAll().contains("\"type\":\"HIGH_SPEED_UPLOAD_ABORTED\",\"uploadId\":\""
                                        + QByteArray::fromStdString(id));
    })) << auditPath.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Endings, UploadWithoutEngineer,
                         ::testing::Values(EndingCase{"dropped", LinkEnding::Drop},
                                           EndingCase{"closed", LinkEnding::Close},
                                           EndingCase{"sessionEnded", LinkEnding::SessionEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a file manager "打开文件夹" still tells where the file is.
TEST_F(PresenceWindowTest, AFolderThatCannotBeOpenedIsNamedAndCopied)
{
    desktop->fileManager = false;
    const QString root = controller().engineer().uploadRootField();
    ASSERT_TRUE(QDir().mkpath(root));
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    pushFile(peer, "report-q3.pdf", "%PDF", 4);
    ASSERT_TRUE(waitUntil([this] { return resultRows().size() == 1; }));
    click(resultRows()[0]->findChild<QToolButton*>(QStringLiteral("openFolder")));
    ASSERT_EQ(desktop->openedFolders.size(), 1);
    const QString shown = QDir::toNativeSeparators(desktop->openedFolders[0]);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
    QStringList toasts;
    for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("micToast")))
        toasts << label->text();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_TRUE(toasts[0].contains(shown)) << toasts[0].toStdString();
}

TEST_F(PresenceWindowTest, CopyPutsTheAccessCodeOnTheClipboardAndSaysSo)
{
    auto* copy = find<AccessCodeCopyButton>(QStringLiteral("copyAccessCodeButton"));
    ASSERT_TRUE(copy->isEnabled());
    QGuiApplication::clipboard()->clear();
    click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), controller().engineer().accessCodeText());
    EXPECT_EQ(copy->text(), AccessCodeCopyButton::kConfirmText);
    EXPECT_TRUE(copy->isConfirming());
}

// Pictures for people to look at: the presence banner with both parties on a
// Pelko tab, the join question, and the tray with a delivered and a failed upload.
TEST_F(PresenceWindowTest, Screenshots)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(pairAgent(), nullptr);
    clickTab(MainScreenController::AgentTerminalTab);
    ASSERT_TRUE(banner()->isVisible());
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("presence_banner")));

    ASSERT_TRUE(QDir().mkpath(controller().engineer().uploadRootField()));
    clickTab(MainScreenController::HumanTerminalTab);
    pushFile(peer, "quarterly-report.pdf", "%PDF", 4);
    ASSERT_TRUE(waitUntil([this] { return resultRows().size() == 1; }));
    pushFile(peer, "setup.exe", "MZ", 2000);
    ASSERT_TRUE(waitUntil([this] { return resultRows().size() == 2; }));
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("upload_tray_results")));

    click(button(QStringLiteral("humanPrimaryButton")));  // "断开连接"
    ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::idle; }));
    controller().engineer().setAskBeforeJoin(true);
    FakeBackendConnection* next = registerEngineer();
    ASSERT_NE(next, nullptr);
    next->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
    ASSERT_TRUE(waitUntil([this] { return window->joinPrompt()->isVisible(); }));
    EXPECT_TRUE(saveScreenshot(window.get(), QStringLiteral("join_consent_prompt")));
}
