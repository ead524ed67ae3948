#include "platform/win32/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The prefix of every heap allocation: the requested size, then a tag and a zero word. The word
// just before the caller's pointer stays zero, so such a pointer is never mistaken for anything
// that keeps a header of its own right in front of its data.
struct HeapPrefix {
    uint64_t size;
    uint32_t tag;
    uint32_t zero;
};
static_assert(sizeof(HeapPrefix) == 16, "the prefix keeps the C allocator's 16-byte alignment");

constexpr uint32_t kHeapTag = 0x50414548u; // "HEAP"
constexpr SIZE_T kMaxBytes =
    static_cast<SIZE_T>(std::numeric_limits<std::ptrdiff_t>::max()) - sizeof(HeapPrefix);

int g_processHeap; // its address is the process heap's handle

HeapPrefix* PrefixOf(LPCVOID memory)
{
    return reinterpret_cast<HeapPrefix*>(const_cast<BYTE*>(static_cast<const BYTE*>(memory)) -
                                         sizeof(HeapPrefix));
}

bool IsProcessHeap(HANDLE heap)
{
    return heap == static_cast<HANDLE>(&g_processHeap);
}

bool IsBlock(LPCVOID memory)
{
    return memory != nullptr && PrefixOf(memory)->tag == kHeapTag;
}

} // namespace

HANDLE GetProcessHeap()
{
    return static_cast<HANDLE>(&g_processHeap);
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (!IsProcessHeap(heap) || bytes > kMaxBytes) {
        return nullptr;
    }
    const SIZE_T total = sizeof(HeapPrefix) + bytes;
    void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total);
    if (raw == nullptr) {
        return nullptr;
    }
    auto* prefix = static_cast<HeapPrefix*>(raw);
    prefix->size = bytes;
    prefix->tag = kHeapTag;
    prefix->zero = 0;
    return prefix + 1;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes)
{
    if (!IsProcessHeap(heap) || !IsBlock(memory) || bytes > kMaxBytes) {
        return nullptr;
    }
    HeapPrefix* prefix = PrefixOf(memory);
    const SIZE_T oldBytes = static_cast<SIZE_T>(prefix->size);
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
        if (bytes > oldBytes) {
            return nullptr;
        }
        prefix->size = bytes;
        return memory;
    }
    void* raw = std::realloc(prefix, sizeof(HeapPrefix) + bytes);
    if (raw == nullptr) {
        return nullptr;
    }
    prefix = static_cast<HeapPrefix*>(raw);
    prefix->size = bytes;
    if ((flags & HEAP_ZERO_MEMORY) && bytes > oldBytes) {
        std::memset(reinterpret_cast<BYTE*>(prefix + 1) + oldBytes, 0, bytes - oldBytes);
    }
    return prefix + 1;
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID memory)
{
    if (!IsProcessHeap(heap)) {
        return FALSE;
    }
    if (memory == nullptr) {
        return TRUE;
    }
    if (!IsBlock(memory)) {
        return FALSE;
    }
    HeapPrefix* prefix = PrefixOf(memory);
    prefix->tag = 0; // the released memory no longer looks like a block
    std::free(prefix);
    return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD /*flags*/, LPCVOID memory)
{
    if (!IsProcessHeap(heap) || !IsBlock(memory)) {
        return static_cast<SIZE_T>(-1);
    }
    return static_cast<SIZE_T>(PrefixOf(memory)->size);
}
