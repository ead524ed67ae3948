// Read-only file mappings: CreateFileMappingA and MapViewOfFile over mmap, the subset that reads a
// file in place.
//
// A mapping object holds its own reference to the file, so the file handle may be closed while
// the mapping or its views live. Only PAGE_READONLY mappings without a name are made, and views
// only with FILE_MAP_READ. A view's offset is a multiple of the allocation granularity (64 KiB).
//
// The size of a mapping is fixed when it is made (0: the file's size then). A view never reaches
// past it, so bytes the file gains later are not seen through it. Reading a page of a view whose
// bytes were cut from the file afterwards (by another program truncating it) faults; callers
// check the file's current size before reading a range (see ReadOnlyFileView).
#pragma once

#include "platform/win32/virtual_memory.h" // PAGE_READONLY
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>

#define FILE_MAP_READ 0x0004u
#define ERROR_FILE_INVALID 1006L

// The granularity of view offsets.
inline constexpr DWORD kMappingAllocationGranularity = 65536;

// A mapping of the whole file (maximum size 0) or of its first maximumSize bytes, which must not
// pass the file's end. Fails with ERROR_INVALID_PARAMETER for any protection but PAGE_READONLY or
// a name, ERROR_INVALID_HANDLE for a handle that is not an open file, ERROR_FILE_INVALID for an
// empty file mapped whole, ERROR_NOT_ENOUGH_MEMORY when maximumSize passes the file's end.
HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);

// A view of bytes offset..offset+bytes-1 of the mapping (bytes 0: to the mapping's end). Null with
// ERROR_INVALID_PARAMETER for an access other than FILE_MAP_READ, an offset that is not a multiple
// of the granularity, or a range past the mapping's end; ERROR_ACCESS_DENIED for a file not open
// for reading.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);

// Ends a view made by MapViewOfFile; FALSE with ERROR_INVALID_ADDRESS for any other address.
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

namespace platform::win32 {

// One read-only view of a file, remade when a range outside it is asked for. Owns its mapping and
// view; not thread-safe (its owner's lock guards it).
class ReadOnlyFileView {
public:
    // viewLimit: the most bytes one view covers.
    explicit ReadOnlyFileView(uint64_t viewLimit) noexcept : m_viewLimit(viewLimit) {}
    ~ReadOnlyFileView();
    ReadOnlyFileView(const ReadOnlyFileView&) = delete;
    ReadOnlyFileView& operator=(const ReadOnlyFileView&) = delete;

    // The bytes offset..offset+length-1 of the file in place, or null when they cannot be read
    // through a view: the file is not open for reading, the range is empty, longer than the view
    // limit, or not within the file's current size. A view of another file is dropped first.
    // The pointer stays valid until the next call or Reset.
    const BYTE* Bytes(HANDLE hFile, int64_t offset, DWORD length);

    // Drops the view and the mapping.
    void Reset() noexcept;

    // The file whose view is held (null when none); for tests.
    HANDLE File() const noexcept { return m_file; }

private:
    uint64_t m_viewLimit;
    HANDLE m_file = nullptr;
    const BYTE* m_view = nullptr;
    int64_t m_viewOffset = 0;
    uint64_t m_viewSize = 0;
};

} // namespace platform::win32
