#pragma once
// Drives an InboundUploadController directly with link events, with real files
// in a temporary folder, a capturing send function and a real audit log.

#include "platform/paths.h"
#include "services/audit/audit_logger.h"
#include "services/uploads/inbound_upload_controller.h"
#include "services/uploads/upload_settings_store.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class UploadControllerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // A 36-character identifier, as the chunk frame carries it.
    static QString uploadId(int n = 1);
    static UploadBeginMessage begin(const QString& id, const QString& relativePath, qint64 bytesExpected,
                                    const QString& sha256 = QString());
    static UploadCommitMessage commit(const QString& id) { return UploadCommitMessage{id}; }
    // Hands a raw UPLOAD_BEGIN, UPLOAD_COMMIT or UPLOAD_ABORT (by its "type") to
    // the controller as the engineer link does: decoded into its record, or
    // dropped when a field has the wrong type.
    void deliver(const JsonObject& message);
    static QString sha256Hex(const QByteArray& bytes);

    // In the system's own spelling, as the controller reports paths.
    QString root() const { return QDir::toNativeSeparators(m_paths.downloadsDir); }
    QString staging() const { return root() + QDir::separator() + QStringLiteral(".orvane_upload"); }
    QString partPath(const QString& id) const { return staging() + QLatin1Char('/') + id + QStringLiteral(".part"); }
    QString finalPath(const QString& relative) const
    {
        return root() + QDir::separator() + QDir::toNativeSeparators(relative);
    }

    // Sends `data` in chunks of `chunkSize` bytes, numbered from 0.
    void sendChunks(const QString& id, const QByteArray& data, qsizetype chunkSize);
    // Waits for the UPLOAD_RESULT of `id`; an empty object when none came.
    OrderedJson waitForResult(const QString& id);
    // Waits until every queued write has reported and the loop is quiet.
    void settle();
    std::vector<OrderedJson> messagesOfType(const char* type) const;
    // The upload entries of the audit log (ends the audit session first, so that
    // buffered entries are on disk).
    std::vector<nlohmann::json> uploadAuditEntries();
    static QByteArray readFile(const QString& path);
    static void writeFile(const QString& path, const QByteArray& bytes);

protected:
    QTemporaryDir m_tmp;
    Paths m_paths;
    std::unique_ptr<UploadSettingsStore> m_settings;
    std::unique_ptr<AuditLogger> m_logger;
    std::unique_ptr<InboundUploadController> m_controller;
    std::vector<OrderedJson> m_sent;
};
