#include "ui/terminal/terminal_panel_feeder.h"

#include "ui/terminal/terminal_panel_state.h"
#include "ui/terminal/terminal_plain_output.h"

#include <QElapsedTimer>
#include <algorithm>

namespace {
constexpr qsizetype kPiece = 4096;
constexpr qsizetype kSkipScanBytes = 4 << 20;  // checked for lines to skip in one go, at most
constexpr qsizetype kKeptBufferBytes = 8 << 20;
constexpr qint64 kMinWindowNs = 20'000'000;  // small writes in a quiet window always go straight in
constexpr qint64 kMaxWindowNs = 200'000'000;
constexpr qint64 kFrameNs = qint64(TerminalPanelFeeder::kFrameMs) * 1'000'000;
}  // namespace

qint64 TerminalPanelFeeder::steadyNanoseconds()
{
    static const QElapsedTimer since = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return since.nsecsElapsed();
}

TerminalPanelFeeder::TerminalPanelFeeder(TerminalPanelState& state, QObject* parent, Nanoseconds now)
    : QObject(parent), m_state(state), m_now(std::move(now)), m_windowStart(m_now())
{
    m_lastGridChange = m_windowStart - kFrameNs;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TerminalPanelFeeder::drain);
}

void TerminalPanelFeeder::feed(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (!hasBacklog() && mayWork()) {
        const qint64 start = m_now();
        m_state.writeBytes(bytes);
        m_base += bytes.size();
        m_workNs += m_now() - start;
        return;
    }
    m_pending.append(bytes);
    // Each piece is checked as it comes, so the check keeps pace with any flood
    // and lines that could never show are skipped before they pile up.
    runDueSteps();
    skipUnseenLines(nextStop());
    dropWhatCannotBeDrawn();
    compact();
    scheduleDrain();
}

// Drops the front of a backlog that has outgrown its bound. The part kept starts
// at a line where one begins soon after the cut, so that what is drawn next
// starts cleanly; the grid changes and session starts in the dropped part are
// applied in their order.
void TerminalPanelFeeder::dropWhatCannotBeDrawn()
{
    if (backlogBytes() <= kMostBacklogBytes)
        return;
    constexpr qsizetype kLineSearchBytes = 64 * 1024;
    qsizetype cut = m_pending.size() - kKeptOnDropBytes;
    const qsizetype lineFeed = m_pending.indexOf('\n', cut);
    if (lineFeed >= 0 && lineFeed - cut < kLineSearchBytes)
        cut = lineFeed + 1;
    m_droppedBytes += cut - m_offset;
    m_offset = cut;
    runDueSteps(false);
}

void TerminalPanelFeeder::then(std::function<void(TerminalPanelState&)> step)
{
    if (!hasBacklog())
        return step(m_state);
    m_steps.push_back({m_base + m_pending.size(), std::move(step)});
}

void TerminalPanelFeeder::resize(int rows, int columns)
{
    if (!m_steps.empty() && !m_steps.back().run) {
        m_steps.back().rows = rows;
        m_steps.back().columns = columns;
        return;
    }
    if (!hasBacklog() && rows == m_state.rows() && columns == m_state.columns())
        return;
    if (!hasBacklog() && nanosecondsToNextGridChange() == 0)
        return changeGrid(rows, columns);
    m_steps.push_back({m_base + m_pending.size(), nullptr, rows, columns});
    scheduleDrain();
}

void TerminalPanelFeeder::changeGrid(int rows, int columns)
{
    m_lastGridChange = m_now();
    ++m_gridChanges;
    m_state.resize(rows, columns);
}

qint64 TerminalPanelFeeder::nanosecondsToNextGridChange() const
{
    return std::max<qint64>(0, m_lastGridChange + kFrameNs - m_now());
}

void TerminalPanelFeeder::flush()
{
    m_timer.stop();
    while (hasBacklog()) {
        runDueSteps(false);
        writePending(nextStop() - m_offset);
        runDueSteps(false);
    }
    compact();
}

bool TerminalPanelFeeder::mayWork()
{
    const qint64 now = m_now();
    qint64 elapsed = now - m_windowStart;
    if (elapsed > kMaxWindowNs) {
        // Start a new window, carrying over what is still owed from the old one.
        m_workNs = std::max<qint64>(0, m_workNs - static_cast<qint64>(kShare * elapsed));
        m_windowStart = now;
        elapsed = 0;
    }
    return m_workNs < kShare * std::max(elapsed, kMinWindowNs);
}

void TerminalPanelFeeder::scheduleDrain()
{
    if (m_timer.isActive())
        return;
    qint64 waitNs = static_cast<qint64>(m_workNs / kShare) - (m_now() - m_windowStart);
    if (!m_steps.empty() && !m_steps.front().run && m_steps.front().position <= m_base + m_offset)
        waitNs = std::max(waitNs, nanosecondsToNextGridChange());
    m_timer.start(static_cast<int>(std::clamp<qint64>((waitNs + 999'999) / 1'000'000, 1, 1000)));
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

// Where the bytes up to the next step end, as an index into m_pending.
qsizetype TerminalPanelFeeder::nextStop() const
{
    if (m_steps.empty())
        return m_pending.size();
    return static_cast<qsizetype>(m_steps.front().position - m_base);
}

bool TerminalPanelFeeder::runDueSteps(bool paced)
{
    while (!m_steps.empty() && m_steps.front().position <= m_base + m_offset) {
        if (!m_steps.front().run && paced && nanosecondsToNextGridChange() > 0)
            return false;
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        if (step.run)
            step.run(m_state);
        else
            changeGrid(step.rows, step.columns);
    }
    return true;
}

void TerminalPanelFeeder::writePending(qsizetype size)
{
    if (size <= 0)
        return;
    m_state.writeBytes(m_pending.constData() + m_offset, size);
    m_offset += size;
}

void TerminalPanelFeeder::feedSlice()
{
    const qint64 start = m_now();
    bool free = runDueSteps();
    skipUnseenLines(nextStop());
    while (free && hasBacklog() && m_now() - start < kSliceMs * 1'000'000) {
        writePending(std::min(kPiece, nextStop() - m_offset));
        free = runDueSteps();
    }
    m_workNs += m_now() - start;
    compact();
}

// The backlog's buffer is kept for the next backlog: memory that is new to the
// process costs a page fault for every 4 KiB written into it, which during a
// flood is most of what taking output in costs. Only a buffer that grew far
// beyond what a flood of plain lines needs is given back.
void TerminalPanelFeeder::compact()
{
    if (m_offset == m_pending.size()) {
        m_base += m_pending.size();
        if (m_pending.capacity() > kKeptBufferBytes)
            m_pending.clear();
        else
            m_pending.resize(0);
        m_offset = 0;
    } else if (m_offset > (1 << 20)) {
        m_pending.remove(0, m_offset);
        m_base += m_offset;
        m_offset = 0;
    }
}

// Skips the plain lines at the front of the backlog whose every trace the plain
// lines after them are certain to push out of the scroll-back: after at most
// rows - 1 line feeds the cursor is on the bottom row, after rows more the
// screen that the skipped lines drew is in the scroll-back, and after the
// scroll-back's length more it is gone. The backlog is checked as it arrives,
// up to kSkipScanBytes at a time; what was found plain stays known until it is
// written or skipped.
void TerminalPanelFeeder::skipUnseenLines(qsizetype end)
{
    const qint64 start = m_base + m_offset;
    if (m_plainTo <= start) {  // written up to or past what was known
        m_plainTo = start;
        m_plainStopped = false;
        m_lineFeeds.clear();
    }
    while (!m_lineFeeds.empty() && m_lineFeeds.front() < start)
        m_lineFeeds.pop_front();
    if (!m_state.lineFeedsReachScrollback())
        return;
    const char* data = m_pending.constData();
    const qsizetype from = static_cast<qsizetype>(m_plainTo - m_base);
    const qsizetype to = std::min(end, from + kSkipScanBytes);
    if (to > from && !m_plainStopped) {
        const TerminalPlainOutput::Scan plain = TerminalPlainOutput::scan(data, from, to);
        for (const qsizetype lineFeed : plain.lineFeeds)
            m_lineFeeds.push_back(m_base + lineFeed);
        m_plainTo = m_base + plain.plainEnd;
        m_plainStopped = plain.plainEnd < to && !plain.cutShort;
    }
    const auto needed = static_cast<size_t>(TerminalPanelState::kScrollbackLimit + 2 * m_state.rows());
    // The last line feed that still has enough after it, and ends a "\r\n".
    for (size_t i = m_lineFeeds.size(); i-- > needed;) {
        const auto lineFeed = static_cast<qsizetype>(m_lineFeeds[i - needed] - m_base);
        if (lineFeed == m_offset || data[lineFeed - 1] != '\r')
            continue;
        const qsizetype cut = lineFeed + 1;
        m_state.skipLines(data + m_offset, cut - m_offset, TerminalPlainOutput::penChanges(data, m_offset, cut));
        m_offset = cut;
        return;
    }
}
