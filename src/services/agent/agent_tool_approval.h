#pragma once
// Holds each command and file change of the paired agent until the user answers,
// while "Pelko操作前询问我" is on: the questions wait in the order the calls came,
// each refused on its own when no answer comes within a minute of its arrival,
// and a tool allowed "for this pairing" runs unasked until the pairing ends.
// Every answer, and every time-out, is an AGENT_TOOL_DECISION audit entry. The
// minute runs on the session's Clock, re-read every `tick` (Timing::consentTick),
// so tests step the clock instead of waiting. Owned by AgentSession; the audit logger outlives it.
// Thread: the one event loop.
// Callbacks: a call's `run` or `refuse` runs exactly once, from the event loop,
// inside submit() only when no question is needed, never after endPairing() or
// the owner is gone.

#include "base/clock.h"
#include "models/agent_messages.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class AuditLogger;

class AgentToolApproval : public QObject {
    Q_OBJECT
public:
    enum class Decision { allowed, allowedForPairing, denied, timeout };

    // One call waiting for the user.
    struct Question {
        QString callId;
        QString tool;
        QString asked;  // what will happen, as the card shows it and the audit log keeps it
        qint64 deadlineMs = 0;
    };

    static constexpr std::chrono::seconds kAnswerWindow{60};
    static inline const QString kDeniedCode = QStringLiteral("USER_DENIED");
    static inline const QString kDeniedMessage = QStringLiteral("用户拒绝了此操作");
    static inline const QString kTimeoutMessage = QStringLiteral("用户未在60秒内确认，操作已拒绝");

    // The tools that change the PC or read a file for upload; the others run unasked.
    static bool asksAbout(const QString& tool);
    // What the call will do: its command line with every control character made
    // visible, or the path (and, for a write, the size) of its file.
    static QString describe(const McpToolCall& call);
    // The audit log's word for a decision.
    static QString decisionName(Decision decision);

    AgentToolApproval(AuditLogger& audit, Clock clock, std::chrono::milliseconds tick, QObject* parent = nullptr);

    void setAsking(bool asking) { m_asking = asking; }
    bool isAsking() const { return m_asking; }

    // Runs `run` at once when the call needs no question; otherwise queues it
    // until the user (or the time-out) decides, then runs `run` or `refuse`.
    void submit(const McpToolCall& call, std::function<void()> run, std::function<void(QString message)> refuse);
    // The question shown now (the oldest), and how many wait in all.
    const Question* current() const { return m_waiting.empty() ? nullptr : &m_waiting.front().question; }
    int waitingCount() const { return static_cast<int>(m_waiting.size()); }
    // Whole seconds left for the current question, rounded up; 0 with none.
    int secondsLeft() const;
    // The user's answer to the current question: allowed, allowedForPairing or denied.
    void answer(Decision decision);
    // The pairing is over: nothing stays allowed, and the waiting calls are
    // dropped unanswered (their link has no agent left to answer).
    void endPairing();

Q_SIGNALS:
    // A question came or went: the card shows current() or hides.
    void questionsChanged();
    // The current question's whole seconds left went down.
    void secondsLeftChanged();

private:
    struct Waiting {
        Question question;
        std::function<void()> run;
        std::function<void(QString)> refuse;
    };

    void decide(Decision decision);
    void onTick();

    AuditLogger& m_audit;
    Clock m_clock;
    QTimer m_ticker;
    int m_shownSeconds = 0;
    bool m_asking = false;
    QSet<QString> m_allowedForPairing;
    std::deque<Waiting> m_waiting;
};
