// Windows file primitives: CreateFileW without following reparse points (links,
// junctions), MoveFileExW without replacing, final paths through the handle, and
// owner-only access lists in place of the POSIX modes 0600 and 0700.

#include "platform/file_ops.h"

#include "platform/owner_only_security_win.h"

#include <QDir>
#include <QFile>
#include <io.h>
#include <vector>
#include <windows.h>

namespace {

std::wstring nativePath(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

QString lastErrorText(const char* what)
{
    const DWORD code = ::GetLastError();
    wchar_t* message = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    QString text = message ? QString::fromWCharArray(message).trimmed() : QStringLiteral("error %1").arg(code);
    ::LocalFree(message);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), text);
}

HANDLE asHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Other programs (a virus scanner, the user's explorer) may read the file and
// it may be removed or renamed while it is open, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FileDispositionInfoEx (Windows 10 1607), which mingw's headers do not name.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

DWORD attributesOf(const QString& path) { return ::GetFileAttributesW(nativePath(path).c_str()); }

bool isReparsePoint(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

PlatformFile::CreateOutcome PlatformFile::createNew(const QString& path, PlatformFile& out, Access access)
{
    // CREATE_NEW fails on anything at the path; with FILE_FLAG_OPEN_REPARSE_POINT
    // a link there counts as that thing, dangling or not, and is never followed.
    std::optional<OwnerOnlySecurity> security;
    if (access == Access::OwnerOnly) {
        security = OwnerOnlySecurity::forFile();
        if (!security->isValid())
            return CreateOutcome::Failed;
    }
    HANDLE handle =
        ::CreateFileW(nativePath(path).c_str(), GENERIC_WRITE, kShareAll, security ? security->attributes() : nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateOutcome::AlreadyExists
                                                                           : CreateOutcome::Failed;
    }
    out = PlatformFile(reinterpret_cast<std::intptr_t>(handle));
    return CreateOutcome::Created;
}

Result<PlatformFile> PlatformFile::openForReading(const QString& path)
{
    HANDLE handle = ::CreateFileW(nativePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Error{lastErrorText("open")};
    PlatformFile file(reinterpret_cast<std::intptr_t>(handle));
    // Only a file on a disk: a read of a pipe or a device could wait for ever.
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return Error{QStringLiteral("open: Not a regular file")};
    return file;
}

Status PlatformFile::writeAll(const char* data, qint64 size)
{
    if (!isOpen())
        return Error{QStringLiteral("file is not open")};
    while (size > 0) {
        const DWORD step = static_cast<DWORD>(std::min<qint64>(size, 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(asHandle(m_handle), data, step, &written, nullptr))
            return Error{lastErrorText("write")};
        data += written;
        size -= written;
    }
    return Status::success();
}

Result<qint64> PlatformFile::read(char* data, qint64 size)
{
    if (!isOpen())
        return Error{QStringLiteral("file is not open")};
    DWORD got = 0;
    if (!::ReadFile(asHandle(m_handle), data, static_cast<DWORD>(std::min<qint64>(size, 1 << 30)), &got, nullptr))
        return Error{lastErrorText("read")};
    return static_cast<qint64>(got);
}

Status PlatformFile::close()
{
    if (!isOpen())
        return Status::success();
    HANDLE handle = asHandle(m_handle);
    m_handle = kNoHandle;
    if (!::CloseHandle(handle))
        return Error{lastErrorText("close")};
    return Status::success();
}

namespace FileOps {

MoveOutcome moveNoReplace(const QString& from, const QString& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing target in
    // the same step as the rename; without MOVEFILE_COPY_ALLOWED a move to
    // another volume fails, and the caller copies.
    if (::MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return MoveOutcome::Moved;
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveOutcome::TargetExists
                                                                       : MoveOutcome::Failed;
}

bool removeFile(const QString& path)
{
    const std::wstring native = nativePath(path);
    // POSIX semantics: the name goes now, the data when the last handle closes.
    HANDLE handle = ::CreateFileW(native.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO_EX disposition{};
        disposition.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
        const bool removed =
            ::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition, sizeof disposition);
        ::CloseHandle(handle);
        if (removed)
            return true;
    }
    return ::DeleteFileW(native.c_str()) != 0;
}

bool entryExists(const QString& path)
{
    // The attributes of a link are its own: a dangling one exists too.
    return attributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool isRealDirectory(const QString& path)
{
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
        && !isReparsePoint(attributes);
}

std::optional<QString> realPath(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    // Opening follows every link and junction on the way; the handle then knows
    // the path it really reached.
    HANDLE handle = ::CreateFileW(nativePath(QDir::cleanPath(QDir::current().absoluteFilePath(path))).c_str(), 0,
                                  kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()), VOLUME_NAME_DOS);
    }
    ::CloseHandle(handle);
    if (length == 0 || length >= buffer.size())
        return std::nullopt;
    QString resolved = QString::fromWCharArray(buffer.data(), length);
    // "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share".
    if (resolved.startsWith(QLatin1String("\\\\?\\UNC\\")))
        resolved = QStringLiteral("\\\\") + resolved.mid(8);
    else if (resolved.startsWith(QLatin1String("\\\\?\\")))
        resolved = resolved.mid(4);
    // A root keeps its separator ("C:\"), other folders lose a trailing one.
    if (resolved.size() > 3 && resolved.endsWith(QLatin1Char('\\')))
        resolved.chop(1);
    return resolved;
}

int removeEntriesWithSuffix(const QString& folder, const QString& suffix)
{
    if (!isRealDirectory(folder))
        return 0;
    const QString base = QDir::toNativeSeparators(folder) + QLatin1Char('\\');
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((base + QLatin1Char('*')).toStdWString().c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    struct Found {
        QString name;
        DWORD attributes;
    };
    std::vector<Found> found;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive))
            found.push_back({name, entry.dwFileAttributes});
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    int removed = 0;
    for (const Found& item : found) {
        const std::wstring path = (base + item.name).toStdWString();
        bool done = false;
        if (isReparsePoint(item.attributes)) {
            // The link itself goes, never what it points to.
            done = (item.attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                                : ::DeleteFileW(path.c_str());
        } else if (!(item.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            done = ::DeleteFileW(path.c_str());
        }
        if (done)
            ++removed;
    }
    return removed;
}

bool makePrivateFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(folder)));
    const DWORD attributes = attributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    OwnerOnlySecurity security = OwnerOnlySecurity::forFolder();
    if (!security.isValid())
        return false;
    // Missing parents first, each created owner-only as well; the search starts
    // after the root ("C:\", "\\server\share\").
    qsizetype from = 3;
    if (path.startsWith(QLatin1String("\\\\"))) {
        const qsizetype share = path.indexOf(QLatin1Char('\\'), 2);
        const qsizetype rest = share < 0 ? -1 : path.indexOf(QLatin1Char('\\'), share + 1);
        from = rest < 0 ? path.size() : rest + 1;
    }
    for (qsizetype slash = path.indexOf(QLatin1Char('\\'), from); slash > 0;
         slash = path.indexOf(QLatin1Char('\\'), slash + 1)) {
        const std::wstring prefix = path.left(slash).toStdWString();
        if (::GetFileAttributesW(prefix.c_str()) == INVALID_FILE_ATTRIBUTES
            && !::CreateDirectoryW(prefix.c_str(), security.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    if (!::CreateDirectoryW(path.toStdWString().c_str(), security.attributes())
        && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    return isRealDirectory(path);
}

bool restrictFileToOwner(const QString& path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || isReparsePoint(attributes))
        return false;  // links are not followed
    return OwnerOnlySecurity::forFile().applyTo(path);
}

namespace {

void restrictEntry(const QString& path, DWORD attributes, const OwnerOnlySecurity& folders,
                   const OwnerOnlySecurity& files)
{
    if (isReparsePoint(attributes))
        return;  // neither followed nor changed
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        files.applyTo(path);
        return;
    }
    folders.applyTo(path);
    WIN32_FIND_DATAW entry;
    const QString base = path + QLatin1Char('\\');
    HANDLE search = ::FindFirstFileW((base + QLatin1Char('*')).toStdWString().c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            restrictEntry(base + name, entry.dwFileAttributes, folders, files);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

}  // namespace

void restrictTreeToOwner(const QString& root)
{
    if (root.isEmpty())
        return;
    const QString path = QDir::toNativeSeparators(root);
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    const OwnerOnlySecurity folders = OwnerOnlySecurity::forFolder();
    const OwnerOnlySecurity files = OwnerOnlySecurity::forFile();
    if (folders.isValid() && files.isValid())
        restrictEntry(path, attributes, folders, files);
}

Status syncToDisk(QFileDevice& file)
{
    if (!file.flush())
        return Error{file.errorString()};
    // Qt hands out a C runtime descriptor for the file's system handle.
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE)
        return Error{QStringLiteral("FlushFileBuffers: the file has no system handle")};
    if (!::FlushFileBuffers(handle))
        return Error{lastErrorText("FlushFileBuffers")};
    return Status::success();
}

}  // namespace FileOps
