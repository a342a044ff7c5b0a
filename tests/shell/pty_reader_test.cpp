// The reading thread behind the shell's output, on a pipe: what the writer
// sends arrives whole and in order, the end comes after the last byte, reading
// stops at the buffer's bound until the taker catches up, and a reader blocked
// on a full buffer can still be stopped.
#include "platform/pty_reader_unix.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

class PtyReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
        ::fcntl(m_pipe[0], F_SETFL, ::fcntl(m_pipe[0], F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override
    {
        m_reader.reset();
        closeWriter();
        if (m_pipe[0] >= 0)
            ::close(m_pipe[0]);
    }

    void startReader()
    {
        m_reader = std::make_unique<PtyReader>(m_pipe[0], [this] { ++m_arrivals; });
    }
    void closeWriter()
    {
        if (m_pipe[1] >= 0)
            ::close(m_pipe[1]);
        m_pipe[1] = -1;
    }
    // Writes from a thread of its own: the pipe holds less than the test sends.
    std::thread writeInBackground(QByteArray bytes)
    {
        return std::thread([fd = m_pipe[1], bytes] {
            qsizetype done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
                if (n <= 0)
                    return;
                done += n;
            }
        });
    }
    // Takes until the end, or gives up after a generous number of idle polls.
    PtyReader::Taken takeAll()
    {
        PtyReader::Taken all;
        for (int idle = 0; idle < 5000 && !all.ended;) {
            PtyReader::Taken taken = m_reader->take(64 * 1024);
            all.bytes += taken.bytes;
            all.ended = taken.ended;
            all.error = taken.error;
            if (taken.bytes.isEmpty() && !taken.ended) {
                ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return all;
    }

    int m_pipe[2] = {-1, -1};
    std::atomic<int> m_arrivals{0};
    std::unique_ptr<PtyReader> m_reader;
};

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

TEST_F(PtyReaderTest, EverythingWrittenArrivesInOrderAndThenTheEnd)
{
    startReader();
    const QByteArray sent = pattern(3 * PtyReader::kBufferLimit + 12345);
    std::thread writer = writeInBackground(sent);
    std::thread closer([&] {
        writer.join();
        closeWriter();
    });
    const PtyReader::Taken all = takeAll();
    closer.join();
    EXPECT_TRUE(all.ended);
    EXPECT_EQ(all.error, 0);
    EXPECT_EQ(all.bytes.size(), sent.size());
    EXPECT_TRUE(all.bytes == sent);
    EXPECT_GE(m_arrivals.load(), 1);
}

TEST_F(PtyReaderTest, ReadingStopsAtTheBoundUntilTheTakerCatchesUp)
{
    startReader();
    const QByteArray sent = pattern(4 * PtyReader::kBufferLimit);
    std::thread writer = writeInBackground(sent);
    // Nothing is taken meanwhile: the reader fills its buffer up to the bound
    // and leaves the writer blocked on the full pipe.
    for (int i = 0; i < 2500 && !m_reader->hasMore(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const PtyReader::Taken first = m_reader->take(8 * PtyReader::kBufferLimit);
    EXPECT_GT(first.bytes.size(), 0);
    EXPECT_LT(first.bytes.size(), PtyReader::kBufferLimit + 64 * 1024);
    EXPECT_FALSE(first.ended);
    // Taking makes room: the rest follows, whole.
    QByteArray received = first.bytes;
    for (int idle = 0; idle < 5000 && received.size() < sent.size();) {
        const PtyReader::Taken taken = m_reader->take(64 * 1024);
        received += taken.bytes;
        if (taken.bytes.isEmpty()) {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    writer.join();
    EXPECT_TRUE(received == sent);
}

TEST_F(PtyReaderTest, AReaderBlockedOnAFullBufferStops)
{
    startReader();
    std::thread writer = writeInBackground(pattern(2 * PtyReader::kBufferLimit));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_reader.reset();  // returns although its buffer is full and the pipe holds more
    // Closing the reading end makes the writer's next write fail, so it ends.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    ::close(std::exchange(m_pipe[0], -1));
    writer.join();
    ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
