#pragma once
// What one flood costs the program: its resident memory before the flood (idle),
// at the flood's peak and after it, and the longest the event loop was kept from
// turning, sampled by a timer on the loop itself while the probe lives; and the
// bounds every flood must keep.
// Thread: the one event loop.

#include "support/process_memory.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <iostream>
#include <string>

namespace faults {

class FloodProbe {
public:
    // A flood may cost this much above idle at its peak, and no more.
    static constexpr qint64 kRssAllowanceKiB = 256 * 1024;
    // What it may still hold once it is over and answered.
    static constexpr qint64 kRssLeftAllowanceKiB = 64 * 1024;
    // The longest one turn of the loop may take while the flood runs.
    static constexpr qint64 kLoopGapBoundMs = 1000;

    FloodProbe();
    qint64 idleKiB() const { return m_idleKiB; }
    qint64 peakKiB() const { return m_peakKiB; }
    qint64 longestGapMs() const { return m_longestGapMs; }
    // Stops sampling, hands the heap's free pages back and reads what is left.
    // Later calls return the same figure.
    qint64 finish();
    // "[ flood    ] <what>: RSS idle I KiB, peak P KiB, after A KiB; longest loop gap G ms"
    void print(const std::string& what);
    // Reads the memory now: for a flood that runs without the event loop.
    void sampleMemory();

private:
    void sample();

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_idleKiB = 0;
    qint64 m_peakKiB = 0;
    qint64 m_afterKiB = 0;
    qint64 m_longestGapMs = 0;
    int m_ticks = 0;
};

// Runs the event loop until `done` holds or `timeoutMs` passes, and says whether
// it holds; `done` is checked each time the loop is about to block. Unlike
// QTest::qWaitFor, which sleeps 10 ms between rounds of events, this lets a flood
// run at the program's own pace, so the test measures the program, not its sleeps.
bool loopUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace faults

namespace faults {

// Under AddressSanitizer the resident size holds the sanitizer's quarantine of
// freed memory and its shadow, and each turn of the loop is several times
// slower: there the figures are printed and the bounds are left to the release
// build, which CI runs too. Everything else a flood test checks still holds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFloodBoundsApply = false;
#else
inline constexpr bool kFloodBoundsApply = true;
#endif

}  // namespace faults

// Prints the probe's figures and checks them against its bounds.
#define EXPECT_FLOOD_WITHIN_BOUNDS(probe, what)                                                                        \
    do {                                                                                                               \
        (probe).finish();                                                                                              \
        (probe).print(what);                                                                                           \
        if (!faults::kFloodBoundsApply) {                                                                              \
            std::cout << "[ flood    ] memory and loop bounds not checked under AddressSanitizer" << std::endl;        \
            break;                                                                                                     \
        }                                                                                                              \
        EXPECT_LE((probe).peakKiB() - (probe).idleKiB(), faults::FloodProbe::kRssAllowanceKiB) << (what);              \
        EXPECT_LE((probe).finish() - (probe).idleKiB(), faults::FloodProbe::kRssLeftAllowanceKiB) << (what);           \
        EXPECT_LT((probe).longestGapMs(), faults::FloodProbe::kLoopGapBoundMs) << (what);                              \
    } while (false)
