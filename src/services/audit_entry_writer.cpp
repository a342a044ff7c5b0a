#include "services/audit_entry_writer.h"

#include <QDateTime>

#include <algorithm>

namespace {

const QString kCutMark = QStringLiteral("…[截断]");

void appendHex4(QString& out, char16_t unit)
{
    static const char digits[] = "0123456789abcdef";
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(digits[(unit >> shift) & 0xF]);
}

}  // namespace

void AuditEntryWriter::appendString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    const qsizetype n = text.size();
    const QChar* units = text.constData();
    qsizetype plainFrom = 0;  // start of the run of characters written as themselves
    const auto flushPlain = [&](qsizetype end) {
        if (end > plainFrom)
            out.append(units + plainFrom, end - plainFrom);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = units[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && (c < 0xD800 || c > 0xDFFF))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(units[i + 1].unicode())) {
            ++i;  // a whole pair is written as itself
            continue;
        }
        flushPlain(i);
        plainFrom = i + 1;
        switch (c) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        default: appendHex4(out, c); break;  // other controls and lone surrogates
        }
    }
    flushPlain(n);
    out += QLatin1Char('"');
}

void AuditEntryWriter::appendLine(QString& out, std::initializer_list<Field> head, std::initializer_list<Field> tail)
{
    out += QLatin1Char('{');
    bool first = true;
    const auto appendField = [&out, &first](const Field& field) {
        if (std::holds_alternative<std::monostate>(field.value))
            return;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QLatin1Char('"');
        out += QLatin1String(field.key);
        out += QStringLiteral("\":");
        if (const auto* text = std::get_if<QString>(&field.value))
            appendString(out, *text);
        else if (const auto* number = std::get_if<qint64>(&field.value))
            out += QString::number(*number);
        else
            out += std::get<bool>(field.value) ? QStringLiteral("true") : QStringLiteral("false");
    };
    for (const Field& field : head)
        appendField(field);
    for (const Field& field : tail)
        appendField(field);
    out += QStringLiteral("}\n");
}

QString AuditEntryWriter::cut(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit) + kCutMark;
}

QString AuditEntryWriter::timestamp(const QDateTime& time)
{
    // Written by hand: QDateTime::toString is slow enough to show per entry.
    // Microseconds are not kept by QDateTime, and the format drops them when zero.
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    char16_t text[25] = u"0000-00-00T00:00:00.000Z";
    const auto put = [&text](int at, int digits, int value) {
        for (int i = at + digits - 1; i >= at; --i, value /= 10)
            text[i] = char16_t(u'0' + value % 10);
    };
    put(0, 4, std::clamp(date.year(), 0, 9999));
    put(5, 2, date.month());
    put(8, 2, date.day());
    put(11, 2, clock.hour());
    put(14, 2, clock.minute());
    put(17, 2, clock.second());
    put(20, 3, clock.msec());
    return QString(reinterpret_cast<const QChar*>(text), 24);
}
