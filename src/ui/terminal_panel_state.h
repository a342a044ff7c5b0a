#pragma once
// The emulator behind one terminal view: a libvterm screen plus our own
// scroll-back of 10,000 lines. Owned by its TerminalPanelView for the life of the
// window; it is never cleared, so it outlives tab switches and sessions.

#include <QColor>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include <vterm.h>

struct TerminalCell {
    enum Flag : quint8 { Bold = 1, Italic = 2, Underline = 4, Reverse = 8, Strike = 16 };

    char32_t ch = 0;         // 0: blank; kContinuation: right half of a wide character
    char32_t combining = 0;  // first combining mark, if any
    VTermColor fg{};
    VTermColor bg{};
    quint8 width = 1;
    quint8 flags = 0;

    static constexpr char32_t kContinuation = 0xFFFFFFFF;
    bool isContinuation() const { return ch == kContinuation; }
};
using TerminalLine = std::vector<TerminalCell>;

class TerminalPanelState {
public:
    static constexpr int kScrollbackLimit = 10000;

    TerminalPanelState(int rows = 24, int columns = 80);
    ~TerminalPanelState();
    TerminalPanelState(const TerminalPanelState&) = delete;
    TerminalPanelState& operator=(const TerminalPanelState&) = delete;

    // Feeds output to the emulator. Answers the emulator would send back (device
    // attributes, cursor reports) are dropped: the view never talks to a shell.
    void write(const QString& text);
    void writeBytes(const QByteArray& bytes);
    void writeBytes(const char* data, qsizetype size);

    // Forgets the scroll-back and the screen, as if everything had scrolled out
    // of reach; the pen and the modes stay.
    void discardAll();

    void resize(int rows, int columns);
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

    VTermPos cursor() const { return m_cursor; }
    bool cursorVisible() const { return m_cursorVisible; }

    // Colour of a cell's colour value, in the view's palette.
    static QColor resolve(const VTermColor& color, bool foreground);

    // Called after each write that changed what the view shows.
    void setChangedCallback(std::function<void()> callback) { m_changed = std::move(callback); }

private:
    static int onDamage(VTermRect rect, void* user);
    static int onMoveCursor(VTermPos pos, VTermPos oldpos, int visible, void* user);
    static int onSetTermProp(VTermProp prop, VTermValue* val, void* user);
    static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
    static int onPopLine(int cols, VTermScreenCell* cells, void* user);
    static TerminalCell toCell(const VTermScreenCell& cell);

    VTerm* m_vterm = nullptr;
    VTermScreen* m_screen = nullptr;
    int m_rows;
    int m_columns;
    std::deque<TerminalLine> m_scrollback;
    quint64 m_pushed = 0;
    quint64 m_dropped = 0;
    VTermPos m_cursor{0, 0};
    bool m_cursorVisible = true;
    bool m_dirty = false;
    std::function<void()> m_changed;
};
