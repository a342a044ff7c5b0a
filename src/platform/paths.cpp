#include "platform/paths.h"

#include <QDir>
#include <QStandardPaths>

Paths Paths::standard()
{
    Paths paths;
    paths.appSupportDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    paths.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#ifdef Q_OS_WIN
    // The user's profile folder as the environment names it, joined with a
    // backslash; without one, the public profile's.
    const QString profile = qEnvironmentVariable("USERPROFILE");
    paths.downloadsDir =
        (profile.isEmpty() ? QStringLiteral("C:\\Users\\Public") : profile) + QStringLiteral("\\Downloads");
#else
    paths.downloadsDir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (paths.downloadsDir.isEmpty())
        paths.downloadsDir = QDir::homePath() + QStringLiteral("/Downloads");
#endif
    return paths;
}

Paths Paths::under(const QString& root)
{
    return Paths{root + QStringLiteral("/appdata"), root + QStringLiteral("/documents"),
                 root + QStringLiteral("/downloads")};
}
