#include "platform/paths.h"

#include <QDir>
#include <QStandardPaths>

Paths Paths::standard()
{
    Paths paths;
    paths.appSupportDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    paths.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    paths.downloadsDir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (paths.downloadsDir.isEmpty())
        paths.downloadsDir = QDir::homePath() + QStringLiteral("/Downloads");
    return paths;
}

Paths Paths::under(const QString& root)
{
    return Paths{root + QStringLiteral("/appdata"), root + QStringLiteral("/documents"),
                 root + QStringLiteral("/downloads")};
}
