#pragma once
// Gathers the system facts once at start into a SystemInfo record: sent with the
// engineer link's registration and to the agent link. Stateless; the session
// controller keeps the record for the life of the window.

#include "base/result.h"
#include "models/system_info.h"

#include <QString>

struct OsVersionRecord;

class SystemInfoService {
public:
    // Fails when the operating system's version cannot be read; never a partial record.
    static Result<SystemInfo> collect();

    static SystemInfo build(const QString& osName, const OsVersionRecord& version, const QString& architecture,
                            const QString& hostname);
    // "SP" + number when above 0, else empty.
    static QString servicePackText(int servicePackMajor);
};
