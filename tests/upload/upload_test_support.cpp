#include "upload_test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

void UploadControllerTest::SetUp()
{
    ASSERT_TRUE(m_tmp.isValid());
    m_paths = Paths::under(m_tmp.path());
    ASSERT_TRUE(QDir().mkpath(m_paths.downloadsDir));
    m_settings = std::make_unique<UploadSettingsStore>(m_paths);
    m_logger = std::make_unique<AuditLogger>(m_paths.documentsDir);
    ASSERT_TRUE(m_logger->startSession(QStringLiteral("1700000000000"), QStringLiteral("device")).ok());
    m_controller = std::make_unique<InboundUploadController>(
        *m_logger, [this](const OrderedJson& message) { m_sent.push_back(message); }, m_settings.get());
}

// The controller goes first because it was given a plain pointer to the logger.
void UploadControllerTest::TearDown()
{
    m_controller.reset();
    m_logger.reset();
}

// Pads n to 12 digits after a fixed 24-character prefix: 1 gives an id ending in 000000000001, 36
// characters in all.
QString UploadControllerTest::uploadId(int n)
{
    return QStringLiteral("5a0f3c2e-1b4d-4c6e-8f70-%1").arg(n, 12, 10, QLatin1Char('0'));
}

UploadBeginMessage UploadControllerTest::begin(const QString& id, const QString& relativePath, qint64 bytesExpected,
                                               const QString& sha256)
{
    return UploadBeginMessage{id, relativePath, bytesExpected, sha256};
}

void UploadControllerTest::deliver(const JsonObject& message)
{
    const std::string type = message.value("type", "");
    if (type == "UPLOAD_BEGIN") {
        if (auto begin = UploadBeginMessage::decode(message))
            m_controller->onBegin(*begin);
    } else if (type == "UPLOAD_COMMIT") {
        if (auto commit = UploadCommitMessage::decode(message))
            m_controller->onCommit(*commit);
    } else if (type == "UPLOAD_ABORT") {
        if (auto abort = UploadAbortMessage::decode(message))
            m_controller->onAbort(*abort);
    } else {
        // Another type is a mistake in the test itself, so it fails instead of being dropped.
        ADD_FAILURE() << "not an upload message: " << message.dump();
    }
}

QString UploadControllerTest::sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// "abcde" with a chunk size of 2 goes out as 0 "ab", 1 "cd" and 2 "e". Empty data sends no chunk,
// and chunkSize must be above zero or the loop would not advance.
void UploadControllerTest::sendChunks(const QString& id, const QByteArray& data, qsizetype chunkSize)
{
    quint32 seq = 0;
    for (qsizetype offset = 0; offset < data.size(); offset += chunkSize)
        m_controller->onChunk(UploadChunk{id, seq++, data.mid(offset, chunkSize)});
}

OrderedJson UploadControllerTest::waitForResult(const QString& id)
{
    // The wait keeps the event loop running and returns the first match, at once if it was sent
    // earlier.
    OrderedJson found;  // stays empty when no result comes, which the caller's checks show
    (void)QTest::qWaitFor(
        [&] {
            for (const OrderedJson& message : m_sent) {
                if (message["type"] == "UPLOAD_RESULT" && message["uploadId"] == id.toStdString()) {
                    found = message;
                    return true;
                }
            }
            return false;
        },
        20000);
    return found;
}

void UploadControllerTest::settle()
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_controller->isIdle(); }, 20000)) << "the uploads never settled";
    // Idle means every step has reported back; what those reports queued in turn
    // (deferred deletes of finished workers among them) runs now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<OrderedJson> UploadControllerTest::messagesOfType(const char* type) const
{
    std::vector<OrderedJson> out;
    for (const OrderedJson& message : m_sent) {
        if (message["type"] == type)
            out.push_back(message);
    }
    return out;
}

std::vector<nlohmann::json> UploadControllerTest::uploadAuditEntries()
{
    // Asked for while the session is still open. Without a path the file reads as empty and no
    // entries are returned.
    const QString path = m_logger->logFilePath().value_or(QString());
    m_logger->endSession();
    std::vector<nlohmann::json> entries;
    for (const QByteArray& line : readFile(path).split('\n')) {
        // The newline after the last entry leaves an empty piece, which would not parse as JSON.
        if (line.isEmpty())
            continue;
        nlohmann::json entry = nlohmann::json::parse(line.toStdString());
        // rfind with position 0 looks only at the start of the string, so this is a prefix test.
        if (entry["type"].get<std::string>().rfind("HIGH_SPEED_UPLOAD_", 0) == 0)
            entries.push_back(entry);
    }
    return entries;
}

QByteArray UploadControllerTest::readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. The parent folder must already exist.
void UploadControllerTest::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
