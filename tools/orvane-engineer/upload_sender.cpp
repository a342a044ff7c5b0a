/*
 * Sends one file at a time as UPLOAD_BEGIN, numbered binary chunks and UPLOAD_COMMIT. start()
 * hashes and announces the file, and after a short delay pump() sends while the ack window and the
 * socket's queue have room. pump() runs again on acks and whenever the owner calls it as the queue
 * drains. The transfer ends in onResult() or abort(), which both call stop(); acks and results for
 * other ids are ignored.
 */
#include "upload_sender.h"

#include "tool_support.h"

#include <QFileInfo>
#include <QUuid>
#include <QtEndian>

#include <openssl/evp.h>

#include <memory>

using orvane::tools::Json;
using orvane::tools::toFrame;

namespace {

// The desktop does not answer an accepted UPLOAD_BEGIN and prepares its part
// file before it takes chunks; chunks that arrive sooner would be dropped.
constexpr int kFirstChunkDelayMs = 250;

}  // namespace

QString sha256OfFile(QFile& file)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray buffer(UploadSender::kChunkBytes, Qt::Uninitialized);
    file.seek(0);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.constData(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    // Rewinds so that the first chunk is read from byte 0.
    file.seek(0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

// A chunk starts with 40 bytes: the id in 36, which a UUID without braces fills exactly, then the
// sequence number in four, high byte first. Number 258 becomes 00 00 01 02.
QByteArray chunkHeader(const QString& uploadId, quint32 seq)
{
    QByteArray header = uploadId.toLatin1().leftJustified(36, '\0', true);
    char seqBytes[4];
    qToBigEndian(seq, seqBytes);
    header.append(seqBytes, 4);
    return header;
}

UploadSender::UploadSender(Links links, QObject* parent) : QObject(parent), links_(std::move(links))
{
    startDelay_.setSingleShot(true);
    startDelay_.setInterval(kFirstChunkDelayMs);
    connect(&startDelay_, &QTimer::timeout, this, &UploadSender::pump);
}

QString UploadSender::start(const QString& localPath, const QString& remotePath)
{
    if (running_)
        return "another upload is still running";
    file_.setFileName(localPath);
    if (!QFileInfo(localPath).isFile())
        return localPath + ": not a file";
    if (!file_.open(QIODevice::ReadOnly))
        return localPath + ": " + file_.errorString();
    // Hashed before anything is sent, because UPLOAD_BEGIN carries the digest. The whole file is
    // read here, and the event loop waits meanwhile.
    sha256_ = sha256OfFile(file_);
    if (sha256_.isEmpty()) {
        file_.close();
        return localPath + ": cannot be read";
    }
    uploadId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    remotePath_ = remotePath;
    size_ = file_.size();
    sent_ = acked_ = 0;
    seq_ = 0;
    committed_ = false;
    running_ = true;
    Json begin = {{"type", "UPLOAD_BEGIN"},
                  {"uploadId", uploadId_.toStdString()},
                  {"relativePath", remotePath_.toStdString()},
                  {"bytesExpected", size_},
                  {"sha256Expected", sha256_.toStdString()}};
    links_.sendText(toFrame(begin));
    startDelay_.start();
    return {};
}

void UploadSender::pump()
{
    // Sending UPLOAD_BEGIN itself makes the socket report written bytes, which can call pump()
    // during the delay; the timer check keeps chunks from going out early.
    if (!running_ || committed_ || startDelay_.isActive())
        return;
    // The window is tested before each chunk, so unacknowledged data can pass kWindowBytes by less
    // than one chunk.
    while (sent_ < size_ && sent_ - acked_ < kWindowBytes && links_.bytesQueued() < kQueuedBytes) {
        sendNextChunk();
        // A failed read has already aborted the upload and closed the file, so the loop must not
        // go on.
        if (!running_)
            return;
    }
    // An empty file skips the loop and commits at once. committed_ keeps later acks and queue
    // events from committing again.
    if (sent_ == size_) {
        committed_ = true;
        links_.sendText(toFrame(Json{{"type", "UPLOAD_COMMIT"}, {"uploadId", uploadId_.toStdString()}}));
    }
}

void UploadSender::sendNextChunk()
{
    // Capped at the size announced in UPLOAD_BEGIN, so a file that grows meanwhile sends no extra
    // bytes.
    const QByteArray payload = file_.read(std::min(kChunkBytes, size_ - sent_));
    if (payload.isEmpty()) {
        abort("read error");
        Q_EMIT finished(false, remotePath_ + ": the local file could not be read");
        return;
    }
    links_.sendBinary(chunkHeader(uploadId_, seq_) + payload);
    ++seq_;
    sent_ += payload.size();
}

void UploadSender::abort(const QString& reason)
{
    if (!running_)
        return;
    links_.sendText(toFrame(
        Json{{"type", "UPLOAD_ABORT"}, {"uploadId", uploadId_.toStdString()}, {"reason", reason.toStdString()}}));
    stop();
}

void UploadSender::stop()
{
    running_ = false;
    startDelay_.stop();
    file_.close();
}

bool UploadSender::onAck(const QString& uploadId, qint64 bytesReceived)
{
    if (!running_ || uploadId != uploadId_)
        return false;
    // An ack lower than an earlier one leaves the window where it is.
    acked_ = std::max(acked_, bytesReceived);
    Q_EMIT progress(acked_, size_);
    pump();
    return true;
}

bool UploadSender::onResult(const QString& uploadId, bool ok, const QString& finalPath, const QString& detail)
{
    if (!running_ || uploadId != uploadId_)
        return false;
    // Stopped before the signals go out, so a slot connected to finished can already start the
    // next upload.
    stop();
    if (ok) {
        Q_EMIT progress(size_, size_);
        Q_EMIT finished(true, "delivered to " + finalPath + " (sha256 " + detail + ")");
    } else {
        Q_EMIT finished(false, "refused: " + detail);
    }
    return true;
}
