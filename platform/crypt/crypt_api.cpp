/*
 * Serves a small set of CryptoAPI calls: one built-in provider, MD5 hash objects and RC4 keys
 * derived from a hash value. All objects live in one process-wide HandleTable that maps numeric
 * handles to shared objects tagged with their kind. Each call looks its handle up by kind, so a
 * handle of the wrong kind fails like an unknown one. A call holds the object's own mutex while it
 * touches the object's state. The shared pointer keeps the object alive until the call ends, even
 * if another thread destroys the handle meanwhile. Failures go through Fail, which sets the last
 * error and returns FALSE.
 */
#include "platform/crypt/crypt_api.h"

#include "platform/crypt/md5.h"
#include "platform/crypt/rc4.h"
#include "platform/win32/last_error.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform::crypt {
namespace {

// Read by CryptAcquireContextA on every call and switched by SetProviderAvailable, so it is
// atomic.
std::atomic<bool> g_providerAvailable{true};

// Key lengths the provider accepts for RC4, in bits.
constexpr DWORD kMinRc4KeyBits = 40;
// CryptDeriveKey accepts only whole bytes between these bounds: 40, 48, …, 128 bits.
constexpr DWORD kMaxRc4KeyBits = 128;
// Salt appended to 40-bit keys unless CRYPT_NO_SALT: 88 zero bits.
constexpr size_t kRc4SaltBytes = 11;

// Stored in every object so that a lookup can reject a handle of another kind.
enum class ObjectKind { Provider, Hash, Key };

struct CryptObject {
    explicit CryptObject(ObjectKind k) : kind(k) {}
    virtual ~CryptObject() = default;
    const ObjectKind kind;
    // Guards the derived object's state (the MD5 context or the key stream). The table has its own
    // lock.
    std::mutex lock; // objects are per caller, but two threads must not corrupt one
};

struct ProviderObject : CryptObject {
    ProviderObject() : CryptObject(ObjectKind::Provider) {}
};

struct HashObject : CryptObject {
    HashObject() : CryptObject(ObjectKind::Hash) {}
    Md5 md5;
    // Set by Value; CryptHashData then fails with NTE_BAD_HASH_STATE.
    bool finished = false; // the value has been taken; no more data may be added
    uint8_t value[kMd5DigestSize] = {};

    // Finalizes MD5 on the first call and returns the cached value afterwards, so reading the
    // value twice or deriving two keys gives the same bytes. The caller holds the object's lock.
    const uint8_t* Value()
    {
        if (!finished) {
            md5.Final(value);
            finished = true;
        }
        return value;
    }
};

struct KeyObject : CryptObject {
    KeyObject() : CryptObject(ObjectKind::Key) {}
    std::vector<uint8_t> key;
    // Built from key on first use and reset after a Final call, so every message starts at the
    // beginning of the key stream.
    std::optional<Rc4> stream; // the running key stream of the current message

    Rc4& Stream()
    {
        if (!stream) {
            stream.emplace(key.data(), key.size());
        }
        return *stream;
    }
};

// Handle table of the provider, hash and key objects. Handles are never reused.
class HandleTable {
public:
    // The first handle is 0x1004 and each next one is 4 higher, so 0 is never returned and callers
    // can use it to mean "no handle".
    ULONG_PTR Add(std::shared_ptr<CryptObject> object)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_next += 4;
        m_objects.emplace(m_next, std::move(object));
        return m_next;
    }

    // Returns a shared copy, so the object outlives a concurrent Remove for as long as the caller
    // holds it.
    std::shared_ptr<CryptObject> Find(ULONG_PTR handle, ObjectKind kind)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_objects.find(handle);
        if (it == m_objects.end() || it->second->kind != kind) {
            return nullptr;
        }
        return it->second;
    }

    // A handle of another kind is left in place and reported as unknown.
    bool Remove(ULONG_PTR handle, ObjectKind kind)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_objects.find(handle);
        if (it == m_objects.end() || it->second->kind != kind) {
            return false;
        }
        m_objects.erase(it);
        return true;
    }

private:
    std::mutex m_lock;
    std::unordered_map<ULONG_PTR, std::shared_ptr<CryptObject>> m_objects;
    // Advanced before each use.
    ULONG_PTR m_next = 0x1000;
};

HandleTable& Handles()
{
    // A function-local static, built on first use.
    static HandleTable table;
    return table;
}

// For the CryptoAPI HRESULT codes; both overloads store the code as a DWORD last error.
BOOL Fail(HRESULT error)
{
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

// For Win32 error constants such as ERROR_INVALID_PARAMETER.
BOOL Fail(long error)
{
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

template <class T> std::shared_ptr<T> Find(ULONG_PTR handle, ObjectKind kind)
{
    // The cast matches the object because the table only returns objects of the kind asked for.
    return std::static_pointer_cast<T>(Handles().Find(handle, kind));
}

bool ProviderExists(HCRYPTPROV hProv)
{
    return Handles().Find(hProv, ObjectKind::Provider) != nullptr;
}

// Closes a handle of the kind; an unknown one fails with the error given.
BOOL Release(ULONG_PTR handle, ObjectKind kind, HRESULT unknown)
{
    // Destroying a handle twice fails the second time with the given error.
    return Handles().Remove(handle, kind) ? TRUE : Fail(unknown);
}

// The checks that open CryptCreateHash and CryptDeriveKey: a place for the new handle (cleared
// first), a known provider and the one algorithm served. False with the last error set.
template <typename Handle> bool CanCreate(HCRYPTPROV hProv, ALG_ID algid, ALG_ID served, Handle* made)
{
    // *made is cleared before the other checks, so on any later failure the caller sees 0 rather
    // than a stale handle.
    if (made == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *made = 0;
    if (!ProviderExists(hProv)) {
        return Fail(NTE_BAD_UID);
    }
    if (algid != served) {
        return Fail(NTE_BAD_ALGID);
    }
    return true;
}

} // namespace

// exchange returns the previous setting, so a caller can restore it.
bool SetProviderAvailable(bool available)
{
    return g_providerAvailable.exchange(available);
}

} // namespace platform::crypt

using namespace platform::crypt;

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags)
{
    (void)szContainer; // no persistent keys: every container is the same empty one
    if (phProv == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *phProv = 0;
    // Any flag besides CRYPT_VERIFYCONTEXT and CRYPT_NEWKEYSET is refused. The two accepted flags
    // change nothing.
    if ((dwFlags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET)) != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    if (dwProvType != PROV_RSA_FULL) {
        return Fail(NTE_PROV_TYPE_NOT_DEF);
    }
    // A null or empty provider name selects the default provider; any other name fails.
    if (szProvider != nullptr && szProvider[0] != '\0') {
        return Fail(NTE_KEYSET_NOT_DEF); // only the default provider exists
    }
    if (!g_providerAvailable.load()) {
        return Fail(NTE_PROVIDER_DLL_FAIL);
    }
    *phProv = Handles().Add(std::make_shared<ProviderObject>());
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags)
{
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    // Only dwFlags 0 is accepted; a hash or key handle passed here fails with NTE_BAD_UID.
    return Release(hProv, ObjectKind::Provider, NTE_BAD_UID);
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash)
{
    // The order of the checks decides the error: null output pointer, then unknown provider, then
    // wrong algorithm.
    if (!CanCreate(hProv, Algid, CALG_MD5, phHash)) {
        return FALSE;
    }
    if (hKey != 0) {
        return Fail(NTE_BAD_KEY); // MD5 is not keyed
    }
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    *phHash = Handles().Add(std::make_shared<HashObject>());
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags)
{
    auto hash = Find<HashObject>(hHash, ObjectKind::Hash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    if (pbData == nullptr && dwDataLen != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard<std::mutex> guard(hash->lock);
    if (hash->finished) {
        return Fail(NTE_BAD_HASH_STATE);
    }
    // Update gets a null pointer only together with a length of 0.
    hash->md5.Update(pbData, dwDataLen);
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    auto hash = Find<HashObject>(hHash, ObjectKind::Hash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    if (pdwDataLen == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    std::lock_guard<std::mutex> guard(hash->lock);
    uint8_t out[kMd5DigestSize];
    DWORD size = 0;
    // The value is computed only when a buffer of 16 bytes or more is given, so asking for the
    // size first does not finish the hash.
    if (dwParam == HP_HASHVAL) {
        size = kMd5DigestSize;
        if (pbData != nullptr && *pdwDataLen >= size) {
            std::memcpy(out, hash->Value(), size);
        }
    } else if (dwParam == HP_HASHSIZE) {
        // Reports the digest size, 16, as a 4-byte DWORD.
        size = sizeof(DWORD);
        DWORD hashSize = kMd5DigestSize;
        std::memcpy(out, &hashSize, size);
    } else {
        return Fail(NTE_BAD_TYPE);
    }
    // A null buffer only reports the needed size and succeeds.
    if (pbData == nullptr) {
        *pdwDataLen = size;
        return TRUE;
    }
    // A short buffer gets the needed size back with ERROR_MORE_DATA and is left untouched.
    if (*pdwDataLen < size) {
        *pdwDataLen = size;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(pbData, out, size);
    *pdwDataLen = size;
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hHash)
{
    return Release(hHash, ObjectKind::Hash, NTE_BAD_HASH);
}

BOOL CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey)
{
    if (!CanCreate(hProv, Algid, CALG_RC4, phKey)) {
        return FALSE;
    }
    auto hash = Find<HashObject>(hBaseData, ObjectKind::Hash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    const DWORD otherFlags = dwFlags & 0xFFFFu;
    if ((otherFlags & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT)) != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    // The upper 16 bits carry the key length: 0x00800000 asks for 128 bits (16 MD5 bytes), and 0
    // falls back to the 40-bit default.
    DWORD keyBits = dwFlags >> 16;
    if (keyBits == 0) {
        keyBits = kDefaultRc4KeyBits;
    }
    // Rejects lengths such as 44 bits (not whole bytes) or 136 bits (above 128).
    if (keyBits < kMinRc4KeyBits || keyBits > kMaxRc4KeyBits || keyBits % 8 != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    auto key = std::make_shared<KeyObject>();
    {
        std::lock_guard<std::mutex> guard(hash->lock);
        // Deriving finishes the hash, so no more data can be added to it afterwards.
        const uint8_t* value = hash->Value();
        key->key.assign(value, value + keyBits / 8);
    }
    // A 40-bit key is 5 MD5 bytes; the 11 zero salt bytes make it a 16-byte RC4 key.
    if (keyBits == 40 && (otherFlags & CRYPT_NO_SALT) == 0) {
        key->key.resize(key->key.size() + kRc4SaltBytes, 0);
    }
    *phKey = Handles().Add(std::move(key));
    return TRUE;
}

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                  DWORD* pdwDataLen, DWORD dwBufLen)
{
    auto key = Find<KeyObject>(hKey, ObjectKind::Key);
    if (!key) {
        return Fail(NTE_BAD_KEY);
    }
    if (hHash != 0) {
        return Fail(NTE_BAD_HASH); // hashing alongside is not offered
    }
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    if (pdwDataLen == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // RC4 output is as long as its input.
    if (pbData == nullptr) {
        return TRUE;
    }
    // dwBufLen must cover the data. Nothing is enciphered when it does not.
    if (dwBufLen < *pdwDataLen) {
        return Fail(ERROR_MORE_DATA);
    }
    std::lock_guard<std::mutex> guard(key->lock);
    // Enciphers in place and continues the key stream from the previous call, so one message may
    // span several calls.
    key->Stream().Process(pbData, pbData, *pdwDataLen);
    if (Final) {
        key->stream.reset();
    }
    return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                  DWORD* pdwDataLen)
{
    auto key = Find<KeyObject>(hKey, ObjectKind::Key);
    if (!key) {
        return Fail(NTE_BAD_KEY);
    }
    if (hHash != 0) {
        return Fail(NTE_BAD_HASH);
    }
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    // A null buffer is accepted only with a length of 0; such a call may still end the message
    // through Final.
    if (pdwDataLen == nullptr || (pbData == nullptr && *pdwDataLen != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard<std::mutex> guard(key->lock);
    // Skipped for zero bytes so that the key stream is not built just to be reset.
    if (*pdwDataLen != 0) {
        key->Stream().Process(pbData, pbData, *pdwDataLen);
    }
    if (Final) {
        key->stream.reset();
    }
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey)
{
    // Destroying a key does not touch the hash it came from.
    return Release(hKey, ObjectKind::Key, NTE_BAD_KEY);
}
