#include "platform/kernel_release.h"

#include <optional>

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The run of ASCII digits at `at` as a number, moving `at` past it; nullopt
// when there is none or it does not fit an int.
std::optional<int> numberAt(QStringView text, qsizetype& at)
{
    const qsizetype start = at;
    while (at < text.size() && isAsciiDigit(text[at]))
        ++at;
    bool fits = false;
    const int value = at > start ? text.mid(start, at - start).toInt(&fits) : 0;
    return fits ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

// Read by hand rather than with a regular expression: this runs before the
// window is first drawn, and a pattern would compile (and JIT) PCRE for it.
Result<OsVersionRecord> parseKernelRelease(const QString& release)
{
    const QString text = release.trimmed();
    qsizetype at = 0;
    int parts[3] = {0, 0, 0};
    for (int part = 0; part < 3; ++part) {
        // The minor and patch levels are each a dot and digits; anything else
        // ends the version and leaves them 0.
        if (part > 0) {
            if (!(at + 1 < text.size() && text[at] == QLatin1Char('.') && isAsciiDigit(text[at + 1])))
                break;
            ++at;
        }
        const std::optional<int> value = numberAt(text, at);
        if (!value)
            return Error{QStringLiteral("无法识别的内核版本: ") + release};
        parts[part] = *value;
    }
    return OsVersionRecord{parts[0], parts[1], parts[2], 0};
}
