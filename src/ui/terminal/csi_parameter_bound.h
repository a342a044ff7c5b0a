#pragma once
// Keeps every control sequence that reaches the terminal emulator within the
// 16 parameters libvterm 0.1.4 has room for: its parser stores them in a fixed
// array and writes past its end at the 17th, over the callbacks behind it. A
// colour sequence (SGR) with more is split into several that set the same
// attributes, keeping each extended colour (38;5;n, 38;2;r;g;b, ...) whole in
// one of them; any other sequence keeps its first 16 parameters, which is all
// the emulator would read. A sequence too long to be anything but a flood is
// dropped. Sequences may be split across writes: pass() holds what it has not
// finished and completes it with the next bytes.
// Owned by the terminal view whose emulator it feeds. Thread: the one that owns it.

#include <QByteArray>
#include <QByteArrayView>

class CsiParameterBound {
public:
    static constexpr int kMostParameters = 16;
    static constexpr qsizetype kLongestSequence = 256 * 1024;

    // The bytes to give the emulator in place of `bytes`.
    QByteArray pass(QByteArrayView bytes);

private:
    enum class State { Text, Escape, Sequence, Discarding };

    void takeSequenceByte(char c, QByteArray& out);
    void takeEscapeByte(char c, QByteArray& out);
    void finishSequence(char final, QByteArray& out);
    void writeSplitColours(QByteArray& out) const;
    void writeFirstParameters(char final, QByteArray& out) const;

    State m_state = State::Text;
    QByteArray m_escapeIntermediates;  // of an ESC not yet passed on
    QByteArray m_held;                 // what followed "ESC [" so far: leader, parameters, intermediates
    int m_separators = 0;
};
