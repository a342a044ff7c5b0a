/*
 * Runs a PulseAudio daemon of its own for the tests and points this process at it. The first call
 * to instance() checks the tools, writes the configuration, starts the daemon and waits until it
 * answers; only then are the process's PULSE variables changed. If a step fails, the reason is
 * kept for the caller and what was started is stopped again. Speech enters through a FIFO that the
 * daemon reads as its microphone, and recordings are measured with sox. A global test environment
 * stops the daemon after the last test.
 */
#include "pulse_sandbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Stops the daemon while the Qt application object still exists.
class SandboxShutdown : public ::testing::Environment {
public:
    void TearDown() override;
};

// Lets the shutdown skip a sandbox no test asked for; calling instance() just to stop it would
// start the daemon first.
bool g_started = false;

void SandboxShutdown::TearDown()
{
    if (g_started)
        PulseSandbox::instance().shutDown();
}

// The variable exists only so that the registration runs during start-up, before the tests do.
// GoogleTest takes ownership of the object and deletes it.
const auto* const g_shutdown = ::testing::AddGlobalTestEnvironment(new SandboxShutdown);

// Returns the first tool that is not on the PATH, or an empty string when all are there. The
// daemon needs pulseaudio, the readiness probe pactl, and the speech and the measurement espeak-ng
// and sox.
QString missingTool()
{
    for (const char* tool : {"pulseaudio", "pactl", "espeak-ng", "sox"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    }
    return {};
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // A short write counts as a failure too, since half a configuration could still start a
    // server.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace

// The static local is built on the first call only, so a failed start is not tried again and later
// callers see the same reason.
PulseSandbox& PulseSandbox::instance()
{
    static PulseSandbox sandbox;
    g_started = true;
    return sandbox;
}

PulseSandbox::PulseSandbox()
{
    // The daemon may already be running when start() gives up, for instance when it never
    // answered.
    if (!start())
        shutDown();
}

// Every way out with false sets m_unavailable first. Success leaves it empty, which is what tells
// callers that audio is available.
bool PulseSandbox::start()
{
    if (const QString tool = missingTool(); !tool.isEmpty()) {
        m_unavailable = tool + QStringLiteral(" is not installed (scripts/deps.sh installs it)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_unavailable = QStringLiteral("no temporary folder for the audio server");
        return false;
    }
    const QString root = m_dir.path();
    QDir().mkpath(root + QStringLiteral("/runtime"));
    QDir().mkpath(root + QStringLiteral("/home"));
    // The daemon is started with -n, which skips the default script, so these lines are its whole
    // setup. Anonymous access spares clients the cookie. The microphone's format of signed 16-bit,
    // 16000 Hz and one channel has to match what speak() writes, because raw samples carry no
    // header.
    const QByteArray script = "load-module module-native-protocol-unix auth-anonymous=1 socket=" + root.toUtf8()
        + "/runtime/native\n"
          "load-module module-null-sink sink_name=speaker\n"
          "set-default-sink speaker\n"
          "load-module module-pipe-source source_name=microphone file="
        + root.toUtf8()
        + "/runtime/microphone format=s16le rate=16000 channels=1\n"
          "set-default-source microphone\n";
    // With autospawn off, a client that finds no server fails instead of launching another one.
    if (!writeFile(root + QStringLiteral("/server.pa"), script)
        || !writeFile(root + QStringLiteral("/client.conf"), "autospawn = no\n")) {
        m_unavailable = QStringLiteral("cannot write the audio server's configuration");
        return false;
    }

    m_daemon.setProcessEnvironment(daemonEnvironment());
    // The daemon logs to stderr; merging the channels brings that into server.log, which is read
    // below if it does not come up.
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.setStandardOutputFile(root + QStringLiteral("/server.log"));
    // The server leaves by itself a few seconds after its last client if this
    // process dies without stopping it.
    m_daemon.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("-F"), root + QStringLiteral("/server.pa"),
                    QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=10"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                    QStringLiteral("--log-target=stderr")});
    if (!m_daemon.waitForStarted(10000)) {
        m_unavailable = QStringLiteral("pulseaudio could not be started: ") + m_daemon.errorString();
        return false;
    }
    // A started process is not yet a listening one, so clients must wait for the first answer.
    if (!waitUntilServing()) {
        QFile log(root + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        m_unavailable =
            QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(log.readAll()).right(600);
        return false;
    }
    // From here on Qt's audio in this process talks to the sandbox only.
    qputenv("PULSE_SERVER", "unix:" + root.toUtf8() + "/runtime/native");
    // Set only after the server has answered, so a failed start leaves this process's own
    // variables as they were.
    qputenv("PULSE_CLIENTCONFIG", root.toUtf8() + "/client.conf");
    qputenv("PULSE_COOKIE", root.toUtf8() + "/home/cookie");
    return true;
}

// Shared by the daemon and the pactl probe. It starts from the system environment to keep the PATH
// and the like, then moves home, runtime and state folders below the temporary one.
QProcessEnvironment PulseSandbox::daemonEnvironment() const
{
    const QString root = m_dir.path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), root + QStringLiteral("/state"));
    // The probe finds the sandbox through this; otherwise it might reach the user's own server and
    // report success too early.
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + root + QStringLiteral("/runtime/native"));
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), root + QStringLiteral("/client.conf"));
    // Keeps the daemon from being handed the address of the user's session bus.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

bool PulseSandbox::waitUntilServing()
{
    // The limit is checked between probes only, so a probe begun just before it can add up to 5
    // seconds.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        QProcess probe;
        probe.setProcessEnvironment(daemonEnvironment());
        probe.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        // pactl exits with 0 only if it could connect and get an answer. A probe that hangs is
        // killed when its QProcess is destroyed.
        if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return true;
        QThread::msleep(100);
    }
    return false;
}

bool PulseSandbox::speak(const QString& text, QString* failure)
{
    QProcess voice;
    QProcess converter;
    voice.setStandardOutputProcess(&converter);
    // Append opens the FIFO for writing without asking for it to be truncated. The daemon created
    // it when it loaded the pipe source.
    converter.setStandardOutputFile(m_dir.path() + QStringLiteral("/runtime/microphone"), QIODevice::Append);
    converter.start(QStringLiteral("sox"),
                    {QStringLiteral("-t"), QStringLiteral("wav"), QStringLiteral("-"), QStringLiteral("-t"),
                     QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                     QStringLiteral("1"), QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"),
                     QStringLiteral("16"), QStringLiteral("-")});
    voice.start(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), text});
    // The voice is awaited first because sox reads until its input ends, which happens when
    // espeak-ng exits. Each wait has its own limit, so the call can block for up to two minutes.
    const bool done = voice.waitForFinished(60000) && converter.waitForFinished(60000);
    // The exit codes mean something only once both have finished, so done is tested first. The
    // failure text is written on this path only and must not be null.
    if (!done || voice.exitCode() != 0 || converter.exitCode() != 0) {
        *failure = QStringLiteral("speech could not be fed: ") + QString::fromLocal8Bit(voice.readAllStandardError())
            + QString::fromLocal8Bit(converter.readAllStandardError());
        return false;
    }
    return true;
}

std::optional<double> PulseSandbox::rmsAmplitude(const QString& path)
{
    QProcess sox;
    // The -n output discards the audio, so only the effect's statistics remain, and sox prints
    // those to stderr.
    sox.start(QStringLiteral("sox"), {path, QStringLiteral("-n"), QStringLiteral("stat")});
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        return std::nullopt;
    // Allows for the padding between the words: "RMS     amplitude:     0.123456" gives 0.123456.
    // Exponents are accepted as well.
    static const QRegularExpression rms(QStringLiteral("RMS\\s+amplitude:\\s+([0-9.eE+-]+)"));
    const QRegularExpressionMatch match = rms.match(QString::fromLocal8Bit(sox.readAllStandardError()));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

// Asks the daemon to leave and kills it if it is still there after 10 seconds. Calling this when
// nothing runs does nothing, so the constructor and the test environment may both call it.
void PulseSandbox::shutDown()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}
