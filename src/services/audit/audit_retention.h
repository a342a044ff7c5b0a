#pragma once
// One retention pass over the audit files and voice recordings: deletes regular
// files last modified before the cutoff, then the folders this leaves empty,
// deepest first. The roots themselves stay; symbolic links are neither followed
// nor deleted; every failure is passed over. The work is cut into short slices
// on the event loop so that start-up never stalls. Created and owned by AuditLogger.
// Thread: the one event loop.
// Callbacks: `finished` once per pass, from the event loop, never inside start, never after the pass is gone.

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

class QDirIterator;

class AuditRetentionPass : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kRetentionSeconds = 90LL * 24 * 60 * 60;
    // Entries handled per slice before the loop gets control back.
    static constexpr int kEntriesPerSlice = 64;

    AuditRetentionPass(QStringList roots, QDateTime cutoff, QObject* parent = nullptr);
    ~AuditRetentionPass() override;

    void start();

Q_SIGNALS:
    void finished();

private:
    void runSlice();
    bool listSome();
    bool removeSomeFolders();
    void nextRoot();

    QStringList m_roots;
    QDateTime m_cutoff;
    qsizetype m_rootIndex = -1;
    std::unique_ptr<QDirIterator> m_listing;
    QStringList m_folders;         // below the current root, collected while listing
    qsizetype m_folderIndex = -1;  // >= 0 while removing folders
    QTimer m_slice;
};
