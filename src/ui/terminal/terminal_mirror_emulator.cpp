#include "ui/terminal/terminal_mirror_emulator.h"

#include <algorithm>

QSize TerminalMirrorEmulator::boundedGrid(int columns, int rows)
{
    return {std::clamp(columns, 1, kLargestGrid.width()), std::clamp(rows, 1, kLargestGrid.height())};
}

TerminalMirrorEmulator::TerminalMirrorEmulator()
    : m_state(std::make_unique<TerminalPanelState>(24, 80, TerminalPanelState::Resizing::KeepCells))
{}

void TerminalMirrorEmulator::writeBytes(const QByteArray& bytes) { m_state->writeBytes(m_bound.pass(bytes)); }

void TerminalMirrorEmulator::setGrid(int columns, int rows)
{
    const QSize grid = boundedGrid(columns, rows);
    m_state->resize(grid.height(), grid.width());
}

qint64 TerminalMirrorEmulator::approximateBytes() const { return m_state->approximateBytes(); }
