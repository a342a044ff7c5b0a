/*
 * Builds one SystemInfo from the platform's host, version, name and architecture queries; collect
 * does the asking, while build only formats what it is given.
 */
#include "services/system_info.h"

#include "platform/os_facts.h"

Result<SystemInfo> SystemInfoService::collect()
{
    const QString host = hostName();
    Result<OsVersionRecord> version = queryOsVersion();
    if (!version.ok())
        return Error{version.error()};
    return build(operatingSystemName(), version.value(), cpuArchitecture(), host);
}

SystemInfo SystemInfoService::build(const QString& osName, const OsVersionRecord& version, const QString& architecture,
                                    const QString& hostname)
{
    // The values are positional, so their order must follow SystemInfo's. Major 10, minor 0, build
    // 19045 gives "10.0" and, as a separate text, "19045".
    return SystemInfo{osName,
                      QString::number(version.major) + QLatin1Char('.') + QString::number(version.minor),
                      QString::number(version.build),
                      servicePackText(version.servicePackMajor),
                      architecture,
                      hostname};
}

QString SystemInfoService::servicePackText(int servicePackMajor)
{
    return servicePackMajor > 0 ? QStringLiteral("SP") + QString::number(servicePackMajor) : QString();
}
