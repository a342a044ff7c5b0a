// Chat volume against the whole window: a burst of engineer chat lines and a
// long streamed agent reply. Each message is shown once, a streamed piece
// touches only its own bubble, and rows are made a few per turn of the event
// loop, so the shell keeps answering while the chat catches up. Measured in
// events (row updates, rows per turn), never in wall-clock time.
#include "ui/agent_chat_panel.h"
#include "ui/chat_bubble.h"
#include "ui/chat_bubble_list.h"
#include "ui/human_chat_panel.h"
#include "window_test_support.h"

#include <QObject>
#include <algorithm>

using namespace wintest;

namespace {

// Generous: on a loaded machine the burst takes minutes; nothing here is timed.
constexpr int kLongWaitMs = 900000;

// Ticks once per pass of the event loop over its posted events, re-posting
// itself as the chat list re-posts its own catching up: the most rows a list
// made between two ticks is the most it made in one turn of the loop.
class TurnProbe {
public:
    explicit TurnProbe(const ChatBubbleList* list) : m_list(list), m_rowsAtTick(list->rowCount()) { post(); }
    int mostRowsInOneTurn() const { return m_mostRows; }

private:
    void post()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { tick(); }, Qt::QueuedConnection);
    }
    void tick()
    {
        m_mostRows = std::max(m_mostRows, m_list->rowCount() - m_rowsAtTick);
        m_rowsAtTick = m_list->rowCount();
        post();
    }

    QObject m_context;
    const ChatBubbleList* m_list;
    int m_rowsAtTick;
    int m_mostRows = 0;
};

using ChatVolume = WindowTest;

TEST_F(ChatVolume, ABurstOfEngineerLinesIsShownAFewRowsPerTurnWhileTheShellAnswers)
{
    // The benchmark sends 5,000; 1,000 already show a walk over the rows or a
    // turn that makes them all at once, and take seconds, not minutes, on a
    // loaded machine.
    constexpr int kLines = 1000;
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(runInShell(peer, "true", "shell-ready"));
    ChatBubbleList* list = window->humanChat()->messageList();
    const quint64 updatesBefore = list->rowUpdates();

    TurnProbe probe(list);
    for (int i = 0; i < kLines; ++i) {
        peer->sendJson({{"type", "HUMAN_CHAT_MSG"},
                        {"chatId", "e" + std::to_string(i)},
                        {"role", "engineer"},
                        {"content", "line " + std::to_string(i)}});
    }
    sendInput(peer, "echo after-''the-burst\r");
    ASSERT_TRUE(waitUntil([&] { return relayedOutput(peer).contains("after-the-burst"); }, kLongWaitMs));
    ASSERT_TRUE(waitUntil([&] { return list->rowCount() == kLines; }, kLongWaitMs));

    EXPECT_LE(probe.mostRowsInOneTurn(), ChatBubbleList::kRowsPerTurn);
    // Every line made its row once; no update of the window walked the rows again.
    EXPECT_EQ(list->rowUpdates() - updatesBefore, quint64(kLines));
    EXPECT_EQ(list->row(kLines - 1)->shownText(), QStringLiteral("line 999"));
    EXPECT_EQ(controller().humanMessages().size(), kLines);
}

TEST_F(ChatVolume, AStreamedPieceTouchesOnlyItsOwnBubble)
{
    constexpr int kEarlier = 40;
    constexpr int kPieces = 600;
    FakeBackendConnection* peer = pairAgent();
    ASSERT_NE(peer, nullptr);
    ChatBubbleList* list = window->agentChat()->messageList();
    for (int i = 0; i < kEarlier; ++i)
        peer->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "m" + std::to_string(i)}, {"content", "earlier"}});
    ASSERT_TRUE(waitUntil([&] { return list->rowCount() == kEarlier; }));
    const quint64 updatesBefore = list->rowUpdates();

    QString whole;
    for (int i = 0; i < kPieces; ++i) {
        const std::string piece = std::to_string(i) + " ";
        whole += QString::fromStdString(piece);
        nlohmann::ordered_json delta = {{"type", "AGENT_CHAT_DELTA"}, {"chatId", "reply"}, {"delta", piece}};
        if (i == kPieces - 1)
            delta["stopReason"] = "end_turn";
        peer->sendJson(delta);
    }
    ASSERT_TRUE(waitUntil(
        [&] { return list->rowCount() == kEarlier + 1 && !list->row(kEarlier)->message().isStreaming; }, kLongWaitMs));

    EXPECT_EQ(list->row(kEarlier)->shownText(), whole);
    // At most one update per piece, and all of them on the reply's own row (a
    // walk over the earlier rows would count kEarlier per piece).
    const quint64 updates = list->rowUpdates() - updatesBefore;
    EXPECT_GE(updates, 1u);
    EXPECT_LE(updates, quint64(kPieces));
}

}  // namespace
