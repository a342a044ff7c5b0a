// The window with the keyboard only: the join question holds the focus and
// answers Esc and Enter, Enter presses the focused button and connects from a
// whole agent code, and arrowing along the tab strip stays on the strip.
#include "ui/window/join_consent_prompt.h"
#include "ui/window/tab_strip.h"
#include "window_test_support.h"

#include <QApplication>
#include <QCheckBox>

using namespace wintest;

namespace {

QString focusName()
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return QStringLiteral("nothing");
    return QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char(' ') + focused->objectName();
}

class Keyboard : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }

    // Asks before joining, registers and lets the engineer ask.
    FakeBackendConnection* engineerAsksToJoin()
    {
        click(button(QStringLiteral("settingsButton")));
        click(find<QCheckBox>(QStringLiteral("askBeforeJoinCheck")));
        FakeBackendConnection* peer = registerEngineer();
        if (!peer)
            return nullptr;
        peer->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
        if (!waitUntil([&] { return window->joinPrompt()->isVisible(); }))
            return nullptr;
        return peer;
    }

    bool focusOnTheAnswers() const
    {
        QWidget* focused = QApplication::focusWidget();
        return focused
            && (focused->objectName() == QLatin1String("joinDeclineButton")
                || focused->objectName() == QLatin1String("joinAllowButton"));
    }
};

TEST_F(Keyboard, TheJoinQuestionKeepsTheFocusOnItsAnswers)
{
    FakeBackendConnection* peer = engineerAsksToJoin();
    ASSERT_NE(peer, nullptr);
    auto* uploads = find<QCheckBox>(QStringLiteral("allowUploadCheck"));
    const bool uploadsBefore = uploads->isChecked();
    for (const int key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Tab}) {
        press(key);
        ASSERT_TRUE(focusOnTheAnswers()) << "after key " << key << " the focus is on " << focusName().toStdString();
        press(Qt::Key_Right);  // arrows between the two answers are fine, nowhere else
        ASSERT_TRUE(focusOnTheAnswers()) << focusName().toStdString();
    }
    // Something behind the question taking the focus hands it back.
    uploads->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(focusOnTheAnswers()) << focusName().toStdString();
    press(Qt::Key_Space, Qt::NoModifier);
    EXPECT_EQ(uploads->isChecked(), uploadsBefore);
    EXPECT_TRUE(window->joinPrompt()->isVisible() || controller().engineer().state() != SessionState::registered);
}

struct AnswerKeys {
    const char* name;
    std::vector<int> keys;
    bool allowed;
};

void PrintTo(const AnswerKeys& keys, std::ostream* os) { *os << keys.name; }

class KeyboardAnswers : public Keyboard, public ::testing::WithParamInterface<AnswerKeys> {};

TEST_P(KeyboardAnswers, AnswerTheJoinQuestion)
{
    FakeBackendConnection* peer = engineerAsksToJoin();
    ASSERT_NE(peer, nullptr);
    for (const int key : GetParam().keys)
        press(key);
    EXPECT_TRUE(window->joinPrompt()->isHidden());
    if (GetParam().allowed) {
        ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::active; }));
    } else {
        ASSERT_TRUE(peer->waitForDisconnected());
        EXPECT_NE(controller().engineer().state(), SessionState::active);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardAnswers,
                         ::testing::Values(AnswerKeys{"escapeDeclines", {Qt::Key_Escape}, false},
                                           AnswerKeys{"enterPressesTheFocusedDecline", {Qt::Key_Return}, false},
                                           AnswerKeys{"tabThenEnterAllows", {Qt::Key_Tab, Qt::Key_Return}, true},
                                           AnswerKeys{"tabThenKeypadEnterAllows", {Qt::Key_Tab, Qt::Key_Enter}, true},
                                           AnswerKeys{
                                               "escapeAfterTabStillDeclines", {Qt::Key_Tab, Qt::Key_Escape}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, EnterPressesTheFocusedButton)
{
    QPushButton* settings = button(QStringLiteral("settingsButton"));
    settings->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_TRUE(controller().settingsOpen());
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(controller().settingsOpen());

    const QString code = controller().engineer().accessCodeText();
    button(QStringLiteral("regenerateButton"))->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return controller().engineer().accessCodeText() != code; }));
}

TEST_F(Keyboard, EnterOnACheckBoxLeavesIt)
{
    click(button(QStringLiteral("settingsButton")));
    auto* admin = find<QCheckBox>(QStringLiteral("adminModeCheck"));
    const bool before = admin->isChecked();
    admin->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(admin->isChecked(), before);
}

TEST_F(Keyboard, EnterInTheAgentCodeFieldConnectsOnlyWithEightDigits)
{
    clickTab(MainScreenController::AgentChatTab);
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    ASSERT_TRUE(waitUntil([&] { return code->hasFocus(); }, 5000));
    typeInto(code, QStringLiteral("1234567"));
    press(Qt::Key_Return);
    EXPECT_FALSE(controller().agent().connecting());
    QTest::keyClick(code, Qt::Key_8);
    press(Qt::Key_Return);
    EXPECT_TRUE(controller().agent().connecting() || controller().agent().tunnelState() == TunnelState::paired);
    FakeBackendConnection* peer = backend.waitForConnection();
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(peer->request().path.contains(QStringLiteral("desktop-agent")));
}

TEST_F(Keyboard, ArrowsAlongTheTabsKeepTheFocusOnTheStrip)
{
    TabStrip* tabs = window->tabStrip();
    tabs->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(controller().selectedTab(), MainScreenController::HumanTerminalTab);
    for (const int tab : {MainScreenController::AgentTerminalTab, MainScreenController::AgentChatTab}) {
        press(Qt::Key_Right);
        EXPECT_EQ(controller().selectedTab(), tab);
        QApplication::processEvents();  // the field's focus step would run here
        QApplication::processEvents();
        EXPECT_TRUE(tabs->hasFocus()) << focusName().toStdString();
    }
    press(Qt::Key_Home);
    EXPECT_EQ(controller().selectedTab(), MainScreenController::HumanChatTab);
    EXPECT_TRUE(tabs->hasFocus());
}

}  // namespace
