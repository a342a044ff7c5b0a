#pragma once
// The bounded tail of a line stream: its last lines, byte for byte as they went
// into the emulator, so that the agent monitor can draw them again at another
// width. Owned by the TerminalPanelState of a re-wrapping view.

#include <QByteArray>
#include <deque>

class TerminalLineJournal {
public:
    explicit TerminalLineJournal(int lineLimit) : m_lineLimit(lineLimit) {}

    void append(const char* data, qsizetype size);
    const char* data() const { return m_bytes.constData() + m_start; }
    qsizetype size() const { return m_bytes.size() - m_start; }
    int lines() const { return static_cast<int>(m_lineEnds.size()); }

private:
    int m_lineLimit;
    QByteArray m_bytes;
    qsizetype m_start = 0;          // bytes before it belong to dropped lines
    qint64 m_base = 0;              // stream position of m_bytes[0]
    std::deque<qint64> m_lineEnds;  // stream positions just after each "\n"
};
