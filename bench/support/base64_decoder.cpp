/*
 * Decodes four characters at a time into three bytes through a 256-entry lookup table built at
 * compile time. The result's exact size is fixed from the length and the trailing '=' first; whole
 * groups then go through the loop, and a padded last group is handled after it. A bad length or a
 * character outside the alphabet gives nullopt, never partial output.
 */
#include "support/base64_decoder.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& value : table)
        value = kInvalid;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

}  // namespace

std::optional<QByteArray> decodeBase64(QByteArrayView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    qsizetype padding = 0;
    if (!text.isEmpty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    // Eight characters ending in "==" give 8 / 4 * 3 - 2 = 4 bytes. Each one is written before a
    // successful return, so the buffer can start uninitialized.
    QByteArray bytes(text.size() / 4 * 3 - padding, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    const qsizetype fullGroups = (text.size() - (padding ? 4 : 0)) / 4;
    for (qsizetype group = 0; group < fullGroups; ++group, in += 4, out += 3) {
        const std::uint32_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
        if ((a | b | c | d) & 0xC0)  // kInvalid has these bits, no sextet does
            return std::nullopt;
        // "TWFu" looks up as 19, 22, 5, 46 and packs to 0x4D616E, the bytes of "Man".
        const std::uint32_t word = (a << 18) | (b << 12) | (c << 6) | d;
        out[0] = static_cast<unsigned char>(word >> 16);
        out[1] = static_cast<unsigned char>(word >> 8);
        out[2] = static_cast<unsigned char>(word);
    }
    if (padding) {
        const std::uint32_t a = kTable[in[0]], b = kTable[in[1]];
        const std::uint32_t c = padding == 1 ? kTable[in[2]] : 0;
        if ((a | b | c) & 0xC0)
            return std::nullopt;
        const std::uint32_t word = (a << 18) | (b << 12) | (c << 6);
        out[0] = static_cast<unsigned char>(word >> 16);
        if (padding == 1)
            out[1] = static_cast<unsigned char>(word >> 8);
    }
    return bytes;
}
