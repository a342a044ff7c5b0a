#pragma once
// Gathers the system facts once at start into a SystemInfo record: sent with the
// engineer link's registration and to the agent link. Stateless: the caller owns
// the record (MainScreenController keeps it in the sessions' identity).
// Thread: the one event loop.
// Callbacks: none.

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
