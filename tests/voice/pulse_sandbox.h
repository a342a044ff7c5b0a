#pragma once
// A private PulseAudio server for the tests that need real audio devices: its
// own runtime folder, socket and state below a temporary folder, a null sink as
// the default output and a FIFO-fed source as the default microphone. This test
// process is pointed at it before Qt's audio first connects, so nothing on the
// machine is disturbed. Started at most once per process, on first use.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <optional>

class PulseSandbox {
public:
    // The process's sandbox, started on first call.
    static PulseSandbox& instance();

    // Why real audio is not available here; none when it is.
    const std::optional<QString>& unavailable() const { return m_unavailable; }

    // Speaks the text into the microphone FIFO (espeak-ng piped through sox into
    // 16 kHz mono s16le). Returns when all of it has been written.
    bool speak(const QString& text, QString* failure);
    // RMS amplitude of an audio file as sox measures it (0 for silence, 1 for full scale).
    static std::optional<double> rmsAmplitude(const QString& path);

    void shutDown();

private:
    PulseSandbox();
    bool start();
    bool waitUntilServing();
    QProcessEnvironment daemonEnvironment() const;

    QTemporaryDir m_dir{QStringLiteral("/tmp/orvane-pulse-XXXXXX")};  // short: socket paths are limited
    QProcess m_daemon;
    std::optional<QString> m_unavailable;
};
