#include "services/uploads/safe_path_resolver.h"

#include <QRegularExpression>
#include <QStringList>
#include <array>

namespace {

bool isReservedDeviceName(const QString& component)
{
    static const std::array<QLatin1StringView, 22> kReserved = {
        QLatin1StringView("CON"),  QLatin1StringView("PRN"),  QLatin1StringView("AUX"),  QLatin1StringView("NUL"),
        QLatin1StringView("COM1"), QLatin1StringView("COM2"), QLatin1StringView("COM3"), QLatin1StringView("COM4"),
        QLatin1StringView("COM5"), QLatin1StringView("COM6"), QLatin1StringView("COM7"), QLatin1StringView("COM8"),
        QLatin1StringView("COM9"), QLatin1StringView("LPT1"), QLatin1StringView("LPT2"), QLatin1StringView("LPT3"),
        QLatin1StringView("LPT4"), QLatin1StringView("LPT5"), QLatin1StringView("LPT6"), QLatin1StringView("LPT7"),
        QLatin1StringView("LPT8"), QLatin1StringView("LPT9")};
    const qsizetype lastDot = component.lastIndexOf(QLatin1Char('.'));
    const QString base = (lastDot >= 0 ? component.left(lastDot) : component).toUpper();
    for (const QLatin1StringView name : kReserved) {
        if (base == name)
            return true;
    }
    return false;
}

PathResolveResult refused() { return PathResolveResult{std::nullopt, SafePathResolver::kInvalidFilename}; }

}  // namespace

bool SafePathResolver::isSafeComponent(const QString& component)
{
    // Anchored to the whole text: a plain "$" would also accept a trailing newline.
    static const QRegularExpression kSafeComponent(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9._() \\-]+")));
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return false;
    if (isReservedDeviceName(component))
        return false;
    // Windows drops trailing dots and spaces from a name, so "a." and "a " would
    // land on the file "a": refused everywhere, so that one upload means one file
    // on every system.
    if (component.endsWith(QLatin1Char('.')) || component.endsWith(QLatin1Char(' ')))
        return false;
    if (!kSafeComponent.match(component).hasMatch())
        return false;
    return component.size() <= kMaxComponentLength;
}

PathResolveResult SafePathResolver::resolve(const QString& root, const QString& relativePath, QChar separator)
{
    if (relativePath.isEmpty())
        return refused();
    QString path = relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype begin = 0;
    qsizetype end = path.size();
    while (begin < end && path[begin] == QLatin1Char('/'))
        ++begin;
    while (end > begin && path[end - 1] == QLatin1Char('/'))
        --end;
    if (begin == end)
        return refused();

    const QStringList components = path.mid(begin, end - begin).split(QLatin1Char('/'));
    for (const QString& component : components) {
        if (!isSafeComponent(component))
            return refused();
    }

    QString base = root;
    if (base.endsWith(separator))
        base.chop(1);
    const QString fullPath = base + separator + components.join(separator);
    // The components cannot climb out any more, but the final test keeps the
    // guarantee independent of the rules above.
    if (!fullPath.toLower().startsWith(base.toLower() + separator))
        return refused();
    return PathResolveResult{fullPath, std::nullopt};
}
