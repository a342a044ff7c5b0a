#include "platform/os_facts.h"

#include "platform/kernel_release.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

QString operatingSystemName() { return QStringLiteral("Linux"); }
QString platformName() { return QStringLiteral("linux"); }

Result<OsVersionRecord> queryOsVersion()
{
    struct utsname names {};
    if (uname(&names) != 0)
        return Error{QStringLiteral("无法读取系统版本: ") + QString::fromLocal8Bit(std::strerror(errno))};
    return parseKernelRelease(QString::fromLocal8Bit(names.release));
}

QString hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(name);
}

QString cpuArchitecture()
{
    struct utsname names {};
    if (uname(&names) != 0)
        return QString();
    const QString machine = QString::fromLatin1(names.machine);
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return QStringLiteral("x64");
    if (machine == QLatin1String("aarch64") || machine == QLatin1String("arm64"))
        return QStringLiteral("arm64");
    return machine;
}
