#pragma once
// One cell of a terminal line as the views keep and draw it, taken from
// libvterm's cell, and the themed libvterm emulators that the terminal views
// parse their output with. Plain values and free functions; any thread.

#include <QtGlobal>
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
    // Never written, or erased with the default background: a row's end drops it.
    bool isPlainBlank() const { return ch == 0 && VTERM_COLOR_IS_DEFAULT_BG(&bg); }

    static TerminalCell from(const VTermScreenCell& cell);
};
using TerminalLine = std::vector<TerminalCell>;

namespace TerminalEmulator {

// A libvterm emulator that reads UTF-8, draws in the theme's colours, drops
// every answer it would send back and survives a repeat before any text. The
// caller frees it (vterm_free).
VTerm* create(int rows, int columns);
// Feeds output to an emulator in pieces: libvterm 0.1.4 decodes a whole write
// on the stack, four bytes for each byte, and a write of a few MiB overflows it.
void write(VTerm* vterm, const char* data, qsizetype size);

}  // namespace TerminalEmulator
