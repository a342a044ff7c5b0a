#pragma once
// Reads a pseudo-terminal's output on a thread of its own into a bounded
// buffer that the event loop takes from. The kernel holds only a few kilobytes
// of a pseudo-terminal's output: read only between two relays of earlier
// output, a busy shell would sit blocked for most of each relay. Reading stops
// while the buffer is full, so a taker that pauses slows the shell down instead
// of filling memory.
// Thread: construct, take and destroy on one thread; `arrived` runs on the
// reading thread.

#include <QByteArray>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class PtyReader {
public:
    static constexpr qsizetype kBufferLimit = 1024 * 1024;
    // Reading stops once the buffer reaches the limit; one read may pass it.
    static constexpr qsizetype kMaxBuffered = kBufferLimit + 64 * 1024;

    // What the reading thread saw at the end: the other side closed (EOF or
    // EIO), or a read failed with `error` (an errno value).
    struct Taken {
        QByteArray bytes;
        bool ended = false;  // nothing more will come
        int error = 0;
    };

    // Starts reading `fd`, which stays owned by the caller and must outlive the
    // reader. `arrived` is called, on the reading thread, when output arrives
    // after the last take left nothing behind; it must only post work.
    PtyReader(int fd, std::function<void()> arrived);
    ~PtyReader();  // stops the thread and waits for it

    // Takes up to `maxBytes` of what was read; `ended` once the output is over
    // and everything was taken. When more is left, no new `arrived` follows.
    Taken take(qsizetype maxBytes);
    // Whether a take would give bytes or the end.
    bool hasMore() const;

private:
    void run();
    bool waitForRoom();
    void deliver(const char* data, qsizetype size);
    void end(int error);

    int m_fd;
    int m_wakeFd = -1;  // an eventfd that ends the thread's wait on `m_fd`
    std::function<void()> m_arrived;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    QByteArray m_buffer;
    bool m_announced = false;  // `arrived` ran and no take has emptied the buffer since
    bool m_ended = false;
    int m_error = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
