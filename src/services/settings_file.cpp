/*
 * Turns a settings file into JSON and back; reading signals failure by a discarded value, writing
 * by an Error.
 */
#include "services/settings_file.h"

#include "models/json_reader.h"
#include "platform/file_ops.h"

#include <QFile>
#include <QSaveFile>

nlohmann::json readSettingsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nlohmann::json::value_t::discarded;
    const QByteArray text = file.readAll().trimmed();
    return parseJson(std::string_view(text.constData(), size_t(text.size())));
}

Status writeSettingsFile(const QString& folder, const QString& path, const nlohmann::ordered_json& json)
{
    const std::string text = json.dump();
    if (!FileOps::makePrivateFolder(folder))
        return Error{QStringLiteral("cannot create %1").arg(folder)};
    QSaveFile file(path);
    // Owner-only permissions are set before the first byte goes in, not once the content is
    // already there.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Error{file.errorString()};
    // The result is not tested here because QSaveFile remembers a write error and makes commit()
    // fail, which leaves the old file in place.
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit())
        return Error{file.errorString()};
    return Status::success();
}
