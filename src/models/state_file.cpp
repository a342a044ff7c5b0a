#include "models/state_file.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

Result<std::optional<QString>> readTrimmedStateFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::optional<QString>();
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("无法读取文件 %1: %2").arg(path, file.errorString())};
    return std::optional<QString>(QString::fromUtf8(file.readAll()).trimmed());
}

Status writeStateFile(const QString& path, const QByteArray& contents)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Identities and the access code are the user's secrets: owner-only folder
    // and file, the mode set on the temporary file before it takes the name.
    if (!FileOps::makePrivateFolder(folder))
        return Error{QStringLiteral("无法创建目录 %1").arg(folder)};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly) || file.write(contents) != contents.size()
        || !file.commit())
        return Error{QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString())};
    return Status::success();
}
