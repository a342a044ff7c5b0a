// The Windows side of the platform layer, built for Windows only: cmd.exe's
// command line and its output in the system code page, owner-only access
// lists, reparse points never followed, moves that never replace, real paths,
// the version record and the per-user folders.
#include "platform/code_page_win.h"
#include "platform/file_ops.h"
#include "platform/os_facts.h"
#include "platform/owner_only_security_win.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "support/platform_skips.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

// --- The system code page -------------------------------------------------

struct CodePageCase {
    const char* name;
    unsigned codePage;
    QByteArray bytes;
    QString text;
};
void PrintTo(const CodePageCase& c, std::ostream* out) { *out << c.name; }

class CodePage : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePage, DecodesTheBytesOfThatPage)
{
    const CodePageCase& c = GetParam();
    EXPECT_EQ(decodeCodePage(c.bytes, c.codePage), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CodePage,
    ::testing::Values(CodePageCase{"Gbk", 936, QByteArray("\xD6\xD0\xCE\xC4 ok"), QStringLiteral("中文 ok")},
                      // A stream cut after the first byte of a character: the half is left out.
                      CodePageCase{"GbkCutInTwo", 936, QByteArray("\xD6\xD0\xCE"), QStringLiteral("中")},
                      CodePageCase{"WesternEuropean", 1252, QByteArray("caf\xE9"), QStringLiteral("café")},
                      CodePageCase{"Utf8", 65001, QByteArray("caf\xC3\xA9"), QStringLiteral("café")}),
    [](const ::testing::TestParamInfo<CodePageCase>& info) { return info.param.name; });

// --- cmd.exe /c ---------------------------------------------------------------

std::optional<ShellCommandOutcome> runCommand(const QString& command, int timeoutMs = 30000)
{
    QObject context;
    std::optional<ShellCommandOutcome> outcome;
    ProcessRunner::runShellCommand(command, timeoutMs, &context,
                                   [&](ShellCommandOutcome result) { outcome = std::move(result); });
    QTest::qWaitFor([&] { return outcome.has_value(); }, timeoutMs + 30000);
    return outcome;
}

struct CommandCase {
    const char* name;
    const char* command;
    int exitCode;
    const char* stdoutText;
    const char* stderrText;
};
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CmdCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CmdCommand, ReachesCmdExeAsTyped)
{
    const CommandCase& c = GetParam();
    const std::optional<ShellCommandOutcome> outcome = runCommand(QString::fromUtf8(c.command));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->end, ShellCommandOutcome::End::Exited) << outcome->errorText.toStdString();
    EXPECT_EQ(outcome->exitCode, c.exitCode);
    EXPECT_EQ(outcome->stdoutText.toStdString(), c.stdoutText);
    EXPECT_EQ(outcome->stderrText.toStdString(), c.stderrText);
}

INSTANTIATE_TEST_SUITE_P(Windows, CmdCommand,
                         ::testing::Values(CommandCase{"Plain", "echo hi", 0, "hi\r\n", ""},
                                           // Quotes inside the command stay the command's: no C runtime escapes.
                                           CommandCase{"QuotesKept", "echo \"a b\"", 0, "\"a b\"\r\n", ""},
                                           CommandCase{"TwoCommands", "echo one& echo two", 0, "one\r\ntwo\r\n", ""},
                                           CommandCase{"ErrorStream", "echo oops 1>&2", 0, "", "oops \r\n"},
                                           CommandCase{"ExitCode", "exit /b 3", 3, "", ""}),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(CmdCommandLimit, ATimedOutCommandIsAnsweredAtItsLimit)
{
    // A loop that never ends by itself; the job ends it at the limit.
    const std::optional<ShellCommandOutcome> outcome = runCommand(QStringLiteral("for /l %i in (1,0,2) do @rem"), 1000);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->end, ShellCommandOutcome::End::TimedOut);
}

// --- Files ------------------------------------------------------------------

class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return QDir::toNativeSeparators(dir.filePath(name)); }
    static void writeText(const QString& file, const QByteArray& text)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    }
    static QByteArray readText(const QString& file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // A symbolic link, or none where making one needs a privilege this user lacks.
    static bool makeLink(const QString& link, const QString& target, bool folder)
    {
        const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // allow unprivileged create
        return ::CreateSymbolicLinkW(link.toStdWString().c_str(), target.toStdWString().c_str(), flags) != 0;
    }
    QTemporaryDir dir;
};

// The access list of `file`: protected, one entry, granting the current user.
::testing::AssertionResult isOwnerOnly(const QString& file)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(file.toStdWString().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "no security information";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (!(control & SE_DACL_PROTECTED))
        result = ::testing::AssertionFailure() << "the list inherits from the folder";
    else if (!dacl || dacl->AceCount != 1)
        result = ::testing::AssertionFailure() << (dacl ? dacl->AceCount : 0) << " entries";
    else {
        void* ace = nullptr;
        ::GetAce(dacl, 0, &ace);
        wchar_t* sid = nullptr;
        ::ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid);
        const QString who = sid ? QString::fromWCharArray(sid) : QString();
        ::LocalFree(sid);
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE
            || who != OwnerOnlySecurity::currentUserSid())
            result = ::testing::AssertionFailure() << "the entry is for " << who.toStdString();
    }
    ::LocalFree(descriptor);
    return result;
}

TEST_F(WindowsFiles, OwnerOnlyFilesAndFoldersHaveAnAccessListForTheUserAlone)
{
    PlatformFile file;
    ASSERT_EQ(PlatformFile::createNew(path(QStringLiteral("private.json")), file, PlatformFile::Access::OwnerOnly),
              PlatformFile::CreateOutcome::Created);
    ASSERT_TRUE(file.close().ok());
    const QString folder = path(QStringLiteral("a\\b"));
    ASSERT_TRUE(FileOps::makePrivateFolder(folder));
    writeText(path(QStringLiteral("old.json")), "{}");
    ASSERT_TRUE(FileOps::restrictFileToOwner(path(QStringLiteral("old.json"))));
    if (runningUnderWine() && !isOwnerOnly(path(QStringLiteral("private.json"))))
        GTEST_SKIP() << "not possible under Wine: it does not keep the access list set on a file";
    EXPECT_TRUE(isOwnerOnly(path(QStringLiteral("private.json"))));
    EXPECT_TRUE(isOwnerOnly(folder));
    EXPECT_TRUE(isOwnerOnly(path(QStringLiteral("a"))));
    EXPECT_TRUE(isOwnerOnly(path(QStringLiteral("old.json"))));
}

TEST_F(WindowsFiles, CreationAndSweepsNeverFollowALink)
{
    QTemporaryDir outside;
    const QString victim = QDir::toNativeSeparators(outside.filePath(QStringLiteral("victim.txt")));
    writeText(victim, "the user's own file");
    if (!makeLink(path(QStringLiteral("planted.part")), victim, false))
        GTEST_SKIP() << "symbolic links need a privilege (or developer mode) this user does not hold";
    PlatformFile file;
    const PlatformFile::CreateOutcome created = PlatformFile::createNew(path(QStringLiteral("planted.part")), file);
    if (runningUnderWine() && created == PlatformFile::CreateOutcome::Created) {
        EXPECT_EQ(readText(victim), QByteArray("the user's own file"));
        GTEST_SKIP() << "not possible under Wine: its CREATE_NEW succeeds over a symbolic link, which Windows "
                        "refuses as an existing entry";
    }
    EXPECT_EQ(created, PlatformFile::CreateOutcome::AlreadyExists);
    EXPECT_TRUE(FileOps::entryExists(path(QStringLiteral("planted.part"))));
    EXPECT_EQ(FileOps::removeEntriesWithSuffix(dir.path(), QStringLiteral(".part")), 1);
    EXPECT_FALSE(FileOps::entryExists(path(QStringLiteral("planted.part"))));
    EXPECT_EQ(readText(victim), QByteArray("the user's own file"));

    ASSERT_TRUE(makeLink(path(QStringLiteral("folder-link")), QDir::toNativeSeparators(outside.path()), true));
    EXPECT_FALSE(FileOps::isRealDirectory(path(QStringLiteral("folder-link"))));
    EXPECT_TRUE(FileOps::isRealDirectory(QDir::toNativeSeparators(outside.path())));
}

TEST_F(WindowsFiles, AMoveNeverReplacesAndRealPathsAreSpelledWithBackslashes)
{
    writeText(path(QStringLiteral("from.bin")), "new");
    writeText(path(QStringLiteral("to.bin")), "old");
    EXPECT_EQ(FileOps::moveNoReplace(path(QStringLiteral("from.bin")), path(QStringLiteral("to.bin"))),
              FileOps::MoveOutcome::TargetExists);
    EXPECT_EQ(readText(path(QStringLiteral("to.bin"))), QByteArray("old"));
    EXPECT_EQ(FileOps::moveNoReplace(path(QStringLiteral("from.bin")), path(QStringLiteral("moved.bin"))),
              FileOps::MoveOutcome::Moved);
    EXPECT_EQ(readText(path(QStringLiteral("moved.bin"))), QByteArray("new"));

    const std::optional<QString> real = FileOps::realPath(dir.path() + QStringLiteral("/./moved.bin"));
    ASSERT_TRUE(real.has_value());
    EXPECT_FALSE(real->contains(QLatin1Char('/'))) << real->toStdString();
    EXPECT_TRUE(real->endsWith(QStringLiteral("\\moved.bin"))) << real->toStdString();
    EXPECT_EQ(real->at(1), QLatin1Char(':')) << real->toStdString();
    EXPECT_FALSE(FileOps::realPath(path(QStringLiteral("missing\\x"))).has_value());
}

TEST_F(WindowsFiles, ARemovedFileLosesItsNameWhileStillOpen)
{
    PlatformFile file;
    ASSERT_EQ(PlatformFile::createNew(path(QStringLiteral("u.part")), file), PlatformFile::CreateOutcome::Created);
    ASSERT_TRUE(FileOps::removeFile(path(QStringLiteral("u.part"))));
    if (runningUnderWine() && FileOps::entryExists(path(QStringLiteral("u.part"))))
        GTEST_SKIP() << "not possible under Wine: an open file's name stays until its last handle closes";
    EXPECT_FALSE(FileOps::entryExists(path(QStringLiteral("u.part"))));
    PlatformFile again;
    EXPECT_EQ(PlatformFile::createNew(path(QStringLiteral("u.part")), again), PlatformFile::CreateOutcome::Created);
}

// --- System facts and folders -------------------------------------------------

TEST(WindowsFacts, TheVersionRecordIsTheSystemsOwn)
{
    const Result<OsVersionRecord> version = queryOsVersion();
    ASSERT_TRUE(version.ok()) << version.error().toStdString();
    EXPECT_GE(version.value().major, 6);
    EXPECT_GT(version.value().build, 0);
    EXPECT_EQ(operatingSystemName(), QStringLiteral("Windows"));
    EXPECT_EQ(platformName(), QStringLiteral("windows"));
    EXPECT_TRUE(cpuArchitecture() == QStringLiteral("x64") || cpuArchitecture() == QStringLiteral("arm64"));
    EXPECT_FALSE(hostName().isEmpty());
}

TEST(WindowsFolders, TheUploadRootIsTheProfilesDownloadsJoinedWithABackslash)
{
    const QByteArray saved = qgetenv("USERPROFILE");
    qputenv("USERPROFILE", "D:\\Users\\name");
    EXPECT_EQ(Paths::standard().downloadsDir, QStringLiteral("D:\\Users\\name\\Downloads"));
    qunsetenv("USERPROFILE");
    EXPECT_EQ(Paths::standard().downloadsDir, QStringLiteral("C:\\Users\\Public\\Downloads"));
    qputenv("USERPROFILE", saved);
    EXPECT_FALSE(Paths::standard().appSupportDir.isEmpty());
    EXPECT_FALSE(Paths::standard().documentsDir.isEmpty());
}

}  // namespace
