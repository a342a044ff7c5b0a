#pragma once
// Receives the files a remote engineer pushes over the engineer link: checks and
// announces each upload (UPLOAD_BEGIN), writes its numbered chunks in order into a
// part file in the staging folder ".orvane_upload" while hashing them, and at
// UPLOAD_COMMIT verifies size and SHA-256 before moving the file into place.
// Replies go out through the link's raw-send operation; the upload tray reads
// activeSnapshots() whenever changed() fires. Owned by EngineerSession, one per
// session start; the audit logger outlives it.
// Thread: the event loop holds every state change; writing and hashing run on worker threads.
// Callbacks: `changed`, `finished` and the backlog signal come from the event loop, never after dispose().

#include "base/clock.h"
#include "base/result.h"
#include "base/timing.h"
#include "models/engineer_messages.h"
#include "models/session.h"

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AuditLogger;
class UploadSettingsStore;

enum class UploadJobStatus { preparing, receiving, committing, completed, failed, aborted };

// What the upload tray shows of one job.
struct UploadJobSnapshot {
    QString relativePath;
    qint64 bytesExpected = 0;
    qint64 bytesReceived = 0;

    // 0 when nothing was announced, else the received share clamped to [0, 1].
    double progress() const;
};

// How an upload ended, for the user to see: delivered to `finalPath`, refused at
// UPLOAD_BEGIN or failed later with `errorCode`, or interrupted because the
// engineer's link ended while it was being received. Aborts the engineer asked
// for are not told.
struct UploadOutcome {
    QString uploadId;
    QString relativePath;
    std::optional<QString> finalPath;
    std::optional<QString> errorCode;
    bool refused = false;      // turned away at UPLOAD_BEGIN: nothing was received
    bool interrupted = false;  // the engineer's link ended before the commit

    bool delivered() const { return finalPath.has_value(); }
    bool operator==(const UploadOutcome&) const = default;
};
Q_DECLARE_METATYPE(UploadOutcome)

class InboundUploadController : public QObject {
    Q_OBJECT
public:
    // Removes what an earlier run left in the staging folder of the root the
    // settings name now (once per folder; see sweepLeftoverPartFiles).
    void sweepLeftovers() { sweepLeftoverPartFiles(stagingFolder()); }
    using SendRaw = std::function<void(const OrderedJson&)>;

    // How long a finished job stays in the table, measured on the clock.
    struct RemovalDelays {
        std::chrono::milliseconds completed = Timing{}.uploadCompletedShown;
        std::chrono::milliseconds failed = Timing{}.uploadFailedShown;
        std::chrono::milliseconds aborted = Timing{}.uploadAbortedShown;
    };

    static constexpr qint64 kAckBytes = 16 * 1024 * 1024;
    static constexpr double kAckFraction = 0.05;
    // Bytes handed to the writers and hashers and not yet processed, over all jobs:
    // writeBacklogChanged(true) once it reaches the high mark, (false) once it
    // is back at the low mark, so the link can stop and resume reading.
    static constexpr qint64 kBacklogHighBytes = 64 * 1024 * 1024;
    static constexpr qint64 kBacklogLowBytes = 32 * 1024 * 1024;
    static inline const QString kStagingFolderName = QStringLiteral(".orvane_upload");
    // Held in a staging folder by the running program that uses it, so that a
    // second instance does not take the first one's part files for leftovers.
    static inline const QString kStagingLockName = QStringLiteral("in-use.lock");
    // Jobs receiving or committing at once; a further UPLOAD_BEGIN is refused
    // with IO_ERROR, so a backend cannot pile up open part files without end.
    static constexpr int kMaxActiveJobs = 16;

    // Removes the part files an earlier run left in the staging folder of the
    // current upload root (any other root's staging folder is swept when first used).
    InboundUploadController(AuditLogger& logger, SendRaw sendRawMessage, UploadSettingsStore* settings,
                            QObject* parent = nullptr);
    ~InboundUploadController() override;

    void setRemovalDelays(RemovalDelays delays) { m_delays = delays; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The four upload events of the engineer link, already decoded: the link
    // drops messages with a field of the wrong JSON type without a reply.
    void onBegin(const UploadBeginMessage& message);
    void onChunk(const UploadChunk& chunk);
    void onChunk(const QString& uploadId, quint32 seq, const QByteArray& payload);
    void onCommit(const UploadCommitMessage& message);
    void onAbort(const UploadAbortMessage& message);
    // The engineer's link ended: nobody is left to send the rest or the commit
    // of a job still receiving, so each is aborted as an UPLOAD_ABORT would
    // abort it (part file deleted, the abort audited with `reason`) and told as
    // interrupted. A job already committing finishes.
    void abortReceiving(const QString& reason);

    // Jobs still preparing, receiving or committing, in table order.
    QList<UploadJobSnapshot> activeSnapshots() const;
    qint64 writeBacklogBytes() const { return m_backlogBytes; }
    // True when no write, hash, close or copy is queued, running or waiting to
    // report back to the loop; tests and tools wait for it between steps.
    bool isIdle() const { return m_stepsInFlight == 0; }

    // Deletes every unfinished part file without waiting, empties the table and
    // drops all listeners; sends nothing. Later events are ignored.
    void dispose();

Q_SIGNALS:
    // A job was created, acknowledged, finished or removed.
    void changed();
    // An upload was delivered, refused or failed; emitted once per upload,
    // after the reply to the engineer has gone out.
    void finished(const UploadOutcome& outcome);
    void writeBacklogChanged(bool full);

private:
    struct Job;
    using JobPtr = std::shared_ptr<Job>;

    JobPtr findJob(const QString& uploadId) const;
    void storeJob(const JobPtr& job);
    bool isLive(const JobPtr& job) const;
    QString stagingFolder() const;
    bool isInStagingFolder(const QString& path) const;
    static bool staysInsideRoot(const QString& root, const QString& finalPath);
    void sweepLeftoverPartFiles(const QString& stagingDir);
    bool holdStagingFolder(const QString& stagingDir);
    int activeJobCount() const;
    JobPtr openJob(const QString& uploadId, const QString& relativePath, qint64 bytesExpected,
                   const QString& sha256Expected, const QString& finalPath, QString* errorCode);

    void onChunkWritten(const JobPtr& job, qint64 size, const Status& status);
    void acknowledgeIfDue(const JobPtr& job);
    void finishCommit(const JobPtr& job, const Status& closed, std::optional<QString> sha256Actual);
    void copyIntoPlace(const JobPtr& job, const std::optional<QString>& sha256Actual);
    void completeJob(const JobPtr& job, const std::optional<QString>& sha256Actual);
    void failJob(const JobPtr& job, const QString& errorCode);
    void abortJob(const JobPtr& job, const QString& reason);
    void deletePartFile(const JobPtr& job);
    void scheduleRemoval(const JobPtr& job, std::chrono::milliseconds delay);
    void adjustBacklog(qint64 delta);
    // Wraps the completion of a step handed to a worker, so that isIdle() counts it.
    template <typename Callback>
    auto tracked(Callback callback);

    void sendFailure(const QString& uploadId, const QString& errorCode);
    void refuse(const UploadBeginMessage& message, const QString& errorCode);
    void send(const OrderedJson& message);

    AuditLogger& m_logger;
    SendRaw m_sendRaw;
    UploadSettingsStore* m_settings;
    RemovalDelays m_delays;
    Clock m_clock;
    std::vector<JobPtr> m_jobs;  // insertion order; uploadId is unique
    QStringList m_sweptStagingFolders;
    // By real path: the staging folders this run uses, each with the lock that
    // keeps another instance from sweeping this one's part files there.
    std::map<QString, std::unique_ptr<QLockFile>> m_stagingLocks;
    QThreadPool m_pool;
    qint64 m_backlogBytes = 0;
    bool m_backlogFull = false;
    int m_stepsInFlight = 0;
    bool m_disposed = false;
};
