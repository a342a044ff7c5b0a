#pragma once
// Builds one audit line: a compact JSON object with keys in a fixed order, as
// UTF-8. A general JSON library cannot write the lone surrogates that cutting a
// text in UTF-16 code units can leave, so strings are escaped here by hand, a
// stretch of characters that need no escaping at a time. Static functions; the
// caller owns the buffer.
// Thread: any (no state of its own).
// Callbacks: none.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <initializer_list>
#include <optional>
#include <variant>

class AuditEntryWriter {
public:
    // Well-formed UTF-8 written as the text it encodes, without decoding it first
    // (terminal output arrives as UTF-8 and is large).
    struct Utf8Text {
        QByteArrayView bytes;
    };
    // A field holding std::monostate is left out of the line.
    using Value = std::variant<std::monostate, QString, qint64, bool, Utf8Text>;
    struct Field {
        const char* key;  // ASCII key, written as is
        Value value;
    };
    static Value optional(const std::optional<QString>& text) { return text ? Value(*text) : Value(std::monostate{}); }

    // Appends `{"k":v,...}` with the keys of `head` then those of `tail`, and a
    // line feed, to `out`.
    static void appendLine(QByteArray& out, std::initializer_list<Field> head, std::initializer_list<Field> tail = {});
    static void appendLine(QString& out, std::initializer_list<Field> head, std::initializer_list<Field> tail = {});
    // Appends `text` as a JSON string literal, quotes included.
    static void appendString(QByteArray& out, QStringView text);
    static void appendString(QString& out, const QString& text);
    // The same literal for the text that `utf8` encodes; `utf8` must be
    // well-formed (QByteArrayView::isValidUtf8).
    static void appendUtf8String(QByteArray& out, QByteArrayView utf8);
    // `text` whole when it has at most `limit` UTF-16 code units, else its first
    // `limit` units followed by the cut mark.
    static QString cut(const QString& text, qsizetype limit);
    // UTC time with milliseconds and "Z".
    static QString timestamp(const QDateTime& time);
};
