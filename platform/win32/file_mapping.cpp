/*
 * Emulates read-only Win32 file mappings with mmap. CreateFileMappingA puts a duplicated
 * descriptor and a fixed size into a FileMappingObject in the handle table. MapViewOfFile maps a
 * slice of that descriptor and records the view's base and length in g_views, where
 * UnmapViewOfFile finds the length for munmap. ReadOnlyFileView holds one view of one file and
 * makes a new mapping and view whenever a requested range falls outside it.
 */
#include "platform/win32/file_mapping.h"

#include "platform/win32/file_api.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::win32 {
namespace {

// The kernel object behind a mapping handle: its own descriptor, closed when the last reference
// goes, and the byte size every view is checked against.
class FileMappingObject : public KernelObject {
public:
    FileMappingObject(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    ~FileMappingObject() override { close(m_fd); }
    KernelObjectKind GetKind() const override { return KernelObjectKind::FileMapping; }

    int m_fd;
    uint64_t m_size;
};

// The live views by their base address, with their lengths, for UnmapViewOfFile.
std::mutex g_viewsLock;
std::map<const void*, size_t>& g_views =
    *new std::map<const void*, size_t>; // never destroyed: unmapped at exit too

} // namespace
} // namespace platform::win32

using namespace platform::win32;

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName)
{
    // Only the unnamed PAGE_READONLY case is supported; an empty name counts as no name.
    if (flProtect != PAGE_READONLY || (lpName != nullptr && *lpName != '\0')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = FileDescriptorOf(hFile);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // The two halves form a 64-bit size: high 1, low 0 gives 4 GiB; 0 means the file's current
    // size.
    uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    if (size == 0) {
        if (fileSize == 0) {
            SetLastError(ERROR_FILE_INVALID);
            return nullptr;
        }
        size = fileSize;
    } else if (size > fileSize) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A private close-on-exec duplicate, so the caller may close hFile while the mapping lives; it
    // shares the original's open file description.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    return RegisterHandle(std::make_shared<FileMappingObject>(own, size));
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap)
{
    std::shared_ptr<FileMappingObject> mapping = LookupHandleAs<FileMappingObject>(hFileMappingObject);
    if (!mapping) {
        return nullptr;
    }
    const uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    if (dwDesiredAccess != FILE_MAP_READ || offset % kMappingAllocationGranularity != 0 ||
        offset >= mapping->m_size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t length = dwNumberOfBytesToMap;
    // Length 0 maps to the mapping's end: size 200000, offset 131072 gives 68928 bytes.
    if (length == 0) {
        length = mapping->m_size - offset;
    }
    // The offset check above keeps the subtraction from wrapping; the SIZE_MAX test matters where
    // size_t is 32 bits.
    if (length > mapping->m_size - offset || length > SIZE_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, mapping->m_fd,
                      static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_viewsLock);
    g_views[view] = static_cast<size_t>(length);
    return view;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress)
{
    size_t length = 0;
    {
        std::lock_guard<std::mutex> guard(g_viewsLock);
        auto it = g_views.find(lpBaseAddress);
        if (it == g_views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = it->second;
        g_views.erase(it);
    }
    // munmap runs after the lock is released, with the length recorded when the view was made.
    munmap(const_cast<void*>(lpBaseAddress), length);
    return TRUE;
}

namespace platform::win32 {

ReadOnlyFileView::~ReadOnlyFileView()
{
    Reset();
}

// Only the view is unmapped; Bytes closed the mapping handle as soon as the view was made.
void ReadOnlyFileView::Reset() noexcept
{
    if (m_view != nullptr) {
        UnmapViewOfFile(m_view);
    }
    m_view = nullptr;
    m_viewOffset = 0;
    m_viewSize = 0;
    m_file = nullptr;
}

const BYTE* ReadOnlyFileView::Bytes(HANDLE hFile, int64_t offset, DWORD length)
{
    // A view belongs to one file handle; any other handle drops it even when the offsets would
    // match.
    if (hFile != m_file) {
        Reset();
    }
    if (length == 0 || offset < 0 || length > m_viewLimit) {
        return nullptr;
    }
    // The range must lie within the file as it is now: a view's pages past the end fault.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size) ||
        static_cast<uint64_t>(offset) + length > static_cast<uint64_t>(size.QuadPart)) {
        return nullptr;
    }
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    if (m_view != nullptr && static_cast<uint64_t>(offset) >= static_cast<uint64_t>(m_viewOffset) &&
        end <= static_cast<uint64_t>(m_viewOffset) + m_viewSize) {
        return m_view + (offset - m_viewOffset);
    }
    Reset();
    HANDLE mapping = CreateFileMappingA(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return nullptr;
    }
    const uint64_t mappingSize = static_cast<uint64_t>(size.QuadPart);
    // Rounded down to the granularity: offset 70000 starts the view at 65536.
    const uint64_t start =
        static_cast<uint64_t>(offset) / kMappingAllocationGranularity * kMappingAllocationGranularity;
    // offset lies less than one granule past start, so viewLimit plus one granule covers any range
    // of up to viewLimit bytes: with viewLimit 1048576, offset 70000 and length 1048576, the range
    // ends 1053040 bytes after start, within 1114112.
    const uint64_t viewSize = std::min(mappingSize - start, m_viewLimit + kMappingAllocationGranularity);
    void* view = nullptr;
    // The mapping was made from the size measured above or a larger one; the view stays within it.
    view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                         static_cast<DWORD>(start & 0xFFFFFFFFu), static_cast<SIZE_T>(viewSize));
    // The mmap keeps its own hold on the file, so the view survives closing the mapping handle at
    // once.
    CloseHandle(mapping);
    if (view == nullptr) {
        return nullptr;
    }
    m_file = hFile;
    m_view = static_cast<const BYTE*>(view);
    m_viewOffset = static_cast<int64_t>(start);
    m_viewSize = viewSize;
    return m_view + (static_cast<uint64_t>(offset) - start);
}

} // namespace platform::win32
