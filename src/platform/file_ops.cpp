// The parts of the file primitives that are the same on every system: moving a
// handle between owners and copying one file's contents into another.

#include "platform/file_ops.h"

#include <vector>

PlatformFile::PlatformFile(PlatformFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kNoHandle; }

PlatformFile& PlatformFile::operator=(PlatformFile&& other) noexcept
{
    if (this != &other) {
        (void)close();
        m_handle = other.m_handle;
        other.m_handle = kNoHandle;
    }
    return *this;
}

PlatformFile::~PlatformFile() { (void)close(); }

namespace FileOps {

Status copyContents(PlatformFile& from, PlatformFile& to, const std::atomic<bool>& cancelled)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (cancelled.load())
            return Error{QStringLiteral("cancelled")};
        const Result<qint64> got = from.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (!got)
            return Error{got.error()};
        if (got.value() == 0)
            return Status::success();
        const Status written = to.writeAll(buffer.data(), got.value());
        if (!written)
            return written;
    }
}

}  // namespace FileOps
