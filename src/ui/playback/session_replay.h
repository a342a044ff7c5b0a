#pragma once
// Plays an indexed audit session into a read-only terminal view at the recorded
// pace (long pauses shortened), at 1×, 2× or 8×, and seeks: forwards by feeding
// what lies between, backwards by feeding from the start into a fresh emulator.
// A shell's replay keeps emulators fed to points of the session
// (SessionCheckpoints): a seek goes on from the last one before its target
// when that spares feeding more than a slice.
// A seek feeds in slices between turns of the event loop, so a long session
// never holds the window. Owned by its SessionPlayer; the view belongs to the
// caller and outlives the replay. Thread: the event loop; signals from it.

#include "services/audit/audit_session_file.h"
#include "ui/playback/session_checkpoints.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class TerminalPanelView;

class SessionReplay : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 16;
    // Output fed in one turn of the event loop while seeking or catching up.
    static constexpr qsizetype kSliceBytes = 2 * 1024 * 1024;
    // A seek lets the view's backlog grow to this before it has it drawn, well
    // below the backlog a view keeps (TerminalPanelFeeder::kMostBacklogBytes).
    static constexpr qsizetype kFlushBytes = 1024 * 1024;

    // Monotonic milliseconds; tests give one they move themselves.
    using Now = std::function<qint64()>;
    static qint64 steadyMs();

    // `spacing` of the points kept to seek from; std::nullopt keeps none.
    SessionReplay(AuditSessionIndex index, TerminalPanelView& view, QObject* parent = nullptr, Now now = &steadyMs,
                  std::optional<SessionCheckpoints::Spacing> spacing = SessionCheckpoints::Spacing{});
    ~SessionReplay() override;

    const AuditSessionIndex& index() const { return m_index; }
    qint64 duration() const { return m_index.replayDurationMs; }
    qint64 position() const { return m_position; }
    bool playing() const { return m_playing; }
    bool seeking() const { return m_target >= 0; }
    int speed() const { return m_speed; }
    // What could not be shown: of the index and of the lines read again.
    AuditLineSkips skipped() const;
    // The points kept to seek from, if any; and how many seeks went on from one.
    SessionCheckpoints* checkpoints() const { return m_checkpoints.get(); }
    int seeksFromCheckpoints() const { return m_seeksFromCheckpoints; }

    void play();
    void pause();
    void setSpeed(int factor);
    // Moves to `replayMs` (clamped to the session); positionChanged() once there.
    void seek(qint64 replayMs);
    // The same at once, whatever it costs: for tests and a view about to be read.
    void seekNow(qint64 replayMs);

Q_SIGNALS:
    void positionChanged(qint64 replayMs);
    void playingChanged(bool playing);
    void seekingChanged(bool seeking);
    void finished();

private:
    void restart();
    void goTowards(qint64 replayMs);
    bool feedUntil(qint64 replayMs, qsizetype budget, bool drawAll);
    void tick();
    void continueSeek();
    void setPosition(qint64 replayMs);
    bool fedPast(qint64 replayMs) const;
    qint64 clock() const;

    AuditSessionIndex m_index;
    TerminalPanelView& m_view;
    Now m_now;
    std::unique_ptr<AuditOutputReader> m_reader;
    size_t m_next = 0;      // the next event to feed
    qint64 m_position = 0;  // on the replay's clock
    qint64 m_target = -1;   // of a seek under way
    bool m_playing = false;
    bool m_resumeAfterSeek = false;
    int m_speed = 1;
    qint64 m_anchorWall = 0;      // when play began or the speed changed
    qint64 m_anchorPosition = 0;  // the position then
    int m_seeksFromCheckpoints = 0;
    QTimer m_timer;
    std::unique_ptr<SessionCheckpoints> m_checkpoints;  // reads m_index: goes first
};
