// The conversation as its list shows it: the window's own lines stand where
// they were added, between the messages, through appends, streamed changes and
// a conversation replaced under them; each change is reported from the first
// shown line it touched.
#include "ui/chat/chat_with_markers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class ChatWithMarkersTest : public ::testing::Test {
protected:
    void addMessage(const QString& text)
    {
        messages.append(ChatMessage{text, QStringLiteral("engineer"), text});
        shown.messagesChanged(static_cast<int>(messages.size()) - 1);
    }
    void addMarker(const QString& text)
    {
        ChatMessage line{QStringLiteral("marker_") + text, QString(), text};
        line.isMarker = true;
        markers.append(ChatMarker{messages.size(), line});
        shown.markersChanged();
    }
    QStringList shownTexts() const
    {
        QStringList texts;
        for (const ChatMessage& line : shown.shown())
            texts.append(line.isMarker ? QStringLiteral("[") + line.content + QStringLiteral("]") : line.content);
        return texts;
    }
    int lastChangeFrom() const { return changes.isEmpty() ? -1 : changes.last().at(0).toInt(); }

    QList<ChatMessage> messages;
    QList<ChatMarker> markers;
    ChatWithMarkers shown{[this]() -> const QList<ChatMessage>& { return messages; },
                          [this]() -> const QList<ChatMarker>& { return markers; }};
    QSignalSpy changes{&shown, &ChatWithMarkers::shownChanged};
};

TEST_F(ChatWithMarkersTest, MarkersStandBetweenTheMessagesWhereTheyWereAdded)
{
    addMarker(QStringLiteral("joined"));
    EXPECT_EQ(lastChangeFrom(), 0);
    addMessage(QStringLiteral("a"));
    EXPECT_EQ(lastChangeFrom(), 1);
    addMessage(QStringLiteral("b"));
    addMarker(QStringLiteral("left"));
    EXPECT_EQ(lastChangeFrom(), 3);
    addMarker(QStringLiteral("joined again"));
    EXPECT_EQ(lastChangeFrom(), 4);
    addMessage(QStringLiteral("c"));
    EXPECT_EQ(lastChangeFrom(), 5);
    EXPECT_EQ(shownTexts(), (QStringList{"[joined]", "a", "b", "[left]", "[joined again]", "c"}));
}

TEST_F(ChatWithMarkersTest, AChangedMessageIsReportedAtItsShownPlaceAndKeepsTheMarkersBeforeIt)
{
    addMessage(QStringLiteral("a"));
    addMarker(QStringLiteral("paired"));
    addMessage(QStringLiteral("reply"));
    messages[1].content = QStringLiteral("reply, streamed on");
    shown.messagesChanged(1);
    EXPECT_EQ(lastChangeFrom(), 2);
    EXPECT_EQ(shownTexts(), (QStringList{"a", "[paired]", "reply, streamed on"}));
}

TEST_F(ChatWithMarkersTest, AConversationReplacedUnderTheMarkersKeepsThemAfterItOnceTheyMove)
{
    addMarker(QStringLiteral("paired"));
    addMessage(QStringLiteral("new"));
    // A stored conversation replaces the list; its owner then moves the lines
    // of this run to its end.
    messages = {ChatMessage{QStringLiteral("o1"), QStringLiteral("user"), QStringLiteral("old 1")},
                ChatMessage{QStringLiteral("o2"), QStringLiteral("user"), QStringLiteral("old 2")}};
    shown.messagesChanged(0);
    EXPECT_EQ(lastChangeFrom(), 1);  // the line before the first message stays
    markers[0].before = messages.size();
    shown.markersChanged();
    EXPECT_EQ(lastChangeFrom(), 0);
    EXPECT_EQ(shownTexts(), (QStringList{"old 1", "old 2", "[paired]"}));
}

// Messages that gave up their text: the shown list lets go of it too (and so
// of its memory), reports nothing, and reads each back through the session by
// the message's own index, markers or not.
TEST_F(ChatWithMarkersTest, DroppedTextsAreLetGoAndReadBackByTheMessagesOwnIndex)
{
    addMarker(QStringLiteral("joined"));
    addMessage(QStringLiteral("a"));
    addMarker(QStringLiteral("left"));
    addMarker(QStringLiteral("joined again"));
    addMessage(QStringLiteral("b"));
    addMessage(QStringLiteral("c"));
    QList<qsizetype> asked;
    shown.setReadBack([&](qsizetype index) -> Result<ChatMessage> {
        asked.append(index);
        return ChatMessage{QString(), QString(), QStringLiteral("whole %1").arg(index)};
    });
    for (int i : {0, 1}) {
        messages[i].content.clear();
        messages[i].isEvicted = true;
    }
    const qsizetype reportsBefore = changes.size();
    shown.messagesDropped(0, 2);
    EXPECT_EQ(changes.size(), reportsBefore);
    EXPECT_EQ(shownTexts(), (QStringList{"[joined]", "", "[left]", "[joined again]", "", "c"}));
    EXPECT_EQ(shown.readBack(1).value().content, QStringLiteral("whole 0"));
    EXPECT_EQ(shown.readBack(4).value().content, QStringLiteral("whole 1"));
    EXPECT_EQ(shown.readBack(2).value().content, QStringLiteral("left"));
    EXPECT_EQ(shown.readBack(5).value().content, QStringLiteral("c"));
    EXPECT_EQ(asked, (QList<qsizetype>{0, 1}));
    EXPECT_FALSE(shown.readBack(6).ok());
}

}  // namespace
