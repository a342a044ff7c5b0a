#pragma once
// Off-loop work of one upload. A SerialWorker runs its steps one at a time on a
// thread pool, strictly in the order queued, and posts each step's completion
// back to the event loop (to `context`) in the same order, so all job state
// stays on the loop. PartFileWorker writes, closes and copies the part file;
// DigestWorker computes the SHA-256 of the same bytes alongside it. Each is
// owned jointly by its job and its queued steps.
// Thread: steps on a pool thread, completions on the event loop of `context`.
// Callbacks: each completion runs once, on the event loop, never inside the queuing call, never after `context` is gone
// or cancel().

#include "base/result.h"
#include "platform/file_ops.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SerialWorker : public std::enable_shared_from_this<SerialWorker> {
public:
    // `context` must outlive every queued step: its owner waits for `pool`.
    SerialWorker(QThreadPool* pool, QObject* context) : m_pool(pool), m_context(context) {}
    virtual ~SerialWorker() = default;

    // Later steps skip their work (they still report). Safe to call from the loop.
    void cancel() { m_cancelled.store(true); }
    // Runs `then` on the loop after every earlier step has reported.
    void afterPending(std::function<void()> then);

protected:
    void enqueue(std::function<void()> step);
    void report(std::function<void()> onLoop);
    bool cancelled() const { return m_cancelled.load(); }
    const std::atomic<bool>& cancelFlag() const { return m_cancelled; }

private:
    void drain();

    QThreadPool* m_pool;
    QObject* m_context;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_steps;
    bool m_running = false;
};

class PartFileWorker : public SerialWorker {
public:
    using Done = std::function<void(Status)>;

    PartFileWorker(QThreadPool* pool, QObject* context, PlatformFile file);

    // Appends the payload to the part file. After a failed write or cancel()
    // later writes are skipped and reported as failed.
    void write(QByteArray payload, Done done);
    // Closes the part file once every earlier write has finished.
    void close(Done done);
    // Copies `from` into `to` (the commit's fallback when renaming is impossible).
    void copy(PlatformFile from, PlatformFile to, Done done);

private:
    PlatformFile m_file;  // touched by steps only
    bool m_writeFailed = false;
};

class DigestWorker : public SerialWorker {
public:
    DigestWorker(QThreadPool* pool, QObject* context);
    ~DigestWorker() override;

    void add(QByteArray payload, std::function<void()> done);
    // The SHA-256 of everything added, as lower-case hexadecimal; none when
    // hashing failed or was cancelled.
    void finish(std::function<void(std::optional<QString>)> done);

private:
    struct Context;
    std::unique_ptr<Context> m_hash;  // touched by steps only
};
