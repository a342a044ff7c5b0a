// The upload digest: known answers, whatever the pieces the bytes arrive in,
// and a digest finished once.
#include "platform/sha256_digest.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct DigestCase {
    const char* name;
    QByteArray bytes;
    std::vector<int> pieces;  // sizes to feed in turn; the rest in one piece
    const char* hex;
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

class Sha256DigestAnswers : public testing::TestWithParam<DigestCase> {};

TEST_P(Sha256DigestAnswers, MatchesTheKnownDigest)
{
    const DigestCase& c = GetParam();
    Sha256Digest digest;
    ASSERT_TRUE(digest.ok()) << "OpenSSL could not be loaded";
    qsizetype at = 0;
    for (int size : c.pieces) {
        digest.add(c.bytes.constData() + at, size);
        at += size;
    }
    digest.add(c.bytes.constData() + at, c.bytes.size() - at);
    const std::optional<QByteArray> result = digest.finish();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toHex().toStdString(), c.hex);
    EXPECT_FALSE(digest.finish().has_value()) << "a digest is finished once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sha256DigestAnswers,
    testing::Values(
        DigestCase{"Empty", QByteArray(), {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", QByteArray("abc"), {}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"AbcByteByByte",
                   QByteArray("abc"),
                   {1, 1, 0, 1},
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"MillionAInUnevenPieces",
                   QByteArray(1000000, 'a'),
                   {1, 63, 64, 65, 4096, 1 << 19},
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

}  // namespace
