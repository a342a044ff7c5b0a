#include "services/audit/audit_line_reader.h"

#include <algorithm>

AuditLineReader::AuditLineReader(QIODevice& device, qint64 begin, qint64 end, qsizetype maxLineBytes,
                                 qsizetype blockBytes)
    : m_device(device)
    , m_end(end)
    , m_readTo(begin)
    , m_maxLine(std::max<qsizetype>(1, maxLineBytes))
    , m_block(std::max<qsizetype>(1, blockBytes))
{
    if (!m_device.seek(begin)) {
        m_failed = true;
        m_eof = true;
    }
}

// Appends the next block after what is still unread; false at the end.
bool AuditLineReader::readBlock()
{
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_scanned -= m_pos;
        m_pos = 0;
    }
    qint64 want = m_block;
    if (m_end >= 0)
        want = std::min(want, m_end - m_readTo);
    if (want <= 0) {
        m_eof = true;
        return false;
    }
    const qsizetype at = m_buffer.size();
    m_buffer.resize(at + want);
    const qint64 got = std::max<qint64>(0, m_device.read(m_buffer.data() + at, want));
    if (got == 0 && m_device.isOpen() && !m_device.atEnd())
        m_failed = true;
    m_buffer.resize(at + got);
    m_readTo += got;
    m_peak = std::max(m_peak, m_buffer.capacity());
    if (got == 0) {
        m_eof = true;
        return false;
    }
    return true;
}

bool AuditLineReader::next(Line& line)
{
    for (;;) {
        const qsizetype newline = m_buffer.indexOf('\n', m_scanned);
        const qint64 offset = m_readTo - (m_buffer.size() - m_pos);
        if (newline >= 0) {
            const qsizetype length = newline - m_pos;
            const bool tooLong = length > m_maxLine;  // whole in the buffer, but longer than lines may be
            line = {offset, length, tooLong ? QByteArrayView() : QByteArrayView(m_buffer.constData() + m_pos, length),
                    true, tooLong};
            m_pos = m_scanned = newline + 1;
            return true;
        }
        m_scanned = m_buffer.size();
        const qsizetype pending = m_buffer.size() - m_pos;
        if (m_eof || m_failed) {
            if (pending == 0)
                return false;
            line = {offset, pending, QByteArrayView(m_buffer.constData() + m_pos, pending), false, false};
            m_pos = m_scanned = m_buffer.size();
            return true;
        }
        if (pending > m_maxLine)
            return passOverLongLine(line);
        readBlock();
    }
}

// What is unread is the start of a line longer than the reader keeps: it is
// dropped block by block up to the line's end.
bool AuditLineReader::passOverLongLine(Line& line)
{
    line = {m_readTo - (m_buffer.size() - m_pos), m_buffer.size() - m_pos, {}, true, true};
    m_buffer.resize(0);
    m_pos = m_scanned = 0;
    while (readBlock()) {
        const qsizetype newline = m_buffer.indexOf('\n');
        if (newline >= 0) {
            line.length += newline;
            m_pos = m_scanned = newline + 1;
            return true;
        }
        line.length += m_buffer.size();
        m_buffer.resize(0);
    }
    line.terminated = false;
    return true;
}
