// The CryptoAPI calls the program uses: MD5 hash objects and RC4 keys derived from them.
//
// There is one built-in provider, of type PROV_RSA_FULL, with no key containers: acquiring it
// with or without CRYPT_NEWKEYSET or CRYPT_VERIFYCONTEXT gives a fresh context. Key derivation
// follows the CryptoAPI rules, so texts enciphered by Windows installations decipher here:
//   - the RC4 key is the first (key length / 8) bytes of the MD5 value of the hash object;
//   - a 40-bit key is followed by 11 zero salt bytes (a 16-byte RC4 key) unless CRYPT_NO_SALT is
//     given;
//   - a key length of 0 in the flags means the provider's default, 40 bits, which is the default
//     of the base provider of type PROV_RSA_FULL.
// Failures set the last error to the CryptoAPI's codes (NTE_*), or to ERROR_INVALID_PARAMETER and
// ERROR_MORE_DATA as the Win32 calls do.
#pragma once

#include "platform/win32/win_types.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTKEY;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1u

// CryptAcquireContext flags.
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u

// Algorithms.
#define CALG_MD5 0x00008003u
#define CALG_RC4 0x00006801u

// CryptGetHashParam parameters.
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u

// CryptDeriveKey flags; the key length in bits goes in the upper 16 bits.
#define CRYPT_EXPORTABLE 0x00000001u
#define CRYPT_NO_SALT 0x00000010u

// CryptoAPI error codes.
#define NTE_BAD_UID static_cast<HRESULT>(0x80090001u)
#define NTE_BAD_HASH static_cast<HRESULT>(0x80090002u)
#define NTE_BAD_KEY static_cast<HRESULT>(0x80090003u)
#define NTE_BAD_LEN static_cast<HRESULT>(0x80090004u)
#define NTE_BAD_DATA static_cast<HRESULT>(0x80090005u)
#define NTE_BAD_ALGID static_cast<HRESULT>(0x80090008u)
#define NTE_BAD_FLAGS static_cast<HRESULT>(0x80090009u)
#define NTE_BAD_TYPE static_cast<HRESULT>(0x8009000Au)
#define NTE_BAD_HASH_STATE static_cast<HRESULT>(0x8009000Cu)
#define NTE_NO_MEMORY static_cast<HRESULT>(0x8009000Eu)
#define NTE_KEYSET_NOT_DEF static_cast<HRESULT>(0x80090019u)
#define NTE_PROV_TYPE_NOT_DEF static_cast<HRESULT>(0x80090017u)
#define NTE_PROVIDER_DLL_FAIL static_cast<HRESULT>(0x8009001Du)

// The RC4 key length, in bits, that CryptDeriveKey uses when the flags give none.
constexpr DWORD kDefaultRc4KeyBits = 40;

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
#define CryptAcquireContext CryptAcquireContextA
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);

BOOL CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey);
// Enciphers *pdwDataLen bytes in place. With a null pbData only the output length is returned in
// *pdwDataLen; when dwBufLen is below it, ERROR_MORE_DATA. With Final set, the key starts its key
// stream over for the next message.
BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                  DWORD* pdwDataLen, DWORD dwBufLen);
BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                  DWORD* pdwDataLen);
BOOL CryptDestroyKey(HCRYPTKEY hKey);

namespace platform::crypt {

// Makes CryptAcquireContext fail with NTE_PROVIDER_DLL_FAIL, as on a machine whose provider cannot
// be loaded; lets the callers' failure paths be exercised. Returns the previous setting.
bool SetProviderAvailable(bool available);

} // namespace platform::crypt
