// Every audit line is one line of JSON whose fields give back exactly what was
// written: the (cut) text, the numbers, the flags and the key order.

#include "fuzz_support.h"
#include "services/audit/audit_entry_writer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Works on UTF-16 code units: a high surrogate directly followed by a low one is a pair and is
// skipped whole, and a surrogate in any other position makes the result true. D83D DE00 passes,
// while D83D alone or DE00 D83D does not.
bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The bound check comes before the look ahead, so a high surrogate in last place falls
        // through to the next branch and counts as lone.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// Lines with lone surrogates are valid JSON text, but nlohmann refuses such
// escapes; Qt's reader keeps them, so it checks those lines.
void checkWithQt(const QString& line, const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject(), "line parses (Qt)");
    FUZZ_CHECK(document.object().value(QStringLiteral("text")).toString() == text, "text given back (Qt)");
}

void checkWithNlohmann(const QString& line, const QString& text, qint64 number, bool flag, const QString& stamp)
{
    const QByteArray utf8 = line.toUtf8();
    // The false argument turns parse exceptions off, so bad JSON gives a discarded value that
    // fails the object check below. The ordered type keeps keys as written, which lets the
    // iterator steps check their order.
    const auto json = nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    FUZZ_CHECK(json.is_object(), "line parses");
    FUZZ_CHECK(json.size() == 4, "the left-out field is absent");
    auto it = json.begin();
    FUZZ_CHECK(it.key() == "ts" && it.value() == stamp.toStdString(), "ts first");
    ++it;
    FUZZ_CHECK(it.key() == "text" && it.value() == text.toStdString(), "text given back");
    ++it;
    FUZZ_CHECK(it.key() == "n" && it.value().is_number_integer() && it.value().get<qint64>() == number,
               "number given back");
    ++it;
    FUZZ_CHECK(it.key() == "ok" && it.value().is_boolean() && it.value().get<bool>() == flag, "flag given back");
}

void checkTimestamp(qint64 msecs)
{
    // Years 1..9999, the range the fixed-width form can show.
    constexpr qint64 kFirst = -62135596800000LL;  // 0001-01-01T00:00:00Z
    constexpr qint64 kLast = 253402300799999LL;   // 9999-12-31T23:59:59.999Z
    const qint64 span = kLast - kFirst + 1;
    // The remainder takes the sign of msecs, so span is added and reduced again to land in
    // 0..span-1. For msecs = -1 this gives span-1, which maps to kLast.
    const qint64 inRange = kFirst + ((msecs % span) + span) % span;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(inRange, QTimeZone::utc());
    const QString stamp = AuditEntryWriter::timestamp(time);
    FUZZ_CHECK(stamp.size() == 24 && stamp.endsWith(QLatin1Char('Z')), "timestamp shape");
    const QDateTime back = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    FUZZ_CHECK(back.isValid() && back.toMSecsSinceEpoch() == inRange, "timestamp round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fixed header takes ten bytes: eight for the number, one for the two flag bits and one
    // for the cut limit (0 to 255).
    if (size < 10)
        return 0;
    qint64 number;
    std::memcpy(&number, data, sizeof number);
    const bool flag = data[8] & 1;
    const bool asUtf16 = data[8] & 2;
    const qsizetype limit = data[9];
    const char* rest = reinterpret_cast<const char*>(data + 10);
    const qsizetype restSize = qsizetype(size - 10);
    // The UTF-16 route can carry lone surrogates into the text, while fromUtf8 replaces invalid
    // bytes. An odd last byte is dropped: five bytes give two code units.
    const QString raw =
        asUtf16 ? QString(reinterpret_cast<const QChar*>(rest), restSize / 2) : QString::fromUtf8(rest, restSize);

    checkTimestamp(number);
    const QString stamp = AuditEntryWriter::timestamp(QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()));
    const QString text = AuditEntryWriter::cut(raw, limit);
    // The limit counts UTF-16 units, and text that was changed must keep that whole head and be
    // longer than it.
    FUZZ_CHECK(text == raw || (text.startsWith(raw.left(limit)) && text.size() > limit), "cut keeps the head");

    QString line;
    AuditEntryWriter::appendLine(line, {{"ts", stamp}, {"text", text}},
                                 {{"n", number}, {"absent", AuditEntryWriter::optional(std::nullopt)}, {"ok", flag}});
    FUZZ_CHECK(line.endsWith(QLatin1Char('\n')) && line.indexOf(QLatin1Char('\n')) == line.size() - 1,
               "exactly one line");
    FUZZ_CHECK(!line.contains(QLatin1Char('\r')), "no carriage return inside the line");
    // Tests the cut text, not raw, because a head of limit units can end in the middle of a pair.
    if (hasLoneSurrogate(text))
        checkWithQt(line, text);
    else
        checkWithNlohmann(line, text, number, flag, stamp);
    return 0;
}
