#pragma once
// The audit sessions of the last 90 days, newest first, for the session list.
// Listing reads folder and file names only, so it is quick however large the
// files are; each file is then read once on a worker thread, newest first, for
// how long the session ran, who took part and what happened, and handed back
// to the event loop row by row.
// Owned by the view that shows the list. Thread: the event loop; the worker
// only reads files. Signals: from the event loop, never after the catalogue is gone.

#include "services/audit/audit_session_file.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

struct AuditSessionListing {
    QString path;
    QDateTime startLocal;  // from the day folder and the file name
    QString fileId;        // the file name's ID part ("agent_17", "17094279")
    qint64 bytes = 0;
    std::optional<AuditSessionIndex> summary;  // counts and times, once read
    QString error;                             // why the file could not be read
};

class AuditSessionCatalog : public QObject {
    Q_OBJECT
public:
    static constexpr int kDays = 90;

    explicit AuditSessionCatalog(QString logRoot, QObject* parent = nullptr);
    ~AuditSessionCatalog() override;

    // The session files under `logRoot` that started at most `days` days before
    // `nowLocal`, newest first. Files whose names are not a session's are left out.
    static std::vector<AuditSessionListing> list(const QString& logRoot, const QDateTime& nowLocal, int days = kDays);

    // Lists again (listed()), then reads the files in the background (summarized()).
    void refresh(const QDateTime& nowLocal);
    const std::vector<AuditSessionListing>& sessions() const { return m_sessions; }
    bool summarizing() const { return m_worker.joinable() && !m_done; }

Q_SIGNALS:
    void listed();
    void summarized(int row);
    void finished();

private:
    void stopWorker();

    QString m_logRoot;
    std::vector<AuditSessionListing> m_sessions;
    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_done = true;
    quint64 m_generation = 0;
};
