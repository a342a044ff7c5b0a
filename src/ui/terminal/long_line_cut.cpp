#include "ui/terminal/long_line_cut.h"

namespace {
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

QByteArray LongLineCut::pass(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '\n' || c == '\r') {
            m_cutting = false;
            m_lineBytes = 0;
            m_state = State::Text;
            out += c;
            continue;
        }
        if (m_cutting)
            continue;
        if (m_state == State::Text && m_lineBytes >= kMostLineBytes && !isContinuationByte(c) && c != '\x1b') {
            m_cutting = true;
            ++m_cuts;
            out += "\x1b[0m";  // the mark in the default colours, whatever the line set
            out += kMark;
            continue;
        }
        ++m_lineBytes;
        out += c;
        if (c == '\x1b')
            m_state = State::Escape;
        else if (m_state == State::Escape)
            m_state = c == '[' ? State::Sequence : State::Text;
        else if (m_state == State::Sequence && c >= 0x40 && c <= 0x7E)
            m_state = State::Text;
    }
    return out;
}
