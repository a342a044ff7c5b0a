#include "services/audit/audit_entry_writer.h"

#include <QDateTime>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>

namespace {

const QString kCutMark = QStringLiteral("…[截断]");

// Quotation mark, backslash and controls by their short forms where JSON has
// one; other controls and lone surrogates as \u and four hexadecimal digits.
void appendEscaped(QByteArray& out, char16_t unit)
{
    switch (unit) {
    case u'"': out += "\\\""; return;
    case u'\\': out += "\\\\"; return;
    case u'\b': out += "\\b"; return;
    case u'\t': out += "\\t"; return;
    case u'\n': out += "\\n"; return;
    case u'\f': out += "\\f"; return;
    case u'\r': out += "\\r"; return;
    default: break;
    }
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

// A stretch that needs no escaping, surrogate pairs whole.
void appendAsUtf8(QByteArray& out, QStringView run)
{
    if (run.isEmpty())
        return;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const qsizetype at = out.size();
    out.resize(at + encoder.requiredSpace(run.size()));
    char* end = encoder.appendToBuffer(out.data() + at, run);
    out.truncate(end - out.constData());
}

// The line separators, which end a line for some readers, and the
// bidirectional controls, which show the text after them in another order than
// it is written: both would let a logged value make its line read as another.
bool isLineOrDirectionControl(char16_t unit)
{
    return unit == 0x200e || unit == 0x200f || (unit >= 0x2028 && unit <= 0x202e) || (unit >= 0x2066 && unit <= 0x2069);
}

bool needsEscape(char16_t unit)
{
    return unit < 0x20 || unit == u'"' || unit == u'\\' || isLineOrDirectionControl(unit);
}

// Each of those characters is three bytes in UTF-8 starting with 0xE2.
constexpr uchar kLineOrDirectionLead = 0xE2;

// The character of the three bytes at `bytes` (the first one 0xE2) when it is
// one that needs escaping; 0 otherwise.
char16_t lineOrDirectionControlAt(const char* bytes, qsizetype available)
{
    if (available < 3)
        return 0;
    const char16_t unit =
        char16_t(((uchar(bytes[0]) & 0x0F) << 12) | ((uchar(bytes[1]) & 0x3F) << 6) | (uchar(bytes[2]) & 0x3F));
    return isLineOrDirectionControl(unit) ? unit : 0;
}

// Whether any of the eight bytes at `bytes` needs escaping. Terminal output is
// mostly long stretches of plain text, which this lets the writer pass over a
// word at a time.
bool anyNeedsEscape(const char* bytes)
{
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHighBits = 0x8080808080808080ULL;
    quint64 word;
    std::memcpy(&word, bytes, sizeof word);
    const auto hasZeroByte = [](quint64 x) { return ((x - kOnes) & ~x & kHighBits) != 0; };
    const bool hasControl = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
    return hasControl || hasZeroByte(word ^ (kOnes * '"')) || hasZeroByte(word ^ (kOnes * '\\'))
        || hasZeroByte(word ^ (kOnes * kLineOrDirectionLead));
}

}  // namespace

void AuditEntryWriter::appendString(QByteArray& out, QStringView text)
{
    out += '"';
    const char16_t* units = text.utf16();
    const qsizetype n = text.size();
    qsizetype plainFrom = 0;  // start of the stretch written as itself
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = units[i];
        if (!needsEscape(c) && !QChar::isSurrogate(c))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
            ++i;  // a whole pair is written as itself
            continue;
        }
        appendAsUtf8(out, text.sliced(plainFrom, i - plainFrom));
        plainFrom = i + 1;
        appendEscaped(out, c);
    }
    appendAsUtf8(out, text.sliced(plainFrom));
    out += '"';
}

void AuditEntryWriter::appendUtf8String(QByteArray& out, QByteArrayView utf8)
{
    out += '"';
    const char* bytes = utf8.data();
    const qsizetype n = utf8.size();
    out.reserve(out.size() + n + n / 16 + 2);
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < n; ++i) {
        while (i + 8 <= n && !anyNeedsEscape(bytes + i))
            i += 8;
        if (i >= n)
            break;
        // Bytes of multi-byte characters are all 0x80 or above: copied as they
        // are, except the few three-byte characters that are escaped.
        const uchar c = uchar(bytes[i]);
        if (c == kLineOrDirectionLead) {
            const char16_t unit = lineOrDirectionControlAt(bytes + i, n - i);
            if (unit == 0)
                continue;
            out.append(bytes + plainFrom, i - plainFrom);
            i += 2;
            plainFrom = i + 1;
            appendEscaped(out, unit);
            continue;
        }
        if (c >= 0x80 || !needsEscape(c))
            continue;
        out.append(bytes + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        appendEscaped(out, c);
    }
    out.append(bytes + plainFrom, n - plainFrom);
    out += '"';
}

void AuditEntryWriter::appendString(QString& out, const QString& text)
{
    QByteArray literal;
    appendString(literal, text);
    out += QString::fromUtf8(literal);
}

void AuditEntryWriter::appendLine(QByteArray& out, std::initializer_list<Field> head, std::initializer_list<Field> tail)
{
    out += '{';
    bool first = true;
    const auto appendField = [&out, &first](const Field& field) {
        if (std::holds_alternative<std::monostate>(field.value))
            return;
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += field.key;
        out += "\":";
        if (const auto* text = std::get_if<QString>(&field.value))
            appendString(out, *text);
        else if (const auto* utf8 = std::get_if<Utf8Text>(&field.value))
            appendUtf8String(out, utf8->bytes);
        else if (const auto* number = std::get_if<qint64>(&field.value))
            out += QByteArray::number(*number);
        else
            out += std::get<bool>(field.value) ? "true" : "false";
    };
    for (const Field& field : head)
        appendField(field);
    for (const Field& field : tail)
        appendField(field);
    out += "}\n";
}

void AuditEntryWriter::appendLine(QString& out, std::initializer_list<Field> head, std::initializer_list<Field> tail)
{
    QByteArray line;
    appendLine(line, head, tail);
    out += QString::fromUtf8(line);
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
