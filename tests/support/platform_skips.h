#pragma once
// Skips that say why a test does not run here. Tests of the POSIX side of the
// platform layer (a /bin/sh command line, file modes, links made by QFile::link,
// which on Windows makes a .lnk shortcut, the TZ rule) skip on Windows, where
// tests/windows/ tests the Windows side. What Wine cannot do (a TLS server in
// its Schannel, console handles for a pseudo console's child, PowerShell and
// WMI) skips under Wine only, so that real Windows still runs it.
// Use them in a test body or a fixture's SetUp.

#include "platform/os_facts.h"

#include <gtest/gtest.h>

// True when this Windows program runs under Wine rather than on Windows.
bool runningUnderWine();

#define ORVANE_SKIP_ON_WINDOWS(why)                                                                                    \
    do {                                                                                                               \
        if (kIsWindows)                                                                                                \
            GTEST_SKIP() << "written for POSIX: " << (why);                                                            \
    } while (0)

#define ORVANE_SKIP_UNDER_WINE(why)                                                                                    \
    do {                                                                                                               \
        if (runningUnderWine())                                                                                        \
            GTEST_SKIP() << "not possible under Wine: " << (why);                                                      \
    } while (0)
