/*
 * Enciphers and deciphers setting texts. DeriveKey turns a pass phrase into an RC4 key through an
 * MD5 hash on the provider that the constructor acquired. Encrypt enciphers in place in a heap
 * block and prints the bytes behind a scheme tag. Decrypt reads the tag to pick the decoding and
 * the key length, then deciphers in place. Heap blocks and the hash and key handles are held by
 * owners that free them on every return path.
 */
#include "core/setting_cipher.h"

#include "core/base64_codec.h"
#include "core/heap.h"
#include "core/key_path_tables.h"
#include "platform/registry/registry.h"

#include <cstring>
#include <memory>

namespace {

// The pass phrase of the recorder family, built into every recorder and player.
constexpr char kBuiltInCipherPassPhrase[] = "TRX-PANOD";
// The setting that replaces it: a REG_SZ under the recorder root key of HKEY_LOCAL_MACHINE.
constexpr char kPassPhraseValueName[] = "SettingCipherPassPhrase";
constexpr DWORD kMaxPassPhraseBytes = 4096;

// Every tag has exactly this many characters; Decrypt compares the first kTagLength characters of
// a text with each tag.
constexpr size_t kTagLength = 7;
constexpr char kTagHex128[] = "QRDHEX4";
constexpr char kTagBase64[] = "QRDB640";
constexpr char kTagHexDefault[] = "QRD-HEX";
constexpr char kTagPlainHex[] = "QRDHEXT";

// CryptDeriveKey flags: 128-bit keys, or the provider's default length.
constexpr DWORD kKeyFlags128 = 128u << 16;
// Zero leaves the key length to the provider; Decrypt uses it for the "QRD-HEX" and legacy forms.
constexpr DWORD kKeyFlagsDefault = 0;

struct MemFreeDeleter {
    void operator()(BYTE* p) const { MemFree(p); }
};
using HeapBlock = std::unique_ptr<BYTE, MemFreeDeleter>;

HeapBlock AllocateBlock(size_t size)
{
    // The block is handed to MemFree when its owner goes out of scope; a null result means the
    // allocation failed, and each caller checks for it.
    return HeapBlock(static_cast<BYTE*>(MemAllocate(size, TRUE)));
}

// Releases the hash and key handles on every path.
struct KeyHandles {
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    ~KeyHandles()
    {
        // The key is destroyed before the hash it was derived from; a zero handle means that step
        // was never reached.
        if (key != 0) {
            CryptDestroyKey(key);
        }
        if (hash != 0) {
            CryptDestroyHash(hash);
        }
    }
};

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

} // namespace

LPCSTR GetBuiltInCipherPassPhrase()
{
    return kBuiltInCipherPassPhrase;
}

CString GetSettingCipherPassPhrase()
{
    // Opened for reading only, so that asking never creates the key or the value.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetRegistryKeyPathById(kRegistryKeyRecorderRootId), 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return CString(kBuiltInCipherPassPhrase);
    }
    char buffer[kMaxPassPhraseBytes + 1] = {};
    DWORD type = REG_NONE;
    // The size given is one less than the buffer, so a value that fills all kMaxPassPhraseBytes is
    // still followed by a zero; a longer value makes the query fail, and the built-in phrase is
    // used.
    DWORD size = kMaxPassPhraseBytes;
    const LONG result =
        RegQueryValueExA(key, kPassPhraseValueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // A value of another type, an empty value and a failed query all give the built-in phrase.
    if (result != ERROR_SUCCESS || type != REG_SZ || buffer[0] == '\0') {
        return CString(kBuiltInCipherPassPhrase);
    }
    return CString(buffer); // up to the first zero; the buffer holds one zero more than any value
}

CSettingCipher::CSettingCipher()
{
    // The second attempt with CRYPT_NEWKEYSET creates the default key container when the first
    // attempt cannot open it; when both fail, the provider stays 0 and DeriveKey refuses.
    if (!CryptAcquireContext(&m_provider, nullptr, nullptr, PROV_RSA_FULL, 0) &&
        !CryptAcquireContext(&m_provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
        m_provider = 0;
    }
}

CSettingCipher::~CSettingCipher()
{
    if (m_provider != 0) {
        CryptReleaseContext(m_provider, 0);
    }
}

bool CSettingCipher::DeriveKey(LPCSTR passPhrase, DWORD flags, HCRYPTHASH& hash, HCRYPTKEY& key) const
{
    if (m_provider == 0 || passPhrase == nullptr) {
        return false;
    }
    // The pass phrase's bytes are hashed without their terminating zero; the handles land in the
    // caller's KeyHandles, so they are released even when a later step fails.
    const size_t length = std::strlen(passPhrase);
    return CryptCreateHash(m_provider, CALG_MD5, 0, 0, &hash) &&
           CryptHashData(hash, reinterpret_cast<const BYTE*>(passPhrase), static_cast<DWORD>(length), 0) &&
           CryptDeriveKey(m_provider, CALG_RC4, hash, flags, &key);
}

CString CSettingCipher::Encrypt(LPCSTR text, LPCSTR passPhrase, BOOL base64)
{
    if (text == nullptr) {
        text = "";
    }
    const size_t length = std::strlen(text);
    // The length must fit a DWORD for the CryptEncrypt calls.
    if (length >= 0xFFFFFFFFu) {
        return CString();
    }
    KeyHandles handles;
    if (!DeriveKey(passPhrase, kKeyFlags128, handles.hash, handles.key)) {
        return CString();
    }

    DWORD outLength = static_cast<DWORD>(length);
    // Without a buffer, CryptEncrypt only reports the enciphered length; a result shorter than the
    // text is refused, because the whole text is copied into the block.
    if (!CryptEncrypt(handles.key, 0, TRUE, 0, nullptr, &outLength, 0) || outLength < length) {
        return CString();
    }
    HeapBlock block = AllocateBlock(static_cast<size_t>(outLength) + 1);
    if (!block) {
        return CString();
    }
    std::memcpy(block.get(), text, length);
    DWORD dataLength = static_cast<DWORD>(length);
    // Enciphers in place: dataLength goes in as the text's length and comes out as the enciphered
    // length, bounded by outLength.
    if (!CryptEncrypt(handles.key, 0, TRUE, 0, block.get(), &dataLength, outLength)) {
        return CString();
    }

    if (!base64) {
        // Example: the enciphered byte 0x3C becomes the digits "3C" behind "QRDHEX4".
        return BytesToTaggedHex(block.get(), dataLength, FALSE);
    }
    CBase64Codec codec;
    if (!codec.Encode(block.get(), dataLength, 0)) {
        return CString();
    }
    CString result(kTagBase64);
    result += codec.GetEncoded();
    return result;
}

CString CSettingCipher::Decrypt(LPCSTR text, LPCSTR passPhrase)
{
    if (text == nullptr) {
        return CString();
    }
    const size_t length = std::strlen(text);
    // length + 1 bytes hold every form's payload: hex decodes at most half the characters, the
    // legacy copy is at most the text, and the base64 result is checked against length below.
    HeapBlock block = AllocateBlock(length + 1);
    if (!block) {
        return CString();
    }

    // Split off the tag; a text shorter than a tag is all payload.
    const char* rest = text;
    // The tag array starts all zero, so a text shorter than a tag leaves it empty; it then matches
    // no tag and falls to the legacy branch with rest as the whole text.
    char tag[kTagLength + 1] = {};
    if (length >= kTagLength) {
        std::memcpy(tag, text, kTagLength);
        rest = text + kTagLength;
    }

    DWORD flags = kKeyFlagsDefault;
    size_t count = 0;
    if (std::strcmp(tag, kTagBase64) == 0) {
        CBase64Codec codec;
        if (!codec.DecodeString(rest)) {
            return CString();
        }
        count = codec.GetDecodedLength();
        if (count > length) {
            return CString();
        }
        std::memcpy(block.get(), codec.GetDecoded(), count);
        flags = kKeyFlags128;
    } else if (std::strcmp(tag, kTagHex128) == 0) {
        // Example: "QRDHEX4A1B2" leaves "A1B2", which decodes to the two bytes 0xA1 and 0xB2,
        // deciphered with a 128-bit key.
        count = static_cast<size_t>(HexToBytes(rest, block.get()));
        flags = kKeyFlags128;
    } else if (std::strcmp(tag, kTagHexDefault) == 0) {
        count = static_cast<size_t>(HexToBytes(rest, block.get()));
    } else if (std::strcmp(tag, kTagPlainHex) == 0) {
        // The plain form is returned without deciphering, read up to its first zero byte.
        HexToBytes(rest, block.get());
        return CString(reinterpret_cast<const char*>(block.get()));
    } else {
        // Legacy form: the payload is the raw enciphered bytes.
        count = std::strlen(rest);
        std::memcpy(block.get(), rest, count);
    }
    // No payload bytes (an empty hex string, an empty decode) give the empty string before any key
    // is derived.
    if (count == 0) {
        return CString();
    }

    KeyHandles handles;
    if (!DeriveKey(passPhrase, flags, handles.hash, handles.key)) {
        return CString();
    }
    DWORD dataLength = static_cast<DWORD>(count);
    // Deciphers in place, with the key length the tag chose.
    if (!CryptDecrypt(handles.key, 0, TRUE, 0, block.get(), &dataLength)) {
        return CString();
    }
    // The block holds one zero byte more than any payload, so the text always ends.
    return CString(reinterpret_cast<const char*>(block.get()));
}

CString CSettingCipher::BytesToTaggedHex(const BYTE* bytes, DWORD count, BOOL plain)
{
    static const char kDigits[] = "0123456789ABCDEF";
    CString result(plain ? kTagPlainHex : kTagHex128);
    if (bytes == nullptr || count == 0) {
        return result;
    }
    if (count > 0x3FFFFFF0u) {
        return CString(); // more digits than a string can hold
    }
    const int tagLength = result.GetLength();
    // The buffer is sized for the tag plus two digits per byte; the digits go after the tag, and
    // ReleaseBuffer sets the final length.
    char* out = result.GetBuffer(tagLength + static_cast<int>(count) * 2);
    for (DWORD i = 0; i < count; ++i) {
        out[tagLength + 2 * i] = kDigits[bytes[i] >> 4];
        out[tagLength + 2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    result.ReleaseBuffer(tagLength + static_cast<int>(count) * 2);
    return result;
}

int CSettingCipher::HexToBytes(LPCSTR text, BYTE* out)
{
    if (text == nullptr) {
        return 0;
    }
    // Example: "1F3" gives one pair, 1 * 16 + 15 = 31, and the trailing '3' is dropped.
    const size_t pairs = std::strlen(text) / 2;
    for (size_t i = 0; i < pairs; ++i) {
        out[i] = static_cast<BYTE>(HexDigitValue(text[2 * i]) * 16 + HexDigitValue(text[2 * i + 1]));
    }
    return static_cast<int>(pairs);
}
