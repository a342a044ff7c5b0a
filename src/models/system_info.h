#pragma once
// Facts about the operating system and machine, collected once at start and sent
// with the engineer link's registration and the agent link's query.

#include <QString>
#include <nlohmann/json.hpp>

struct SystemInfo {
    QString osName;
    QString osVersion;
    QString buildNumber;
    QString servicePack;
    QString architecture;
    QString hostname;

    // The six keys in their fixed order.
    nlohmann::ordered_json toJson() const;
    // "osName osVersion (build N) [hostname]"
    QString toString() const;
};
