#pragma once
// The painted, read-only terminal view: draws a TerminalPanelState, scrolls back
// with the wheel, selects and copies text. Key presses are never turned into
// terminal input. Repaints are coalesced to one per frame however much output
// arrives. Owned by its TerminalPanel.
// A mirror of a pseudo-terminal keeps the grid the programs draw for (setGrid)
// and fits it into its area by a smaller font, then by scrolling sideways; a
// line stream (the agent monitor) takes its grid from its area and re-wraps.

#include "ui/terminal/csi_parameter_bound.h"
#include "ui/terminal/line_stream_control_filter.h"
#include "ui/terminal/long_line_cut.h"
#include "ui/terminal/terminal_panel_feeder.h"
#include "ui/terminal/terminal_panel_state.h"

class TerminalMirrorEmulator;

#include <QFont>
#include <QTimer>
#include <QWidget>
#include <memory>

class TerminalPanelView : public QWidget {
    Q_OBJECT
public:
    enum class Kind { PtyMirror, LineStream };
    static constexpr int kMinimumFontPixelSize = 9;  // the smallest a mirror shrinks to

    explicit TerminalPanelView(Kind kind = Kind::PtyMirror, QWidget* parent = nullptr);
    ~TerminalPanelView() override;

    void write(const QString& text);
    void writeBytes(const QByteArray& bytes);

    // The pseudo-terminal's grid (a mirror only), in turn with the output.
    void setGrid(int columns, int rows);
    // A new shell session begins: on a fresh line, at the session's grid.
    void startSession(int columns, int rows);
    // A fresh emulator in place of the one shown, empty and at 80 × 24 (a
    // mirror) or at the view's own grid (a line stream), as when the view was made.
    void reset();
    // A mirror only: shows `emulator` in place of its own, as if the view had
    // been fed what it was fed.
    void adopt(TerminalMirrorEmulator&& emulator);

    Kind kind() const { return m_kind; }
    int fontPixelSize() const { return m_fontPixelSize; }
    // Width of the grid in pixels, and how far the view is scrolled sideways.
    int contentWidth() const;
    int horizontalOffset() const { return m_horizontalOffset; }
    int maximumHorizontalOffset() const;
    void setHorizontalOffset(int pixels);

    const TerminalPanelState& state() const { return liveState(); }
    TerminalPanelFeeder& feeder() { return liveFeeder(); }
    // Whether the emulator has been made: a view makes it when it is first
    // drawn, written to or read, not with the window.
    bool hasEmulator() const { return m_state != nullptr; }
    int columns() const { return m_state ? m_state->columns() : m_unmadeColumns; }
    int rows() const { return m_state ? m_state->rows() : m_unmadeRows; }
    qreal cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }

    // How many lines the view is scrolled back from the live screen (0: at the end).
    int scrollOffset() const { return m_scrollOffset; }
    void setScrollOffset(int lines);
    int maximumScrollOffset() const { return m_state ? m_state->scrollbackSize() : 0; }

    // Index (into the state's lines) of the top row that the view shows.
    int firstVisibleLine() const;
    QString visibleText() const;

    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    void copySelection() const;

    // Paints done so far; lets benchmarks and tests see that repaints coalesce.
    quint64 paintCount() const { return m_paintCount; }

Q_SIGNALS:
    // The grid the view computed from its own size. Informational only: the
    // shell keeps the size that the engineer's terminal asked for.
    void gridSizeChanged(int columns, int rows);
    void scrollChanged();
    // The font, the grid or the width changed what can be scrolled sideways.
    void horizontalRangeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct CellPos {
        qint64 line = 0;  // absolute: state line index + dropped lines
        int column = 0;
        bool operator<(const CellPos& o) const { return line != o.line ? line < o.line : column < o.column; }
        bool operator==(const CellPos& o) const { return line == o.line && column == o.column; }
    };

    // An emulator is made at 80 × 24, as a terminal starts.
    static constexpr int kFreshColumns = 80;
    static constexpr int kFreshRows = 24;
    std::unique_ptr<TerminalPanelState> freshState() const;
    void makeEmulator() const;
    TerminalPanelState& liveState() const
    {
        if (!m_state)
            makeEmulator();
        return *m_state;
    }
    TerminalPanelFeeder& liveFeeder() const
    {
        if (!m_state)
            makeEmulator();
        return *m_feeder;
    }
    void replaceState(std::unique_ptr<TerminalPanelState> state, const CsiParameterBound& bound);
    void onStateChanged();
    void flushRepaint();
    void updateGrid();
    void fitFont();
    void fitLineSpacing();
    void applyFontPixelSize(int pixelSize);
    int visibleRows() const;
    int firstPaintedLine() const;
    CellPos cellAt(const QPoint& point) const;
    bool isSelected(qint64 absoluteLine, int column) const;
    void paintLine(QPainter& painter, const TerminalLine& line, int row, qint64 absoluteLine);
    const QFont& fontFor(quint8 flags) const;

    Kind m_kind;
    std::unique_ptr<TerminalPanelState> m_state;
    std::unique_ptr<TerminalPanelFeeder> m_feeder;
    QFont m_fonts[4];  // regular, bold, italic, bold italic
    qreal m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_ascent = 12;
    int m_fontPixelSize = 0;
    int m_horizontalOffset = 0;
    int m_fittedColumns = 0;
    int m_fittedRows = 0;
    bool m_afterCarriageReturn = false;      // of a line stream, across writes
    CsiParameterBound m_csiBound;            // every byte for the emulator passes it first
    LineStreamControlFilter m_lineControls;  // and before it, the bytes of a line stream
    LongLineCut m_longLines;                 // after the control filter
    QTimer m_repaintTimer;
    int m_scrollOffset = 0;
    quint64 m_seenPushed = 0;
    // The grid of a view whose emulator is not made yet.
    int m_unmadeColumns = kFreshColumns;
    int m_unmadeRows = kFreshRows;
    int m_wheelRemainder = 0;
    bool m_selecting = false;
    bool m_hasSelection = false;
    CellPos m_anchor;
    CellPos m_head;
    quint64 m_paintCount = 0;
};
