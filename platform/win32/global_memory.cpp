/*
 * Global memory blocks are plain process-heap allocations whose handle is their address, so
 * locking returns it and unlocking only checks for null.
 */
#include "platform/win32/global_memory.h"

#include "platform/win32/heap.h"

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    // Only GMEM_ZEROINIT is passed on; GMEM_MOVEABLE changes nothing.
    const DWORD heapFlags = (flags & GMEM_ZEROINIT) != 0 ? HEAP_ZERO_MEMORY : 0;
    return HeapAlloc(GetProcessHeap(), heapFlags, bytes);
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    if (memory == nullptr) {
        return nullptr;
    }
    return HeapFree(GetProcessHeap(), 0, memory) ? nullptr : memory;
}

SIZE_T GlobalSize(HGLOBAL memory)
{
    const SIZE_T size = HeapSize(GetProcessHeap(), 0, memory);
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

LPVOID GlobalLock(HGLOBAL memory)
{
    return memory;
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    return memory != nullptr ? TRUE : FALSE;
}
