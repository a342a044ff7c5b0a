#include "services/audit/audit_retention.h"

#include "services/audit/audit_logger.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

AuditRetentionPass::AuditRetentionPass(QStringList roots, QDateTime cutoff, QObject* parent)
    : QObject(parent), m_roots(std::move(roots)), m_cutoff(std::move(cutoff))
{
    m_slice.setInterval(0);
    connect(&m_slice, &QTimer::timeout, this, &AuditRetentionPass::runSlice);
}

AuditRetentionPass::~AuditRetentionPass() = default;

void AuditRetentionPass::start()
{
    nextRoot();
    m_slice.start();
}

void AuditRetentionPass::nextRoot()
{
    m_listing.reset();
    m_folders.clear();
    m_folderIndex = -1;
    while (++m_rootIndex < m_roots.size()) {
        const QString& root = m_roots[m_rootIndex];
        if (!QFileInfo(root).isDir())
            continue;
        // NoSymLinks keeps links out of the listing, so they are neither
        // followed into nor deleted.
        m_listing = std::make_unique<QDirIterator>(
            root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
            QDirIterator::Subdirectories);
        return;
    }
}

void AuditRetentionPass::runSlice()
{
    const bool more = m_folderIndex < 0 ? listSome() : removeSomeFolders();
    if (more)
        return;
    if (m_rootIndex < m_roots.size())
        return;
    m_slice.stop();
    Q_EMIT finished();
}

// Deletes old files of the current root; returns false once the whole pass is done.
bool AuditRetentionPass::listSome()
{
    if (!m_listing)
        return false;
    for (int handled = 0; handled < kEntriesPerSlice; ++handled) {
        if (!m_listing->hasNext()) {
            m_listing.reset();
            // A folder's path is longer than its parent's: longest first means
            // children before parents.
            std::stable_sort(m_folders.begin(), m_folders.end(),
                             [](const QString& a, const QString& b) { return a.size() > b.size(); });
            m_folderIndex = 0;
            return true;
        }
        const QString path = m_listing->next();
        const QFileInfo info = m_listing->fileInfo();
        if (info.isSymLink())
            continue;
        if (info.isDir()) {
            m_folders.append(path);
        } else if (info.isFile()) {
            const QDateTime modified = info.lastModified();
            if (modified.isValid() && modified < m_cutoff)
                QFile::remove(path);  // a failure is retried at the next start
        }
    }
    return true;
}

// Removes emptied folders of the current root, deepest first; the root stays.
bool AuditRetentionPass::removeSomeFolders()
{
    for (int handled = 0; handled < kEntriesPerSlice; ++handled) {
        if (m_folderIndex >= m_folders.size()) {
            nextRoot();
            return m_listing != nullptr;
        }
        // rmdir removes only an empty folder, so the test and the removal are one step.
        QDir().rmdir(m_folders[m_folderIndex++]);
    }
    return true;
}

void AuditLogger::pruneOldData()
{
    if (m_documentsDir.isEmpty()) {
        QTimer::singleShot(0, this, &AuditLogger::pruneFinished);
        return;
    }
    const QDateTime cutoff = m_clock.nowUtc().addSecs(-AuditRetentionPass::kRetentionSeconds);
    const QStringList roots{logRoot(), m_documentsDir + QStringLiteral("/orvane/voice")};
    auto* pass = new AuditRetentionPass(roots, cutoff, this);
    connect(pass, &AuditRetentionPass::finished, this, [this, pass] {
        pass->deleteLater();
        Q_EMIT pruneFinished();
    });
    pass->start();
}
