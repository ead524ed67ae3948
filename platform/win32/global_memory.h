// Global memory blocks: GlobalAlloc, GlobalFree, GlobalSize, GlobalLock and GlobalUnlock over the
// process heap.
//
// Blocks never move: a GMEM_MOVEABLE block's handle is its address, and GlobalLock returns it.
// GlobalFree refuses (returns the handle) anything that is not a live block of the process heap.
#pragma once

#include "platform/win32/win_types.h"

typedef HANDLE HGLOBAL;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

// A block of bytes bytes (zero-filled with GMEM_ZEROINIT); null when memory runs out.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);

// Frees a block: null on success (and for null), the handle itself when it is not a block.
HGLOBAL GlobalFree(HGLOBAL memory);

// The size the block was allocated with; 0 for null or a foreign pointer.
SIZE_T GlobalSize(HGLOBAL memory);

// The block's address (blocks never move); null for null.
LPVOID GlobalLock(HGLOBAL memory);

// Nothing to undo for blocks that never move; TRUE when the handle is not null.
BOOL GlobalUnlock(HGLOBAL memory);
