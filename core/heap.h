// Heap blocks: process-heap allocations whose data starts on a 128-byte boundary behind a 12-byte
// header, used for frame buffers, decoder state, audio buffers and index tables.
//
// A block is one allocation of size + 139 bytes. The data pointer handed out lies on a multiple
// of 128 between 12 and 139 bytes past the allocation start; the 12 bytes just before it hold
//   magic  0x12345678   (32-bit)
//   size   requested    (32-bit unsigned)
//   offset data - start (32-bit signed, 12..139)
// A pointer is taken for a block when the word 12 bytes before it is the magic and the word
// 4 bytes before it is below 140. Every pointer passed to MemFree, MemEnsureSize or
// MemFreeAndClear must therefore be null, a block, or come from HeapAlloc.
//
// When an allocation fails, the tick count of the failure is recorded through the hooks that the
// settings code installs (the "MemAllocateFailed" registry value); without hooks nothing is
// recorded.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>

inline constexpr DWORD kMemBlockMagic = 0x12345678u;
inline constexpr size_t kMemBlockAlignment = 128;
inline constexpr size_t kMemBlockHeaderSize = 12;
inline constexpr size_t kMemBlockOverhead = kMemBlockHeaderSize + kMemBlockAlignment - 1; // 139
// The header keeps the size in 32 bits: larger requests are refused.
inline constexpr size_t kMemBlockMaxSize = 0xFFFFFFFFu;

// A new block of size bytes, zero-filled when zero is set; null for size 0 (no heap call), for a
// size above kMemBlockMaxSize and when the heap refuses (the last two record the failure).
void* MemAllocate(size_t size, BOOL zero);

// Frees a block and returns the HeapFree result; frees any other non-null pointer as a plain
// process-heap allocation and returns 0; returns 0 for null.
BOOL MemFree(void* memory);

// Makes *memory refer to a block of at least length bytes:
// - null: a new block of length + 1 bytes (zero-filled when asked);
// - not a block: left alone;
// - a block smaller than length: replaced by a new block of length bytes holding the old bytes;
//   the old block is freed even when the new allocation fails (*memory is then null);
// then, with zero set, the first length bytes are zeroed (not after the first case).
void MemEnsureSize(void** memory, size_t length, BOOL zero);

// When *memory is not null: MemFree it, set it to null and return the MemFree result; else 0.
BOOL MemFreeAndClear(void** memory);

template <class T> void MemEnsureSize(T** memory, size_t length, BOOL zero)
{
    void* p = *memory;
    MemEnsureSize(&p, length, zero);
    *memory = static_cast<T*>(p);
}

template <class T> BOOL MemFreeAndClear(T** memory)
{
    void* p = *memory;
    BOOL result = MemFreeAndClear(&p);
    *memory = static_cast<T*>(p);
    return result;
}

// The address rounded up to a multiple of 128.
inline uintptr_t MemAlignUp(uintptr_t address)
{
    return (address + (kMemBlockAlignment - 1)) & ~static_cast<uintptr_t>(kMemBlockAlignment - 1);
}

// The distance from an allocation that starts at the given address to the data of the block it
// holds: the next 128-byte boundary with room for the header in front of it (12 to 139).
inline size_t MemBlockDataOffset(uintptr_t allocationStart)
{
    uintptr_t data = MemAlignUp(allocationStart);
    if (data - allocationStart < kMemBlockHeaderSize) {
        data += kMemBlockAlignment;
    }
    return static_cast<size_t>(data - allocationStart);
}

// True when the 12 bytes before memory hold a block header (see above). memory must be null,
// a block or a HeapAlloc pointer.
bool IsMemBlock(const void* memory);

// The size a block was allocated with; 0 for anything that is not a block.
size_t MemBlockSize(const void* memory);

void MemCopy(void* destination, const void* source, size_t length);
void MemFill(void* destination, BYTE value, size_t length);
// Fills with 0xA3, the pattern that marks memory that was never written.
void MemFillPattern(void* destination, size_t length);

// The failure stamp. stamp writes a tick count ("MemAllocateFailed" as a REG_DWORD), read returns
// it (0 when missing) and clear writes 0. Null hooks remove the stamp's storage.
typedef void (*MemAllocateFailedStampHook)(DWORD tickCount);
typedef DWORD (*MemAllocateFailedReadHook)();
typedef void (*MemAllocateFailedClearHook)();
void SetMemAllocateFailedHooks(MemAllocateFailedStampHook stamp, MemAllocateFailedReadHook read,
                               MemAllocateFailedClearHook clear);

// Writes 0 to the failure stamp.
void ClearMemAllocateFailed();

// True when the stamp holds a non-zero tick count and either period is 0 or fewer than period ms
// have passed since it (32-bit unsigned difference with the current tick count). False without
// a stamp store.
bool IsMemAllocateFailedRecent(DWORD periodMs);
