#include "platform/file_ops.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString errnoText(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

}  // namespace

PlatformFile::CreateOutcome PlatformFile::createNew(const QString& path, PlatformFile& out, Access access)
{
    // O_EXCL also refuses a symbolic link at the path, dangling or not; O_NOFOLLOW
    // keeps that true should the flags ever be relaxed.
    const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno == EEXIST ? CreateOutcome::AlreadyExists : CreateOutcome::Failed;
    out = PlatformFile(fd);
    return CreateOutcome::Created;
}

Result<PlatformFile> PlatformFile::openForReading(const QString& path)
{
    // O_NONBLOCK: opening a FIFO does not wait for a writer, and a kernel file
    // that reads as regular but waits for data (/proc/kmsg) reports that instead
    // of waiting. Regular files on a disk ignore it. The type is asked of the
    // opened descriptor, so a name swapped after a check cannot slip through.
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Error{errnoText("open")};
    PlatformFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error{errnoText("fstat")};
    if (S_ISDIR(st.st_mode))
        return Error{QStringLiteral("open: Is a directory")};
    if (!S_ISREG(st.st_mode))
        return Error{QStringLiteral("open: Not a regular file")};
    return file;
}

Status PlatformFile::writeAll(const char* data, qint64 size)
{
    if (!isOpen())
        return Error{QStringLiteral("file is not open")};
    const int fd = static_cast<int>(m_handle);
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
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
    if (!isOpen())
        return Error{QStringLiteral("file is not open")};
    const int fd = static_cast<int>(m_handle);
    for (;;) {
        const ssize_t got = ::read(fd, data, static_cast<size_t>(size));
        if (got >= 0)
            return static_cast<qint64>(got);
        if (errno != EINTR)
            return Error{errnoText("read")};
    }
}

Status PlatformFile::close()
{
    if (!isOpen())
        return Status::success();
    const int fd = static_cast<int>(m_handle);
    m_handle = kNoHandle;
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

bool removeFile(const QString& path) { return ::unlink(nativePath(path).constData()) == 0; }

bool entryExists(const QString& path)
{
    struct stat info;
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

bool isRealDirectory(const QString& path)
{
    struct stat info;
    return ::lstat(nativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<QString> realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (::realpath(nativePath(path).constData(), resolved) == nullptr)
        return std::nullopt;
    return QFile::decodeName(resolved);
}

int removeEntriesWithSuffix(const QString& folder, const QString& suffix)
{
    // Opened without following a link, so a planted link cannot turn the sweep
    // onto another folder; the names are then removed relative to that handle.
    const int dirFd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    const QByteArray tail = nativePath(suffix);
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() > tail.size() && name.endsWith(tail))
            names.push_back(name);
    }
    int removed = 0;
    for (const QByteArray& name : names) {
        // unlinkat without AT_REMOVEDIR refuses folders and removes a link itself.
        if (::unlinkat(dirFd, name.constData(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);  // closes dirFd too
    return removed;
}

bool makePrivateFolder(const QString& folder)
{
    const QByteArray path = nativePath(folder);
    if (path.isEmpty())
        return false;
    struct stat info;
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    // Missing parents first, each created owner-only as well.
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
        const QByteArray prefix = path.left(slash);
        if (::stat(prefix.constData(), &info) != 0 && ::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool restrictFileToOwner(const QString& path)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool changed = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return changed;
}

namespace {

int restrictEntry(const char* path, const struct stat* info, int kind, struct FTW*)
{
    // FTW_PHYS reports links as FTW_SL and never walks through them.
    if (kind == FTW_D || kind == FTW_DP)
        ::chmod(path, 0700);
    else if (kind == FTW_F && S_ISREG(info->st_mode))
        ::chmod(path, 0600);
    return 0;  // a failure on one entry does not stop the others
}

}  // namespace

void restrictTreeToOwner(const QString& root)
{
    const QByteArray path = nativePath(root);
    if (!path.isEmpty())
        ::nftw(path.constData(), restrictEntry, 16, FTW_PHYS);
}

Status syncToDisk(QFileDevice& file)
{
    if (!file.flush())
        return Error{file.errorString()};
    int result = 0;
    do {
        result = ::fdatasync(file.handle());
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return Error{errnoText("fdatasync")};
    return Status::success();
}

}  // namespace FileOps
