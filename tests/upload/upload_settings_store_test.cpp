#include "services/uploads/upload_settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class UploadSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_paths = Paths::under(m_tmp.path());
    }

    QString filePath() const { return m_paths.appSupportDir + QStringLiteral("/upload_settings.json"); }

    // Creates the application folder first, because no store has saved yet when this runs. The
    // file is closed on return, so a following load() sees the whole text.
    void writeFile(const QByteArray& text) const
    {
        ASSERT_TRUE(QDir().mkpath(m_paths.appSupportDir));
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // A missing file reads as empty, which then fails the comparison with the expected text.
    QByteArray readFile() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_tmp;
    Paths m_paths;
};

// One file content and the settings expected after loading it.
struct LoadCase {
    const char* name;
    const char* file;  // null: no settings file
    bool allowUpload;
    const char* root;  // null: the default root
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class UploadSettingsLoad : public UploadSettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(UploadSettingsLoad, ReadsLeniently)
{
    const LoadCase& c = GetParam();
    if (c.file)
        writeFile(c.file);
    UploadSettingsStore store(m_paths);
    store.load();
    EXPECT_EQ(store.allowUpload(), c.allowUpload);
    EXPECT_EQ(store.resolvedUploadRoot(),
              c.root ? QString::fromUtf8(c.root) : QDir::toNativeSeparators(m_paths.downloadsDir));
}

// Settings that would be read, were they not nested far too deep.
const std::string kDeepSettings =
    R"({"allowUpload":false,"uploadRoot":"/data/in","x":)" + std::string(300000, '[') + std::string(300000, ']') + "}";

const LoadCase kLoadCases[] = {
    {"NoFile", nullptr, true, nullptr},
    {"SavedDefaults", R"({"allowUpload":true,"uploadRoot":null})", true, nullptr},
    {"DisabledWithoutRoot", R"({"allowUpload":false})", false, nullptr},
    {"BothSet", R"({"allowUpload":false,"uploadRoot":"/data/in"})", false, "/data/in"},
    {"NullAllowMeansAllowed", R"({"allowUpload":null,"uploadRoot":"/data/in"})", true, "/data/in"},
    {"AllowAsStringLoadsNothing", R"({"allowUpload":"no","uploadRoot":"/data/in"})", true, nullptr},
    {"RootAsNumberKeepsAllow", R"({"allowUpload":false,"uploadRoot":7})", false, nullptr},
    {"EmptyRootIsDefault", R"({"allowUpload":true,"uploadRoot":""})", true, nullptr},
    {"TrailingBackslashKept", R"({"uploadRoot":"D:\\up\\"})", true, "D:\\up\\"},
    {"RootNotTrimmed", R"({"uploadRoot":" /data/in "})", true, " /data/in "},
    {"NotJson", "allowUpload=false", true, nullptr},
    {"NotAnObject", "[false]", true, nullptr},
    {"EmptyFile", "", true, nullptr},
    {"NestedTooDeepIsNotJson", kDeepSettings.c_str(), true, nullptr},
};

INSTANTIATE_TEST_SUITE_P(UploadSettingsStore, UploadSettingsLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadSettingsTest, SavesTheExactFileAndReadsItBack)
{
    UploadSettingsStore store(m_paths);
    ASSERT_TRUE(store.save().ok());  // also creates the missing application folder
    // Compared byte by byte, which fixes the key order, the absence of spaces and the explicit
    // null for a folder that is not set.
    EXPECT_EQ(readFile(), QByteArray(R"({"allowUpload":true,"uploadRoot":null})"));

    store.setAllowUpload(false);
    store.setUploadRoot(QStringLiteral("/data/收件"));
    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(readFile(), QStringLiteral(R"({"allowUpload":false,"uploadRoot":"/data/收件"})").toUtf8());

    UploadSettingsStore reloaded(m_paths);
    reloaded.load();
    EXPECT_FALSE(reloaded.allowUpload());
    EXPECT_EQ(reloaded.resolvedUploadRoot(), QStringLiteral("/data/收件"));
}

TEST_F(UploadSettingsTest, ClearedFolderIsSavedAsNullAndTheDefaultAppliesAgain)
{
    writeFile(R"({"allowUpload":true,"uploadRoot":"/data/in"})");
    UploadSettingsStore store(m_paths);
    store.load();
    store.setUploadRoot(std::nullopt);
    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(readFile(), QByteArray(R"({"allowUpload":true,"uploadRoot":null})"));

    UploadSettingsStore reloaded(m_paths);
    reloaded.load();
    EXPECT_EQ(reloaded.uploadRoot(), std::nullopt);
    EXPECT_EQ(reloaded.resolvedUploadRoot(), QDir::toNativeSeparators(m_paths.downloadsDir));
}

TEST_F(UploadSettingsTest, SaveReportsAFolderThatCannotBeCreated)
{
    // A plain file where the application folder should be.
    QFile blocker(m_paths.appSupportDir);
    // With a file of that name in place the folder cannot be created, so save() has to fail.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UploadSettingsStore store(m_paths);
    EXPECT_FALSE(store.save().ok());
    EXPECT_TRUE(store.allowUpload());  // the in-memory value still applies
}

}  // namespace
