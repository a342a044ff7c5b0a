/*
 * Keeps the access code in a file and in m_current. A change is written to the file first and held
 * in memory only once that succeeded, so a failed write leaves the previous code current.
 * loadOrCreate() and regenerate() share generate(), the one place that emits codeChanges.
 */
#include "models/access_code.h"

#include "models/eight_digit_code.h"
#include "models/state_file.h"
#include "platform/secure_random.h"

AccessCodeService::AccessCodeService(Paths paths, DigitSource digits, QObject* parent)
    : QObject(parent), m_paths(std::move(paths)), m_digits(digits ? std::move(digits) : secureRandomDigit)
{}

QString AccessCodeService::filePath() const { return m_paths.appSupportDir + QStringLiteral("/access_code.txt"); }

bool AccessCodeService::isValid(const QString& code) { return isEightDigitCode(code); }

Result<QString> AccessCodeService::loadOrCreate()
{
    Result<std::optional<QString>> stored = readTrimmedStateFile(filePath());
    // A failed read is reported rather than answered with a new code, which would replace the
    // stored one.
    if (!stored.ok())
        return Error{stored.error()};
    if (stored.value() && isValid(*stored.value())) {
        m_current = *stored.value();
        return m_current;
    }
    return generate();
}

Result<QString> AccessCodeService::regenerate() { return generate(); }

Status AccessCodeService::forceSet(const QString& code)
{
    if (!isValid(code))
        return Error{QStringLiteral("无效的访问码: ") + code};
    if (Status written = writeStateFile(filePath(), code.toUtf8()); !written.ok())
        return written;
    m_current = code;
    return Status::success();
}

Result<QString> AccessCodeService::generate()
{
    QString code;
    // Built as text, so leading zeros stay. The digit is added to '0' (7 gives "7") and the result
    // is not checked again, so the source must keep to 0..9.
    for (int i = 0; i < 8; ++i)
        code += QChar(u'0' + m_digits());
    if (Status written = writeStateFile(filePath(), code.toUtf8()); !written.ok())
        return Error{written.error()};
    m_current = code;
    Q_EMIT codeChanges(code);
    return code;
}

// Cuts off every receiver of codeChanges; the service can still load and store codes afterwards.
void AccessCodeService::dispose() { QObject::disconnect(this, &AccessCodeService::codeChanges, nullptr, nullptr); }
