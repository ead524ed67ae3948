#include "core/checksum.h"

#include "tests/support/platform_hex_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using reelo::test::HexText;

std::string DigestHex(const void* data, size_t length)
{
    BYTE digest[16];
    ComputeMD5(data, length, digest);
    return HexText(digest, 16);
}

ULONGLONG SlowSum(const std::vector<uint8_t>& data, size_t offset, size_t length)
{
    ULONGLONG sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum += data[offset + i];
    }
    return sum;
}

TEST(ByteSum, KnownValues)
{
    EXPECT_EQ(ByteSum("abc", 3), 294u);
    EXPECT_EQ(ByteSum("abc", 0), 0u);
    EXPECT_EQ(ByteSum(nullptr, 100), 0u);

    // The largest frame: the stored checksum is the low 32 bits of the sum.
    std::vector<uint8_t> frame(31457280, 0xFF);
    const ULONGLONG sum = ByteSum(frame.data(), frame.size());
    EXPECT_EQ(sum, 8021606400ull);
    EXPECT_EQ(static_cast<DWORD>(sum), 3726639104u);
}

// Every start alignment and every tail length of the wide loop against a byte-by-byte sum.
TEST(ByteSum, AnyAlignmentAndLength)
{
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + 17);
    }
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length + offset <= 300; ++length) {
            ASSERT_EQ(ByteSum(data.data() + offset, length), SlowSum(data, offset, length))
                << "offset " << offset << " length " << length;
        }
    }
}

TEST(ComputeMD5, Rfc1321Digests)
{
    EXPECT_EQ(DigestHex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DigestHex(nullptr, 5), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DigestHex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
}

// The lengths where the padding needs one more block, checked against the digests that md5sum
// gives for that many bytes of 'a'.
TEST(ComputeMD5, PaddingBoundaries)
{
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'a');
        EXPECT_EQ(DigestHex(text.data(), text.size()), c.digest) << c.length;
    }
}

TEST(ComputeMD5, StringForms)
{
    EXPECT_EQ(MD5StringUpper("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(MD5StringLower("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5StringLower(""), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
