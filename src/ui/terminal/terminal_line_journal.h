#pragma once
// The bounded tail of a line stream: its last lines, byte for byte as they went
// into the emulator, so that the agent monitor can draw them again at another
// width. Bounded by lines and by bytes: lines are dropped from the front while
// more than the line limit are kept, or while the kept bytes pass kMaxBytes (the
// newest line stays, whatever its length), so that commands printing lines of
// megabytes cannot make it hold gigabytes. Owned by the TerminalPanelState of a
// re-wrapping view.

#include <QByteArray>
#include <deque>

class TerminalLineJournal {
public:
    static constexpr qsizetype kMaxBytes = 16 << 20;

    explicit TerminalLineJournal(int lineLimit, qsizetype byteLimit = kMaxBytes)
        : m_lineLimit(lineLimit), m_byteLimit(byteLimit)
    {}

    void append(const char* data, qsizetype size);
    const char* data() const { return m_bytes.constData() + m_start; }
    qsizetype size() const { return m_bytes.size() - m_start; }
    // Complete lines kept; the bytes after the last "\n" start one more.
    int lines() const { return static_cast<int>(m_lineEnds.size()); }
    // How many lines were dropped from the front: the number of kept line 0 in the stream.
    qint64 firstLine() const { return m_droppedLines; }
    // Where kept line `line` starts in data(); lines() gives where the unfinished one starts.
    qsizetype lineOffset(int line) const
    {
        return line == 0 ? 0 : static_cast<qsizetype>(m_lineEnds[static_cast<size_t>(line - 1)] - m_base - m_start);
    }

private:
    void dropFirstLine();

    int m_lineLimit;
    qsizetype m_byteLimit;
    QByteArray m_bytes;
    qsizetype m_start = 0;          // bytes before it belong to dropped lines
    qint64 m_base = 0;              // stream position of m_bytes[0]
    std::deque<qint64> m_lineEnds;  // stream positions just after each "\n"
    qint64 m_droppedLines = 0;
};
