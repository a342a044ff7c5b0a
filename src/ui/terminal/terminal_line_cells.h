#pragma once
// The cells of the lines a TerminalLineJournal keeps, each laid out in one row
// as wide as the line, for the lines that wrap the same way at any width:
// "flowing" lines of text and colour changes, with no colour on blanks, ended by
// "\r\n". The agent monitor cuts them into rows at its new width rather than
// drawing the whole journal again. Lines are read in order with an emulator of
// its own, so a colour set on one line carries into the next as it does on the
// screen. Owned by the TerminalPanelState of a re-wrapping view.

#include "ui/terminal/terminal_cell.h"

#include <deque>

class TerminalLineJournal;

class TerminalLineCells {
public:
    TerminalLineCells();
    ~TerminalLineCells();
    TerminalLineCells(const TerminalLineCells&) = delete;
    TerminalLineCells& operator=(const TerminalLineCells&) = delete;

    // Reads the journal's lines that came since the last call.
    void follow(const TerminalLineJournal& journal);
    // The journal's lines that came since the last call were skipped by a
    // flood: most of them leave the journal unread; catchUp() reads the rest.
    void passOver(const TerminalLineJournal& journal);
    // Reads every kept line not read yet: afterwards line i is the journal's line i.
    void catchUp(const TerminalLineJournal& journal);

    // How many kept lines, from the first, flow.
    int leadingFlowingLines() const;
    const TerminalLine& cells(int line) const { return m_lines[static_cast<size_t>(line)].cells; }

    // Cuts a flowing line's cells into rows of `columns` cells where a terminal
    // wraps them: a wide character never splits, it starts the next row.
    static void wrap(const TerminalLine& cells, int columns, std::vector<TerminalLine>& rows);

private:
    enum class Kind : quint8 { Unread, Flowing, Other };
    struct Line {
        TerminalLine cells;  // empty unless it flows
        Kind kind = Kind::Unread;
    };

    void dropLinesBefore(qint64 firstLine);
    void read(const TerminalLineJournal& journal, int line);
    void jumpTo(const TerminalLineJournal& journal, int line);
    Line readLine(const char* data, qsizetype size);
    bool penColoursBlanks() const;
    void fitWidth(qsizetype columns);

    VTerm* m_vterm = nullptr;
    VTermScreen* m_screen = nullptr;
    VTermState* m_state = nullptr;
    int m_columns = 0;
    qint64 m_firstLine = 0;  // stream number of m_lines.front()
    qint64 m_nextRead = 0;   // stream number of the line the emulator stands before
    std::deque<Line> m_lines;
};
