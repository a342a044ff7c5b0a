#pragma once
// Facts about the operating system for the system information record. On Linux
// the version comes from the kernel release (uname): major.minor as the version,
// the patch level as the build number; there are no service packs. On Windows it
// is the system's own version record (major.minor, build number, service pack).
// Which system this is (its name on the wire, whether it is Windows) is said here
// and nowhere else.

#include "base/result.h"

#include <QString>

struct OsVersionRecord {
    int major = 0;
    int minor = 0;
    int build = 0;
    int servicePackMajor = 0;
};

#ifdef Q_OS_WIN
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

QString operatingSystemName();  // "Linux" (or "Windows")
QString platformName();         // "linux" (or "windows"), as sent and stored
Result<OsVersionRecord> queryOsVersion();
QString hostName();
// The record's vocabulary: "x64" on x86-64, "arm64" on aarch64, else the
// machine name that uname reports.
QString cpuArchitecture();
