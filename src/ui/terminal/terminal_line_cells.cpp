#include "ui/terminal/terminal_line_cells.h"

#include "ui/terminal/terminal_line_journal.h"
#include "ui/terminal/terminal_plain_output.h"

#include <algorithm>

namespace {

constexpr int kStartColumns = 256;
constexpr qsizetype kLongestLine = 1 << 16;  // longer lines are drawn again instead

// Text, colour changes and bells only, ended by "\r\n": each glyph lands in the
// cell after the previous one whatever the width, and no blank takes a colour.
bool flowsAtAnyWidth(const char* data, qsizetype size)
{
    if (size < 2 || size - 2 > kLongestLine || data[size - 2] != '\r' || data[size - 1] != '\n')
        return false;
    const qsizetype text = size - 2;
    for (qsizetype at = 0; at < text; ++at) {
        const auto c = static_cast<unsigned char>(data[at]);
        if (c < 0x20 && c != 0x1b && c != '\a')
            return false;
    }
    const TerminalPlainOutput::Scan plain = TerminalPlainOutput::scan(data, 0, text);
    return plain.plainEnd == text && !plain.setsBackground;
}

}  // namespace

TerminalLineCells::TerminalLineCells()
    : m_vterm(TerminalEmulator::create(1, kStartColumns))
    , m_screen(vterm_obtain_screen(m_vterm))
    , m_state(vterm_obtain_state(m_vterm))
    , m_columns(kStartColumns)
{
    vterm_screen_enable_altscreen(m_screen, 1);
    vterm_screen_reset(m_screen, 1);
}

TerminalLineCells::~TerminalLineCells() { vterm_free(m_vterm); }

void TerminalLineCells::dropLinesBefore(qint64 firstLine)
{
    if (m_firstLine + static_cast<qint64>(m_lines.size()) <= firstLine) {
        m_lines.clear();
        m_firstLine = firstLine;
    }
    for (; m_firstLine < firstLine; ++m_firstLine)
        m_lines.pop_front();
}

void TerminalLineCells::follow(const TerminalLineJournal& journal)
{
    dropLinesBefore(journal.firstLine());
    for (auto line = static_cast<int>(m_lines.size()); line < journal.lines(); ++line) {
        m_lines.emplace_back();
        read(journal, line);
    }
}

void TerminalLineCells::passOver(const TerminalLineJournal& journal)
{
    dropLinesBefore(journal.firstLine());
    m_lines.resize(static_cast<size_t>(journal.lines()));
}

void TerminalLineCells::catchUp(const TerminalLineJournal& journal)
{
    dropLinesBefore(journal.firstLine());
    for (size_t line = 0; line < m_lines.size(); ++line) {
        if (m_lines[line].kind == Kind::Unread)
            read(journal, static_cast<int>(line));
    }
    follow(journal);
}

int TerminalLineCells::leadingFlowingLines() const
{
    const auto end =
        std::find_if(m_lines.begin(), m_lines.end(), [](const Line& line) { return line.kind != Kind::Flowing; });
    return static_cast<int>(end - m_lines.begin());
}

void TerminalLineCells::read(const TerminalLineJournal& journal, int line)
{
    const qint64 number = m_firstLine + line;
    if (number != m_nextRead)
        jumpTo(journal, line);
    const qsizetype start = journal.lineOffset(line);
    m_lines[static_cast<size_t>(line)] = readLine(journal.data() + start, journal.lineOffset(line + 1) - start);
    m_nextRead = number + 1;
}

// Reading resumes at a line whose predecessor it did not read (skipped, or
// dropped unread): it starts again as the journal is drawn again, with the
// colours the kept lines before it leave.
void TerminalLineCells::jumpTo(const TerminalLineJournal& journal, int line)
{
    vterm_screen_reset(m_screen, 1);
    const QByteArray pen = TerminalPlainOutput::penChanges(journal.data(), 0, journal.lineOffset(line));
    TerminalEmulator::write(m_vterm, pen.constData(), pen.size());
}

TerminalLineCells::Line TerminalLineCells::readLine(const char* data, qsizetype size)
{
    Line line;
    line.kind = flowsAtAnyWidth(data, size) && !penColoursBlanks() ? Kind::Flowing : Kind::Other;
    if (line.kind == Kind::Flowing) {
        const qsizetype text = size - 2;
        fitWidth(text + 1);  // never reaching the last column, the text never wraps
        vterm_input_write(m_vterm, data, static_cast<size_t>(text));
        VTermPos cursor;
        vterm_state_get_cursorpos(m_state, &cursor);
        line.cells.reserve(static_cast<size_t>(cursor.col));
        VTermScreenCell cell;
        for (int col = 0; col < cursor.col; ++col) {
            vterm_screen_get_cell(m_screen, VTermPos{0, col}, &cell);
            line.cells.push_back(TerminalCell::from(cell));
        }
        // A cell reads as wide while the one after it holds a wide character's
        // right half, so nothing of this line may stay for the next: the row is
        // left blank, erasing no more than the line wrote.
        const QByteArray erase = "\r\x1b[" + QByteArray::number(cursor.col + 1) + 'X';
        vterm_input_write(m_vterm, erase.constData(), static_cast<size_t>(erase.size()));
    } else {
        TerminalEmulator::write(m_vterm, data, size);
        vterm_input_write(m_vterm, "\r\x1b[2K", 5);
    }
    return line;
}

bool TerminalLineCells::penColoursBlanks() const
{
    VTermValue reverse;
    VTermValue background;
    vterm_state_get_penattr(m_state, VTERM_ATTR_REVERSE, &reverse);
    vterm_state_get_penattr(m_state, VTERM_ATTR_BACKGROUND, &background);
    return reverse.boolean || !VTERM_COLOR_IS_DEFAULT_BG(&background.color);
}

void TerminalLineCells::fitWidth(qsizetype columns)
{
    if (columns <= m_columns)
        return;
    m_columns = static_cast<int>(std::max<qsizetype>(columns, 2 * qsizetype(m_columns)));
    vterm_set_size(m_vterm, 1, m_columns);
}

void TerminalLineCells::wrap(const TerminalLine& cells, int columns, std::vector<TerminalLine>& rows)
{
    const auto width = static_cast<size_t>(std::max(1, columns));
    // A row's end drops its blanks, as the scroll-back does with the rows it takes.
    const auto finish = [&rows](TerminalLine& row) {
        while (!row.empty() && row.back().isPlainBlank())
            row.pop_back();
        rows.push_back(std::move(row));
    };
    TerminalLine row;
    row.reserve(std::min(width, cells.size()));
    for (size_t at = 0; at < cells.size();) {
        size_t glyph = 1;  // the cell and the right halves that follow it
        while (at + glyph < cells.size() && cells[at + glyph].isContinuation())
            ++glyph;
        if (!row.empty() && row.size() + glyph > width) {
            finish(row);
            row = {};
            row.reserve(std::min(width, cells.size() - at));
        }
        row.insert(row.end(), cells.begin() + static_cast<qsizetype>(at),
                   cells.begin() + static_cast<qsizetype>(at + glyph));
        at += glyph;
    }
    finish(row);
}
