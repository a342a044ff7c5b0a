#pragma once
// Paces the output that goes into a terminal view's emulator so that a flood of
// output cannot starve the event loop (and with it the shell relay). Output is
// fed at once while the emulator has used less than its share of the time;
// beyond that it waits in a backlog that is fed in short slices. Changes of the
// grid and session starts wait their turn in the backlog, so each applies
// between the bytes it came between. A backlog of plain lines that holds more
// line feeds than the scroll-back and the screen can keep is not drawn in full:
// lines that would only scroll out of reach are skipped, keeping their colour
// changes, which leaves exactly what drawing them would have left. Output is
// checked for such lines as it arrives, so a flood of plain lines waits in a
// backlog of no more than the lines it can still show. Any other output (binary
// bytes, a program redrawing its screen without end) that piles up beyond
// kMostBacklogBytes is dropped from the front of the backlog down to its newest
// kKeptOnDropBytes: the view is a mirror, and what it could not draw in time it
// never will; the shell's output itself (the link, the audit log) is untouched.
// The grid changes at most once a frame: a change that comes sooner waits its
// turn as a step, and any later change made before it is applied, with no other
// step between them, replaces its size (the newest size of a burst wins), so a
// storm of resizes costs the emulator one resize a frame and queues nothing.
// Owned by its TerminalPanelView; runs on the event loop.

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>

class TerminalPanelState;

class TerminalPanelFeeder : public QObject {
    Q_OBJECT
public:
    static constexpr double kShare = 0.15;  // of the wall-clock time during a flood
    static constexpr int kSliceMs = 8;      // longest run of emulation in one go
    static constexpr qsizetype kMostBacklogBytes = 4 << 20;
    static constexpr qsizetype kKeptOnDropBytes = 1 << 20;
    static constexpr int kFrameMs = 16;  // the emulator's grid changes at most once in this

    // Monotonic time in nanoseconds; tests give one that moves with the work done.
    using Nanoseconds = std::function<qint64()>;
    static qint64 steadyNanoseconds();

    explicit TerminalPanelFeeder(TerminalPanelState& state, QObject* parent = nullptr,
                                 Nanoseconds now = &TerminalPanelFeeder::steadyNanoseconds);

    void feed(const QByteArray& bytes);
    // Runs `step` on the state once everything fed before it has been written.
    void then(std::function<void(TerminalPanelState&)> step);
    // Gives the emulator this grid once everything fed before it has been
    // written, or the grid of a later resize (see above).
    void resize(int rows, int columns);
    bool hasBacklog() const { return m_pending.size() > m_offset || !m_steps.empty(); }
    qsizetype backlogBytes() const { return m_pending.size() - m_offset; }
    // Output dropped so far because the view could not draw it in time.
    qint64 droppedBytes() const { return m_droppedBytes; }
    // Changes of the emulator's grid made so far.
    quint64 gridChanges() const { return m_gridChanges; }
    // Feeds the whole backlog now, whatever it costs.
    void flush();

private:
    struct Step {
        qint64 position;                               // in the stream of fed bytes
        std::function<void(TerminalPanelState&)> run;  // none: a change of the grid
        int rows = 0;
        int columns = 0;
    };

    void drain();
    void feedSlice();
    void skipUnseenLines(qsizetype end);
    void dropWhatCannotBeDrawn();
    void writePending(qsizetype size);
    qsizetype nextStop() const;
    // Runs the steps that are due; false when a change of the grid must wait
    // for its frame (`paced`) and holds everything after it.
    bool runDueSteps(bool paced = true);
    void changeGrid(int rows, int columns);
    qint64 nanosecondsToNextGridChange() const;
    void compact();
    bool mayWork();
    void scheduleDrain();

    TerminalPanelState& m_state;
    Nanoseconds m_now;
    QByteArray m_pending;
    qsizetype m_offset = 0;
    qint64 m_base = 0;  // stream position of m_pending[0]
    std::deque<Step> m_steps;
    // Where the plain output found at the front of the backlog ends (a stream
    // position), and its line feeds.
    qint64 m_plainTo = 0;
    bool m_plainStopped = false;     // a byte that is not plain ends it
    std::deque<qint64> m_lineFeeds;  // of its "\n" bytes
    qint64 m_droppedBytes = 0;
    quint64 m_gridChanges = 0;
    qint64 m_lastGridChange = 0;
    qint64 m_windowStart = 0;
    qint64 m_workNs = 0;
    QTimer m_timer;
};
