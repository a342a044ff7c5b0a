/*
 * Puts a small tmpfs over a folder by running the system's mount tools, fills it to the last byte,
 * and builds and looks up the upload frames exchanged with a fake backend. A failed mount is kept
 * as text rather than thrown, so a test has to check the mount before relying on a full disk.
 */
#include "fault_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QUuid>

namespace faults {

namespace {

// Runs a system tool; the error text when it fails.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // False also when the program could not be started at all, so the error string covers both
    // that and the timeout.
    if (!process.waitForFinished(20000))
        return program + QStringLiteral(" did not finish: ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return {};
}

}  // namespace

TmpfsMount::TmpfsMount(const QString& dir, int sizeKiB) : m_dir(dir)
{
    QDir().mkpath(dir);
    m_why = run(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=%1k").arg(sizeKiB), QStringLiteral("tmpfs"), dir});
    // The destructor unmounts only when this is set, so a refused mount never detaches something
    // else at that path.
    m_mounted = m_why.isEmpty();
}

TmpfsMount::~TmpfsMount()
{
    // Lazy: a file the product still holds open must not keep the mount alive.
    if (m_mounted)
        run(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
}

// Call only once mounted: on an ordinary folder the loops would go on eating the real disk. False
// means the file could not be opened.
bool TmpfsMount::fill(const QString& fileName)
{
    QFile file(m_dir + QLatin1Char('/') + fileName);
    // Unbuffered, so a full disk shows up in the result of write() itself instead of at a later
    // flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    // Ends on a short or failed write; a 64 KiB mount takes at most 16 such blocks.
    while (file.write(block) == block.size()) {
    }
    // The last partial block may still fit byte by byte.
    while (file.write("f", 1) == 1) {
    }
    return true;
}

QString newUploadId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

void sendBegin(FakeBackendConnection& peer, const QString& uploadId, const QString& relativePath, qint64 bytesExpected,
               const QString& sha256Expected)
{
    ctltest::Json begin{{"type", "UPLOAD_BEGIN"},
                        {"uploadId", uploadId.toStdString()},
                        {"relativePath", relativePath.toStdString()},
                        {"bytesExpected", bytesExpected}};
    // Without an expected digest the key is left out entirely, not sent empty.
    if (!sha256Expected.isEmpty())
        begin["sha256Expected"] = sha256Expected.toStdString();
    peer.sendJson(begin);
}

void sendCommit(FakeBackendConnection& peer, const QString& uploadId)
{
    peer.sendJson({{"type", "UPLOAD_COMMIT"}, {"uploadId", uploadId.toStdString()}});
}

std::optional<nlohmann::json> resultFor(const FakeBackendConnection& peer, const QString& uploadId)
{
    // Results of other uploads are skipped; the first match wins.
    for (const nlohmann::json& result : ctltest::framesOfType(peer, "UPLOAD_RESULT"))
        if (result.value("uploadId", "") == uploadId.toStdString())
            return result;
    return std::nullopt;
}

QStringList listing(const QString& dir)
{
    QStringList lines;
    // Folders themselves are not listed, so a new empty one leaves the result unchanged.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        lines << QDir(dir).relativeFilePath(it.filePath()) + QLatin1Char(':') + QString::number(it.fileInfo().size());
    }
    // The iterator promises no order; sorting makes two listings comparable.
    lines.sort();
    return lines;
}

}  // namespace faults
