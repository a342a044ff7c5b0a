#pragma once
// Hand-made Zmodem frames for the monitor tests, built the way a sender writes
// them on the wire.

#include <QByteArray>
#include <cstdint>

namespace zmodem_frames {

constexpr char ZDLE = 0x18;
enum Type : quint8 { ZRQINIT = 0, ZRINIT = 1, ZFILE = 4, ZDATA = 10, ZEOF = 11, ZFIN = 8 };

inline quint16 crc16(const QByteArray& data)
{
    quint16 crc = 0;
    for (char c : data) {
        crc ^= quint16(quint8(c)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

inline quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// ZDLE-escapes what a sender escapes: ZDLE, DLE, XON, XOFF (also with the high
// bit) and, for good measure, DEL and 0xFF in their short forms.
inline QByteArray escape(const QByteArray& data)
{
    QByteArray out;
    for (char c : data) {
        const quint8 b = quint8(c);
        if (b == 0x7F) {
            out += ZDLE;
            out += 'l';
        } else if (b == 0xFF) {
            out += ZDLE;
            out += 'm';
        } else if ((b & 0x7F) == 0x18 || (b & 0x7F) == 0x10 || (b & 0x7F) == 0x11 || (b & 0x7F) == 0x13) {
            out += ZDLE;
            out += char(b ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

inline QByteArray headerBytes(quint8 type) { return QByteArray(1, char(type)) + QByteArray(4, '\0'); }

inline QByteArray hexHeader(quint8 type, bool corrupt = false)
{
    const QByteArray body = headerBytes(type);
    quint16 crc = crc16(body);
    if (corrupt)
        crc ^= 1;
    QByteArray raw = body;
    raw += char(crc >> 8);
    raw += char(crc & 0xFF);
    return QByteArray("**") + ZDLE + 'B' + raw.toHex() + "\r\x8a\x11";
}

inline QByteArray bin16Header(quint8 type)
{
    const QByteArray body = headerBytes(type);
    const quint16 crc = crc16(body);
    return QByteArray("*") + ZDLE + 'A' + escape(body + char(crc >> 8) + char(crc & 0xFF));
}

inline QByteArray bin32Header(quint8 type, bool corrupt = false)
{
    const QByteArray body = headerBytes(type);
    quint32 crc = crc32(body);
    if (corrupt)
        crc ^= 0x100;
    QByteArray tail;
    for (int i = 0; i < 4; ++i)
        tail += char((crc >> (8 * i)) & 0xFF);
    return QByteArray("*") + ZDLE + 'C' + escape(body + tail);
}

// The data subpacket after ZFILE: name, zero, file facts, zero, end of frame.
inline QByteArray fileInfo(const QByteArray& name)
{
    const QByteArray data = name + '\0' + QByteArray("1234 14567 100644 0 1 1234") + '\0';
    return escape(data) + ZDLE + 'k' + "\x12\x34\x56\x78";
}

}  // namespace zmodem_frames
