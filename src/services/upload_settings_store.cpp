#include "services/upload_settings_store.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <nlohmann/json.hpp>

UploadSettingsStore::UploadSettingsStore(const Paths& paths)
    : m_appSupportDir(paths.appSupportDir)
    , m_filePath(QDir::toNativeSeparators(paths.appSupportDir + QLatin1Char('/') + kFileName))
    , m_defaultRoot(QDir::toNativeSeparators(paths.downloadsDir))
{
}

void UploadSettingsStore::load()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll().trimmed();
    const nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return;

    const auto allow = json.find("allowUpload");
    if (allow == json.end() || allow->is_null())
        m_allowUpload = true;
    else if (allow->is_boolean())
        m_allowUpload = allow->get<bool>();
    else
        return;

    const auto root = json.find("uploadRoot");
    if (root == json.end() || root->is_null() || !root->is_string())
        return;
    const QString value = QString::fromStdString(root->get<std::string>());
    if (!value.isEmpty())
        m_uploadRoot = value;
}

Status UploadSettingsStore::save() const
{
    nlohmann::ordered_json json;
    json["allowUpload"] = m_allowUpload;
    json["uploadRoot"] = m_uploadRoot ? nlohmann::ordered_json(m_uploadRoot->toStdString())
                                      : nlohmann::ordered_json(nullptr);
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
