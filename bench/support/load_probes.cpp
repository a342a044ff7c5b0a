#include "support/load_probes.h"

#include <QFile>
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

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
