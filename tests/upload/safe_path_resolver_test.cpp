#include "services/uploads/safe_path_resolver.h"

#include <gtest/gtest.h>

namespace {

struct ResolveCase {
    const char* name;
    QString relativePath;
    // Components of the accepted path below the root, joined by "|"; null when refused.
    const char* accepted;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name on
// failure; without it the struct would be dumped as raw bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

// These must stay above kCases: its rows copy them during dynamic initialization, which runs top
// to bottom within a source file.
const QString kLong255 = QString(255, QLatin1Char('a'));
const QString kLong256 = QString(256, QLatin1Char('a'));

const ResolveCase kCases[] = {
    {"empty", QString(), nullptr},
    {"single slash", QStringLiteral("/"), nullptr},
    {"two backslashes", QStringLiteral("\\\\"), nullptr},
    {"leading slash", QStringLiteral("/a.txt"), "a.txt"},
    {"leading backslash", QStringLiteral("\\a.txt"), "a.txt"},
    {"trailing slash", QStringLiteral("a.txt/"), "a.txt"},
    {"empty component", QStringLiteral("a//b.txt"), nullptr},
    {"dot component", QStringLiteral("./a.txt"), nullptr},
    {"dot dot inside", QStringLiteral("a/../b.txt"), nullptr},
    {"dot dot alone", QStringLiteral(".."), nullptr},
    {"dot dot backslash", QStringLiteral("..\\escape.txt"), nullptr},
    {"device CON", QStringLiteral("CON"), nullptr},
    {"device with extension", QStringLiteral("con.txt"), nullptr},
    {"device mixed case", QStringLiteral("Lpt9.log"), nullptr},
    {"device as folder", QStringLiteral("nul/a.txt"), nullptr},
    {"device prefix is fine", QStringLiteral("console.txt"), "console.txt"},
    {"COM10 is fine", QStringLiteral("COM10"), "COM10"},
    {"device before last dot only", QStringLiteral("con.tar.gz"), "con.tar.gz"},
    {"trailing dot", QStringLiteral("a."), nullptr},
    {"trailing space", QStringLiteral("a "), nullptr},
    {"only dots", QStringLiteral("..."), nullptr},
    {"folder with trailing dot", QStringLiteral("dir./a.txt"), nullptr},
    {"folder with trailing space", QStringLiteral("dir /a.txt"), nullptr},
    {"device with trailing space", QStringLiteral("nul "), nullptr},
    {"leading dot and space are fine", QStringLiteral(" .profile"), " .profile"},
    {"chinese characters", QStringLiteral("报告.txt"), nullptr},
    {"colon", QStringLiteral("a:b"), nullptr},
    {"drive letter", QStringLiteral("C:\\Windows\\x.dll"), nullptr},
    {"comma", QStringLiteral("a,b.txt"), nullptr},
    {"plus", QStringLiteral("a+b"), nullptr},
    {"trailing newline", QStringLiteral("a.txt\n"), nullptr},
    {"newline inside", QStringLiteral("a\nb.txt"), nullptr},
    {"allowed punctuation", QStringLiteral("My File (2)_v-1.txt"), "My File (2)_v-1.txt"},
    {"255 characters", kLong255, "LONG255"},
    {"256 characters", kLong256, nullptr},
    {"mixed separators", QStringLiteral("dir\\sub/file.txt"), "dir|sub|file.txt"},
    {"nested folders", QStringLiteral("reports/2024/a.txt"), "reports|2024|a.txt"},
};

// Needs a non-null `accepted`. With root "/srv/up" and separator '/', "dir|sub|file.txt" becomes
// "/srv/up/dir/sub/file.txt".
QString expectedPath(const QString& root, const char* accepted, QChar separator)
{
    QString below = QString::fromUtf8(accepted);
    // The table holds plain C strings, so the 255-character name is written as a marker and
    // swapped for the real value here.
    if (below == QLatin1String("LONG255"))
        below = kLong255;
    return root + separator + below.split(QLatin1Char('|')).join(separator);
}

class ResolveTable : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTable, WindowsRootWithBackslashes)
{
    const ResolveCase& c = GetParam();
    const PathResolveResult result = SafePathResolver::resolve(QStringLiteral("D:\\up"), c.relativePath, u'\\');
    // A refusal must leave the path unset and set the error code. The early return keeps a null
    // `accepted` away from expectedPath.
    if (!c.accepted) {
        EXPECT_FALSE(result.fullPath.has_value());
        EXPECT_EQ(result.errorCode, QStringLiteral("INVALID_FILENAME"));
        return;
    }
    EXPECT_FALSE(result.errorCode.has_value());
    // Comparing an optional with a plain value also fails when the optional is empty, so no
    // separate has_value check is needed.
    EXPECT_EQ(result.fullPath, expectedPath(QStringLiteral("D:\\up"), c.accepted, u'\\'));
}

// Backslashes in the input still split components here: "dir\sub/file.txt" must come out with '/'
// throughout.
TEST_P(ResolveTable, PosixRootWithSlashes)
{
    const ResolveCase& c = GetParam();
    const PathResolveResult result = SafePathResolver::resolve(QStringLiteral("/srv/up"), c.relativePath, u'/');
    if (!c.accepted) {
        EXPECT_FALSE(result.fullPath.has_value());
        EXPECT_EQ(result.errorCode, QStringLiteral("INVALID_FILENAME"));
        return;
    }
    EXPECT_EQ(result.fullPath, expectedPath(QStringLiteral("/srv/up"), c.accepted, u'/'));
}

// Test names may hold only letters, digits and underscores and must be unique, so "dot dot inside"
// becomes "dot_dot_inside". Two row names that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(SafePathResolver, ResolveTable, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    // The cast matters because passing a negative char to isalnum is undefined behaviour.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

struct RootCase {
    QString root;
    QChar separator;
    QString expected;
};

// One separator is dropped and one is added back when joining, so "/srv/up//" keeps its double
// slash, and the bare root "/" yields "/a.txt" rather than "//a.txt".
TEST(SafePathResolver, RemovesExactlyOneTrailingSeparatorFromTheRoot)
{
    const RootCase cases[] = {
        {QStringLiteral("D:\\up\\"), u'\\', QStringLiteral("D:\\up\\a.txt")},
        {QStringLiteral("D:\\up\\\\"), u'\\', QStringLiteral("D:\\up\\\\a.txt")},
        {QStringLiteral("D:\\"), u'\\', QStringLiteral("D:\\a.txt")},
        {QStringLiteral("/srv/up/"), u'/', QStringLiteral("/srv/up/a.txt")},
        {QStringLiteral("/srv/up//"), u'/', QStringLiteral("/srv/up//a.txt")},
        {QStringLiteral("/"), u'/', QStringLiteral("/a.txt")},
    };
    for (const RootCase& c : cases) {
        EXPECT_EQ(SafePathResolver::resolve(c.root, QStringLiteral("a.txt"), c.separator).fullPath, c.expected)
            << c.root.toStdString();
    }
}

// Ignoring case when matching device names must not leak into the result, which keeps the spelling
// it was given.
TEST(SafePathResolver, KeepsTheCaseOfRootAndComponents)
{
    EXPECT_EQ(SafePathResolver::resolve(QStringLiteral("D:\\Up"), QStringLiteral("Dir/A.TXT"), u'\\').fullPath,
              QStringLiteral("D:\\Up\\Dir\\A.TXT"));
}

// An identifier is a single component, so "a/b" and "a\b" are refused here instead of being split
// into folders as resolve does.
TEST(SafePathResolver, UploadIdentifierComponentRules)
{
    EXPECT_TRUE(SafePathResolver::isSafeComponent(QStringLiteral("3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b")));
    const QString refused[] = {QString(),
                               QStringLiteral("."),
                               QStringLiteral(".."),
                               QStringLiteral("AUX"),
                               QStringLiteral("com1.part"),
                               QStringLiteral("a/b"),
                               QStringLiteral("a\\b"),
                               QStringLiteral("é"),
                               kLong256};
    for (const QString& id : refused)
        EXPECT_FALSE(SafePathResolver::isSafeComponent(id)) << id.toStdString();
}

}  // namespace
