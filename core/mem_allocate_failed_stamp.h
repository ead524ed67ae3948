// The registry store of the heap blocks' failure stamp.
//
// A failed MemAllocate writes the tick count of the failure to "MemAllocateFailed" (REG_DWORD)
// under the recorder root "SOFTWARE\QRD Tech\Novik DVR\" of HKEY_LOCAL_MACHINE;
// ClearMemAllocateFailed writes 0 there and IsMemAllocateFailedRecent reads it (core/heap.h).
#pragma once

#include "platform/win32/win_types.h"

inline constexpr char kMemAllocateFailedValue[] = "MemAllocateFailed";

// Installs the registry store as the heap's failure-stamp hooks. The program calls it once at
// start-up, before the first heap block is allocated on another thread; calling it again is
// harmless. Writing the stamp allocates no heap block, and a registry failure is not reported.
void InstallMemAllocateFailedStamp();
