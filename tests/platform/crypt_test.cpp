/*
 * Tests the MD5 and RC4 primitives against published vectors, then the CryptoAPI-style layer built
 * on them. The CryptApi fixture acquires a provider in SetUp and releases it in TearDown; HashOf
 * creates an MD5 hash and feeds it text, and Encipher derives an RC4 key from such a hash and
 * encrypts in place. Derived keys are checked by running RC4 directly under the raw key the
 * provider rules predict. Further tests cover the length-query and ERROR_MORE_DATA protocol, the
 * HRESULT values left as the last error, and a provider made unavailable.
 */
#include "platform/crypt/crypt_api.h"
#include "platform/crypt/md5.h"
#include "platform/crypt/rc4.h"
#include "platform/win32/last_error.h"

#include "tests/support/platform_hex_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using reelo::test::HexText;

using platform::crypt::Md5;
using platform::crypt::Md5Digest;
using platform::crypt::Rc4;

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    // Reads two hex digits per byte; a trailing odd digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Md5Hex(const std::string& text)
{
    uint8_t digest[16];
    Md5Digest(text.data(), text.size(), digest);
    return HexText(digest, 16);
}

DWORD LastError(HRESULT code)
{
    // Failures store the HRESULT's bit pattern as the last-error DWORD, so expected codes need the
    // same cast to compare equal.
    return static_cast<DWORD>(code);
}

// RFC 1321, appendix A.5.
TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.digest) << '"' << c.text << '"';
    }
}

// Feeding a message in pieces of every size from 1 to 130 bytes gives the one-call digest, for
// lengths around the block and padding boundaries.
TEST(Md5, IncrementalMatchesOneCall)
{
    // The byte values vary across the buffer, so a dropped or misordered piece changes the digest.
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // At 55 and 56 bytes the padding and 8-byte length stop fitting in one 64-byte block; 63 to
    // 65, 119, 120 and 128 cover block and two-block edges.
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
        uint8_t expected[16];
        Md5Digest(data.data(), length, expected);
        // Pieces run up to 130 bytes, longer than two blocks, and std::min makes the last piece
        // shorter when the length is not a multiple of the piece size.
        for (size_t piece = 1; piece <= 130; ++piece) {
            Md5 md5;
            for (size_t at = 0; at < length; at += piece) {
                md5.Update(data.data() + at, std::min(piece, length - at));
            }
            uint8_t digest[16];
            md5.Final(digest);
            ASSERT_EQ(HexText(digest, 16), HexText(expected, 16))
                << "length " << length << " piece " << piece;
        }
    }
}

// Wikipedia's classic examples and the first 32 bytes of RFC 6229 for the 40-bit key 0102030405.
TEST(Rc4, PublishedVectors)
{
    const struct {
        std::string key;
        std::string plain;
        const char* cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
        {std::string("\x01\x02\x03\x04\x05", 5), std::string(32, '\0'),
         "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
    };
    for (const auto& c : cases) {
        // A fresh Rc4 is made for each case because the key stream advances with every byte
        // processed.
        Rc4 rc4(reinterpret_cast<const uint8_t*>(c.key.data()), c.key.size());
        std::vector<uint8_t> out(c.plain.size());
        rc4.Process(reinterpret_cast<const uint8_t*>(c.plain.data()), out.data(), out.size());
        EXPECT_EQ(HexText(out.data(), out.size()), c.cipher) << c.key;
    }
}

class CryptApi : public ::testing::Test {
protected:
    // If no provider can be acquired, the ASSERT in SetUp stops the test before its body runs.
    void SetUp() override { ASSERT_TRUE(CryptAcquireContext(&m_prov, nullptr, nullptr, PROV_RSA_FULL, 0)); }
    void TearDown() override { EXPECT_TRUE(CryptReleaseContext(m_prov, 0)); }

    HCRYPTHASH HashOf(const std::string& text)
    {
        HCRYPTHASH hash = 0;
        // EXPECT is used here because ASSERT cannot be used in a function that returns a value; a
        // failure is still recorded.
        EXPECT_TRUE(CryptCreateHash(m_prov, CALG_MD5, 0, 0, &hash));
        EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size()), 0));
        return hash;
    }

    // Enciphers text with a key derived from the MD5 of passPhrase with the given flags.
    std::string Encipher(const std::string& passPhrase, DWORD flags, const std::string& text)
    {
        HCRYPTHASH hash = HashOf(passPhrase);
        HCRYPTKEY key = 0;
        // The key length in bits goes in the upper 16 bits of flags, so 128u << 16 asks for 128
        // bits.
        EXPECT_TRUE(CryptDeriveKey(m_prov, CALG_RC4, hash, flags, &key));
        std::vector<BYTE> data(text.begin(), text.end());
        DWORD length = DWORD(data.size());
        // The buffer size equals the data length because RC4 does not change the length.
        EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, DWORD(data.size())));
        EXPECT_TRUE(CryptDestroyKey(key));
        EXPECT_TRUE(CryptDestroyHash(hash));
        // Key and hash are destroyed before returning, so each Encipher call leaves no handles
        // behind.
        return HexText(data.data(), data.size());
    }

    // RC4 of text under the given raw key.
    static std::string Rc4Hex(const std::vector<uint8_t>& key, const std::string& text)
    {
        Rc4 rc4(key.data(), key.size());
        std::vector<uint8_t> out(text.size());
        rc4.Process(reinterpret_cast<const uint8_t*>(text.data()), out.data(), out.size());
        return HexText(out.data(), out.size());
    }

    HCRYPTPROV m_prov = 0;
};

TEST_F(CryptApi, HashValueAndSize)
{
    HCRYPTHASH hash = HashOf("ab");
    // Hashing "ab" and then "c" must give the digest of "abc" from the RFC suite.
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("c"), 1, 0));

    DWORD size = 0;
    DWORD sizeLength = sizeof size;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0));
    EXPECT_EQ(size, 16u);

    DWORD length = 0;
    // A null buffer returns only the needed size in length.
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &length, 0)); // length query
    EXPECT_EQ(length, 16u);
    BYTE value[16];
    length = 8;
    // A short buffer fails with ERROR_MORE_DATA and writes the needed 16 back into length, so the
    // next call can use it as it is.
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(length, 16u);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
    EXPECT_EQ(HexText(value, 16), "900150983cd24fb0d6963f7d28e17f72");

    // A finished hash takes no more data.
    EXPECT_FALSE(CryptHashData(hash, value, 1, 0));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_HASH_STATE));
    EXPECT_TRUE(CryptDestroyHash(hash));
}

// The RC4 key is the first keylen/8 bytes of the hash value; a 40-bit key (also the default when
// the flags give no length) is followed by 11 zero salt bytes unless CRYPT_NO_SALT.
TEST_F(CryptApi, DerivedKeysFollowTheProviderRules)
{
    const std::string passPhrase = "TRX-PANOD";
    const std::string text = "some stored setting";
    const std::vector<uint8_t> digest = FromHex("299f0e33c358d7560375345432660fb0"); // md5sum of the phrase

    // The salted 40-bit key is the first 5 digest bytes followed by 11 zeros, 16 bytes in all.
    std::vector<uint8_t> salted40(digest.begin(), digest.begin() + 5);
    salted40.resize(16, 0);
    const std::vector<uint8_t> unsalted40(digest.begin(), digest.begin() + 5);
    // 56 bits is 7 bytes, with no salt.
    const std::vector<uint8_t> key56(digest.begin(), digest.begin() + 7);

    // A 128-bit key uses the whole 16-byte digest.
    EXPECT_EQ(Encipher(passPhrase, 128u << 16, text), Rc4Hex(digest, text));
    EXPECT_EQ(Encipher(passPhrase, 0, text), Rc4Hex(salted40, text));
    EXPECT_EQ(Encipher(passPhrase, 40u << 16, text), Rc4Hex(salted40, text));
    EXPECT_EQ(Encipher(passPhrase, (40u << 16) | CRYPT_NO_SALT, text), Rc4Hex(unsalted40, text));
    EXPECT_EQ(Encipher(passPhrase, 56u << 16, text), Rc4Hex(key56, text));
    EXPECT_EQ(kDefaultRc4KeyBits, 40u);
}

TEST_F(CryptApi, EncryptDecryptRoundTripWithLengthQuery)
{
    HCRYPTHASH hash = HashOf("pass phrase");
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptDeriveKey(m_prov, CALG_RC4, hash, 128u << 16, &key));

    std::string text(3000, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = char(i * 13);
    }
    DWORD needed = DWORD(text.size());
    // Null data makes this a length query: needed comes back as the output size for text.size()
    // input bytes.
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &needed, 0));
    EXPECT_EQ(needed, text.size()); // a stream cipher keeps the length

    std::vector<BYTE> data(text.begin(), text.end());
    DWORD length = DWORD(data.size());
    // The buffer size passed is one byte short, so the call fails and leaves data as it was.
    EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, length - 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(std::string(data.begin(), data.end()), text); // untouched

    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, length));
    EXPECT_NE(std::string(data.begin(), data.end()), text);

    // A final call restarts the key stream, so a message enciphered in two pieces (the first not
    // final) gives the same bytes.
    std::vector<BYTE> pieces(text.begin(), text.end());
    DWORD first = 1000;
    DWORD second = DWORD(text.size()) - first;
    // first and second are in-out: each holds the bytes to process and comes back holding the
    // bytes produced.
    ASSERT_TRUE(CryptEncrypt(key, 0, FALSE, 0, pieces.data(), &first, first));
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, pieces.data() + 1000, &second, second));
    // This equals the one-call result because the earlier final call restarted the key stream
    // before the first piece, and the non-final first piece lets the second continue the same
    // stream.
    EXPECT_EQ(pieces, data);

    // Decryption is the same RC4 pass; the final second piece restarted the stream, so it lines up
    // with the start of the ciphertext.
    ASSERT_TRUE(CryptDecrypt(key, 0, TRUE, 0, data.data(), &length));
    EXPECT_EQ(std::string(data.begin(), data.end()), text);

    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_TRUE(CryptDestroyHash(hash));
}

TEST_F(CryptApi, ErrorsUseCryptoApiCodes)
{
    HCRYPTHASH hash = 0;
    // RC4 is not a hash algorithm, and a provider handle one past the acquired one is unknown.
    EXPECT_FALSE(CryptCreateHash(m_prov, CALG_RC4, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_ALGID));
    EXPECT_FALSE(CryptCreateHash(m_prov + 1, CALG_MD5, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_UID));

    hash = HashOf("x");
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptDeriveKey(m_prov, CALG_MD5, hash, 0, &key));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_ALGID));
    // A request for a 256-bit key is refused with NTE_BAD_FLAGS.
    EXPECT_FALSE(CryptDeriveKey(m_prov, CALG_RC4, hash, 256u << 16, &key));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_FLAGS));
    EXPECT_FALSE(CryptDeriveKey(m_prov, CALG_RC4, hash + 1, 0, &key));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_HASH));

    DWORD length = 0;
    BYTE byte = 0;
    // 12345 is a key handle that was never issued.
    EXPECT_FALSE(CryptEncrypt(12345, 0, TRUE, 0, &byte, &length, 1));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_KEY));
    // 99 is not a known hash parameter, so the call fails with NTE_BAD_TYPE.
    EXPECT_FALSE(CryptGetHashParam(hash, 99, &byte, &length, 0));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_TYPE));

    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptDestroyHash(hash)); // handles are not reused
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_HASH));

    HCRYPTPROV other = 0;
    // Provider type 24 is refused with NTE_PROV_TYPE_NOT_DEF.
    EXPECT_FALSE(CryptAcquireContext(&other, nullptr, nullptr, 24, 0));
    EXPECT_EQ(GetLastError(), LastError(NTE_PROV_TYPE_NOT_DEF));
    // Both flags are accepted with PROV_RSA_FULL, and each context is released straight away.
    for (DWORD flags : {CRYPT_NEWKEYSET, CRYPT_VERIFYCONTEXT}) {
        ASSERT_TRUE(CryptAcquireContext(&other, nullptr, nullptr, PROV_RSA_FULL, flags));
        EXPECT_TRUE(CryptReleaseContext(other, 0));
    }
    // other was already released in the loop, so releasing it again fails.
    EXPECT_FALSE(CryptReleaseContext(other, 0));
    EXPECT_EQ(GetLastError(), LastError(NTE_BAD_UID));
}

TEST(CryptProvider, UnavailableProviderFailsToAcquire)
{
    // SetProviderAvailable returns the earlier setting so it can be put back at the end and not
    // affect later tests.
    const bool previous = platform::crypt::SetProviderAvailable(false);
    HCRYPTPROV prov = 1;
    EXPECT_FALSE(CryptAcquireContext(&prov, nullptr, nullptr, PROV_RSA_FULL, 0));
    // A failed acquire resets the output handle to 0, even though it started at 1.
    EXPECT_EQ(prov, 0u);
    EXPECT_EQ(GetLastError(), DWORD(NTE_PROVIDER_DLL_FAIL));
    platform::crypt::SetProviderAvailable(previous);
}

} // namespace
