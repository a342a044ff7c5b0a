#include "services/engineer/human_chat_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

ChatMessage message(const QString& chatId, const QString& role, const QString& content)
{
    ChatMessage m{chatId, role, content};
    m.timestamp = QDateTime(QDate(2025, 3, 1), QTime(9, 5, 7, 123), Qt::LocalTime);
    return m;
}

// Lets the event loop turn: the lines appended during a turn are written at its end.
void endTurn() { QCoreApplication::processEvents(); }

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

class HumanChatStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    HumanChatStore store{dir.path()};
};

TEST_F(HumanChatStoreTest, LineHasKeysInOrderAndLocalTimestamp)
{
    ASSERT_TRUE(store.append(QStringLiteral("abc"), message("hc_1", "user", "你好/\"x\"")).ok());
    endTurn();
    const QStringList lines = readLines(dir.path() + "/human_chats/abc.jsonl");
    ASSERT_EQ(lines.size(), 2);  // one line and the final line feed
    EXPECT_EQ(
        lines[0],
        QStringLiteral(R"({"chatId":"hc_1","role":"user","content":"你好/\"x\"","ts":"2025-03-01T09:05:07.123"})"));
    EXPECT_EQ(lines[1], QString());
}

TEST_F(HumanChatStoreTest, LineBreaksStayInsideOneLine)
{
    ASSERT_TRUE(store.append(QStringLiteral("k"), message("c", "engineer", "a\nb")).ok());
    endTurn();
    const QStringList lines = readLines(store.filePathFor(QStringLiteral("k")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(R"("content":"a\nb")")));
}

TEST_F(HumanChatStoreTest, SameChatIdTwiceGivesTwoLinesAndTheFileGrows)
{
    ASSERT_TRUE(store.append(QStringLiteral("k"), message("hc_5", "user", "one")).ok());
    ASSERT_TRUE(store.append(QStringLiteral("k"), message("hc_5", "user", "two")).ok());
    endTurn();
    HumanChatStore later(dir.path());  // a later run appends to the same file
    ASSERT_TRUE(later.append(QStringLiteral("k"), message("hc_6", "user", "three")).ok());
    endTurn();
    EXPECT_EQ(readLines(store.filePathFor(QStringLiteral("k"))).size(), 4);
}

TEST_F(HumanChatStoreTest, LinesOfOneTurnAreWrittenInOrderWhateverEndsTheTurn)
{
    const struct {
        const char* what;
        std::function<void(HumanChatStore&)> end;
    } cases[] = {
        {"the loop turns", [](HumanChatStore&) { endTurn(); }},
        {"flush", [](HumanChatStore& s) { s.flush(); }},
    };
    for (const auto& c : cases) {
        const QString key = QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('_'));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(store.append(key, message(QStringLiteral("c%1").arg(i), "engineer", "x")).ok());
        c.end(store);
        const QStringList lines = readLines(store.filePathFor(key));
        ASSERT_EQ(lines.size(), 4) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(lines[i].startsWith(QStringLiteral(R"({"chatId":"c%1")").arg(i))) << c.what;
    }
}

TEST_F(HumanChatStoreTest, NothingWaitingIsLostWhenTheKeyChangesOrTheStoreGoes)
{
    auto early = std::make_unique<HumanChatStore>(dir.path());
    ASSERT_TRUE(early->append(QStringLiteral("a"), message("a1", "user", "one")).ok());
    ASSERT_TRUE(early->append(QStringLiteral("b"), message("b1", "user", "two")).ok());
    ASSERT_TRUE(early->append(QStringLiteral("a"), message("a2", "user", "three")).ok());
    early.reset();  // in the same turn
    EXPECT_EQ(readLines(store.filePathFor(QStringLiteral("a"))).size(), 3);
    EXPECT_EQ(readLines(store.filePathFor(QStringLiteral("b"))).size(), 2);
}

TEST_F(HumanChatStoreTest, ABurstLargerThanTheWaitingLimitIsWrittenWithoutWaitingForTheTurn)
{
    const QString text(1000, QLatin1Char('z'));
    const int lines = static_cast<int>(HumanChatStore::kMaxWaitingBytes / text.size()) + 2;
    for (int i = 0; i < lines; ++i)
        ASSERT_TRUE(store.append(QStringLiteral("k"), message("c", "engineer", text)).ok());
    const qint64 before = QFileInfo(store.filePathFor(QStringLiteral("k"))).size();
    EXPECT_GE(before, HumanChatStore::kMaxWaitingBytes);
    endTurn();
    EXPECT_EQ(readLines(store.filePathFor(QStringLiteral("k"))).size(), lines + 1);
}

TEST_F(HumanChatStoreTest, EmptyKeyWritesNothing)
{
    ASSERT_TRUE(store.append(QString(), message("c", "user", "x")).ok());
    EXPECT_FALSE(QFile::exists(dir.path() + "/human_chats"));
}

// A history line as the JSON library writes it, which is what the files have
// always held.
QByteArray libraryLine(const ChatMessage& m)
{
    nlohmann::ordered_json line;
    line["chatId"] = m.chatId.toStdString();
    line["role"] = m.role.toStdString();
    line["content"] = m.content.toStdString();
    line["ts"] = m.timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    return QByteArray::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
}

TEST(HumanChatStoreLine, EveryKindOfTextIsWrittenAsTheJsonLibraryWritesIt)
{
    QString everyControl;
    for (char16_t unit = 0; unit < 0x20; ++unit)
        everyControl += QChar(unit);
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"empty", QString()},
        {"plain", QStringLiteral("plain text")},
        {"quotes and backslashes", QStringLiteral(R"("quoted" and \back\slashes\)")},
        {"every control", everyControl},
        {"delete and slash", QStringLiteral(" del </script> a/b")},
        {"CJK and a pair", QStringLiteral("中文 😀 end")},
        {"long with a break at the end", QString(100000, QLatin1Char('x')) + QLatin1Char('\n')},
        {"lone high surrogate", QStringLiteral("a") + high + QStringLiteral("b")},
        {"lone low surrogate at the end", QStringLiteral("a") + low},
        {"pair the wrong way round", QString(low) + high},
    };
    for (const auto& c : cases) {
        ChatMessage m = message(c.text, c.text, c.text);
        EXPECT_EQ(HumanChatStore::encodeLine(m), libraryLine(m)) << c.what;
    }
}

TEST(HumanChatStoreKey, UnsafeCharactersBecomeUnderscores)
{
    const struct {
        const char* key;
        const char* fileName;
    } cases[] = {
        {"ab:cd", "ab_cd"}, {"a b", "a_b"}, {"../x", ".._x"}, {"Az09._-", "Az09._-"}, {"设备", "__"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HumanChatStore::sanitizeKey(QString::fromUtf8(c.key)), QString::fromUtf8(c.fileName)) << c.key;
}

TEST(HumanChatStoreFolder, UncreatableFolderFailsAndWritesNothing)
{
    QTemporaryDir dir;
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    HumanChatStore store(dir.path() + "/file");  // a file where the folder should be
    EXPECT_FALSE(store.append(QStringLiteral("k"), message("c", "user", "x")).ok());
}

}  // namespace
