/*
 * Renders the system facts as JSON and as one line of text, which leaves out service pack and
 * architecture.
 */
#include "models/system_info.h"

nlohmann::ordered_json SystemInfo::toJson() const
{
    // This type keeps insertion order, so reordering the assignments reorders the output.
    nlohmann::ordered_json json;
    json["osName"] = osName.toStdString();
    json["osVersion"] = osVersion.toStdString();
    json["buildNumber"] = buildNumber.toStdString();
    json["servicePack"] = servicePack.toStdString();
    json["architecture"] = architecture.toStdString();
    json["hostname"] = hostname.toStdString();
    return json;
}

QString SystemInfo::toString() const
{
    return osName + QLatin1Char(' ') + osVersion + QStringLiteral(" (build ") + buildNumber + QStringLiteral(") [")
        + hostname + QLatin1Char(']');
}
