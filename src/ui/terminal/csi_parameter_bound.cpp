#include "ui/terminal/csi_parameter_bound.h"

#include "ui/terminal/control_sequence_bytes.h"
#include <QList>

#include <cstring>

namespace {

using ControlSequenceBytes::cancels;
using ControlSequenceBytes::kEscape;
// Other C0 controls (and NUL, DEL) act inside a sequence without ending it, so
// they may go ahead of the sequence they were found in.
bool actsInside(char c) { return (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) && c != kEscape && !cancels(c); }

int parameterCount(QByteArrayView group) { return int(group.count(';') + group.count(':')) + 1; }

// The parameters of a colour sequence in the groups that must stay together:
// "38;5;n" and "38;2;r;g;b" (and the same for 48 and 58) are one colour each.
QList<QByteArrayView> colourGroups(QByteArrayView parameters)
{
    QList<QByteArrayView> tokens;
    for (qsizetype start = 0;;) {
        const qsizetype end = parameters.indexOf(';', start);
        tokens.append(parameters.sliced(start, (end < 0 ? parameters.size() : end) - start));
        if (end < 0)
            break;
        start = end + 1;
    }
    QList<QByteArrayView> groups;
    for (qsizetype i = 0; i < tokens.size();) {
        qsizetype length = 1;
        const int code = tokens[i].toInt();
        if ((code == 38 || code == 48 || code == 58) && !tokens[i].contains(':') && i + 1 < tokens.size()) {
            const int kind = tokens[i + 1].toInt();
            length = kind == 5 ? 3 : kind == 2 ? 5 : 1;
        }
        length = std::min(length, tokens.size() - i);
        const char* begin = tokens[i].data();
        const char* end = tokens[i + length - 1].data() + tokens[i + length - 1].size();
        groups.append(QByteArrayView(begin, end - begin));
        i += length;
    }
    return groups;
}

}  // namespace

QByteArray CsiParameterBound::pass(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    for (qsizetype at = 0; at < size; ++at) {
        if (m_state == State::Text) {
            const void* escape = std::memchr(data + at, kEscape, static_cast<size_t>(size - at));
            const qsizetype next = escape ? static_cast<const char*>(escape) - data : size;
            out.append(data + at, next - at);
            at = next;
            if (at < size)
                m_state = State::Escape;
            continue;
        }
        takeSequenceByte(data[at], out);
    }
    return out;
}

void CsiParameterBound::takeSequenceByte(char c, QByteArray& out)
{
    if (m_state == State::Escape)
        return takeEscapeByte(c, out);
    if (c == kEscape || cancels(c)) {  // the sequence is abandoned: it does nothing
        if (cancels(c))
            out += c;
        m_state = c == kEscape ? State::Escape : State::Text;
        return;
    }
    if (actsInside(c)) {
        out += c;
        return;
    }
    const bool discarding = m_state == State::Discarding;
    const bool hasIntermediate = !m_held.isEmpty() && ControlSequenceBytes::isIntermediate(m_held.back());
    const bool fits =
        (ControlSequenceBytes::isLeader(c) && (m_held.isEmpty() || ControlSequenceBytes::isLeader(m_held.back())))
        || (ControlSequenceBytes::isParameter(c) && !hasIntermediate) || ControlSequenceBytes::isIntermediate(c);
    if (fits) {
        if (discarding)
            return;
        m_held += c;
        m_separators += c == ';' || c == ':';
        if (m_held.size() > kLongestSequence)
            m_state = State::Discarding;
        return;
    }
    m_state = State::Text;
    if (discarding)
        return;
    if (ControlSequenceBytes::isFinal(c))
        return finishSequence(c, out);
    // A byte that cannot stand here ends the sequence unexecuted, and the
    // emulator swallows it: dropping both leaves the screen as it would be.
}

// libvterm starts a control sequence at "[" after an ESC whatever came between
// them: intermediates, C0 controls, bytes past ASCII, even inside a string. The
// escape is held until its final byte, so that nothing passed on can leave the
// emulator inside an escape that a dropped sequence would have ended.
void CsiParameterBound::takeEscapeByte(char c, QByteArray& out)
{
    if (c == '[') {
        m_state = State::Sequence;
        m_held.clear();
        m_separators = 0;
    } else if (actsInside(c)) {
        out += c;
    } else if (c == kEscape) {  // starts the escape again
        m_escapeIntermediates.clear();
    } else if (ControlSequenceBytes::isIntermediate(c)) {
        if (m_escapeIntermediates.size() < kMostParameters)
            m_escapeIntermediates += c;
    } else if (static_cast<unsigned char>(c) < 0x80) {  // past ASCII it is ignored, as the emulator does
        out += kEscape;
        out += m_escapeIntermediates;
        out += c;
        m_state = State::Text;
    }
    if (m_state != State::Escape)
        m_escapeIntermediates.clear();
}

void CsiParameterBound::finishSequence(char final, QByteArray& out)
{
    if (m_separators < kMostParameters) {
        out += "\x1b[";
        out += m_held;
        out += final;
        return;
    }
    const bool plainColours = final == 'm' && !ControlSequenceBytes::isLeader(m_held.front())
        && !ControlSequenceBytes::isIntermediate(m_held.back());
    if (plainColours)
        writeSplitColours(out);
    else
        writeFirstParameters(final, out);
}

void CsiParameterBound::writeSplitColours(QByteArray& out) const
{
    QByteArray sequence;
    int count = 0;
    const auto flush = [&] {
        if (count > 0)
            out += "\x1b[" + sequence + 'm';
        sequence.clear();
        count = 0;
    };
    for (const QByteArrayView group : colourGroups(m_held)) {
        const int groupCount = parameterCount(group);
        if (groupCount > kMostParameters)
            continue;  // no emulator reads a colour made of so many parts
        if (count + groupCount > kMostParameters)
            flush();
        if (count > 0)
            sequence += ';';
        sequence += group;
        count += groupCount;
    }
    flush();
}

void CsiParameterBound::writeFirstParameters(char final, QByteArray& out) const
{
    qsizetype parametersEnd = 0;
    while (parametersEnd < m_held.size() && !ControlSequenceBytes::isIntermediate(m_held[parametersEnd]))
        ++parametersEnd;
    qsizetype cut = 0;
    for (int separators = 0; cut < parametersEnd; ++cut) {
        const char c = m_held[cut];
        if ((c == ';' || c == ':') && ++separators == kMostParameters)
            break;
    }
    out += "\x1b[";
    out += QByteArrayView(m_held).first(cut);
    out += QByteArrayView(m_held).sliced(parametersEnd);
    out += final;
}
