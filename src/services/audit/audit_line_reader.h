#pragma once
// Reads the lines of a stretch of an audit file in blocks, holding no more than
// one block and the longest line it may keep: a longer line is passed over
// without being kept, and a last line without its line feed is reported as
// such. The caller owns the device and reads it through this one reader only.
// Thread: whichever thread owns the device; no callbacks.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

class AuditLineReader {
public:
    struct Line {
        qint64 offset = 0;       // of the line's first byte in the file
        qint64 length = 0;       // bytes of the line in the file, its line feed not counted
        QByteArrayView bytes;    // the line; empty when it was too long to keep
        bool terminated = true;  // false: the file ends inside the line
        bool tooLong = false;    // longer than the reader keeps; `bytes` is empty
    };

    // Reads [begin, end) of `device`; `end` -1 reads to its end.
    AuditLineReader(QIODevice& device, qint64 begin, qint64 end, qsizetype maxLineBytes, qsizetype blockBytes);

    // The next line; false at the end or on a read error. `line.bytes` stays
    // valid until the next call.
    bool next(Line& line);
    bool failed() const { return m_failed; }
    // The most this reader has held at once: a block and the longest line kept.
    qsizetype peakBufferBytes() const { return m_peak; }

private:
    bool readBlock();
    bool passOverLongLine(Line& line);

    QIODevice& m_device;
    qint64 m_end;
    qint64 m_readTo;  // file offset of the byte after m_buffer's last
    qsizetype m_maxLine;
    qsizetype m_block;
    QByteArray m_buffer;
    qsizetype m_pos = 0;      // first unread byte of m_buffer
    qsizetype m_scanned = 0;  // m_buffer holds no line feed between m_pos and this
    qsizetype m_peak = 0;
    bool m_eof = false;
    bool m_failed = false;
};
