// An accepted path lies strictly inside the root and its relative part has no
// empty, "." or ".." component, whichever separator the root uses.

#include "fuzz_support.h"
#include "services/uploads/safe_path_resolver.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

void checkResolve(const QString& root, const QString& relative, QChar separator)
{
    const PathResolveResult result = SafePathResolver::resolve(root, relative, separator);
    FUZZ_CHECK(result.ok() != result.errorCode.has_value(), "exactly one of path and error");
    if (!result.ok()) {
        FUZZ_CHECK(*result.errorCode == SafePathResolver::kInvalidFilename, "error code");
        return;
    }
    QString base = root;
    if (base.endsWith(separator))
        base.chop(1);
    const QString& full = *result.fullPath;
    FUZZ_CHECK(full.startsWith(base + separator), "path below the root");
    const QString inside = full.mid(base.size() + 1);
    FUZZ_CHECK(!inside.isEmpty(), "something below the root");
    const QChar other = separator == QLatin1Char('/') ? QLatin1Char('\\') : QLatin1Char('/');
    FUZZ_CHECK(!inside.contains(other), "only the root's separator");
    for (const QString& component : inside.split(separator)) {
        FUZZ_CHECK(!component.isEmpty(), "no empty component");
        FUZZ_CHECK(component != QLatin1String(".") && component != QLatin1String(".."), "no dot component");
        FUZZ_CHECK(SafePathResolver::isSafeComponent(component), "every component safe");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString relative = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The same relative path against typical roots of both systems, with and
    // without a trailing separator.
    checkResolve(QStringLiteral("/home/user/Downloads"), relative, QLatin1Char('/'));
    checkResolve(QStringLiteral("/"), relative, QLatin1Char('/'));
    checkResolve(QStringLiteral("C:\\Users\\user\\Downloads"), relative, QLatin1Char('\\'));
    checkResolve(QStringLiteral("C:\\Users\\user\\Downloads\\"), relative, QLatin1Char('\\'));
    // The whole input used as raw UTF-16, to reach lone surrogates and other
    // units UTF-8 decoding cannot produce.
    const QString units(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    checkResolve(QStringLiteral("/srv/up"), units, QLatin1Char('/'));
    checkResolve(QStringLiteral("D:\\up"), units, QLatin1Char('\\'));
    return 0;
}
