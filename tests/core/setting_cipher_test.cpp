#include "core/setting_cipher.h"

#include "platform/crypt/crypt_api.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// RC4 written out here so that the expected texts do not come from the code under test.
std::vector<uint8_t> ReferenceRc4(const std::vector<uint8_t>& key, const std::string& text)
{
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) {
        s[i] = uint8_t(i);
    }
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[size_t(i) % key.size()]) & 255;
        std::swap(s[i], s[j]);
    }
    std::vector<uint8_t> out;
    for (size_t n = 0, i = 0, j = 0; n < text.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out.push_back(uint8_t(text[n]) ^ s[(s[i] + s[j]) & 255]);
    }
    return out;
}

std::string UpperHex(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// MD5 of "TRX-PANOD" as md5sum prints it.
const std::vector<uint8_t> kPassPhraseDigest = {0x29, 0x9f, 0x0e, 0x33, 0xc3, 0x58, 0xd7, 0x56,
                                                0x03, 0x75, 0x34, 0x54, 0x32, 0x66, 0x0f, 0xb0};

TEST(SettingCipher, PassPhraseSetting)
{
    EXPECT_STREQ(GetBuiltInCipherPassPhrase(), "TRX-PANOD");
    EXPECT_EQ(GetSettingCipherPassPhrase(), "TRX-PANOD"); // without the setting
}

// Texts enciphered by the CryptoAPI read back byte for byte: the 128-bit key is the MD5 of the pass
// phrase, and the default key (the older "QRD-HEX" form) its first 5 bytes with 11 zero bytes.
TEST(SettingCipher, KnownAnswers)
{
    const CString phrase = GetSettingCipherPassPhrase();
    CSettingCipher cipher;
    // Computed with the openssl command line tool.
    EXPECT_EQ(cipher.Encrypt("sa password 1", phrase, FALSE), "QRDHEX4363B99D74DD524983E1A9EB342");
    EXPECT_EQ(cipher.Encrypt("sa password 1", phrase, TRUE), "QRDB640NjuZ103VJJg+Gp6zQg==");
    EXPECT_EQ(cipher.Decrypt("QRD-HEX7270FAF16051543FDB5930B51B", phrase), "sa password 1");

    std::string text;
    for (int i = 0; i < 700; ++i) {
        text += char('!' + i % 90);
    }
    EXPECT_EQ(cipher.Encrypt(text.c_str(), phrase, FALSE),
              CString(("QRDHEX4" + UpperHex(ReferenceRc4(kPassPhraseDigest, text))).c_str()));

    std::vector<uint8_t> key40(kPassPhraseDigest.begin(), kPassPhraseDigest.begin() + 5);
    key40.resize(16, 0);
    EXPECT_EQ(cipher.Decrypt(("QRD-HEX" + UpperHex(ReferenceRc4(key40, text))).c_str(), phrase),
              CString(text.c_str()));
}

TEST(SettingCipher, RoundTrips)
{
    std::vector<std::string> texts = {
        "", "a", "Password", "sa", "pässwörd \x01\x7f\xff", std::string(7, 'Q')};
    std::string large;
    for (int i = 0; i < 5000; ++i) {
        large += char(1 + (i * 37) % 255);
    }
    texts.push_back(large);

    CSettingCipher cipher;
    for (BOOL base64 : {FALSE, TRUE}) {
        for (const std::string& text : texts) {
            const CString enciphered = cipher.Encrypt(text.c_str(), "pass phrase", base64);
            ASSERT_FALSE(enciphered.IsEmpty());
            EXPECT_EQ(enciphered.Left(7), base64 ? "QRDB640" : "QRDHEX4");
            EXPECT_EQ(cipher.Decrypt(enciphered, "pass phrase"), CString(text.c_str()))
                << text.size() << " bytes, base64 " << base64;
        }
    }
    EXPECT_EQ(cipher.Encrypt("", "p", FALSE), "QRDHEX4");
    EXPECT_EQ(cipher.Encrypt("", "p", TRUE), "QRDB640");
    EXPECT_EQ(cipher.Decrypt("QRDHEX4", "p"), "");
    EXPECT_EQ(cipher.Decrypt("QRDB640", "p"), "");
    EXPECT_EQ(cipher.Decrypt("", "p"), "");
    EXPECT_EQ(cipher.Decrypt(nullptr, "p"), "");
}

// Without a pass phrase that matches there is no error, only other bytes up to the first zero.
TEST(SettingCipher, WrongPassPhraseGivesOtherText)
{
    CSettingCipher cipher;
    const std::string text(300, 'x');
    for (BOOL base64 : {FALSE, TRUE}) {
        const CString enciphered = cipher.Encrypt(text.c_str(), "right", base64);
        const CString deciphered = cipher.Decrypt(enciphered, "wrong");
        EXPECT_NE(deciphered, CString(text.c_str()));
        EXPECT_LE(deciphered.GetLength(), 300);
    }
}

TEST(SettingCipher, PlainHexTexts)
{
    EXPECT_EQ(CSettingCipher::BytesToTaggedHex(reinterpret_cast<const BYTE*>("\x0a\xff"), 2, TRUE),
              "QRDHEXT0AFF");
    EXPECT_EQ(CSettingCipher::BytesToTaggedHex(reinterpret_cast<const BYTE*>("\x0a\xff"), 2, FALSE),
              "QRDHEX40AFF");

    CSettingCipher cipher;
    EXPECT_EQ(cipher.Decrypt("QRDHEXT616263", "p"), "abc");
    EXPECT_EQ(cipher.Decrypt("QRDHEXT6162636", "p"), "abc"); // an odd last digit is ignored
    EXPECT_EQ(cipher.Decrypt("QRDHEXT41ab42", "p"), "A");    // lower case counts 0: 41 00 42
    EXPECT_EQ(cipher.Decrypt("QRDHEXT", "p"), "");

    BYTE out[4] = {};
    EXPECT_EQ(CSettingCipher::HexToBytes("1Fz9G", out), 2);
    EXPECT_EQ(out[0], 0x1F);
    EXPECT_EQ(out[1], 0x09);
}

TEST(SettingCipher, MalformedPayloadsGiveNothing)
{
    CSettingCipher cipher;
    EXPECT_EQ(cipher.Decrypt("QRDB640Y*Jj", "p"), "");
    EXPECT_EQ(cipher.Decrypt("QRDB640====", "p"), "");
    EXPECT_EQ(cipher.Decrypt("QRDHEX4Z", "p"), ""); // no whole byte
}

// Untagged texts are the legacy form, deciphered with the default key: a text shorter than a tag
// is all payload, a longer one loses its first seven characters.
TEST(SettingCipher, LegacyTexts)
{
    std::vector<uint8_t> key40(kPassPhraseDigest.begin(), kPassPhraseDigest.begin() + 5);
    key40.resize(16, 0);
    std::string enciphered;
    std::string plain;
    // Find a short text whose cipher bytes hold no zero and no tag.
    for (char c = 'a'; c <= 'z'; ++c) {
        plain = std::string("pw") + c + "12";
        std::vector<uint8_t> bytes = ReferenceRc4(key40, plain);
        enciphered.assign(bytes.begin(), bytes.end());
        if (enciphered.find('\0') == std::string::npos) {
            break;
        }
    }
    ASSERT_EQ(enciphered.find('\0'), std::string::npos);
    const CString phrase = GetSettingCipherPassPhrase();
    CSettingCipher cipher;
    EXPECT_EQ(cipher.Decrypt(enciphered.c_str(), phrase), CString(plain.c_str()));
    EXPECT_EQ(cipher.Decrypt(("LEGACY!" + enciphered).c_str(), phrase), CString(plain.c_str()));
}

class NoProvider : public ::testing::Test {
protected:
    void SetUp() override { m_previous = platform::crypt::SetProviderAvailable(false); }
    void TearDown() override { platform::crypt::SetProviderAvailable(m_previous); }
    bool m_previous = true;
};

// Enciphering that cannot be done fails; the text is never written in the clear.
TEST_F(NoProvider, EncryptFailsAndPlainHexStillReads)
{
    CSettingCipher cipher;
    EXPECT_EQ(cipher.Encrypt("secret", "p", FALSE), "");
    EXPECT_EQ(cipher.Encrypt("secret", "p", TRUE), "");
    EXPECT_EQ(cipher.Encrypt("", "p", TRUE), "");
    EXPECT_EQ(cipher.Decrypt("QRDHEX4363B99D74DD524983E1A9EB342", "TRX-PANOD"), "");
    EXPECT_EQ(cipher.Decrypt("QRDHEXT616263", "p"), "abc");
}

} // namespace
