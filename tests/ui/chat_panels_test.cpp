#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble.h"
#include "ui/chat/chat_bubble_input.h"
#include "ui/chat/chat_bubble_list.h"
#include "ui/chat/chat_bubble_text.h"
#include "ui/chat/human_chat_panel.h"
#include "ui/terminal/agent_prompt_overlay.h"
#include "ui/voice/mic_button.h"
#include "ui_test_support.h"

#include <QHelpEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

ChatMessage text(const QString& id, const QString& role, const QString& content, bool streaming = false)
{
    ChatMessage m;
    m.chatId = id;
    m.role = role;
    m.content = content;
    m.isStreaming = streaming;
    return m;
}

// The defaults give a playable message with a length and a file; passing std::nullopt for either
// one leaves that part out.
ChatMessage voice(const QString& id, const QString& status, const QString& content,
                  std::optional<qint64> durationMs = 3456, std::optional<QString> path = QStringLiteral("/v/a.wav"))
{
    ChatMessage m = text(id, QStringLiteral("user"), content);
    m.isVoiceMessage = true;
    m.voiceStatus = status;
    m.audioDurationMs = durationMs;
    m.audioPath = path;
    return m;
}

// --- Which side a message is drawn on -------------------------------------------

struct SideCase {
    ChatFlavor flavor;
    // Case matters: "engineer" and "Engineer" land on different sides in the Human flavor.
    const char* role;
    bool left;
};

void PrintTo(const SideCase& c, std::ostream* os)
{
    *os << (c.flavor == ChatFlavor::Agent ? "agent " : "human ") << c.role;
}

class BubbleSide : public ::testing::TestWithParam<SideCase> {};

TEST_P(BubbleSide, FollowsTheExactRole)
{
    const SideCase& c = GetParam();
    ChatBubbleRow row(text("1", QString::fromLatin1(c.role), "hi"), c.flavor);
    EXPECT_EQ(row.isOnLeft(), c.left) << c.role;
}

// Each flavor has one role on the left, assistant for Agent and engineer for Human. The other
// roles in the table go right, even the one that would be on the left in the other flavor.
INSTANTIATE_TEST_SUITE_P(
    Roles, BubbleSide,
    ::testing::Values(SideCase{ChatFlavor::Agent, "assistant", true}, SideCase{ChatFlavor::Agent, "user", false},
                      SideCase{ChatFlavor::Agent, "engineer", false}, SideCase{ChatFlavor::Human, "engineer", true},
                      SideCase{ChatFlavor::Human, "Engineer", false}, SideCase{ChatFlavor::Human, "user", false},
                      SideCase{ChatFlavor::Human, "assistant", false}),
    [](const auto& info) {
        // Test names within a suite must be unique; keeping the role's case tells human_engineer
        // from human_Engineer.
        return std::string(info.param.flavor == ChatFlavor::Agent ? "agent_" : "human_") + info.param.role;
    });

// --- The time of a message ---------------------------------------------------------

// Resting the pointer on a bubble tells when the message was sent; beside it, nothing.
TEST(BubbleTime, ShowsAsTheBubblesTooltip)
{
    QWidget window;
    window.resize(500, 200);
    ChatMessage m = text("t", "user", "hi");
    m.timestamp = QDateTime(QDate(2026, 3, 4), QTime(12, 6, 7), Qt::UTC);
    auto* row = new ChatBubbleRow(m, ChatFlavor::Agent, &window);
    row->setGeometry(0, 0, 500, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPoint onBubble = row->bubble()->geometry().center();
    QHelpEvent help(QEvent::ToolTip, onBubble, row->mapToGlobal(onBubble));
    QApplication::sendEvent(row, &help);
    EXPECT_TRUE(QToolTip::text().contains(QRegularExpression(QStringLiteral("^2026-03-0[45] \\d\\d:06:07$"))))
        << QToolTip::text().toStdString();
    QToolTip::hideText();
    const QPoint beside(2, 30);
    QHelpEvent away(QEvent::ToolTip, beside, row->mapToGlobal(beside));
    QApplication::sendEvent(row, &away);
    EXPECT_FALSE(away.isAccepted());
}

// --- Voice rows ---------------------------------------------------------------------

TEST(VoiceRow, DurationHasOneDecimalOrAQuestionMark)
{
    // 3456 ms is 3.456 s, which rounds up to 3.5; a whole number of seconds still keeps its
    // decimal, as 30000 shows.
    EXPECT_EQ(ChatBubbleVoiceRow::durationText(3456), QStringLiteral("3.5″"));
    EXPECT_EQ(ChatBubbleVoiceRow::durationText(500), QStringLiteral("0.5″"));
    EXPECT_EQ(ChatBubbleVoiceRow::durationText(30000), QStringLiteral("30.0″"));
    EXPECT_EQ(ChatBubbleVoiceRow::durationText(std::nullopt), QStringLiteral("?″"));
}

// One table entry: status and content go into the message, shown and italic are what the row must
// make of them.
struct TranscriptCase {
    const char* name;
    const char* status;
    const char* content;
    // An empty string here also means that the label has to be hidden.
    const char* shown;
    bool italic;
};

void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

class Transcript : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcript, LineFollowsTheStatus)
{
    const TranscriptCase& c = GetParam();
    ChatBubbleRow row(voice("v", QString::fromLatin1(c.status), QString::fromUtf8(c.content)), ChatFlavor::Agent);
    EXPECT_EQ(row.shownText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(row.textView()->isVisibleTo(&row), !QString::fromUtf8(c.shown).isEmpty());
    EXPECT_EQ(row.textView()->isItalic(), c.italic);
}

// Pending wins over content that is already there, an error falls back to a fixed sentence only
// when it brings no text, and a status the row does not know is treated like "ok".
INSTANTIATE_TEST_SUITE_P(
    Statuses, Transcript,
    ::testing::Values(TranscriptCase{"pendingIgnoresContent", "pending", "old text", "识别中…", true},
                      TranscriptCase{"errorWithoutText", "error", "", "语音识别服务失败", false},
                      TranscriptCase{"errorWithText", "error", "无法识别语音", "无法识别语音", false},
                      TranscriptCase{"ok", "ok", "打开设置", "打开设置", false},
                      TranscriptCase{"okEmptyIsLeftOut", "ok", "", "", false},
                      TranscriptCase{"unknownStatusShowsContent", "weird", "hello", "hello", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceRow, PlaysOnlyWhenThereIsAFile)
{
    ChatBubbleRow withFile(voice("v1", "ok", "x"), ChatFlavor::Agent);
    // A message without a path still gets a voice row; only its reaction to the click and its icon
    // colour differ.
    ChatBubbleRow withoutFile(voice("v2", "ok", "x", 1000, std::nullopt), ChatFlavor::Agent);
    QSignalSpy toggled(&withFile, &ChatBubbleRow::voiceToggleRequested);
    QSignalSpy ignored(&withoutFile, &ChatBubbleRow::voiceToggleRequested);
    // No window lays these rows out, so the voice rows get a size by hand to make sure the click
    // at (10, 10) falls inside them.
    withFile.voiceRow()->resize(100, 26);
    withoutFile.voiceRow()->resize(100, 26);
    QTest::mouseClick(withFile.voiceRow(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseClick(withoutFile.voiceRow(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.at(0).at(0).toString(), QStringLiteral("v1"));
    EXPECT_EQ(toggled.at(0).at(1).toString(), QStringLiteral("/v/a.wav"));
    EXPECT_EQ(ignored.count(), 0);
    EXPECT_EQ(withFile.voiceRow()->iconColor(), QColor(0x6B, 0x9F, 0xFF));
    // The colour of the unplayable icon is left open; it only has to differ from the playable one.
    EXPECT_NE(withoutFile.voiceRow()->iconColor(), withFile.voiceRow()->iconColor());
}

// --- Panels -------------------------------------------------------------------------

template <typename Panel>
class PanelFixture : public ::testing::Test {
protected:
    // The panel is a child of window and is deleted with it, so tests must not delete it
    // themselves.
    void SetUp() override
    {
        window.resize(1000, 600);
        panel = new Panel(&window);
        panel->setGeometry(0, 0, 1000, 600);
        window.show();
        // Focus, clicks and measured sizes depend on a window that is really up; if this fails,
        // GoogleTest skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    Panel* panel = nullptr;
};

using HumanPanel = PanelFixture<HumanChatPanel>;
using AgentPanel = PanelFixture<AgentChatPanel>;

TEST_F(HumanPanel, EmptyAreaDependsOnTheSession)
{
    QSignalSpy switched(panel, &HumanChatPanel::switchToAgentRequested);
    panel->setEnabledState(false);
    // With no session and no messages the panel offers the way to the agent instead of a plain
    // hint.
    EXPECT_EQ(panel->currentMessageArea(), panel->agentPrompt());
    EXPECT_EQ(panel->input()->placeholderText(), QStringLiteral("等待 IT 工程师连接…"));
    EXPECT_FALSE(panel->input()->isEnabled());
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    // The click is aimed at the middle of the card, in the prompt's own coordinates, and must give
    // exactly one request.
    QTest::mouseClick(panel->agentPrompt(), Qt::LeftButton, Qt::NoModifier, panel->agentPrompt()->cardRect().center());
    EXPECT_EQ(switched.count(), 1);

    panel->setEnabledState(true);
    EXPECT_EQ(panel->currentMessageArea(), panel->emptyHint());
    EXPECT_EQ(panel->emptyHint()->text(), QStringLiteral("与 IT 工程师的对话将显示在这里"));
    EXPECT_EQ(panel->input()->placeholderText(), QStringLiteral("输入消息…（Enter 发送）"));
    EXPECT_TRUE(panel->input()->isEnabled());
    EXPECT_TRUE(panel->sendButton()->isEnabled());

    // The session is enabled at this point, yet the microphone stays off: in this panel it does
    // not follow the session.
    EXPECT_FALSE(panel->micButton()->isEnabled());
    EXPECT_EQ(panel->micButton()->toolTip(), QStringLiteral("语音输入（即将推出）"));
}

TEST_F(HumanPanel, ConversationStaysAfterTheSessionEndsWithTypedText)
{
    panel->setEnabledState(true);
    panel->setMessages({text("hc_1", "engineer", "你好，我来看看"), text("hc_2", "user", "谢谢")});
    panel->input()->setPlainText(QStringLiteral("typed before"));
    panel->setEnabledState(false);
    EXPECT_EQ(panel->currentMessageArea(), panel->messageList());
    EXPECT_EQ(panel->messageList()->rowCount(), 2);
    EXPECT_EQ(panel->input()->toPlainText(), QStringLiteral("typed before"));
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    EXPECT_EQ(panel->messageList()->row(0)->textView()->accessibleName(), QStringLiteral("你好，我来看看"));
}

TEST_F(AgentPanel, EmptyAreaAndHintsFollowThePairing)
{
    panel->setEnabledState(false);
    // Unlike the human panel, which swaps in its agent prompt here, this one shows the hint and
    // changes only its wording with the pairing.
    EXPECT_EQ(panel->currentMessageArea(), panel->emptyHint());
    EXPECT_EQ(panel->emptyHint()->text(), QStringLiteral("等待 AI Agent 连接…"));
    EXPECT_EQ(panel->input()->placeholderText(), QStringLiteral("等待 Agent 连接…"));
    EXPECT_FALSE(panel->micButton()->isUsable());
    EXPECT_FALSE(panel->sendButton()->isEnabled());

    panel->setEnabledState(true);
    EXPECT_EQ(panel->emptyHint()->text(), QStringLiteral("对话开始后，消息将显示在这里"));
    EXPECT_EQ(panel->input()->placeholderText(), QStringLiteral("输入消息…（Enter 发送）"));
    EXPECT_TRUE(panel->micButton()->isUsable());
    EXPECT_TRUE(panel->sendButton()->isEnabled());
}

// Sending works the same in both panels.
template <typename Panel>
void checkSending(Panel* panel)
{
    QSignalSpy sent(panel, &Panel::sendRequested);
    panel->setEnabledState(true);
    panel->input()->setFocus();

    // Blank text is refused without being cleared, so the input still holds its three spaces
    // afterwards.
    panel->input()->setPlainText(QStringLiteral("   "));
    QTest::keyClick(panel->input(), Qt::Key_Return);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(panel->input()->toPlainText(), QStringLiteral("   "));

    // Only the outer spaces are cut for sending, and a successful send empties the input.
    panel->input()->setPlainText(QStringLiteral("  重启一下  "));
    QTest::keyClick(panel->input(), Qt::Key_Return);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toString(), QStringLiteral("重启一下"));
    EXPECT_TRUE(panel->input()->toPlainText().isEmpty());

    // The button has to take the same path as the Enter key, so the count goes from 1 to 2.
    panel->input()->setPlainText(QStringLiteral("by button"));
    panel->sendButton()->click();
    ASSERT_EQ(sent.count(), 2);
    EXPECT_EQ(sent.at(1).at(0).toString(), QStringLiteral("by button"));

    // Shift+Enter starts a new line instead of sending.
    QTest::keyClicks(panel->input(), QStringLiteral("a"));
    QTest::keyClick(panel->input(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(panel->input(), QStringLiteral("b"));
    EXPECT_EQ(panel->input()->toPlainText(), QStringLiteral("a\nb"));
    EXPECT_EQ(sent.count(), 2);

    // The input still holds the unsent "a\nb". A click while disabled must neither send it nor
    // lose it, so the count stays at 2.
    panel->setEnabledState(false);
    panel->sendButton()->click();
    EXPECT_EQ(sent.count(), 2);
    EXPECT_EQ(panel->input()->toPlainText(), QStringLiteral("a\nb"));
}

TEST_F(HumanPanel, SendsTrimmedTextOnlyWhileEnabled) { checkSending(panel); }
TEST_F(AgentPanel, SendsTrimmedTextOnlyWhileEnabled) { checkSending(panel); }

TEST_F(AgentPanel, InputGrowsToFourLines)
{
    panel->setEnabledState(true);
    ChatBubbleInput* input = panel->input();
    // The height settles in the event loop, so each change of text is followed by a turn before
    // anything is measured.
    QApplication::processEvents();
    // Heights are compared with measured ones rather than fixed pixels, which keeps the test
    // independent of the font.
    const int oneLine = input->height();
    EXPECT_EQ(input->visibleLines(), 1);
    input->setPlainText(QStringLiteral("1\n2"));
    QApplication::processEvents();
    EXPECT_EQ(input->visibleLines(), 2);
    EXPECT_GT(input->height(), oneLine);
    // Six lines are more than the input may show, so it stops at four.
    input->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6"));
    QApplication::processEvents();
    EXPECT_EQ(input->visibleLines(), 4);
    const int fourLines = input->height();
    // Going from six to eight lines must leave the height alone, which proves the limit holds for
    // the widget's size and not just for the reported line count.
    input->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
    QApplication::processEvents();
    EXPECT_EQ(input->height(), fourLines);
    // Clearing has to shrink the input again, not only stop its growth.
    input->clear();
    QApplication::processEvents();
    EXPECT_EQ(input->height(), oneLine);
}

TEST_F(AgentPanel, StreamingReplyShowsACursorUntilItsLastPiece)
{
    panel->setEnabledState(true);
    panel->setMessages({text("user_1", "user", "hi"), text("a1", "assistant", "Hel", true)});
    ChatBubbleRow* reply = panel->messageList()->row(1);
    EXPECT_EQ(reply->shownText(), QStringLiteral("Hel▌"));
    EXPECT_TRUE(reply->isOnLeft());
    panel->setMessages({text("user_1", "user", "hi"), text("a1", "assistant", "Hello", true)});
    EXPECT_EQ(panel->messageList()->row(1), reply);  // updated in place, not rebuilt
    EXPECT_EQ(reply->shownText(), QStringLiteral("Hello▌"));
    panel->setMessages({text("user_1", "user", "hi"), text("a1", "assistant", "Hello", false)});
    EXPECT_EQ(reply->shownText(), QStringLiteral("Hello"));
    reply->textView()->selectAll();
    EXPECT_EQ(reply->textView()->selectedText(), QStringLiteral("Hello"));
}

TEST_F(AgentPanel, ReplacedHistoryRebuildsTheRows)
{
    panel->setMessages({text("a", "user", "one"), text("b", "assistant", "two")});
    // The new list shares no ID with the old one and is shorter, so neither old row may remain.
    panel->setMessages({text("x", "assistant", "restored")});
    ASSERT_EQ(panel->messageList()->rowCount(), 1);
    EXPECT_EQ(panel->messageList()->row(0)->shownText(), QStringLiteral("restored"));
}

// --- Volume ---------------------------------------------------------------------

TEST(ChatRowText, LongTextIsCutOnScreenOnlyAndNeverMidCharacter)
{
    constexpr qsizetype kMax = ChatBubbleRow::kMaxShownChars;
    const QString emoji = QStringLiteral("😀");
    const QString atLimit(kMax, QLatin1Char('a'));
    const std::vector<std::pair<QString, QString>> cases = {
        {atLimit, atLimit},
        {atLimit + QStringLiteral("b"), atLimit + QStringLiteral("…")},
        {QString(kMax - 1, QLatin1Char('a')) + emoji, QString(kMax - 1, QLatin1Char('a')) + QStringLiteral("…")},
    };
    for (const auto& [whole, shown] : cases)
        EXPECT_EQ(ChatBubbleRow::cutForScreen(whole), shown) << whole.size();

    const QString huge(4 * 1024 * 1024, QLatin1Char('x'));
    ChatBubbleRow row(text("1", "assistant", huge, true), ChatFlavor::Agent);
    EXPECT_EQ(row.shownText(), huge.left(kMax) + QStringLiteral("…▌"));
    // The row keeps the text only as far as it shows it: a row of megabytes
    // would keep them in memory for as long as it lives.
    EXPECT_EQ(row.message().content, huge.left(kMax + 1));
}

// A followed conversation is shown on the next turn of the event loop, once for
// all the changes reported until then, and only from where they begin.
TEST(FollowedConversation, ChangesOfOneTurnAreShownOnceFromWhereTheyBegin)
{
    // Declared before the list, whose callback returns a reference to it, so it is destroyed after
    // the list.
    QList<ChatMessage> messages;
    ChatBubbleList list(ChatFlavor::Agent);
    QSignalSpy hasMessages(&list, &ChatBubbleList::hasMessagesChanged);
    list.follow([&]() -> const QList<ChatMessage>& { return messages; });
    for (int i = 0; i < 3; ++i) {
        messages.append(text(QString::number(i), "user", QStringLiteral("message %1").arg(i)));
        list.messagesChanged(i);
    }
    // The event loop has not turned since the reports, so no row exists yet.
    EXPECT_EQ(list.rowCount(), 0);
    // The signal does not wait for the rows: it is already out, once for three reports, because
    // only the first one took the conversation from empty to filled.
    ASSERT_EQ(hasMessages.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(list.rowCount(), 3, 5000);
    // The count runs on for the life of the list, so the next step is judged by its difference.
    const quint64 before = list.rowUpdates();

    messages.append(text("reply", "assistant", QString(), true));
    list.messagesChanged(3);
    // With the append above, this makes eleven reports for index 3 before the event loop turns.
    for (int piece = 0; piece < 10; ++piece) {
        messages.last().content += QStringLiteral("x");
        list.messagesChanged(3);
    }
    QTRY_COMPARE_WITH_TIMEOUT(list.rowCount(), 4, 5000);
    // One more turn gives a surplus update the chance to show up before the count is checked.
    QApplication::processEvents();
    // Eleven reports end in a single row update, which already holds all ten pieces.
    EXPECT_EQ(list.rowUpdates() - before, 1u);
    EXPECT_EQ(list.row(3)->shownText(), QStringLiteral("xxxxxxxxxx▌"));

    // A stored history replaces the conversation.
    messages = {text("x", "assistant", "restored")};
    // The whole list was exchanged, so the change begins at index 0 although fewer messages
    // remain.
    list.messagesChanged(0);
    QTRY_COMPARE_WITH_TIMEOUT(list.rowCount(), 1, 5000);
    EXPECT_EQ(list.row(0)->shownText(), QStringLiteral("restored"));
    messages.clear();
    list.messagesChanged(0);
    QTRY_COMPARE_WITH_TIMEOUT(list.rowCount(), 0, 5000);
    // One signal came with the first message and one with the clearing; going from four messages
    // to one stayed non-empty and sent none.
    EXPECT_EQ(hasMessages.count(), 2);
    EXPECT_FALSE(hasMessages.last().at(0).toBool());
}

TEST_F(AgentPanel, PlaybackStateMarksOnlyTheNamedMessage)
{
    QSignalSpy toggled(panel, &AgentChatPanel::voiceToggleRequested);
    panel->setMessages({voice("voice_1", "ok", "a"), voice("voice_2", "ok", "b")});
    ChatBubbleList* list = panel->messageList();
    EXPECT_FALSE(list->row(0)->voiceRow()->isPlaying());
    // Playback is matched by message ID, so the first row must stay untouched.
    panel->setPlaybackState(QStringLiteral("voice_2"), true);
    EXPECT_FALSE(list->row(0)->voiceRow()->isPlaying());
    EXPECT_TRUE(list->row(1)->voiceRow()->isPlaying());
    panel->setPlaybackState(QStringLiteral("voice_2"), false);
    EXPECT_FALSE(list->row(1)->voiceRow()->isPlaying());
    // A row added later learns the current state too.
    panel->setPlaybackState(QStringLiteral("voice_3"), true);
    // The state for voice_3 was set while no such message existed; it has to be remembered and
    // applied when the row is made.
    panel->setMessages({voice("voice_1", "ok", "a"), voice("voice_2", "ok", "b"), voice("voice_3", "ok", "c")});
    EXPECT_TRUE(list->row(2)->voiceRow()->isPlaying());

    // Lets the rows be laid out first, so that the click at (8, 8) hits the voice row.
    QApplication::processEvents();
    QTest::mouseClick(list->row(0)->voiceRow(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.at(0).at(0).toString(), QStringLiteral("voice_1"));
}

TEST_F(HumanPanel, BubblesGrowWithTheTextUpToTwoThirdsOfTheWindow)
{
    panel->setEnabledState(true);
    const QString longText = QStringLiteral("这是一条很长的消息，").repeated(30);
    panel->setMessages({text("1", "engineer", "ok"), text("2", "engineer", longText)});
    QApplication::processEvents();
    // The window is 1000 wide, so the limit is 650.
    const int limit = static_cast<int>(window.width() * 0.65);
    ChatBubble* small = panel->messageList()->row(0)->bubble();
    ChatBubble* large = panel->messageList()->row(1)->bubble();
    EXPECT_LT(small->width(), 100);
    EXPECT_LE(large->width(), limit);
    // Together with the check above, this puts the long bubble between 611 and 650 pixels: it has
    // to use the room it gets, not merely stay below the limit.
    EXPECT_GT(large->width(), limit - 40);
    EXPECT_GT(large->height(), 3 * small->height());  // wrapped over several lines

    // The window has no layout, so the panel must be resized by hand to follow it.
    window.resize(600, 600);
    panel->setGeometry(0, 0, 600, 600);
    QApplication::processEvents();
    // The new limit is 0.65 * 600 = 390; the existing bubble has to shrink to it without new
    // messages being set.
    EXPECT_LE(large->width(), 390);
}

// Scrolls the list so that its end is `distance` pixels below the visible part.
void scrollAwayFromEnd(ChatBubbleList* list, int distance)
{
    QScrollBar* bar = list->verticalScrollBar();
    // The scroll bar clamps its value, so a distance larger than its maximum would simply end at
    // the top.
    bar->setValue(bar->maximum() - distance);
}

template <typename Panel>
void checkAutoScroll(Panel* panel)
{
    QList<ChatMessage> messages;
    // Forty rows are meant to overflow the panel; without a scroll range the steps below would
    // test nothing.
    for (int i = 0; i < 40; ++i)
        messages.append(text(QString::number(i), i % 2 ? "user" : "assistant", QStringLiteral("message %1").arg(i)));
    panel->setEnabledState(true);
    panel->setMessages(messages);
    ChatBubbleList* list = panel->messageList();
    // Waits for the layout to provide more range than the largest distance used below, which is
    // 120.
    QTRY_VERIFY_WITH_TIMEOUT(list->verticalScrollBar()->maximum() > 300, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(list->distanceFromEnd(), 0, 5000);

    // Near the end: a new message keeps the end in view.
    scrollAwayFromEnd(list, 40);
    // 40 pixels is within kFollowDistance, so the list has to return to the very end and not just
    // keep its distance.
    messages.append(text("new1", "assistant", "new message"));
    panel->setMessages(messages);
    QTRY_COMPARE_WITH_TIMEOUT(list->distanceFromEnd(), 0, 5000);

    // Streamed pieces of the last message too.
    messages.last().content += QStringLiteral("\nwith\nmore\nlines");
    // No row is added here: the last one grows by three lines, and its new bottom edge must come
    // into view.
    panel->setMessages(messages);
    QTRY_COMPARE_WITH_TIMEOUT(list->distanceFromEnd(), 0, 5000);

    // Reading older messages: new ones do not pull the list down.
    scrollAwayFromEnd(list, 120);
    // At 120 pixels the reader is beyond the follow distance, so this value has to stay exactly as
    // it is.
    const int reading = list->verticalScrollBar()->value();
    messages.append(text("new2", "assistant", "another"));
    panel->setMessages(messages);
    // There is no change to wait for when nothing should move, so a fixed pause gives an unwanted
    // scroll time to happen.
    QTest::qWait(50);
    EXPECT_EQ(list->verticalScrollBar()->value(), reading);
    // The new row is added below the visible part, so the distance can grow past 120 but must not
    // shrink.
    EXPECT_GE(list->distanceFromEnd(), 120);

    // Exactly 80 pixels away counts as reading.
    scrollAwayFromEnd(list, ChatBubbleList::kFollowDistance);
    // Read again after the scroll, because "new2" has lengthened the list and the earlier value no
    // longer applies.
    const int atEighty = list->verticalScrollBar()->value();
    messages.append(text("new3", "assistant", "one more"));
    panel->setMessages(messages);
    QTest::qWait(50);
    EXPECT_EQ(list->verticalScrollBar()->value(), atEighty);
}

TEST_F(HumanPanel, KeepsTheNewestMessageInViewUnlessReadingOlderOnes) { checkAutoScroll(panel); }
TEST_F(AgentPanel, KeepsTheNewestMessageInViewUnlessReadingOlderOnes) { checkAutoScroll(panel); }

}  // namespace
