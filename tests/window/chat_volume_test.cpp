// Chat volume against the whole window: a burst of engineer chat lines and a
// long streamed agent reply. Each message is shown once, a streamed piece
// touches only its own bubble, and rows are made a few per turn of the event
// loop, so the shell keeps answering while the chat catches up. Measured in
// events (row updates, rows per turn), never in wall-clock time.
#include "services/engineer/engineer_session.h"
#include "support/platform_skips.h"
#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble.h"
#include "ui/chat/chat_bubble_list.h"
#include "ui/chat/human_chat_panel.h"
#include "ui/window/tab_strip.h"
#include "window_test_support.h"

#include <QObject>
#include <QScrollBar>
#include <QSignalSpy>
#include <algorithm>

using namespace wintest;

namespace {

// Generous: on a loaded machine the burst takes minutes; nothing here is timed.
constexpr int kLongWaitMs = 900000;

// Ticks once per pass of the event loop over its posted events, re-posting
// itself as the chat list re-posts its own catching up: what a list did between
// two ticks is what it did in one turn of the loop.
class TurnProbe {
public:
    explicit TurnProbe(const ChatBubbleList* list) : m_list(list), m_updatesAtTick(list->rowUpdates()) { post(); }
    // The most rows made or updated in one turn.
    quint64 mostUpdatesInOneTurn() const { return m_mostUpdates; }
    // The most rows that existed at once.
    int mostRows() const { return m_mostRows; }

private:
    void post()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { tick(); }, Qt::QueuedConnection);
    }
    void tick()
    {
        m_mostUpdates = std::max(m_mostUpdates, m_list->rowUpdates() - m_updatesAtTick);
        m_updatesAtTick = m_list->rowUpdates();
        m_mostRows = std::max(m_mostRows, m_list->rowCount());
        post();
    }

    QObject m_context;
    const ChatBubbleList* m_list;
    quint64 m_updatesAtTick;
    quint64 m_mostUpdates = 0;
    int m_mostRows = 0;
};

using ChatVolume = WindowTest;

TEST_F(ChatVolume, ABurstOfEngineerLinesIsShownAFewRowsPerTurnWhileTheShellAnswers)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    constexpr int kLines = 5000;
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(runInShell(peer, "true", "shell-ready"));
    // The user watches the shell while the engineer's lines pour in.
    clickTab(MainScreenController::HumanTerminalTab);
    ChatBubbleList* list = window->humanChat()->messageList();
    const quint64 updatesBefore = list->rowUpdates();
    QSignalSpy stateUpdates(&controller(), &MainScreenController::changed);

    TurnProbe probe(list);
    // Texts are built with append: GCC 12 warns falsely on a literal plus a temporary string.
    for (int i = 0; i < kLines; ++i) {
        peer->sendJson({{"type", "HUMAN_CHAT_MSG"},
                        {"chatId", std::string("e").append(std::to_string(i))},
                        {"role", "engineer"},
                        {"content", std::string("line ").append(std::to_string(i))}});
    }
    sendInput(peer, "echo after-''the-burst\r");
    ASSERT_TRUE(waitUntil([&] { return relayedOutput(peer).contains("after-the-burst"); }, kLongWaitMs));
    ASSERT_TRUE(waitUntil([&] { return controller().engineer().messages().size() == kLines; }, kLongWaitMs));
    // The chat is not on screen: it makes no rows for the burst until it is.
    QTest::qWait(50);
    EXPECT_EQ(list->rowUpdates(), updatesBefore);
    // The lines only touched the chat and the tab's badge: a redraw of the
    // whole window per line would count thousands here.
    EXPECT_LT(stateUpdates.count(), 10);
    EXPECT_EQ(controller().humanUnread(), kLines);
    EXPECT_EQ(window->tabStrip()->badgeShown(MainScreenController::HumanChatTab), QStringLiteral("9+"));

    clickTab(MainScreenController::HumanChatTab);
    // The line that says the engineer joined stands before the burst.
    ASSERT_TRUE(waitUntil([&] { return list->rowsEnd() == kLines + 1 && list->rowCount() == ChatBubbleList::kMaxRows; },
                          kLongWaitMs));
    // No turn made more than its share of rows or walked over the rows there
    // were, and rows exist only for the newest lines, however many came.
    EXPECT_LE(probe.mostUpdatesInOneTurn(), quint64(ChatBubbleList::kRowsPerTurn));
    EXPECT_LE(probe.mostRows(), ChatBubbleList::kMaxRows);
    // Shown at last, the chat made rows for the newest lines only.
    EXPECT_EQ(list->rowUpdates() - updatesBefore, quint64(ChatBubbleList::kMaxRows));
    EXPECT_EQ(list->rowCount(), ChatBubbleList::kMaxRows);
    EXPECT_EQ(list->row(list->rowCount() - 1)->shownText(), QStringLiteral("line 4999"));
    EXPECT_TRUE(waitUntil([&] { return list->distanceFromEnd() == 0; }));
}

TEST_F(ChatVolume, AStreamedPieceTouchesOnlyItsOwnBubble)
{
    constexpr int kEarlier = 40;
    constexpr int kPieces = 3000;
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    ChatBubbleList* list = window->agentChat()->messageList();
    for (int i = 0; i < kEarlier; ++i)
        peer->sendJson({{"type", "AGENT_CHAT_MSG"},
                        {"chatId", std::string("m").append(std::to_string(i))},
                        {"content", "earlier"}});
    // Every earlier message has its row (the newest come first, the rest after).
    // The line that says the agent paired comes first, then the messages.
    constexpr int kReplyRow = kEarlier + 1;
    ASSERT_TRUE(waitUntil([&] { return list->rowsEnd() == kReplyRow && list->rowCount() == kReplyRow; }));
    const quint64 updatesBefore = list->rowUpdates();

    QSignalSpy stateUpdates(&controller(), &MainScreenController::changed);
    TurnProbe probe(list);
    QString whole;
    for (int i = 0; i < kPieces; ++i) {
        const std::string piece = std::to_string(i) + " ";
        whole += QString::fromStdString(piece);
        nlohmann::ordered_json delta = {{"type", "AGENT_CHAT_DELTA"}, {"chatId", "reply"}, {"delta", piece}};
        if (i == kPieces - 1)
            delta["stopReason"] = "end_turn";
        peer->sendJson(delta);
    }
    ASSERT_TRUE(
        waitUntil([&] { return list->rowsEnd() == kReplyRow + 1 && !list->rowFor(kReplyRow)->message().isStreaming; },
                  kLongWaitMs));

    QApplication::processEvents();  // the probe's tick after the last step
    EXPECT_EQ(controller().agent().messages().last().content, whole);
    EXPECT_EQ(list->rowFor(kReplyRow)->message().content, whole.left(ChatBubbleRow::kMaxShownChars + 1));
    EXPECT_EQ(list->rowFor(kReplyRow)->shownText(), ChatBubbleRow::cutForScreen(whole));
    // One update a turn at most, and all of them on the reply's own row (a walk
    // over the earlier rows would count kEarlier in a turn).
    EXPECT_EQ(probe.mostUpdatesInOneTurn(), 1u);
    // Nor did a piece redraw the whole window.
    EXPECT_LT(stateUpdates.count(), 10);
    const quint64 updates = list->rowUpdates() - updatesBefore;
    EXPECT_GE(updates, 1u);
    EXPECT_LE(updates, quint64(kPieces));
}

}  // namespace

// A conversation longer than the window of messages held in memory: the oldest
// lines give up their text once in the history, and scrolling up to them in
// the window shows each read back from there.
TEST_F(ChatVolume, ScrollingUpShowsLinesReadBackFromTheHistory)
{
    constexpr int kLines = int(HeldConversation::kMostHeldMessages) + 300;
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanChatTab);
    for (int i = 0; i < kLines; ++i) {
        peer->sendJson({{"type", "HUMAN_CHAT_MSG"},
                        {"chatId", std::string("e").append(std::to_string(i))},
                        {"role", "engineer"},
                        {"content", std::string("line ").append(std::to_string(i))}});
    }
    const EngineerSession& engineer = controller().engineer();
    ASSERT_TRUE(waitUntil([&] { return engineer.messages().size() == kLines && engineer.messages()[0].isEvicted; },
                          kLongWaitMs));
    EXPECT_LE(engineer.conversation().heldCount(), HeldConversation::kMostHeldMessages);
    ChatBubbleList* list = window->humanChat()->messageList();
    // The lines that say the engineer joined (and, where the shell cannot run,
    // that the session ended) stand among them.
    ASSERT_TRUE(waitUntil([&] { return list->rowsEnd() > kLines && list->distanceFromEnd() == 0; }, kLongWaitMs));

    for (int step = 0; step < 200 && list->firstRowIndex() > 0; ++step) {
        list->verticalScrollBar()->setValue(0);
        QApplication::processEvents();
    }
    ASSERT_EQ(list->firstRowIndex(), 0);
    int line = 0;
    for (int row = 0; row < list->rowCount() && line < 40; ++row) {
        if (!list->row(row)->message().isMarker) {
            EXPECT_EQ(list->row(row)->shownText(), QStringLiteral("line %1").arg(line++)) << row;
        }
    }
    EXPECT_EQ(line, 40);
}
