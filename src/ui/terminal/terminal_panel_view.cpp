#include "ui/terminal/terminal_panel_view.h"

#include "ui/terminal/terminal_mirror_emulator.h"
#include "ui/terminal/terminal_panel_accessible.h"
#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kRepaintIntervalMs = 16;  // one paint per frame at most
constexpr int kWheelLinesPerNotch = 3;

bool isPlainAscii(char32_t ch) { return ch >= 0x20 && ch < 0x7F; }
}  // namespace

TerminalPanelView::TerminalPanelView(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
    TerminalPanelAccessible::installFactory();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setMinimumSize(80, 48);
    setAccessibleName(QStringLiteral("终端"));
    applyFontPixelSize(Theme::terminalFontPixelSize);

    m_repaintTimer.setSingleShot(true);
    m_repaintTimer.setInterval(kRepaintIntervalMs);
    connect(&m_repaintTimer, &QTimer::timeout, this, &TerminalPanelView::flushRepaint);
}

std::unique_ptr<TerminalPanelState> TerminalPanelView::freshState() const
{
    return std::make_unique<TerminalPanelState>(kFreshRows, kFreshColumns,
                                                m_kind == Kind::LineStream ? TerminalPanelState::Resizing::Rewrap
                                                                           : TerminalPanelState::Resizing::KeepCells);
}

void TerminalPanelView::makeEmulator() const
{
    // The first screen shows one tab: the others make their emulator (and its
    // scroll-back) when first drawn, written to or read, which is the
    // same to everyone who looks, as one made with the view.
    // Until then a line stream keeps the grid its area gave it, and the
    // emulator takes that grid as it would have on the way.
    auto* self = const_cast<TerminalPanelView*>(this);
    self->m_state = freshState();
    if (m_unmadeColumns != kFreshColumns || m_unmadeRows != kFreshRows) {
        self->m_state->resize(m_unmadeRows, m_unmadeColumns);
        self->m_seenPushed = m_state->pushedLines();
    }
    self->m_feeder = std::make_unique<TerminalPanelFeeder>(*self->m_state);
    self->m_state->setChangedCallback([self] { self->onStateChanged(); });
}

TerminalPanelView::~TerminalPanelView() = default;

void TerminalPanelView::applyFontPixelSize(int pixelSize)
{
    if (pixelSize == m_fontPixelSize)
        return;
    m_fontPixelSize = pixelSize;
    const QFont base = Theme::monospaceFont(pixelSize);
    for (int i = 0; i < 4; ++i) {
        m_fonts[i] = base;
        m_fonts[i].setBold((i & 1) != 0);
        m_fonts[i].setItalic((i & 2) != 0);
    }
    const QFontMetricsF metrics(base);
    m_cellWidth = metrics.horizontalAdvance(QLatin1Char('M'));
    m_cellHeight = qRound(pixelSize * Theme::terminalLineHeight);
    m_ascent = qRound(metrics.ascent() + (m_cellHeight - metrics.height()) / 2.0);
}

void TerminalPanelView::write(const QString& text) { writeBytes(text.toUtf8()); }

void TerminalPanelView::writeBytes(const QByteArray& output)
{
    if (m_kind == Kind::PtyMirror)
        return liveFeeder().feed(m_csiBound.pass(output));
    // Output shown in a stream may colour itself but never rewrite the lines
    // above it, which the stream's own lines are among, nor colour the next text.
    const QByteArray bytes =
        m_csiBound.pass(m_lineControls.beginText() + m_longLines.pass(m_lineControls.pass(output)));
    // The lines of a stream end in a bare "\n", which a terminal takes as "down
    // one row" only; each must also return to the first column.
    QByteArray lines;
    lines.reserve(bytes.size() + bytes.count('\n'));
    for (const char c : bytes) {
        if (c == '\n' && !m_afterCarriageReturn)
            lines += '\r';
        lines += c;
        m_afterCarriageReturn = c == '\r';
    }
    liveFeeder().feed(lines);
}

void TerminalPanelView::setGrid(int columns, int rows)
{
    const QSize grid = TerminalMirrorEmulator::boundedGrid(columns, rows);
    columns = grid.width();
    rows = grid.height();
    if (m_kind == Kind::PtyMirror)
        liveFeeder().resize(rows, columns);
}

void TerminalPanelView::startSession(int columns, int rows)
{
    liveFeeder().then([](TerminalPanelState& state) { state.startFreshLine(); });
    setGrid(columns, rows);
}

void TerminalPanelView::reset()
{
    if (!m_state)
        return;  // nothing written yet: the emulator it will make is the fresh one
    replaceState(freshState(), CsiParameterBound());
}

void TerminalPanelView::adopt(TerminalMirrorEmulator&& emulator)
{
    Q_ASSERT(m_kind == Kind::PtyMirror);
    replaceState(std::move(emulator.m_state), emulator.m_bound);
}

void TerminalPanelView::replaceState(std::unique_ptr<TerminalPanelState> state, const CsiParameterBound& bound)
{
    clearSelection();
    m_feeder.reset();
    m_state = std::move(state);
    m_feeder = std::make_unique<TerminalPanelFeeder>(*m_state);
    liveState().setChangedCallback([this] { onStateChanged(); });
    m_csiBound = bound;
    m_lineControls = LineStreamControlFilter();
    m_longLines = LongLineCut();
    m_afterCarriageReturn = false;
    m_scrollOffset = 0;
    m_seenPushed = 0;
    m_fittedColumns = m_fittedRows = 0;
    m_horizontalOffset = 0;
    updateGrid();
    onStateChanged();
}

void TerminalPanelView::onStateChanged()
{
    if (m_kind == Kind::PtyMirror && (liveState().columns() != m_fittedColumns || liveState().rows() != m_fittedRows))
        fitFont();
    // A view scrolled back keeps showing the same lines while new ones arrive.
    const quint64 pushed = liveState().pushedLines();
    if (m_scrollOffset > 0)
        m_scrollOffset += static_cast<int>(pushed - m_seenPushed);
    m_seenPushed = pushed;
    m_scrollOffset = std::clamp(m_scrollOffset, 0, maximumScrollOffset());
    if (!m_repaintTimer.isActive())
        m_repaintTimer.start();
}

void TerminalPanelView::flushRepaint()
{
    update();
    Q_EMIT scrollChanged();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::VisibleDataChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void TerminalPanelView::setScrollOffset(int lines)
{
    lines = std::clamp(lines, 0, maximumScrollOffset());
    if (lines == m_scrollOffset)
        return;
    m_scrollOffset = lines;
    update();
    Q_EMIT scrollChanged();
}

int TerminalPanelView::firstVisibleLine() const { return liveState().scrollbackSize() - m_scrollOffset; }

QString TerminalPanelView::visibleText() const
{
    const int first = firstVisibleLine();
    return liveState().text(first, first + liveState().rows() - 1);
}

void TerminalPanelView::updateGrid()
{
    if (m_kind == Kind::PtyMirror)
        return fitFont();
    const int columns = std::max(1, static_cast<int>(width() / m_cellWidth));
    const int rows = std::max(1, height() / m_cellHeight);
    if (columns == this->columns() && rows == this->rows())
        return;
    clearSelection();
    if (m_state) {
        m_state->resize(rows, columns);
        m_seenPushed = m_state->pushedLines();
    } else {
        m_unmadeColumns = columns;
        m_unmadeRows = rows;
    }
    m_scrollOffset = 0;
    Q_EMIT gridSizeChanged(columns, rows);
}

// The largest font from the starting size down to the readable minimum that
// shows the whole grid; what still does not fit is scrolled to.
void TerminalPanelView::fitFont()
{
    m_fittedColumns = columns();
    m_fittedRows = rows();
    int size = Theme::terminalFontPixelSize;
    for (; size > kMinimumFontPixelSize; --size) {
        applyFontPixelSize(size);
        if (m_fittedColumns * m_cellWidth <= width() && m_fittedRows * m_cellHeight <= height())
            break;
    }
    applyFontPixelSize(size);
    fitLineSpacing();
    m_horizontalOffset = std::clamp(m_horizontalOffset, 0, maximumHorizontalOffset());
    clearSelection();
    update();
    Q_EMIT horizontalRangeChanged();
    Q_EMIT scrollChanged();
}

// A grid still taller than the view at the smallest font closes its lines up,
// as far as the font's own height, before its top rows go out of sight.
void TerminalPanelView::fitLineSpacing()
{
    const QFontMetricsF metrics(m_fonts[0]);
    const int spaced = qRound(m_fontPixelSize * Theme::terminalLineHeight);
    int cell = spaced;
    if (m_fittedRows > 0 && m_fittedRows * spaced > height())
        cell = std::clamp(height() / m_fittedRows, static_cast<int>(std::floor(metrics.height())), spaced);
    m_cellHeight = cell;
    m_ascent = qRound(metrics.ascent() + (m_cellHeight - metrics.height()) / 2.0);
}

int TerminalPanelView::contentWidth() const { return static_cast<int>(std::ceil(columns() * m_cellWidth)); }

int TerminalPanelView::maximumHorizontalOffset() const { return std::max(0, contentWidth() - width()); }

void TerminalPanelView::setHorizontalOffset(int pixels)
{
    pixels = std::clamp(pixels, 0, maximumHorizontalOffset());
    if (pixels == m_horizontalOffset)
        return;
    m_horizontalOffset = pixels;
    update();
}

int TerminalPanelView::visibleRows() const { return std::clamp(height() / m_cellHeight, 1, liveState().rows()); }

// When the grid is taller than the view even at the smallest font, the rows
// around the cursor are the ones shown.
int TerminalPanelView::firstPaintedLine() const
{
    const int spare = liveState().rows() - visibleRows();
    if (spare == 0 || m_scrollOffset > 0)
        return firstVisibleLine();
    return firstVisibleLine() + std::clamp(liveState().cursor().row - visibleRows() + 1, 0, spare);
}

void TerminalPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGrid();
}

void TerminalPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateGrid();
    update();
}

const QFont& TerminalPanelView::fontFor(quint8 flags) const
{
    const int index = ((flags & TerminalCell::Bold) ? 1 : 0) | ((flags & TerminalCell::Italic) ? 2 : 0);
    return m_fonts[index];
}

void TerminalPanelView::paintEvent(QPaintEvent*)
{
    ++m_paintCount;
    QPainter painter(this);
    painter.fillRect(rect(), Theme::terminalBackground);
    painter.translate(-m_horizontalOffset, 0);
    const int first = firstPaintedLine();
    const qint64 dropped = static_cast<qint64>(liveState().droppedLines());
    for (int row = 0; row < visibleRows(); ++row) {
        const int index = first + row;
        if (index >= liveState().lineCount())
            break;
        paintLine(painter, liveState().line(index), row, dropped + index);
    }

    const int cursorRow = liveState().scrollbackSize() + liveState().cursor().row - first;
    if (liveState().cursorVisible() && cursorRow >= 0 && cursorRow < visibleRows()) {
        const TerminalLine line = liveState().line(first + cursorRow);
        const int col = std::clamp(liveState().cursor().col, 0, liveState().columns() - 1);
        const TerminalCell cell = col < static_cast<int>(line.size()) ? line[static_cast<size_t>(col)] : TerminalCell{};
        const int cells = cell.width == 2 ? 2 : 1;
        const QRectF box(col * m_cellWidth, cursorRow * m_cellHeight, m_cellWidth * cells, m_cellHeight);
        painter.fillRect(box, Theme::terminalCursor);
        if (cell.ch != 0 && !cell.isContinuation()) {
            painter.setFont(fontFor(cell.flags));
            painter.setPen(Theme::terminalBackground);
            painter.drawText(QPointF(box.left(), box.top() + m_ascent), QString::fromUcs4(&cell.ch, 1));
        }
    }
}

void TerminalPanelView::paintLine(QPainter& painter, const TerminalLine& line, int row, qint64 absoluteLine)
{
    const qreal top = row * m_cellHeight;
    const qreal baseline = top + m_ascent;
    QString run;
    qreal runX = 0;
    QColor runColor;
    quint8 runFlags = 0;
    auto flushRun = [&] {
        if (run.isEmpty())
            return;
        painter.setFont(fontFor(runFlags));
        painter.setPen(runColor);
        painter.drawText(QPointF(runX, baseline), run);
        if (runFlags & (TerminalCell::Underline | TerminalCell::Strike)) {
            const qreal right = runX + run.size() * m_cellWidth;
            const qreal y = (runFlags & TerminalCell::Underline) ? baseline + 2 : top + m_cellHeight / 2.0;
            painter.drawLine(QPointF(runX, y), QPointF(right, y));
        }
        run.clear();
    };

    for (int col = 0; col < static_cast<int>(line.size()); ++col) {
        const TerminalCell& cell = line[static_cast<size_t>(col)];
        if (cell.isContinuation())
            continue;
        QColor fg = TerminalPanelState::resolve(cell.fg, true);
        QColor bg = TerminalPanelState::resolve(cell.bg, false);
        if (cell.flags & TerminalCell::Reverse)
            std::swap(fg, bg);
        const int cells = cell.width == 2 ? 2 : 1;
        const QRectF box(col * m_cellWidth, top, m_cellWidth * cells, m_cellHeight);
        if (isSelected(absoluteLine, col))
            bg = Theme::terminalSelection;
        if (bg != Theme::terminalBackground)
            painter.fillRect(box, bg);
        if (cell.ch == 0 || cell.ch == U' ') {
            flushRun();
            continue;
        }
        if (cells == 1 && isPlainAscii(cell.ch) && cell.combining == 0) {
            if (!run.isEmpty() && (fg != runColor || cell.flags != runFlags))
                flushRun();
            if (run.isEmpty()) {
                runX = box.left();
                runColor = fg;
                runFlags = cell.flags;
            }
            run += QChar(static_cast<char16_t>(cell.ch));
            continue;
        }
        // Anything outside ASCII may come from a fallback face with other
        // advances, so it is placed on its own cell(s).
        flushRun();
        QString glyph = QString::fromUcs4(&cell.ch, 1);
        if (cell.combining != 0)
            glyph += QString::fromUcs4(&cell.combining, 1);
        painter.setFont(fontFor(cell.flags));
        painter.setPen(fg);
        const qreal advance = QFontMetricsF(painter.font()).horizontalAdvance(glyph);
        const qreal x = box.left() + std::max<qreal>(0, (box.width() - advance) / 2);
        painter.drawText(QPointF(x, baseline), glyph);
    }
    flushRun();
}

void TerminalPanelView::wheelEvent(QWheelEvent* event)
{
    m_wheelRemainder += event->angleDelta().y();
    const int notches = m_wheelRemainder / 120;
    if (notches == 0) {
        // Fine-grained wheels and touch pads: a line per 40 units.
        const int lines = m_wheelRemainder / 40;
        if (lines == 0)
            return event->accept();
        m_wheelRemainder -= lines * 40;
        setScrollOffset(m_scrollOffset + lines);
        return event->accept();
    }
    m_wheelRemainder -= notches * 120;
    setScrollOffset(m_scrollOffset + notches * kWheelLinesPerNotch);
    event->accept();
}

TerminalPanelView::CellPos TerminalPanelView::cellAt(const QPoint& point) const
{
    const int row = std::clamp(point.y() / m_cellHeight, 0, visibleRows() - 1);
    const int col =
        std::clamp(static_cast<int>((point.x() + m_horizontalOffset) / m_cellWidth), 0, liveState().columns() - 1);
    return {static_cast<qint64>(liveState().droppedLines()) + firstPaintedLine() + row, col};
}

bool TerminalPanelView::isSelected(qint64 absoluteLine, int column) const
{
    if (!m_hasSelection)
        return false;
    const CellPos start = std::min(m_anchor, m_head);
    const CellPos end = std::max(m_anchor, m_head);
    const CellPos here{absoluteLine, column};
    return !(here < start) && !(end < here);
}

bool TerminalPanelView::hasSelection() const { return m_hasSelection; }

QString TerminalPanelView::selectedText() const
{
    if (!m_hasSelection)
        return {};
    const CellPos start = std::min(m_anchor, m_head);
    const CellPos end = std::max(m_anchor, m_head);
    const qint64 dropped = static_cast<qint64>(liveState().droppedLines());
    QStringList lines;
    for (qint64 abs = std::max(start.line, dropped); abs <= end.line; ++abs) {
        const int index = static_cast<int>(abs - dropped);
        if (index >= liveState().lineCount())
            break;
        const TerminalLine cells = liveState().line(index);
        const int from = abs == start.line ? start.column : 0;
        const int to = abs == end.line ? end.column : liveState().columns() - 1;
        QString text;
        for (int col = from; col <= to && col < static_cast<int>(cells.size()); ++col) {
            const TerminalCell& cell = cells[static_cast<size_t>(col)];
            if (cell.isContinuation())
                continue;
            text += cell.ch == 0 ? QStringLiteral(" ") : QString::fromUcs4(&cell.ch, 1);
            if (cell.combining != 0)
                text += QString::fromUcs4(&cell.combining, 1);
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

void TerminalPanelView::selectAll()
{
    const qint64 dropped = static_cast<qint64>(liveState().droppedLines());
    m_anchor = {dropped, 0};
    m_head = {dropped + liveState().lineCount() - 1, liveState().columns() - 1};
    m_hasSelection = true;
    update();
}

void TerminalPanelView::clearSelection()
{
    if (!m_hasSelection)
        return;
    m_hasSelection = false;
    update();
}

void TerminalPanelView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TerminalPanelView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_anchor = m_head = cellAt(event->position().toPoint());
    m_selecting = true;
    m_hasSelection = false;
    update();
}

void TerminalPanelView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting)
        return;
    const QPoint pos = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls the view along.
    if (pos.y() < 0)
        setScrollOffset(m_scrollOffset + 1);
    else if (pos.y() >= height())
        setScrollOffset(m_scrollOffset - 1);
    m_head = cellAt(pos);
    m_hasSelection = !(m_head == m_anchor);
    update();
}

void TerminalPanelView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_selecting)
        return QWidget::mouseReleaseEvent(event);
    m_selecting = false;
    QClipboard* clipboard = QApplication::clipboard();
    if (m_hasSelection && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TerminalPanelView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Selects the word (run of non-blank characters) under the pointer.
    const CellPos at = cellAt(event->position().toPoint());
    const TerminalLine cells =
        liveState().line(static_cast<int>(at.line - static_cast<qint64>(liveState().droppedLines())));
    auto blank = [&](int col) {
        return col < 0 || col >= static_cast<int>(cells.size()) || cells[static_cast<size_t>(col)].ch == 0
            || cells[static_cast<size_t>(col)].ch == U' ';
    };
    if (blank(at.column))
        return;
    int from = at.column;
    int to = at.column;
    while (!blank(from - 1))
        --from;
    while (!blank(to + 1))
        ++to;
    m_anchor = {at.line, from};
    m_head = {at.line, to};
    m_hasSelection = true;
    m_selecting = false;
    update();
}

void TerminalPanelView::keyPressEvent(QKeyEvent* event)
{
    // Read-only: only copy, select-all and scrolling keys do anything here.
    const bool shiftCopy = event->key() == Qt::Key_C && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
    if (event->matches(QKeySequence::Copy) || shiftCopy)
        copySelection();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->key() == Qt::Key_PageUp && event->modifiers() & Qt::ShiftModifier)
        setScrollOffset(m_scrollOffset + liveState().rows() - 1);
    else if (event->key() == Qt::Key_PageDown && event->modifiers() & Qt::ShiftModifier)
        setScrollOffset(m_scrollOffset - (liveState().rows() - 1));
    else if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return QWidget::keyPressEvent(event);  // keep keyboard navigation out of the view
    event->accept();
}

void TerminalPanelView::inputMethodEvent(QInputMethodEvent* event) { event->accept(); }

void TerminalPanelView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"), this, &TerminalPanelView::copySelection);
    copy->setEnabled(m_hasSelection);
    menu.addAction(QStringLiteral("全选"), this, &TerminalPanelView::selectAll);
    menu.exec(event->globalPos());
}
