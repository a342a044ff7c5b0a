#include "ui/terminal_panel_feeder.h"

#include "ui/terminal_panel_state.h"

#include <algorithm>

namespace {
constexpr qsizetype kPiece = 4096;
constexpr qint64 kMinWindowNs = 20'000'000;  // small writes in a quiet window always go straight in
constexpr qint64 kMaxWindowNs = 200'000'000;
}  // namespace

TerminalPanelFeeder::TerminalPanelFeeder(TerminalPanelState& state, QObject* parent) : QObject(parent), m_state(state)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TerminalPanelFeeder::drain);
    m_window.start();
}

void TerminalPanelFeeder::feed(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (!hasBacklog() && mayWork()) {
        QElapsedTimer work;
        work.start();
        m_state.writeBytes(bytes);
        m_workNs += work.nsecsElapsed();
        return;
    }
    m_pending.append(bytes);
    scheduleDrain();
}

void TerminalPanelFeeder::flush()
{
    m_timer.stop();
    if (hasBacklog())
        m_state.writeBytes(m_pending.constData() + m_offset, backlogBytes());
    m_pending.clear();
    m_offset = 0;
}

bool TerminalPanelFeeder::mayWork()
{
    qint64 elapsed = m_window.nsecsElapsed();
    if (elapsed > kMaxWindowNs) {
        // Start a new window, carrying over what is still owed from the old one.
        m_workNs = std::max<qint64>(0, m_workNs - static_cast<qint64>(kShare * elapsed));
        m_window.start();
        elapsed = 0;
    }
    return m_workNs < kShare * std::max(elapsed, kMinWindowNs);
}

void TerminalPanelFeeder::scheduleDrain()
{
    if (m_timer.isActive())
        return;
    const qint64 owedNs = static_cast<qint64>(m_workNs / kShare) - m_window.nsecsElapsed();
    m_timer.start(static_cast<int>(std::clamp<qint64>(owedNs / 1'000'000, 1, 1000)));
}

void TerminalPanelFeeder::drain()
{
    if (!hasBacklog())
        return;
    if (mayWork())
        feedSlice();
    if (hasBacklog())
        scheduleDrain();
}

void TerminalPanelFeeder::feedSlice()
{
    cutUnseenBacklog();
    QElapsedTimer work;
    work.start();
    while (hasBacklog() && work.elapsed() < kSliceMs) {
        const qsizetype size = std::min(kPiece, backlogBytes());
        m_state.writeBytes(m_pending.constData() + m_offset, size);
        m_offset += size;
    }
    m_workNs += work.nsecsElapsed();
    if (!hasBacklog()) {
        m_pending.clear();
        m_offset = 0;
    } else if (m_offset > (1 << 20)) {
        m_pending.remove(0, m_offset);
        m_offset = 0;
    }
}

void TerminalPanelFeeder::cutUnseenBacklog()
{
    // Every line followed by more line feeds than the scroll-back and the screen
    // hold would leave the scroll-back anyway.
    const qsizetype keep = TerminalPanelState::kScrollbackLimit + m_state.rows();
    const char* begin = m_pending.constData() + m_offset;
    const char* at = m_pending.constData() + m_pending.size();
    qsizetype lines = 0;
    while (at > begin) {
        --at;
        if (*at == '\n' && ++lines > keep)
            break;
    }
    if (lines <= keep)
        return;
    m_offset = (at + 1) - m_pending.constData();
    m_state.discardAll();
}
