// User UUID: version-4 form, the stored file and its replacement.
#include "models/user_identity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets its own temporary folder, deleted afterwards. The paths member is built from
// root.path(), so root has to stay declared before it.
class UserIdentityTest : public ::testing::Test {
protected:
    QString readFile() const
    {
        QFile file(paths.appSupportDir + QStringLiteral("/user_uuid.txt"));
        // The marker text keeps a file that cannot be opened apart from one that is empty.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }
    void writeFile(const QByteArray& contents) const
    {
        // Opening for writing does not create folders, so the folder comes first. The file is
        // closed when the helper returns, which puts the bytes on disk before the service reads
        // them.
        QDir().mkpath(paths.appSupportDir);
        QFile file(paths.appSupportDir + QStringLiteral("/user_uuid.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    QTemporaryDir root;
    Paths paths = Paths::under(root.path());
};

TEST(UserUuidFormat, SetsVersionAndVariantBits)
{
    // Byte 6 gets 4 as its high digit and byte 8 gets 10 as its top two bits. So ff becomes 4f and
    // bf, 00 becomes 40 and 80, and in the third case 66 becomes 46 while 88 already fits.
    EXPECT_EQ(UserIdentityService::generateV4(QByteArray(16, '\xff')),
              QStringLiteral("ffffffff-ffff-4fff-bfff-ffffffffffff"));
    EXPECT_EQ(UserIdentityService::generateV4(QByteArray(16, '\0')),
              QStringLiteral("00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(UserIdentityService::generateV4(QByteArray::fromHex("00112233445566778899aabbccddeeff")),
              QStringLiteral("00112233-4455-4677-8899-aabbccddeeff"));
}

TEST_F(UserIdentityTest, FirstStartWritesARandomVersion4Uuid)
{
    UserIdentityService service(paths);
    const Result<QString> uuid = service.loadOrCreate();
    ASSERT_TRUE(uuid.ok()) << uuid.error().toStdString();
    EXPECT_EQ(readFile(), uuid.value());
    EXPECT_EQ(uuid.value(), uuid.value().toLower());
    // Position 14 is the version digit, after 8 + 1 + 4 + 1 characters, and position 19 is the
    // variant digit, which may be 8, 9, a or b.
    EXPECT_EQ(uuid.value()[14], u'4');
    EXPECT_TRUE(QStringLiteral("89ab").contains(uuid.value()[19]));
    EXPECT_TRUE(UserIdentityService::isValid(uuid.value()));
    EXPECT_NE(UserIdentityService::generateV4(), uuid.value());
}

TEST_F(UserIdentityTest, KeepsAStoredUuidInCapitals)
{
    writeFile("0F8E2C1A-1B2C-4D3E-8F40-123456789ABC\n");
    UserIdentityService service(paths);
    const Result<QString> uuid = service.loadOrCreate();
    ASSERT_TRUE(uuid.ok());
    // The line break is trimmed from the result but the capitals stay, and the file is left byte
    // for byte as it was.
    EXPECT_EQ(uuid.value(), QStringLiteral("0F8E2C1A-1B2C-4D3E-8F40-123456789ABC"));
    EXPECT_EQ(readFile(), QStringLiteral("0F8E2C1A-1B2C-4D3E-8F40-123456789ABC\n"));
}

TEST_F(UserIdentityTest, ReplacesAnUnusableFile)
{
    // In turn: empty, plain text, no dashes, a last digit "g" that is not hexadecimal, and braces
    // around an otherwise good value. Each must be overwritten with a new UUID.
    for (const QByteArray& stored :
         {QByteArray(""), QByteArray("not-a-uuid"), QByteArray("0f8e2c1a1b2c4d3e8f40123456789abc"),
          QByteArray("0f8e2c1a-1b2c-4d3e-8f40-123456789abg"), QByteArray("{0f8e2c1a-1b2c-4d3e-8f40-123456789abc}")}) {
        writeFile(stored);
        UserIdentityService service(paths);
        const Result<QString> uuid = service.loadOrCreate();
        ASSERT_TRUE(uuid.ok()) << stored.constData();
        EXPECT_NE(uuid.value().toUtf8(), stored);
        EXPECT_EQ(readFile(), uuid.value());
        EXPECT_EQ(uuid.value()[14], u'4');
    }
}

TEST_F(UserIdentityTest, UnwritableFolderFails)
{
    // A file in the folder's place makes creating the folder fail even for a user whom permissions
    // would not stop.
    QFile blocker(paths.appSupportDir);  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserIdentityService service(paths);
    EXPECT_FALSE(service.loadOrCreate().ok());
}

}  // namespace
