#include "services/audit/audit_session_catalog.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <algorithm>

namespace {

QStringList numberedFolders(const QString& path, int digits)
{
    const QRegularExpression name(QStringLiteral("^[0-9]{%1}$").arg(digits));
    QStringList folders = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    folders.removeIf([&](const QString& folder) { return !name.match(folder).hasMatch(); });
    return folders;
}

}  // namespace

AuditSessionCatalog::AuditSessionCatalog(QString logRoot, QObject* parent)
    : QObject(parent), m_logRoot(std::move(logRoot))
{}

AuditSessionCatalog::~AuditSessionCatalog() { stopWorker(); }

std::vector<AuditSessionListing> AuditSessionCatalog::list(const QString& logRoot, const QDateTime& nowLocal, int days)
{
    static const QRegularExpression fileName(
        QStringLiteral("^session_([0-9]{2})-([0-9]{2})-([0-9]{2})_(.{1,8})\\.jsonl$"));
    const QDate oldest = nowLocal.date().addDays(-days);
    std::vector<AuditSessionListing> sessions;
    for (const QString& year : numberedFolders(logRoot, 4)) {
        if (year.toInt() < oldest.year())
            continue;
        for (const QString& month : numberedFolders(logRoot + QLatin1Char('/') + year, 2)) {
            const QString monthPath = logRoot + QLatin1Char('/') + year + QLatin1Char('/') + month;
            for (const QString& day : numberedFolders(monthPath, 2)) {
                const QDate date(year.toInt(), month.toInt(), day.toInt());
                if (!date.isValid() || date < oldest)
                    continue;
                const QDir dayDir(monthPath + QLatin1Char('/') + day);
                const QFileInfoList files =
                    dayDir.entryInfoList({QStringLiteral("session_*.jsonl")}, QDir::Files | QDir::NoSymLinks);
                for (const QFileInfo& file : files) {
                    const QRegularExpressionMatch match = fileName.match(file.fileName());
                    if (!match.hasMatch())
                        continue;
                    const QTime time(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
                    if (!time.isValid())
                        continue;
                    const QDateTime start(date, time, Qt::LocalTime);
                    if (start.secsTo(nowLocal) > qint64(days) * 86400)
                        continue;
                    sessions.push_back({file.filePath(), start, match.captured(4), file.size(), std::nullopt, {}});
                }
            }
        }
    }
    std::sort(sessions.begin(), sessions.end(), [](const AuditSessionListing& a, const AuditSessionListing& b) {
        return a.startLocal != b.startLocal ? a.startLocal > b.startLocal : a.path > b.path;
    });
    return sessions;
}

void AuditSessionCatalog::refresh(const QDateTime& nowLocal)
{
    stopWorker();
    m_sessions = list(m_logRoot, nowLocal);
    Q_EMIT listed();
    const quint64 generation = ++m_generation;
    QStringList paths;
    for (const AuditSessionListing& session : m_sessions)
        paths << session.path;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_done = false;
    // The worker hands each result to the loop; the destructor stops and joins
    // it first, so no result arrives for a catalogue that is gone.
    m_worker = std::thread([this, paths, generation, cancel = m_cancel] {
        AuditSessionFile::Limits limits;
        limits.summaryOnly = true;
        for (int row = 0; row < paths.size() && !cancel->load(); ++row) {
            Result<AuditSessionIndex> index = AuditSessionFile::index(paths[row], limits, cancel.get());
            auto result = std::make_shared<Result<AuditSessionIndex>>(std::move(index));
            QMetaObject::invokeMethod(
                this,
                [this, row, generation, result] {
                    if (generation != m_generation || row >= int(m_sessions.size()))
                        return;
                    if (result->ok())
                        m_sessions[size_t(row)].summary = result->value();
                    else
                        m_sessions[size_t(row)].error = result->error();
                    Q_EMIT summarized(row);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation != m_generation)
                    return;
                m_done = true;
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    });
}

void AuditSessionCatalog::stopWorker()
{
    if (m_cancel)
        m_cancel->store(true);
    if (m_worker.joinable())
        m_worker.join();
    m_done = true;
}
