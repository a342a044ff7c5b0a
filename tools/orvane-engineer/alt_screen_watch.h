#pragma once
// Follows the shell's output for the switches to and from the alternate screen
// (a full-screen program such as vim or top), so that the console writes its own
// lines only where they cannot land in the middle of that program's screen. The
// switches may be split across reads. A plain value; the console owns it.

#include <QByteArray>
#include <QByteArrayView>

class AltScreenWatch {
public:
    // Reads `output`; true when it left the alternate screen.
    bool feed(QByteArrayView output);
    bool onAlternateScreen() const { return m_on; }

private:
    bool m_on = false;
    QByteArray m_tail;  // the end of the last read, which may start a switch
};
