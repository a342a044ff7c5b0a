#include "models/device_identity.h"

#include "models/json_reader.h"
#include "models/local_iso_time.h"
#include "models/state_file.h"
#include "platform/hardware_id.h"
#include "platform/os_facts.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <cstdio>
#include <nlohmann/json.hpp>

#ifndef ORVANE_DEFAULT_DEVICE_ID_KEY
#error "ORVANE_DEFAULT_DEVICE_ID_KEY must be defined by the build"
#endif

namespace {

void printToStderr(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool isCloudId(const std::string& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    // The length test is needed beside the pattern, because `$` also matches before a final line
    // break: 64 digits and a newline would otherwise pass. Uppercase digits are refused, as
    // computeCloudId() writes lowercase.
    return text.size() == 64 && pattern.match(QString::fromStdString(text)).hasMatch();
}

}  // namespace

DeviceIdentityService::DeviceIdentityService(Paths paths, HardwareIdReader& hardware, std::optional<QString> key)
    : m_paths(std::move(paths)), m_hardware(hardware), m_key(key.value_or(configuredKey())), m_warn(printToStderr)
{}

QString DeviceIdentityService::configuredKey()
{
    const QString fromEnvironment = qEnvironmentVariable("ORVANE_DEVICE_ID_KEY");
    // A variable that is set but empty counts as not set.
    return fromEnvironment.isEmpty() ? QStringLiteral(ORVANE_DEFAULT_DEVICE_ID_KEY) : fromEnvironment;
}

QString DeviceIdentityService::computeCloudId(const QString& key, const QString& hardwareId)
{
    // Qt's own HMAC: the identity is read before the first paint, and OpenSSL's
    // start (its configuration, its providers) is not needed for one digest.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(hardwareId.toUtf8(), key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString DeviceIdentityService::cacheFilePath() const
{
    return m_paths.appSupportDir + QStringLiteral("/device_id.json");
}

Result<QString> DeviceIdentityService::getCloudId()
{
    if (m_cloudId)
        return *m_cloudId;
    // A cache that was rewritten for changed hardware also arrives here as a success, already
    // holding the new ID.
    if (std::optional<QString> cached = loadCacheAndValidate()) {
        m_cloudId = cached;
        return *cached;
    }
    Result<QString> hardwareId = m_hardware.readHardwareId();
    if (!hardwareId.ok())
        return Error{hardwareId.error()};
    const QString cloudId = computeCloudId(m_key, hardwareId.value());
    m_cloudId = cloudId;
    if (Status saved = saveCache(cloudId, hardwareId.value()); !saved.ok())
        return Error{saved.error()};
    return cloudId;
}

// Any failure here only means "no usable cache": the caller computes afresh.
std::optional<QString> DeviceIdentityService::loadCacheAndValidate()
{
    Result<std::optional<QString>> text = readTrimmedStateFile(cacheFilePath());
    if (!text.ok() || !text.value())
        return std::nullopt;
    const nlohmann::json cache = parseJson(text.value()->toStdString());
    JsonReader read(cache);
    const std::optional<QString> cloudId = read.optionalText("cloudId");
    // A damaged or hand-edited ID is dropped here, before the hardware is read, and leads to a
    // fresh record without the warning below.
    if (!read.ok() || !cloudId || !isCloudId(cloudId->toStdString()))
        return std::nullopt;
    const QString cached = *cloudId;

    Result<QString> hardwareId = m_hardware.readHardwareId();
    // The caller then reads the hardware ID again, and it is that second failure which gets
    // reported.
    if (!hardwareId.ok())
        return std::nullopt;
    const QString current = computeCloudId(m_key, hardwareId.value());
    // Both inputs of the HMAC count: a different key makes the record differ just as different
    // hardware does.
    if (current == cached)
        return cached;
    m_warn(QStringLiteral("[DeviceIdentity] WARNING: Hardware ID changed, updating cache."));
    // Giving none after a failed write makes getCloudId() compute and save once more, so a lasting
    // write failure reaches its caller as an error.
    if (!saveCache(current, hardwareId.value()).ok())
        return std::nullopt;
    return current;
}

Status DeviceIdentityService::saveCache(const QString& cloudId, const QString& hardwareId)
{
    nlohmann::ordered_json cache;
    cache["cloudId"] = cloudId.toStdString();
    // Only "cloudId" is read back by loadCacheAndValidate(); this and the fields after it are
    // there for information.
    cache["rawSource"] = hardwareId.toStdString();
    cache["platform"] = platformName().toStdString();
    cache["computedAt"] = localIsoTime(m_clock.now()).toStdString();
    // Indent -1 writes the object on one line. The `replace` handler substitutes invalid UTF-8,
    // where the default handler would throw.
    return writeStateFile(
        cacheFilePath(),
        QByteArray::fromStdString(cache.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}
