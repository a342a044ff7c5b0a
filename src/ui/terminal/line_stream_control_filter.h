#pragma once
// Keeps what a line stream (the agent monitor) is given from rewriting what it
// has already shown. The monitor interleaves its own lines (which command ran,
// how it ended) with the output of the commands, and output must not pass for
// the monitor's own lines: it may colour itself (SGR), return to the start of
// its line, step back and erase within its line, but never move the cursor to
// another line, erase beyond the line it is on, save and restore the cursor,
// switch screens, scroll regions or character sets, or reset the terminal.
// Every such sequence, every string sequence (OSC, DCS, ...) and every C0
// control but TAB, LF, CR and BS is dropped whole; text passes unchanged.
// Sequences may be split across writes: pass() holds what it has not finished.
// Each text the stream is given stands alone: beginText() resets the colours
// and attributes that the texts before left set, so a command's output cannot
// colour (or hide, in its background colour) the stream's next line.
// Owned by the line-stream view whose emulator it feeds. Thread: the one that owns it.

#include <QByteArray>
#include <QByteArrayView>

class LineStreamControlFilter {
public:
    // Longer sequences are floods, dropped without being held.
    static constexpr qsizetype kLongestSequence = 256 * 1024;

    // The bytes to give the emulator in place of `bytes`.
    QByteArray pass(QByteArrayView bytes);
    // What to give the emulator before the next text: a reset when colours are
    // set, nothing while a sequence is unfinished.
    QByteArray beginText();

private:
    enum class State { Text, Escape, Sequence, String, StringEscape };

    void takeText(char c, QByteArray& out);
    void takeEscapeByte(char c, QByteArray& out);
    void takeSequenceByte(char c, QByteArray& out);
    void takeStringByte(char c, QByteArray& out);
    void finishSequence(char final, QByteArray& out);

    State m_state = State::Text;
    bool m_coloured = false;  // an SGR has passed since the last reset
    QByteArray m_held;        // what followed "ESC [" so far: leader, parameters, intermediates
    bool m_overlong = false;
};
