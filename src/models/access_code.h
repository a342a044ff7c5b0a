#pragma once
// The 8-digit access code under which this PC offers itself to an engineer: kept
// in "access_code.txt" across runs, made afresh when missing or unusable, replaced
// on request or by the command line. Owned by the session controller.

#include "base/result.h"
#include "platform/paths.h"

#include <QObject>
#include <QString>
#include <functional>

class AccessCodeService : public QObject {
    Q_OBJECT
public:
    // Yields one digit 0..9 per call; the secure random source unless a test
    // supplies its own.
    using DigitSource = std::function<int()>;

    explicit AccessCodeService(Paths paths, DigitSource digits = {}, QObject* parent = nullptr);

    // The stored code when valid (file untouched, no event); otherwise a new one,
    // stored and announced on codeChanges.
    Result<QString> loadOrCreate();
    // A new code, stored and announced.
    Result<QString> regenerate();
    // Stores the given code as it is; fails with "无效的访问码: " + code when it is
    // not exactly eight ASCII digits. Announces nothing.
    Status forceSet(const QString& code);
    // Ends the codeChanges stream.
    void dispose();

    QString currentCode() const { return m_current; }
    QString filePath() const;

    // Exactly eight ASCII digits; nothing is trimmed.
    static bool isValid(const QString& code);

Q_SIGNALS:
    void codeChanges(QString code);

private:
    Result<QString> generate();

    Paths m_paths;
    DigitSource m_digits;
    QString m_current;
};
