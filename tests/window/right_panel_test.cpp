// The right panel as a whole: the tab strip with its badges, which view and
// which control-panel section each tab brings, the agent prompt overlay and its
// focus step, views that live across tab switches, and a shell view that never
// turns key presses into input.
#include "ui/agent_chat_panel.h"
#include "ui/agent_prompt_overlay.h"
#include "ui/chat_bubble_input.h"
#include "ui/human_chat_panel.h"
#include "ui/tab_strip.h"
#include "ui/terminal_panel.h"
#include "ui/terminal_panel_view.h"
#include "window_test_support.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

using namespace wintest;

namespace {

using RightPanel = WindowTest;

void sendEngineerChat(FakeBackendConnection* peer, int n)
{
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"},
                    {"chatId", "e" + std::to_string(n)},
                    {"role", "engineer"},
                    {"content", "第 " + std::to_string(n) + " 条消息"}});
}

QString tabAccessibleName(TabStrip* tabs, int index)
{
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(tabs);
    return strip && strip->child(index) ? strip->child(index)->text(QAccessible::Name) : QString();
}

// The tabs that show something beside their label, with what it shows, as
// painted widgets rather than as the strip's own bookkeeping.
QStringList visibleBadges(TabStrip* tabs)
{
    QStringList shown;
    for (int i = 0; i < tabs->count(); ++i) {
        for (QTabBar::ButtonPosition side : {QTabBar::LeftSide, QTabBar::RightSide}) {
            QWidget* button = tabs->tabButton(i, side);
            if (!button || !button->isVisible())
                continue;
            auto* label = qobject_cast<QLabel*>(button);
            const QString text = label ? label->text() : QStringLiteral("?");
            shown << QStringLiteral("%1:%2").arg(i).arg(text);
            // The whole count fits, and the badge lies inside its own tab.
            if (label)
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(text)) << text.toStdString();
            EXPECT_TRUE(tabs->tabRect(i).contains(button->geometry())) << i;
        }
    }
    return shown;
}

TEST_F(RightPanel, EngineerMessagesCountOnTheChatTabUpToNinePlus)
{
    FakeBackendConnection* peer = registerEngineer();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(controller().selectedTab(), MainScreenController::HumanTerminalTab);
    TabStrip* tabs = window->tabStrip();
    EXPECT_EQ(visibleBadges(tabs), QStringList());

    for (int i = 1; i <= 9; ++i)
        sendEngineerChat(peer, i);
    ASSERT_TRUE(waitUntil([&] { return controller().humanMessages().size() == 9; }));
    EXPECT_EQ(visibleBadges(tabs), QStringList{QStringLiteral("0:9")});
    EXPECT_TRUE(tabAccessibleName(tabs, 0).contains(QStringLiteral("9")));

    sendEngineerChat(peer, 10);
    ASSERT_TRUE(waitUntil([&] { return controller().humanMessages().size() == 10; }));
    EXPECT_EQ(visibleBadges(tabs), QStringList{QStringLiteral("0:9+")});
    saveScreenshot(window.get(), QStringLiteral("window_badge_9plus"));

    clickTab(MainScreenController::HumanChatTab);
    EXPECT_EQ(visibleBadges(tabs), QStringList());
    EXPECT_EQ(tabAccessibleName(tabs, 0), QStringLiteral("与高手对话"));

    // While the conversation is shown, new messages do not count.
    sendEngineerChat(peer, 11);
    ASSERT_TRUE(waitUntil([&] { return controller().humanMessages().size() == 11; }));
    EXPECT_EQ(tabs->badgeShown(MainScreenController::HumanChatTab), QString());
}

TEST_F(RightPanel, AReplyStreamedInFivePiecesCountsFiveOnTheAgentTab)
{
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    const char* pieces[] = {"正在", "检查", "磁盘", "空间", "……"};
    for (const char* piece : pieces)
        peer->sendJson({{"type", "AGENT_CHAT_DELTA"}, {"chatId", "r1"}, {"delta", piece}});
    ASSERT_TRUE(waitUntil([&] { return controller().agentUnread() == 5; }));
    EXPECT_EQ(visibleBadges(window->tabStrip()), QStringList{QStringLiteral("3:5")});
    clickTab(MainScreenController::AgentChatTab);
    EXPECT_EQ(window->tabStrip()->badgeShown(MainScreenController::AgentChatTab), QString());
}

struct TabCase {
    int tab;
    const char* section;  // the control-panel section shown
};

TEST_F(RightPanel, EachTabShowsItsViewAndControlPanelSection)
{
    // The window opens on the shell mirror with the engineer section.
    EXPECT_EQ(window->tabStrip()->currentIndex(), MainScreenController::HumanTerminalTab);
    EXPECT_EQ(window->currentView(), window->humanTerminal());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("engineerSection"))->isVisible());

    const QWidget* views[] = {window->humanChat(), window->humanTerminal(), window->agentTerminal(),
                              window->agentChat()};
    const TabCase steps[] = {{3, "agentSection"},    {2, "agentSection"}, {1, "engineerSection"},
                             {0, "engineerSection"}, {2, "agentSection"}, {0, "engineerSection"}};
    for (const TabCase& step : steps) {
        SCOPED_TRACE(step.tab);
        clickTab(step.tab);
        EXPECT_EQ(controller().selectedTab(), step.tab);
        EXPECT_EQ(window->tabStrip()->currentIndex(), step.tab);
        EXPECT_EQ(window->currentView(), views[step.tab]);
        EXPECT_TRUE(views[step.tab]->isVisible());
        const bool agent = QByteArray(step.section) == "agentSection";
        EXPECT_EQ(find<QWidget>(QStringLiteral("agentSection"))->isVisible(), agent);
        EXPECT_EQ(find<QWidget>(QStringLiteral("engineerSection"))->isVisible(), !agent);
    }
}

TEST_F(RightPanel, TappingTheOverlayOpensTheAgentConversationWithTheCursorInTheCodeField)
{
    AgentPromptOverlay* overlay = window->humanTerminal()->agentPrompt();
    ASSERT_TRUE(overlay->isVisible());
    QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->cardRect().center());
    EXPECT_EQ(controller().selectedTab(), MainScreenController::AgentChatTab);
    EXPECT_EQ(window->currentView(), window->agentChat());
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    EXPECT_TRUE(code->isVisible());
    EXPECT_TRUE(waitUntil([&] { return code->hasFocus(); }, 5000));
}

TEST_F(RightPanel, TheEmptyEngineerConversationOffersTheAgentToo)
{
    clickTab(MainScreenController::HumanChatTab);
    AgentPromptOverlay* prompt = window->humanChat()->agentPrompt();
    ASSERT_EQ(window->humanChat()->currentMessageArea(), prompt);
    QTest::mouseClick(prompt, Qt::LeftButton, {}, prompt->cardRect().center());
    EXPECT_EQ(controller().selectedTab(), MainScreenController::AgentChatTab);
    EXPECT_TRUE(waitUntil([&] { return field(QStringLiteral("agentCodeField"))->hasFocus(); }, 5000));
}

TEST_F(RightPanel, TheFocusStepHappensOnlyWhileNoAgentCodeIsTyped)
{
    click(button(QStringLiteral("settingsButton")));
    QLineEdit* url = field(QStringLiteral("backendUrlField"));
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    clickTab(MainScreenController::AgentTerminalTab);
    ASSERT_TRUE(waitUntil([&] { return code->hasFocus(); }, 5000));

    typeInto(code, QStringLiteral("1234"));
    url->setFocus(Qt::MouseFocusReason);
    clickTab(MainScreenController::HumanTerminalTab);
    clickTab(MainScreenController::AgentChatTab);
    QTest::qWait(50);
    EXPECT_TRUE(url->hasFocus());
    EXPECT_FALSE(code->hasFocus());
}

TEST_F(RightPanel, ViewsKeepTheirContentsAcrossTabSwitches)
{
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    const QWidget* views[] = {window->humanChat(), window->humanTerminal(), window->agentTerminal(),
                              window->agentChat()};
    clickTab(MainScreenController::HumanTerminalTab);
    ASSERT_TRUE(runInShell(peer, "echo shown-output", "SHOWN"));
    TerminalPanel* terminal = window->humanTerminal();
    ASSERT_TRUE(waitUntil([&] { return terminalText(terminal).contains(QStringLiteral("SHOWN")); }));

    clickTab(MainScreenController::HumanChatTab);
    window->humanChat()->input()->insertPlainText(QStringLiteral("还没发送"));
    // Output that arrives while the view is hidden is kept too.
    ASSERT_TRUE(runInShell(peer, "echo hidden-output", "HIDDEN"));
    ASSERT_TRUE(waitUntil([&] { return terminalText(terminal).contains(QStringLiteral("HIDDEN")); }));

    for (int tab : {3, 2, 1}) {
        clickTab(tab);
        EXPECT_EQ(window->currentView(), views[tab]);
    }
    EXPECT_EQ(window->humanTerminal(), terminal);
    EXPECT_TRUE(terminalText(terminal).contains(QStringLiteral("shown-output")));
    EXPECT_TRUE(terminal->view()->visibleText().contains(QStringLiteral("HIDDEN")));
    clickTab(MainScreenController::HumanChatTab);
    EXPECT_EQ(window->humanChat()->input()->toPlainText(), QStringLiteral("还没发送"));
}

// Output that reaches a hidden terminal view is laid out in that view's grid
// for good, so a hidden view must always have the size it will be shown at.
// The shell mirror draws the pseudo-terminal's grid (80 x 24 before any
// session) at every window size; the hidden agent monitor follows the area it
// will be shown in.
TEST_F(RightPanel, HiddenTerminalViewsKeepTheGridTheyWillBeShownWith)
{
    TerminalPanelView* human = window->humanTerminal()->view();
    TerminalPanelView* agent = window->agentTerminal()->view();
    ASSERT_TRUE(human->isVisible());
    EXPECT_EQ(human->columns(), 80);
    EXPECT_EQ(human->rows(), 24);
    ASSERT_GT(agent->columns(), 80);

    clickTab(MainScreenController::AgentChatTab);
    const int wideColumns = agent->columns();
    window->resize(window->width() - 200, window->height() - 120);
    ASSERT_TRUE(waitUntil([&] { return window->agentChat()->width() < 800; }, 5000));
    EXPECT_LT(agent->columns(), wideColumns);
    EXPECT_EQ(human->columns(), 80);
    EXPECT_EQ(human->rows(), 24);

    const QString line = QStringLiteral("tool-activity-") + QString(50, QLatin1Char('x')) + QStringLiteral("-end");
    window->agentTerminal()->write(line + QStringLiteral("\r\n"));
    clickTab(MainScreenController::AgentTerminalTab);
    EXPECT_TRUE(agent->visibleText().contains(line)) << agent->visibleText().toStdString();
}

TEST_F(RightPanel, KeyPressesInTheShellViewReachNoShell)
{
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    ASSERT_TRUE(runInShell(peer, "echo ready", "READY"));
    TerminalPanelView* view = window->humanTerminal()->view();
    view->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(view, QStringLiteral("qzxq"));
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClicks(view, QStringLiteral("exit"));
    QTest::keyClick(view, Qt::Key_Return);

    ASSERT_TRUE(runInShell(peer, "echo after", "AFTER"));
    EXPECT_FALSE(relayedOutput(peer).contains("qzxq"));
    EXPECT_FALSE(terminalText(window->humanTerminal()).contains(QStringLiteral("qzxq")));
    EXPECT_EQ(controller().sessionState(), SessionState::active);
}

TEST_F(RightPanel, TheAgentsToolActivityReachesItsViewWhileHidden)
{
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(controller().selectedTab(), MainScreenController::AgentChatTab);
    peer->sendJson({{"type", "MCP_TOOL_CALL"},
                    {"callId", "c1"},
                    {"tool", "run_shell_command"},
                    {"arguments", {{"command", "echo tool-output-marker"}}}});
    ASSERT_TRUE(waitUntil([&] {
        // The command line and its output.
        return terminalText(window->agentTerminal()).count(QStringLiteral("tool-output-marker")) >= 2;
    })) << terminalText(window->agentTerminal()).toStdString()
        << "\n"
        << peer->textFrames().join("\n").toStdString();
    EXPECT_FALSE(window->agentTerminal()->isVisible());
    EXPECT_FALSE(window->agentTerminal()->showsAgentPrompt());
    EXPECT_EQ(window->agentTerminal()->uploadTray(), nullptr);
    clickTab(MainScreenController::AgentTerminalTab);
    EXPECT_TRUE(window->agentTerminal()->view()->visibleText().contains(QStringLiteral("tool-output-marker")));
    EXPECT_TRUE(waitUntil([&] {
        for (const QByteArray& frame : peer->textFrames())
            if (frame.contains("MCP_TOOL_RESULT"))
                return true;
        return false;
    })) << terminalText(window->agentTerminal()).toStdString()
        << "\n"
        << peer->textFrames().join("\n").toStdString();
}

}  // namespace
