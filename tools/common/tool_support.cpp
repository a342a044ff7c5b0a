#include "tool_support.h"

#include "models/json_reader.h"

#include <QDateTime>

#include <cstdio>

namespace orvane::tools {

std::optional<Json> parseObject(const QString& text)
{
    const std::string utf8 = text.toStdString();
    // The relay passes frames between parties it does not trust: a value nested
    // thousands deep is refused before it is built, as the client refuses it.
    if (!jsonDepthWithin(utf8))
        return std::nullopt;
    Json parsed = Json::parse(utf8, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

QString toQString(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QString messageType(const Json& object)
{
    auto it = object.find("type");
    return it == object.end() ? QString() : toQString(*it);
}

QString stringField(const Json& object, const char* key, const QString& fallback)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return toQString(*it);
}

QByteArray toFrame(const Json& object) { return QByteArray::fromStdString(object.dump()); }

QUrl relayEndpoint(const QString& relayUrl, const QString& endpoint)
{
    QUrl url(relayUrl.trimmed());
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "ws") {
        url.setScheme("ws");
    } else if (scheme == "https" || scheme == "wss") {
        url.setScheme("wss");
    } else {
        return QUrl();
    }
    if (url.host().isEmpty())
        return QUrl();
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + '/' + endpoint);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void logLine(const char* tool, const QString& message)
{
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    std::fprintf(stderr, "[%s] %s: %s\n", qPrintable(stamp), tool, qPrintable(message));
    std::fflush(stderr);
}

}  // namespace orvane::tools
