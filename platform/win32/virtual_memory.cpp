/*
 * Emulates Win32 reserve, commit, decommit and release on top of mmap and mprotect. A process-wide
 * map, guarded by one mutex, records the start and rounded size of every reservation made by
 * VirtualAlloc. MEM_RELEASE uses that map to unmap a whole range, and commits and decommits use it
 * to check that their pages lie inside a single reservation. Uncommitted pages are mapped
 * PROT_NONE with MAP_NORESERVE; committing changes their access with mprotect, and decommitting
 * maps fresh PROT_NONE pages over them. All sizes are rounded to the page size, which is read once
 * and cached.
 */
#include "platform/win32/virtual_memory.h"

#include "platform/win32/last_error.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

namespace {

// The size of every reservation, by its start, so that MEM_RELEASE can free it whole.
std::mutex g_reservationsLock;
// Keyed by base address, so upper_bound can find the one reservation that might contain a given
// address.
std::map<uintptr_t, size_t>& g_reservations =
    *new std::map<uintptr_t, size_t>; // never destroyed: freed at exit too

// Only PAGE_READWRITE and PAGE_READONLY grant access; PAGE_NOACCESS and any other value give
// PROT_NONE, so an unknown protection commits pages that fault when touched.
int ProtectionFlags(DWORD protect)
{
    switch (protect) {
    case PAGE_READWRITE:
        return PROT_READ | PROT_WRITE;
    case PAGE_READONLY:
        return PROT_READ;
    default:
        return PROT_NONE;
    }
}

// For example, 5000 with a 4096-byte page gives (5000 + 4095) / 4096 * 4096 = 8192; an exact
// multiple stays as it is.
size_t RoundUp(size_t value, size_t page)
{
    return (value + page - 1) / page * page;
}

// True when [start, end) lies inside one reservation.
bool InsideReservation(uintptr_t start, uintptr_t end)
{
    std::lock_guard<std::mutex> guard(g_reservationsLock);
    // upper_bound finds the first reservation starting after start; stepping back one gives the
    // last reservation starting at or before start, which is the only one that can contain it.
    auto it = g_reservations.upper_bound(start);
    if (it == g_reservations.begin()) {
        return false;
    }
    --it;
    // The end must fall inside the same reservation, so a range that spans two neighbouring
    // reservations is refused. For example, with a reservation at 0x10000 of 0x4000 bytes, the
    // range [0x12000, 0x14000) is accepted.
    return start >= it->first && end <= it->first + it->second;
}

} // namespace

namespace platform::win32 {

SIZE_T VirtualPageSize()
{
    // The static local is initialised once, even with several threads; 4096 is used when sysconf
    // gives no positive size.
    static const SIZE_T page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<SIZE_T>(size) : SIZE_T{4096};
    }();
    return page;
}

} // namespace platform::win32

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect)
{
    const size_t page = platform::win32::VirtualPageSize();
    // The last test refuses sizes that RoundUp would wrap past SIZE_MAX.
    if (dwSize == 0 || (flAllocationType & (MEM_RESERVE | MEM_COMMIT)) == 0 || dwSize > SIZE_MAX - page) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((flAllocationType & MEM_RESERVE) != 0) {
        if (lpAddress != nullptr) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        const size_t bytes = RoundUp(dwSize, page);
        // Address space only: nothing is counted against memory until it is committed.
        const bool commit = (flAllocationType & MEM_COMMIT) != 0;
        // With MEM_COMMIT the pages get the requested access at once; without it, PROT_NONE makes
        // every touch fault until a later commit.
        void* base = mmap(nullptr, bytes, commit ? ProtectionFlags(flProtect) : PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | (commit ? 0 : MAP_NORESERVE), -1, 0);
        if (base == MAP_FAILED) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(g_reservationsLock);
        // The entry is recorded only after mmap succeeds, and it holds the rounded size that
        // MEM_RELEASE later unmaps.
        g_reservations[reinterpret_cast<uintptr_t>(base)] = bytes;
        return base;
    }
    // Commit inside an existing reservation.
    const uintptr_t start = reinterpret_cast<uintptr_t>(lpAddress) / page * page;
    // The start is rounded down and the end rounded up. For example, base + 100 with 5000 bytes
    // gives [base, base + 8192): two pages, and base is what the call returns.
    const uintptr_t end = RoundUp(reinterpret_cast<uintptr_t>(lpAddress) + dwSize, page);
    if (lpAddress == nullptr || !InsideReservation(start, end)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    if (mprotect(reinterpret_cast<void*>(start), end - start, ProtectionFlags(flProtect)) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<void*>(start);
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType)
{
    const size_t page = platform::win32::VirtualPageSize();
    if (lpAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Release needs dwSize 0 and the exact base of a reservation; an address inside a reservation
    // is not found and fails with ERROR_INVALID_ADDRESS.
    if (dwFreeType == MEM_RELEASE) {
        if (dwSize != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        size_t bytes = 0;
        {
            std::lock_guard<std::mutex> guard(g_reservationsLock);
            auto it = g_reservations.find(reinterpret_cast<uintptr_t>(lpAddress));
            if (it == g_reservations.end()) {
                SetLastError(ERROR_INVALID_ADDRESS);
                return FALSE;
            }
            bytes = it->second;
            g_reservations.erase(it);
        }
        // munmap runs after the lock is dropped, because the entry is already gone from the map.
        munmap(lpAddress, bytes);
        return TRUE;
    }
    if (dwFreeType == MEM_DECOMMIT) {
        // The pages are rounded exactly as for a commit, so a decommit of the same arguments
        // covers the same pages.
        const uintptr_t start = reinterpret_cast<uintptr_t>(lpAddress) / page * page;
        const uintptr_t end = RoundUp(reinterpret_cast<uintptr_t>(lpAddress) + dwSize, page);
        if (dwSize == 0 || !InsideReservation(start, end)) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        // Fresh zero pages in place of the old ones, inaccessible again.
        void* replaced = mmap(reinterpret_cast<void*>(start), end - start, PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        // The errno of the failed mmap is turned into the last error by Win32ErrorFromErrno.
        if (replaced == MAP_FAILED) {
            SetLastError(Win32ErrorFromErrno(errno));
            return FALSE;
        }
        return TRUE;
    }
    // Any other free type, including MEM_RELEASE combined with another flag, lands here.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
