#include "platform/kernel_release.h"

#include <QRegularExpression>

Result<OsVersionRecord> parseKernelRelease(const QString& release)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    const QRegularExpressionMatch match = pattern.match(release.trimmed());
    if (!match.hasMatch())
        return Error{QStringLiteral("无法识别的内核版本: ") + release};
    bool ok = true;
    auto number = [&](int group) {
        const QString text = match.captured(group);
        if (text.isEmpty())
            return 0;
        bool fits = false;
        const int value = text.toInt(&fits);
        ok = ok && fits;
        return value;
    };
    OsVersionRecord record{number(1), number(2), number(3), 0};
    if (!ok)
        return Error{QStringLiteral("无法识别的内核版本: ") + release};
    return record;
}
