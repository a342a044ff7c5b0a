#include "services/uploads/upload_settings_store.h"

#include "models/json_reader.h"
#include "services/settings_file.h"

#include <QDir>

UploadSettingsStore::UploadSettingsStore(const Paths& paths)
    : m_appSupportDir(paths.appSupportDir)
    , m_filePath(QDir::toNativeSeparators(paths.appSupportDir + QLatin1Char('/') + kFileName))
    , m_defaultRoot(QDir::toNativeSeparators(paths.downloadsDir))
{}

void UploadSettingsStore::load()
{
    const nlohmann::json json = readSettingsFile(m_filePath);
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
    return writeSettingsFile(m_appSupportDir, m_filePath, json);
}

QString UploadSettingsStore::resolvedUploadRoot() const
{
    if (m_uploadRoot && !m_uploadRoot->isEmpty())
        return *m_uploadRoot;
    return m_defaultRoot;
}
