#include "alt_screen_watch.h"

#include <array>

namespace {

// DECSET/DECRST 1049, 1047 and 47: the three ways programs switch screens.
constexpr std::array<const char*, 3> kModes{"\x1b[?1049", "\x1b[?1047", "\x1b[?47"};
constexpr qsizetype kLongestSwitch = 8;  // "\x1b[?1049h"

}  // namespace

bool AltScreenWatch::feed(QByteArrayView output)
{
    const bool wasOn = m_on;
    const QByteArray text = m_tail + output.toByteArray();
    qsizetype lastSwitchEnd = 0;
    for (qsizetype at = text.indexOf('\x1b'); at >= 0; at = text.indexOf('\x1b', at + 1)) {
        for (const char* mode : kModes) {
            const QByteArrayView prefix(mode);
            const qsizetype end = at + prefix.size();
            if (end >= text.size() || QByteArrayView(text).sliced(at, prefix.size()) != prefix)
                continue;
            if (text[end] == 'h' || text[end] == 'l') {
                m_on = text[end] == 'h';
                lastSwitchEnd = end + 1;
            }
        }
    }
    // Keep what could still begin a switch, never what has already counted.
    const qsizetype keep = std::min<qsizetype>(kLongestSwitch - 1, text.size() - lastSwitchEnd);
    m_tail = text.right(keep);
    return wasOn && !m_on;
}
