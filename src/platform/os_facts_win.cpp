// Windows: the version record from the system itself. GetVersionEx answers
// with the version the program's manifest claims to know, so the record comes
// from ntdll's RtlGetVersion, which tells the truth.

#include "platform/os_facts.h"

#include <windows.h>

namespace {

using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOEXW*);

}  // namespace

QString operatingSystemName() { return QStringLiteral("Windows"); }
QString platformName() { return QStringLiteral("windows"); }

Result<OsVersionRecord> queryOsVersion()
{
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto call = ntdll
        ? reinterpret_cast<RtlGetVersionCall>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
        : nullptr;
    if (!call || call(&info) != 0)
        return Error{QStringLiteral("无法读取系统版本: RtlGetVersion")};
    return OsVersionRecord{static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion),
                           static_cast<int>(info.dwBuildNumber), static_cast<int>(info.wServicePackMajor)};
}

QString hostName()
{
    // The network (DNS) name, as gethostname gives it, not the upper-case NetBIOS name.
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return QString();
    return QString::fromWCharArray(name, static_cast<qsizetype>(size));
}

QString cpuArchitecture()
{
    // The machine's own processor, also when this program runs emulated on it.
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return QStringLiteral("x64");
    case PROCESSOR_ARCHITECTURE_ARM64: return QStringLiteral("arm64");
    case PROCESSOR_ARCHITECTURE_INTEL: return QStringLiteral("x86");
    default: return QStringLiteral("unknown");
    }
}
