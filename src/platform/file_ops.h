#pragma once
// Low-level file primitives the upload path needs and Qt does not offer: a plain
// file handle that can be moved to a worker thread, exclusive creation, and a
// move that never replaces an existing file.

#include "base/result.h"

#include <QString>
#include <atomic>

class PlatformFile {
public:
    enum class CreateOutcome { Created, AlreadyExists, Failed };

    PlatformFile() = default;
    PlatformFile(PlatformFile&& other) noexcept;
    PlatformFile& operator=(PlatformFile&& other) noexcept;
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;
    ~PlatformFile();  // closes, ignoring errors

    // Creates the file or truncates an existing one.
    static Result<PlatformFile> openForWriting(const QString& path);
    // Creates the file only if nothing exists at the path (not even a dangling link).
    static CreateOutcome createNew(const QString& path, PlatformFile& out);
    static Result<PlatformFile> openForReading(const QString& path);

    bool isOpen() const { return m_fd >= 0; }
    // Writes every byte, retrying short writes.
    Status writeAll(const char* data, qint64 size);
    // Returns the bytes read, 0 at the end of the file.
    Result<qint64> read(char* data, qint64 size);
    // Closes the handle; it is forgotten even when closing reports an error.
    Status close();

private:
    explicit PlatformFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

namespace FileOps {

enum class MoveOutcome { Moved, TargetExists, Failed };

// Renames `from` to `to` unless something already exists at `to`; the check and
// the rename are one step, so a file that appears in between is never replaced.
// Failed means the caller may still try a copy (for example across devices).
MoveOutcome moveNoReplace(const QString& from, const QString& to);

// True when anything exists at the path, including a dangling symbolic link.
bool entryExists(const QString& path);

// Copies the rest of `from` into `to`; stops early with an error once `cancelled`.
Status copyContents(PlatformFile& from, PlatformFile& to, const std::atomic<bool>& cancelled);

}  // namespace FileOps
