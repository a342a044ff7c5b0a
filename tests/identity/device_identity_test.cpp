// Device cloud ID: the HMAC, the cache record and when the hardware is asked.
#include "models/device_identity.h"
#include "platform/hardware_id.h"
#include "platform/os_facts.h"
#include "support/platform_skips.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Checks DeviceIdentityService with a scripted hardware reader, a fixed clock and a cache file in
// a temporary folder. getCloudId asks the hardware, derives the id from key and hardware id, and
// compares it with the cached cloudId. A match leaves the file alone; otherwise it is rewritten,
// with a warning only if the stored id was well formed but different. The id is then held in
// memory, and later calls touch neither hardware nor file. The last tests cover
// FileHardwareIdReader, which takes the hardware id from a list of files.
class FakeHardware : public HardwareIdReader {
public:
    Result<QString> readHardwareId() override
    {
        // Counted before the failure check, so failed reads count too.
        ++reads;
        if (failure)
            return Error{*failure};
        return id;
    }
    QString id = QStringLiteral("4C4C4544-0042-3610-8056-B4C04F4B4E32");
    // While set, every read fails with this text.
    std::optional<QString> failure;
    int reads = 0;
};

const QString kKey = QStringLiteral("orvane-device");

class DeviceIdentityTest : public ::testing::Test {
protected:
    DeviceIdentityTest()
    {
        service.setWarningSink([this](const QString& line) { warnings << line; });
        // Single-digit fields and 42 ms show whether the timestamp is zero-padded: 07:05:03.042.
        service.setClock([] { return QDateTime(QDate(2024, 3, 9), QTime(7, 5, 3, 42)); });
    }
    QByteArray readCache() const
    {
        QFile file(paths.appSupportDir + QStringLiteral("/device_id.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void writeCache(const QByteArray& contents) const
    {
        QDir().mkpath(paths.appSupportDir);
        QFile file(paths.appSupportDir + QStringLiteral("/device_id.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    QString expectedId() const { return DeviceIdentityService::computeCloudId(kKey, hardware.id); }

    QTemporaryDir root;
    Paths paths = Paths::under(root.path());
    // Declared before the service, which reads through it, so that it is built first and destroyed
    // last.
    FakeHardware hardware;
    DeviceIdentityService service{paths, hardware, kKey};
    QStringList warnings;
};

TEST(CloudIdHmac, IsLowercaseHexOfHmacSha256)
{
    // A fixed digest pins the algorithm itself. The other tests get their expected id from
    // computeCloudId and would still pass if it computed something else.
    EXPECT_EQ(DeviceIdentityService::computeCloudId(QStringLiteral("key"),
                                                    QStringLiteral("The quick brown fox jumps over the lazy dog")),
              QStringLiteral("f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"));
}

TEST(CloudIdKey, DefaultsToTheBuiltInKeyUnlessTheEnvironmentSetsOne)
{
    // The variable may be set in the shell that runs the tests, so it is cleared first; it is
    // cleared again at the end to keep it from reaching later tests in this process.
    qunsetenv("ORVANE_DEVICE_ID_KEY");
    EXPECT_EQ(DeviceIdentityService::configuredKey(), QStringLiteral("orvane-device"));
    EXPECT_EQ(DeviceIdentityService::configuredKey().size(), 13);
    qputenv("ORVANE_DEVICE_ID_KEY", "other-key-123");
    EXPECT_EQ(DeviceIdentityService::configuredKey(), QStringLiteral("other-key-123"));
    qunsetenv("ORVANE_DEVICE_ID_KEY");
}

TEST_F(DeviceIdentityTest, FirstStartComputesAndRecordsTheId)
{
    const Result<QString> id = service.getCloudId();
    ASSERT_TRUE(id.ok()) << id.error().toStdString();
    EXPECT_EQ(id.value(), expectedId());
    EXPECT_EQ(readCache().toStdString(),
              "{\"cloudId\":\"" + expectedId().toStdString()
                  + "\",\"rawSource\":\"4C4C4544-0042-3610-8056-B4C04F4B4E32\",\"platform\":\""
                  + platformName().toStdString() + "\",\"computedAt\":\"2024-03-09T07:05:03.042\"}");
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(DeviceIdentityTest, HeldIdIsReturnedWithoutAskingAgain)
{
    ASSERT_TRUE(service.getCloudId().ok());
    const int reads = hardware.reads;
    // With the file deleted and the hardware failing, only the id in memory can still answer, and
    // a rewritten cache would be noticed.
    QFile::remove(paths.appSupportDir + QStringLiteral("/device_id.json"));
    hardware.failure = QStringLiteral("gone");
    const Result<QString> again = service.getCloudId();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), expectedId());
    EXPECT_EQ(hardware.reads, reads);
    EXPECT_EQ(readCache(), QByteArray("<missing>"));
}

TEST_F(DeviceIdentityTest, SameMachineGivesTheSameIdAfterTheCacheIsDeleted)
{
    const Result<QString> first = service.getCloudId();
    QFile::remove(paths.appSupportDir + QStringLiteral("/device_id.json"));
    // A new service holds no id yet, so it has to derive it again.
    DeviceIdentityService fresh(paths, hardware, kKey);
    const Result<QString> second = fresh.getCloudId();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value(), second.value());
}

TEST_F(DeviceIdentityTest, MatchingCacheIsUsedAfterAskingTheHardware)
{
    // The source and date differ from what the service would write, so unchanged bytes prove that
    // only cloudId is compared and that a match causes no write.
    writeCache("{\"cloudId\":\"" + expectedId().toUtf8()
               + "\",\"rawSource\":\"x\",\"platform\":\"linux\","
                 "\"computedAt\":\"2001-01-01T00:00:00.000\"}");
    const QByteArray before = readCache();
    const Result<QString> id = service.getCloudId();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value(), expectedId());
    EXPECT_EQ(hardware.reads, 1);
    EXPECT_EQ(readCache(), before);
}

TEST_F(DeviceIdentityTest, CacheFromAnotherMachineIsReplacedWithAWarning)
{
    // Made with the same key, so it is a well-formed id that merely belongs to other hardware;
    // that is what earns the warning.
    const QString otherId = DeviceIdentityService::computeCloudId(kKey, QStringLiteral("another machine"));
    writeCache("{\"cloudId\":\"" + otherId.toUtf8() + "\"}");
    const Result<QString> id = service.getCloudId();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value(), expectedId());
    EXPECT_EQ(warnings, QStringList{QStringLiteral("[DeviceIdentity] WARNING: Hardware ID changed, updating cache.")});
    EXPECT_TRUE(readCache().contains(expectedId().toUtf8()));
}

TEST_F(DeviceIdentityTest, UnusableCacheIsRewrittenSilently)
{
    // In turn: upper-case hex, one digit short of 64, a number, an array instead of an object,
    // broken JSON and an empty file. None of them counts as a changed machine, so none warns.
    const QByteArray unusable[] = {
        "{\"cloudId\":\"" + expectedId().toUpper().toUtf8() + "\"}",
        "{\"cloudId\":\"" + expectedId().left(63).toUtf8() + "\"}",
        "{\"cloudId\":42}",
        "[\"" + expectedId().toUtf8() + "\"]",
        "{broken",
        "",
        // A matching id, in a record nested far too deep to be read at all.
        "{\"cloudId\":\"" + expectedId().toUtf8() + "\",\"x\":" + QByteArray(300000, '[') + QByteArray(300000, ']')
            + "}",
    };
    for (const QByteArray& cache : unusable) {
        writeCache(cache);
        // A service that already held the id would never look at the cache, so each record needs a
        // new one. It also needs its own warning sink.
        DeviceIdentityService fresh(paths, hardware, kKey);
        fresh.setWarningSink([this](const QString& line) { warnings << line; });
        const Result<QString> id = fresh.getCloudId();
        ASSERT_TRUE(id.ok()) << cache.constData();
        EXPECT_EQ(id.value(), expectedId());
        // Only the start is compared, because this service has no fixed clock and its computedAt
        // varies.
        EXPECT_TRUE(readCache().startsWith("{\"cloudId\":\"" + expectedId().toUtf8() + "\""));
        EXPECT_FALSE(readCache().contains("[["));
    }
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(DeviceIdentityTest, UnreadableHardwareFailsEvenWithAValidCache)
{
    // The cached id is correct, yet it is no fallback: without the hardware it cannot be
    // confirmed.
    writeCache("{\"cloudId\":\"" + expectedId().toUtf8() + "\"}");
    hardware.failure = QStringLiteral("无法读取Windows BIOS UUID: denied");
    const Result<QString> id = service.getCloudId();
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error(), QStringLiteral("无法读取Windows BIOS UUID: denied"));
    EXPECT_EQ(hardware.reads, 2);  // once in the cache check, once more to compute
}

TEST_F(DeviceIdentityTest, CacheWriteFailureFailsOnceThenTheHeldIdIsReturned)
{
    // A folder by the file's name makes opening it for writing fail.
    QDir().mkpath(paths.appSupportDir + QStringLiteral("/device_id.json"));  // a folder in the way
    const Result<QString> first = service.getCloudId();
    EXPECT_FALSE(first.ok());
    // The folder is still in the way. This call succeeds because the id was kept in memory
    // although recording it failed.
    const Result<QString> second = service.getCloudId();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), expectedId());
}

TEST(FileHardwareIdReader, TakesTheFirstReadableNonBlankCandidate)
{
    QTemporaryDir root;
    const QString blank = root.filePath(QStringLiteral("blank"));
    const QString good = root.filePath(QStringLiteral("machine-id"));
    // Opening for writing creates the file, and the temporary closes it at once, leaving it empty.
    QFile(blank).open(QIODevice::WriteOnly);
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("  0123abcd\n");
    file.close();

    // The usable file comes last, so the reader has to pass over a missing and an empty one to
    // reach it. The blanks around its id are trimmed.
    FileHardwareIdReader reader({root.filePath(QStringLiteral("missing")), blank, good});
    const Result<QString> id = reader.readHardwareId();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value(), QStringLiteral("0123abcd"));

    FileHardwareIdReader none({root.filePath(QStringLiteral("missing")), blank});
    const Result<QString> failed = none.readHardwareId();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().startsWith(QStringLiteral("无法读取Windows BIOS UUID: ")));
}

TEST(FileHardwareIdReader, SystemReaderFindsAnIdOnThisMachine)
{
    ORVANE_SKIP_UNDER_WINE("Wine has no PowerShell with WMI: its powershell prints nothing and exits 0");
    const Result<QString> id = createSystemHardwareIdReader()->readHardwareId();
    ASSERT_TRUE(id.ok()) << id.error().toStdString();
    EXPECT_FALSE(id.value().isEmpty());
}

}  // namespace
