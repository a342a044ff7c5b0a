#include "ui/terminal/terminal_line_journal.h"

#include <cstring>

void TerminalLineJournal::append(const char* data, qsizetype size)
{
    const qint64 position = m_base + m_bytes.size();
    m_bytes.append(data, size);
    for (const char* at = data;
         (at = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(data + size - at)))); ++at)
        m_lineEnds.push_back(position + (at - data) + 1);
    while (m_lineEnds.size() > static_cast<size_t>(m_lineLimit))
        dropFirstLine();
    // The newest complete line stays, and the unfinished one after it.
    while (m_lineEnds.size() > 1 && this->size() > m_byteLimit)
        dropFirstLine();
    // Drop the bytes of dropped lines now and then, not on every line.
    if (m_start > (1 << 20) && m_start > m_bytes.size() / 2) {
        m_bytes.remove(0, m_start);
        m_base += m_start;
        m_start = 0;
    }
}

void TerminalLineJournal::dropFirstLine()
{
    m_start = static_cast<qsizetype>(m_lineEnds.front() - m_base);
    m_lineEnds.pop_front();
    ++m_droppedLines;
}
