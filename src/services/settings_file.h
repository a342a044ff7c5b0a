#pragma once
// The small JSON settings files in the application support folder: read whole
// and leniently, written whole through a temporary file in a private folder, so
// a failed write never leaves half a file. Free functions; the stores own their fields.
// Thread: the one event loop (the files are tiny).
// Callbacks: none.

#include "base/result.h"

#include <QString>
#include <nlohmann/json.hpp>

// The file's JSON; a discarded value when it is missing, unreadable or not JSON.
nlohmann::json readSettingsFile(const QString& path);

// Creates `folder` privately when missing and replaces the file at `path`.
Status writeSettingsFile(const QString& folder, const QString& path, const nlohmann::ordered_json& json);
