// Shell output fed in random-sized chunks reports the same files as the same
// output fed whole, and every reported name is a usable one.

#include "fuzz_support.h"
#include "services/engineer/zmodem_monitor.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

QStringList scan(const QByteArray& stream, quint32 seed, bool chunked)
{
    ZmodemMonitor monitor;
    QStringList names;
    QObject::connect(&monitor, &ZmodemMonitor::onTransferEvent, [&names](const ZmodemEvent& event) {
        FUZZ_CHECK(!event.filename.isEmpty(), "a reported name is never empty");
        FUZZ_CHECK(event.filename.size() <= ZmodemMonitor::kMaxFilenameLength, "name length bound");
        names.append(event.filename);
    });
    if (!chunked) {
        monitor.feed(stream);
        return names;
    }
    quint32 state = seed | 1u;
    qsizetype at = 0;
    while (at < stream.size()) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Mostly short chunks, so that headers and names are cut everywhere;
        // now and then an empty one.
        const qsizetype length = std::min<qsizetype>(stream.size() - at, qsizetype(state % 40));
        monitor.feed(stream.mid(at, length));
        at += length;
    }
    monitor.dispose();
    monitor.feed(stream);  // ignored after dispose
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const quint32 seed = quint32(data[0]) | quint32(data[1]) << 8 | quint32(data[2]) << 16 | quint32(data[3]) << 24;
    const QByteArray stream(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));
    const QStringList whole = scan(stream, seed, false);
    const QStringList pieces = scan(stream, seed, true);
    FUZZ_CHECK(whole == pieces, "chunking does not change what is found");
    return 0;
}
