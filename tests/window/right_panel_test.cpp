// The right panel as a whole: the tab strip with its badges, which view and
// which control-panel section each tab brings, the agent prompt overlay and its
// focus step, views that live across tab switches, and a shell view that never
// turns key presses into input.
#include "support/platform_skips.h"
#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble_input.h"
#include "ui/chat/human_chat_panel.h"
#include "ui/terminal/agent_prompt_overlay.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/window/tab_strip.h"
#include "window_test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWheelEvent>

using namespace wintest;

namespace {

using RightPanel = WindowTest;

// Sends one engineer message whose chat ID and text both come from n: 3 gives ID "e3" and the text
// "第 3 条消息". Callers use a new n for each message, so no two share an ID. Nothing is awaited here,
// so a caller must wait for the effect before checking it, and must have checked that peer is not
// null.
void sendEngineerChat(FakeBackendConnection* peer, int n)
{
    const QString number = QString::number(n);
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"},
                    {"chatId", (QStringLiteral("e") + number).toStdString()},
                    {"role", "engineer"},
                    {"content", (QStringLiteral("第 ") + number + QStringLiteral(" 条消息")).toStdString()}});
}

// Reads the name a screen reader would get for a tab, through the strip's accessible child with
// the same index. A missing interface or child gives an empty string, so the caller's comparison
// fails instead of the test crashing.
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
        // Both sides are searched, so the helper does not depend on which end of the tab holds the
        // badge.
        for (QTabBar::ButtonPosition side : {QTabBar::LeftSide, QTabBar::RightSide}) {
            QWidget* button = tabs->tabButton(i, side);
            // The cast gives null both for a missing button and for one that is not a label; the
            // condition below separates the two by testing the button first.
            auto* label = qobject_cast<QLabel*>(button);
            // A counting tab keeps an empty badge while there is nothing to count.
            if (!button || !button->isVisible() || (label && label->text().isEmpty()))
                continue;
            // A visible button that is not a label is reported as "?", so an unexpected widget on
            // a tab makes the caller's list comparison fail instead of going unnoticed.
            const QString text = label ? label->text() : QStringLiteral("?");
            // Each entry is tab index, colon, badge text: "3:1" means that tab 3 shows a 1.
            // Callers compare the whole list, which also proves that no other tab shows anything.
            shown << QStringLiteral("%1:%2").arg(i).arg(text);
            // The whole count fits, and the badge lies inside its own tab.
            if (label) {
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(text)) << text.toStdString();
            }
            // Both rectangles are in the strip's coordinates, because tab buttons are children of
            // the tab bar, so they can be compared without mapping.
            EXPECT_TRUE(tabs->tabRect(i).contains(button->geometry())) << i;
        }
    }
    return shown;
}

TEST_F(RightPanel, ABadgeAppearingOrGrowingMovesNoTab)
{
    FakeBackendConnection* peer = registerEngineer();
    ASSERT_NE(peer, nullptr);
    TabStrip* tabs = window->tabStrip();
    // Measures the tabs anew at each call. Comparing whole rectangles catches a tab that kept its
    // width but was pushed along by a neighbour.
    const auto tabRects = [&] {
        QList<QRect> rects;
        for (int i = 0; i < tabs->count(); ++i)
            rects << tabs->tabRect(i);
        return rects;
    };
    // Taken before any engineer message is sent, so the first comparison covers a badge appearing
    // and the second one a badge growing from one character to two.
    const QList<QRect> before = tabRects();
    sendEngineerChat(peer, 1);
    ASSERT_TRUE(waitUntil([&] { return tabs->badgeShown(MainScreenController::HumanChatTab) == QStringLiteral("1"); }));
    EXPECT_EQ(tabRects(), before);
    for (int i = 2; i <= 10; ++i)
        sendEngineerChat(peer, i);
    // Ten messages are the first count shown as "9+", so waiting for that text also ensures that
    // all of them have been counted before the tabs are measured again.
    ASSERT_TRUE(
        waitUntil([&] { return tabs->badgeShown(MainScreenController::HumanChatTab) == QStringLiteral("9+"); }));
    EXPECT_EQ(tabRects(), before);
}

// Even in the smallest window every tab is whole, with room for both badges:
// the strip never has to scroll.
TEST_F(RightPanel, AtTheMinimumWidthEveryTabFits)
{
    window->resize(window->minimumSize());
    TabStrip* tabs = window->tabStrip();
    // The strip gets its new width from the layout, possibly after resize() returns. Measuring
    // before it has shrunk would only check the wide window.
    ASSERT_TRUE(waitUntil([&] { return tabs->width() < 600; }));
    EXPECT_GE(tabs->tabRect(0).left(), 0);
    // Tabs lie side by side in index order, so checking the left edge of the first and the right
    // edge of the last covers those between them.
    EXPECT_LE(tabs->tabRect(tabs->count() - 1).right(), tabs->width());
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
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().messages().size() == 9; }));
    EXPECT_EQ(visibleBadges(tabs), QStringList{QStringLiteral("0:9")});
    EXPECT_TRUE(tabAccessibleName(tabs, 0).contains(QStringLiteral("9")));

    sendEngineerChat(peer, 10);
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().messages().size() == 10; }));
    EXPECT_EQ(visibleBadges(tabs), QStringList{QStringLiteral("0:9+")});
    saveScreenshot(window.get(), QStringLiteral("window_badge_9plus"));

    clickTab(MainScreenController::HumanChatTab);
    EXPECT_EQ(visibleBadges(tabs), QStringList());
    EXPECT_EQ(tabAccessibleName(tabs, 0), QStringLiteral("与高手对话"));

    // While the conversation is shown, new messages do not count.
    sendEngineerChat(peer, 11);
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().messages().size() == 11; }));
    EXPECT_EQ(tabs->badgeShown(MainScreenController::HumanChatTab), QString());
}

// The badge counts messages: a reply streamed in pieces is one message, however
// many pieces it takes, and each further reply or whole message adds one.
TEST_F(RightPanel, EachStreamedReplyCountsOnceOnTheAgentTab)
{
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    const auto stream = [&](const char* chatId, const QStringList& pieces) {
        for (const QString& piece : pieces)
            peer->sendJson({{"type", "AGENT_CHAT_DELTA"}, {"chatId", chatId}, {"delta", piece.toStdString()}});
        return waitUntil([&] {
            return !controller().agent().messages().isEmpty()
                && controller().agent().messages().last().content == pieces.join(QString());
        });
    };
    ASSERT_TRUE(stream("r1", {"正在", "检查", "磁盘", "空间", "……"}));
    EXPECT_EQ(controller().agentUnread(), 1);
    EXPECT_EQ(visibleBadges(window->tabStrip()), QStringList{QStringLiteral("3:1")});

    ASSERT_TRUE(stream("r2", {"C 盘还剩 ", "2.1 GB"}));
    peer->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "m3"}, {"content", "完成了"}});
    ASSERT_TRUE(waitUntil([&] { return controller().agent().messages().size() == 3; }));
    EXPECT_EQ(controller().agentUnread(), 3);
    EXPECT_EQ(visibleBadges(window->tabStrip()), QStringList{QStringLiteral("3:3")});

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

    // Indexed by tab number, so the order must match the strip: engineer chat 0, shell mirror 1,
    // agent monitor 2, agent chat 3.
    const QWidget* views[] = {window->humanChat(), window->humanTerminal(), window->agentTerminal(),
                              window->agentChat()};
    // The order covers moves within a section (3 to 2, 1 to 0) as well as across sections in both
    // directions, and it returns to tabs 2 and 0 to show that a second visit works like the first.
    const TabCase steps[] = {{3, "agentSection"},    {2, "agentSection"}, {1, "engineerSection"},
                             {0, "engineerSection"}, {2, "agentSection"}, {0, "engineerSection"}};
    for (const TabCase& step : steps) {
        SCOPED_TRACE(step.tab);
        clickTab(step.tab);
        EXPECT_EQ(controller().selectedTab(), step.tab);
        EXPECT_EQ(window->tabStrip()->currentIndex(), step.tab);
        EXPECT_EQ(window->currentView(), views[step.tab]);
        EXPECT_TRUE(views[step.tab]->isVisible());
        // Wrapped in QByteArray to compare the characters; == on two const char pointers would
        // compare addresses.
        const bool agent = QByteArray(step.section) == "agentSection";
        EXPECT_EQ(find<QWidget>(QStringLiteral("agentSection"))->isVisible(), agent);
        EXPECT_EQ(find<QWidget>(QStringLiteral("engineerSection"))->isVisible(), !agent);
    }
}

// Every way of changing tab other than a click: the wheel over the strip, the
// arrow, Home and End keys on it, and Ctrl+Tab / Ctrl+Shift+Tab from anywhere.
enum class TabInput { WheelAway, WheelToward, Left, Right, Home, End, CtrlTab, CtrlShiftTab };

// Delivers one input to the window synchronously, so the caller can check the selected tab as soon
// as this returns. Wheel, arrow, Home and End events go directly to the strip and need no focus
// there; the two Ctrl shortcuts go to whichever widget has the focus.
void give(MainScreen& window, TabInput input)
{
    TabStrip* tabs = window.tabStrip();
    const auto wheel = [tabs](int angle) {
        const QPointF at = tabs->rect().center();
        // An angle of 120 is one notch of an ordinary wheel, positive when turned away from the
        // user. The event can live on the stack because sendEvent() handles it before returning
        // and takes no ownership.
        QWheelEvent event(at, tabs->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(tabs, &event);
    };
    // The shortcuts work wherever the focus is.
    QWidget* elsewhere = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    switch (input) {
    case TabInput::WheelAway: wheel(120); break;
    case TabInput::WheelToward: wheel(-120); break;
    case TabInput::Left: QTest::keyClick(tabs, Qt::Key_Left); break;
    case TabInput::Right: QTest::keyClick(tabs, Qt::Key_Right); break;
    case TabInput::Home: QTest::keyClick(tabs, Qt::Key_Home); break;
    case TabInput::End: QTest::keyClick(tabs, Qt::Key_End); break;
    case TabInput::CtrlTab: QTest::keyClick(elsewhere, Qt::Key_Tab, Qt::ControlModifier); break;
    case TabInput::CtrlShiftTab:
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier still set, so the test has
        // to send that key and not Key_Tab.
        QTest::keyClick(elsewhere, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        break;
    }
}

TEST_F(RightPanel, WheelAndKeysChangeTabThroughTheController)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QWidget* views[] = {window->humanChat(), window->humanTerminal(), window->agentTerminal(),
                              window->agentChat()};
    // Each row starts from the tab the row before it reached. The repeated rows check the ends:
    // Right on tab 3 and the wheel on tab 0 stay put, while Ctrl+Shift+Tab goes from 0 round to 3
    // and Ctrl+Tab from 3 round to 0.
    const struct {
        TabInput input;
        int tab;  // from tab 1, where the window opens
    } steps[] = {
        {TabInput::WheelToward, 2}, {TabInput::Right, 3},     {TabInput::Right, 3},        {TabInput::Left, 2},
        {TabInput::WheelAway, 1},   {TabInput::WheelAway, 0}, {TabInput::WheelAway, 0},    {TabInput::End, 3},
        {TabInput::Home, 0},        {TabInput::CtrlTab, 1},   {TabInput::CtrlShiftTab, 0}, {TabInput::CtrlShiftTab, 3},
        {TabInput::CtrlTab, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        // Adds the row index to a failure message. Since the rows build on each other, the first
        // failing index is the one to look at; later ones may only follow from it.
        SCOPED_TRACE(i);
        give(*window, steps[i].input);
        const int tab = steps[i].tab;
        EXPECT_EQ(controller().selectedTab(), tab);
        EXPECT_EQ(window->tabStrip()->currentIndex(), tab);
        EXPECT_EQ(window->currentView(), views[tab]);
        EXPECT_EQ(find<QWidget>(QStringLiteral("agentSection"))->isVisible(), tab >= 2);
    }
}

TEST_F(RightPanel, OpeningATabByWheelOrKeyClearsItsUnreadCount)
{
    FakeBackendConnection* peer = registerEngineer();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(controller().selectedTab(), MainScreenController::HumanTerminalTab);
    sendEngineerChat(peer, 1);
    sendEngineerChat(peer, 2);
    ASSERT_TRUE(waitUntil([&] { return controller().humanUnread() == 2; }));

    give(*window, TabInput::WheelAway);
    EXPECT_EQ(controller().selectedTab(), MainScreenController::HumanChatTab);
    EXPECT_EQ(controller().humanUnread(), 0);
    EXPECT_EQ(window->tabStrip()->badgeShown(MainScreenController::HumanChatTab), QString());

    // Going back to tab 1 makes the chat tab count again. The third message must then give 1 and
    // not 3, which shows that opening the tab reset the count instead of merely hiding the badge.
    give(*window, TabInput::Right);
    sendEngineerChat(peer, 3);
    ASSERT_TRUE(waitUntil([&] { return controller().humanUnread() == 1; }));
    give(*window, TabInput::Left);
    EXPECT_EQ(controller().humanUnread(), 0);
}

// A keyboard-only user gets to the strip with Tab and changes tab from there.
TEST_F(RightPanel, TheStripIsReachedByTabFocus)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    TabStrip* tabs = window->tabStrip();
    // Starts the walk from a known widget, so the result does not depend on where the focus
    // happened to be.
    button(QStringLiteral("humanPrimaryButton"))->setFocus(Qt::TabFocusReason);
    // The focus moves with every press, so the loop asks for the focus widget anew each time. The
    // limit of 40 ends the test with a failure, naming the widget reached, if the strip is not in
    // the focus chain.
    for (int presses = 0; presses < 40 && !tabs->hasFocus(); ++presses)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(tabs->hasFocus()) << QApplication::focusWidget()->metaObject()->className();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(controller().selectedTab(), MainScreenController::AgentTerminalTab);
}

TEST_F(RightPanel, TappingTheOverlayOpensTheAgentConversationWithTheCursorInTheCodeField)
{
    AgentPromptOverlay* overlay = window->humanTerminal()->agentPrompt();
    ASSERT_TRUE(overlay->isVisible());
    // The click goes to the middle of the card, in the overlay's own coordinates, so it still hits
    // when the layout moves the card.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->cardRect().center());
    EXPECT_EQ(controller().selectedTab(), MainScreenController::AgentChatTab);
    EXPECT_EQ(window->currentView(), window->agentChat());
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    EXPECT_TRUE(code->isVisible());
    // The tab changes within the click, but the focus may come later, hence a wait here and direct
    // checks above.
    EXPECT_TRUE(waitUntil([&] { return code->hasFocus(); }, 5000));
}

TEST_F(RightPanel, TheEmptyEngineerConversationOffersTheAgentToo)
{
    clickTab(MainScreenController::HumanChatTab);
    AgentPromptOverlay* prompt = window->humanChat()->agentPrompt();
    // With no messages, the prompt itself is the message area, so this also establishes that the
    // conversation counts as empty.
    ASSERT_EQ(window->humanChat()->currentMessageArea(), prompt);
    QTest::mouseClick(prompt, Qt::LeftButton, {}, prompt->cardRect().center());
    EXPECT_EQ(controller().selectedTab(), MainScreenController::AgentChatTab);
    EXPECT_TRUE(waitUntil([&] { return field(QStringLiteral("agentCodeField"))->hasFocus(); }, 5000));
}

TEST_F(RightPanel, TheFocusStepHappensOnlyWhileNoAgentCodeIsTyped)
{
    // The settings are opened to make the URL field visible: a hidden field could not take the
    // focus that the second half of this test relies on.
    click(button(QStringLiteral("settingsButton")));
    QLineEdit* url = field(QStringLiteral("backendUrlField"));
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    clickTab(MainScreenController::AgentTerminalTab);
    ASSERT_TRUE(waitUntil([&] { return code->hasFocus(); }, 5000));

    typeInto(code, QStringLiteral("1234"));
    // Moves the focus out of the code field first. Otherwise the field would still have it at the
    // end, and the test could not tell whether the focus step had run.
    url->setFocus(Qt::MouseFocusReason);
    clickTab(MainScreenController::HumanTerminalTab);
    clickTab(MainScreenController::AgentChatTab);
    // That something does not happen cannot be awaited as a condition, so the event loop runs for
    // a fixed time in which a delayed focus step would take effect.
    QTest::qWait(50);
    EXPECT_TRUE(url->hasFocus());
    EXPECT_FALSE(code->hasFocus());
}

TEST_F(RightPanel, ViewsKeepTheirContentsAcrossTabSwitches)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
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
    // The agent grid must differ from the 80 columns of the shell mirror; with equal sizes the
    // test could not tell the two sizing rules apart.
    ASSERT_GT(agent->columns(), 80);

    clickTab(MainScreenController::AgentChatTab);
    const int wideColumns = agent->columns();
    window->resize(window->width() - 200, window->height() - 120);
    // The wait is on the conversation, which is the visible view. Once that has its new width, the
    // hidden monitor must already have followed, and it is checked without a further wait.
    ASSERT_TRUE(waitUntil([&] { return window->agentChat()->width() < 800; }, 5000));
    EXPECT_LT(agent->columns(), wideColumns);
    EXPECT_EQ(human->columns(), 80);
    EXPECT_EQ(human->rows(), 24);

    // 14 + 50 + 4 = 68 characters, which stay in one row only if the grid has at least that many
    // columns when the text is written. A hidden view left at a smaller size would break the line,
    // and the whole string would not be found.
    const QString line = QStringLiteral("tool-activity-") + QString(50, QLatin1Char('x')) + QStringLiteral("-end");
    window->agentTerminal()->write(line + QStringLiteral("\r\n"));
    clickTab(MainScreenController::AgentTerminalTab);
    EXPECT_TRUE(agent->visibleText().contains(line)) << agent->visibleText().toStdString();
}

// The window shows the shell mirror first; the agent monitor, hidden, makes
// its emulator when first drawn or written to, and is then as if made with the
// window: at the grid its area gave it, with what was written while hidden.
TEST_F(RightPanel, TheHiddenAgentMonitorMakesItsEmulatorWhenWrittenTo)
{
    TerminalPanelView* agent = window->agentTerminal()->view();
    ASSERT_EQ(window->currentView(), window->humanTerminal());
    EXPECT_TRUE(window->humanTerminal()->view()->hasEmulator());
    EXPECT_FALSE(agent->hasEmulator());
    const int columns = agent->columns();
    const int rows = agent->rows();
    ASSERT_GT(columns, 80) << "the hidden monitor was not sized to its area";

    window->agentTerminal()->write(QStringLiteral("written-while-hidden\r\n"));
    ASSERT_TRUE(agent->hasEmulator());
    EXPECT_EQ(agent->columns(), columns);
    EXPECT_EQ(agent->rows(), rows);
    clickTab(MainScreenController::AgentTerminalTab);
    EXPECT_TRUE(agent->visibleText().contains(QStringLiteral("written-while-hidden")));
}

TEST_F(RightPanel, TheHiddenAgentMonitorMakesItsEmulatorWhenFirstDrawn)
{
    TerminalPanelView* agent = window->agentTerminal()->view();
    ASSERT_FALSE(agent->hasEmulator());
    const int columns = agent->columns();
    clickTab(MainScreenController::AgentTerminalTab);
    ASSERT_TRUE(waitUntil([&] { return agent->paintCount() > 0; }, 5000));
    ASSERT_TRUE(agent->hasEmulator());
    EXPECT_EQ(agent->columns(), columns);
    EXPECT_EQ(agent->maximumScrollOffset(), 0);
    window->agentTerminal()->write(QStringLiteral("after-first-show\r\n"));
    EXPECT_TRUE(agent->visibleText().contains(QStringLiteral("after-first-show")));
    // Resized while shown, it re-wraps as before.
    window->resize(window->width() - 200, window->height());
    ASSERT_TRUE(waitUntil([&] { return agent->columns() < columns; }, 5000));
    EXPECT_TRUE(agent->visibleText().contains(QStringLiteral("after-first-show")));
}

TEST_F(RightPanel, KeyPressesInTheShellViewReachNoShell)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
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
    EXPECT_EQ(controller().engineer().state(), SessionState::active);
}

TEST_F(RightPanel, TheAgentsToolActivityReachesItsViewWhileHidden)
{
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    // Pairing selected the conversation, so the monitor is hidden while the tool runs; that is the
    // case under test.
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
    // The result frame is a separate event from the output in the view and may reach the peer
    // later, so it has its own wait. The texts streamed after the condition are built only on
    // failure.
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
