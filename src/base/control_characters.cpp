#include "base/control_characters.h"

namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Characters that end a line for some readers (LINE and PARAGRAPH SEPARATOR) or
// reorder the text shown after them (the bidirectional marks, embeddings,
// overrides and isolates): a log line holding one can show another text than it
// holds.
bool isLineOrDirectionControl(char16_t c)
{
    return c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool isLogControl(char16_t c) { return isControl(c) || isLineOrDirectionControl(c); }

// Pads to two lowercase hex digits: 0x07 gives "\x07" and 0x9b gives "\x9b". Two always suffice
// here, since isControl() accepts nothing above 0x9f.
QString hexEscape(char16_t c) { return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')); }

// Each control character replaced by what `replace` makes of it; text without
// any is returned as it is, without a copy.
template <typename IsSpecial, typename Replace>
QString replaceControls(const QString& text, IsSpecial isSpecial, Replace replace)
{
    qsizetype first = 0;
    while (first < text.size() && !isSpecial(text[first].unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isSpecial(c))
            out += replace(c);
        else
            out += text[i];
    }
    return out;
}

}  // namespace

QString visibleControlCharacters(const QString& text)
{
    return replaceControls(text, isControl, [](char16_t c) -> QString {
        switch (c) {
        case 0x1b: return QStringLiteral("␛");
        case '\r': return QStringLiteral("⏎");
        case '\n': return QStringLiteral("␊");
        case 0x7f: return QStringLiteral("␡");
        default: break;
        }
        // U+2400 onwards pictures the C0 characters in their order.
        if (c < 0x20)
            return QString(QChar(char16_t(0x2400 + c)));
        return hexEscape(c);
    });
}

QString escapedControlCharacters(const QString& text)
{
    return replaceControls(text, isLogControl, [](char16_t c) -> QString {
        switch (c) {
        case '\r': return QStringLiteral("\\r");
        case '\n': return QStringLiteral("\\n");
        case '\t': return QStringLiteral("\\t");
        default: break;
        }
        if (isLineOrDirectionControl(c))
            return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        return hexEscape(c);
    });
}
