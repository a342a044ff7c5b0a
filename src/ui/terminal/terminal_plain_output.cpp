#include "ui/terminal/terminal_plain_output.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace TerminalPlainOutput {

namespace {

constexpr char kEsc = '\x1b';

bool isPlainControl(unsigned char c) { return c == '\r' || c == '\n' || c == '\t' || c == '\b' || c == '\a'; }

bool isSgrParameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; }

// Length of the SGR sequence at data[at] (which is ESC), 0 when it is not a
// complete SGR sequence before `to`, and -1 when `to` cuts off what may be one.
qsizetype sgrLength(const char* data, qsizetype at, qsizetype to)
{
    if (at + 1 < to && data[at + 1] != '[')
        return 0;
    qsizetype end = at + 2;
    while (end < to && isSgrParameter(data[end]))
        ++end;
    if (end >= to)
        return -1;
    return data[end] == 'm' ? end + 1 - at : 0;
}

// Whether an SGR parameter list may give blanks a colour of their own: a
// background colour or reverse video. Colour numbers inside 38;5;N count too,
// which only costs the fast path, never correctness.
bool mayColourBlanks(const char* params, qsizetype size)
{
    qsizetype at = 0;
    while (at <= size) {
        qsizetype end = at;
        int value = 0;
        while (end < size && params[end] >= '0' && params[end] <= '9')
            value = std::min(value * 10 + (params[end++] - '0'), 1000);
        if (end > at && (value == 7 || (value >= 40 && value <= 49) || (value >= 100 && value <= 107)))
            return true;
        at = end + 1;
    }
    return false;
}

bool resetsPen(const char* data, qsizetype at, qsizetype length)
{
    // ESC [ m, ESC [ 0 m, ESC [ ; ... m, ESC [ 0 ; ... m: the first parameter is 0.
    qsizetype p = at + 2;
    const qsizetype end = at + length - 1;
    while (p < end && data[p] == '0')
        ++p;
    return p == end || data[p] == ';' || data[p] == ':';
}

}  // namespace

Scan scan(const char* data, qsizetype from, qsizetype to)
{
    Scan out;
    qsizetype at = from;
    while (at < to) {
        const auto c = static_cast<unsigned char>(data[at]);
        if (c >= 0x20 && c < 0x7F) {
            ++at;
        } else if (c == '\n') {
            out.lineFeeds.push_back(at++);
        } else if (isPlainControl(c)) {
            ++at;
        } else if (c == kEsc) {
            const qsizetype length = sgrLength(data, at, to);
            out.cutShort = length < 0;
            if (length <= 0)
                break;
            out.setsBackground = out.setsBackground || mayColourBlanks(data + at + 2, length - 3);
            at += length;
        } else if (c == 0xC2 && (at + 1 == to || static_cast<unsigned char>(data[at + 1]) < 0xA0)) {
            out.cutShort = at + 1 == to;
            break;  // a C1 control written in UTF-8
        } else if (c >= 0x80) {
            ++at;
        } else {
            break;
        }
    }
    out.plainEnd = at;
    return out;
}

QByteArray penChanges(const char* data, qsizetype from, qsizetype to)
{
    // Find the last resetting SGR, walking back over the escape bytes.
    qsizetype start = from;
    for (qsizetype at = to; at > from;) {
        const size_t hit = std::string_view(data + from, static_cast<size_t>(at - from)).rfind(kEsc);
        if (hit == std::string_view::npos)
            break;
        at = from + static_cast<qsizetype>(hit);
        const qsizetype length = sgrLength(data, at, to);
        if (length > 0 && resetsPen(data, at, length)) {
            start = at;
            break;
        }
    }
    QByteArray out;
    for (qsizetype at = start; at < to;) {
        const void* hit = memchr(data + at, kEsc, static_cast<size_t>(to - at));
        if (!hit)
            break;
        at = static_cast<const char*>(hit) - data;
        const qsizetype length = sgrLength(data, at, to);
        if (length > 0)
            out.append(data + at, length);
        at += std::max<qsizetype>(1, length);
    }
    return out;
}

}  // namespace TerminalPlainOutput
