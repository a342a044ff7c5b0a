#pragma once
// The question put to the user when "Pelko操作前询问我" is on and the agent wants
// to run a command or change a file: exactly what will happen, how many more
// calls wait, the seconds left, and "允许" / "本次配对内都允许" / "拒绝". A card
// along the top of the agent's tabs; a dialog to the keyboard and to screen
// readers: the focus starts on "拒绝" and stays on the three answers, Enter
// presses the focused one, Esc refuses. Holds no state: the window hands it the
// approval's current question.

#include "services/agent/agent_tool_approval.h"

#include <QDialog>

class QLabel;
class QPushButton;

class AgentToolPrompt : public QDialog {
    Q_OBJECT
public:
    explicit AgentToolPrompt(QWidget* parent);

    // Shows `question` (none hides the card) with `waiting` calls in all.
    void setQuestion(const AgentToolApproval::Question* question, int waiting, int secondsLeft);

    static QString waitingText(int waiting);
    static QString countdownText(int secondsLeft);

Q_SIGNALS:
    void answered(AgentToolApproval::Decision decision);

public Q_SLOTS:
    void reject() override;  // Esc

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;

private:
    void place();

    QString m_callId;
    QLabel* m_asked = nullptr;
    QLabel* m_waiting = nullptr;
    QLabel* m_countdown = nullptr;
    QPushButton* m_deny = nullptr;
    QPushButton* m_allowForPairing = nullptr;
    QPushButton* m_allow = nullptr;
};
