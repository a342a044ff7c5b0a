#pragma once
// The emulator behind one terminal view: a libvterm screen plus our own
// scroll-back of 10,000 lines. Owned by its TerminalPanelView for the life of the
// window; it is never cleared, so it outlives tab switches and sessions.
// A mirror of a pseudo-terminal keeps its cells on a resize, as the terminal the
// programs draw for does; a line stream re-wraps, drawing its kept lines again.

#include "ui/terminal/terminal_cell.h"
#include "ui/terminal/terminal_line_cells.h"
#include "ui/terminal/terminal_line_journal.h"
#include "ui/terminal/terminal_scroll_region_watch.h"

#include <QColor>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TerminalPanelState {
public:
    static constexpr int kScrollbackLimit = 10000;
    // Lines a re-wrapping state keeps to draw again: the scroll-back and a screen.
    static constexpr int kJournalLines = kScrollbackLimit + 256;

    enum class Resizing {
        KeepCells,  // cells stay where they are; the program redraws for the new size
        Rewrap,     // the kept lines are drawn again at the new width
    };

    explicit TerminalPanelState(int rows = 24, int columns = 80, Resizing resizing = Resizing::KeepCells);
    ~TerminalPanelState();
    TerminalPanelState(const TerminalPanelState&) = delete;
    TerminalPanelState& operator=(const TerminalPanelState&) = delete;

    // Feeds output to the emulator. Answers the emulator would send back (device
    // attributes, cursor reports) are dropped: the view never talks to a shell.
    void write(const QString& text);
    void writeBytes(const QByteArray& bytes);
    void writeBytes(const char* data, qsizetype size);

    // Whether a line feed at the bottom of the screen now pushes the top line
    // into the scroll-back (not on the alternate screen, not in a scroll region).
    bool lineFeedsReachScrollback() const { return !m_altScreen && m_regions.scrollsWholeScreen(); }
    // Stands for writing `skipped`: plain output (text, line ends, colours) that
    // ends in "\r\n" and is followed by enough line feeds to push everything it
    // drew out of the scroll-back. Only its pen changes (`pen`) are carried out.
    void skipLines(const char* skipped, qsizetype size, const QByteArray& pen);

    // Moves to the start of a fresh line unless the cursor is at column 0.
    void startFreshLine();

    void resize(int rows, int columns);
    Resizing resizing() const { return m_resizing; }
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

    // Lines are numbered from the oldest scroll-back line (0) to the last screen row.
    int scrollbackSize() const { return static_cast<int>(m_scrollback.size()); }
    int lineCount() const { return scrollbackSize() + m_rows; }
    TerminalLine line(int index) const;
    QString lineText(int index) const;  // trailing blanks dropped, wide characters once
    QString text(int firstLine, int lastLine) const;

    // Lines that ever left the screen into the scroll-back; lets a view that is
    // scrolled back keep its place while new output arrives.
    quint64 pushedLines() const { return m_pushed; }
    // Lines dropped from the front of the full scroll-back; line index + this
    // number is stable for as long as the line exists.
    quint64 droppedLines() const { return m_dropped; }
    // About what the state holds in memory: the scroll-back's cells, the screens.
    qint64 approximateBytes() const;

    VTermPos cursor() const { return m_cursor; }
    bool cursorVisible() const { return m_cursorVisible; }

    // Colour of a cell's colour value, in the view's palette.
    static QColor resolve(const VTermColor& color, bool foreground);

    // Called after each write that changed what the view shows.
    void setChangedCallback(std::function<void()> callback) { m_changed = std::move(callback); }

private:
    void createEmulator(int rows, int columns);
    void feedEmulator(const char* data, qsizetype size);
    void rewrap(int rows, int columns);
    void wrapIntoScrollback(int lines, int columns);
    void notifyChanged();
    static int onDamage(VTermRect rect, void* user);
    static int onMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
    static int onSetTermProp(VTermProp prop, VTermValue* val, void* user);
    static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
    static int onPopLine(int cols, VTermScreenCell* cells, void* user);

    VTerm* m_vterm = nullptr;
    VTermScreen* m_screen = nullptr;
    Resizing m_resizing;
    int m_rows;
    int m_columns;
    std::unique_ptr<TerminalLineJournal> m_journal;
    std::unique_ptr<TerminalLineCells> m_lineCells;  // of the journal's lines
    TerminalScrollRegionWatch m_regions;
    bool m_altScreen = false;
    std::deque<TerminalLine> m_scrollback;
    qint64 m_scrollbackBytes = 0;                    // its cells, as approximateBytes() counts them
    size_t m_scrollbackCapacity = kScrollbackLimit;  // more only while a re-wrap fills a low screen
    quint64 m_pushed = 0;
    quint64 m_dropped = 0;
    VTermPos m_cursor{0, 0};
    bool m_cursorVisible = true;
    bool m_dirty = false;
    std::function<void()> m_changed;
};
