// The "会话记录" window: the list of sessions, opening one into the player, the
// timeline and the slider moving the replay, speeds, and the export.

#include "services/audit/audit_entry_writer.h"
#include "services/audit/audit_session_catalog.h"
#include "ui/playback/session_player.h"
#include "ui/playback/session_records_window.h"
#include "ui/playback/session_replay.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QByteArray entry(qint64 ms, const char* type, const QByteArray& tail = {})
{
    const QDateTime at = QDateTime(QDate(2024, 6, 1), QTime(9, 0, 0), Qt::LocalTime).toUTC().addMSecs(ms);
    return "{\"timestamp\":\"" + AuditEntryWriter::timestamp(at).toUtf8()
        + "\",\"sessionId\":\"1717225200000\",\"deviceId\":\"d\",\"type\":\"" + type + '"' + tail + "}\n";
}

QByteArray output(qint64 ms, const char* text)
{
    QByteArray tail = ",\"data\":";
    AuditEntryWriter::appendString(tail, QString::fromUtf8(text));
    return entry(ms, "TERMINAL_OUTPUT", tail);
}

class SessionRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString day = m_root.filePath(QStringLiteral("2024/06/01"));
        QDir().mkpath(day);
        QFile file(day + QStringLiteral("/session_09-00-00_17172252.jsonl"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(entry(0, "SESSION_START") + entry(0, "TERMINAL_RESIZE", ",\"columns\":90,\"rows\":20")
                   + output(100, "$ ") + output(1000, "echo one\r\none\r\n$ ")
                   + entry(1500, "CHAT_MESSAGE",
                           R"(,"service":"human","role":"engineer","chatId":"c","isVoice":false,"content":"看这里")")
                   + output(60000, "\x1b[2J\x1b[Hcleared") + "broken line\n" + entry(61000, "SESSION_END"));
    }

    SessionPlayer* openFirst(SessionRecordsWindow& window)
    {
        window.refresh(QDateTime(QDate(2024, 6, 2), QTime(8, 0, 0), Qt::LocalTime));
        QSignalSpy finished(&window.catalog(), &AuditSessionCatalog::finished);
        EXPECT_TRUE(finished.wait(30000));
        QSignalSpy opened(&window, &SessionRecordsWindow::playerOpened);
        window.openRow(0);
        EXPECT_TRUE(opened.wait(30000));
        return window.player();
    }

    static QString screen(SessionPlayer& player)
    {
        const TerminalPanelState& state = player.terminal()->view()->state();
        return state.text(state.scrollbackSize(), state.lineCount() - 1);
    }

    QTemporaryDir m_root;
};

TEST_F(SessionRecordsTest, ListsTheSessionWithItsNumbers)
{
    SessionRecordsWindow window(m_root.path());
    window.refresh(QDateTime(QDate(2024, 6, 2), QTime(8, 0, 0), Qt::LocalTime));
    QSignalSpy finished(&window.catalog(), &AuditSessionCatalog::finished);
    ASSERT_TRUE(finished.wait(30000));
    QTableWidget* table = window.table();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, SessionRecordsWindow::When)->text(), QStringLiteral("2024-06-01 09:00:00"));
    EXPECT_EQ(table->item(0, SessionRecordsWindow::Duration)->text(), QStringLiteral("1 分 1 秒"));
    EXPECT_EQ(table->item(0, SessionRecordsWindow::Who)->text(), QStringLiteral("工程师"));
    EXPECT_EQ(table->item(0, SessionRecordsWindow::ChatLines)->text(), QStringLiteral("1"));
    EXPECT_EQ(table->item(0, SessionRecordsWindow::Notes)->text(), QStringLiteral("跳过 1 行：1 行不是 JSON"));
}

TEST_F(SessionRecordsTest, TheTimelineAndTheSliderMoveThePlayer)
{
    SessionRecordsWindow window(m_root.path());
    window.show();
    SessionPlayer* player = openFirst(window);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->terminal()->view()->columns(), 90);
    EXPECT_EQ(player->terminal()->view()->rows(), 20);
    EXPECT_TRUE(player->statusLabel()->text().contains(QStringLiteral("1 行不是 JSON")));

    // The chat line of the timeline: the screen as it was when it was said.
    QListWidget* timeline = player->timeline();
    QListWidgetItem* chat = nullptr;
    for (int i = 0; i < timeline->count(); ++i)
        if (timeline->item(i)->text().contains(QStringLiteral("看这里")))
            chat = timeline->item(i);
    ASSERT_NE(chat, nullptr);
    Q_EMIT timeline->itemActivated(chat);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->replay().seeking(); }));
    EXPECT_EQ(player->replay().position(), 1500);
    EXPECT_TRUE(screen(*player).contains(QStringLiteral("one\n$")));
    EXPECT_FALSE(screen(*player).contains(QStringLiteral("cleared")));

    // The pause of a minute plays as two seconds.
    EXPECT_EQ(player->replay().duration(), 1000 + 500 + 2000 + 1000);
    player->slider()->setValue(int(player->replay().duration()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->replay().seeking(); }));
    EXPECT_TRUE(screen(*player).startsWith(QStringLiteral("cleared")));
    player->slider()->setValue(200);  // backwards: from the start again
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->replay().seeking(); }));
    EXPECT_EQ(screen(*player).trimmed(), QStringLiteral("$"));
}

TEST_F(SessionRecordsTest, PlaysAtTheChosenSpeedToTheEnd)
{
    qint64 now = 0;
    SessionRecordsWindow window(m_root.path());
    SessionPlayer* player = openFirst(window);
    ASSERT_NE(player, nullptr);
    // A replay of its own on a clock the test moves.
    TerminalPanel panel;
    SessionReplay replay(player->replay().index(), *panel.view(), nullptr, [&now] { return now; });
    QSignalSpy finished(&replay, &SessionReplay::finished);
    replay.setSpeed(8);
    replay.play();
    now = 1500 / 8;
    ASSERT_TRUE(QTest::qWaitFor([&] { return replay.position() == 1500 - 1500 % 8; }));
    EXPECT_TRUE(replay.playing());
    now = 10000;
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(replay.playing());
    EXPECT_EQ(replay.position(), replay.duration());
}

TEST_F(SessionRecordsTest, ExportsTheSessionAndSaysWhere)
{
    SessionRecordsWindow window(m_root.path());
    SessionPlayer* player = openFirst(window);
    ASSERT_NE(player, nullptr);
    const QString path = m_root.filePath(QStringLiteral("out.cast"));
    EXPECT_TRUE(player->exportTo(path));
    EXPECT_TRUE(player->statusLabel()->text().contains(QStringLiteral("已导出到")));
    QFile cast(path);
    ASSERT_TRUE(cast.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cast.readLine().startsWith(R"({"version":2,"width":90,"height":20,)"));
    EXPECT_FALSE(player->exportTo(m_root.filePath(QStringLiteral("no/such/folder/out.cast"))));
    EXPECT_TRUE(player->statusLabel()->text().contains(QStringLiteral("导出失败")));
}

}  // namespace
