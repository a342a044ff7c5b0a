#include "ui/terminal/terminal_panel_state.h"

#include "ui/terminal/terminal_plain_output.h"
#include "ui/widgets/theme.h"

#include <algorithm>

namespace {

qint64 bytesOf(const TerminalLine& line)
{
    return qint64(sizeof(TerminalLine)) + qint64(line.capacity() * sizeof(TerminalCell));
}

const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

TerminalPanelState::TerminalPanelState(int rows, int columns, Resizing resizing)
    : m_resizing(resizing), m_rows(std::max(1, rows)), m_columns(std::max(1, columns))
{
    if (m_resizing == Resizing::Rewrap) {
        m_journal = std::make_unique<TerminalLineJournal>(kJournalLines);
        m_lineCells = std::make_unique<TerminalLineCells>();
    }
    createEmulator(m_rows, m_columns);
}

TerminalPanelState::~TerminalPanelState() { vterm_free(m_vterm); }

void TerminalPanelState::createEmulator(int rows, int columns)
{
    m_vterm = TerminalEmulator::create(rows, columns);
    static VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks cb = kCallbacks;
        cb.damage = &TerminalPanelState::onDamage;
        cb.movecursor = &TerminalPanelState::onMoveCursor;
        cb.settermprop = &TerminalPanelState::onSetTermProp;
        cb.sb_pushline = &TerminalPanelState::onPushLine;
        cb.sb_popline = &TerminalPanelState::onPopLine;
        return cb;
    }();
    m_screen = vterm_obtain_screen(m_vterm);
    vterm_screen_set_callbacks(m_screen, &callbacks, this);
    // Damage is only a "something changed" flag here, so merge it as coarsely as
    // libvterm allows: a flood of output then costs one callback per scroll.
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(m_screen, 1);
    vterm_screen_reset(m_screen, 1);
}

void TerminalPanelState::write(const QString& text) { writeBytes(text.toUtf8()); }

void TerminalPanelState::writeBytes(const QByteArray& bytes) { writeBytes(bytes.constData(), bytes.size()); }

void TerminalPanelState::writeBytes(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    feedEmulator(data, size);
    if (m_journal) {
        m_journal->append(data, size);
        m_lineCells->follow(*m_journal);
    }
    notifyChanged();
}

void TerminalPanelState::feedEmulator(const char* data, qsizetype size)
{
    m_regions.scan(data, size, m_rows);
    TerminalEmulator::write(m_vterm, data, size);
}

void TerminalPanelState::notifyChanged()
{
    vterm_screen_flush_damage(m_screen);
    if (m_dirty && m_changed) {
        m_dirty = false;
        m_changed();
    }
}

void TerminalPanelState::skipLines(const char* skipped, qsizetype size, const QByteArray& pen)
{
    if (m_journal) {
        m_journal->append(skipped, size);
        m_lineCells->passOver(*m_journal);
    }
    const QByteArray stands = pen + '\r';
    feedEmulator(stands.constData(), stands.size());
    // The lines that follow push whatever the skipped ones would have left
    // behind out of the scroll-back, so the counters need not know of them.
    m_dirty = true;
    notifyChanged();
}

void TerminalPanelState::startFreshLine()
{
    if (m_cursor.col != 0)
        writeBytes("\r\n", 2);
}

void TerminalPanelState::resize(int rows, int columns)
{
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    if (rows == m_rows && columns == m_columns)
        return;
    if (m_resizing == Resizing::Rewrap) {
        rewrap(rows, columns);
    } else {
        m_rows = rows;
        m_columns = columns;
        vterm_set_size(m_vterm, rows, columns);
        m_regions.resized();
        vterm_state_get_cursorpos(vterm_obtain_state(m_vterm), &m_cursor);
    }
    m_dirty = true;
    notifyChanged();
}

// libvterm cannot re-wrap, so the kept lines are drawn again at the new size.
// Lines that flow are cut into rows from the cells they were read into, up to
// the last screenful of them; a fresh emulator is given the rest, with the pen
// the lines before it left. Their last screenful fills the screen as it was
// filled by everything before, so the screen and the cursor come out as a
// replay of the whole journal leaves them.
// Plain lines (text and colours) draw the same whatever the screen's height, so
// a plain rest is replayed into two rows (libvterm erases rather than scrolls a
// single row), which spares the emulator moving the whole screen at every line
// feed, and the screen is then grown to its height, taking its lines back from
// the scroll-back.
void TerminalPanelState::rewrap(int rows, int columns)
{
    m_lineCells->catchUp(*m_journal);
    const int wrapped = std::max(0, m_lineCells->leadingFlowingLines() - rows);
    const qsizetype from = m_journal->lineOffset(wrapped);
    const char* data = m_journal->data() + from;
    const qsizetype size = m_journal->size() - from;
    const QByteArray pen = TerminalPlainOutput::penChanges(m_journal->data(), 0, from);
    const TerminalPlainOutput::Scan plain = TerminalPlainOutput::scan(data, 0, size);
    const bool shallow = rows > 2 && plain.plainEnd == size && !plain.setsBackground
        && !TerminalPlainOutput::scan(pen.constData(), 0, pen.size()).setsBackground
        && (size == 0 || data[size - 1] == '\n');

    vterm_free(m_vterm);
    m_scrollback.clear();
    m_scrollbackBytes = 0;
    m_cursor = {0, 0};
    m_cursorVisible = true;
    m_altScreen = false;
    m_regions = {};
    m_rows = rows;
    m_columns = columns;
    // The rows a low screen pushes out which the full one keeps stay in the
    // scroll-back until growing the screen takes them back.
    m_scrollbackCapacity = kScrollbackLimit + (shallow ? rows - 2 : 0);
    wrapIntoScrollback(wrapped, columns);
    createEmulator(shallow ? 2 : rows, columns);
    feedEmulator(pen.constData(), pen.size());
    feedEmulator(data, size);
    if (shallow)
        vterm_set_size(m_vterm, rows, columns);
    m_scrollbackCapacity = kScrollbackLimit;
    vterm_state_get_cursorpos(vterm_obtain_state(m_vterm), &m_cursor);
    m_dropped = m_pushed;  // no line keeps its number across a re-wrap
}

// The rows of the journal's first `lines` lines at `columns`, as many of the
// last ones as the scroll-back takes.
void TerminalPanelState::wrapIntoScrollback(int lines, int columns)
{
    std::vector<TerminalLine> rows;
    for (int line = lines - 1; line >= 0 && m_scrollback.size() < m_scrollbackCapacity; --line) {
        rows.clear();
        TerminalLineCells::wrap(m_lineCells->cells(line), columns, rows);
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            m_scrollbackBytes += bytesOf(*row);
            m_scrollback.push_front(std::move(*row));
        }
    }
    while (m_scrollback.size() > m_scrollbackCapacity) {
        m_scrollbackBytes -= bytesOf(m_scrollback.front());
        m_scrollback.pop_front();
    }
}

TerminalLine TerminalPanelState::line(int index) const
{
    if (index < 0 || index >= lineCount())
        return {};
    if (index < scrollbackSize())
        return m_scrollback[static_cast<size_t>(index)];
    const int row = index - scrollbackSize();
    TerminalLine out(static_cast<size_t>(m_columns));
    VTermScreenCell cell;
    for (int col = 0; col < m_columns; ++col) {
        if (vterm_screen_get_cell(m_screen, VTermPos{row, col}, &cell))
            out[static_cast<size_t>(col)] = TerminalCell::from(cell);
    }
    return out;
}

qint64 TerminalPanelState::approximateBytes() const
{
    // libvterm keeps two screens (the main and the alternate) of cells of about 40 bytes.
    constexpr qint64 kEmulatorCellBytes = 2 * 40;
    return qint64(sizeof(*this)) + qint64(m_rows) * m_columns * kEmulatorCellBytes + m_scrollbackBytes;
}

QString TerminalPanelState::lineText(int index) const
{
    const TerminalLine cells = line(index);
    QString out;
    out.reserve(static_cast<qsizetype>(cells.size()));
    for (const TerminalCell& cell : cells) {
        if (cell.isContinuation())
            continue;
        if (cell.ch == 0) {
            out += QLatin1Char(' ');
            continue;
        }
        out += QString::fromUcs4(&cell.ch, 1);
        if (cell.combining != 0)
            out += QString::fromUcs4(&cell.combining, 1);
    }
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

QString TerminalPanelState::text(int firstLine, int lastLine) const
{
    QStringList lines;
    for (int i = std::max(0, firstLine); i <= std::min(lastLine, lineCount() - 1); ++i)
        lines << lineText(i);
    return lines.join(QLatin1Char('\n'));
}

QColor TerminalPanelState::resolve(const VTermColor& color, bool foreground)
{
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&color))
        return Theme::terminalForeground;
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&color))
        return Theme::terminalBackground;
    if (VTERM_COLOR_IS_INDEXED(&color))
        return Theme::terminalIndexedColor(color.indexed.idx);
    return QColor(color.rgb.red, color.rgb.green, color.rgb.blue);
}

int TerminalPanelState::onDamage(VTermRect, void* user)
{
    static_cast<TerminalPanelState*>(user)->m_dirty = true;
    return 1;
}

int TerminalPanelState::onMoveCursor(VTermPos pos, VTermPos, int visible, void* user)
{
    auto* self = static_cast<TerminalPanelState*>(user);
    self->m_cursor = pos;
    self->m_cursorVisible = visible != 0;
    self->m_dirty = true;
    return 1;
}

int TerminalPanelState::onSetTermProp(VTermProp prop, VTermValue* val, void* user)
{
    auto* self = static_cast<TerminalPanelState*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
        self->m_cursorVisible = val->boolean != 0;
        self->m_dirty = true;
    } else if (prop == VTERM_PROP_ALTSCREEN) {
        self->m_altScreen = val->boolean != 0;
    }
    return 1;
}

int TerminalPanelState::onPushLine(int cols, const VTermScreenCell* cells, void* user)
{
    auto* self = static_cast<TerminalPanelState*>(user);
    int used = cols;
    while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg))
        --used;
    TerminalLine line;
    line.reserve(static_cast<size_t>(used));
    for (int i = 0; i < used; ++i)
        line.push_back(TerminalCell::from(cells[i]));
    if (self->m_scrollback.size() >= self->m_scrollbackCapacity) {
        self->m_scrollbackBytes -= bytesOf(self->m_scrollback.front());
        self->m_scrollback.pop_front();
        ++self->m_dropped;
    }
    self->m_scrollbackBytes += bytesOf(line);
    self->m_scrollback.push_back(std::move(line));
    ++self->m_pushed;
    self->m_dirty = true;
    return 1;
}

int TerminalPanelState::onPopLine(int cols, VTermScreenCell* cells, void* user)
{
    auto* self = static_cast<TerminalPanelState*>(user);
    if (self->m_scrollback.empty())
        return 0;
    const TerminalLine line = std::move(self->m_scrollback.back());
    self->m_scrollbackBytes -= bytesOf(line);
    self->m_scrollback.pop_back();
    VTermScreenCell blank{};
    blank.width = 1;
    vterm_state_get_default_colors(vterm_obtain_state(self->m_vterm), &blank.fg, &blank.bg);
    blank.fg.type = static_cast<uint8_t>(blank.fg.type | VTERM_COLOR_DEFAULT_FG);
    blank.bg.type = static_cast<uint8_t>(blank.bg.type | VTERM_COLOR_DEFAULT_BG);
    for (int i = 0; i < cols; ++i) {
        VTermScreenCell cell = blank;
        if (i < static_cast<int>(line.size())) {
            const TerminalCell& src = line[static_cast<size_t>(i)];
            cell.chars[0] = src.ch;
            cell.chars[1] = src.combining;
            cell.fg = src.fg;
            cell.bg = src.bg;
            cell.width = static_cast<char>(src.width);
            cell.attrs.bold = (src.flags & TerminalCell::Bold) != 0;
            cell.attrs.italic = (src.flags & TerminalCell::Italic) != 0;
            cell.attrs.underline = (src.flags & TerminalCell::Underline) != 0;
            cell.attrs.reverse = (src.flags & TerminalCell::Reverse) != 0;
            cell.attrs.strike = (src.flags & TerminalCell::Strike) != 0;
        }
        cells[i] = cell;
    }
    self->m_dirty = true;
    return 1;
}
