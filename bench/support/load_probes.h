#pragma once
// What the load benchmarks watch while they run: the longest the event loop was
// kept from turning, and this process's resident memory.
// Thread: the one event loop.

#include "support/process_memory.h"

#include <QElapsedTimer>
#include <QTimer>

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
