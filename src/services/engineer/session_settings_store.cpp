#include "services/engineer/session_settings_store.h"

#include "models/json_reader.h"
#include "services/settings_file.h"

#include <QDir>

SessionSettingsStore::SessionSettingsStore(const Paths& paths)
    : m_appSupportDir(paths.appSupportDir)
    , m_filePath(QDir::toNativeSeparators(paths.appSupportDir + QLatin1Char('/') + kFileName))
{}

void SessionSettingsStore::load()
{
    const nlohmann::json json = readSettingsFile(m_filePath);
    JsonReader read(json);
    const std::optional<bool> ask = read.optionalBool("askBeforeJoin");
    if (read.ok())
        m_askBeforeJoin = ask.value_or(false);
}

Status SessionSettingsStore::save() const
{
    nlohmann::ordered_json json;
    json["askBeforeJoin"] = m_askBeforeJoin;
    return writeSettingsFile(m_appSupportDir, m_filePath, json);
}
