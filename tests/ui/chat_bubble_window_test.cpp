// A long conversation in the chat list: only a window of rows exists, it slides
// with the newest message while the end is followed, and scrolling past either
// of its edges makes the rows there again without moving what is in view.
#include "ui/chat/chat_bubble.h"
#include "ui/chat/chat_bubble_list.h"
#include "ui_test_support.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <optional>

namespace {

ChatMessage line(int index)
{
    ChatMessage m;
    m.chatId = QStringLiteral("m%1").arg(index);
    m.role = index % 2 ? QStringLiteral("user") : QStringLiteral("engineer");
    m.content = QStringLiteral("message %1").arg(index);
    return m;
}

ChatMessage voiceMessage(const QString& id)
{
    ChatMessage m;
    m.chatId = id;
    m.role = QStringLiteral("user");
    m.isVoiceMessage = true;
    m.audioPath = QStringLiteral("/v/%1.wav").arg(id);
    m.audioDurationMs = 2000;
    return m;
}

class ChatWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(600, 500);
        list = new ChatBubbleList(ChatFlavor::Agent, &window);
        list->setGeometry(0, 0, 600, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        list->follow([this]() -> const QList<ChatMessage>& { return messages; });
    }

    void add(int count)
    {
        const int from = static_cast<int>(messages.size());
        for (int i = 0; i < count; ++i)
            messages.append(line(from + i));
        list->messagesChanged(from);
    }

    // Waits until the list shows the newest message with the end in view, and
    // has filled its window with the older ones above it.
    void waitForTheEnd()
    {
        QTRY_COMPARE_WITH_TIMEOUT(list->rowsEnd(), messages.size(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), std::min<int>(messages.size(), ChatBubbleList::kMaxRows), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(list->distanceFromEnd(), 0, 20000);
    }

    QScrollBar* bar() const { return list->verticalScrollBar(); }

    // Scrolls to the top of the rows and lets the window take its step there.
    // Returns how far the row that was at the top moved in the viewport meanwhile,
    // or nothing when the step took that row away.
    std::optional<int> scrollToTop()
    {
        bar()->setValue(0);
        return viewShiftWhileMoving(list->firstRowIndex());
    }

    // The same at the bottom of the rows. Reaching the end during a burst that
    // is still being shown follows it again, so the window may jump to the
    // newest messages and the row that was at the bottom go.
    std::optional<int> scrollToBottom()
    {
        bar()->setValue(bar()->maximum());
        return viewShiftWhileMoving(list->rowsEnd() - 1);
    }

    // Scrolls up until the first message has its row again.
    void scrollUpToTheFirst()
    {
        for (int step = 0; step < 200 && list->firstRowIndex() > 0; ++step)
            scrollToTop();
        ASSERT_EQ(list->firstRowIndex(), 0);
    }

    // Scrolls down until the newest message has its row again.
    void scrollDownToTheNewest()
    {
        for (int step = 0; step < 200 && list->rowsEnd() < messages.size(); ++step)
            scrollToBottom();
        ASSERT_EQ(list->rowsEnd(), messages.size());
    }

    std::optional<int> viewShiftWhileMoving(int messageIndex)
    {
        const std::optional<int> before = viewportY(messageIndex);
        QApplication::processEvents();
        const std::optional<int> after = viewportY(messageIndex);
        if (!before || !after)
            return std::nullopt;
        return *after - *before;
    }

    // Where the message's row is in the viewport; nothing when it has no row.
    std::optional<int> viewportY(int messageIndex) const
    {
        const ChatBubbleRow* row = list->rowFor(messageIndex);
        if (!row)
            return std::nullopt;
        return row->y() - bar()->value();
    }

    QWidget window;
    ChatBubbleList* list = nullptr;
    QList<ChatMessage> messages;
};

TEST_F(ChatWindow, FollowingALongConversationMakesRowsOnlyForTheNewestMessages)
{
    QTest::qWait(ChatBubbleList::kBurstShowIntervalMs);  // a quiet spell: the next change shows on the next turn
    add(1000);
    QApplication::processEvents();
    // The newest come first, and no more of them than fill the view.
    EXPECT_EQ(list->rowsEnd(), 1000);
    EXPECT_LE(list->rowUpdates(), quint64(list->viewport()->height() / ChatBubbleList::kSmallestRowHeight + 1));
    EXPECT_EQ(list->row(list->rowCount() - 1)->shownText(), QStringLiteral("message 999"));
    // The older ones above on later steps, until the window is full.
    waitForTheEnd();
    EXPECT_EQ(list->rowCount(), ChatBubbleList::kMaxRows);
    EXPECT_EQ(list->firstRowIndex(), 1000 - ChatBubbleList::kMaxRows);
    // None made for the messages that would have slid out before the end was reached.
    EXPECT_EQ(list->rowUpdates(), quint64(ChatBubbleList::kMaxRows));
    EXPECT_EQ(list->row(list->rowCount() - 1)->shownText(), QStringLiteral("message 999"));

    // The window slides with the next message: one row made, one dropped.
    add(1);
    waitForTheEnd();
    EXPECT_EQ(list->rowCount(), ChatBubbleList::kMaxRows);
    EXPECT_EQ(list->firstRowIndex(), 1001 - ChatBubbleList::kMaxRows);
    EXPECT_EQ(list->rowUpdates(), quint64(ChatBubbleList::kMaxRows + 1));

    // A streamed piece touches its own row only.
    messages.append(line(1001));
    messages.last().isStreaming = true;
    list->messagesChanged(1001);
    waitForTheEnd();
    const quint64 before = list->rowUpdates();
    messages.last().content += QStringLiteral(" and more");
    list->messagesChanged(1001);
    QTRY_COMPARE_WITH_TIMEOUT(list->rowUpdates(), before + 1, 5000);
    EXPECT_EQ(list->rowFor(1001)->shownText(), QStringLiteral("message 1001 and more▌"));
    QTRY_COMPARE_WITH_TIMEOUT(list->distanceFromEnd(), 0, 5000);
}

TEST_F(ChatWindow, AMessageAfterAQuietSpellIsShownOnTheNextTurn)
{
    add(3);
    waitForTheEnd();
    QTest::qWait(ChatBubbleList::kBurstShowIntervalMs);
    add(1);
    QApplication::processEvents();
    EXPECT_EQ(list->rowsEnd(), 4);
    EXPECT_EQ(list->row(list->rowCount() - 1)->shownText(), QStringLiteral("message 3"));
}

TEST_F(ChatWindow, ScrollingUpRemakesOlderRowsWithTheViewHeldStill)
{
    add(400);
    waitForTheEnd();
    const int first = list->firstRowIndex();

    // One step: older rows above, the row that was at the top still where it was.
    EXPECT_EQ(scrollToTop(), 0);
    EXPECT_EQ(list->firstRowIndex(), first - ChatBubbleList::kRowsPerTurn);
    EXPECT_EQ(list->rowCount(), ChatBubbleList::kMaxRows);
    EXPECT_GE(bar()->value(), list->viewport()->height());

    // All the way up to the first message, never more rows than the window holds.
    for (int step = 0; step < 100 && list->firstRowIndex() > 0; ++step) {
        ASSERT_EQ(scrollToTop(), 0) << list->firstRowIndex();
        ASSERT_LE(list->rowCount(), ChatBubbleList::kMaxRows);
    }
    ASSERT_EQ(list->firstRowIndex(), 0);
    EXPECT_EQ(list->row(0)->shownText(), QStringLiteral("message 0"));
    EXPECT_LT(list->rowsEnd(), 400);

    // And down again to the newest, which is followed once more.
    for (int step = 0; step < 100 && list->rowsEnd() < 400; ++step) {
        ASSERT_EQ(scrollToBottom(), 0) << list->rowsEnd();
        ASSERT_LE(list->rowCount(), ChatBubbleList::kMaxRows);
    }
    ASSERT_EQ(list->rowsEnd(), 400);
    scrollToBottom();
    add(1);
    waitForTheEnd();
}

TEST_F(ChatWindow, ABurstWhileReadingOlderMessagesLeavesTheViewAlone)
{
    add(300);
    waitForTheEnd();
    scrollToTop();
    scrollToTop();
    const int value = bar()->value();
    const int shownFirst = list->firstRowIndex();
    const QString topText = list->row(0)->shownText();

    add(2000);
    // The burst is taken in (every message reported is kept) without new rows
    // beyond the window or a move of the view.
    for (int turn = 0; turn < 20; ++turn)
        QApplication::processEvents();
    EXPECT_LE(list->rowCount(), ChatBubbleList::kMaxRows);
    EXPECT_EQ(list->firstRowIndex(), shownFirst);
    EXPECT_EQ(list->row(0)->shownText(), topText);
    EXPECT_EQ(bar()->value(), value);

    scrollDownToTheNewest();
    EXPECT_EQ(list->row(list->rowCount() - 1)->shownText(), QStringLiteral("message 2299"));
}

TEST_F(ChatWindow, PlaybackStateSurvivesARowBeingRemade)
{
    messages.append(voiceMessage(QStringLiteral("voice_1")));
    add(300);
    waitForTheEnd();
    ASSERT_EQ(list->rowFor(0), nullptr);
    list->setPlayback(QStringLiteral("voice_1"), true);

    scrollUpToTheFirst();
    ChatBubbleVoiceRow* voice = list->rowFor(0)->voiceRow();
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->isPlaying());
    EXPECT_EQ(voice->accessibleName(), QStringLiteral("暂停语音 2.0″"));

    // The remade row plays and pauses as the first one did.
    QSignalSpy toggled(list, &ChatBubbleList::voiceToggleRequested);
    QTest::mouseClick(voice, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.at(0).at(0).toString(), QStringLiteral("voice_1"));
    EXPECT_EQ(toggled.at(0).at(1).toString(), QStringLiteral("/v/voice_1.wav"));

    // Stopped while out of the window: made again as stopped.
    scrollDownToTheNewest();
    ASSERT_EQ(list->rowFor(0), nullptr);
    list->setPlayback(QStringLiteral("voice_1"), false);
    scrollUpToTheFirst();
    EXPECT_FALSE(list->rowFor(0)->voiceRow()->isPlaying());
}

}  // namespace

// Messages that gave up their text to the history: the rows of the newest come
// from memory, and scrolling up to older ones reads each back as it gets a row,
// a few long ones per step; one that cannot be read says so in its bubble.
class ChatWindowReadBack : public ChatWindow {
protected:
    static constexpr int kMessages = 400;
    // The messages that a followed end shows are held.
    static constexpr int kHeldFrom = kMessages - ChatBubbleList::kMaxRows;
    static constexpr int kUnreadable = 5;

    void SetUp() override
    {
        ChatWindow::SetUp();
        list->setReadBack([this](int index) -> Result<ChatMessage> {
            readBacks.append(index);
            if (index == kUnreadable)
                return Error{QStringLiteral("the history is gone")};
            ChatMessage whole = line(index);
            if (!longText.isEmpty())
                whole.content = longText;
            return whole;
        });
        for (int i = 0; i < kMessages; ++i) {
            messages.append(line(i));
            if (i < kHeldFrom) {
                messages.last().content.clear();
                messages.last().isEvicted = true;
            }
        }
        list->messagesChanged(0);
    }

    QList<int> readBacks;
    QString longText;
};

TEST_F(ChatWindowReadBack, OlderMessagesAreReadBackAsTheyAreScrolledTo)
{
    waitForTheEnd();
    EXPECT_TRUE(readBacks.isEmpty()) << "the newest are held";
    scrollUpToTheFirst();
    for (int i = 0; i < list->rowCount(); ++i) {
        const int index = list->firstRowIndex() + i;
        if (index >= kHeldFrom)
            break;
        EXPECT_TRUE(readBacks.contains(index)) << index;
        EXPECT_EQ(list->row(i)->shownText(),
                  index == kUnreadable ? ChatBubbleList::unreadableText() : QStringLiteral("message %1").arg(index))
            << index;
        EXPECT_EQ(list->row(i)->message().isEvicted, index == kUnreadable) << index;
    }
    // Read once each on the way up: each step reads only the rows it makes.
    EXPECT_EQ(QSet<int>(readBacks.begin(), readBacks.end()).size(), readBacks.size());
    scrollDownToTheNewest();
}

TEST_F(ChatWindowReadBack, LongMessagesAreReadBackAFewPerStep)
{
    longText = QString(ChatBubbleList::kMostReadBackChars / 2 + 1, QLatin1Char('y'));
    waitForTheEnd();
    const int first = list->firstRowIndex();
    ASSERT_GT(first, 2);
    scrollToTop();
    // The first read back fills half the step's share, the second passes it.
    EXPECT_EQ(list->firstRowIndex(), first - 2);
    scrollToTop();
    EXPECT_EQ(list->firstRowIndex(), first - 4);
    EXPECT_EQ(list->row(0)->shownText(), ChatBubbleRow::cutForScreen(longText));
    // The row keeps no more of it than it shows.
    EXPECT_EQ(list->row(0)->message().content.size(), ChatBubbleRow::kMaxShownChars + 1);
}
