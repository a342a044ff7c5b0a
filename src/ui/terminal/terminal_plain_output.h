#pragma once
// Recognises output that is only text, line ends and colour changes ("plain"
// output), whose effect on a terminal's screen does not depend on the screen's
// height. The flood pacer uses it to leave out lines that are certain to scroll
// out of the scroll-back, and the re-wrapping monitor to replay its lines fast.
// Pure functions over bytes; no state, any thread.

#include <QByteArray>
#include <vector>

namespace TerminalPlainOutput {

struct Scan {
    qsizetype plainEnd = 0;            // first byte that is not plain output (or the end)
    std::vector<qsizetype> lineFeeds;  // positions of the "\n" bytes before plainEnd
    bool setsBackground = false;       // some colour change may paint blanks (background, reverse)
    bool cutShort = false;             // plainEnd is a sequence that `to` cut off, not a foreign byte
};

// Scans data[from, to). Text is printable ASCII and UTF-8 (no C1 controls);
// besides it only CR, LF, TAB, BS, BEL and SGR sequences (ESC [ digits ; : m)
// count as plain. A sequence cut off by `to` ends the plain part before it,
// with `cutShort` set: more data may show it to be plain.
Scan scan(const char* data, qsizetype from, qsizetype to);

// The SGR sequences of data[from, to) that still shape the pen at `to`: every
// sequence from the last one that starts by resetting the pen, in order.
QByteArray penChanges(const char* data, qsizetype from, qsizetype to);

}  // namespace TerminalPlainOutput
