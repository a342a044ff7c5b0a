// "会话记录" at the foot of the advanced settings: it opens the list of the
// sessions this window's own audit log holds, and the player of one shows what
// the engineer's shell printed.
#include "base/timing.h"
#include "services/audit/audit_session_catalog.h"
#include "support/platform_skips.h"
#include "ui/playback/session_player.h"
#include "ui/playback/session_records_window.h"
#include "ui/playback/session_replay.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"
#include "window_test_support.h"

#include <QSignalSpy>
#include <QTableWidget>

using namespace wintest;

namespace {

class SessionRecordsButton : public WindowTest {};

TEST_F(SessionRecordsButton, ListsTheSessionTheWindowRecordedAndPlaysItsShell)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(runInShell(peer, "echo recorded-$((6*7))", "recorded-42"));
    clock.step(Timing{}.auditFlush * 2);  // the log's buffer goes to the file

    EXPECT_EQ(window->sessionRecords(), nullptr);  // made when first asked for
    click(button(QStringLiteral("settingsButton")));
    click(button(QStringLiteral("sessionRecordsButton")));
    SessionRecordsWindow* records = window->sessionRecords();
    ASSERT_NE(records, nullptr);
    EXPECT_TRUE(records->isVisible());
    EXPECT_EQ(records->windowTitle(), QStringLiteral("会话记录"));
    ASSERT_TRUE(waitUntil([&] { return records->table()->rowCount() == 1; }));

    QSignalSpy opened(records, &SessionRecordsWindow::playerOpened);
    records->openRow(0);
    ASSERT_TRUE(opened.wait(30000));
    SessionPlayer* player = records->player();
    ASSERT_NE(player, nullptr);
    player->replay().seekNow(player->replay().duration());
    const TerminalPanelState& state = player->terminal()->view()->state();
    EXPECT_TRUE(state.text(0, state.lineCount() - 1).contains(QStringLiteral("recorded-42")))
        << state.text(0, state.lineCount() - 1).toStdString();
    EXPECT_EQ(player->terminal()->view()->columns(), 100);  // the grid the engineer's terminal asked for
    EXPECT_EQ(player->terminal()->view()->rows(), 30);
}

}  // namespace
