#include "services/agent/agent_chat_store.h"

#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class AgentChatStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The lambda reads readTime at each call. The store falls back on this clock for a message
        // whose stored time can't be parsed, so such a message loads as 2030-06-01 12:00.
        store.setClock([this] { return readTime; });
    }

    QString historyPath(const QString& file) const
    {
        return Paths::under(tmp.path()).appSupportDir + QStringLiteral("/agent_chats/") + file;
    }
    // A file that can't be opened gives empty bytes, so a missing history shows up as a failed
    // comparison.
    QByteArray historyBytes(const QString& file) const
    {
        QFile f(historyPath(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The file is closed when f goes out of scope, so the bytes are on disk before the test calls
    // load.
    void writeHistory(const QString& file, const QByteArray& bytes)
    {
        ASSERT_TRUE(store.fileFor(QStringLiteral("u"), QStringLiteral("a")).ok());  // creates the folder
        QFile f(historyPath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // tmp must stay above store, whose initializer uses its path. Destruction runs in reverse, so
    // the folder is removed after the store is gone.
    QTemporaryDir tmp;
    AgentChatStore store{Paths::under(tmp.path()).appSupportDir};
    QDateTime readTime{QDate(2030, 6, 1), QTime(12, 0)};
};

// Uses values that differ from the load defaults, such as the status "error" where a typed message
// gets "ok", so a field that was not read back is noticed.
ChatMessage voiceMessage()
{
    ChatMessage message{QStringLiteral("voice_1700000000000"), QStringLiteral("user"), QStringLiteral("打开记事本")};
    message.timestamp = QDateTime(QDate(2025, 1, 31), QTime(8, 5, 9, 123));
    message.isVoiceMessage = true;
    message.audioPath = QStringLiteral("/home/u/Documents/orvane/voice/2025/01/31/v.wav");
    message.audioDurationMs = 2300;
    message.voiceStatus = QStringLiteral("error");
    return message;
}

// Each message read from a history, or written to one, is told the place of its
// line: the bytes there decode to the same message, whatever ends the lines and
// whatever lines were damaged or written before it.
TEST_F(AgentChatStoreTest, PlacesPointAtEachMessagesOwnLine)
{
    const QString file = QStringLiteral("u__a.jsonl");
    writeHistory(file,
                 QByteArray(R"({"chatId":"1","role":"user","content":"一"})") + "\r\n" + "not json\n"
                     + R"({"chatId":"2","role":"assistant","content":"b\nc"})" + "\r"
                     + R"({"chatId":"3","role":"user","content":"x"})" + "\n\n");
    ChatMessage later{QStringLiteral("4"), QStringLiteral("assistant"), QStringLiteral("后来")};
    std::optional<HistoryPlace> laterPlace;
    store.appendSoon(QStringLiteral("u"), QStringLiteral("a"), later,
                     [&](const HistoryPlace& place) { laterPlace = place; });
    store.flush();
    ASSERT_TRUE(laterPlace);

    QList<std::pair<ChatMessage, HistoryPlace>> read;
    ASSERT_TRUE(store
                    .loadEach(QStringLiteral("u"), QStringLiteral("a"),
                              [&](ChatMessage message, const HistoryPlace& place) {
                                  read.append({message, place});
                              })
                    .ok());
    ASSERT_EQ(read.size(), 4);
    EXPECT_EQ(read.last().second.offset, laterPlace->offset);
    EXPECT_EQ(read.last().second.length, laterPlace->length);
    const QByteArray bytes = historyBytes(file);
    const QStringList ids{"1", "2", "3", "4"};
    for (qsizetype i = 0; i < read.size(); ++i) {
        const auto& [message, place] = read[i];
        EXPECT_EQ(place.path, historyPath(file));
        const std::optional<ChatMessage> again =
            AgentChatStore::decode(bytes.mid(place.offset, place.length), readTime);
        ASSERT_TRUE(again) << i;
        EXPECT_EQ(again->chatId, ids[i]) << i;
        EXPECT_EQ(again->content, message.content) << i;
    }
}

}  // namespace

// Each other UTF-16 unit becomes one underscore, so the two Chinese characters give "__". Dots
// stay but slashes go, which turns "../x/y" into the single file name ".._x_y".
TEST(AgentChatStoreNames, KeepOnlyLettersDigitsDotUnderscoreAndDash)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("u:1"), QStringLiteral("u_1")},       {QStringLiteral("a b"), QStringLiteral("a_b")},
        {QStringLiteral("Ab9._-"), QStringLiteral("Ab9._-")}, {QStringLiteral("../x/y"), QStringLiteral(".._x_y")},
        {QStringLiteral("代理"), QStringLiteral("__")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(AgentChatStore::safe(in), out) << in.toStdString();
}

TEST_F(AgentChatStoreTest, FileNameJoinsBothSafeNames)
{
    const auto path = store.fileFor(QStringLiteral("u:1"), QStringLiteral("a b"));
    ASSERT_TRUE(path.ok());
    ASSERT_TRUE(path.value().has_value());
    EXPECT_EQ(*path.value(), historyPath(QStringLiteral("u_1__a_b.jsonl")));
    // Asking for the name is enough to create the folder; nothing has been appended yet.
    EXPECT_TRUE(QFileInfo(QFileInfo(*path.value()).path()).isDir());
}

TEST_F(AgentChatStoreTest, NothingIsStoredOrLoadedWithoutBothIds)
{
    const ChatMessage message{QStringLiteral("c"), QStringLiteral("user"), QStringLiteral("hi")};
    EXPECT_TRUE(store.append(QStringLiteral("u"), QString(), message).ok());
    EXPECT_TRUE(store.append(QString(), QStringLiteral("a"), message).ok());
    // With an empty file name the path is the folder itself, so this shows that the refused
    // appends did not even create it.
    EXPECT_FALSE(QFileInfo::exists(historyPath(QString())));
    const auto loaded = store.load(QStringLiteral("u"), QString());
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded.value().isEmpty());
    // Both ids are given here but no file exists: that is an empty history, not an error.
    EXPECT_TRUE(store.load(QStringLiteral("u"), QStringLiteral("nobody")).value().isEmpty());
}

TEST_F(AgentChatStoreTest, TypedAndVoiceMessagesAreWrittenWithTheirKeysInOrder)
{
    ChatMessage typed{QStringLiteral("user_1"), QStringLiteral("user"), QStringLiteral("第一行\n第二行")};
    typed.timestamp = QDateTime(QDate(2025, 1, 31), QTime(8, 5, 9, 7));
    ASSERT_TRUE(store.append(QStringLiteral("u"), QStringLiteral("a"), typed).ok());
    ASSERT_TRUE(store.append(QStringLiteral("u"), QStringLiteral("a"), voiceMessage()).ok());

    // Inside the raw strings \n is the two-character JSON escape, which keeps a two-line message
    // on one line of the file; the plain "\n" literals end the records. Milliseconds are padded to
    // three digits, so 7 is written as .007. The voice keys appear for the voice message only.
    EXPECT_EQ(
        historyBytes(QStringLiteral("u__a.jsonl")),
        QByteArray(
            R"({"chatId":"user_1","role":"user","content":"第一行\n第二行","ts":"2025-01-31T08:05:09.007"})"
            "\n"
            R"({"chatId":"voice_1700000000000","role":"user","content":"打开记事本","ts":"2025-01-31T08:05:09.123",)"
            R"("isVoice":true,"audioPath":"/home/u/Documents/orvane/voice/2025/01/31/v.wav",)"
            R"("audioDurationMs":2300,"voiceStatus":"error"})"
            "\n"));
}

TEST_F(AgentChatStoreTest, MessagesLoadBackAsStored)
{
    ChatMessage typed{QStringLiteral("user_1"), QStringLiteral("user"), QStringLiteral("a\nb")};
    typed.timestamp = QDateTime(QDate(2025, 1, 31), QTime(8, 5, 9, 7));
    typed.isStreaming = true;  // never stored: a loaded message is finished
    ASSERT_TRUE(store.append(QStringLiteral("u"), QStringLiteral("a"), typed).ok());
    ASSERT_TRUE(store.append(QStringLiteral("u"), QStringLiteral("a"), voiceMessage()).ok());

    const auto loaded = store.load(QStringLiteral("u"), QStringLiteral("a"));
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded.value().size(), 2);
    const ChatMessage& first = loaded.value()[0];
    EXPECT_EQ(first.chatId, QStringLiteral("user_1"));
    EXPECT_EQ(first.content, QStringLiteral("a\nb"));
    EXPECT_EQ(first.timestamp, typed.timestamp);
    EXPECT_FALSE(first.isStreaming);
    EXPECT_FALSE(first.isVoiceMessage);
    EXPECT_FALSE(first.audioPath.has_value());
    EXPECT_EQ(first.voiceStatus, QStringLiteral("ok"));

    const ChatMessage& second = loaded.value()[1];
    const ChatMessage expected = voiceMessage();
    EXPECT_TRUE(second.isVoiceMessage);
    EXPECT_EQ(second.audioPath, expected.audioPath);
    EXPECT_EQ(second.audioDurationMs, expected.audioDurationMs);
    EXPECT_EQ(second.voiceStatus, QStringLiteral("error"));
    EXPECT_EQ(second.timestamp, expected.timestamp);
}

// Of the lines written here only the first and the last decode. The others are blank, not JSON,
// not an object, or hold a fractional duration, a numeric chatId or a byte that is not valid
// UTF-8. The last has no line end and still counts: its missing role becomes assistant, its
// unreadable time becomes the clock's, and a text in isVoice counts as false.
TEST_F(AgentChatStoreTest, LoadSkipsLinesThatDoNotDecodeAndKeepsFileOrder)
{
    writeHistory(QStringLiteral("u__a.jsonl"),
                 R"({"chatId":"2","role":"assistant","content":"later","ts":"2025-01-02T00:00:00.000"})"
                 "\r\n"
                 "   \n"
                 "not json\r"
                 "[1,2]\n"
                 R"({"chatId":"x","audioDurationMs":1.5})"
                 "\n"
                 R"({"chatId":5})"
                 "\n"
                 "{\"chatId\":\"bad\xff\"}\n"
                 R"({"chatId":"1","content":"earlier","ts":"not a time","isVoice":"yes"})");

    const auto loaded = store.load(QStringLiteral("u"), QStringLiteral("a"));
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded.value().size(), 2);
    EXPECT_EQ(loaded.value()[0].content, QStringLiteral("later"));
    const ChatMessage& lenient = loaded.value()[1];
    EXPECT_EQ(lenient.chatId, QStringLiteral("1"));
    EXPECT_EQ(lenient.role, QStringLiteral("assistant"));
    EXPECT_EQ(lenient.timestamp, readTime);
    EXPECT_FALSE(lenient.isVoiceMessage);
}

TEST_F(AgentChatStoreTest, DeeplyNestedLinesAreSkippedLikeAnyUnreadableLine)
{
    // Nesting this deep could exhaust the stack of a parser that recurses per level. It is tried
    // inside an otherwise valid message and as a bare array, and the lines around both must
    // survive.
    const QByteArray deep = QByteArray(300000, '[') + QByteArray(300000, ']');
    writeHistory(QStringLiteral("u__a.jsonl"),
                 R"({"chatId":"1","content":"before"})"
                 "\n"
                 R"({"chatId":"deep","content":"x","extra":)"
                     + deep + "}\n" + deep
                     + "\n"
                       R"({"chatId":"2","content":"after"})"
                       "\n");
    const auto loaded = store.load(QStringLiteral("u"), QStringLiteral("a"));
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded.value().size(), 2);
    EXPECT_EQ(loaded.value()[0].content, QStringLiteral("before"));
    EXPECT_EQ(loaded.value()[1].content, QStringLiteral("after"));
}

TEST_F(AgentChatStoreTest, TimestampsWithMicrosecondsOrAZoneAreRead)
{
    writeHistory(QStringLiteral("u__a.jsonl"),
                 R"({"chatId":"1","ts":"2025-01-31T08:05:09.123456"})"
                 "\n"
                 R"({"chatId":"2","ts":"2025-01-31T08:05:09Z"})"
                 "\n");
    const auto loaded = store.load(QStringLiteral("u"), QStringLiteral("a"));
    ASSERT_EQ(loaded.value().size(), 2);
    // Digits beyond milliseconds are cut: .123456 becomes 123. A time without a zone is local
    // time, while the Z below means UTC.
    EXPECT_EQ(loaded.value()[0].timestamp, QDateTime(QDate(2025, 1, 31), QTime(8, 5, 9, 123)));
    EXPECT_EQ(loaded.value()[1].timestamp, QDateTime(QDate(2025, 1, 31), QTime(8, 5, 9), Qt::UTC));
}

TEST(AgentChatStoreFailures, AFolderThatCannotBeCreatedIsAnError)
{
    QTemporaryDir tmp;
    // Opening and closing leaves an empty file on disk, so no directory can be made at that path.
    QFile blocker(tmp.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AgentChatStore store(blocker.fileName());  // a file where the folder should be
    const ChatMessage message{QStringLiteral("c"), QStringLiteral("user"), QStringLiteral("hi")};
    EXPECT_FALSE(store.append(QStringLiteral("u"), QStringLiteral("a"), message).ok());
    // Load must report the failure too, as an empty list would look like an agent without history.
    EXPECT_FALSE(store.load(QStringLiteral("u"), QStringLiteral("a")).ok());
}
