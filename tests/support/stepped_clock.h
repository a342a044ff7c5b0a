#pragma once
// A clock for tests: the system's time plus an offset that only the test moves,
// so a test steps past a millisecond stamp (a new chat or session ID) at once
// instead of sleeping for it. Copies share the offset.

#include "base/clock.h"

#include <chrono>
#include <memory>

class SteppedClock {
public:
    Clock clock() const
    {
        return Clock([offset = m_offset] { return QDateTime::currentDateTime().addMSecs(*offset); });
    }
    void advance(std::chrono::milliseconds step) { *m_offset += step.count(); }

private:
    std::shared_ptr<qint64> m_offset = std::make_shared<qint64>(0);
};
