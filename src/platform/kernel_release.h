#pragma once
// Reads the version numbers out of a Unix kernel's release text, the source of
// the version record on Linux. Plain text work, so it is tested everywhere.
// Thread: any.

#include "base/result.h"
#include "platform/os_facts.h"

#include <QString>

// "6.1.0-18-amd64" -> 6, 1, 0; a missing minor or patch level counts as 0.
Result<OsVersionRecord> parseKernelRelease(const QString& release);
