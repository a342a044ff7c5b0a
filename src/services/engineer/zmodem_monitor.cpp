#include "services/engineer/zmodem_monitor.h"

#include <cstring>

namespace {

constexpr quint8 kZpad = '*';
constexpr quint8 kZdle = 0x18;
constexpr quint8 kZfile = 4;
constexpr char kHexHeader = 'B';
constexpr char kBin16Header = 'A';
constexpr char kBin32Header = 'C';

// "**", ZDLE, "B" opens a hexadecimal header. Binary headers start with a single
// pad; they matter because a batch announces every file after the first one in
// a binary header with no hexadecimal header in front of it.
bool endsHeaderStart(quint32 window)
{
    if (window == 0x2A2A1842u)
        return true;
    const quint32 last3 = window & 0xFFFFFFu;
    return last3 == 0x2A1841u || last3 == 0x2A1843u;
}

bool isHeaderKind(quint8 byte) { return byte == kHexHeader || byte == kBin16Header || byte == kBin32Header; }

quint16 crc16(const quint8* data, int size)
{
    quint16 crc = 0;
    for (int i = 0; i < size; ++i) {
        crc ^= quint16(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

quint32 crc32(const quint8* data, int size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

int hexValue(quint8 c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte that a ZDLE escape stands for, or -1 when the pair is no escape.
int unescape(quint8 c)
{
    if (c == 'l')
        return 0x7F;
    if (c == 'm')
        return 0xFF;
    if ((c & 0x60) == 0x40)
        return c ^ 0x40;
    return -1;
}

enum class HeaderVerdict { NeedMore, NotFile, File };
struct HeaderParse {
    HeaderVerdict verdict;
    qsizetype dataOffset = 0;  // where the data subpacket of a ZFILE header begins
};

HeaderParse parseHexHeader(const QByteArray& frame, qsizetype start)
{
    quint8 bytes[7];
    qsizetype pos = start + 1;
    for (quint8& byte : bytes) {
        int digits[2];
        for (int& digit : digits) {
            if (pos >= frame.size())
                return {HeaderVerdict::NeedMore};
            digit = hexValue(quint8(frame[pos++]));
            if (digit < 0)
                return {HeaderVerdict::NotFile};
        }
        byte = quint8(digits[0] << 4 | digits[1]);
    }
    const quint16 sent = quint16(bytes[5] << 8 | bytes[6]);
    if (crc16(bytes, 5) != sent || bytes[0] != kZfile)
        return {HeaderVerdict::NotFile};
    return {HeaderVerdict::File, pos};
}

HeaderParse parseBinaryHeader(const QByteArray& frame, qsizetype start, bool crc32Form)
{
    const int count = crc32Form ? 9 : 7;
    quint8 bytes[9];
    qsizetype pos = start + 1;
    for (int i = 0; i < count; ++i) {
        if (pos >= frame.size())
            return {HeaderVerdict::NeedMore};
        quint8 byte = quint8(frame[pos++]);
        if (byte == kZdle) {
            if (pos >= frame.size())
                return {HeaderVerdict::NeedMore};
            const int value = unescape(quint8(frame[pos++]));
            if (value < 0)
                return {HeaderVerdict::NotFile};
            byte = quint8(value);
        }
        bytes[i] = byte;
    }
    bool valid;
    if (crc32Form) {
        const quint32 sent =
            quint32(bytes[5]) | quint32(bytes[6]) << 8 | quint32(bytes[7]) << 16 | quint32(bytes[8]) << 24;
        valid = crc32(bytes, 5) == sent;
    } else {
        valid = crc16(bytes, 5) == quint16(bytes[5] << 8 | bytes[6]);
    }
    if (!valid || bytes[0] != kZfile)
        return {HeaderVerdict::NotFile};
    return {HeaderVerdict::File, pos};
}

HeaderParse parseHeader(const QByteArray& frame, qsizetype start)
{
    switch (frame[start]) {
    case kHexHeader: return parseHexHeader(frame, start);
    case kBin16Header: return parseBinaryHeader(frame, start, false);
    case kBin32Header: return parseBinaryHeader(frame, start, true);
    default: return {HeaderVerdict::NotFile};
    }
}

}  // namespace

ZmodemMonitor::ZmodemMonitor(QObject* parent) : QObject(parent) {}

void ZmodemMonitor::dispose()
{
    m_disposed = true;
    resetToWatching();
}

void ZmodemMonitor::feed(const QByteArray& bytes)
{
    if (m_disposed)
        return;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        if (m_phase == Phase::Watching) {
            const qsizetype kind = watch(data, size, i);
            if (kind < 0)
                return;
            startCollection(data[kind]);
            i = kind + 1;
            continue;
        }
        const quint8 byte = quint8(data[i++]);
        m_tail = m_tail << 8 | byte;
        if (m_phase == Phase::Collecting)
            collect(char(byte));
        else
            readNameByte(byte);
    }
}

// Looks for a header start from `from` on, keeping the tail window up to date.
// Returns the index of the start's last byte, or -1 when the chunk has none.
qsizetype ZmodemMonitor::watch(const char* data, qsizetype size, qsizetype from)
{
    // The first three bytes may complete a start that began in earlier output.
    const qsizetype slowEnd = std::min(size, from + 3);
    for (qsizetype i = from; i < slowEnd; ++i) {
        m_tail = m_tail << 8 | quint8(data[i]);
        if (endsHeaderStart(m_tail))
            return i;
    }
    // Any later start lies wholly inside this chunk: jump from ZDLE to ZDLE.
    for (qsizetype next = from + 2; next < size;) {
        const void* hit = std::memchr(data + next, kZdle, size_t(size - next));
        if (!hit)
            break;
        const qsizetype last = static_cast<const char*>(hit) - data + 1;
        if (last >= size)
            break;
        const quint32 window = quint32(quint8(data[last - 3])) << 24 | quint32(quint8(data[last - 2])) << 16
            | quint32(quint8(data[last - 1])) << 8 | quint8(data[last]);
        if (endsHeaderStart(window)) {
            m_tail = window;
            return last;
        }
        next = last;
    }
    for (qsizetype i = std::max(slowEnd, size - 4); i < size; ++i)
        m_tail = m_tail << 8 | quint8(data[i]);
    return -1;
}

void ZmodemMonitor::startCollection(char kind)
{
    m_phase = Phase::Collecting;
    m_frame = QByteArray(1, kind);
    m_frame.reserve(kGiveUpBytes + 1);
    m_candidates.assign(1, 0);
}

void ZmodemMonitor::collect(char byte)
{
    m_frame.append(byte);
    const qsizetype last = m_frame.size() - 1;
    if (last >= 2 && isHeaderKind(quint8(byte)) && quint8(m_frame[last - 1]) == kZdle
        && quint8(m_frame[last - 2]) == kZpad)
        m_candidates.push_back(last);
    checkCandidates();
    if (m_phase != Phase::Collecting || m_frame.size() <= kGiveUpBytes)
        return;
    if (m_candidates.empty()) {
        resetToWatching();
        return;
    }
    // A header that is still arriving survives the give-up: collect anew from it.
    const qsizetype first = m_candidates.front();
    m_frame = m_frame.mid(first);
    for (qsizetype& candidate : m_candidates)
        candidate -= first;
}

void ZmodemMonitor::checkCandidates()
{
    for (auto it = m_candidates.begin(); it != m_candidates.end();) {
        const HeaderParse parse = parseHeader(m_frame, *it);
        if (parse.verdict == HeaderVerdict::File) {
            beginName(parse.dataOffset, m_frame[*it] == kHexHeader);
            return;
        }
        if (parse.verdict == HeaderVerdict::NotFile)
            it = m_candidates.erase(it);
        else
            ++it;
    }
}

void ZmodemMonitor::beginName(qsizetype dataOffset, bool afterHexHeader)
{
    m_phase = Phase::ReadingName;
    m_name.clear();
    m_escapePending = false;
    m_skipLineEnd = afterHexHeader;  // a hex header ends with CR, LF and XON
    const QByteArray rest = m_frame.mid(dataOffset);
    m_frame.clear();
    m_candidates.clear();
    for (const char byte : rest) {
        if (m_phase != Phase::ReadingName)
            break;
        readNameByte(quint8(byte));
    }
}

// The data subpacket after ZFILE begins with the file name, ZDLE-escaped and
// ended by a zero byte.
void ZmodemMonitor::readNameByte(quint8 byte)
{
    int value;
    if (m_escapePending) {
        m_escapePending = false;
        value = unescape(byte);
        if (value < 0) {  // end of the subpacket or a cancel
            finishName();
            return;
        }
    } else if (byte == kZdle) {
        m_escapePending = true;
        return;
    } else {
        value = byte;
    }
    if (m_skipLineEnd && m_name.isEmpty()
        && (value == 0x0D || value == 0x8D || value == 0x0A || value == 0x8A || value == 0x11))
        return;
    m_skipLineEnd = false;
    if (value == 0) {
        finishName();
        return;
    }
    m_name.append(QChar(char16_t(value)));  // Latin-1
    if (m_name.size() >= kMaxFilenameLength)
        finishName();
}

void ZmodemMonitor::finishName()
{
    const QString name = m_name;
    resetToWatching();
    if (!name.isEmpty())
        Q_EMIT onTransferEvent(ZmodemEvent{TransferDirection::Upload, name, 0});
}

void ZmodemMonitor::resetToWatching()
{
    m_phase = Phase::Watching;
    m_frame.clear();
    m_candidates.clear();
    m_name.clear();
    m_escapePending = false;
    m_skipLineEnd = false;
}
