/*
 * Runs AES through OpenSSL one 16-byte block at a time in ECB mode without padding, and passes the
 * 0 to 15 leftover bytes of a buffer through a byte permutation that is built once on first use,
 * together with its inverse. An encryptor or decryptor whose key could not be set up has no
 * schedule and copies blocks unchanged, so the buffer methods still give output of the same
 * length.
 */
#include "link/block_cipher.h"

#include <openssl/evp.h>

namespace block_cipher_detail {

// The expanded key lives in OpenSSL's context (ECB, no padding); freeing the context clears it.
struct KeySchedule {
    EVP_CIPHER_CTX* context = nullptr;
    ~KeySchedule()
    {
        if (context != nullptr) {
            EVP_CIPHER_CTX_free(context);
        }
    }
};

} // namespace block_cipher_detail

namespace {

using block_cipher_detail::KeySchedule;

const EVP_CIPHER* CipherForKey(int keyLength)
{
    switch (keyLength) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

// A null key, or a length other than 16, 24 or 32, gives no schedule. If the OpenSSL setup fails,
// the unique_ptr frees the partly made context. Padding is off, so each 16-byte update yields
// exactly 16 bytes.
std::unique_ptr<KeySchedule> MakeSchedule(const BYTE* key, int keyLength, bool encrypt)
{
    const EVP_CIPHER* cipher = key != nullptr ? CipherForKey(keyLength) : nullptr;
    if (cipher == nullptr) {
        return nullptr;
    }
    auto schedule = std::make_unique<KeySchedule>();
    schedule->context = EVP_CIPHER_CTX_new();
    if (schedule->context == nullptr ||
        EVP_CipherInit_ex(schedule->context, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(schedule->context, 0) != 1) {
        return nullptr;
    }
    return schedule;
}

void RunBlock(KeySchedule* schedule, const BYTE* source, BYTE* destination)
{
    if (schedule == nullptr) {
        if (source != destination) {
            std::copy(source, source + 16, destination);
        }
        return;
    }
    // The result passes through a local block, so source and destination may be the same buffer.
    BYTE out[16];
    int outLength = 0;
    EVP_CipherUpdate(schedule->context, out, &outLength, source, 16);
    std::copy(out, out + 16, destination);
}

// A fixed permutation: an affine map x -> 167 x + 89 (mod 256), 167 being odd, then a rotation.
std::array<BYTE, 256> MakeEncipherTable()
{
    std::array<BYTE, 256> table{};
    for (int i = 0; i < 256; ++i) {
        unsigned value = (167u * static_cast<unsigned>(i) + 89u) & 0xffu;
        value = ((value << 3) | (value >> 5)) & 0xffu;
        table[static_cast<size_t>(i)] = static_cast<BYTE>(value);
    }
    return table;
}

// The forward table is a permutation, so each slot of the inverse is written once: if forward[i]
// is v, the inverse maps v back to i.
std::array<BYTE, 256> MakeDecipherTable()
{
    const std::array<BYTE, 256>& forward = GetTailEncipherTable();
    std::array<BYTE, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[forward[static_cast<size_t>(i)]] = static_cast<BYTE>(i);
    }
    return table;
}

} // namespace

const std::array<BYTE, 256>& GetTailEncipherTable()
{
    // A function-local static is initialised only once, even when the first calls come from
    // several threads.
    static const std::array<BYTE, 256> table = MakeEncipherTable();
    return table;
}

const std::array<BYTE, 256>& GetTailDecipherTable()
{
    static const std::array<BYTE, 256> table = MakeDecipherTable();
    return table;
}

// Keys of 16, 24 and 32 bytes give 10, 12 and 14 rounds; any other length gives 0.
CAESEncryptor::CAESEncryptor(const BYTE* key, int keyLength)
    : m_rounds(CipherForKey(keyLength) != nullptr ? keyLength / 4 + 6 : 0),
      m_schedule(MakeSchedule(key, keyLength, true))
{
}

CAESEncryptor::~CAESEncryptor() = default;

void CAESEncryptor::EncryptBlock(const BYTE* source, BYTE* destination)
{
    RunBlock(m_schedule.get(), source, destination);
}

void CAESEncryptor::EncryptBuffer(BYTE* destination, const BYTE* source, size_t length)
{
    size_t done = 0;
    // done never exceeds length, so the unsigned difference cannot wrap. Example: 37 bytes go as
    // two AES blocks (32 bytes) followed by 5 bytes through the table.
    for (; length - done >= 16; done += 16) {
        EncryptBlock(source + done, destination + done);
    }
    const std::array<BYTE, 256>& table = GetTailEncipherTable();
    for (; done < length; ++done) {
        destination[done] = table[source[done]];
    }
}

CAESDecryptor::CAESDecryptor(const BYTE* key, int keyLength)
    : m_rounds(CipherForKey(keyLength) != nullptr ? keyLength / 4 + 6 : 0),
      m_schedule(MakeSchedule(key, keyLength, false))
{
}

CAESDecryptor::~CAESDecryptor() = default;

void CAESDecryptor::DecryptBlock(const BYTE* source, BYTE* destination)
{
    RunBlock(m_schedule.get(), source, destination);
}

void CAESDecryptor::DecryptBuffer(BYTE* destination, const BYTE* source, size_t length)
{
    size_t done = 0;
    for (; length - done >= 16; done += 16) {
        DecryptBlock(source + done, destination + done);
    }
    const std::array<BYTE, 256>& table = GetTailDecipherTable();
    // The inverse table undoes the tail, so a buffer enciphered by EncryptBuffer with the same key
    // comes back whole, tail included.
    for (; done < length; ++done) {
        destination[done] = table[source[done]];
    }
}
