#include "footage/readers/compound_file_directory.h"

#include "footage/readers/footage_records.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <new>

namespace {

BOOL ReadExactly(CVFSHandle* file, void* buffer, DWORD length, CVFSConnection* connection)
{
    DWORD read = 0;
    if (!ReadFile(file, buffer, length, &read, nullptr, 0, connection)) {
        return FALSE;
    }
    if (read != length) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    return TRUE;
}

// Seeks to distanceBack bytes before the end of a file of fileSize bytes; counted from the start, so
// that a remote file's read-ahead answers the seek without a request.
BOOL SeekFromEnd(CVFSHandle* file, LONGLONG fileSize, LONGLONG distanceBack, CVFSConnection* connection)
{
    LARGE_INTEGER distance;
    distance.QuadPart = fileSize - distanceBack;
    return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN, 0, connection);
}

// Entries are read from the file in pieces of this many.
constexpr DWORD kEntriesPerRead = 1024;

// One section entry.
template <class Fields, class Section> bool DescribeSectionEntry(Fields& f, Section& s)
{
    return f.Int64(s.m_llOffset) && f.Int64(s.m_llSize) && f.Int32(s.m_nKind);
}

// The trailer behind the entries.
struct DirectoryTrailer {
    LONG count = 0;
    LONG byteSize = 0;
    LONG version = 0;
};
template <class Fields, class Trailer> bool DescribeTrailer(Fields& f, Trailer& t)
{
    return f.Int32(t.count) && f.Int32(t.byteSize) && f.Int32(t.version) &&
           f.Marker(kMarkerCompoundFileFooter);
}

} // namespace

CCompoundFileDirectory::CCompoundFileDirectory() : m_nVersion(kVersion) {}

CCompoundFileDirectory::~CCompoundFileDirectory() = default;

BOOL CCompoundFileDirectory::Read(CVFSHandle* file, CVFSConnection* connection)
{
    LARGE_INTEGER fileSize;
    if (!GetFileSizeEx(file, &fileSize, 0, connection)) {
        return FALSE;
    }
    return Read(file, fileSize.QuadPart, connection);
}

BOOL CCompoundFileDirectory::Read(CVFSHandle* file, LONGLONG length, CVFSConnection* connection)
{
    LARGE_INTEGER fileSize;
    fileSize.QuadPart = length;
    if (fileSize.QuadPart < static_cast<LONGLONG>(kTrailerSize)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    BYTE trailer[kTrailerSize];
    if (!SeekFromEnd(file, fileSize.QuadPart, kTrailerSize, connection) ||
        !ReadExactly(file, trailer, kTrailerSize, connection)) {
        return FALSE;
    }
    CRecordCursor trailerCursor(trailer, sizeof trailer);
    CRecordFieldReader trailerFields(trailerCursor);
    DirectoryTrailer fields;
    if (!DescribeTrailer(trailerFields, fields)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const LONG count = fields.count;
    const LONG byteSize = fields.byteSize;
    // The version word is carried but not checked: later writers may raise it.
    RemoveAll();

    // The count and the byte size come from the file: they must agree with each other and the
    // entries must lie inside the file before anything is read or allocated for them.
    const LONGLONG room = (fileSize.QuadPart - static_cast<LONGLONG>(kTrailerSize)) / kEntrySize;
    if (count < 0 || static_cast<LONGLONG>(count) > room ||
        static_cast<LONGLONG>(byteSize) != static_cast<LONGLONG>(count) * kEntrySize) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (count == 0) {
        return TRUE;
    }
    if (!SeekFromEnd(file, fileSize.QuadPart, static_cast<LONGLONG>(kTrailerSize) + byteSize, connection)) {
        return FALSE;
    }
    try {
        // The count is known and bounded by the file's length: room for every entry at once.
        m_sections.reserve(static_cast<size_t>(count));
        std::vector<BYTE> piece(
            static_cast<size_t>(std::min<DWORD>(static_cast<DWORD>(count), kEntriesPerRead)) * kEntrySize);
        DWORD remaining = static_cast<DWORD>(count);
        while (remaining > 0) {
            const DWORD entries = std::min(remaining, kEntriesPerRead);
            if (!ReadExactly(file, piece.data(), entries * kEntrySize, connection)) {
                return FALSE;
            }
            CRecordCursor cursor(piece.data(), static_cast<size_t>(entries) * kEntrySize);
            CRecordFieldReader entryFields(cursor);
            for (DWORD e = 0; e < entries; ++e) {
                CCompoundFileSection section;
                DescribeSectionEntry(entryFields, section);
                AddSection(section.m_nKind, section.m_llOffset, section.m_llSize);
            }
            remaining -= entries;
        }
    } catch (const std::bad_alloc&) {
        // A directory as large as a huge file's length may not fit in memory.
        RemoveAll();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

int CCompoundFileDirectory::GetCount() const
{
    return static_cast<int>(m_sections.size());
}

BOOL CCompoundFileDirectory::GetSection(int i, CCompoundFileSection* out) const
{
    if (out == nullptr || i < 0 || i >= GetCount()) {
        return FALSE;
    }
    *out = m_sections[static_cast<size_t>(i)];
    return TRUE;
}

void CCompoundFileDirectory::AddSection(LONG kind, LONGLONG offset, LONGLONG size)
{
    if (m_sections.size() == m_sections.capacity()) {
        // Grow by an eighth of the count, at least 4 entries: growth in proportion to the count keeps
        // appending n entries to O(n) copies however large the directory gets.
        const size_t step = std::max<size_t>(m_sections.size() / 8, kMinGrowth);
        m_sections.reserve(m_sections.size() + step);
    }
    CCompoundFileSection section;
    section.m_llOffset = offset;
    section.m_llSize = size;
    section.m_nKind = kind;
    m_sections.push_back(section);
}

void CCompoundFileDirectory::RemoveAll()
{
    m_sections.clear();
    m_sections.shrink_to_fit();
}

void CCompoundFileDirectory::SetSectionEnd(LONGLONG endOffset, int i)
{
    if (m_sections.empty()) {
        return;
    }
    if (i < 0 || i >= GetCount()) {
        i = GetCount() - 1;
    }
    CCompoundFileSection& section = m_sections[static_cast<size_t>(i)];
    section.m_llSize = endOffset - section.m_llOffset;
}

int CCompoundFileDirectory::Write(CVFSHandle* file, BOOL closeFile, CVFSConnection* connection) const
{
    const size_t count = m_sections.size();
    std::vector<BYTE> bytes;
    bytes.reserve(count * kEntrySize + kTrailerSize);
    CRecordBuilder out(bytes);
    CRecordFieldWriter fields(out);
    for (const CCompoundFileSection& section : m_sections) {
        DescribeSectionEntry(fields, section);
    }
    const DirectoryTrailer trailer{static_cast<LONG>(count), static_cast<LONG>(count * kEntrySize),
                                   m_nVersion};
    DescribeTrailer(fields, trailer);

    DWORD written = 0;
    BOOL ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr, 0, connection) &&
        written == bytes.size();
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (ok && error == ERROR_SUCCESS && written != bytes.size()) {
        error = ERROR_WRITE_FAULT;
    }
    if (closeFile && !CloseHandle(file, connection) && ok) {
        ok = FALSE;
        error = GetLastError();
    }
    if (!ok) {
        SetLastError(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
        return -1;
    }
    return static_cast<int>(count);
}

int CCompoundFileDirectory::Write(LPCSTR path, CVFSConnection* connection) const
{
    CVFSHandle* file = CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, 0, connection);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return Write(file, TRUE, connection);
}
