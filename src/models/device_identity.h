#pragma once
// The device cloud ID: HMAC-SHA256 of the machine's hardware UUID, 64 lowercase
// hex digits, the same for a machine however often the program's files are
// deleted. "device_id.json" only records it: every start compares the record with
// the hardware. Owned by the session controller.

#include "base/clock.h"
#include "base/result.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

class HardwareIdReader;

class DeviceIdentityService {
public:
    // The key comes from configuredKey() unless given; `hardware` must outlive the service.
    DeviceIdentityService(Paths paths, HardwareIdReader& hardware, std::optional<QString> key = std::nullopt);

    // Seams: the clock of "computedAt" and where the warning line goes (standard
    // error by default).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setWarningSink(std::function<void(const QString&)> sink) { m_warn = std::move(sink); }

    // The held ID, else the checked cache, else freshly computed and cached. Fails
    // when the hardware ID cannot be read, or when writing the cache fails (the
    // computed ID is held all the same, so the next call returns it).
    Result<QString> getCloudId();

    QString cacheFilePath() const;

    // The HMAC key: the environment variable ORVANE_DEVICE_ID_KEY when set, else the
    // 13-character default built into the program.
    static QString configuredKey();
    static QString computeCloudId(const QString& key, const QString& hardwareId);

private:
    std::optional<QString> loadCacheAndValidate();
    Status saveCache(const QString& cloudId, const QString& hardwareId);

    Paths m_paths;
    HardwareIdReader& m_hardware;
    QString m_key;
    std::optional<QString> m_cloudId;
    Clock m_clock;
    std::function<void(const QString&)> m_warn;
};
