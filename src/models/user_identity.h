#pragma once
// The per-installation user UUID (random, version 4), kept in "user_uuid.txt" so
// that it survives restarts. Owned by the session controller; the engineer link
// registers with it and the agent link passes it on.

#include "base/result.h"
#include "platform/paths.h"

#include <QByteArray>
#include <QString>

class UserIdentityService {
public:
    explicit UserIdentityService(Paths paths);

    // The stored UUID when valid (kept as written, file untouched); otherwise a new
    // one, stored.
    Result<QString> loadOrCreate();

    QString currentUuid() const { return m_current; }
    QString filePath() const;

    // 8-4-4-4-12 hexadecimal digits, letter case ignored.
    static bool isValid(const QString& text);
    // A version-4 UUID in lowercase from 16 random bytes (version and variant bits set).
    static QString generateV4(QByteArray randomBytes);
    static QString generateV4();

private:
    Paths m_paths;
    QString m_current;
};
