// What a screen reader finds in the window: a name on every control (its text,
// or its tooltip when it shows only an icon), readable codes and status lines,
// and the shell view's visible text.
#include "models/voice.h"
#include "support/platform_skips.h"
#include "ui/chat/agent_chat_panel.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/uploads/upload_tray.h"
#include "ui/window/tab_strip.h"
#include "window_test_support.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>

using namespace wintest;

namespace {

// Asks the accessibility layer, as a screen reader does, and not the widget, so names derived from
// text or tooltip count too. An object without an interface gives an empty name and is reported as
// unnamed.
QString accessibleName(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The listed classes count even when they refuse the keyboard focus, such as a button that is only
// clicked. Any other widget counts as soon as it accepts focus in some way.
bool isControl(QWidget* widget)
{
    return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)
        || qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget)
        || qobject_cast<QAbstractSlider*>(widget) || widget->focusPolicy() != Qt::NoFocus;
}

// Every control that is on screen now and has no accessible name, described by
// class and object name.
QStringList unnamedControls(QWidget* root)
{
    QStringList missing;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Widgets on a tab that is not shown are not visible and are passed over, so callers must
        // bring each tab forward before checking it.
        if (!widget->isVisible() || !isControl(widget))
            continue;
        // A tab bar is judged by its tabs and not by a name of its own. The tabs are not widgets
        // but children of the bar's accessible interface, so findChildren does not reach them.
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(tabs);
            for (int i = 0; i < tabs->count(); ++i) {
                if (!iface || !iface->child(i) || iface->child(i)->text(QAccessible::Name).isEmpty())
                    missing << QStringLiteral("tab %1").arg(i);
            }
            continue;
        }
        if (accessibleName(widget).trimmed().isEmpty())
            missing << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
    }
    return missing;
}

using WindowAccessibility = WindowTest;

TEST_F(WindowAccessibility, EveryControlOfTheIdleWindowHasAName)
{
    // Opened first so that the controls behind it are on screen and checked along with the tabs.
    click(button(QStringLiteral("settingsButton")));
    for (int tab : {1, 0, 2, 3}) {
        clickTab(tab);
        EXPECT_EQ(unnamedControls(window.get()), QStringList()) << "tab " << tab;
    }
}

TEST_F(WindowAccessibility, EveryControlOfTheAgentConversationHasAName)
{
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    peer->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "m1"}, {"content", "你好，我是 Pelko。"}});
    VoiceCapture capture{tmp.filePath(QStringLiteral("v.wav")), QByteArray(44, '\0'), 3500};
    controller().agent().sendVoiceMsg(capture);
    ASSERT_TRUE(waitUntil([&] { return controller().agent().messages().size() == 2; }));
    QTest::qWait(50);
    EXPECT_EQ(unnamedControls(window.get()), QStringList());
}

TEST_F(WindowAccessibility, CodesAndStatusLinesAreReadable)
{
    auto* code = find<QLabel>(QStringLiteral("accessCode"));
    EXPECT_TRUE(accessibleName(code).contains(controller().engineer().accessCodeText()));
    EXPECT_TRUE(accessibleName(find<QLabel>(QStringLiteral("humanStatus"))).contains(QStringLiteral("未连接")));
    EXPECT_EQ(accessibleName(button(QStringLiteral("humanPrimaryButton"))), QStringLiteral("连接"));

    clickTab(MainScreenController::AgentChatTab);
    typeInto(field(QStringLiteral("agentCodeField")), QStringLiteral("2468"));
    QAccessibleInterface* codeField = QAccessible::queryAccessibleInterface(field(QStringLiteral("agentCodeField")));
    ASSERT_NE(codeField, nullptr);
    EXPECT_FALSE(codeField->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(codeField->text(QAccessible::Value), QStringLiteral("2468"));
    EXPECT_TRUE(accessibleName(find<QLabel>(QStringLiteral("agentStatus"))).contains(QStringLiteral("Pelko未连接")));
}

TEST_F(WindowAccessibility, TheShellViewReadsOutWhatItShows)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    ASSERT_TRUE(runInShell(peer, "echo 读屏可见", "SPOKEN"));
    TerminalPanelView* view = window->humanTerminal()->view();
    ASSERT_TRUE(waitUntil([&] { return view->visibleText().contains(QStringLiteral("SPOKEN")); }));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->textInterface(), nullptr);
    QAccessibleTextInterface* text = iface->textInterface();
    const QString all = text->text(0, text->characterCount());
    EXPECT_TRUE(all.contains(QStringLiteral("读屏可见"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("SPOKEN")));
}

}  // namespace

namespace {

QAccessibleInterface* accessibleOf(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// Roles and states a screen reader needs: which terminal view is which, which tab
// is the selected one, that the join question is a dialog and that the tray
// header expands.
TEST_F(WindowAccessibility, RolesAndStatesSayWhatEachPartIs)
{
    QAccessibleInterface* human = accessibleOf(window->humanTerminal()->view());
    QAccessibleInterface* agent = accessibleOf(window->agentTerminal()->view());
    ASSERT_TRUE(human && agent);
    EXPECT_EQ(human->text(QAccessible::Name), QStringLiteral("人工操作监控"));
    EXPECT_EQ(agent->text(QAccessible::Name), QStringLiteral("Pelko操作监控"));

    QAccessibleInterface* tabs = accessibleOf(window->tabStrip());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->role(), QAccessible::PageTabList);
    ASSERT_EQ(tabs->childCount(), 4);
    for (const int selected : {MainScreenController::HumanTerminalTab, MainScreenController::AgentChatTab}) {
        clickTab(selected);
        for (int i = 0; i < tabs->childCount(); ++i) {
            QAccessibleInterface* tab = tabs->child(i);
            ASSERT_NE(tab, nullptr);
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(bool(tab->state().selected), i == selected) << "tab " << i;
        }
    }

    QWidget* card = window->findChild<QWidget*>(QStringLiteral("joinConsentCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(accessibleOf(card)->role(), QAccessible::Dialog);
    EXPECT_EQ(accessibleOf(card)->text(QAccessible::Name), QStringLiteral("IT工程师请求加入此电脑"));
}

TEST_F(WindowAccessibility, TheTrayHeaderIsAButtonThatSaysWhetherItIsExpanded)
{
    UploadTray* tray = window->uploadTray();
    QWidget* header = tray->findChild<QWidget*>(QStringLiteral("uploadTrayHeader"));
    ASSERT_NE(header, nullptr);
    QAccessibleInterface* iface = accessibleOf(header);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_TRUE(iface->state().expandable);
    for (const bool expanded : {true, false}) {
        tray->setExpanded(expanded);
        EXPECT_EQ(bool(iface->state().expanded), expanded);
        EXPECT_EQ(bool(iface->state().collapsed), !expanded);
    }
}

}  // namespace
