#pragma once
// What the load benchmarks watch while they run: the longest the event loop was
// kept from turning, and this process's resident memory.
// Thread: the one event loop.

#include "support/process_memory.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>

// A 1 ms timer ticks throughout; the longest time between two ticks is the
// longest the loop was kept from running anything else.
class GapMeter {
public:
    GapMeter();
    double largestMs() const { return m_largestNs / 1e6; }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_largestNs = 0;
};

// CPU time this process has used, in milliseconds: with the backend in the same
// process, what a burst cost both sides together.
double processCpuMs();

// Runs the event loop until `done` holds or `timeoutMs` passes, and says whether
// it holds. Unlike QTest::qWaitFor, which sleeps 10 ms between rounds of events,
// the loop blocks and wakes as the program's own loop does, so a round trip
// through several turns is not stretched by those sleeps. `done` is checked
// each time the loop is about to block.
bool runUntil(const std::function<bool()>& done, int timeoutMs);

// Runs the event loop for `ms` milliseconds.
void runFor(int ms);
