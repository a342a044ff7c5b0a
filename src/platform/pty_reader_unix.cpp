#include "platform/pty_reader_unix.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr size_t kReadSize = PtyReader::kMaxBuffered - PtyReader::kBufferLimit;

}  // namespace

PtyReader::PtyReader(int fd, std::function<void()> arrived)
    : m_fd(fd), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_arrived(std::move(arrived))
{
    m_thread = std::thread([this] { run(); });
}

PtyReader::~PtyReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_room.notify_all();
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_wakeFd);
}

PtyReader::Taken PtyReader::take(qsizetype maxBytes)
{
    Taken taken;
    {
        std::lock_guard lock(m_mutex);
        taken.bytes = m_buffer.left(maxBytes);
        m_buffer.remove(0, taken.bytes.size());
        if (m_buffer.isEmpty()) {
            m_announced = false;
            taken.ended = m_ended;
            taken.error = m_error;
        }
    }
    m_room.notify_all();
    return taken;
}

bool PtyReader::hasMore() const
{
    std::lock_guard lock(m_mutex);
    return !m_buffer.isEmpty() || m_ended;
}

void PtyReader::run()
{
    char chunk[kReadSize];
    while (waitForRoom()) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            end(errno);
            return;
        }
        if (fds[1].revents != 0)
            continue;  // woken to stop: waitForRoom says so
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            deliver(chunk, n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else {
            // 0 or EIO: every holder of the terminal's other side has closed it.
            end(n < 0 && errno != EIO ? errno : 0);
            return;
        }
    }
}

// Waits while the buffer is full; false once the reader is being stopped.
bool PtyReader::waitForRoom()
{
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [this] { return m_stopping || m_buffer.size() < kBufferLimit; });
    return !m_stopping;
}

void PtyReader::deliver(const char* data, qsizetype size)
{
    bool announce = false;
    {
        std::lock_guard lock(m_mutex);
        m_buffer.append(data, size);
        announce = !std::exchange(m_announced, true);
    }
    if (announce)
        m_arrived();
}

void PtyReader::end(int error)
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_error = error;
        if (std::exchange(m_announced, true))
            return;  // the taker will see the end when it empties the buffer
    }
    m_arrived();
}
