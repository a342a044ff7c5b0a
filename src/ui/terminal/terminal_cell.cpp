#include "ui/terminal/terminal_cell.h"

#include "ui/widgets/theme.h"

#include <QColor>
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

constexpr qsizetype kLargestWrite = 64 * 1024;

}  // namespace

TerminalCell TerminalCell::from(const VTermScreenCell& cell)
{
    TerminalCell out;
    out.ch = cell.chars[0];
    out.combining = cell.chars[0] != 0 && cell.chars[0] != kContinuation ? cell.chars[1] : 0;
    out.fg = cell.fg;
    out.bg = cell.bg;
    out.width = static_cast<quint8>(std::max<int>(1, cell.width));
    out.flags = static_cast<quint8>((cell.attrs.bold ? Bold : 0) | (cell.attrs.italic ? Italic : 0)
                                    | (cell.attrs.underline ? Underline : 0) | (cell.attrs.reverse ? Reverse : 0)
                                    | (cell.attrs.strike ? Strike : 0));
    return out;
}

VTerm* TerminalEmulator::create(int rows, int columns)
{
    VTerm* vterm = vterm_new(rows, columns);
    vterm_set_utf8(vterm, 1);
    vterm_output_set_callback(vterm, &discardOutput, nullptr);
    VTermState* state = vterm_obtain_state(vterm);
    const VTermColor fg = rgbOf(Theme::terminalForeground);
    const VTermColor bg = rgbOf(Theme::terminalBackground);
    vterm_state_set_default_colors(state, &fg, &bg);
    for (int i = 0; i < 16; ++i) {
        const VTermColor c = rgbOf(Theme::terminalPalette()[static_cast<size_t>(i)]);
        vterm_state_set_palette_color(state, i, &c);
    }
    // libvterm 0.1.4 loops forever on a repeat (CSI n b) before the first
    // character it ever printed: print one, and erase it again. A reset keeps
    // that character; the screen layer must exist and be reset before anything
    // is printed.
    vterm_screen_reset(vterm_obtain_screen(vterm), 1);
    static constexpr char kPrimeRepeat[] = " \r\x1b[K";
    vterm_input_write(vterm, kPrimeRepeat, sizeof kPrimeRepeat - 1);
    return vterm;
}

void TerminalEmulator::write(VTerm* vterm, const char* data, qsizetype size)
{
    for (qsizetype at = 0; at < size; at += kLargestWrite)
        vterm_input_write(vterm, data + at, static_cast<size_t>(std::min(kLargestWrite, size - at)));
}
