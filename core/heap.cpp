/*
 * Implements the heap blocks. MemAllocate takes size + 139 bytes from the process heap, puts the
 * data on a 128-byte boundary and writes the magic, size and offset words into the 12 bytes before
 * it. IsMemBlock, MemBlockSize and MemFree read those words back to recognise a block and find its
 * allocation start. Allocation failures are stamped through three hooks kept in one mutex-guarded
 * record; SetMemAllocateFailedHooks replaces that record, and the failure, clear and recency
 * functions work on a copy of it.
 */
#include "core/heap.h"

#include "platform/win32/heap.h"
#include "platform/win32/tick.h"

#include <cstring>
#include <mutex>

namespace {

struct FailureHooks {
    MemAllocateFailedStampHook stamp = nullptr;
    MemAllocateFailedReadHook read = nullptr;
    MemAllocateFailedClearHook clear = nullptr;
};

std::mutex g_hooksLock;
FailureHooks g_hooks;

// Returns a copy taken under the lock, so a hook runs without the lock held, and a concurrent
// SetMemAllocateFailedHooks only affects later calls.
FailureHooks CurrentHooks()
{
    std::lock_guard<std::mutex> guard(g_hooksLock);
    return g_hooks;
}

void RecordAllocationFailure()
{
    FailureHooks hooks = CurrentHooks();
    if (hooks.stamp != nullptr) {
        hooks.stamp(GetTickCount());
    }
}

// The header words, read and written byte-wise: they sit 12 bytes before the data.
DWORD ReadHeaderWord(const void* memory, size_t back)
{
    DWORD value;
    std::memcpy(&value, static_cast<const BYTE*>(memory) - back, sizeof(value));
    return value;
}

void WriteHeaderWord(void* memory, size_t back, DWORD value)
{
    std::memcpy(static_cast<BYTE*>(memory) - back, &value, sizeof(value));
}

} // namespace

void* MemAllocate(size_t size, BOOL zero)
{
    if (size == 0) {
        return nullptr;
    }
    // The header records the size in 32 bits, and size + 139 must not wrap.
    if (size > kMemBlockMaxSize || size > SIZE_MAX - kMemBlockOverhead) {
        RecordAllocationFailure();
        return nullptr;
    }
    // Example: an allocation at 0x1000 is already aligned, but the 0 bytes before it leave no room
    // for the header, so the data goes to 0x1080 (offset 128). Because the offset is at most 139,
    // size bytes always fit after it.
    void* start = HeapAlloc(GetProcessHeap(), zero ? HEAP_ZERO_MEMORY : 0, size + kMemBlockOverhead);
    if (start == nullptr) {
        RecordAllocationFailure();
        return nullptr;
    }
    const size_t offset = MemBlockDataOffset(reinterpret_cast<uintptr_t>(start));
    BYTE* data = static_cast<BYTE*>(start) + offset;
    WriteHeaderWord(data, 12, kMemBlockMagic);
    WriteHeaderWord(data, 8, static_cast<DWORD>(size));
    WriteHeaderWord(data, 4, static_cast<DWORD>(offset));
    return data;
}

bool IsMemBlock(const void* memory)
{
    // A matching magic alone is not enough: the stored offset must also be below 140, the range
    // MemBlockDataOffset produces.
    return memory != nullptr && ReadHeaderWord(memory, 12) == kMemBlockMagic &&
           static_cast<LONG>(ReadHeaderWord(memory, 4)) < 140;
}

size_t MemBlockSize(const void* memory)
{
    return IsMemBlock(memory) ? ReadHeaderWord(memory, 8) : 0;
}

BOOL MemFree(void* memory)
{
    if (memory == nullptr) {
        return 0;
    }
    if (IsMemBlock(memory)) {
        const LONG offset = static_cast<LONG>(ReadHeaderWord(memory, 4));
        return HeapFree(GetProcessHeap(), 0, static_cast<BYTE*>(memory) - offset);
    }
    // A non-block is passed to HeapFree as it is, and that result is discarded.
    HeapFree(GetProcessHeap(), 0, memory);
    return 0;
}

void MemEnsureSize(void** memory, size_t length, BOOL zero)
{
    void* block = *memory;
    if (block == nullptr) {
        // length + 1 must not wrap to 0: SIZE_MAX stays too large and is refused.
        *memory = MemAllocate(length < SIZE_MAX ? length + 1 : SIZE_MAX, zero);
        return;
    }
    if (!IsMemBlock(block)) {
        return;
    }
    const size_t oldSize = MemBlockSize(block);
    if (oldSize < length) {
        void* grown = MemAllocate(length, zero);
        // The old bytes are copied only when the new block exists. The old block is freed either
        // way, so a failed grow leaves *memory null.
        if (grown != nullptr && oldSize > 0) {
            MemCopy(grown, block, oldSize);
        }
        MemFree(block);
        block = grown;
        *memory = block;
    }
    // After a grow this zeroing also overwrites the copied old bytes, so with zero set the old
    // contents are not kept.
    if (zero && block != nullptr) {
        MemFill(block, 0, length);
    }
}

BOOL MemFreeAndClear(void** memory)
{
    if (*memory == nullptr) {
        return 0;
    }
    BOOL result = MemFree(*memory);
    *memory = nullptr;
    return result;
}

void MemCopy(void* destination, const void* source, size_t length)
{
    if (length > 0) {
        std::memmove(destination, source, length);
    }
}

void MemFill(void* destination, BYTE value, size_t length)
{
    if (length > 0) {
        std::memset(destination, value, length);
    }
}

void MemFillPattern(void* destination, size_t length)
{
    MemFill(destination, 0xA3, length);
}

void SetMemAllocateFailedHooks(MemAllocateFailedStampHook stamp, MemAllocateFailedReadHook read,
                               MemAllocateFailedClearHook clear)
{
    std::lock_guard<std::mutex> guard(g_hooksLock);
    g_hooks.stamp = stamp;
    g_hooks.read = read;
    g_hooks.clear = clear;
}

void ClearMemAllocateFailed()
{
    FailureHooks hooks = CurrentHooks();
    if (hooks.clear != nullptr) {
        hooks.clear();
    }
}

bool IsMemAllocateFailedRecent(DWORD periodMs)
{
    FailureHooks hooks = CurrentHooks();
    if (hooks.read == nullptr) {
        return false;
    }
    const DWORD stamp = hooks.read();
    if (stamp == 0) {
        return false;
    }
    // Unsigned subtraction keeps the age correct across the tick-count wrap: stamp 0xFFFFFF00 and
    // now 0x100 give 0x200 ms.
    return periodMs == 0 || static_cast<DWORD>(GetTickCount() - stamp) < periodMs;
}
