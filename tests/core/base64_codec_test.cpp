#include "core/base64_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Decoded(CBase64Codec& codec)
{
    return std::string(reinterpret_cast<const char*>(codec.GetDecoded()), codec.GetDecodedLength());
}

TEST(Base64Codec, EncodeStringPadsTheLastGroup)
{
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
        {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {"\xff\xfe\xfd", "//79"},
    };
    CBase64Codec codec;
    for (const auto& c : cases) {
        ASSERT_TRUE(codec.EncodeString(c.plain));
        EXPECT_STREQ(codec.GetEncoded(), c.encoded) << c.plain;
    }
    EXPECT_FALSE(codec.EncodeString(nullptr));
}

// CR LF follows every group that takes the line to the line length or beyond, also at the very end
// of the text; the padded last group is never followed by one.
TEST(Base64Codec, LineBreaks)
{
    std::vector<BYTE> bytes(57, 'x');
    CBase64Codec codec;
    ASSERT_TRUE(codec.Encode(bytes.data(), DWORD(bytes.size()), 76));
    std::string text = codec.GetEncoded();
    ASSERT_EQ(text.size(), 78u);
    EXPECT_EQ(text.substr(76), "\r\n");

    bytes.resize(58, 'x');
    ASSERT_TRUE(codec.Encode(bytes.data(), DWORD(bytes.size()), 76));
    text = codec.GetEncoded();
    EXPECT_EQ(text.size(), 82u);
    EXPECT_EQ(text.substr(76, 2), "\r\n");
    EXPECT_EQ(text.substr(78), "eA==");

    // A line length that is not a multiple of 4 breaks after the group that passes it.
    ASSERT_TRUE(codec.Encode(reinterpret_cast<const BYTE*>("abcdefghi"), 9, 10));
    EXPECT_STREQ(codec.GetEncoded(), "YWJjZGVmZ2hp\r\n");

    // Round trip of a large buffer with line breaks.
    std::vector<BYTE> big(100000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = BYTE(i * 7919 >> 3);
    }
    ASSERT_TRUE(codec.Encode(big.data(), DWORD(big.size()), 64));
    const std::string encoded = codec.GetEncoded();
    CBase64Codec decoder;
    ASSERT_TRUE(decoder.DecodeString(encoded.c_str()));
    ASSERT_EQ(decoder.GetDecodedLength(), big.size());
    EXPECT_EQ(std::memcmp(decoder.GetDecoded(), big.data(), big.size()), 0);
}

TEST(Base64Codec, DecodeAcceptedForms)
{
    const struct {
        const char* text;
        std::string plain;
    } cases[] = {
        {"YWJj", "abc"},
        {"YW Jj", "abc"},           // whitespace anywhere is dropped
        {"Y\tW\r\nJ\x0bj ", "abc"}, // bytes 7 to 13 and blanks
        {"YQ==", "a"},
        {"YQ", "a"}, // pad characters may be left out
        {"YQ=", "a"},
        {"YWI=", "ab"},
        {"YWI", "ab"},
        {"", ""},
        {"Y", ""},           // a lone last character carries no whole byte
        {"\xd9WJj", "abc"},  // a high-bit twin decodes as the character without it
        {"YQ\xbd\xbd", "a"}, // including the pad character
        {"YWJjZA==\r\n", "abcd"},
    };
    CBase64Codec codec;
    for (const auto& c : cases) {
        ASSERT_TRUE(codec.DecodeString(c.text)) << c.text;
        EXPECT_EQ(Decoded(codec), c.plain) << c.text;
    }
}

// Anything that is not base64 is refused and leaves nothing decoded, including pad characters that
// do not just fill up the last group (which used to shorten the result, even below zero).
TEST(Base64Codec, DecodeRefusesMalformedText)
{
    const char* cases[] = {
        "====", "=",    "==",    "YQ===", "Y=Q=", "Y=",       "YWJj=",   "YQ==YQ==",
        "YW=j", "YW*j", "YWJj!", "YW-j",  "YW_j", "\x80\x81", "YWJ\xa0",
    };
    CBase64Codec codec;
    for (const char* text : cases) {
        ASSERT_TRUE(codec.DecodeString("YWJj"));
        EXPECT_FALSE(codec.DecodeString(text)) << text;
        EXPECT_EQ(codec.GetDecodedLength(), 0u) << text;
        EXPECT_EQ(codec.GetDecoded()[0], 0) << text;
    }
    EXPECT_FALSE(codec.DecodeString(nullptr));
    // A zero byte inside the counted characters is not base64 either.
    EXPECT_FALSE(codec.Decode("YW\0j", 4));
}

// The codec's own buffers may be passed back in as input.
TEST(Base64Codec, OwnBuffersAsInput)
{
    CBase64Codec codec;
    ASSERT_TRUE(codec.EncodeString("abc"));
    ASSERT_TRUE(codec.Decode(codec.GetEncoded(), 4));
    EXPECT_EQ(Decoded(codec), "abc");
    ASSERT_TRUE(codec.Encode(codec.GetDecoded(), codec.GetDecodedLength(), 0));
    EXPECT_STREQ(codec.GetEncoded(), "YWJj");
}

TEST(Base64Codec, BuffersGrowInPageSteps)
{
    CBase64Codec codec;
    ASSERT_TRUE(codec.AllocDecoded(10));
    BYTE* first = codec.GetDecoded();
    first[4095] = 0x55; // the step is 4 KiB, always more than asked
    ASSERT_TRUE(codec.AllocDecoded(4095));
    EXPECT_EQ(codec.GetDecoded(), first);
    EXPECT_EQ(first[4095], 0); // cleared
    EXPECT_EQ(codec.GetDecodedLength(), 0u);
    ASSERT_TRUE(codec.AllocDecoded(4096)); // needs 8 KiB now
    codec.GetDecoded()[8191] = 1;

    ASSERT_TRUE(codec.SetEncodedInput(" a b\n", 5));
    EXPECT_STREQ(codec.GetEncoded(), "ab");
}

TEST(Base64Codec, Quanta)
{
    CBase64Codec codec;
    const BYTE group[3] = {'M', 'a', 'n'};
    BYTE values[4];
    codec.SplitQuantum(group, values);
    EXPECT_EQ(values[0], 19);
    EXPECT_EQ(values[1], 22);
    EXPECT_EQ(values[2], 5);
    EXPECT_EQ(values[3], 46);
    char out[5] = {};
    codec.EncodeQuantum(group, out);
    EXPECT_STREQ(out, "TWFu");
    BYTE bytes[3];
    codec.JoinQuantum(values, bytes);
    EXPECT_EQ(std::memcmp(bytes, group, 3), 0);

    const BYTE allOnes[4] = {63, 63, 63, 63};
    EXPECT_EQ(codec.DecodeQuantum(allOnes, bytes), 0); // counts bytes other than 255
    EXPECT_EQ(codec.DecodeQuantum(values, bytes), 3);

    EXPECT_TRUE(codec.IsWhitespace(7));
    EXPECT_TRUE(codec.IsWhitespace(13));
    EXPECT_TRUE(codec.IsWhitespace(' '));
    EXPECT_FALSE(codec.IsWhitespace(14));
    EXPECT_FALSE(codec.IsWhitespace(6));
}

TEST(MallocBuffer, FreesItsBlock)
{
    CMallocBuffer empty; // freeing null is harmless
    CMallocBuffer buffer(std::malloc(32));
    ASSERT_NE(buffer.Get(), nullptr);
    buffer.Reset(std::malloc(64)); // the first block is freed (ASan reports a leak otherwise)
    ASSERT_NE(buffer.Get(), nullptr);
}

} // namespace
