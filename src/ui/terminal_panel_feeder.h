#pragma once
// Paces the output that goes into a terminal view's emulator so that a flood of
// output cannot starve the event loop (and with it the shell relay). Output is
// fed at once while the emulator has used less than its share of the time;
// beyond that it waits in a backlog that is fed in short slices. A backlog that
// holds more lines than the view can ever show is cut to its last lines first:
// the emulator would only have scrolled the rest out of its scroll-back.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class TerminalPanelState;

class TerminalPanelFeeder : public QObject {
    Q_OBJECT
public:
    static constexpr double kShare = 0.15;  // of the wall-clock time during a flood
    static constexpr int kSliceMs = 8;      // longest run of emulation in one go

    explicit TerminalPanelFeeder(TerminalPanelState& state, QObject* parent = nullptr);

    void feed(const QByteArray& bytes);
    bool hasBacklog() const { return m_pending.size() > m_offset; }
    qsizetype backlogBytes() const { return m_pending.size() - m_offset; }
    // Feeds the whole backlog now, whatever it costs.
    void flush();

private:
    void drain();
    void feedSlice();
    void cutUnseenBacklog();
    bool mayWork();
    void scheduleDrain();

    TerminalPanelState& m_state;
    QByteArray m_pending;
    qsizetype m_offset = 0;
    QElapsedTimer m_window;
    qint64 m_workNs = 0;
    QTimer m_timer;
};
