/*
 * Keeps one UUID in a file: a valid stored one is reused, otherwise a random one is made and
 * written. Later callers get the loaded value from memory, which is empty until loadOrCreate() has
 * succeeded.
 */
#include "models/user_identity.h"

#include "models/state_file.h"
#include "platform/secure_random.h"

#include <QRegularExpression>

UserIdentityService::UserIdentityService(Paths paths) : m_paths(std::move(paths)) {}

QString UserIdentityService::filePath() const { return m_paths.appSupportDir + QStringLiteral("/user_uuid.txt"); }

bool UserIdentityService::isValid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch() && text.size() == 36;  // "$" would allow a final line end
}

QString UserIdentityService::generateV4(QByteArray bytes)
{
    bytes.resize(16);
    // The high half of byte 6 becomes 4, so 0xAB turns into 0x4B.
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10, so 0xFF turns into 0xBF.
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-'
        + hex.mid(20, 12);
}

QString UserIdentityService::generateV4() { return generateV4(secureRandomBytes(16)); }

Result<QString> UserIdentityService::loadOrCreate()
{
    Result<std::optional<QString>> stored = readTrimmedStateFile(filePath());
    // A failed read ends here, so a file that exists but cannot be read is not replaced.
    if (!stored.ok())
        return Error{stored.error()};
    if (stored.value() && isValid(*stored.value())) {
        m_current = *stored.value();
        return m_current;
    }
    const QString uuid = generateV4();
    if (Status written = writeStateFile(filePath(), uuid.toUtf8()); !written.ok())
        return Error{written.error()};
    // Set only after the write succeeded, so currentUuid() never gives a UUID that was not stored.
    m_current = uuid;
    return uuid;
}
