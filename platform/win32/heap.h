// The process heap: GetProcessHeap, HeapAlloc, HeapReAlloc, HeapFree and HeapSize over the C
// allocator.
//
// There is one heap, the process heap; any other heap handle is refused. Every allocation carries
// a 16-byte prefix in front of the caller's pointer that records the requested size (HeapSize
// reports it exactly) and a tag that HeapFree checks, so that a pointer from elsewhere is refused
// instead of being freed. Only pointers from HeapAlloc/HeapReAlloc may be passed back. Like the
// Win32 calls, these do not set the last error. The C allocator serialises, so any thread may
// allocate and free.
#pragma once

#include "platform/win32/win_types.h"

#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u

// The process heap's handle (never null).
HANDLE GetProcessHeap();

// A block of bytes bytes (a size of 0 gives a valid, empty block), zero-filled with
// HEAP_ZERO_MEMORY; null when memory runs out or the size is too large to represent.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);

// Resizes a block, keeping its contents up to the smaller size; with HEAP_ZERO_MEMORY the bytes
// past the old size are zeroed. Null (the old block untouched) on failure; with
// HEAP_REALLOC_IN_PLACE_ONLY fails unless the size does not grow.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);

// Frees a block; TRUE for success and for a null pointer; FALSE for a pointer that is not a block
// of this heap.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

// The size the block was requested with; (SIZE_T)-1 for a null or foreign pointer.
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID memory);
