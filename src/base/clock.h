#pragma once
// The one source of wall-clock time: a small value copied into every service that
// stamps, names or dates something. The system's clock by default; tests give a
// fixed or stepped source. Cheap to copy; read on the thread that holds it.

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>

class Clock {
public:
    using Source = std::function<QDateTime()>;

    // The system's clock.
    Clock() = default;
    // A clock that reads `source` (a lambda, a function pointer...).
    template <
        typename F,
        typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Clock> && std::is_invocable_r_v<QDateTime, F&>>>
    Clock(F source) : m_source(std::make_shared<Source>(std::move(source)))
    {}

    // Local time.
    QDateTime now() const;
    // UTC; the system's clock answers without a time-zone lookup, which is what
    // makes it the one to use for every audit entry.
    QDateTime nowUtc() const;
    qint64 msecsSinceEpoch() const;
    // Milliseconds since the epoch as text: the stamp in chat and session IDs.
    QString millisText() const { return QString::number(msecsSinceEpoch()); }

private:
    std::shared_ptr<const Source> m_source;
};
