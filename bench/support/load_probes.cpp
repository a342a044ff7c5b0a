/*
 * Measures event-loop gaps with a stopwatch restarted at each timer tick, waits on conditions by
 * checking them when the dispatcher is about to block, and reads the process CPU clock. runFor is
 * the same wait with a condition that never holds.
 */
#include "support/load_probes.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <algorithm>
#include <ctime>

GapMeter::GapMeter()
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(1);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] {
        m_largestNs = std::max(m_largestNs, m_sinceTick.nsecsElapsed());
        m_sinceTick.restart();
    });
    m_sinceTick.start();
    m_ticker.start();
}

bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    const QMetaObject::Connection check =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
            if (done())
                loop.quit();
        });
    loop.exec();
    QObject::disconnect(check);
    // Asked afresh, because the loop also ends on the timeout, when the condition may not hold.
    return done();
}

void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

double processCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
