#pragma once
// The emulator of a pseudo-terminal mirror on its own, without a view: fed as a
// mirror view feeds its own (each byte through the bound on control sequences,
// grids bounded alike), all at once. A player keeps some fed to points of a
// recording and hands one to its view (TerminalPanelView::adopt) to go on from.
// Plain value, moved between owners. Thread: whichever owns it, one at a time.

#include "ui/terminal/csi_parameter_bound.h"
#include "ui/terminal/terminal_panel_state.h"

#include <QByteArray>
#include <QSize>
#include <memory>

class TerminalMirrorEmulator {
public:
    // The largest grid a mirror takes, in columns and rows: a size no screen can
    // show would only make the emulator allocate it.
    static constexpr QSize kLargestGrid{1000, 500};
    static QSize boundedGrid(int columns, int rows);

    TerminalMirrorEmulator();  // empty, at 80 × 24, as a fresh mirror view

    void writeBytes(const QByteArray& bytes);
    void setGrid(int columns, int rows);

    const TerminalPanelState& state() const { return *m_state; }
    // About what it holds in memory: its scroll-back's cells and its screens.
    qint64 approximateBytes() const;

private:
    friend class TerminalPanelView;
    std::unique_ptr<TerminalPanelState> m_state;
    CsiParameterBound m_bound;
};
