// Shell or command output on its way to a terminal view's emulator: whatever
// the bytes and wherever a read splits them, every control sequence that
// reaches libvterm fits its parameter array, the emulator survives it, and the
// bytes given to it do not depend on where the output was split. What a line
// stream (the agent monitor) passes on holds no sequence but colours and
// erasing within the line, and no control but TAB, LF, CR and BS.

#include "fuzz_support.h"
#include "ui/terminal/csi_parameter_bound.h"
#include "ui/terminal/line_stream_control_filter.h"
#include "ui/terminal/terminal_cell.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

bool isIntermediate(char c) { return c >= 0x20 && c <= 0x2f; }
bool endsSequence(char c) { return c == 0x1b || c == 0x18 || c == 0x1a; }
bool actsInside(char c) { return (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) && !endsSequence(c); }

// libvterm 0.1.4 as it reads a control sequence: "[" after an ESC with any
// intermediates, C0 controls and bytes past ASCII between starts one; each ';' or ':' moves to
// the next of its 16 parameter slots until a byte outside a sequence ends it.
bool everySequenceFits(const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != 0x1b)
            continue;
        qsizetype i = at + 1;
        while (i < bytes.size()
               && (isIntermediate(bytes[i]) || actsInside(bytes[i]) || static_cast<unsigned char>(bytes[i]) >= 0x80))
            ++i;
        if (i >= bytes.size() || bytes[i] != '[')
            continue;
        int separators = 0;
        for (++i; i < bytes.size() && !endsSequence(bytes[i]); ++i) {
            const char c = bytes[i];
            if (c >= 0x40 || static_cast<unsigned char>(c) >= 0x80)
                break;
            separators += c == ';' || c == ':';
        }
        if (separators >= CsiParameterBound::kMostParameters)
            return false;
        at = i - 1;
    }
    return true;
}

// Only SGR and EL sequences, whole, and only line controls.
bool onlyLineEdits(const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (c == 0x1b) {
            if (at + 1 >= bytes.size() || bytes[at + 1] != '[')
                return false;
            qsizetype i = at + 2;
            while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';' || bytes[i] == ':'))
                ++i;
            if (i >= bytes.size() || (bytes[i] != 'm' && bytes[i] != 'K'))
                return false;
            at = i;
        } else if ((static_cast<unsigned char>(c) < 0x20 || c == 0x7f) && c != '\t' && c != '\n' && c != '\r'
                   && c != '\b') {
            return false;
        }
    }
    return true;
}

template <typename Filter>
QByteArray passInChunks(const QByteArray& stream, quint32 seed)
{
    Filter bound;
    QByteArray out;
    quint32 state = seed | 1u;
    for (qsizetype at = 0; at < stream.size();) {
        state = state * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(1 + (state >> 16) % 64, stream.size() - at);
        out += bound.pass(QByteArrayView(stream).sliced(at, length));
        at += length;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const quint32 seed = data[0] | (data[1] << 8) | (data[2] << 16) | (quint32(data[3]) << 24);
    const QByteArray stream(reinterpret_cast<const char*>(data) + 4, static_cast<qsizetype>(size - 4));

    CsiParameterBound whole;
    const QByteArray safe = whole.pass(stream);
    FUZZ_CHECK(everySequenceFits(safe), "no sequence past the emulator's parameter array");
    FUZZ_CHECK(passInChunks<CsiParameterBound>(stream, seed) == safe, "the same bytes wherever the output is split");

    LineStreamControlFilter lines;
    const QByteArray lineSafe = lines.pass(stream);
    FUZZ_CHECK(onlyLineEdits(lineSafe), "a line stream passes colours and edits within the line only");
    FUZZ_CHECK(passInChunks<LineStreamControlFilter>(stream, seed) == lineSafe,
               "the same line-stream bytes wherever the output is split");

    VTerm* vterm = TerminalEmulator::create(24, 80);
    VTermScreen* screen = vterm_obtain_screen(vterm);
    vterm_screen_reset(screen, 1);
    TerminalEmulator::write(vterm, safe.constData(), safe.size());
    vterm_free(vterm);
    return 0;
}
