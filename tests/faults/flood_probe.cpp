#include "flood_probe.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <algorithm>
#include <iostream>
#include <malloc.h>

namespace faults {

FloodProbe::FloodProbe()
{
    malloc_trim(0);
    m_idleKiB = residentKiB();
    m_peakKiB = m_idleKiB;
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(1);
    QObject::connect(&m_ticker, &QTimer::timeout, [this] { sample(); });
    m_sinceTick.start();
    m_ticker.start();
}

void FloodProbe::sample()
{
    m_longestGapMs = std::max(m_longestGapMs, m_sinceTick.restart());
    if (++m_ticks % 10 == 0)
        m_peakKiB = std::max(m_peakKiB, residentKiB());
}

void FloodProbe::sampleMemory() { m_peakKiB = std::max(m_peakKiB, residentKiB()); }

qint64 FloodProbe::finish()
{
    if (m_ticker.isActive()) {
        m_ticker.stop();
        m_peakKiB = std::max(m_peakKiB, residentKiB());
        malloc_trim(0);
        m_afterKiB = residentKiB();
    }
    return m_afterKiB;
}

void FloodProbe::print(const std::string& what)
{
    finish();
    std::cout << "[ flood    ] " << what << ": RSS idle " << m_idleKiB << " KiB, peak " << m_peakKiB << " KiB, after "
              << m_afterKiB << " KiB; longest loop gap " << m_longestGapMs << " ms" << std::endl;
}

bool loopUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    bool held = false;  // the loop may turn once more after quit, and `done` change
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    const QMetaObject::Connection check =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
            if (!held && done()) {
                held = true;
                loop.quit();
            }
        });
    loop.exec();
    QObject::disconnect(check);
    return held || done();
}

}  // namespace faults
