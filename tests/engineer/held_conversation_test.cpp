// A conversation that holds only a window of its messages in memory: the rest
// give up their text once their lines are in the history, and are read back
// from there equal to what was said. The engineer's history also holds earlier
// sessions; a history that was removed, cut short or rewritten gives a clear
// failure for the message, never another message's text or a crash; a line
// that was never written keeps its message in memory.
#include "services/engineer/human_chat_store.h"
#include "services/held_conversation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

ChatMessage said(int n, qsizetype length = 10)
{
    const QString id = QStringLiteral("c%1").arg(n);
    // Text that is not only ASCII, so that the file's bytes and the text's
    // characters differ in number.
    ChatMessage message{id, n % 2 ? QStringLiteral("engineer") : QStringLiteral("user"),
                        QString(length, QChar(u'字')) + QString::number(n) + QStringLiteral("\n\"end\"")};
    message.timestamp = QDateTime::fromMSecsSinceEpoch(1700000000000LL + n, Qt::UTC);
    return message;
}

void endTurn() { QCoreApplication::processEvents(); }

enum class Damage { None, EarlierSessions, Removed, CutShort, Rewritten, NeverWritten };

struct ReadBackCase {
    const char* name;
    Damage damage;
    bool readable;  // the messages that gave up their text read back
};

void PrintTo(const ReadBackCase& c, std::ostream* out) { *out << c.name; }

class HeldConversationReadBack : public ::testing::TestWithParam<ReadBackCase> {
protected:
    static constexpr int kMessages = 12;
    static constexpr qsizetype kMostHeld = 3;
    static constexpr QLatin1StringView kKey{"device-1"};

    QString historyPath() const { return store->filePathFor(kKey); }

    QTemporaryDir dir;
    std::unique_ptr<HumanChatStore> store = std::make_unique<HumanChatStore>(dir.path());
    HeldConversation conversation{&HumanChatStore::decodeLine, {1 << 20, kMostHeld}};
    QList<ChatMessage> originals;
};

TEST_P(HeldConversationReadBack, GivenUpTextsReadBackAsSaidOrFailClearly)
{
    const ReadBackCase& c = GetParam();
    if (c.damage == Damage::EarlierSessions) {
        // Two earlier runs wrote their lines to the same file.
        for (int run = 0; run < 2; ++run) {
            HumanChatStore earlier(dir.path());
            for (int n = 0; n < 5; ++n)
                ASSERT_TRUE(earlier.append(kKey, said(100 * (run + 1) + n, 40)).ok());
        }
    }
    if (c.damage == Damage::NeverWritten) {
        ASSERT_TRUE(QDir().mkpath(historyPath()));  // a folder where the file should be: every write fails
    }

    for (int n = 0; n < kMessages; ++n) {
        originals.append(said(n, n == 4 ? 100000 : 10));
        const qsizetype at = conversation.append(originals.last());
        const quint32 edition = conversation.edition(at);
        ASSERT_TRUE(
            store
                ->append(kKey, originals.last(),
                         [&, at, edition](const HistoryPlace& place) { (void)conversation.placed(at, edition, place); })
                .ok());
        if (n % 4 == 3)
            endTurn();  // lines of several turns, and several lines in one turn
    }
    store->flush();
    ASSERT_EQ(conversation.size(), kMessages);

    if (c.damage == Damage::NeverWritten) {
        // Nothing is in the file, so nothing could give up its text.
        EXPECT_EQ(conversation.heldCount(), kMessages);
        for (int n = 0; n < kMessages; ++n)
            EXPECT_FALSE(conversation.messages()[n].isEvicted) << n;
        return;
    }
    EXPECT_EQ(conversation.heldCount(), kMostHeld);
    for (int n = 0; n < kMessages; ++n)
        EXPECT_EQ(conversation.messages()[n].isEvicted, n < kMessages - kMostHeld) << n;

    QFile file(historyPath());
    store.reset();
    switch (c.damage) {
    case Damage::Removed: ASSERT_TRUE(file.remove()); break;
    case Damage::CutShort:
        ASSERT_TRUE(file.resize(20));  // within the first line
        break;
    case Damage::Rewritten: {
        // As long as before, but other messages at the same places.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        bytes.replace("\"c", "\"x");
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        break;
    }
    default: break;
    }

    for (int n = 0; n < kMessages; ++n) {
        const Result<ChatMessage> read = conversation.readBack(n);
        const bool held = n >= kMessages - kMostHeld;
        if (held || c.readable) {
            ASSERT_TRUE(read.ok()) << n << ": " << read.error().toStdString();
            EXPECT_EQ(read.value().chatId, originals[n].chatId) << n;
            EXPECT_EQ(read.value().role, originals[n].role) << n;
            EXPECT_EQ(read.value().content, originals[n].content) << n;
            EXPECT_EQ(read.value().timestamp, originals[n].timestamp) << n;
            EXPECT_FALSE(read.value().isEvicted) << n;
        } else {
            ASSERT_FALSE(read.ok()) << n;
            EXPECT_FALSE(read.error().isEmpty()) << n;
        }
        // Reading back holds nothing more.
        EXPECT_EQ(conversation.messages()[n].isEvicted, !held) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Histories, HeldConversationReadBack,
                         ::testing::Values(ReadBackCase{"Intact", Damage::None, true},
                                           ReadBackCase{"AfterEarlierSessions", Damage::EarlierSessions, true},
                                           ReadBackCase{"Removed", Damage::Removed, false},
                                           ReadBackCase{"CutShort", Damage::CutShort, false},
                                           ReadBackCase{"RewrittenWithOtherMessages", Damage::Rewritten, false},
                                           ReadBackCase{"NeverWritten", Damage::NeverWritten, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window's bounds: text and count, the newest always held however long,
// and the oldest give up theirs first.
TEST(HeldConversationBounds, TheNewestAreHeldWithinBothBoundsAndTheNewestAlways)
{
    QTemporaryDir dir;
    HumanChatStore store(dir.path());
    HeldConversation conversation(&HumanChatStore::decodeLine, {1000, 4});
    const auto add = [&](int n, qsizetype length) {
        const qsizetype at = conversation.append(said(n, length));
        (void)store.append(QStringLiteral("k"), conversation.messages()[at],
                           [&, at](const HistoryPlace& place) { (void)conversation.placed(at, 0, place); });
        store.flush();
    };
    for (int n = 0; n < 6; ++n)
        add(n, 100);
    EXPECT_EQ(conversation.heldCount(), 4);  // the count bound
    add(6, 5000);                            // longer than the text bound alone
    EXPECT_EQ(conversation.heldCount(), 1);
    EXPECT_FALSE(conversation.messages().last().isEvicted);
    EXPECT_EQ(conversation.messages().last().content, said(6, 5000).content);
    add(7, 300);
    add(8, 300);
    // The long one went as soon as it was no longer the newest.
    EXPECT_EQ(conversation.heldCount(), 2);
    EXPECT_TRUE(conversation.messages()[6].isEvicted);
    EXPECT_LE(conversation.heldChars(), 1000);
    EXPECT_EQ(conversation.readBack(6).value().content, said(6, 5000).content);
}

// A message whose line is not written (a reply still streaming) stays whole
// among older and newer ones that give up their text around it.
TEST(HeldConversationBounds, AMessageWithoutItsLineStaysWhileOthersGo)
{
    QTemporaryDir dir;
    HumanChatStore store(dir.path());
    HeldConversation conversation(&HumanChatStore::decodeLine, {1 << 20, 2});
    for (int n = 0; n < 8; ++n) {
        const qsizetype at = conversation.append(said(n));
        if (n == 1)
            continue;  // never written
        (void)store.append(QStringLiteral("k"), said(n),
                           [&, at](const HistoryPlace& place) { (void)conversation.placed(at, 0, place); });
        store.flush();
    }
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(conversation.messages()[n].isEvicted, n != 1 && n < 7) << n;
    EXPECT_EQ(conversation.messages()[1].content, said(1).content);
    EXPECT_EQ(conversation.heldCount(), 2);  // the bound: it and the newest
}

// A message changed after its line was written (a reply that grows again)
// takes its text back first, keeps the change and is held from then on: a
// line written from the edition before the change does not let it go.
TEST(HeldConversationBounds, AChangedMessageIsHeldWithItsChange)
{
    QTemporaryDir dir;
    HumanChatStore store(dir.path());
    HeldConversation conversation(&HumanChatStore::decodeLine, {1 << 20, 1});
    QList<quint32> editions;
    for (int n = 0; n < 3; ++n) {
        const qsizetype at = conversation.append(said(n));
        editions.append(conversation.edition(at));
        (void)store.append(QStringLiteral("k"), said(n), [&, at, edition = editions.last()](const HistoryPlace& place) {
            (void)conversation.placed(at, edition, place);
        });
    }
    store.flush();
    ASSERT_TRUE(conversation.messages()[0].isEvicted);
    conversation.edit(0, [](ChatMessage& message) { message.content += QStringLiteral(" more"); });
    EXPECT_FALSE(conversation.messages()[0].isEvicted);
    EXPECT_EQ(conversation.messages()[0].content, said(0).content + QStringLiteral(" more"));
    // The line of the first edition is no place for the changed message.
    (void)store.append(QStringLiteral("k"), said(9),
                       [&](const HistoryPlace& place) { (void)conversation.placed(0, editions[0], place); });
    store.flush();
    (void)conversation.trim();
    EXPECT_FALSE(conversation.messages()[0].isEvicted);
    EXPECT_EQ(conversation.readBack(0).value().content, said(0).content + QStringLiteral(" more"));
}

}  // namespace
