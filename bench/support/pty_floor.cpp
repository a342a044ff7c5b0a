/*
 * Both functions run external tools through QProcess and block until they exit or a time limit
 * passes: one builds the input with a shell pipeline, the other times `script` running `cat` on
 * it.
 */
#include "support/pty_floor.h"

#include <QElapsedTimer>
#include <QProcess>

bool makeBase64File(const QString& path, qint64 mebibytes)
{
    // base64 turns 3 bytes into 4 characters (plus a line feed per 76).
    const qint64 rawBytes = mebibytes * 1024 * 1024 * 3 / 4;
    QProcess maker;
    maker.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/urandom | base64 > '%2'").arg(rawBytes).arg(path)});
    // The shell's exit code is that of base64, the last command in the pipe.
    return maker.waitForFinished(300000) && maker.exitCode() == 0;
}

double barePtySeconds(const QString& file)
{
    QProcess script;
    script.setStandardInputFile(QProcess::nullDevice());
    script.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    script.start(QStringLiteral("script"),
                 {QStringLiteral("-qfc"), QStringLiteral("cat '%1'").arg(file), QStringLiteral("/dev/null")});
    script.waitForFinished(600000);
    return timer.nsecsElapsed() / 1e9;
}
