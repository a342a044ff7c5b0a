#pragma once
// Shared by the fuzz targets: the one QCoreApplication that Qt-using code needs,
// a scratch folder that lives as long as the process, and a check that aborts
// with a readable message so that libFuzzer records the input as a crash.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "orvane_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Every path a target writes lies below this folder.
inline const QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        std::abort();
    }
    return dir;
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "invariant broken: %s (%s)\n", what, #condition);                                     \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
