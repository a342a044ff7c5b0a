#include "services/audit/audit_entry_writer.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

QString quoted(const QString& text)
{
    QString out;
    AuditEntryWriter::appendString(out, text);
    return out;
}

// The name becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores.
struct EscapeCase {
    const char* name;
    QString input;
    QString expected;  // the JSON literal, quotes included
};

// GoogleTest finds this by argument lookup and prints the name on failure, instead of dumping a
// value that may hold raw control characters.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, WritesTheExactLiteral) { EXPECT_EQ(quoted(GetParam().input), GetParam().expected); }

// The two halves of U+1F600: less 0x10000 that is 0xF600, whose upper ten bits 0x3D give 0xD83D
// and whose lower ten bits 0x200 give 0xDE00.
const QChar kHigh(char16_t(0xD83D));
const QChar kLow(char16_t(0xDE00));

INSTANTIATE_TEST_SUITE_P(
    AuditEntryWriter, EscapeTest,
    ::testing::Values(
        EscapeCase{"plain", QStringLiteral("abc 123"), QStringLiteral("\"abc 123\"")},
        EscapeCase{"quote_and_backslash", QStringLiteral("a\"b\\c"), QStringLiteral("\"a\\\"b\\\\c\"")},
        EscapeCase{"solidus_as_itself", QStringLiteral("/tmp/x"), QStringLiteral("\"/tmp/x\"")},
        EscapeCase{"short_escapes", QStringLiteral("\b\t\n\f\r"), QStringLiteral("\"\\b\\t\\n\\f\\r\"")},
        EscapeCase{"other_controls_lowercase_hex",
                   QString(QChar(0)) + QChar(1) + QChar(0x0B) + QChar(0x1B) + QChar(0x1F),
                   QStringLiteral("\"\\u0000\\u0001\\u000b\\u001b\\u001f\"")},
        EscapeCase{"terminal_colour", QStringLiteral("\x1b[33mx\x1b[0m"), QStringLiteral("\"\\u001b[33mx\\u001b[0m\"")},
        EscapeCase{"delete_and_space_as_themselves", QStringLiteral(" \x7f"), QStringLiteral("\" \x7f\"")},
        EscapeCase{"non_ascii_as_itself", QStringLiteral("中文é…“”\u202f\u2065"),
                   QStringLiteral("\"中文é…“”\u202f\u2065\"")},
        EscapeCase{"line_separators_escaped", QStringLiteral("a\u2028b\u2029"), QStringLiteral("\"a\\u2028b\\u2029\"")},
        EscapeCase{"direction_controls_escaped", QStringLiteral("\u202etxt.exe\u202a\u202d\u200e\u200f\u2066\u2069"),
                   QStringLiteral("\"\\u202etxt.exe\\u202a\\u202d\\u200e\\u200f\\u2066\\u2069\"")},
        EscapeCase{"surrogate_pair_as_itself", QString(kHigh) + kLow,
                   QStringLiteral("\"") + kHigh + kLow + QStringLiteral("\"")},
        EscapeCase{"lone_high_surrogate", QStringLiteral("a") + kHigh, QStringLiteral("\"a\\ud83d\"")},
        EscapeCase{"lone_low_surrogate", QString(kLow) + QStringLiteral("b"), QStringLiteral("\"\\ude00b\"")},
        EscapeCase{"pair_in_wrong_order", QString(kLow) + kHigh, QStringLiteral("\"\\ude00\\ud83d\"")},
        EscapeCase{"cut_inside_a_pair", AuditEntryWriter::cut(QStringLiteral("ab") + kHigh + kLow, 3),
                   QStringLiteral("\"ab\\ud83d…[截断]\"")}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
    qsizetype length;
    qsizetype limit;
    bool cut;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << "length " << c.length << " limit " << c.limit; }

class CutTest : public ::testing::TestWithParam<CutCase> {};

// The limit itself still fits. Five characters with a limit of 4 give four characters plus the
// mark, so a cut result may be longer than the limit.
TEST_P(CutTest, KeepsTextAtTheLimitAndCutsLongerText)
{
    const CutCase c = GetParam();
    const QString text(c.length, QLatin1Char('x'));
    const QString result = AuditEntryWriter::cut(text, c.limit);
    if (c.cut)
        EXPECT_EQ(result, QString(c.limit, QLatin1Char('x')) + QStringLiteral("…[截断]"));
    else
        EXPECT_EQ(result, text);
}

INSTANTIATE_TEST_SUITE_P(AuditEntryWriter, CutTest,
                         ::testing::Values(CutCase{0, 4, false}, CutCase{4, 4, false}, CutCase{5, 4, true},
                                           CutCase{8192, 8192, false}, CutCase{8193, 8192, true}));

// Limits count UTF-16 units, not visible characters. Two emoji fill a limit of 4 exactly, and the
// x after them is the fifth unit and forces the cut.
TEST(AuditEntryWriter, CountsCharactersOutsideTheBasicPlaneAsTwoUnits)
{
    const QString emoji = QString(kHigh) + kLow;
    EXPECT_EQ(AuditEntryWriter::cut(emoji + emoji, 4), emoji + emoji);
    EXPECT_EQ(AuditEntryWriter::cut(emoji + emoji + QStringLiteral("x"), 4), emoji + emoji + QStringLiteral("…[截断]"));
}

TEST(AuditEntryWriter, TimestampIsUtcWithMillisecondsAndZ)
{
    const QDateTime utc(QDate(2024, 3, 3), QTime(9, 5, 7, 42), Qt::UTC);
    EXPECT_EQ(AuditEntryWriter::timestamp(utc), QStringLiteral("2024-03-03T09:05:07.042Z"));
    // At two hours ahead of UTC, 01:00 on the 3rd is 23:00 on the 2nd, so the conversion must
    // carry into the date as well.
    const QDateTime plusTwo(QDate(2024, 3, 3), QTime(1, 0, 0, 0), QTimeZone(2 * 3600));
    EXPECT_EQ(AuditEntryWriter::timestamp(plusTwo), QStringLiteral("2024-03-02T23:00:00.000Z"));
}

TEST(AuditEntryWriter, LineHasKeysInOrderAndLeavesOutAbsentValues)
{
    QString line;
    // Keys come out in the order given, the second list after the first. The absent "c" disappears
    // with its comma rather than being written as null.
    AuditEntryWriter::appendLine(line, {{"a", QStringLiteral("x")}, {"b", qint64(-7)}},
                                 {{"c", AuditEntryWriter::optional(std::nullopt)}, {"d", true}, {"e", false}});
    EXPECT_EQ(line, QStringLiteral("{\"a\":\"x\",\"b\":-7,\"d\":true,\"e\":false}\n"));
}

// Whatever the shell prints, decoded as UTF-8, becomes a line that any JSON
// reader accepts and that gives back the same text.
TEST(AuditEntryWriter, ArbitraryTerminalBytesRoundTrip)
{
    // A fixed seed repeats the same byte sequences on each run with the same C library, so a
    // failing round can be reproduced.
    std::srand(7);
    for (int round = 0; round < 200; ++round) {
        QByteArray bytes(1 + std::rand() % 300, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(std::rand() % 256);
        // Decoding replaces invalid sequences with U+FFFD, so the comparison below is with the
        // decoded text and not with the original bytes.
        const QString text = QString::fromUtf8(bytes);
        QString line;
        AuditEntryWriter::appendLine(line, {{"data", text}});
        ASSERT_TRUE(line.endsWith(QLatin1Char('\n')));
        // The log holds one entry per line; a raw line feed from the terminal data would split the
        // entry in two.
        ASSERT_EQ(line.count(QLatin1Char('\n')), 1);
        // With exceptions turned off, bad input gives a discarded value, and the assertion can
        // print the offending line.
        const auto parsed = nlohmann::json::parse(line.toStdString(), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line.toStdString();
        EXPECT_EQ(QString::fromStdString(parsed["data"].get<std::string>()), text);
    }
}

// Terminal output is escaped straight from its UTF-8 bytes, skipping plain
// stretches a word at a time; wherever a character that needs escaping falls
// (inside a word, on its edges, in the tail), the literal is the one the text
// writer makes.
TEST(AuditEntryWriter, Utf8OutputIsEscapedAsTheTextWriterDoes)
{
    const QList<QByteArray> specials = {"\r",           "\n",           "\x1b",         "\x01",         "\x1f",
                                        "\"",           "\\",           "\x7f",         "中",           "\xc3\xa9",
                                        "\xe2\x80\xa8", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x80\xa6", "\xe2\x80\x8e"};
    for (const QByteArray& special : specials) {
        for (int at = 0; at <= 19; ++at) {
            const QByteArray bytes = QByteArray(at, 'a') + special + QByteArray(19 - at, 'b');
            QByteArray fromBytes;
            AuditEntryWriter::appendUtf8String(fromBytes, bytes);
            QByteArray fromText;
            AuditEntryWriter::appendString(fromText, QString::fromUtf8(bytes));
            EXPECT_EQ(fromBytes, fromText) << special.toHex().toStdString() << " at " << at;
        }
    }
}

}  // namespace
