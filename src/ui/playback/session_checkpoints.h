#pragma once
// Emulators kept fed to points spread over a recorded session, so that a seek
// goes on from the nearest point before its target instead of from the start.
// libvterm cannot copy a screen, so each point is an emulator of its own, fed
// from the start on a worker thread; one that is taken is fed again. Their
// memory is held under a budget: while they are fed, every other point still
// on its way is given up whenever the budget would be passed.
// Owned by its SessionReplay, with the index it reads, which outlives it.
// Thread: built on a worker thread; every call from the replay's thread.

#include "services/audit/audit_session_file.h"
#include "ui/terminal/terminal_mirror_emulator.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class SessionCheckpoints {
public:
    struct Spacing {
        qint64 intervalBytes = 4 << 20;  // of recorded output between points, at least
        int mostPoints = 16;             // the interval grows so that no more are planned
        qint64 budgetBytes = 96 << 20;   // what the kept emulators may hold in all
    };

    struct Checkpoint {
        size_t event = 0;  // fed with the events before this one
        TerminalMirrorEmulator emulator;
    };

    SessionCheckpoints(const AuditSessionIndex& index, Spacing spacing);
    ~SessionCheckpoints();
    SessionCheckpoints(const SessionCheckpoints&) = delete;
    SessionCheckpoints& operator=(const SessionCheckpoints&) = delete;

    // Where points are planned, in events (see Checkpoint::event).
    std::vector<size_t> planned() const;
    // The ready point furthest on in [first, last], handed over; it is fed again.
    std::optional<Checkpoint> take(size_t first, size_t last);
    // Blocks until every planned point is ready or given up: for tests and benchmarks.
    void waitUntilBuilt();
    // Of the ready points.
    size_t readyCount() const;
    qint64 readyBytes() const;
    // The most that the ready and the building emulators held at once, as
    // measured (every 16 KiB of output fed).
    qint64 mostBytes() const;

private:
    void run();
    void build(std::vector<size_t> targets);

    const AuditSessionIndex& m_index;
    const Spacing m_spacing;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<size_t> m_planned;          // guarded by m_mutex
    std::vector<size_t> m_wanted;           // planned, neither ready nor being built
    std::map<size_t, Checkpoint> m_ready;   // by event
    std::map<size_t, qint64> m_readyBytes;  // the same, their memory
    bool m_building = false;
    qint64 m_mostBytes = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
