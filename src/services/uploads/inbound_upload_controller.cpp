#include "services/uploads/inbound_upload_controller.h"

#include "base/deadline_wait.h"
#include "platform/file_ops.h"
#include "services/audit/audit_logger.h"
#include "services/uploads/inbound_upload_controller_worker.h"
#include "services/uploads/safe_path_resolver.h"
#include "services/uploads/upload_settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>

namespace {

const QString kUploadDisabled = QStringLiteral("UPLOAD_DISABLED");
const QString kParentDirNotFound = QStringLiteral("PARENT_DIR_NOT_FOUND");
const QString kFileAlreadyExists = QStringLiteral("FILE_ALREADY_EXISTS");
const QString kIoError = QStringLiteral("IO_ERROR");
const QString kSeqError = QStringLiteral("SEQ_ERROR");
const QString kSizeMismatch = QStringLiteral("SIZE_MISMATCH");
const QString kHashMismatch = QStringLiteral("HASH_MISMATCH");
const QString kReplacedReason = QStringLiteral("replaced by a new UPLOAD_BEGIN");

QString parentFolder(const QString& path, QChar separator)
{
    const qsizetype cut = path.lastIndexOf(separator);
    return cut <= 0 ? QString(separator) : path.left(cut);
}

}  // namespace

double UploadJobSnapshot::progress() const
{
    if (bytesExpected < 1)
        return 0.0;
    return std::clamp(static_cast<double>(bytesReceived) / static_cast<double>(bytesExpected), 0.0, 1.0);
}

template <typename Callback>
auto InboundUploadController::tracked(Callback callback)
{
    ++m_stepsInFlight;
    return [this, callback = std::move(callback)](auto&&... args) mutable {
        --m_stepsInFlight;
        callback(std::forward<decltype(args)>(args)...);
    };
}

struct InboundUploadController::Job {
    QString uploadId;
    QString relativePath;
    qint64 bytesExpected = 0;
    QString sha256Expected;  // empty: no hash test
    QString root;            // the upload root at UPLOAD_BEGIN; the setting may change meanwhile
    QString finalPath;
    QString partPath;
    qint64 bytesReceived = 0;
    qint64 nextSeq = 0;
    qint64 lastAckedBytes = 0;
    UploadJobStatus status = UploadJobStatus::preparing;
    std::optional<QString> errorCode;
    std::shared_ptr<PartFileWorker> worker;  // none once the part file is finished with
    std::shared_ptr<DigestWorker> digest;    // only when a hash was announced
    bool acceptingChunks = true;             // false once a sequence error is on its way
    bool copyInFlight = false;               // the commit's copy fallback owns finalPath
};

InboundUploadController::InboundUploadController(AuditLogger& logger, SendRaw sendRawMessage,
                                                 UploadSettingsStore* settings, QObject* parent)
    : QObject(parent), m_logger(logger), m_sendRaw(std::move(sendRawMessage)), m_settings(settings)
{
    m_pool.setMaxThreadCount(4);
    sweepLeftoverPartFiles(stagingFolder());
}

InboundUploadController::~InboundUploadController()
{
    dispose();
    // Queued steps post back to this object; none may run after it is gone.
    m_pool.waitForDone();
}

// ---- UPLOAD_BEGIN -------------------------------------------------------

void InboundUploadController::onBegin(const UploadBeginMessage& message)
{
    if (m_disposed)
        return;
    const QString& uploadId = message.uploadId;
    const QString& relativePath = message.relativePath;
    const qint64 bytesExpected = message.bytesExpected;
    const QString& sha256Expected = message.sha256Expected;
    if (uploadId.isEmpty())
        return;
    if (!m_settings->allowUpload())
        return refuse(message, kUploadDisabled);
    // The identifier names the part file, so it obeys the same rules as a path part.
    if (!SafePathResolver::isSafeComponent(uploadId))
        return refuse(message, SafePathResolver::kInvalidFilename);

    const QString root = QDir::toNativeSeparators(m_settings->resolvedUploadRoot());
    const PathResolveResult resolved = SafePathResolver::resolve(root, relativePath);
    if (!resolved.ok())
        return refuse(message, resolved.errorCode.value_or(SafePathResolver::kInvalidFilename));
    const QString finalPath = *resolved.fullPath;
    if (isInStagingFolder(finalPath))
        return refuse(message, SafePathResolver::kInvalidFilename);
    if (!QFileInfo(parentFolder(finalPath, QDir::separator())).isDir())
        return refuse(message, kParentDirNotFound);
    if (!staysInsideRoot(root, finalPath))
        return refuse(message, SafePathResolver::kInvalidFilename);
    if (FileOps::entryExists(finalPath))
        return refuse(message, kFileAlreadyExists);

    // The new job reuses the part file's name: the earlier one must be finished
    // and its part file gone before the new one is opened.
    if (const JobPtr earlier = findJob(uploadId); earlier && isLive(earlier))
        abortJob(earlier, kReplacedReason);
    if (activeJobCount() >= kMaxActiveJobs)
        return refuse(message, kIoError);

    QString errorCode;
    const JobPtr job = openJob(uploadId, relativePath, bytesExpected, sha256Expected, finalPath, &errorCode);
    if (!job)
        return refuse(message, errorCode);
    job->root = root;
    storeJob(job);
    Q_EMIT changed();
    m_logger.logHighSpeedUploadPrepared(uploadId, relativePath, bytesExpected);
}

InboundUploadController::JobPtr InboundUploadController::openJob(const QString& uploadId, const QString& relativePath,
                                                                 qint64 bytesExpected, const QString& sha256Expected,
                                                                 const QString& finalPath, QString* errorCode)
{
    const QString stagingDir = stagingFolder();
    // A link in place of the staging folder would carry the part files, and the
    // commit's move, to wherever it points.
    if (!QDir().mkpath(stagingDir) || !FileOps::isRealDirectory(stagingDir)) {
        *errorCode = kIoError;
        return nullptr;
    }
    sweepLeftoverPartFiles(stagingDir);
    holdStagingFolder(stagingDir);
    // Only ever a new file: whatever sits at the path (a link planted there
    // included) is left alone rather than truncated or written through.
    const QString partPath = stagingDir + QDir::separator() + uploadId + QStringLiteral(".part");
    PlatformFile file;
    if (PlatformFile::createNew(partPath, file) != PlatformFile::CreateOutcome::Created) {
        *errorCode = kIoError;
        return nullptr;
    }

    auto job = std::make_shared<Job>();
    job->uploadId = uploadId;
    job->relativePath = relativePath;
    job->bytesExpected = bytesExpected;
    job->sha256Expected = sha256Expected;
    job->finalPath = finalPath;
    job->partPath = partPath;
    job->worker = std::make_shared<PartFileWorker>(&m_pool, this, std::move(file));
    if (!sha256Expected.isEmpty())
        job->digest = std::make_shared<DigestWorker>(&m_pool, this);
    job->status = UploadJobStatus::receiving;
    return job;
}

QString InboundUploadController::stagingFolder() const
{
    QString root = QDir::toNativeSeparators(m_settings->resolvedUploadRoot());
    if (root.endsWith(QDir::separator()))
        root.chop(1);
    return root + QDir::separator() + kStagingFolderName;
}

// The staging folder holds the part files, named by upload id: a file delivered
// there could be truncated by a later job's part file or deleted with it. Names
// are compared as Windows does, without regard to case.
bool InboundUploadController::isInStagingFolder(const QString& path) const
{
    const QString staging = stagingFolder();
    return path.compare(staging, Qt::CaseInsensitive) == 0
        || path.startsWith(staging + QDir::separator(), Qt::CaseInsensitive);
}

// The resolver works on text only, so a link inside the root (a folder link, say
// "evil -> /elsewhere") would still lead the file out of it. The real path of
// the final file's parent must be exactly the root's real path followed by the
// folders that were named: that refuses every link below the root, also one
// that points back inside it. Links above the root are the user's own setup.
bool InboundUploadController::staysInsideRoot(const QString& root, const QString& finalPath)
{
    const QChar separator = QDir::separator();
    QString base = root;
    if (base.endsWith(separator))
        base.chop(1);
    const QString parent = parentFolder(finalPath, separator);
    if (parent.size() < base.size() || !parent.startsWith(base))
        return false;
    std::optional<QString> realRoot = FileOps::realPath(base.isEmpty() ? QString(separator) : base);
    const std::optional<QString> realParent = FileOps::realPath(parent);
    if (!realRoot || !realParent)
        return false;
    if (realRoot->endsWith(separator))
        realRoot->chop(1);
    return *realParent == *realRoot + parent.mid(base.size());
}

void InboundUploadController::sweepLeftoverPartFiles(const QString& stagingDir)
{
    // Once per staging folder and run: later, the part files there are our own.
    // The folder is known by what it is, not how the root was spelt ("…/.",
    // "//"), and a folder that already holds a running job's part file is left
    // alone: what is left over there goes at the next start.
    const QFileInfo info(stagingDir);
    const QString folder = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    if (m_sweptStagingFolders.contains(folder))
        return;
    // Another running instance holds the folder, so its part files are live:
    // asked again at this run's next upload there, in case that one has ended.
    if (info.exists() && !holdStagingFolder(stagingDir))
        return;
    m_sweptStagingFolders.append(folder);
    for (const JobPtr& job : std::as_const(m_jobs)) {
        if (isLive(job) && QFileInfo(QFileInfo(job->partPath).absolutePath()).canonicalFilePath() == folder)
            return;
    }
    FileOps::removeEntriesWithSuffix(stagingDir, QStringLiteral(".part"));
}

// True once this run holds the staging folder's lock. A link in place of the
// folder gets no lock file through it; there is nothing of ours to keep there.
bool InboundUploadController::holdStagingFolder(const QString& stagingDir)
{
    if (!FileOps::isRealDirectory(stagingDir))
        return true;
    const QString folder = QFileInfo(stagingDir).canonicalFilePath();
    if (m_stagingLocks.count(folder) != 0)
        return true;
    auto lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + kStagingLockName);
    lock->setStaleLockTime(0);  // a live holder keeps it however long it runs
    if (!lock->tryLock(0))
        return false;
    m_stagingLocks.emplace(folder, std::move(lock));
    return true;
}

int InboundUploadController::activeJobCount() const
{
    const auto live = [this](const JobPtr& job) { return isLive(job); };
    return static_cast<int>(std::count_if(m_jobs.begin(), m_jobs.end(), live));
}

// ---- Chunks --------------------------------------------------------------

void InboundUploadController::onChunk(const UploadChunk& chunk) { onChunk(chunk.uploadId, chunk.seq, chunk.payload); }

void InboundUploadController::onChunk(const QString& uploadId, quint32 seq, const QByteArray& payload)
{
    if (m_disposed)
        return;
    const JobPtr job = findJob(uploadId);
    if (!job || job->status != UploadJobStatus::receiving || !job->acceptingChunks)
        return;
    if (seq != job->nextSeq) {
        // Reported in order, after the chunks already queued have been written.
        job->acceptingChunks = false;
        job->worker->afterPending(tracked([this, job] {
            if (job->status == UploadJobStatus::receiving && !m_disposed)
                failJob(job, kSeqError);
        }));
        return;
    }
    ++job->nextSeq;
    // Writing and hashing run side by side, each on its own worker; the payload
    // is shared, not copied.
    const qint64 size = payload.size();
    if (job->digest) {
        adjustBacklog(size);
        job->digest->add(payload, tracked([this, size] { adjustBacklog(-size); }));
    }
    adjustBacklog(size);
    job->worker->write(payload, tracked([this, job, size](Status status) {
                           adjustBacklog(-size);
                           onChunkWritten(job, size, status);
                       }));
}

void InboundUploadController::onChunkWritten(const JobPtr& job, qint64 size, const Status& status)
{
    if (!isLive(job))
        return;
    if (!status.ok())
        return failJob(job, kIoError);
    job->bytesReceived += size;
    acknowledgeIfDue(job);
}

void InboundUploadController::acknowledgeIfDue(const JobPtr& job)
{
    const qint64 received = job->bytesReceived;
    bool due = received - job->lastAckedBytes >= kAckBytes;
    if (!due && job->bytesExpected >= 1) {
        // Two quotients subtracted, exactly as the engineer's side expects the
        // cadence (0.15 - 0.10 falls just short of 0.05).
        const double expected = static_cast<double>(job->bytesExpected);
        due = static_cast<double>(received) / expected - static_cast<double>(job->lastAckedBytes) / expected
            >= kAckFraction;
    }
    if (!due)
        return;
    job->lastAckedBytes = received;
    OrderedJson ack;
    ack["type"] = "UPLOAD_ACK";
    ack["uploadId"] = job->uploadId.toStdString();
    ack["bytesReceived"] = received;
    send(ack);
    m_logger.logHighSpeedUploadProgress(job->uploadId, received);
    Q_EMIT changed();
}

// ---- UPLOAD_COMMIT -------------------------------------------------------

void InboundUploadController::onCommit(const UploadCommitMessage& message)
{
    if (m_disposed)
        return;
    const JobPtr job = findJob(message.uploadId);
    if (!job || job->status != UploadJobStatus::receiving || !job->acceptingChunks)
        return;
    // Chunks arriving from now on are dropped; the close waits for those queued.
    job->status = UploadJobStatus::committing;
    job->worker->close(tracked([this, job](Status closed) {
        if (!isLive(job))
            return;
        job->worker.reset();
        if (!job->digest)
            return finishCommit(job, closed, std::nullopt);
        job->digest->finish(tracked([this, job, closed](std::optional<QString> digest) {
            if (isLive(job))
                finishCommit(job, closed, std::move(digest));
        }));
    }));
}

void InboundUploadController::finishCommit(const JobPtr& job, const Status& closed, std::optional<QString> sha256Actual)
{
    const bool hashAnnounced = job->digest != nullptr;
    job->digest.reset();
    // A failed close can mean data that never reached the disk.
    if (!closed.ok())
        return failJob(job, kIoError);
    if (job->bytesReceived != job->bytesExpected)
        return failJob(job, kSizeMismatch);
    if (hashAnnounced && (!sha256Actual || *sha256Actual != job->sha256Expected.toLower()))
        return failJob(job, kHashMismatch);
    // A folder swapped for a link since UPLOAD_BEGIN must not carry the file out.
    // A folder that is simply gone makes the move fail below (IO_ERROR).
    if (QFileInfo::exists(parentFolder(job->finalPath, QDir::separator()))
        && !staysInsideRoot(job->root, job->finalPath))
        return failJob(job, SafePathResolver::kInvalidFilename);
    // Never replaces a file that appeared at the final path after UPLOAD_BEGIN.
    switch (FileOps::moveNoReplace(job->partPath, job->finalPath)) {
    case FileOps::MoveOutcome::Moved: return completeJob(job, sha256Actual);
    case FileOps::MoveOutcome::TargetExists: return failJob(job, kFileAlreadyExists);
    case FileOps::MoveOutcome::Failed: return copyIntoPlace(job, sha256Actual);
    }
}

void InboundUploadController::copyIntoPlace(const JobPtr& job, const std::optional<QString>& sha256Actual)
{
    PlatformFile target;
    switch (PlatformFile::createNew(job->finalPath, target)) {
    case PlatformFile::CreateOutcome::AlreadyExists: return failJob(job, kFileAlreadyExists);
    case PlatformFile::CreateOutcome::Failed: return failJob(job, kIoError);
    case PlatformFile::CreateOutcome::Created: break;
    }
    Result<PlatformFile> source = PlatformFile::openForReading(job->partPath);
    if (!source) {
        (void)target.close();
        QFile::remove(job->finalPath);
        return failJob(job, kIoError);
    }
    // A large copy runs off the loop, on the job's own worker.
    job->copyInFlight = true;
    job->worker = std::make_shared<PartFileWorker>(&m_pool, this, PlatformFile());
    auto copied = tracked([this, job, sha256Actual](Status status) {
        job->copyInFlight = false;
        job->worker.reset();
        if (!isLive(job) || !status.ok()) {
            QFile::remove(job->finalPath);  // our own unfinished copy
            if (isLive(job))
                failJob(job, kIoError);
            return;
        }
        FileOps::removeFile(job->partPath);
        completeJob(job, sha256Actual);
    });
    job->worker->copy(std::move(source).value(), std::move(target), std::move(copied));
}

void InboundUploadController::completeJob(const JobPtr& job, const std::optional<QString>& sha256Actual)
{
    job->status = UploadJobStatus::completed;
    OrderedJson result;
    result["type"] = "UPLOAD_RESULT";
    result["uploadId"] = job->uploadId.toStdString();
    result["ok"] = true;
    result["finalPath"] = job->finalPath.toStdString();
    if (sha256Actual)
        result["sha256Actual"] = sha256Actual->toStdString();
    send(result);
    m_logger.logHighSpeedUploadFinished(job->uploadId, job->bytesReceived, job->finalPath, true, sha256Actual);
    Q_EMIT changed();
    Q_EMIT finished(UploadOutcome{job->uploadId, job->relativePath, job->finalPath, std::nullopt});
    scheduleRemoval(job, m_delays.completed);
}

// ---- Failure and UPLOAD_ABORT --------------------------------------------

void InboundUploadController::failJob(const JobPtr& job, const QString& errorCode)
{
    deletePartFile(job);
    job->status = UploadJobStatus::failed;
    job->errorCode = errorCode;
    sendFailure(job->uploadId, errorCode);
    m_logger.logHighSpeedUploadFinished(job->uploadId, job->bytesReceived, std::nullopt, false);
    Q_EMIT changed();
    Q_EMIT finished(UploadOutcome{job->uploadId, job->relativePath, std::nullopt, errorCode});
    scheduleRemoval(job, m_delays.failed);
}

void InboundUploadController::onAbort(const UploadAbortMessage& message)
{
    if (m_disposed)
        return;
    if (const JobPtr job = findJob(message.uploadId))
        abortJob(job, message.reason);
}

void InboundUploadController::abortReceiving(const QString& reason)
{
    if (m_disposed)
        return;
    std::vector<JobPtr> receiving;
    for (const JobPtr& job : m_jobs)
        if (job->status == UploadJobStatus::receiving)
            receiving.push_back(job);
    for (const JobPtr& job : receiving) {
        abortJob(job, reason);
        UploadOutcome outcome;
        outcome.uploadId = job->uploadId;
        outcome.relativePath = job->relativePath;
        outcome.interrupted = true;
        Q_EMIT finished(outcome);
    }
}

void InboundUploadController::abortJob(const JobPtr& job, const QString& reason)
{
    deletePartFile(job);
    job->status = UploadJobStatus::aborted;
    m_logger.logHighSpeedUploadAborted(job->uploadId, reason);
    Q_EMIT changed();
    scheduleRemoval(job, m_delays.aborted);
}

void InboundUploadController::deletePartFile(const JobPtr& job)
{
    // A write in progress finishes into the removed file; nothing follows it.
    if (job->worker) {
        job->worker->cancel();
        job->worker.reset();
    }
    if (job->digest) {
        job->digest->cancel();
        job->digest.reset();
    }
    if (job->status != UploadJobStatus::completed)
        FileOps::removeFile(job->partPath);
}

void InboundUploadController::scheduleRemoval(const JobPtr& job, std::chrono::milliseconds delay)
{
    // Owned by the controller, so that disposing of it also ends the waits.
    waitOnClock(m_clock, delay, this, [this, weak = std::weak_ptr<Job>(job)] {
        const JobPtr job = weak.lock();
        if (!job || m_disposed)
            return;
        const auto it = std::find(m_jobs.begin(), m_jobs.end(), job);
        if (it == m_jobs.end())
            return;
        m_jobs.erase(it);
        Q_EMIT changed();
    });
}

// ---- Table, snapshots, disposal --------------------------------------------

InboundUploadController::JobPtr InboundUploadController::findJob(const QString& uploadId) const
{
    const auto it =
        std::find_if(m_jobs.begin(), m_jobs.end(), [&](const JobPtr& job) { return job->uploadId == uploadId; });
    return it == m_jobs.end() ? nullptr : *it;
}

void InboundUploadController::storeJob(const JobPtr& job)
{
    for (JobPtr& slot : m_jobs) {
        if (slot->uploadId == job->uploadId) {
            slot = job;
            return;
        }
    }
    m_jobs.push_back(job);
}

bool InboundUploadController::isLive(const JobPtr& job) const
{
    return !m_disposed && (job->status == UploadJobStatus::receiving || job->status == UploadJobStatus::committing);
}

QList<UploadJobSnapshot> InboundUploadController::activeSnapshots() const
{
    QList<UploadJobSnapshot> snapshots;
    for (const JobPtr& job : m_jobs) {
        if (job->status == UploadJobStatus::preparing || job->status == UploadJobStatus::receiving
            || job->status == UploadJobStatus::committing)
            snapshots.append(UploadJobSnapshot{job->relativePath, job->bytesExpected, job->bytesReceived});
    }
    return snapshots;
}

void InboundUploadController::dispose()
{
    if (m_disposed)
        return;
    for (const JobPtr& job : m_jobs) {
        if (job->copyInFlight)
            QFile::remove(job->finalPath);
        if (isLive(job))
            deletePartFile(job);
    }
    m_disposed = true;
    m_jobs.clear();
    disconnect(this, &InboundUploadController::changed, nullptr, nullptr);
    disconnect(this, &InboundUploadController::finished, nullptr, nullptr);
    disconnect(this, &InboundUploadController::writeBacklogChanged, nullptr, nullptr);
}

void InboundUploadController::adjustBacklog(qint64 delta)
{
    m_backlogBytes += delta;
    if (!m_backlogFull && m_backlogBytes >= kBacklogHighBytes) {
        m_backlogFull = true;
        Q_EMIT writeBacklogChanged(true);
    } else if (m_backlogFull && m_backlogBytes <= kBacklogLowBytes) {
        m_backlogFull = false;
        Q_EMIT writeBacklogChanged(false);
    }
}

// ---- Replies ---------------------------------------------------------------

void InboundUploadController::sendFailure(const QString& uploadId, const QString& errorCode)
{
    OrderedJson result;
    result["type"] = "UPLOAD_RESULT";
    result["uploadId"] = uploadId.toStdString();
    result["ok"] = false;
    result["errorCode"] = errorCode.toStdString();
    send(result);
}

void InboundUploadController::refuse(const UploadBeginMessage& message, const QString& errorCode)
{
    sendFailure(message.uploadId, errorCode);
    Q_EMIT finished(UploadOutcome{message.uploadId, message.relativePath, std::nullopt, errorCode, true});
}

void InboundUploadController::send(const OrderedJson& message)
{
    if (m_sendRaw)
        m_sendRaw(message);
}
