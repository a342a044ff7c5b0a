// The engineer link's incoming frames, as a sequence of text and binary frames
// of random lengths, go through the service's own frame handlers: nothing
// crashes, every event carries well-formed values, and chunk frames split into
// exactly their id, sequence number and payload.

#include "fuzz_support.h"
#include "services/engineer/backend_connection.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>

class BackendConnectionFrameAccess {
public:
    static void text(BackendConnectionService& service, const QString& text) { service.onTextMessage(text); }
    static void binary(BackendConnectionService& service, const QByteArray& frame) { service.onBinaryMessage(frame); }
};

namespace {

constexpr qsizetype kIdBytes = 36;
constexpr qsizetype kHeaderBytes = 40;

void checkChunkFrame(const QByteArray& frame)
{
    const std::optional<UploadChunk> chunk = decodeUploadChunkFrame(frame);
    if (frame.size() < kHeaderBytes) {
        FUZZ_CHECK(!chunk, "short frames yield nothing");
        return;
    }
    FUZZ_CHECK(chunk.has_value(), "a long enough frame is a chunk");
    FUZZ_CHECK(chunk->uploadId.size() == kIdBytes && chunk->uploadId.toLatin1() == frame.left(kIdBytes),
               "upload id is the first 36 bytes");
    FUZZ_CHECK(chunk->seq == qFromBigEndian<quint32>(frame.constData() + kIdBytes), "big-endian sequence");
    FUZZ_CHECK(chunk->payload == frame.mid(kHeaderBytes), "payload is the rest");
}

void watchEvents(BackendConnectionService& service, int& chunks)
{
    QObject::connect(&service, &BackendConnectionService::onInit, [](InitMessage) {});
    QObject::connect(&service, &BackendConnectionService::onResize, [](ResizeMessage) {});
    QObject::connect(&service, &BackendConnectionService::onInput, [](const QByteArray&) {});
    QObject::connect(&service, &BackendConnectionService::onUploadChunk, [&chunks](const UploadChunk& chunk) {
        FUZZ_CHECK(chunk.uploadId.size() == kIdBytes, "emitted chunk id length");
        ++chunks;
    });
    QObject::connect(&service, &BackendConnectionService::onUploadBegin, [](const UploadBeginMessage&) {});
    QObject::connect(&service, &BackendConnectionService::onUploadCommit, [](const UploadCommitMessage&) {});
    QObject::connect(&service, &BackendConnectionService::onUploadAbort, [](const UploadAbortMessage&) {});
    QObject::connect(&service, &BackendConnectionService::onHumanChatMsg, [](const HumanChatMessage&) {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    return 0;
}

// Frames are separated by a zero byte; a frame starting with 'B' is binary (the
// rest of it), any other is a text frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BackendConnectionService service;
    service.setLogSink([](const QString&) {});
    int chunks = 0;
    watchEvents(service, chunks);
    int expectedChunks = 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& frame : input.split('\0')) {
        if (frame.startsWith('B')) {
            const QByteArray body = frame.mid(1);
            checkChunkFrame(body);
            BackendConnectionFrameAccess::binary(service, body);
            expectedChunks += body.size() >= kHeaderBytes ? 1 : 0;
        } else {
            BackendConnectionFrameAccess::text(service, QString::fromUtf8(frame));
        }
    }
    FUZZ_CHECK(chunks == expectedChunks, "one event per chunk frame");
    service.dispose();
    return 0;
}
