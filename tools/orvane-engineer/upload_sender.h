#pragma once
// Pushes one local file to the desktop: UPLOAD_BEGIN with its size and SHA-256,
// the bytes as numbered 1 MiB binary chunk frames, then UPLOAD_COMMIT. Keeps at
// most a window of unacknowledged bytes in flight so that neither the relay nor
// the desktop has to buffer a whole large file. Owned by the console, one at a time.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <functional>

class UploadSender : public QObject {
    Q_OBJECT

public:
    struct Links {
        std::function<void(const QByteArray&)> sendText;
        std::function<void(const QByteArray&)> sendBinary;
        std::function<qint64()> bytesQueued;  // what the socket has not written yet
    };

    static constexpr qint64 kChunkBytes = 1024 * 1024;
    // Larger than the desktop's 16 MiB acknowledgement step, so a window is
    // always acknowledged before it is full.
    static constexpr qint64 kWindowBytes = 32 * 1024 * 1024;
    static constexpr qint64 kQueuedBytes = 4 * 1024 * 1024;

    UploadSender(Links links, QObject* parent = nullptr);

    // Hashes the file and sends UPLOAD_BEGIN; chunks follow. Returns the error
    // text when the file cannot be read.
    QString start(const QString& localPath, const QString& remotePath);
    void abort(const QString& reason);
    // The socket wrote some bytes: there may be room for the next chunks.
    void pump();

    // UPLOAD_ACK / UPLOAD_RESULT of any upload; returns false when they are not
    // about this one.
    bool onAck(const QString& uploadId, qint64 bytesReceived);
    bool onResult(const QString& uploadId, bool ok, const QString& finalPath, const QString& detail);

    bool isRunning() const { return running_; }
    QString uploadId() const { return uploadId_; }
    qint64 size() const { return size_; }
    QString remotePath() const { return remotePath_; }

Q_SIGNALS:
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    // The upload is over: delivered (ok) or not, with a line to show.
    void finished(bool ok, const QString& message);

private:
    void sendNextChunk();
    void stop();

    Links links_;
    QFile file_;
    QTimer startDelay_;
    QString uploadId_;
    QString remotePath_;
    QString sha256_;
    qint64 size_ = 0;
    qint64 sent_ = 0;
    qint64 acked_ = 0;
    quint32 seq_ = 0;
    bool running_ = false;
    bool committed_ = false;
};

// Lower-case hexadecimal SHA-256 of a file, read in pieces; empty on a read error.
QString sha256OfFile(QFile& file);

// The 40-byte chunk header: the 36 characters of the upload ID and the
// big-endian sequence number.
QByteArray chunkHeader(const QString& uploadId, quint32 seq);
