// Windows: "net session" succeeds only for an administrator, so its exit code
// is the elevation test. Any failure to run it counts as not elevated.

#include "platform/elevation.h"

#include <QProcess>

bool isProcessElevated()
{
    constexpr int kWaitMs = 15000;
    QProcess net;
    net.setProgram(QStringLiteral("net"));
    net.setArguments({QStringLiteral("session")});
    net.setStandardInputFile(QProcess::nullDevice());
    net.setStandardOutputFile(QProcess::nullDevice());
    net.setStandardErrorFile(QProcess::nullDevice());
    net.start();
    if (!net.waitForFinished(kWaitMs)) {
        net.kill();
        net.waitForFinished(kWaitMs);
        return false;
    }
    return net.exitStatus() == QProcess::NormalExit && net.exitCode() == 0;
}
