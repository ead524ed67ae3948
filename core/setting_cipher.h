// The setting cipher: texts that the recorder family keeps secret (database passwords, record-set
// bodies, request texts of the recorder link) are enciphered with RC4 under a key derived from the
// MD5 hash of a pass phrase, and written as printable text behind a 7-character scheme tag:
//
//   "QRDHEX4" + two upper-case hexadecimal digits per enciphered byte    (128-bit key)
//   "QRDB640" + the enciphered bytes in base64, without line breaks       (128-bit key)
//   "QRD-HEX" + two hexadecimal digits per enciphered byte                (the provider's default
//                                                                          key length, 40 bits)
//   "QRDHEXT" + two hexadecimal digits per byte of the plain text         (not enciphered; older
//                                                                          installations wrote it when
//                                                                          enciphering failed; read only)
//   anything else: the legacy form, raw enciphered bytes behind a 7-character prefix (a text shorter
//   than 7 characters is all payload), deciphered with the default key length.
//
// There is no integrity check: deciphering with a wrong pass phrase gives whatever the bytes spell
// up to their first zero byte.
#pragma once

#include "platform/crypt/crypt_api.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

// Two pass phrases, chosen by who deciphers a text:
//
// - The built-in pass phrase of the recorder family. Texts that recorders encipher (record-set
//   bodies tagged "QRDB640", the enciphered request texts of the recorder link) use it, and so does
//   every text this program enciphers for a recorder or a footage file to read. A recorder cannot
//   know another phrase, so nothing that crosses to or from a recorder may use the setting below.
// - The pass-phrase setting, for secrets this installation writes itself and reads back (the
//   enciphered values of its own registry keys).

// The built-in pass phrase of the recorder family.
LPCSTR GetBuiltInCipherPassPhrase();

// The pass phrase of the secrets this installation stores: the REG_SZ "SettingCipherPassPhrase"
// under HKEY_LOCAL_MACHINE "SOFTWARE\QRD Tech\Novik DVR\" when present and not empty, else the
// built-in pass phrase (which is what installations before the setting used). Reading creates no
// key or value.
CString GetSettingCipherPassPhrase();

class CSettingCipher {
public:
    // Acquires the default provider of type PROV_RSA_FULL, retrying once with CRYPT_NEWKEYSET.
    // Without a provider, Encrypt and the deciphering forms of Decrypt fail.
    CSettingCipher();
    CSettingCipher(const CSettingCipher&) = delete;
    CSettingCipher& operator=(const CSettingCipher&) = delete;
    virtual ~CSettingCipher();

    // The text enciphered with a 128-bit key, as "QRDB640" + base64 (base64 set) or "QRDHEX4" +
    // hexadecimal. The empty string when the text cannot be enciphered (no provider, key or memory):
    // callers must treat an empty result as failure and never store the text in another form.
    // An empty text gives exactly the tag.
    CString Encrypt(LPCSTR text, LPCSTR passPhrase, BOOL base64);

    // The plain text of a tagged text (see above), up to its first zero byte; the empty string when
    // deciphering fails or the payload is malformed.
    CString Decrypt(LPCSTR text, LPCSTR passPhrase);

    // "QRDHEXT" (plain set) or "QRDHEX4" followed by two upper-case digits per byte.
    static CString BytesToTaggedHex(const BYTE* bytes, DWORD count, BOOL plain);

    // Decodes pairs of digits into out and returns the number of pairs (the text's length divided
    // by two; an odd last character is ignored). '0'-'9' count 0-9, 'A'-'F' 10-15 and any other
    // character, lower-case letters included, 0. out must hold that many bytes.
    static int HexToBytes(LPCSTR text, BYTE* out);

private:
    // Derives the RC4 key from the pass phrase; flags carry the key length in their upper 16 bits.
    bool DeriveKey(LPCSTR passPhrase, DWORD flags, HCRYPTHASH& hash, HCRYPTKEY& key) const;

    HCRYPTPROV m_provider = 0;
};
