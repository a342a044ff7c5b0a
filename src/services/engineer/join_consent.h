#pragma once
// An engineer's request to join (the INIT), held while the user decides whether
// to let the engineer in. The answer window runs on the session's Clock, re-read
// every Timing::consentTick, so tests step the clock instead of waiting a minute.
// Owned by EngineerSession.
// Thread: the window's event loop.
// Callbacks: no signal is emitted inside a call or after the request is closed.

#include "base/clock.h"
#include "models/session.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

class JoinConsent : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnswerSeconds = 60;

    JoinConsent(Clock clock, std::chrono::milliseconds tick, QObject* parent = nullptr);

    // Holds `request` and starts the countdown. While one is open, a repeated
    // INIT only replaces the terminal size: the engineer cannot restart the clock.
    void open(const InitMessage& request);
    bool isOpen() const { return m_request.has_value(); }
    // Whole seconds left, rounded up: 60 right after open(), 0 when closed.
    int secondsLeft() const;
    // The engineer resized the terminal while waiting: the shell starts at that size.
    void resize(const ResizeMessage& size);
    // Closes the request and hands it over; none when nothing was open.
    std::optional<InitMessage> take();

Q_SIGNALS:
    // The displayed count went down by at least one second.
    void secondsLeftChanged();
    // The answer window ran out; the request is closed already.
    void expired();

private:
    void onTick();

    Clock m_clock;
    QTimer m_ticker;
    std::optional<InitMessage> m_request;
    qint64 m_deadlineMs = 0;
    int m_shownSeconds = 0;
};
