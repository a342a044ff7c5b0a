// An audit file of any bytes is read for replay without a crash and within its
// limits: events lie inside the file and keep their order, the replay's clock
// never runs ahead of the recorded one, nothing held grows past its bound, and
// the asciicast export is valid v2 whatever the file held.

#include "fuzz_support.h"
#include "models/json_reader.h"
#include "services/audit/asciicast_writer.h"
#include "services/audit/audit_line_reader.h"
#include "services/audit/audit_session_file.h"

#include <QBuffer>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

AuditSessionFile::Limits smallLimits()
{
    AuditSessionFile::Limits limits;
    limits.maxLineBytes = 4096;
    limits.blockBytes = 512;
    limits.maxEventBytes = 1024;
    limits.maxEvents = 64;
    limits.maxTimelineEntries = 16;
    limits.maxTextChars = 40;
    return limits;
}

void checkIndex(const AuditSessionIndex& index, qint64 size, const AuditSessionFile::Limits& limits)
{
    FUZZ_CHECK(index.events.size() <= limits.maxEvents, "events within their limit");
    FUZZ_CHECK(index.timeline.size() <= limits.maxTimelineEntries, "timeline within its limit");
    FUZZ_CHECK(index.bytes == size, "size read");
    qint64 lastAt = 0, lastReplay = 0;
    for (const AuditTerminalEvent& event : index.events) {
        FUZZ_CHECK(event.offset >= 0 && event.length >= 0 && event.offset + event.length <= size, "event in the file");
        FUZZ_CHECK(event.replayMs >= 0, "replay clock from zero");
        if (index.replay == AuditReplayKind::Shell)
            FUZZ_CHECK(event.replayMs <= event.atMs, "replay clock never ahead");
        FUZZ_CHECK(event.replayMs >= lastReplay, "events in replay order");
        if (index.replay == AuditReplayKind::Shell)
            FUZZ_CHECK(event.atMs >= lastAt, "shell output keeps its order");
        FUZZ_CHECK(event.kind != AuditTerminalEvent::Kind::Resize
                       || (event.columns >= 1 && event.columns <= 1000 && event.rows >= 1 && event.rows <= 500),
                   "grid within what a view holds");
        lastAt = event.atMs;
        lastReplay = event.replayMs;
    }
    for (const AuditTimelineEntry& entry : index.timeline)
        FUZZ_CHECK(entry.text.size() <= limits.maxTextChars + 1, "timeline text cut");
    FUZZ_CHECK(index.replayDurationMs <= index.durationMs, "replay no longer than the session");
}

void checkAsciicast(const QByteArray& cast)
{
    QList<QByteArray> lines = cast.split('\n');
    FUZZ_CHECK(lines.size() >= 2 && lines.last().isEmpty(), "lines end in line feeds");
    lines.removeLast();
    const nlohmann::json header = parseJson(lines[0].toStdString());
    FUZZ_CHECK(header.is_object() && header.value("version", 0) == 2, "header version 2");
    FUZZ_CHECK(header.value("width", 0) >= 1 && header.value("height", 0) >= 1, "header grid");
    FUZZ_CHECK(header.contains("timestamp") && header["timestamp"].is_number_integer(), "header timestamp");
    double last = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const nlohmann::json event = parseJson(lines[i].toStdString());
        FUZZ_CHECK(event.is_array() && event.size() == 3, "event of three");
        FUZZ_CHECK(event[0].is_number() && event[0].get<double>() >= last, "times never go back");
        FUZZ_CHECK(event[1] == "o" || event[1] == "r", "event code");
        FUZZ_CHECK(event[2].is_string(), "event text");
        last = event[0].get<double>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = fuzz::scratch().filePath(QStringLiteral("session.jsonl"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "scratch file");
        file.write(bytes);
    }
    const AuditSessionFile::Limits limits = smallLimits();

    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    AuditLineReader reader(device, 0, -1, limits.maxLineBytes, limits.blockBytes);
    AuditLineReader::Line line;
    qint64 covered = 0;
    int lines = 0;
    while (reader.next(line)) {
        FUZZ_CHECK(line.offset == covered, "lines follow each other");
        FUZZ_CHECK(line.tooLong || line.bytes.size() == line.length, "a kept line is whole");
        FUZZ_CHECK(line.length <= limits.maxLineBytes || line.tooLong, "a long line is not kept");
        covered += line.length + (line.terminated ? 1 : 0);
        ++lines;
    }
    FUZZ_CHECK(covered == qint64(size), "every byte is in a line");
    FUZZ_CHECK(reader.peakBufferBytes() <= 2 * (limits.maxLineBytes + limits.blockBytes), "reader memory bounded");

    Result<AuditSessionIndex> index = AuditSessionFile::index(path, limits);
    FUZZ_CHECK(index.ok(), "a readable file indexes");
    checkIndex(index.value(), qint64(size), limits);
    FUZZ_CHECK(index.value().skipped.total() <= lines, "no more skips than lines");

    QBuffer cast;
    cast.open(QIODevice::WriteOnly);
    FUZZ_CHECK(AsciicastWriter::write(index.value(), cast).ok(), "export succeeds");
    checkAsciicast(cast.data());
    return 0;
}
