// The window title and the presence banner follow the sessions: every title the
// window shows through a whole engineer session with a network drop and the
// automatic reconnect, and Pelko's pairing beside it.

#include "support/controller_harness.h"

#include "support/platform_skips.h"
#include "ui/window/presence.h"

using namespace ctltest;

// Each case drives a real controller against the fake backend.
using PresenceTest = ControllerTest;

namespace {

// The window's title after each state update, each distinct one once in a row.
class TitleRecorder {
public:
    explicit TitleRecorder(MainScreenController& c)
    {
        QObject::connect(&c, &MainScreenController::changed, [this, &c] {
            const Presence presence = Presence::of(c);
            const QString title = presence.windowTitle();
            if (titles.isEmpty() || titles.last() != title)
                titles << title;
            if (presence.remotePartyPresent() != bannerShown.value(bannerShown.size() - 1, false))
                bannerShown << presence.remotePartyPresent();
        });
    }
    QStringList titles;
    QList<bool> bannerShown;
};

const QString kWaiting = QStringLiteral("已连接，等待IT工程师加入 — Orvane");
const QString kEngineer = QStringLiteral("IT工程师已连接 — Orvane");

}  // namespace

TEST_F(PresenceTest, TitleAndBannerFollowASessionThroughADropAndTheReconnect)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    HarnessOptions options;
    options.timing.reconnectSecond = std::chrono::milliseconds(100);
    h.create(options);
    h.startAndWaitReady();
    TitleRecorder seen(c());
    EXPECT_EQ(Presence::of(c()).windowTitle(), QStringLiteral("Orvane"));

    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    peer->drop();
    FakeBackendConnection* again = h.waitForReconnect();
    ASSERT_NE(again, nullptr);
    h.joinEngineer(again);
    c().engineer().disconnect();
    ASSERT_TRUE(waitUntil([&] { return c().engineer().state() == SessionState::idle; }));

    EXPECT_EQ(seen.titles,
              (QStringList{QStringLiteral("正在连接 — Orvane"), kWaiting, kEngineer,
                           QStringLiteral("连接断开，正在重连 — Orvane"), QStringLiteral("正在连接 — Orvane"), kWaiting,
                           kEngineer, QStringLiteral("Orvane")}));
    EXPECT_EQ(seen.bannerShown, (QList<bool>{true, false, true, false}));
}

TEST_F(PresenceTest, PelkoPairedIsNamedBesideTheEngineer)
{
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* engineer = h.connectEngineer();
    ASSERT_NE(engineer, nullptr);
    h.joinEngineer(engineer);
    ASSERT_NE(h.pairAgent(), nullptr);
    const Presence both = Presence::of(c());
    EXPECT_EQ(both.windowTitle(), QStringLiteral("IT工程师已连接 · Pelko已配对 — Orvane"));
    EXPECT_TRUE(both.remotePartyPresent());

    c().engineer().disconnect();
    ASSERT_TRUE(waitUntil([&] { return c().engineer().state() == SessionState::idle; }));
    EXPECT_EQ(Presence::of(c()).windowTitle(), QStringLiteral("Pelko已配对 — Orvane"));
    EXPECT_TRUE(Presence::of(c()).remotePartyPresent());
    c().agent().disconnect();
    ASSERT_TRUE(waitUntil([&] { return c().agent().tunnelState() == TunnelState::disconnected; }));
    EXPECT_FALSE(Presence::of(c()).remotePartyPresent());
    EXPECT_EQ(Presence::of(c()).windowTitle(), QStringLiteral("Orvane"));
}

// Attention: an engineer's chat message, a Pelko reply (whole or in pieces)
// and a join request ask for it; the user's own messages do not.
TEST_F(PresenceTest, IncomingMessagesAndJoinRequestsAskForAttention)
{
    h.create();
    h.startAndWaitReady();
    QSignalSpy attention(&c(), &MainScreenController::attentionWanted);
    FakeBackendConnection* engineer = h.connectEngineer();
    ASSERT_NE(engineer, nullptr);
    c().engineer().setAskBeforeJoin(true);
    engineer->sendJson({{"type", "INIT"}, {"columns", 80}, {"rows", 24}});
    ASSERT_TRUE(waitUntil([&] { return c().engineer().joinPending(); }));
    EXPECT_EQ(attention.count(), 1);
    c().engineer().acceptJoin();
    c().engineer().sendChatMsg(QStringLiteral("你好"));
    engineer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", "e-1"}, {"role", "engineer"}, {"content", "在"}});
    ASSERT_TRUE(waitUntil([&] { return c().engineer().messages().size() == 2; }));
    EXPECT_EQ(attention.count(), 2);

    FakeBackendConnection* agent = h.pairAgent();
    ASSERT_NE(agent, nullptr);
    c().agent().sendChatMsg(QStringLiteral("帮我看看"));
    agent->sendJson({{"type", "AGENT_CHAT_MSG"}, {"chatId", "a1"}, {"content", "好的"}});
    ASSERT_TRUE(waitUntil([&] { return c().agent().messages().size() == 2; }));
    EXPECT_EQ(attention.count(), 3);
}
