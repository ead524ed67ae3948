// Reserved and committed address space: VirtualAlloc and VirtualFree.
//
// A reservation takes address space only; committing a range of it makes those pages readable and
// writable (zero-filled on first touch) and counts them against memory. Reserved, uncommitted pages
// fault when touched.
#pragma once

#include "platform/win32/win_types.h"

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u

#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

// MEM_RESERVE with a null address reserves dwSize bytes (rounded up to pages) anywhere;
// MEM_RESERVE | MEM_COMMIT reserves and commits them at once; MEM_COMMIT with the address of a
// reserved range commits the pages that cover [lpAddress, lpAddress + dwSize) with the given
// protection. Reserving at a chosen address is not supported (ERROR_INVALID_ADDRESS). Returns the
// start of the reserved range (or of the committed pages), null with the last error on failure.
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);

// MEM_RELEASE with dwSize 0 frees a whole range VirtualAlloc reserved at lpAddress (its size is
// remembered); MEM_DECOMMIT returns the pages of [lpAddress, lpAddress + dwSize) to reserved.
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

namespace platform::win32 {

// The page size commits are rounded to.
SIZE_T VirtualPageSize();

} // namespace platform::win32
