/*
 * Checks the AES encryptor and decryptor. Key lengths map to round counts, and the published
 * example vectors must encrypt and then decrypt in place back to the plain text. In the buffer
 * form, whole 16-byte blocks go through AES, and each trailing byte is substituted through a byte
 * table whose decipher table inverts it. An unsupported key length or a null key gives an object
 * that reports itself not valid.
 */
#include "link/block_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns each pair of hex digits into one byte. A trailing odd digit is ignored, because the loop
// needs two characters left.
std::vector<BYTE> FromHex(const std::string& hex)
{
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// FIPS-197 appendix C: the example vectors for the three key lengths.
TEST(BlockCipherTest, Fips197ExampleVectors)
{
    struct Case {
        const char* key;
        const char* cipher;
        int rounds;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    const std::vector<BYTE> plain = FromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        const std::vector<BYTE> key = FromHex(c.key);
        // The key length in bytes picks the schedule: 16, 24 and 32 give 10, 12 and 14 rounds.
        CAESEncryptor encryptor(key.data(), static_cast<int>(key.size()));
        CAESDecryptor decryptor(key.data(), static_cast<int>(key.size()));
        ASSERT_TRUE(encryptor.IsValid() && decryptor.IsValid()) << c.key;
        EXPECT_EQ(encryptor.GetRounds(), c.rounds);
        std::vector<BYTE> block(16);
        encryptor.EncryptBlock(plain.data(), block.data());
        EXPECT_EQ(block, FromHex(c.cipher)) << c.key;
        decryptor.DecryptBlock(block.data()); // in place
        EXPECT_EQ(block, plain) << c.key;
        EXPECT_EQ(encryptor.GetBlockSize(), 16);
    }
}

TEST(BlockCipherTest, BuffersAreWholeBlocksAndASubstitutedTail)
{
    const std::vector<BYTE> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    CAESEncryptor encryptor(key.data(), 16);
    CAESDecryptor decryptor(key.data(), 16);
    // The lengths cover an empty buffer, tail bytes only (1 and 15), exactly one block, and 40,
    // which is two blocks plus an 8-byte tail.
    for (size_t length : {0u, 1u, 15u, 16u, 40u}) {
        std::vector<BYTE> plain(length);
        for (size_t i = 0; i < length; ++i) {
            plain[i] = static_cast<BYTE>(i * 7 + 3);
        }
        std::vector<BYTE> sealed(length);
        encryptor.EncryptBuffer(sealed.data(), plain.data(), length);
        // The whole blocks are AES; the tail bytes are each their table entry.
        const size_t whole = length / 16 * 16;
        for (size_t at = 0; at < whole; at += 16) {
            BYTE block[16];
            encryptor.EncryptBlock(plain.data() + at, block);
            EXPECT_EQ(std::vector<BYTE>(block, block + 16),
                      std::vector<BYTE>(sealed.begin() + at, sealed.begin() + at + 16));
        }
        // For length 40, whole is 32, so bytes 32 to 39 are each checked against the tail table.
        for (size_t i = whole; i < length; ++i) {
            EXPECT_EQ(sealed[i], GetTailEncipherTable()[plain[i]]) << length << " at " << i;
        }
        // DecryptBuffer works in place and must undo both parts, restoring the original bytes for
        // every length.
        decryptor.DecryptBuffer(sealed.data(), length);
        EXPECT_EQ(sealed, plain) << length;
    }
}

TEST(BlockCipherTest, TailTablesAreInversePermutations)
{
    // No forward value may appear twice, so the 256 entries form a permutation. The decipher table
    // must map each value back to its index.
    std::vector<bool> seen(256, false);
    for (int i = 0; i < 256; ++i) {
        const BYTE forward = GetTailEncipherTable()[static_cast<size_t>(i)];
        EXPECT_FALSE(seen[forward]) << i;
        seen[forward] = true;
        EXPECT_EQ(GetTailDecipherTable()[forward], i);
    }
}

TEST(BlockCipherTest, UnsupportedKeyLengthsMakeNoCipher)
{
    // 20 and 0 are not AES key lengths, and a null key is refused even with a valid length.
    const BYTE key[20] = {};
    EXPECT_FALSE(CAESEncryptor(key, 20).IsValid());
    EXPECT_FALSE(CAESDecryptor(key, 0).IsValid());
    EXPECT_FALSE(CAESEncryptor(nullptr, 16).IsValid());
}

} // namespace
