// Access code: the stored file, its replacement rules and the announcements.
#include "models/access_code.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Exercises AccessCodeService on a real file in a temporary folder and compares the returned code,
// the text on disk and the codeChanges signals caught by a spy. loadOrCreate keeps a usable stored
// code and otherwise makes one, regenerate replaces the code, and forceSet stores a given one.
// Newly made codes are announced; kept and forced ones are not. Each test gets its own fixture, so
// no file or signal count carries over.
class AccessCodeTest : public ::testing::Test {
protected:
    QString readFile() const
    {
        QFile file(paths.appSupportDir + QStringLiteral("/access_code.txt"));
        // The marker is neither empty nor a code, so a missing file cannot be mistaken for an
        // empty one.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }
    void writeFile(const QByteArray& contents) const
    {
        QDir().mkpath(paths.appSupportDir);
        QFile file(paths.appSupportDir + QStringLiteral("/access_code.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    QTemporaryDir root;
    // These folders do not exist yet, so the first write has to create them. The members are built
    // in this order because each one uses an earlier one.
    Paths paths = Paths::under(root.path() + QStringLiteral("/deep/er"));
    AccessCodeService service{paths};
    QSignalSpy changes{&service, &AccessCodeService::codeChanges};
};

TEST_F(AccessCodeTest, FirstStartCreatesFoldersAndAnnouncesANewCode)
{
    const Result<QString> code = service.loadOrCreate();
    ASSERT_TRUE(code.ok()) << code.error().toStdString();
    EXPECT_TRUE(AccessCodeService::isValid(code.value()));
    EXPECT_EQ(readFile(), code.value());  // no line end
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), code.value());
    EXPECT_EQ(service.currentCode(), code.value());
}

TEST_F(AccessCodeTest, KeepsAValidStoredCodeWithSurroundingBlanks)
{
    // The blanks are dropped from the returned code only; the file keeps its exact bytes.
    writeFile(" 00123456\r\n");
    const Result<QString> code = service.loadOrCreate();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code.value(), QStringLiteral("00123456"));
    EXPECT_EQ(readFile(), QStringLiteral(" 00123456\r\n"));
    EXPECT_EQ(changes.size(), 0);
}

TEST_F(AccessCodeTest, ReplacesAnUnusableStoredCode)
{
    // The last entry is eight full-width digits: digits to Unicode, but not the ASCII ones a code
    // needs.
    for (const QByteArray& stored : {QByteArray("1234567"), QByteArray("123456789"), QByteArray("1234567a"),
                                     QByteArray(""), QByteArray("1234 5678"), QByteArray("１２３４５６７８")}) {
        changes.clear();
        writeFile(stored);
        // The service still holds the code from the round before, so it must read the file again
        // to notice the bad one.
        const Result<QString> code = service.loadOrCreate();
        ASSERT_TRUE(code.ok()) << stored.constData();
        EXPECT_TRUE(AccessCodeService::isValid(code.value())) << stored.constData();
        EXPECT_EQ(readFile(), code.value()) << stored.constData();
        EXPECT_EQ(changes.size(), 1) << stored.constData();
    }
}

TEST_F(AccessCodeTest, GeneratedCodesKeepLeadingZeros)
{
    int next = 0;
    const int digits[] = {0, 0, 7, 0, 1, 2, 3, 9};
    // The source is asked for one digit at a time, in order. Formatting the code as a plain number
    // would give 701239 instead of 00701239.
    AccessCodeService seeded(paths, [&] { return digits[next++ % 8]; });
    const Result<QString> code = seeded.regenerate();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code.value(), QStringLiteral("00701239"));
    EXPECT_EQ(readFile(), QStringLiteral("00701239"));
}

TEST_F(AccessCodeTest, RegenerateAnnouncesEachNewCode)
{
    const Result<QString> first = service.regenerate();
    // Read now, because the second regenerate overwrites the file.
    const QString firstFile = readFile();
    const Result<QString> second = service.regenerate();
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(0).at(0).toString(), first.value());
    EXPECT_EQ(firstFile, first.value());
    EXPECT_EQ(changes.at(1).at(0).toString(), second.value());
    EXPECT_EQ(readFile(), second.value());
}

TEST_F(AccessCodeTest, ForceSetStoresValidCodesSilentlyAndRejectsOthersUnchanged)
{
    ASSERT_TRUE(service.forceSet(QStringLiteral("09876543")).ok());
    EXPECT_EQ(readFile(), QStringLiteral("09876543"));
    EXPECT_EQ(service.currentCode(), QStringLiteral("09876543"));
    EXPECT_EQ(changes.size(), 0);

    // Unlike loadOrCreate, forceSet does not trim: a leading blank or a trailing line end is
    // refused. The null string is refused as well, and its error ends right after the prefix.
    for (const QString& bad : {QStringLiteral(" 12345678"), QStringLiteral("１２３４５６７８"),
                               QStringLiteral("1234567"), QStringLiteral("12345678\n"), QString()}) {
        const Status result = service.forceSet(bad);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), QStringLiteral("无效的访问码: ") + bad);
        EXPECT_EQ(readFile(), QStringLiteral("09876543"));
        EXPECT_EQ(service.currentCode(), QStringLiteral("09876543"));
    }
    EXPECT_EQ(changes.size(), 0);
}

TEST_F(AccessCodeTest, WriteFailureIsReportedAndKeepsTheCurrentCode)
{
    ASSERT_TRUE(service.forceSet(QStringLiteral("11112222")).ok());
    // Turn the data folder into something no file can be written below.
    ASSERT_TRUE(QDir(paths.appSupportDir).removeRecursively());
    // A plain file where the folder should be makes both creating the folder and opening a file
    // below it fail, even for root, whom a read-only folder would not stop.
    QFile blocker(paths.appSupportDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_FALSE(service.regenerate().ok());
    EXPECT_FALSE(service.forceSet(QStringLiteral("33334444")).ok());
    // A code that could not be stored must not become the current one, or memory and disk would
    // disagree.
    EXPECT_EQ(service.currentCode(), QStringLiteral("11112222"));
    EXPECT_EQ(changes.size(), 0);
}

TEST_F(AccessCodeTest, DisposeEndsTheStream)
{
    int seen = 0;
    QObject::connect(&service, &AccessCodeService::codeChanges, [&] { ++seen; });
    service.dispose();
    // Making and storing a code still works after dispose; only the announcement is gone.
    ASSERT_TRUE(service.regenerate().ok());
    EXPECT_EQ(seen, 0);
}

}  // namespace
