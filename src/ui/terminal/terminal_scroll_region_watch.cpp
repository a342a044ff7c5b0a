#include "ui/terminal/terminal_scroll_region_watch.h"

#include <QList>
#include <cstring>

namespace {
constexpr qsizetype kLongestCsi = 64;
}

void TerminalScrollRegionWatch::scan(const char* data, qsizetype size, int rows)
{
    qsizetype at = 0;
    while (at < size) {
        if (m_mode == Mode::Text) {
            const void* esc = memchr(data + at, '\x1b', static_cast<size_t>(size - at));
            if (!esc)
                return;
            at = static_cast<const char*>(esc) - data + 1;
            m_mode = Mode::Escape;
            continue;
        }
        const char c = data[at++];
        if (m_mode == Mode::Escape) {
            if (c == '[') {
                m_mode = Mode::Csi;
                m_csi.clear();
            } else {
                if (c == 'c') {  // full reset
                    m_wholeScreen = true;
                    m_explicitBottom = false;
                    m_sideMargins = false;
                }
                m_mode = c == '\x1b' ? Mode::Escape : Mode::Text;
            }
        } else if (c == '\x1b') {
            m_mode = Mode::Escape;
        } else if (c == '\x18' || c == '\x1a') {
            m_mode = Mode::Text;
        } else if (c >= 0x20 && c <= 0x3F) {
            if (m_csi.size() < kLongestCsi)
                m_csi.append(c);
            else
                m_wholeScreen = false;  // unreadable: assume the worst
        } else if (c >= 0x40 && c <= 0x7E) {
            endCsi(c, rows);
            m_mode = Mode::Text;
        }
        // Other controls inside a CSI are carried out by the terminal and do not end it.
    }
}

void TerminalScrollRegionWatch::resized()
{
    if (m_explicitBottom)
        m_wholeScreen = false;
}

void TerminalScrollRegionWatch::endCsi(char final, int rows)
{
    const bool privateMode = m_csi.startsWith('?');
    if (final == 'r' && !m_csi.isEmpty() && !(m_csi[0] >= '0' && m_csi[0] <= ';')) {
        m_wholeScreen = false;  // some other "r" sequence: not worth telling apart
    } else if (final == 'r') {
        const QList<QByteArray> params = m_csi.split(';');
        const int top = params.value(0).toInt();
        const QByteArray bottom = params.value(1);
        m_explicitBottom = !bottom.isEmpty();
        m_wholeScreen = top <= 1 && (bottom.isEmpty() || bottom.toInt() == rows) && params.size() <= 2;
    } else if ((final == 'h' || final == 'l') && privateMode) {
        for (const QByteArray& mode : m_csi.mid(1).split(';')) {
            if (mode == "69")
                m_sideMargins = final == 'h';
        }
    } else if (final == 'p' && m_csi == "!") {  // soft reset
        m_wholeScreen = true;
        m_explicitBottom = false;
        m_sideMargins = false;
    }
}
