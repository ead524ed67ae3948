// AES (FIPS-197) block by block, as the relay mode of the recorder link enciphers its data: every
// whole 16-byte block of a buffer through AES, the last 0 to 15 bytes through a fixed byte
// substitution. Both ends of a relay connection use the same substitution tables.
//
// This is the peer's format: the blocks are enciphered independently (no chaining) and nothing
// checks the integrity of the data, so it hides the bytes from a casual observer and no more.
#pragma once

#include "platform/win32/win_types.h"

#include <array>
#include <memory>

class CBlockCipher {
public:
    virtual ~CBlockCipher() = default;
    virtual void ProcessBlock(const BYTE* source, BYTE* destination) = 0;
    virtual void ProcessBlock(BYTE* block) = 0;
    virtual int GetBlockSize() const = 0;
};

namespace block_cipher_detail {
struct KeySchedule;
}

// The 16-, 24- or 32-byte key is expanded at construction; any other length leaves a cipher that
// IsValid reports false and that leaves every block as it is.
class CAESEncryptor : public CBlockCipher {
public:
    CAESEncryptor(const BYTE* key, int keyLength);
    ~CAESEncryptor() override;
    CAESEncryptor(const CAESEncryptor&) = delete;
    CAESEncryptor& operator=(const CAESEncryptor&) = delete;

    bool IsValid() const { return m_schedule != nullptr; }
    int GetRounds() const { return m_rounds; }

    void EncryptBlock(const BYTE* source, BYTE* destination);
    void EncryptBlock(BYTE* block) { EncryptBlock(block, block); }
    void EncryptBuffer(BYTE* destination, const BYTE* source, size_t length);
    void EncryptBuffer(BYTE* buffer, size_t length) { EncryptBuffer(buffer, buffer, length); }

    void ProcessBlock(const BYTE* source, BYTE* destination) override { EncryptBlock(source, destination); }
    void ProcessBlock(BYTE* block) override { EncryptBlock(block); }
    int GetBlockSize() const override { return 16; }

private:
    int m_rounds = 0;
    std::unique_ptr<block_cipher_detail::KeySchedule> m_schedule;
};

class CAESDecryptor : public CBlockCipher {
public:
    CAESDecryptor(const BYTE* key, int keyLength);
    ~CAESDecryptor() override;
    CAESDecryptor(const CAESDecryptor&) = delete;
    CAESDecryptor& operator=(const CAESDecryptor&) = delete;

    bool IsValid() const { return m_schedule != nullptr; }
    int GetRounds() const { return m_rounds; }

    void DecryptBlock(const BYTE* source, BYTE* destination);
    void DecryptBlock(BYTE* block) { DecryptBlock(block, block); }
    void DecryptBuffer(BYTE* destination, const BYTE* source, size_t length);
    void DecryptBuffer(BYTE* buffer, size_t length) { DecryptBuffer(buffer, buffer, length); }

    void ProcessBlock(const BYTE* source, BYTE* destination) override { DecryptBlock(source, destination); }
    void ProcessBlock(BYTE* block) override { DecryptBlock(block); }
    int GetBlockSize() const override { return 16; }

private:
    int m_rounds = 0;
    std::unique_ptr<block_cipher_detail::KeySchedule> m_schedule;
};

// The tail substitution: a permutation of the 256 byte values and its inverse.
const std::array<BYTE, 256>& GetTailEncipherTable();
const std::array<BYTE, 256>& GetTailDecipherTable();
