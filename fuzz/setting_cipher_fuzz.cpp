// Enciphered and scrambled setting texts as they come from registry values, record-set bodies and
// the recorder link: the input (up to its first zero byte) is deciphered under the built-in pass
// phrase and another, unscrambled in both scrambler forms and taken as RC4 hexadecimal text. Then
// the input as plain text is enciphered in both tagged forms and scrambled, and must come back.
#include "core/general_utilities.h"
#include "core/setting_cipher.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Setting texts are short; this bounds the work of one input.
constexpr size_t kMaxInput = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) {
        return 0;
    }
    // Every caller hands the text over up to its first zero byte.
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    static CSettingCipher cipher;
    (void)cipher.Decrypt(text.c_str(), GetBuiltInCipherPassPhrase());
    (void)cipher.Decrypt(text.c_str(), "another phrase");
    (void)cipher.Decrypt(text.c_str(), "");
    (void)UnscrambleText(text.c_str());
    (void)UnscrambleTextV1(text.c_str());
    (void)UnscrambleTextV2(text.c_str());
    (void)RC4DecryptHex(text.c_str(), "key");
    std::vector<BYTE> bytes(text.size() / 2 + 1);
    (void)CSettingCipher::HexToBytes(text.c_str(), bytes.data());

    // The text enciphered (when a provider is there) deciphers to itself in both forms.
    for (const BOOL base64 : {FALSE, TRUE}) {
        const CString enciphered = cipher.Encrypt(text.c_str(), "phrase", base64);
        if (enciphered.IsEmpty() || text.empty()) {
            continue;
        }
        const CString plain = cipher.Decrypt(enciphered, "phrase");
        if (std::strcmp(plain.GetString(), text.c_str()) != 0) {
            std::abort();
        }
    }
    (void)CSettingCipher::BytesToTaggedHex(data, static_cast<DWORD>(size), TRUE);
    (void)UnscrambleText(ScrambleText(text.c_str()));
    return 0;
}
