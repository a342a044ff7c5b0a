#pragma once
// Recorder and player stand-ins: tests feed PCM bytes and drive completion by
// hand. What the service did to them is kept in a log that outlives them, since
// the service owns and releases the device.

#include "platform/audio_player.h"
#include "platform/audio_recorder.h"

#include <QStringList>

struct DeviceLog {
    QStringList calls;
};

class FakeRecorder final : public AudioRecorder {
public:
    explicit FakeRecorder(DeviceLog& log) : m_log(log) {}
    ~FakeRecorder() override { m_log.calls << QStringLiteral("released"); }

    bool permission = true;
    std::optional<QString> startError;
    QByteArray tailOnStop;  // still in the device when it is stopped

    bool hasPermission() override { return permission; }
    Status start() override
    {
        m_log.calls << QStringLiteral("start");
        if (startError)
            return Error{*startError};
        return Status::success();
    }
    void stop() override
    {
        m_log.calls << QStringLiteral("stop");
        if (!tailOnStop.isEmpty())
            Q_EMIT onChunk(std::exchange(tailOnStop, QByteArray()));
    }
    // Delivers the bytes as the device would: in chunks of 3200 (100 ms).
    void feed(const QByteArray& pcm)
    {
        for (qsizetype at = 0; at < pcm.size(); at += 3200)
            Q_EMIT onChunk(pcm.mid(at, 3200));
    }

private:
    DeviceLog& m_log;
};

class FakePlayer final : public AudioPlayer {
public:
    explicit FakePlayer(DeviceLog& log) : m_log(log) {}
    ~FakePlayer() override { m_log.calls << QStringLiteral("released"); }

    // The operation ("play", "pause", "resume", "stop") that fails next, once.
    QString failNext;

    State state() const override { return m_state; }
    Status play(const QString& path) override { return act(QStringLiteral("play"), path, State::playing); }
    Status pause() override { return act(QStringLiteral("pause"), {}, State::paused); }
    Status resume() override { return act(QStringLiteral("resume"), {}, State::playing); }
    Status stop() override { return act(QStringLiteral("stop"), {}, State::stopped); }

    void finish()
    {
        m_state = State::stopped;
        Q_EMIT onComplete();
    }
    // Stopped by something other than the service (the output went away).
    void stopQuietly() { m_state = State::stopped; }

private:
    Status act(const QString& op, const QString& arg, State next)
    {
        m_log.calls << (arg.isEmpty() ? op : op + QLatin1Char(' ') + arg);
        if (failNext == op) {
            failNext.clear();
            if (op == QLatin1String("play"))
                m_state = State::stopped;
            return Error{op + QStringLiteral(" failed")};
        }
        m_state = next;
        return Status::success();
    }

    DeviceLog& m_log;
    State m_state = State::stopped;
};
