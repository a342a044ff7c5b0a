// The one rule for incoming JSON: a missing or null field takes its default, a
// field of another type spoils the message; numbers are truncated and clamped.

#include "models/json_reader.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace {

using json = nlohmann::json;

// One row of the table below. `name` becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores. `text` is null in the rows where `ok` is false and must
// not be read there.
struct FieldCase {
    const char* name;
    const char* object;
    bool ok;
    const char* text;  // what text("k", "fallback") reads
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class JsonReaderText : public ::testing::TestWithParam<FieldCase> {};

TEST_P(JsonReaderText, MissingOrNullIsTheDefaultAndAnotherTypeSpoilsTheMessage)
{
    const FieldCase& c = GetParam();
    const json object = parseJson(c.object);
    JsonReader read(object);
    const QString value = read.text("k", QStringLiteral("fallback"));
    EXPECT_EQ(read.ok(), c.ok);
    if (c.ok) {
        EXPECT_EQ(value, QString::fromUtf8(c.text));
    }
}

// "Empty" and "Missing" belong together: a present empty string stays empty, and only an absent or
// null field gives the fallback. The number under "other" in "Missing" does no harm, because that
// field is never asked for.
const FieldCase kTextCases[] = {
    {"Present", R"({"k":"v"})", true, "v"},          {"Empty", R"({"k":""})", true, ""},
    {"Missing", R"({"other":1})", true, "fallback"}, {"Null", R"({"k":null})", true, "fallback"},
    {"Number", R"({"k":1})", false, nullptr},        {"Bool", R"({"k":false})", false, nullptr},
    {"Array", R"({"k":["v"]})", false, nullptr},     {"Object", R"({"k":{"v":1}})", false, nullptr},
    {"NotAnObject", R"(["k","v"])", false, nullptr}, {"NotJson", R"({"k":)", false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(JsonReader, JsonReaderText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, OneWrongFieldSpoilsTheWholeMessageWhateverComesAfter)
{
    const json object = parseJson(R"({"a":1,"b":"fine"})");
    JsonReader read(object);
    (void)read.text("a");
    EXPECT_EQ(read.text("b"), QString());  // nothing is read from a spoilt message
    EXPECT_FALSE(read.ok());
}

TEST(JsonReader, IntegersAreTruncatedAndClampedNeverOverflowing)
{
    // nullopt means that no value is read and the message is spoilt. The clamp differs by kind of
    // number: 1e300 stops at 9200000000000000000, just under the qint64 maximum of
    // 9223372036854775807, while the integer 18446744073709551615 becomes that maximum itself.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"42", 42},
        {"-7.9", -7},
        {"1e300", qint64(9.2e18)},
        {"-1e300", qint64(-9.2e18)},
        {"18446744073709551615", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        // The value is pasted in as raw JSON, so the row "\"12\"" gives {"n":"12"}: digits in a
        // string are not taken for a number.
        const json object = parseJson(std::string(R"({"n":)") + value + "}");
        JsonReader read(object);
        EXPECT_EQ(read.optionalInteger("n"), expected) << value;
        EXPECT_EQ(read.ok(), expected.has_value()) << value;
    }
}

// Here 2300.5 spoils the message, whereas optionalInteger() would cut it to 2300. The stricter
// reader is for fields where a fraction is an error.
TEST(JsonReader, WholeNumbersRefuseFractions)
{
    const json whole = parseJson(R"({"n":2300})");
    JsonReader readWhole(whole);
    EXPECT_EQ(readWhole.optionalWholeNumber("n"), 2300);
    const json fraction = parseJson(R"({"n":2300.5})");
    JsonReader readFraction(fraction);
    (void)readFraction.optionalWholeNumber("n");
    EXPECT_FALSE(readFraction.ok());
}

// flag() is the exception to the type rule: the string "true" and the number 1 read as false, and
// ok() stays true after all five reads.
TEST(JsonReader, FlagsAreTrueOnlyForJsonTrueAndNeverSpoil)
{
    const json object = parseJson(R"({"t":true,"f":false,"s":"true","n":1})");
    JsonReader read(object);
    EXPECT_TRUE(read.flag("t"));
    EXPECT_FALSE(read.flag("f"));
    EXPECT_FALSE(read.flag("s"));
    EXPECT_FALSE(read.flag("n"));
    EXPECT_FALSE(read.flag("missing"));
    EXPECT_TRUE(read.ok());
}

TEST(JsonReader, BoolsAndObjectsFollowTheSameRule)
{
    const json object = parseJson(R"({"b":null,"o":{"x":1}})");
    JsonReader read(object);
    EXPECT_EQ(read.optionalBool("b"), std::nullopt);
    ASSERT_NE(read.optionalObject("o"), nullptr);
    EXPECT_EQ(read.optionalObject("missing"), nullptr);
    // Checked before the last read to show that a null bool and a missing object are both
    // harmless. Only asking for the object "o" as a bool then spoils the message.
    EXPECT_TRUE(read.ok());
    (void)read.optionalBool("o");
    EXPECT_FALSE(read.ok());
}

// Repeats `open`, puts `inner` in the middle and closes as often: nested(2) is [[]], and two
// levels of {"a": around 1 give {"a":{"a":1}}.
std::string nested(int levels, const std::string& open = "[", const std::string& inner = "",
                   const std::string& close = "]")
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

TEST(JsonDepth, NestingBeyondTheBoundIsRefusedWhileParsing)
{
    const std::string object = R"({"a":)";
    const std::pair<std::string, bool> cases[] = {
        {nested(kMaxJsonDepth), true},
        {nested(kMaxJsonDepth + 1), false},
        {nested(kMaxJsonDepth, object, "1", "}"), true},
        {nested(kMaxJsonDepth + 1, object, "1", "}"), false},
        {R"({"k":)" + nested(kMaxJsonDepth - 1) + "}", true},
        {R"({"k":)" + nested(kMaxJsonDepth) + "}", false},
        {nested(100000), false},
        // Brackets inside strings, escaped quotes among them, are text.
        {R"({"s":")" + std::string(1000, '[') + R"(\"[[[[","t":"\\"})", true},
        {std::string("]").append(nested(kMaxJsonDepth + 1)), false},
    };
    for (const auto& [text, parsed] : cases) {
        EXPECT_EQ(jsonDepthWithin(text), parsed) << text.substr(0, 80);
        EXPECT_EQ(!parseJson(text).is_discarded(), parsed) << text.substr(0, 80);
    }
}

}  // namespace
