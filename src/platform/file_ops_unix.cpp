#include "platform/file_ops.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString errnoText(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

}  // namespace

PlatformFile::PlatformFile(PlatformFile&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

PlatformFile& PlatformFile::operator=(PlatformFile&& other) noexcept
{
    if (this != &other) {
        (void)close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

PlatformFile::~PlatformFile()
{
    (void)close();
}

Result<PlatformFile> PlatformFile::openForWriting(const QString& path)
{
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Error{errnoText("open")};
    return PlatformFile(fd);
}

PlatformFile::CreateOutcome PlatformFile::createNew(const QString& path, PlatformFile& out)
{
    // O_EXCL also refuses a symbolic link at the path, dangling or not.
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? CreateOutcome::AlreadyExists : CreateOutcome::Failed;
    out = PlatformFile(fd);
    return CreateOutcome::Created;
}

Result<PlatformFile> PlatformFile::openForReading(const QString& path)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error{errnoText("open")};
    return PlatformFile(fd);
}

Status PlatformFile::writeAll(const char* data, qint64 size)
{
    if (m_fd < 0)
        return Error{QStringLiteral("file is not open")};
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error{errnoText("write")};
        }
        data += written;
        size -= written;
    }
    return Status::success();
}

Result<qint64> PlatformFile::read(char* data, qint64 size)
{
    if (m_fd < 0)
        return Error{QStringLiteral("file is not open")};
    for (;;) {
        const ssize_t got = ::read(m_fd, data, static_cast<size_t>(size));
        if (got >= 0)
            return static_cast<qint64>(got);
        if (errno != EINTR)
            return Error{errnoText("read")};
    }
}

Status PlatformFile::close()
{
    if (m_fd < 0)
        return Status::success();
    const int fd = m_fd;
    m_fd = -1;
    // The descriptor is gone after close() whatever it reports, so never retry.
    if (::close(fd) != 0 && errno != EINTR)
        return Error{errnoText("close")};
    return Status::success();
}

namespace FileOps {

MoveOutcome moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = nativePath(from);
    const QByteArray target = nativePath(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return MoveOutcome::Moved;
    if (errno == EEXIST)
        return MoveOutcome::TargetExists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return MoveOutcome::Failed;
    // The file system cannot rename without replacing: a hard link refuses an
    // existing target just as well.
    if (::link(source.constData(), target.constData()) != 0)
        return errno == EEXIST ? MoveOutcome::TargetExists : MoveOutcome::Failed;
    ::unlink(source.constData());
    return MoveOutcome::Moved;
}

bool entryExists(const QString& path)
{
    struct stat info;
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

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
