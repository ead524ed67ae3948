/*
 * Holds the clip index of an audio container, one CAudioClipEntry per stored clip, and reads and
 * writes it as a "Mem File". The file is a 12-byte header of version, payload length and
 * compressed length; then a payload of a 44-byte head, the entries and a byte-sum word; then a
 * 16-byte MD5 digest of the payload. The Describe templates list each layout once, so reading and
 * writing walk the same field order. CAudioIndex keeps a heap array with separate count and
 * capacity under m_lock. Loading sizes the array to exactly the stored count, and a failed check
 * frees it through ReportLoadError. FindAudioClipAt and GetAudioIndexPath search the index and
 * name its file.
 */
#include "footage/audio/audio_index.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "core/heap.h"
#include "core/scoped_lock.h"
#include "footage/readers/footage_records.h"
#include "platform/mfc/exceptions.h"
#include "platform/mfc/file.h"
#include "platform/win32/heap.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

// Entries are copied with memmove, moved by HeapReAlloc and released by HeapFree without running
// destructors; these asserts keep that legal.
static_assert(std::is_trivially_copyable_v<CAudioClipEntry>, "clip entries are moved as bytes");
static_assert(std::is_trivially_destructible_v<CAudioClipEntry>, "clip entries live in heap blocks");

namespace {

// Version -2 stores full entries, including the trailing 64-bit offset, and is the only version
// written. Version -1 stores shorter entries that end before that offset.
constexpr LONG kVersionEntries88 = -2;
constexpr LONG kVersionEntries80 = -1;
constexpr size_t kMemFileHeaderSize = 12;
constexpr size_t kMemFileDigestSize = 16;
constexpr size_t kPayloadHeaderSize = 44;
constexpr size_t kPayloadChecksumSize = 4;
// The zero fill a writer leaves between the last entry and the checksum word.
constexpr size_t kPayloadZeroFill = 40;
constexpr char kMemFileSource[] = "Mem File";

// The three words in front of the payload.
struct MemFileHeader {
    LONG version = 0;
    LONG payloadLength = 0;
    LONG compressedLength = 0;
};
template <class Fields, class Header> bool DescribeMemFileHeader(Fields& f, Header& h)
{
    // Reading and writing both walk this list; && stops at the first field that fails.
    return f.Int32(h.version) && f.Int32(h.payloadLength) && f.Int32(h.compressedLength);
}

// The head of the payload, in front of the entries.
struct MemFilePayloadHead {
    LONG count = 0;
    LONG totalA = 0;
    LONG totalB = 0;
    CDateTimeMs first;
    CDateTimeMs last;
};
template <class Fields, class Head> bool DescribeMemFilePayloadHead(Fields& f, Head& h)
{
    // kPayloadHeaderSize is the space these fields take in front of the entries, and the
    // entry-count check in LoadMemFile relies on it.
    return f.Int32(h.count) && f.Int32(h.totalA) && f.Int32(h.totalB) && f.Time(h.first) && f.Time(h.last);
}

// One stored clip entry; an entry of version -1 ends before the 64-bit offset.
template <class Fields, class Entry> bool DescribeAudioClipEntry(Fields& f, Entry& e, bool version1)
{
    // The 32-bit offset is stored in both versions; only version -2 adds the 64-bit offset at the
    // end, which version1 skips.
    return f.UInt32(e.m_dwMarker) && f.UInt32(e.m_dwReserved4) && f.Time(e.m_start) && f.Time(e.m_end) &&
           f.UInt32(e.m_dwSampleRate) && f.UInt32(e.m_dwCodec) && f.Int32(e.m_nBitsPerSample) &&
           f.UInt32(e.m_dwChannels) && f.UInt32(e.m_dwOffset32) && f.UInt32(e.m_dwSize) &&
           f.UInt32(e.m_dwReserved64) && f.UInt32(e.m_dwPcmLength) && f.UInt32(e.m_dwChecksum) &&
           f.UInt32(e.m_dwReserved76) && (version1 || f.UInt64(e.m_qwOffset));
}

// Reads one entry: false, with the cursor where the entry failed, when it is not whole.
bool ReadAudioClipEntry(CRecordFieldReader& fields, CAudioClipEntry& entry, bool version1)
{
    if (!DescribeAudioClipEntry(fields, entry, version1)) {
        return false;
    }
    // The marker has no meaning in files; an entry without a 64-bit offset has the 32-bit one.
    entry.m_dwMarker = 0;
    if (version1) {
        entry.m_qwOffset = entry.m_dwOffset32;
    }
    return true;
}

// Compares the stored digest with that of the payload, all 16 bytes, whenever the version is
// negative (every version a "Mem File" may have).
bool MemFileDigestMatches(LONG version, const BYTE* payload, size_t length, const BYTE* stored)
{
    // LoadMemFile only calls this with -1 or -2, so there the digest is always compared.
    if (version >= 0) {
        return true;
    }
    BYTE digest[kMemFileDigestSize];
    ComputeMD5(payload, length, digest);
    return std::memcmp(digest, stored, kMemFileDigestSize) == 0;
}

} // namespace

// ---- CAudioClipEntry ----------------------------------------------------------------------

CAudioClipEntry::CAudioClipEntry()
{
    m_start.SetEmpty();
    m_end.SetEmpty();
    // Reset overwrites the empty times just set with the local time. It also sets a default 16000
    // Hz, codec 5, 16-bit, one-channel format with zero offsets, size, PCM length and checksum.
    Reset();
}

// Sets only the times; Reallocate uses it to stamp a whole batch of new slots with one clock
// reading.
CAudioClipEntry::CAudioClipEntry(const CDateTimeMs& now) : m_start(now), m_end(now) {}

void CAudioClipEntry::Reset()
{
    ResetTo(CDateTimeMs::GetLocalNow());
}

// The time comes from the caller, so CAudioIndex::Reset stamps every entry with a single clock
// reading.
void CAudioClipEntry::ResetTo(const CDateTimeMs& now)
{
    m_start = now;
    m_end = now;
    m_dwSampleRate = 16000;
    m_dwCodec = 5;
    m_nBitsPerSample = 16;
    m_dwChannels = 1;
    m_dwOffset32 = 0;
    m_dwSize = 0;
    m_dwReserved64 = 0;
    m_dwPcmLength = 0;
    m_dwChecksum = 0;
    m_qwOffset = 0;
}

void CAudioClipEntry::ReadStored(const BYTE* bytes, bool version1)
{
    // The cursor is bounded by the stored size of the chosen version, so bytes must hold that
    // many.
    CRecordCursor cursor(bytes, version1 ? kAudioClipEntrySizeV1 : kAudioClipEntrySize);
    CRecordFieldReader fields(cursor);
    ReadAudioClipEntry(fields, *this, version1);
}

void CAudioClipEntry::WriteStored(BYTE* bytes) const
{
    // Always writes the full version -2 layout, so bytes must hold kAudioClipEntrySize bytes. The
    // entry is built in a vector and then copied out.
    std::vector<BYTE> stored;
    stored.reserve(kAudioClipEntrySize);
    CRecordBuilder out(stored);
    CRecordFieldWriter fields(out);
    DescribeAudioClipEntry(fields, *this, false);
    std::memcpy(bytes, stored.data(), stored.size());
}

// ---- CAudioIndex --------------------------------------------------------------------------

CAudioIndex::CAudioIndex() : CIndexBase(kClipIndex, kVersionEntries88)
{
    // The times stay empty until a load or Append sets them.
    m_firstTime.SetEmpty();
    m_lastTime.SetEmpty();
}

CAudioIndex::~CAudioIndex()
{
    FreeEntries();
}

void CAudioIndex::FreeEntries()
{
    // Entries are trivially destructible, so the block is freed without destroying them. m_nCount
    // is left for the caller to reset.
    if (m_pEntries) {
        HeapFree(GetProcessHeap(), 0, m_pEntries);
        m_pEntries = nullptr;
    }
    m_nCapacity = 0;
}

// Re-allocates the array to exactly capacity entries; entries past the old capacity start at
// their defaults. False when memory runs out, the array left as it was.
bool CAudioIndex::Reallocate(LONG capacity)
{
    if (capacity < 0 || capacity > kMaxCapacity) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // A zero capacity frees the block rather than asking the heap for zero bytes.
    if (capacity == 0) {
        FreeEntries();
        return true;
    }
    const SIZE_T bytes = SIZE_T(capacity) * sizeof(CAudioClipEntry);
    // HEAP_ZERO_MEMORY zeroes the bytes added by growth. On failure HeapReAlloc keeps the old
    // block, so m_pEntries is still valid.
    void* block = m_pEntries ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, m_pEntries, bytes)
                             : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    auto* entries = static_cast<CAudioClipEntry*>(block);
    // Only the new slots are constructed. A shrink keeps the first capacity entries and drops the
    // rest, so callers keep m_nCount within the new capacity.
    if (capacity > m_nCapacity) {
        const CDateTimeMs now = CDateTimeMs::GetLocalNow();
        for (LONG i = m_nCapacity; i < capacity; ++i) {
            new (&entries[i]) CAudioClipEntry(now);
        }
    }
    m_pEntries = entries;
    m_nCapacity = capacity;
    return true;
}

LONG CAudioIndex::PlanEntryGrowth(LONG capacity, LONG i, LONG* newCapacity)
{
    // Doubles from the current capacity, or from 60 for an empty array, until the capacity exceeds
    // i. Example: capacity 0 and i = 100 go 60, then 120, so the array becomes 120 entries and
    // entry 100 is returned. LONGLONG keeps the doubling from wrapping. If it passes
    // kOverflowEntry before covering i, the answer becomes kOverflowEntry.
    LONGLONG grown = capacity <= 0 ? 60 : capacity;
    LONG answer = std::max<LONG>(i, 0);
    while (grown <= answer) {
        if (grown > kOverflowEntry) {
            answer = kOverflowEntry;
            break;
        }
        grown *= 2;
    }
    *newCapacity = static_cast<LONG>(grown);
    return answer;
}

CAudioClipEntry* CAudioIndex::GetEntry(LONG i)
{
    CScopedLock lock(&m_lock);
    // A negative index reads as entry 0. An index within capacity is returned even when it is
    // beyond m_nCount, so entries can be filled before SetCount.
    if (i < 0) {
        i = 0;
    }
    if (i < m_nCapacity) {
        return &m_pEntries[i];
    }
    LONG newCapacity = 0;
    const LONG answer = PlanEntryGrowth(m_nCapacity, i, &newCapacity);
    // When the array cannot grow, the caller still gets a writable entry, the reset scratch entry;
    // what is written there is not part of the index.
    if (!Reallocate(newCapacity)) {
        m_scratchEntry.Reset();
        return &m_scratchEntry;
    }
    return &m_pEntries[answer];
}

bool CAudioIndex::GetEntryCopy(LONG i, CAudioClipEntry& entry) const
{
    CScopedLock lock(&m_lock);
    // Both bounds are tested because Reallocate, SetCount and ReportLoadError change count and
    // capacity separately.
    if (i < 0 || i >= m_nCount || i >= m_nCapacity) {
        return false;
    }
    entry = m_pEntries[i];
    return true;
}

void CAudioIndex::SetCount(LONG count)
{
    CScopedLock lock(&m_lock);
    // Only allocated entries can be in use.
    m_nCount = std::clamp<LONG>(count, 0, m_nCapacity);
}

bool CAudioIndex::Grow(LONG newCapacity)
{
    CScopedLock lock(&m_lock);
    // Never shrinks: a smaller request reallocates to the current capacity.
    return Reallocate(std::max(m_nCapacity, newCapacity));
}

void CAudioIndex::Reset()
{
    CScopedLock lock(&m_lock);
    m_nCount = 0;
    m_nTotalA = 0;
    m_nTotalB = 0;
    m_firstTime.SetEmpty();
    m_lastTime.SetEmpty();
    const CDateTimeMs now = CDateTimeMs::GetLocalNow();
    // Keeps the allocation and restamps every slot, used or not, with one time.
    for (LONG i = 0; i < m_nCapacity; ++i) {
        m_pEntries[i].ResetTo(now);
    }
}

bool CAudioIndex::Append(const CAudioIndex& other)
{
    CScopedLock lock(&m_lock);
    CScopedLock otherLock(&other.m_lock);
    // Entries of other beyond its capacity are never read, whatever its count says.
    const LONG otherCount = std::min(other.m_nCount, other.m_nCapacity);
    if (otherCount <= 0) {
        return true;
    }
    const LONGLONG needed = LONGLONG(m_nCount) + otherCount;
    if (needed > kMaxCapacity) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (needed > m_nCapacity) {
        // Grows to the larger of both capacities added and the need, capped at kMaxCapacity.
        // Example: 3 entries of capacity 4 plus 5 entries of capacity 8 need 8, and the array
        // grows to 12.
        const LONGLONG grown = std::max<LONGLONG>(LONGLONG(m_nCapacity) + other.m_nCapacity, needed);
        if (!Reallocate(static_cast<LONG>(std::min<LONGLONG>(grown, kMaxCapacity)))) {
            return false;
        }
    }
    // other may be this index: its entries are read from the (possibly moved) array only now.
    std::memmove(static_cast<void*>(&m_pEntries[m_nCount]), &other.m_pEntries[0],
                 size_t(otherCount) * sizeof(CAudioClipEntry));
    // Totals add up and m_lastTime comes from other, while m_firstTime stays this index's own. The
    // span thus runs from this index's first clip to other's last.
    m_nTotalA += other.m_nTotalA;
    m_nTotalB += other.m_nTotalB;
    m_lastTime = other.m_lastTime;
    m_nCount += otherCount;
    return true;
}

void CAudioIndex::SetTotals(LONG totalA, LONG totalB)
{
    CScopedLock lock(&m_lock);
    m_nTotalA = totalA;
    m_nTotalB = totalB;
}

void CAudioIndex::ReportLoadError(LPCSTR source, LPCSTR message)
{
    CScopedLock lock(&m_lock);
    // Any failure leaves an empty index with no block; the message is kept as "source: message" in
    // m_lastLoadError.
    m_nCount = 0;
    FreeEntries();
    m_lastLoadError.Format("%s: %s", source ? source : "", message ? message : "");
}

bool CAudioIndex::LoadMemFile(const BYTE* image, size_t length)
{
    CScopedLock lock(&m_lock);
    // The header's three words need 12 bytes; every later length is checked against the image
    // before use.
    if (!image || length < kMemFileHeaderSize) {
        return false;
    }
    CRecordCursor cursor(image, length);
    CRecordFieldReader fields(cursor);
    MemFileHeader header;
    DescribeMemFileHeader(fields, header);
    const LONG version = header.version;
    // m_nVersion takes the stored version even when it is refused below.
    m_nVersion = version;
    if (version != kVersionEntries88 && version != kVersionEntries80) {
        return false;
    }
    const LONG payloadLength = header.payloadLength;
    const LONG compressedLength = header.compressedLength;
    // The payload must hold its header and its checksum word, and fit what an index may hold.
    if (payloadLength < LONG(kPayloadHeaderSize + kPayloadChecksumSize) ||
        ULONGLONG(payloadLength) + kMemFileHeaderSize + kMemFileDigestSize > kMaxMemFileSize) {
        // Example: a written index of 2 entries has payload length 2 * 88 + 88 = 264, and 264 + 12
        // + 16 = 292 bytes must not exceed kMaxMemFileSize.
        ReportLoadError(kMemFileSource, "Invalid uncompressed size");
        return false;
    }
    const size_t payloadSize = size_t(payloadLength);
    // A non-zero compressed length is refused. The image must also hold the whole payload and the
    // 16-byte digest after it.
    if (compressedLength != 0 || length < payloadSize + kMemFileHeaderSize + kMemFileDigestSize) {
        ReportLoadError(kMemFileSource, "Invalid compressed size");
        return false;
    }
    const BYTE* payload = image + kMemFileHeaderSize;
    // The digest covers the whole payload, checksum word included, and sits right after it.
    if (!MemFileDigestMatches(version, payload, payloadSize, payload + payloadSize)) {
        ReportLoadError(kMemFileSource, "MD5 Checksum Failed.");
        return false;
    }
    // The byte sum covers the payload minus its last 4 bytes, which hold the sum little-endian.
    // For a 264-byte payload, that is bytes 0..259.
    const size_t summed = payloadSize - kPayloadChecksumSize;
    if (DWORD(ByteSum(payload, summed)) != LoadUInt32LE(payload + summed)) {
        ReportLoadError(kMemFileSource, "Checksum Error.");
        return false;
    }
    // The head and the entries are read from the summed bytes, in front of the checksum word.
    CRecordCursor payloadCursor(payload, summed);
    CRecordFieldReader payloadFields(payloadCursor);
    MemFilePayloadHead head;
    DescribeMemFilePayloadHead(payloadFields, head);
    const LONG count = head.count;
    const bool version1 = version == kVersionEntries80;
    const size_t entrySize = version1 ? kAudioClipEntrySizeV1 : kAudioClipEntrySize;
    // The entries must fit between the head and the checksum word. With 260 summed bytes, 216
    // remain, room for 2 entries of 88 bytes; the 40-byte zero fill a writer adds is left unread.
    if (count < 0 || ULONGLONG(count) * entrySize > summed - kPayloadHeaderSize) {
        ReportLoadError(kMemFileSource, "Invalid entry count.");
        return false;
    }
    // Count drops to 0 before Reallocate, which sizes the array to exactly count entries and frees
    // it for a count of 0.
    m_nCount = 0;
    if (!Reallocate(count)) {
        ReportLoadError(kMemFileSource, "Could not allocate memory for the entries.");
        return false;
    }
    m_nTotalA = head.totalA;
    m_nTotalB = head.totalB;
    m_firstTime = head.first;
    m_lastTime = head.last;
    // The check above keeps every entry whole within the summed bytes; the cursor carries on from
    // the end of the head.
    for (LONG i = 0; i < count; ++i) {
        ReadAudioClipEntry(payloadFields, m_pEntries[i], version1);
    }
    // The count is published only after all entries are read, and a successful load clears the
    // last error text.
    m_nCount = count;
    m_lastLoadError.Empty();
    return true;
}

bool CAudioIndex::LoadMemFileFromHandle(CVFSHandle* file, LPCSTR path, CVFSConnection* connection,
                                        CFileException* error)
{
    CScopedLock lock(&m_lock);
    void* block = nullptr;
    bool loaded = false;
    try {
        LARGE_INTEGER size{};
        // The whole file is read into one block. Sizes of 0, above 32 bits or above
        // kMaxMemFileSize are refused before anything is allocated.
        if (!GetFileSizeEx(file, &size, 0, connection) || size.QuadPart <= 0) {
            ReportLoadError(kMemFileSource, "File size is invalid.");
        } else if (ULONGLONG(size.QuadPart) > 0xFFFFFFFFull || ULONGLONG(size.QuadPart) > kMaxMemFileSize) {
            ReportLoadError(kMemFileSource, "Failed to read file.");
        } else {
            const DWORD wanted = DWORD(size.QuadPart);
            block = MemAllocate(wanted, FALSE);
            DWORD read = 0;
            // A short read counts as a failure, like a failed allocation or read.
            if (!block || !ReadFile(file, block, wanted, &read, nullptr, 0, connection) || read != wanted) {
                ReportLoadError(kMemFileSource, "Failed to read file.");
            } else {
                loaded = LoadMemFile(static_cast<const BYTE*>(block), wanted);
            }
        }
    } catch (CException* e) {
        // Exceptions from the allocation, read or load end up as a plain false, reported like any
        // other failure below.
        e->Delete();
        loaded = false;
    }
    // A failure is reported as invalidFile with the last error and the path; the block is freed on
    // every path.
    if (!loaded && error) {
        error->m_cause = CFileException::invalidFile;
        error->m_lOsError = LONG(GetLastError());
        error->m_strFileName = path ? path : "";
    }
    MemFree(block);
    return loaded;
}

bool CAudioIndex::LoadMemFileFromPath(LPCSTR path, CVFSConnection* connection, CFileException* error)
{
    CScopedLock lock(&m_lock);
    CVFSHandle* file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, 0, connection);
    // An open failure maps the OS error to its CFileException cause, while a load failure is
    // always invalidFile.
    if (file == reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE) || file == nullptr) {
        if (error) {
            error->m_lOsError = LONG(GetLastError());
            error->m_cause = CFileException::OsErrorToException(error->m_lOsError);
            error->m_strFileName = path ? path : "";
        }
        return false;
    }
    const bool loaded = LoadMemFileFromHandle(file, path, connection, error);
    // The handle is closed whether or not the load succeeded.
    CloseHandle(file, connection);
    return loaded;
}

bool CAudioIndex::SaveMemFile(LPCSTR path, CVFSConnection* connection, CFileException* error) const
{
    CScopedLock lock(&m_lock);
    // Entries beyond capacity are never written, whatever m_nCount says.
    const LONG count = std::min(m_nCount, m_nCapacity);
    // Example: 2 entries give 2 * 88 + 44 + 40 + 4 = 264 bytes.
    const size_t payloadSize =
        size_t(count) * kAudioClipEntrySize + kPayloadHeaderSize + kPayloadZeroFill + kPayloadChecksumSize;
    static_assert(kPayloadHeaderSize + kPayloadZeroFill + kPayloadChecksumSize == kAudioClipEntrySize,
                  "a written payload is N x 88 + 88 bytes");
    std::vector<BYTE> payload;
    payload.reserve(payloadSize);
    CRecordBuilder out(payload);
    CRecordFieldWriter fields(out);
    const MemFilePayloadHead head{count, m_nTotalA, m_nTotalB, m_firstTime, m_lastTime};
    DescribeMemFilePayloadHead(fields, head);
    for (LONG i = 0; i < count; ++i) {
        DescribeAudioClipEntry(fields, m_pEntries[i], false);
    }
    // The zero fill comes before the byte sum, so the sum covers head, entries and fill, the same
    // span LoadMemFile sums.
    out.PutZeros(kPayloadZeroFill);
    out.PutUInt32(DWORD(ByteSum(payload.data(), payload.size())));
    BYTE digest[kMemFileDigestSize];
    // The MD5 is taken after the sum word is appended, so it covers the whole payload as
    // LoadMemFile checks it.
    ComputeMD5(payload.data(), payload.size(), digest);
    std::vector<BYTE> headerBytes;
    CRecordBuilder headerOut(headerBytes);
    CRecordFieldWriter headerFields(headerOut);
    // Files are always written as version -2 with no compression, whatever version was loaded.
    const MemFileHeader fileHeader{kVersionEntries88, LONG(payload.size()), 0};
    DescribeMemFileHeader(headerFields, fileHeader);
    const BYTE* header = headerBytes.data();

    // CREATE_ALWAYS replaces any existing file at path.
    CVFSHandle* file = CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, 0, connection);
    bool written = file != reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE) && file != nullptr;
    if (written) {
        const struct {
            const void* bytes;
            size_t size;
        } parts[] = {{header, 4},
                     {header + 4, 4},
                     {header + 8, 4},
                     {payload.data(), payload.size()},
                     {digest, sizeof digest}};
        // Parts go out in file order: the three header words, the payload, then the digest. The
        // first failing or short write stops the rest.
        for (const auto& part : parts) {
            DWORD done = 0;
            if (!WriteFile(file, part.bytes, DWORD(part.size), &done, nullptr, 0, connection) ||
                done != part.size) {
                written = false;
                break;
            }
        }
    }
    // The OS error reported is that of the failing call, whether the open or a write.
    if (!written && error) {
        error->m_lOsError = LONG(GetLastError());
        error->m_cause = CFileException::OsErrorToException(error->m_lOsError);
        error->m_strFileName = path ? path : "";
    }
    if (file != reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE) && file != nullptr) {
        CloseHandle(file, connection);
    }
    return written;
}

// ---- Search and paths ---------------------------------------------------------------------

LONG FindAudioClipAt(const CDateTimeMs& t, const CAudioIndex* index)
{
    if (!index) {
        return 0;
    }
    // The index's lock is held for the whole search, around the copies GetEntryCopy makes.
    CScopedLock lock(index->GetLock());
    const LONG n = index->GetCount();
    CAudioClipEntry first;
    // The MPEG shortcut needs at least two entries whose first is MPEG; a single entry falls to
    // the search below, which returns 0 for it.
    if (n != 1 && n >= 1 && index->GetEntryCopy(0, first) && first.m_dwCodec == kAudioCodecMpeg) {
        // MPEG-audio clips lie back to back, 1001 ms each.
        const LONGLONG clip = t.DiffMs(first.m_start, false) / 1001;
        // Example: t 5000 ms after the first start gives 5000 / 1001 = 4; earlier times clamp to 0
        // and later ones to n - 1.
        return static_cast<LONG>(std::clamp<LONGLONG>(clip, 0, n - 1));
    }
    if (n <= 0) {
        return 0;
    }
    LONG lo = 0;
    LONG hi = n - 1;
    CAudioClipEntry e;
    CAudioClipEntry before;
    while (lo <= hi) {
        const LONG mid = lo + (hi - lo) / 2;
        if (!index->GetEntryCopy(mid, e)) {
            break;
        }
        // A clip holds t from its start up to, but not including, its end.
        if (e.m_start <= t && t < e.m_end) {
            return mid;
        }
        if (t < e.m_start) {
            // t lies in the gap before e when the clip before it ends at or before t.
            if (mid == 0 || (index->GetEntryCopy(mid - 1, before) && before.m_end <= t)) {
                return mid;
            }
            hi = mid - 1;
        } else {
            // A t past the last clip's start picks the last clip.
            if (mid == n - 1) {
                return mid;
            }
            lo = mid + 1;
        }
    }
    // 0 is also the answer when a copy fails.
    return 0;
}

CString GetAudioIndexPath(LPCSTR path)
{
    CString result;
    if (!path) {
        return result;
    }
    const std::string text(path);
    // Both separators name folders here; a folder must come before the name.
    const size_t slash = text.find_last_of("\\/");
    // Example: D:\Audio\clip.wav gives D:\Audio\Index\clip.Idx. A path with no separator, or with
    // its only one at the start, gives an empty string.
    if (slash == std::string::npos || slash == 0) {
        return result;
    }
    const std::string folder = text.substr(0, slash);
    std::string name = text.substr(slash + 1);
    // The extension is the name's own: a dot in a folder name is no extension.
    const size_t dot = name.find_last_of('.');
    // A name without a dot keeps its name and gets no extension: a/b gives a\Index\b.
    if (dot != std::string::npos) {
        name = name.substr(0, dot) + ".Idx";
    }
    // The folder keeps its own separators; the Index part is always joined with backslashes.
    result = (folder + "\\Index\\" + name).c_str();
    return result;
}

void ClearAudioArray(CPtrArray& array)
{
    for (INT_PTR i = 0; i < array.GetSize(); ++i) {
        // The array owns its entries: each pointer must be a CAudioArrayEntry allocated with new.
        delete static_cast<CAudioArrayEntry*>(array.GetAt(i));
    }
    array.RemoveAll();
}
