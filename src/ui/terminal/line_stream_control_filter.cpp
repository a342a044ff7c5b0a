#include "ui/terminal/line_stream_control_filter.h"

#include "ui/terminal/control_sequence_bytes.h"

#include <cstring>

namespace {

using ControlSequenceBytes::cancels;
using ControlSequenceBytes::kEscape;
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }
// The controls that stay on the current line (or, for LF, only go down).
bool isLineControl(char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\b'; }
// ESC followed by one of these opens a string (OSC, DCS, SOS, PM, APC) that
// runs to its terminator.
bool opensString(char c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }

}  // namespace

QByteArray LineStreamControlFilter::pass(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    for (qsizetype at = 0; at < size; ++at) {
        if (m_state == State::Text) {
            // A run of text up to the next control byte goes out as it is.
            qsizetype end = at;
            while (end < size && !isControl(data[end]))
                ++end;
            out.append(data + at, end - at);
            at = end;
            if (at < size)
                takeText(data[at], out);
            continue;
        }
        switch (m_state) {
        case State::Escape: takeEscapeByte(data[at], out); break;
        case State::Sequence: takeSequenceByte(data[at], out); break;
        default: takeStringByte(data[at], out); break;
        }
    }
    return out;
}

QByteArray LineStreamControlFilter::beginText()
{
    if (!m_coloured || m_state != State::Text)
        return {};
    m_coloured = false;
    return QByteArrayLiteral("\x1b[0m");
}

void LineStreamControlFilter::takeText(char c, QByteArray& out)
{
    if (c == kEscape)
        m_state = State::Escape;
    else if (isLineControl(c))
        out += c;
}

// The emulator acts on C0 controls inside a sequence without ending it; they
// are judged as in text.
void LineStreamControlFilter::takeEscapeByte(char c, QByteArray& out)
{
    if (c == '[') {
        m_state = State::Sequence;
        m_held.clear();
        m_overlong = false;
    } else if (opensString(c)) {
        m_state = State::String;
    } else if (cancels(c)) {
        m_state = State::Text;
    } else if (c == kEscape || ControlSequenceBytes::isIntermediate(c)) {
        // a new escape, or the intermediates of one (a character set choice): still in it
    } else if (isControl(c)) {
        takeText(c, out);
        m_state = State::Escape;
    } else {
        m_state = State::Text;  // a whole escape sequence (ESC 7, ESC M, ESC c, ...): dropped
    }
}

void LineStreamControlFilter::takeSequenceByte(char c, QByteArray& out)
{
    if (c == kEscape) {
        m_state = State::Escape;
        return;
    }
    if (cancels(c)) {
        m_state = State::Text;
        return;
    }
    if (isControl(c)) {
        if (isLineControl(c))
            out += c;
        return;
    }
    const bool hasIntermediate = !m_held.isEmpty() && ControlSequenceBytes::isIntermediate(m_held.back());
    const bool fits =
        (ControlSequenceBytes::isLeader(c) && (m_held.isEmpty() || ControlSequenceBytes::isLeader(m_held.back())))
        || (ControlSequenceBytes::isParameter(c) && !hasIntermediate) || ControlSequenceBytes::isIntermediate(c);
    if (fits) {
        if (m_held.size() < kLongestSequence)
            m_held += c;
        else
            m_overlong = true;
        return;
    }
    m_state = State::Text;
    if (ControlSequenceBytes::isFinal(c) && !m_overlong)
        finishSequence(c, out);
    // Any other byte ends the sequence unexecuted and is swallowed with it.
}

// Colours and attributes (SGR) and erasing within the current line (EL) pass;
// every other control sequence moves the cursor off its line, edits other
// lines or changes a mode, and is dropped.
void LineStreamControlFilter::finishSequence(char final, QByteArray& out)
{
    const bool plain = m_held.isEmpty()
        || (!ControlSequenceBytes::isLeader(m_held.front()) && !ControlSequenceBytes::isIntermediate(m_held.back()));
    if (plain && (final == 'm' || final == 'K')) {
        m_coloured = m_coloured || final == 'm';
        out += "\x1b[";
        out += m_held;
        out += final;
    }
}

// A string ends at BEL or at ST (ESC \); an ESC followed by anything else ends
// it as well and starts an escape with that byte, as the emulator reads it.
void LineStreamControlFilter::takeStringByte(char c, QByteArray& out)
{
    if (m_state == State::StringEscape) {
        m_state = State::Text;
        if (c != '\\') {
            m_state = State::Escape;
            takeEscapeByte(c, out);
        }
        return;
    }
    if (c == 0x07 || cancels(c))
        m_state = State::Text;
    else if (c == kEscape)
        m_state = State::StringEscape;
}
