#include "models/json_reader.h"

#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The text whole: QString::fromUtf8 drops a leading byte-order mark, which in a
// message is a character like any other (the start of a file's content, say).
QString wholeUtf8(const std::string& bytes)
{
    // Stateless makes each call complete in itself: a sequence cut off at the end is not held back
    // for more input.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

}  // namespace

bool jsonDepthWithin(std::string_view text, int maxDepth)
{
    // One pass over the bytes, cheaper than the parse it saves: the parser
    // itself would build the whole value before anything could look at it.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // An escape covers exactly one character, so in "a\"]" the inner quote does not end the
        // string and the bracket is not counted.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, [[[ fails at its third bracket.
            if (++depth > maxDepth)
                return false;
        } else if ((c == ']' || c == '}') && --depth < 0) {
            return false;
        }
    }
    // Brackets left open pass here; the parser rejects them.
    return true;
}

nlohmann::json parseJson(std::string_view text)
{
    if (!jsonDepthWithin(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // The last argument turns exceptions off, so bad text yields a discarded value, just as text
    // too deep does.
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

std::optional<TypedMessage> parseTypedMessage(std::string_view text)
{
    nlohmann::json message = parseJson(text);
    if (!message.is_object())
        return std::nullopt;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return std::nullopt;
    std::string typeText = type->get<std::string>();
    return TypedMessage{std::move(message), std::move(typeText)};
}

JsonReader::JsonReader(const nlohmann::json& object) : m_object(object), m_bad(!object.is_object()) {}

const nlohmann::json* JsonReader::find(const char* key) const
{
    if (m_bad)
        return nullptr;
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Null stands for absent, null, wrong type or already spoilt; only m_bad tells a spoilt message
// from a missing field.
template <typename Check>
const nlohmann::json* JsonReader::field(const char* key, Check typeOk)
{
    const nlohmann::json* value = find(key);
    if (value && !typeOk(*value)) {
        m_bad = true;
        return nullptr;
    }
    return value;
}

std::optional<QString> JsonReader::optionalText(const char* key)
{
    const nlohmann::json* value = field(key, [](const nlohmann::json& v) { return v.is_string(); });
    if (!value)
        return std::nullopt;
    return wholeUtf8(value->get_ref<const std::string&>());
}

QString JsonReader::text(const char* key, const QString& fallback) { return optionalText(key).value_or(fallback); }

std::optional<qint64> JsonReader::truncatedInteger(const nlohmann::json& value)
{
    constexpr auto kMax = std::numeric_limits<qint64>::max();
    // Tested first because is_number_integer() also holds for unsigned values, and one above the
    // signed maximum would wrap to a negative: 18446744073709551615 becomes 9223372036854775807
    // here.
    if (value.is_number_unsigned())
        return qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(), std::uint64_t(kMax)));
    if (value.is_number_integer())
        return qint64(value.get<std::int64_t>());
    if (value.is_number_float()) {
        // Clamped before conversion; 9.2e18 is the largest round value below 2^63.
        constexpr double kLimit = 9.2e18;
        // -2.7 gives -2, and 1e300 gives 9200000000000000000.
        return qint64(std::clamp(std::trunc(value.get<double>()), -kLimit, kLimit));
    }
    return std::nullopt;
}

std::optional<qint64> JsonReader::optionalInteger(const char* key)
{
    const nlohmann::json* value = field(key, [](const nlohmann::json& v) { return v.is_number(); });
    return value ? truncatedInteger(*value) : std::nullopt;
}

qint64 JsonReader::integer(const char* key, qint64 fallback) { return optionalInteger(key).value_or(fallback); }

std::optional<qint64> JsonReader::optionalWholeNumber(const char* key)
{
    // 5 passes, but 5.0 is stored as a float and spoils the message.
    const nlohmann::json* value = field(key, [](const nlohmann::json& v) { return v.is_number_integer(); });
    return value ? truncatedInteger(*value) : std::nullopt;
}

std::optional<double> JsonReader::optionalNumber(const char* key)
{
    const nlohmann::json* value = field(key, [](const nlohmann::json& v) { return v.is_number(); });
    return value ? std::optional<double>(value->get<double>()) : std::nullopt;
}

std::optional<bool> JsonReader::optionalBool(const char* key)
{
    const nlohmann::json* value = field(key, [](const nlohmann::json& v) { return v.is_boolean(); });
    return value ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

bool JsonReader::flag(const char* key) const
{
    // Goes through find() rather than field(), so a wrong type leaves m_bad alone.
    const nlohmann::json* value = find(key);
    return value && value->is_boolean() && value->get<bool>();
}

const nlohmann::json* JsonReader::optionalObject(const char* key)
{
    return field(key, [](const nlohmann::json& v) { return v.is_object(); });
}
