#pragma once
// Builds one audit line: a compact JSON object with keys in a fixed order. A
// general JSON library cannot write the lone surrogates that cutting a text in
// UTF-16 code units can leave, so strings are escaped here by hand.

#include <QDateTime>
#include <QString>
#include <initializer_list>
#include <optional>
#include <variant>

class AuditEntryWriter {
public:
    // A field holding std::monostate is left out of the line.
    using Value = std::variant<std::monostate, QString, qint64, bool>;
    struct Field {
        const char* key;  // ASCII key, written as is
        Value value;
    };
    static Value optional(const std::optional<QString>& text) { return text ? Value(*text) : Value(std::monostate{}); }

    // Appends `{"k":v,...}` with the keys of `head` then those of `tail`, and a
    // line feed, to `out`.
    static void appendLine(QString& out, std::initializer_list<Field> head, std::initializer_list<Field> tail = {});
    // Appends `text` as a JSON string literal, quotes included.
    static void appendString(QString& out, const QString& text);
    // `text` whole when it has at most `limit` UTF-16 code units, else its first
    // `limit` units followed by the cut mark.
    static QString cut(const QString& text, qsizetype limit);
    // UTC time with milliseconds and "Z".
    static QString timestamp(const QDateTime& time);
};
