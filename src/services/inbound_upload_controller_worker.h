#pragma once
// Runs one upload's part-file work off the event loop, strictly in the order it
// was queued: chunk writes, the close at commit and a copy fallback. Each step's
// completion is posted back to the loop (to `context`) in the same order, so all
// job state stays on the loop. Owned jointly by the job and its queued steps.

#include "models/result.h"
#include "platform/file_ops.h"

#include <QByteArray>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class PartFileWorker : public std::enable_shared_from_this<PartFileWorker> {
public:
    using Done = std::function<void(Status)>;

    // `context` must outlive every queued step: its owner waits for `pool`.
    PartFileWorker(QThreadPool* pool, QObject* context, PlatformFile file);

    // Appends the payload to the part file. After a failed write or cancel()
    // later writes are skipped and reported as failed.
    void write(QByteArray payload, Done done);
    // Closes the part file once every earlier write has finished.
    void close(Done done);
    // Copies `from` into `to` (the commit's fallback when renaming is impossible).
    void copy(PlatformFile from, PlatformFile to, Done done);
    // Runs `then` on the loop after every earlier step has reported.
    void afterPending(std::function<void()> then);
    // Stops all further writing; the file is closed by the next step or when the
    // last owner lets go. Safe to call from the loop at any time.
    void cancel() { m_cancelled.store(true); }

private:
    void enqueue(std::function<void()> step);
    void drain();
    void report(Done done, Status status);

    QThreadPool* m_pool;
    QObject* m_context;
    PlatformFile m_file;  // touched by steps only
    bool m_writeFailed = false;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_steps;
    bool m_running = false;
};
