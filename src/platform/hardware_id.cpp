#include "platform/hardware_id.h"

#include <QFile>

FileHardwareIdReader::FileHardwareIdReader(QStringList candidates) : m_candidates(std::move(candidates)) {}

Result<QString> FileHardwareIdReader::readHardwareId()
{
    QStringList problems;
    for (const QString& path : std::as_const(m_candidates)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            problems << path + QStringLiteral(": ") + file.errorString();
            continue;
        }
        const QString id = QString::fromUtf8(file.readAll()).trimmed();
        if (!id.isEmpty())
            return id;
        problems << path + QStringLiteral(": empty");
    }
    return Error{QStringLiteral("无法读取Windows BIOS UUID: ") + problems.join(QStringLiteral("; "))};
}
