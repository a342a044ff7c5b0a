#include "services/engineer/output_frame.h"

#include <algorithm>

namespace {

constexpr char16_t kPrefix[] = u"{\"type\":\"OUTPUT\",\"data\":\"";
constexpr char16_t kSuffix[] = u"\"}";
constexpr qsizetype kPrefixSize = sizeof kPrefix / sizeof kPrefix[0] - 1;
constexpr qsizetype kSuffixSize = sizeof kSuffix / sizeof kSuffix[0] - 1;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char16_t* encodeBase64(const uchar* in, qsizetype size, char16_t* out)
{
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const quint32 triple = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
        *out++ = char16_t(kAlphabet[triple >> 18]);
        *out++ = char16_t(kAlphabet[(triple >> 12) & 0x3F]);
        *out++ = char16_t(kAlphabet[(triple >> 6) & 0x3F]);
        *out++ = char16_t(kAlphabet[triple & 0x3F]);
    }
    if (const qsizetype rest = size - i; rest > 0) {
        const quint32 triple = quint32(in[i]) << 16 | (rest == 2 ? quint32(in[i + 1]) << 8 : 0);
        *out++ = char16_t(kAlphabet[triple >> 18]);
        *out++ = char16_t(kAlphabet[(triple >> 12) & 0x3F]);
        *out++ = rest == 2 ? char16_t(kAlphabet[(triple >> 6) & 0x3F]) : u'=';
        *out++ = u'=';
    }
    return out;
}

}  // namespace

const QString& OutputFrameBuilder::build(QByteArrayView chunk)
{
    const qsizetype encoded = (chunk.size() + 2) / 3 * 4;
    // The socket converts the text and keeps no reference to it, so the buffer
    // is not shared here and resizing it keeps its allocation.
    m_text.resize(kPrefixSize + encoded + kSuffixSize);
    char16_t* out = reinterpret_cast<char16_t*>(m_text.data());
    out = std::copy_n(kPrefix, kPrefixSize, out);
    out = encodeBase64(reinterpret_cast<const uchar*>(chunk.data()), chunk.size(), out);
    std::copy_n(kSuffix, kSuffixSize, out);
    return m_text;
}
