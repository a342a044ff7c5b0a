#pragma once
// Lets decoded JSON objects travel through queued signal connections. Declared
// once here for every link that hands incoming messages on whole.

#include <QMetaType>
#include <nlohmann/json.hpp>

Q_DECLARE_METATYPE(nlohmann::json)
