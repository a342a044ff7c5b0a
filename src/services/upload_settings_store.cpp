#include "services/upload_settings_store.h"

#include "models/json_reader.h"
#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <nlohmann/json.hpp>

UploadSettingsStore::UploadSettingsStore(const Paths& paths)
    : m_appSupportDir(paths.appSupportDir)
    , m_filePath(QDir::toNativeSeparators(paths.appSupportDir + QLatin1Char('/') + kFileName))
    , m_defaultRoot(QDir::toNativeSeparators(paths.downloadsDir))
{}

void UploadSettingsStore::load()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll().trimmed();
    const nlohmann::json json = parseJson(std::string_view(text.constData(), size_t(text.size())));
    JsonReader read(json);
    const std::optional<bool> allow = read.optionalBool("allowUpload");
    if (!read.ok())
        return;
    m_allowUpload = allow.value_or(true);

    const std::optional<QString> root = read.optionalText("uploadRoot");
    if (!root)
        return;
    if (!root->isEmpty())
        m_uploadRoot = *root;
}

Status UploadSettingsStore::save() const
{
    nlohmann::ordered_json json;
    json["allowUpload"] = m_allowUpload;
    json["uploadRoot"] =
        m_uploadRoot ? nlohmann::ordered_json(m_uploadRoot->toStdString()) : nlohmann::ordered_json(nullptr);
    const std::string text = json.dump();

    if (!FileOps::makePrivateFolder(m_appSupportDir))
        return Error{QStringLiteral("cannot create %1").arg(m_appSupportDir)};
    // Written to a temporary file and renamed, so a failed write never leaves a
    // half-written settings file behind.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Error{file.errorString()};
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit())
        return Error{file.errorString()};
    return Status::success();
}

QString UploadSettingsStore::resolvedUploadRoot() const
{
    if (m_uploadRoot && !m_uploadRoot->isEmpty())
        return *m_uploadRoot;
    return m_defaultRoot;
}
