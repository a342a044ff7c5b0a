#include "services/engineer/zmodem_monitor.h"
#include "zmodem_frames.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <random>

namespace {

using namespace zmodem_frames;

// A new monitor for each call keeps one stream's half-read header out of the next. No event loop
// runs here, so an event counts only if it is emitted before feed() returns.
QStringList namesSeen(const std::vector<QByteArray>& chunks)
{
    ZmodemMonitor monitor;
    QStringList names;
    QObject::connect(&monitor, &ZmodemMonitor::onTransferEvent, [&names](const ZmodemEvent& event) {
        EXPECT_EQ(event.direction, TransferDirection::Upload);
        // fileInfo() puts a length of 1234 after the name, yet the event is expected to report 0.
        EXPECT_EQ(event.size, 0);
        names << event.filename;
    });
    for (const QByteArray& chunk : chunks)
        monitor.feed(chunk);
    return names;
}

struct MonitorCase {
    const char* name;
    QByteArray stream;
    QStringList expected;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }

class ZmodemMonitorCases : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(ZmodemMonitorCases, WholeStream) { EXPECT_EQ(namesSeen({GetParam().stream}), GetParam().expected); }

TEST_P(ZmodemMonitorCases, ByteByByte)
{
    std::vector<QByteArray> bytes;
    for (char c : GetParam().stream)
        bytes.emplace_back(1, c);
    EXPECT_EQ(namesSeen(bytes), GetParam().expected);
}

// Both parts are non-empty, since the cut runs from 1 to size - 1. ASSERT ends the loop at the
// first bad cut, and the message gives its position.
TEST_P(ZmodemMonitorCases, SplitInTwoAnywhere)
{
    const QByteArray& stream = GetParam().stream;
    for (qsizetype at = 1; at < stream.size(); ++at)
        ASSERT_EQ(namesSeen({stream.left(at), stream.mid(at)}), GetParam().expected) << "split at " << at;
}

QByteArray junk(int size) { return QByteArray(size, 'j'); }

QByteArray singlePadHexFile()
{
    return hexHeader(ZFILE).mid(1) + fileInfo("late.txt");  // "*" ZDLE "B" ...
}

// The strings are split because a hex escape swallows following hex digits: "\x18b" would be read
// as one escape. In escaped_name, 0x18 travels as ZDLE 'X' (0x18 ^ 0x40 = 0x58). The last two
// cases form a pair: a single-pad header is still found 100 bytes after a sender start, but not
// when 250 bytes follow an unfinished header.
INSTANTIATE_TEST_SUITE_P(
    ZmodemMonitor, ZmodemMonitorCases,
    ::testing::Values(
        MonitorCase{"sender_start_then_binary_file_header",
                    "rz\r" + hexHeader(ZRQINIT) + bin32Header(ZFILE) + fileInfo("report.txt") + bin32Header(ZDATA)
                        + "data",
                    {"report.txt"}},
        MonitorCase{"hex_file_header", "$ " + hexHeader(ZFILE) + fileInfo("a.txt"), {"a.txt"}},
        MonitorCase{"crc16_binary_file_header", hexHeader(ZRQINIT) + bin16Header(ZFILE) + fileInfo("b.bin"), {"b.bin"}},
        MonitorCase{"binary_file_header_after_end_of_file",
                    bin32Header(ZEOF) + bin32Header(ZFILE) + fileInfo("next"),
                    {"next"}},
        MonitorCase{"batch_of_two",
                    hexHeader(ZRQINIT) + bin32Header(ZFILE) + fileInfo("one") + bin32Header(ZDATA) + junk(500)
                        + bin32Header(ZEOF) + bin32Header(ZFILE) + fileInfo("two") + bin32Header(ZDATA) + junk(30)
                        + bin32Header(ZEOF) + hexHeader(ZFIN) + "OO",
                    {"one", "two"}},
        MonitorCase{"escaped_name",
                    hexHeader(ZRQINIT) + bin32Header(ZFILE)
                        + fileInfo("a\x18"
                                   "b\x11"
                                   "c\x7f\xff"),
                    {QString::fromLatin1("a\x18"
                                         "b\x11"
                                         "c\x7f\xff")}},
        MonitorCase{"latin1_name",
                    hexHeader(ZRQINIT) + bin32Header(ZFILE) + fileInfo("caf\xe9 \xfc.txt"),
                    {QStringLiteral("café ü.txt")}},
        MonitorCase{"name_capped",
                    hexHeader(ZRQINIT) + bin32Header(ZFILE) + fileInfo(QByteArray(300, 'n')),
                    {QString(256, QLatin1Char('n'))}},
        MonitorCase{"empty_name", hexHeader(ZRQINIT) + bin32Header(ZFILE) + fileInfo(""), {}},
        MonitorCase{"bad_hex_crc", hexHeader(ZFILE, true) + fileInfo("x"), {}},
        MonitorCase{"bad_binary_crc", hexHeader(ZRQINIT) + bin32Header(ZFILE, true) + fileInfo("x"), {}},
        MonitorCase{
            "other_headers_only", hexHeader(ZRQINIT) + hexHeader(ZRINIT) + bin16Header(ZDATA) + hexHeader(ZFIN), {}},
        MonitorCase{"plain_text_lookalike", "B0400000000" + fileInfo("x") + "**B04", {}},
        MonitorCase{"inside_collection_window", hexHeader(ZRQINIT) + junk(100) + singlePadHexFile(), {"late.txt"}},
        MonitorCase{"after_give_up",
                    QByteArray("**\x18"
                               "B")
                        + junk(250) + singlePadHexFile(),
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever bytes the shell prints, the monitor neither crashes nor gets stuck:
// a real announcement after a storm of near-headers is still seen.
TEST(ZmodemMonitor, SurvivesNoiseAndStillSeesTheNextFile)
{
    // The fixed seed repeats the same noise on each run, so a failure can be reproduced.
    std::mt19937 random(42);
    const char alphabet[] = {'*', ZDLE, 'A', 'B', 'C', '0', '4', 'k', '\0', 'x', char(0x8a), '\r'};
    ZmodemMonitor monitor;
    QStringList names;
    QObject::connect(&monitor, &ZmodemMonitor::onTransferEvent,
                     [&names](const ZmodemEvent& event) { names << event.filename; });
    for (int round = 0; round < 2000; ++round) {
        QByteArray chunk(1 + random() % 1024, Qt::Uninitialized);
        // About three bytes in four come from the header alphabet, which makes near-headers
        // frequent.
        for (char& c : chunk)
            c = (random() % 4 == 0) ? char(random() % 256) : alphabet[random() % sizeof alphabet];
        monitor.feed(chunk);
    }
    // The 600 plain bytes use up whatever unfinished header the noise left behind.
    monitor.feed(junk(600) + hexHeader(ZRQINIT) + bin32Header(ZFILE) + fileInfo("after-noise.txt"));
    ASSERT_FALSE(names.isEmpty());
    // Only the last name is compared, as the noise may form a valid announcement by chance.
    EXPECT_EQ(names.last(), QStringLiteral("after-noise.txt"));
}

TEST(ZmodemMonitor, DisposedMonitorStaysSilent)
{
    ZmodemMonitor monitor;
    QSignalSpy events(&monitor, &ZmodemMonitor::onTransferEvent);
    // The header is accepted before dispose() and its name comes after, so both a half-read
    // announcement and a complete later one must stay unreported.
    monitor.feed(hexHeader(ZRQINIT) + bin32Header(ZFILE));
    monitor.dispose();
    monitor.feed(fileInfo("x") + hexHeader(ZFILE) + fileInfo("y"));
    EXPECT_EQ(events.count(), 0);
}

}  // namespace
