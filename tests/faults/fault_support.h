#pragma once
// Helpers shared by the fault and load tests: a small tmpfs mounted over a
// folder (to make a disk fill up for real), the engineer link's upload frames,
// and this process's resident memory.

#include "support/controller_harness.h"
#include "support/process_memory.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

namespace faults {

// Mounts a tmpfs of `sizeKiB` over `dir` (created when missing) for the life of
// the object. Mounting needs root; when it is refused, mounted() is false and
// why() says what went wrong so the test can skip.
class TmpfsMount {
public:
    TmpfsMount(const QString& dir, int sizeKiB);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& why() const { return m_why; }
    // Writes a file that takes every free block, so the next write fails.
    bool fill(const QString& fileName = QStringLiteral("filler.bin"));

private:
    QString m_dir;
    bool m_mounted = false;
    QString m_why;
};

QString newUploadId();
void sendBegin(FakeBackendConnection& peer, const QString& uploadId, const QString& relativePath, qint64 bytesExpected,
               const QString& sha256Expected = {});
void sendCommit(FakeBackendConnection& peer, const QString& uploadId);
// The UPLOAD_RESULT for `uploadId`, once it arrived.
std::optional<nlohmann::json> resultFor(const FakeBackendConnection& peer, const QString& uploadId);

// Every file below `dir` (hidden ones too) with its size, as "path:size" lines,
// sorted: a fingerprint to show nothing else in a folder changed.
QStringList listing(const QString& dir);

// Uses `mount`, so runs only where the test may mount file systems.
#define SKIP_UNLESS_MOUNTED(mount)                                                                                     \
    if (!(mount).mounted())                                                                                            \
    GTEST_SKIP() << "cannot mount a tmpfs here (" << (mount).why().toStdString() << ")"

}  // namespace faults
