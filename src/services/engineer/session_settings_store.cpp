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
    // Each setting on its own: a bad value of one keeps only that one's default.
    const auto flag = [&json](const char* key) {
        JsonReader read(json);
        const std::optional<bool> value = read.optionalBool(key);
        return read.ok() ? value.value_or(false) : false;
    };
    m_askBeforeJoin = flag("askBeforeJoin");
    m_askBeforeAgentActs = flag("askBeforeAgentActs");
}

Status SessionSettingsStore::save() const
{
    nlohmann::ordered_json json;
    json["askBeforeJoin"] = m_askBeforeJoin;
    json["askBeforeAgentActs"] = m_askBeforeAgentActs;
    return writeSettingsFile(m_appSupportDir, m_filePath, json);
}
