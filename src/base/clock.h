#pragma once
// The one source of wall-clock time: a small value copied into every service that
// stamps, names or dates something. The system's clock by default; tests give a
// fixed or stepped source. Cheap to copy; read on the thread that holds it.

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

// Tells the waits that read a clock that it has jumped, so that each looks at it
// again at once instead of when its timer next wakes. Only a test's clock jumps
// (a step over a long wait); the system's clock has none. One thread.
class ClockJumps {
public:
    using Listener = std::function<void()>;

    // `listener` hears every jump until the returned handle is let go.
    [[nodiscard]] std::shared_ptr<const Listener> listen(Listener listener);
    void jumped() const;

private:
    mutable std::vector<std::weak_ptr<const Listener>> m_listeners;
};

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
    // A clock that reads `source` and announces its jumps through `jumps`.
    template <typename F>
    Clock(F source, std::shared_ptr<ClockJumps> jumps)
        : m_source(std::make_shared<Source>(std::move(source))), m_jumps(std::move(jumps))
    {}

    // Local time.
    QDateTime now() const;
    // UTC; the system's clock answers without a time-zone lookup, which is what
    // makes it the one to use for every audit entry.
    QDateTime nowUtc() const;
    qint64 msecsSinceEpoch() const;
    // Milliseconds since the epoch as text: the stamp in chat and session IDs.
    QString millisText() const { return QString::number(msecsSinceEpoch()); }
    // Where a wait on this clock hears of its jumps; none for the system's clock.
    const std::shared_ptr<ClockJumps>& jumps() const { return m_jumps; }

private:
    std::shared_ptr<const Source> m_source;
    std::shared_ptr<ClockJumps> m_jumps;
};
