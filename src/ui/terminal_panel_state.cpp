#include "ui/terminal_panel_state.h"

#include "ui/terminal_plain_output.h"
#include "ui/theme.h"

#include <algorithm>

namespace {

VTermColor rgbOf(const QColor& c)
{
    VTermColor color;
    vterm_color_rgb(&color, static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                    static_cast<uint8_t>(c.blue()));
    return color;
}

void discardOutput(const char*, size_t, void*) {}

const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

TerminalPanelState::TerminalPanelState(int rows, int columns, Resizing resizing)
    : m_resizing(resizing), m_rows(std::max(1, rows)), m_columns(std::max(1, columns))
{
    if (m_resizing == Resizing::Rewrap)
        m_journal = std::make_unique<TerminalLineJournal>(kJournalLines);
    createEmulator(m_rows, m_columns);
}

TerminalPanelState::~TerminalPanelState() { vterm_free(m_vterm); }

void TerminalPanelState::createEmulator(int rows, int columns)
{
    m_vterm = vterm_new(rows, columns);
    vterm_set_utf8(m_vterm, 1);
    vterm_output_set_callback(m_vterm, &discardOutput, nullptr);

    VTermState* state = vterm_obtain_state(m_vterm);
    const VTermColor fg = rgbOf(Theme::terminalForeground);
    const VTermColor bg = rgbOf(Theme::terminalBackground);
    vterm_state_set_default_colors(state, &fg, &bg);
    for (int i = 0; i < 16; ++i) {
        const VTermColor c = rgbOf(Theme::terminalPalette()[static_cast<size_t>(i)]);
        vterm_state_set_palette_color(state, i, &c);
    }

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
    if (m_journal)
        m_journal->append(data, size);
    feedEmulator(data, size);
    notifyChanged();
}

void TerminalPanelState::feedEmulator(const char* data, qsizetype size)
{
    m_regions.scan(data, size, m_rows);
    vterm_input_write(m_vterm, data, static_cast<size_t>(size));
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
    if (m_journal)
        m_journal->append(skipped, size);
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

// libvterm cannot re-wrap, so a fresh emulator at the new size is given the
// kept lines again. Plain lines (text and colours) draw the same whatever the
// screen's height, so they are replayed into two rows (libvterm erases rather
// than scrolls a single row), which spares the emulator moving the whole screen
// at every line feed, and the screen is then grown to its height, taking its
// lines back from the scroll-back.
void TerminalPanelState::rewrap(int rows, int columns)
{
    const char* data = m_journal->data();
    const qsizetype size = m_journal->size();
    const TerminalPlainOutput::Scan plain = TerminalPlainOutput::scan(data, 0, size);
    const bool shallow =
        rows > 2 && plain.plainEnd == size && !plain.setsBackground && (size == 0 || data[size - 1] == '\n');

    vterm_free(m_vterm);
    m_scrollback.clear();
    m_cursor = {0, 0};
    m_cursorVisible = true;
    m_altScreen = false;
    m_regions = {};
    m_rows = rows;
    m_columns = columns;
    createEmulator(shallow ? 2 : rows, columns);
    feedEmulator(data, size);
    if (shallow)
        vterm_set_size(m_vterm, rows, columns);
    vterm_state_get_cursorpos(vterm_obtain_state(m_vterm), &m_cursor);
    m_dropped = m_pushed;  // no line keeps its number across a re-wrap
}

TerminalCell TerminalPanelState::toCell(const VTermScreenCell& cell)
{
    TerminalCell out;
    out.ch = cell.chars[0];
    out.combining = cell.chars[0] != 0 && cell.chars[0] != TerminalCell::kContinuation ? cell.chars[1] : 0;
    out.fg = cell.fg;
    out.bg = cell.bg;
    out.width = static_cast<quint8>(std::max<int>(1, cell.width));
    out.flags = static_cast<quint8>(
        (cell.attrs.bold ? TerminalCell::Bold : 0) | (cell.attrs.italic ? TerminalCell::Italic : 0)
        | (cell.attrs.underline ? TerminalCell::Underline : 0) | (cell.attrs.reverse ? TerminalCell::Reverse : 0)
        | (cell.attrs.strike ? TerminalCell::Strike : 0));
    return out;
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
            out[static_cast<size_t>(col)] = toCell(cell);
    }
    return out;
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
        line.push_back(toCell(cells[i]));
    if (self->m_scrollback.size() >= static_cast<size_t>(kScrollbackLimit)) {
        self->m_scrollback.pop_front();
        ++self->m_dropped;
    }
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
    self->m_scrollback.pop_back();
    VTermScreenCell blank{};
    blank.width = 1;
    blank.fg = rgbOf(Theme::terminalForeground);
    blank.fg.type = static_cast<uint8_t>(blank.fg.type | VTERM_COLOR_DEFAULT_FG);
    blank.bg = rgbOf(Theme::terminalBackground);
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
