// The advanced settings in the control panel: showing and hiding them, the
// upload switch that is stored at once, the upload folder stored on Enter only,
// and the backend URL field that the next connect uses, which shows the backend
// named with --connect.
#include "services/uploads/upload_settings_store.h"
#include "window_test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace wintest;

namespace {

class SettingsPanel : public WindowTest {
protected:
    // The settings as a fresh start of the program would read them.
    UploadSettingsStore stored()
    {
        UploadSettingsStore store(Paths::under(tmp.path()));
        store.load();
        return store;
    }

    void openSettings()
    {
        if (!controller().settingsOpen())
            click(button(QStringLiteral("settingsButton")));
        ASSERT_TRUE(find<QWidget>(QStringLiteral("settingsPanel"))->isVisible());
    }
};

TEST_F(SettingsPanel, TheButtonShowsAndHidesThePanelOnly)
{
    QPushButton* toggle = button(QStringLiteral("settingsButton"));
    auto* panel = find<QWidget>(QStringLiteral("settingsPanel"));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("高级设置"));
    EXPECT_FALSE(toggle->icon().isNull());

    click(toggle);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("隐藏设置"));
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("adminModeCheck"))->isChecked());
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("trzszCheck"))->isChecked());
    EXPECT_EQ(field(QStringLiteral("backendUrlField"))->text(), backend.baseUrl());
    // Nothing was written by opening the panel.
    EXPECT_FALSE(QFileInfo::exists(stored().settingsFilePath()));

    click(toggle);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("高级设置"));
}

TEST_F(SettingsPanel, AllowUploadIsStoredAtOnceAndHidesTheFolder)
{
    ASSERT_NO_FATAL_FAILURE(openSettings());
    auto* allow = find<QCheckBox>(QStringLiteral("allowUploadCheck"));
    QLineEdit* folder = field(QStringLiteral("uploadRootField"));
    ASSERT_TRUE(allow->isChecked());
    ASSERT_TRUE(folder->isVisible());
    // With nothing stored the field shows where uploads go by default.
    EXPECT_EQ(folder->text(), stored().resolvedUploadRoot());
    const QString shownRoot = folder->text();

    click(allow);
    EXPECT_FALSE(allow->isChecked());
    EXPECT_FALSE(stored().allowUpload());
    EXPECT_FALSE(folder->isVisible());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("uploadRootLabel"))->isVisible());

    click(allow);
    EXPECT_TRUE(allow->isChecked());
    EXPECT_TRUE(stored().allowUpload());
    EXPECT_TRUE(folder->isVisible());
    EXPECT_EQ(folder->text(), shownRoot);
}

TEST_F(SettingsPanel, TheUploadFolderIsStoredOnEnterOnly)
{
    ASSERT_NO_FATAL_FAILURE(openSettings());
    QLineEdit* folder = field(QStringLiteral("uploadRootField"));
    const QString chosen = tmp.filePath(QStringLiteral("上载 文件"));

    typeInto(folder, QStringLiteral("  ") + chosen + QStringLiteral("  "));
    EXPECT_FALSE(stored().uploadRoot().has_value());
    // A redraw while typing keeps what was typed.
    click(button(QStringLiteral("settingsButton")));
    click(button(QStringLiteral("settingsButton")));
    EXPECT_EQ(folder->text(), QStringLiteral("  ") + chosen + QStringLiteral("  "));
    EXPECT_FALSE(stored().uploadRoot().has_value());

    folder->setFocus();
    QTest::keyClick(folder, Qt::Key_Return);
    EXPECT_EQ(stored().uploadRoot(), std::optional<QString>(chosen));
    EXPECT_EQ(stored().resolvedUploadRoot(), chosen);

    typeInto(folder, QString());
    EXPECT_EQ(stored().uploadRoot(), std::optional<QString>(chosen));
    QTest::keyClick(folder, Qt::Key_Enter);
    EXPECT_FALSE(stored().uploadRoot().has_value());
    EXPECT_EQ(stored().resolvedUploadRoot(), QDir::toNativeSeparators(Paths::under(tmp.path()).downloadsDir));
}

TEST_F(SettingsPanel, TheSwitchesChangeOnlyThisRun)
{
    ASSERT_NO_FATAL_FAILURE(openSettings());
    click(find<QCheckBox>(QStringLiteral("adminModeCheck")));
    click(find<QCheckBox>(QStringLiteral("trzszCheck")));
    EXPECT_FALSE(controller().engineer().adminMode());
    EXPECT_FALSE(controller().trzszEnabled());
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("adminModeCheck"))->isChecked());
    EXPECT_FALSE(QFileInfo::exists(stored().settingsFilePath()));
}

TEST_F(SettingsPanel, ConnectUsesTheTypedBackendUrl)
{
    FakeBackend other(FakeBackend::Security::Plain, QStringLiteral("/other"));
    ASSERT_TRUE(other.start());
    ASSERT_NO_FATAL_FAILURE(openSettings());
    typeInto(field(QStringLiteral("backendUrlField")), QStringLiteral(" ") + other.baseUrl());
    click(button(QStringLiteral("humanPrimaryButton")));
    FakeBackendConnection* peer = other.waitForConnection();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->request().path, QStringLiteral("/other/desktop"));
    EXPECT_TRUE(backend.connections().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().state() == SessionState::registered; }));
    // The field keeps what the user typed.
    EXPECT_EQ(field(QStringLiteral("backendUrlField"))->text(), QStringLiteral(" ") + other.baseUrl());
}

// In the smallest window with the settings open, the settings scroll and the
// service section keeps every control whole: the status line, "重新生成".
TEST_F(SettingsPanel, AtTheMinimumSizeTheSectionAboveTheSettingsStaysWhole)
{
    ASSERT_NO_FATAL_FAILURE(openSettings());
    window->resize(window->minimumSize());
    const struct {
        int tab;
        const char* controls[3];
    } sections[] = {
        {MainScreenController::HumanTerminalTab, {"regenerateButton", "humanStatus", "humanPrimaryButton"}},
        {MainScreenController::AgentChatTab, {"agentButton", "agentStatus", "agentCodeField"}},
    };
    for (const auto& section : sections) {
        clickTab(section.tab);
        ASSERT_TRUE(waitUntil([&] { return window->size() == window->minimumSize(); }));
        QCoreApplication::processEvents();
        for (const char* name : section.controls) {
            auto* control = find<QWidget>(QString::fromLatin1(name));
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(control->isVisible()) << name;
            EXPECT_EQ(control->visibleRegion().boundingRect(), control->rect()) << name << " is clipped";
        }
    }
    EXPECT_TRUE(find<QWidget>(QStringLiteral("settingsPanel"))->isVisible());
}

// Started as scripts/run starts it, with a backend on the command line and the
// built-in default backend unreachable: the field shows the backend in use, so
// that the agent pairs through the same backend as the engineer link.
class StartedWithConnect : public SettingsPanel {
protected:
    QStringList commandLine() const override
    {
        return {QStringLiteral("orvane"), QStringLiteral("--connect"), backend.baseUrl()};
    }
    QString defaultBackendUrl() const override { return kBuiltInBackendUrl; }
};

TEST_F(StartedWithConnect, TheBackendUrlFieldShowsTheConnectUrlAndTheAgentUsesIt)
{
    FakeBackendConnection* engineer = backend.waitForConnection();
    ASSERT_NE(engineer, nullptr);
    EXPECT_EQ(engineer->request().path, QStringLiteral("/base/desktop"));
    ASSERT_NO_FATAL_FAILURE(openSettings());
    QLineEdit* url = field(QStringLiteral("backendUrlField"));
    EXPECT_EQ(url->text(), backend.baseUrl());
    // Shown from its start: the cursor at the end would scroll a long URL so
    // that only its tail shows.
    EXPECT_EQ(url->cursorPosition(), 0);

    FakeBackendConnection* agent = connectAgentLink();
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->request().path, QStringLiteral("/base/desktop-agent"));
}

class StartedWithEmptyConnect : public StartedWithConnect {
protected:
    QStringList commandLine() const override
    {
        return {QStringLiteral("orvane"), QStringLiteral("--connect"), QString()};
    }
};

TEST_F(StartedWithEmptyConnect, TheBackendUrlFieldShowsTheDefault)
{
    ASSERT_NO_FATAL_FAILURE(openSettings());
    EXPECT_EQ(field(QStringLiteral("backendUrlField"))->text(), kBuiltInBackendUrl);
}

}  // namespace
