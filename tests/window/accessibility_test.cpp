// What a screen reader finds in the window: a name on every control (its text,
// or its tooltip when it shows only an icon), readable codes and status lines,
// and the shell view's visible text.
#include "models/voice.h"
#include "ui/chat/agent_chat_panel.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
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

QString accessibleName(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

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
        if (!widget->isVisible() || !isControl(widget))
            continue;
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
