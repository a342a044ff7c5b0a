// The file tools never hold the event loop on a file that would make them wait:
// a FIFO that nobody writes to is refused at once, and a call made after it is
// answered without waiting for it.

#include "executor_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using agenttest::waitUntil;
using json = nlohmann::json;

namespace {

// Opens the FIFO for writing once `patience` has passed, so that a tool that
// waits for a writer is let go and the test ends; `opened` tells that it came to
// that. Never a writer while the tool behaves.
class LateWriter {
public:
    LateWriter(QString path, std::chrono::seconds patience)
        : m_thread([this, path = std::move(path), patience] {
            std::unique_lock lock(m_mutex);
            if (m_stop.wait_for(lock, patience, [this] { return m_stopped; }))
                return;
            m_opened = true;
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        })
    {}
    ~LateWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_stop.notify_all();
        m_thread.join();
    }
    bool opened() const { return m_opened; }

private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopped = false;
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

struct FifoCase {
    const char* tool;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.tool; }

class FifoToolTest : public agenttest::ExecutorFixture, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoToolTest, AFifoWithoutWriterIsAFileErrorAndHoldsNoOtherCall)
{
    const QString fifo = tmp.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString plain = tmp.filePath(QStringLiteral("plain.txt"));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ok");
    }
    LateWriter writer(fifo, std::chrono::seconds(10));

    std::optional<McpToolResult> fromFifo;
    std::optional<McpToolResult> fromPlain;
    bool writerBeforePlain = false;
    ASSERT_TRUE(executor.execute(QString::fromUtf8(GetParam().tool), json{{"path", fifo.toStdString()}},
                                 [&](McpToolResult r) { fromFifo = std::move(r); }));
    ASSERT_TRUE(
        executor.execute(QStringLiteral("read_file"), json{{"path", plain.toStdString()}}, [&](McpToolResult r) {
            writerBeforePlain = writer.opened();
            fromPlain = std::move(r);
        }));
    ASSERT_TRUE(waitUntil([&] { return fromFifo && fromPlain; }));

    EXPECT_FALSE(writerBeforePlain) << "the second call waited for the FIFO's writer";
    ASSERT_TRUE(fromFifo->error.has_value());
    EXPECT_EQ((*fromFifo->error)["code"], "FILE_ERROR");
    ASSERT_TRUE(fromPlain->result.has_value());
    EXPECT_EQ((*fromPlain->result)["content"], "ok");
}

INSTANTIATE_TEST_SUITE_P(FileTools, FifoToolTest,
                         ::testing::Values(FifoCase{"read_file"}, FifoCase{"prepare_file_upload"}),
                         [](const auto& info) { return std::string(info.param.tool); });

}  // namespace
