// The secure random source: every byte asked for is drawn (a large request is
// filled to its end, not only its first chunk), and digits are uniform.
#include "platform/secure_random.h"

#include <array>
#include <gtest/gtest.h>

namespace {

class SecureRandomBytes : public testing::TestWithParam<int> {};

TEST_P(SecureRandomBytes, FillsEveryByteAskedFor)
{
    const int count = GetParam();
    const QByteArray bytes = secureRandomBytes(count);
    ASSERT_EQ(bytes.size(), count);
    if (count < 4096)
        return;
    // Each quarter on its own: a tail left as the allocator gave it (zeros)
    // would make one value far more common there than the rest.
    const int quarter = count / 4;
    for (int part = 0; part < 4; ++part) {
        std::array<int, 256> seen{};
        for (int i = part * quarter; i < (part + 1) * quarter; ++i)
            ++seen[static_cast<unsigned char>(bytes[i])];
        const int expected = quarter / 256;
        for (int value = 0; value < 256; ++value)
            EXPECT_LT(seen[value], expected * 2) << "quarter " << part << ", byte value " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, SecureRandomBytes, testing::Values(0, 1, 16, 257, 1 << 16, 3 << 20),
                         [](const testing::TestParamInfo<int>& info) { return "Bytes" + std::to_string(info.param); });

TEST(SecureRandomBytesDraws, TwoDrawsDiffer) { EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16)); }

TEST(SecureRandomDigit, GivesEachDigitAboutEquallyOften)
{
    std::array<int, 10> seen{};
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; ++i) {
        const int digit = secureRandomDigit();
        ASSERT_GE(digit, 0);
        ASSERT_LE(digit, 9);
        ++seen[digit];
    }
    // 2000 expected each, give or take about 45: a stuck source or a digit
    // never drawn falls far outside.
    for (int digit = 0; digit < 10; ++digit)
        EXPECT_NEAR(seen[digit], kDraws / 10, 300) << "digit " << digit;
}

}  // namespace
