#pragma once
// The player of one audit session: its terminal replayed read-only at the
// recorded grid, play and pause, 1× / 2× / 8×, a position slider that seeks, the
// timeline of the session's other entries (each jumps the player there), what
// was skipped, and the export as an asciicast recording.
// Owned by the session records window; owns its replay. Thread: the event loop.

#include "services/audit/audit_session_file.h"

#include <QWidget>

class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class SessionReplay;
class TerminalPanel;

class SessionPlayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpeeds[] = {1, 2, 8};

    SessionPlayer(AuditSessionIndex index, const QString& title, QWidget* parent = nullptr);
    ~SessionPlayer() override;

    SessionReplay& replay() const { return *m_replay; }
    TerminalPanel* terminal() const { return m_terminal; }
    QListWidget* timeline() const { return m_timeline; }
    QSlider* slider() const { return m_slider; }
    QLabel* statusLabel() const { return m_status; }
    // Writes the recording to `path`; the status line says how it went.
    bool exportTo(const QString& path);

Q_SIGNALS:
    void backRequested();

private:
    QWidget* buildControls();
    void showPosition(qint64 ms);
    void showPlaying(bool playing);
    void showSkipped();
    void chooseExport();

    TerminalPanel* m_terminal = nullptr;
    SessionReplay* m_replay = nullptr;
    QListWidget* m_timeline = nullptr;
    QPushButton* m_play = nullptr;
    QButtonGroup* m_speeds = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_status = nullptr;
    QString m_exportNote;
};
