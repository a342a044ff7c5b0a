#pragma once
// What this process holds in memory, for the tests and benchmarks that bound it.

#include <QtGlobal>

// Resident set size in KiB (VmRSS; on Windows the working set), or 0 where it
// cannot be read.
qint64 residentKiB();
