#pragma once
// Low-level file primitives Qt does not offer: a plain file handle that can be
// moved to a worker thread, exclusive creation that never follows a link, a move
// that never replaces an existing file, real paths for containment tests, and
// owner-only modes for the files that hold the user's private data.

#include "base/result.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

class QFileDevice;

class PlatformFile {
public:
    enum class CreateOutcome { Created, AlreadyExists, Failed };
    // Who may open a file that createNew makes: whoever the system's defaults
    // allow (the umask on POSIX, the folder's inherited rights on Windows), or
    // its owner alone (0600; an owner-only access list).
    enum class Access { Default, OwnerOnly };

    PlatformFile() = default;
    PlatformFile(PlatformFile&& other) noexcept;
    PlatformFile& operator=(PlatformFile&& other) noexcept;
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;
    ~PlatformFile();  // closes, ignoring errors

    // Creates the file only if nothing exists at the path (not even a dangling
    // link); a link planted at the path is never followed.
    static CreateOutcome createNew(const QString& path, PlatformFile& out, Access access = Access::Default);
    // Opens a regular file for reading. Anything else (a folder, a FIFO, a
    // device) is refused without waiting, also when the name is swapped between
    // a check and the open; a read never waits for data that is not there yet
    // (a kernel file such as /proc/kmsg fails the read instead).
    static Result<PlatformFile> openForReading(const QString& path);

    bool isOpen() const { return m_handle != kNoHandle; }
    // Writes every byte, retrying short writes.
    Status writeAll(const char* data, qint64 size);
    // Returns the bytes read, 0 at the end of the file.
    Result<qint64> read(char* data, qint64 size);
    // Closes the handle; it is forgotten even when closing reports an error.
    Status close();

private:
    // The system's handle (a descriptor on POSIX, a HANDLE on Windows), held
    // as a number so that nothing outside the platform's file depends on it.
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kNoHandle = -1;

    explicit PlatformFile(NativeHandle handle) : m_handle(handle) {}
    NativeHandle m_handle = kNoHandle;
};

namespace FileOps {

enum class MoveOutcome { Moved, TargetExists, Failed };

// Renames `from` to `to` unless something already exists at `to`; the check and
// the rename are one step, so a file that appears in between is never replaced.
// Failed means the caller may still try a copy (for example across devices).
MoveOutcome moveNoReplace(const QString& from, const QString& to);

// Removes the file at `path` (a link itself, never what it points to), and
// with it its name at once, also while a worker still has the file open: on
// Windows an open file's name otherwise stays until the last handle closes and
// blocks a new file of the same name. False when nothing was removed.
bool removeFile(const QString& path);

// True when anything exists at the path, including a dangling symbolic link.
bool entryExists(const QString& path);

// True when the path itself is a directory, not a link to one.
bool isRealDirectory(const QString& path);

// The absolute path with every link resolved; none when it cannot be resolved
// (for example because some part of it does not exist).
std::optional<QString> realPath(const QString& path);

// Removes the entries of `folder` whose names end with `suffix`, except folders;
// links are removed, never followed. Does nothing unless `folder` is a real
// directory. Returns how many entries were removed.
int removeEntriesWithSuffix(const QString& folder, const QString& suffix);

// Creates `folder` and any missing parents readable by the owner only (0700).
// Folders that already exist keep their mode.
bool makePrivateFolder(const QString& folder);

// Makes a file readable and writable by its owner only (0600); links are not
// followed. False when the mode could not be changed.
bool restrictFileToOwner(const QString& path);

// Gives every folder below and including `root` mode 0700 and every regular
// file 0600; links are neither followed nor changed. A missing root is fine.
void restrictTreeToOwner(const QString& root);

// Flushes what Qt buffers for `file` and waits until the data is on the disk,
// not just handed to the operating system; the error names what failed.
Status syncToDisk(QFileDevice& file);

// Copies the rest of `from` into `to`; stops early with an error once `cancelled`.
Status copyContents(PlatformFile& from, PlatformFile& to, const std::atomic<bool>& cancelled);

}  // namespace FileOps
