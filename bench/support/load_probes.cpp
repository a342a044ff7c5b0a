#include "support/load_probes.h"

#include <algorithm>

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
