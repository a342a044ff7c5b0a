#include "ui/playback/session_replay.h"

#include "ui/terminal/terminal_mirror_emulator.h"
#include "ui/terminal/terminal_panel_feeder.h"
#include "ui/terminal/terminal_panel_view.h"

#include <QElapsedTimer>
#include <algorithm>
#include <limits>

using Kind = AuditTerminalEvent::Kind;

qint64 SessionReplay::steadyMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

SessionReplay::SessionReplay(AuditSessionIndex index, TerminalPanelView& view, QObject* parent, Now now,
                             std::optional<SessionCheckpoints::Spacing> spacing)
    : QObject(parent), m_index(std::move(index)), m_view(view), m_now(std::move(now))
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &SessionReplay::tick);
    restart();
    // A line stream re-wraps what it keeps, which a mirror's emulator does not;
    // the agent monitor's transcripts are short enough to replay from the start.
    if (spacing && view.kind() == TerminalPanelView::Kind::PtyMirror)
        m_checkpoints = std::make_unique<SessionCheckpoints>(m_index, *spacing);
}

SessionReplay::~SessionReplay() = default;

AuditLineSkips SessionReplay::skipped() const
{
    AuditLineSkips all = m_index.skipped;
    all += m_reader->skipped();
    return all;
}

// A fresh emulator at the grid of files that do not record one.
void SessionReplay::restart()
{
    if (!m_reader)
        m_reader = std::make_unique<AuditOutputReader>(m_index);
    m_view.reset();
    if (m_view.kind() == TerminalPanelView::Kind::PtyMirror)
        m_view.setGrid(AuditSessionIndex::kDefaultColumns, AuditSessionIndex::kDefaultRows);
    m_next = 0;
    m_position = 0;
    feedUntil(0, std::numeric_limits<qsizetype>::max(), true);  // what the session begins with, its grid first
}

// Feeds the events due by `replayMs`, at most about `budget` bytes of them;
// true when all of them are fed.
bool SessionReplay::feedUntil(qint64 replayMs, qsizetype budget, bool drawAll)
{
    qsizetype fed = 0;
    qsizetype unflushed = 0;
    while (m_next < m_index.events.size() && m_index.events[m_next].replayMs <= replayMs) {
        if (fed >= budget) {
            if (drawAll)
                m_view.feeder().flush();
            return false;
        }
        const AuditTerminalEvent& event = m_index.events[m_next++];
        if (event.kind == Kind::Resize) {
            // Each recorded grid applies between the bytes it came between. A
            // view's feeder lets the newest of several grid changes that wait in
            // its backlog stand for them all, which a replay fed faster than it
            // was recorded would meet at every resize: none waits there.
            m_view.feeder().flush();
            m_view.setGrid(event.columns, event.rows);
            m_view.feeder().flush();
            continue;
        }
        // One write per text the terminal was given, so that each stands as it stood.
        for (const QByteArray& piece : m_reader->piecesOf(event)) {
            fed += piece.size();
            unflushed += piece.size();
            m_view.writeBytes(piece);
            // A seek draws every byte: a view whose backlog grew past its bound
            // would drop the oldest. Below it, the backlog passes over the lines
            // that would only scroll out of reach.
            if (drawAll && unflushed >= kFlushBytes) {
                m_view.feeder().flush();
                unflushed = 0;
            }
        }
    }
    if (drawAll)
        m_view.feeder().flush();
    return true;
}

// Puts the view where feeding on reaches `replayMs` soonest: where it is, at
// the last kept point before it, or at the start.
void SessionReplay::goTowards(qint64 replayMs)
{
    const bool back = fedPast(replayMs);
    if (m_checkpoints) {
        const auto due = std::upper_bound(m_index.events.begin(), m_index.events.end(), replayMs,
                                          [](qint64 ms, const AuditTerminalEvent& e) { return ms < e.replayMs; });
        const size_t last = size_t(due - m_index.events.begin());
        // Forwards, a point only helps when it spares feeding more than a slice.
        size_t first = 0;
        if (!back) {
            const qint64 from = m_next < m_index.events.size() ? m_index.events[m_next].offset : m_index.bytes;
            const auto past =
                std::upper_bound(m_index.events.begin() + qsizetype(m_next), m_index.events.end(), from + kSliceBytes,
                                 [](qint64 at, const AuditTerminalEvent& e) { return at < e.offset; });
            first = size_t(past - m_index.events.begin());
        }
        if (first <= last) {
            if (std::optional<SessionCheckpoints::Checkpoint> point = m_checkpoints->take(first, last)) {
                m_view.adopt(std::move(point->emulator));
                m_next = point->event;
                ++m_seeksFromCheckpoints;
                return;
            }
        }
    }
    if (back)
        restart();
}

// Whether output that comes after `replayMs` is already on the screen.
bool SessionReplay::fedPast(qint64 replayMs) const
{
    return m_next > 0 && m_index.events[m_next - 1].replayMs > replayMs;
}

qint64 SessionReplay::clock() const { return m_anchorPosition + (m_now() - m_anchorWall) * m_speed; }

void SessionReplay::setPosition(qint64 replayMs)
{
    m_position = std::clamp<qint64>(replayMs, 0, duration());
    Q_EMIT positionChanged(m_position);
}

void SessionReplay::play()
{
    if (m_playing)
        return;
    if (m_position >= duration() && !seeking())
        seekNow(0);  // played to the end: from the start again
    m_playing = true;
    m_anchorWall = m_now();
    m_anchorPosition = m_position;
    m_timer.start();
    Q_EMIT playingChanged(true);
}

void SessionReplay::pause()
{
    if (!m_playing)
        return;
    m_playing = false;
    m_timer.stop();
    Q_EMIT playingChanged(false);
}

void SessionReplay::setSpeed(int factor)
{
    factor = std::clamp(factor, 1, 64);
    if (m_playing) {
        m_anchorPosition = std::min(clock(), duration());
        m_anchorWall = m_now();
    }
    m_speed = factor;
}

void SessionReplay::tick()
{
    if (seeking())
        return continueSeek();
    const qint64 now = std::min(clock(), duration());
    const bool caughtUp = feedUntil(now, kSliceBytes, false);
    if (caughtUp)
        setPosition(now);
    if (caughtUp && now >= duration()) {
        pause();
        Q_EMIT finished();
    }
}

void SessionReplay::seek(qint64 replayMs)
{
    replayMs = std::clamp<qint64>(replayMs, 0, duration());
    goTowards(replayMs);
    const bool wasSeeking = seeking();
    m_target = replayMs;
    if (!wasSeeking) {
        m_resumeAfterSeek = m_playing;
        m_timer.stop();
        m_playing = false;
        m_view.setUpdatesEnabled(false);  // no frames of the screens on the way
        Q_EMIT seekingChanged(true);
    }
    continueSeek();
}

// One slice of a seek; the next follows on a later turn of the loop.
void SessionReplay::continueSeek()
{
    const bool done = feedUntil(m_target, kSliceBytes, true);
    m_view.feeder().flush();
    if (!done) {
        QTimer::singleShot(0, this, [this] {
            if (seeking())
                continueSeek();
        });
        return;
    }
    const qint64 target = std::exchange(m_target, -1);
    m_view.setUpdatesEnabled(true);
    m_view.update();
    setPosition(target);
    Q_EMIT seekingChanged(false);
    if (std::exchange(m_resumeAfterSeek, false)) {
        m_playing = true;
        m_anchorWall = m_now();
        m_anchorPosition = m_position;
        m_timer.start();
    }
}

void SessionReplay::seekNow(qint64 replayMs)
{
    replayMs = std::clamp<qint64>(replayMs, 0, duration());
    goTowards(replayMs);
    const bool wasSeeking = std::exchange(m_target, -1) >= 0;
    feedUntil(replayMs, std::numeric_limits<qsizetype>::max(), true);
    m_view.feeder().flush();
    m_view.setUpdatesEnabled(true);
    setPosition(replayMs);
    if (wasSeeking) {
        Q_EMIT seekingChanged(false);
        if (std::exchange(m_resumeAfterSeek, false))
            play();
    }
}
