// System facts: the record's fields, its JSON and text forms, and this machine.
#include "platform/kernel_release.h"
#include "platform/os_facts.h"
#include "services/system_info.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <gtest/gtest.h>

namespace {

TEST(KernelRelease, GivesVersionAndBuildNumbers)
{
    const std::tuple<const char*, int, int, int> cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"6.8", 6, 8, 0},
        {"4", 4, 0, 0},
        {"6.10.3+deb13", 6, 10, 3},
        {"  6.1.0  ", 6, 1, 0},
        {"6.", 6, 0, 0},
        {"6.1.", 6, 1, 0},
        {"6..1", 6, 0, 0},
        {"6.1.2.3", 6, 1, 2},
        {"6-rc1.2", 6, 0, 0},
        {"2147483647.0.1", 2147483647, 0, 1},
    };
    for (const auto& [release, major, minor, build] : cases) {
        const Result<OsVersionRecord> record = parseKernelRelease(QString::fromLatin1(release));
        ASSERT_TRUE(record.ok()) << release;
        EXPECT_EQ(record.value().major, major) << release;
        EXPECT_EQ(record.value().minor, minor) << release;
        EXPECT_EQ(record.value().build, build) << release;
    }
    for (const char* release :
         {"unknown", "", ".6.1", "v6.1.0", "99999999999.1.0", "6.99999999999.0", "6.1.2147483648"})
        EXPECT_FALSE(parseKernelRelease(QString::fromLatin1(release)).ok()) << release;
}

TEST(SystemInfoRecord, BuildsFieldsAndServicePackRule)
{
    // The braces hold major, minor, build and service pack in that order. A service pack of 0
    // gives an empty string, not "SP0", while the 1 in the next record gives "SP1".
    const SystemInfo none = SystemInfoService::build(QStringLiteral("Windows"), {10, 0, 22631, 0},
                                                     QStringLiteral("x64"), QStringLiteral("PC-01"));
    EXPECT_EQ(none.osVersion, QStringLiteral("10.0"));
    EXPECT_EQ(none.buildNumber, QStringLiteral("22631"));
    EXPECT_EQ(none.servicePack, QString());
    EXPECT_EQ(SystemInfoService::build(QStringLiteral("Windows"), {6, 1, 7601, 1}, QStringLiteral("x64"),
                                       QStringLiteral("PC-01"))
                  .servicePack,
              QStringLiteral("SP1"));
    EXPECT_EQ(SystemInfoService::servicePackText(12), QStringLiteral("SP12"));
}

TEST(SystemInfoRecord, JsonHasSixKeysInOrderAndTextLeavesOutServicePack)
{
    const SystemInfo info = SystemInfoService::build(QStringLiteral("Linux"), {6, 1, 0, 0}, QStringLiteral("x64"),
                                                     QStringLiteral("工作站"));
    EXPECT_EQ(info.toJson().dump(),
              "{\"osName\":\"Linux\",\"osVersion\":\"6.1\",\"buildNumber\":\"0\",\"servicePack\":\"\","
              "\"architecture\":\"x64\",\"hostname\":\"工作站\"}");
    EXPECT_EQ(info.toString(), QStringLiteral("Linux 6.1 (build 0) [工作站]"));
}

TEST(SystemInfoService, CollectsThisMachine)
{
    const Result<SystemInfo> info = SystemInfoService::collect();
    ASSERT_TRUE(info.ok()) << info.error().toStdString();
    EXPECT_EQ(info.value().osName, operatingSystemName());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(info.value().osVersion).hasMatch());
    if (!kIsWindows) {
        EXPECT_EQ(info.value().servicePack, QString());
    }
    EXPECT_EQ(info.value().hostname, QSysInfo::machineHostName());
    if (QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64")) {
        EXPECT_EQ(info.value().architecture, QStringLiteral("x64"));
    }
}

}  // namespace
