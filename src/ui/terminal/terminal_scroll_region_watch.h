#pragma once
// Follows, from the output alone, whether a line feed at the bottom of the screen
// still scrolls the whole width and height of the screen: libvterm keeps its
// scroll region and side margins to itself. Errs towards "maybe not": a
// sequence it cannot read makes it say no until the next full reset.
// Owned by a TerminalPanelState; fed every byte the emulator is fed.

#include <QByteArray>

class TerminalScrollRegionWatch {
public:
    void scan(const char* data, qsizetype size, int rows);
    // The screen's height changed: a region given with an explicit bottom row
    // no longer covers the screen.
    void resized();
    bool scrollsWholeScreen() const { return m_wholeScreen && !m_sideMargins; }

private:
    enum class Mode { Text, Escape, Csi };
    void endCsi(char final, int rows);

    Mode m_mode = Mode::Text;
    QByteArray m_csi;  // leader, parameters and intermediates of the CSI being read
    bool m_wholeScreen = true;
    bool m_explicitBottom = false;
    bool m_sideMargins = false;
};
