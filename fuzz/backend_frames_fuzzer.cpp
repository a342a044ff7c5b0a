// The engineer link's incoming frames, as a sequence of text and binary frames
// of random lengths, go through the link's decoders and then the service's own
// frame handlers: nothing crashes, a text frame decodes into the record its
// "type" names or into nothing, chunk frames split into exactly their id,
// sequence number and payload, and the service raises one event for each
// decoded frame (none for the REGISTER_ACK it only logs).

#include "fuzz_support.h"
#include "models/json_reader.h"
#include "services/engineer/backend_connection.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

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

// Whether a text frame decoded into the record its "type" names (or into
// nothing); true when the frame raises an event on the service.
bool checkTextFrame(const QByteArray& frame)
{
    static const std::map<std::string, std::size_t> kinds = {
        {"REGISTER_ACK", 0},  {"INIT", 1},         {"RESIZE", 2},         {"INPUT", 3},
        {"PAUSE", 4},         {"RESUME", 5},       {"SESSION_END", 6},    {"UPLOAD_BEGIN", 7},
        {"UPLOAD_COMMIT", 8}, {"UPLOAD_ABORT", 9}, {"HUMAN_CHAT_MSG", 10}};
    const std::string text = QString::fromUtf8(frame).toStdString();
    const std::optional<EngineerMessage> message = decodeEngineerMessage(text);
    if (!message)
        return false;
    const nlohmann::json parsed = parseJson(text);
    FUZZ_CHECK(parsed.is_object() && parsed.contains("type") && parsed["type"].is_string(),
               "only an object with a text type decodes");
    const auto kind = kinds.find(parsed["type"].get<std::string>());
    FUZZ_CHECK(kind != kinds.end() && kind->second == message->index(), "the record is the one the type names");
    return !std::holds_alternative<RegisterAckMessage>(*message);
}

void watchEvents(BackendConnectionService& service, int& chunks, int& events)
{
    using Service = BackendConnectionService;
    const auto count = [&events](const auto&...) { ++events; };
    QObject::connect(&service, &Service::onInit, count);
    QObject::connect(&service, &Service::onResize, count);
    QObject::connect(&service, &Service::onInput, count);
    QObject::connect(&service, &Service::onPause, count);
    QObject::connect(&service, &Service::onResume, count);
    QObject::connect(&service, &Service::onDisconnected, count);
    QObject::connect(&service, &Service::onUploadChunk, [&chunks](const UploadChunk& chunk) {
        FUZZ_CHECK(chunk.uploadId.size() == kIdBytes, "emitted chunk id length");
        ++chunks;
    });
    QObject::connect(&service, &Service::onUploadBegin, count);
    QObject::connect(&service, &Service::onUploadCommit, count);
    QObject::connect(&service, &Service::onUploadAbort, count);
    QObject::connect(&service, &Service::onHumanChatMsg, count);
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
    int events = 0;
    watchEvents(service, chunks, events);
    int expectedChunks = 0;
    int expectedEvents = 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& frame : input.split('\0')) {
        if (frame.startsWith('B')) {
            const QByteArray body = frame.mid(1);
            checkChunkFrame(body);
            BackendConnectionFrameAccess::binary(service, body);
            expectedChunks += body.size() >= kHeaderBytes ? 1 : 0;
        } else {
            expectedEvents += checkTextFrame(frame) ? 1 : 0;
            BackendConnectionFrameAccess::text(service, QString::fromUtf8(frame));
        }
    }
    FUZZ_CHECK(chunks == expectedChunks, "one event per chunk frame");
    FUZZ_CHECK(events == expectedEvents, "one event per decoded text frame");
    service.dispose();
    return 0;
}
