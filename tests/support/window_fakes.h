#pragma once
// Device stand-ins for tests that build the whole window or its controller: a
// fixed hardware ID, a microphone that records silence only when fed, and a
// player that only remembers what it was asked to do. None of them touches a
// real device.

#include "platform/audio_player.h"
#include "platform/audio_recorder.h"
#include "platform/hardware_id.h"

#include <QStringList>
#include <utility>

namespace window_fakes {

class FixedHardwareIdReader final : public HardwareIdReader {
public:
    explicit FixedHardwareIdReader(QString id = QStringLiteral("4C4C4544-0042-3510-8048-B7C04F563432"))
        : m_id(std::move(id))
    {}
    Result<QString> readHardwareId() override { return m_id; }

private:
    QString m_id;
};

class QuietRecorder final : public AudioRecorder {
public:
    bool hasPermission() override { return true; }
    Status start() override { return Status::success(); }
    void stop() override {}
    void feed(const QByteArray& pcm) { Q_EMIT onChunk(pcm); }
};

class QuietPlayer final : public AudioPlayer {
public:
    State state() const override { return m_state; }
    Status play(const QString&) override { return set(State::playing); }
    Status pause() override { return set(State::paused); }
    Status resume() override { return set(State::playing); }
    Status stop() override { return set(State::stopped); }

private:
    Status set(State next)
    {
        m_state = next;
        return Status::success();
    }
    State m_state = State::stopped;
};

}  // namespace window_fakes
