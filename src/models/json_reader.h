#pragma once
// Reading JSON that arrives from outside (link frames, stored files). Every
// reader in the program follows one rule, kept here: a missing or null field
// takes its default, a field of any other JSON type than expected spoils the
// whole message, which is then dropped without an answer. Built on the stack
// by whoever decodes one message; it only borrows the object.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// How deeply arrays and objects may nest in anything read from outside. Real
// messages and files need a handful of levels; a value thousands deep would
// overflow the stack wherever it is copied, compared or printed recursively.
constexpr int kMaxJsonDepth = 64;

// The value in `text`, or a discarded value (is_discarded()) when the text is
// not JSON or nests deeper than kMaxJsonDepth. Never throws; a value too deep
// is refused before any of it is built.
nlohmann::json parseJson(std::string_view text);

// A link message: a JSON object whose "type" is text.
struct TypedMessage {
    nlohmann::json message;
    std::string type;
};

// The message in `text`, or none when it is not JSON, not an object or has no
// text "type" (each link drops such a frame).
std::optional<TypedMessage> parseTypedMessage(std::string_view text);

// False when arrays and objects in `text` nest deeper than `maxDepth` (or close
// more than they open, which no JSON does); brackets inside strings do not count.
bool jsonDepthWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

class JsonReader {
public:
    // Anything but an object is spoilt from the start.
    explicit JsonReader(const nlohmann::json& object);

    // False once any field read so far had the wrong type (or the value is no
    // object); the values read are then meaningless.
    bool ok() const { return !m_bad; }

    // A string field; none when missing or null.
    std::optional<QString> optionalText(const char* key);
    QString text(const char* key, const QString& fallback = QString());
    // Any JSON number, truncated towards zero and clamped to 64 bits so that a
    // hostile number cannot overflow the conversion.
    std::optional<qint64> optionalInteger(const char* key);
    qint64 integer(const char* key, qint64 fallback = 0);
    // Only whole numbers; a fraction counts as the wrong type.
    std::optional<qint64> optionalWholeNumber(const char* key);
    std::optional<double> optionalNumber(const char* key);
    std::optional<bool> optionalBool(const char* key);
    // True only for a JSON true; a flag of any other type is simply not set
    // and spoils nothing.
    bool flag(const char* key) const;
    // An object field, borrowed from the message; none when missing or null.
    const nlohmann::json* optionalObject(const char* key);

    // The same conversion for a value at hand: none when it is no number.
    static std::optional<qint64> truncatedInteger(const nlohmann::json& value);

private:
    // The field's value when present and not null; nullptr otherwise.
    const nlohmann::json* find(const char* key) const;
    // Marks the message spoilt when `value` fails `typeOk`.
    template <typename Check>
    const nlohmann::json* field(const char* key, Check typeOk);

    const nlohmann::json& m_object;
    bool m_bad;
};
