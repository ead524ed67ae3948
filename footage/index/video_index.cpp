#include "footage/index/video_index.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "core/scoped_lock.h"
#include "footage/readers/footage_records.h"
#include "platform/crypt/md5.h"
#include "platform/win32/last_error.h"
#include "platform/win32/virtual_memory.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Sizes of the index-file layouts.
constexpr size_t kFileHeaderSize = 12; // version, U, C
constexpr size_t kDigestSize = 16;     // MD5 after the stored bytes, versions -4..-6
constexpr size_t kPayloadHeaderSize = 33;
constexpr size_t kPayloadSumSize = 4;
constexpr LONG kMaxOldestTicks = 64999;
constexpr size_t kMaxOldestNameLength = 260;
constexpr size_t kOldestRecordHead = 8;  // offset, length
constexpr size_t kOldestRecordTail = 16; // status, date, checksum

// Failure texts of index-file loads.
constexpr char kTextInvalidCount[] = "Invalid Num Images.";
constexpr char kTextLongName[] = "Pre-2.0 serialization. Filename is greater than MAX_PATH.";
constexpr char kTextInvalidTicks[] = "Pre-2.0 serialization. Invalid m_nTicks.";
constexpr char kTextInvalidImageSize[] = "Invalid Image Size.";
constexpr char kTextInvalidFileSize[] = "File size is invalid.";
constexpr char kTextNoMemory[] = "Could not allocate memory for Frame.";
constexpr char kTextDigest[] = "MD5 Checksum Failed.";
constexpr char kTextChecksum[] = "Checksum Error.";
constexpr char kTextReadFailed[] = "Failed to read file.";
constexpr char kTextOpenFailed[] = "Could not open file.";
constexpr char kTextInflate[] = "Invalid compressed data.";

// Record bytes and grid bytes per frame of the versioned formats.
struct FrameLayout {
    size_t recordBytes;
    size_t gridCount;
    size_t padding;
    size_t Size() const { return recordBytes + gridCount * CVideoIndex::kGridCells + padding; }
};

FrameLayout LayoutOfVersion(LONG version)
{
    switch (version) {
    case -2:
        return {64, 1, 4};
    case -3:
    case -4:
        return {64, 4, 0};
    case -5:
        return {72, 4, 0};
    default:
        return {80, 4, 0};
    }
}

// The three words in front of the stored bytes.
struct IndexFileHeader {
    LONG version = 0;
    LONG payloadLength = 0; // U
    LONG storedLength = 0;  // C, 0 when the payload is stored as it is
};
template <class Fields, class Header> bool DescribeIndexFileHeader(Fields& f, Header& h)
{
    return f.Int32(h.version) && f.Int32(h.payloadLength) && f.Int32(h.storedLength);
}

// The head of the payload, in front of the frames.
struct IndexPayloadHead {
    LONG ticks = 0;
    LONG count = 0;
    DWORD eventWord = 0; // event flags; version -2: an event type
    LONG pictureStructure = 0;
    double span = 0.0;
    double frameRate = 0.0;
    BYTE streamKind = 0;
};
template <class Fields, class Head> bool DescribeIndexPayloadHead(Fields& f, Head& h)
{
    return f.Int32(h.ticks) && f.Int32(h.count) && f.UInt32(h.eventWord) && f.Int32(h.pictureStructure) &&
           f.Double(h.span) && f.Double(h.frameRate) && f.Byte(h.streamKind);
}

// One stored frame: the record head in the first layout.recordBytes bytes of CVideoFrameRecord's
// layout (the time stamp as its 16 bytes), then the grids and the padding. The grids are read into
// and written from grids when it is given; otherwise they are passed over when read and written as
// zeros.
template <class Fields, class Record, class Grids>
bool DescribeIndexFrame(Fields& f, Record& r, Grids* grids, const FrameLayout& layout)
{
    const size_t gridBytes = layout.gridCount * CVideoIndex::kGridCells;
    return f.Int32(r.m_nFrameKind) && f.UInt32(r.m_dwOffset32) && f.UInt32(r.m_dwLength) &&
           f.UInt32(r.m_dwCheckSum) && f.UInt32(r.m_dwEvent) && f.UInt32(r.m_dwReserved1) &&
           f.Double(r.m_dFrameRate) && f.Int32(r.m_nPictureStructure) && f.Bytes(r.m_time, sizeof r.m_time) &&
           f.UInt32(r.m_dwReserved2) && f.Int64(r.m_llSequence) &&
           (layout.recordBytes < 72 || f.Int64(r.m_llOffset)) &&
           (layout.recordBytes < 80 || f.Int64(r.m_llReserved3)) &&
           (grids != nullptr ? f.Bytes(grids, gridBytes) : f.Zeros(gridBytes)) && f.Zeros(layout.padding);
}

// The event flags that an event type of the older formats stands for: one bit per quad camera.
DWORD EventFlagsFromType(LONG type)
{
    return type >= 0 && type < 32 ? (0x01010101u << type) : 0u;
}

size_t PageSize()
{
    return platform::win32::VirtualPageSize();
}

size_t RoundUp(size_t value, size_t unit)
{
    return (value + unit - 1) / unit * unit;
}

static_assert(CVideoIndex::kGridCells == kMotionGridSize, "one motion grid is 396 cells");

// Initialises records first..last-1 of a record array.
void InitialiseRecords(BYTE* base, LONG recordSize, LONG first, LONG last)
{
    for (LONG i = first; i < last; ++i) {
        CVideoIndex::InitialiseRecord(base + static_cast<size_t>(i) * static_cast<size_t>(recordSize),
                                      recordSize);
    }
}

// Record mappings given up by indexes, kept for the next index of the same record size. Their
// usable pages have been touched once already, and making fresh pages usable costs a page fault
// each, which on some systems outweighs filling the records many times over: an index opened
// after another closed takes over its pages instead. At most kPooledMappings are kept, each with
// at most kMaxPooledBytes usable; the records are initialised again as the new index grows, so
// nothing of the old index can be read through the new one.
struct PooledMapping {
    BYTE* base = nullptr;
    size_t reservedBytes = 0;
    size_t committedBytes = 0;
    LONG recordSize = 0;
};
constexpr size_t kPooledMappings = 4;
constexpr size_t kMaxPooledBytes = 8u << 20;
std::mutex g_mappingPoolLock;
PooledMapping g_mappingPool[kPooledMappings];

// Keeps the mapping for a later index; false when the pool is full or the mapping too large (the
// caller then releases it).
bool PoolMapping(const PooledMapping& mapping)
{
    if (mapping.committedBytes > kMaxPooledBytes) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_mappingPoolLock);
    for (PooledMapping& slot : g_mappingPool) {
        if (slot.base == nullptr) {
            slot = mapping;
            return true;
        }
    }
    return false;
}

// A kept mapping of the record size that reserves at least bytes; one with nothing kept (base
// null) when there is none.
PooledMapping TakePooledMapping(LONG recordSize, size_t bytes)
{
    std::lock_guard<std::mutex> guard(g_mappingPoolLock);
    for (PooledMapping& slot : g_mappingPool) {
        if (slot.base != nullptr && slot.recordSize == recordSize && slot.reservedBytes >= bytes) {
            const PooledMapping taken = slot;
            slot = PooledMapping();
            return taken;
        }
    }
    return PooledMapping();
}

} // namespace

// Reads an index from an open file, through a buffer so that the small fields of the oldest format
// do not cost a call each, and hands out pieces of the file read into that buffer (Take). Knows how many
// bytes remain, so that every length is checked before it sizes a read or an allocation.
class CVideoIndex::CIndexSource {
public:
    CIndexSource(CVFSHandle* file, CVFSConnection* connection) : m_file(file), m_connection(connection) {}

    BOOL Open()
    {
        LARGE_INTEGER size;
        LARGE_INTEGER zero;
        LARGE_INTEGER position;
        zero.QuadPart = 0;
        if (!GetFileSizeEx(m_file, &size, 0, m_connection) ||
            !SetFilePointerEx(m_file, zero, &position, FILE_CURRENT, 0, m_connection)) {
            return FALSE;
        }
        m_remaining =
            size.QuadPart > position.QuadPart ? static_cast<ULONGLONG>(size.QuadPart - position.QuadPart) : 0;
        // Room for one piece, or for the whole file when it is smaller: no fill needs more.
        m_buffer.reset(new (std::nothrow)
                           BYTE[std::max<size_t>(std::min<ULONGLONG>(kPieceSize, m_remaining), 1)]);
        if (m_buffer == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        return TRUE;
    }

    // The source's buffer: the most bytes one TakeSome hands out.
    static constexpr size_t kPieceSize = 512 * 1024;

    // Bytes of the file not yet taken.
    ULONGLONG Remaining() const { return m_remaining + (m_fill - m_used); }

    // The next bytes of the file, at most length of them: those still in the source's own buffer
    // when there are any, else as many as fill the buffer (read into it). They are taken, and stay
    // valid until the next call; *taken says how many. Null (ERROR_HANDLE_EOF, or the read's error)
    // when the file holds nothing more or a read fails.
    const BYTE* TakeSome(size_t length, size_t* taken)
    {
        *taken = 0;
        if (m_fill == m_used) {
            const size_t fill = static_cast<size_t>(std::min<ULONGLONG>(kPieceSize, m_remaining));
            m_fill = 0;
            m_used = 0;
            if (fill == 0) {
                SetLastError(ERROR_HANDLE_EOF);
                return nullptr;
            }
            if (!ReadFromFile(m_buffer.get(), fill)) {
                return nullptr;
            }
            m_fill = fill;
        }
        const BYTE* bytes = m_buffer.get() + m_used;
        *taken = std::min(length, m_fill - m_used);
        m_used += *taken;
        return bytes;
    }

    BOOL Read(void* out, size_t length)
    {
        BYTE* dest = static_cast<BYTE*>(out);
        if (length > Remaining()) {
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
        const size_t buffered = std::min(length, m_fill - m_used);
        std::memcpy(dest, m_buffer.get() + m_used, buffered);
        m_used += buffered;
        dest += buffered;
        length -= buffered;
        if (length == 0) {
            return TRUE;
        }
        if (length >= kPieceSize) {
            return ReadFromFile(dest, length);
        }
        const size_t fill = static_cast<size_t>(std::min<ULONGLONG>(kPieceSize, m_remaining));
        if (!ReadFromFile(m_buffer.get(), fill)) {
            return FALSE;
        }
        m_fill = fill;
        m_used = length;
        std::memcpy(dest, m_buffer.get(), length);
        return TRUE;
    }

    BOOL Skip(size_t length)
    {
        BYTE scratch[512];
        while (length > 0) {
            const size_t piece = std::min(length, sizeof scratch);
            if (!Read(scratch, piece)) {
                return FALSE;
            }
            length -= piece;
        }
        return TRUE;
    }

private:
    BOOL ReadFromFile(BYTE* dest, size_t length)
    {
        while (length > 0) {
            const DWORD piece = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
            DWORD read = 0;
            if (!ReadFile(m_file, dest, piece, &read, nullptr, 0, m_connection)) {
                return FALSE;
            }
            if (read != piece) {
                SetLastError(ERROR_HANDLE_EOF);
                return FALSE;
            }
            m_remaining -= read;
            dest += read;
            length -= read;
        }
        return TRUE;
    }

    CVFSHandle* m_file;
    CVFSConnection* m_connection;
    ULONGLONG m_remaining = 0;
    std::unique_ptr<BYTE[]> m_buffer; // made by Open
    size_t m_fill = 0;
    size_t m_used = 0;
};

// Takes in the payload of a versioned index file as it arrives, in pieces of any length: sums every
// byte in front of the stored byte sum and keeps that sum, and reads the head and then each frame
// into the index's records as soon as it is whole, in place (a head or frame cut by the end of a
// piece is put together in a buffer of one frame first). A head whose frame count the payload
// cannot hold stops the reading of frames; the caller reports it after the checks that come first.
class CVideoIndex::CPayloadReader {
public:
    CPayloadReader(CVideoIndex& index, LONG version, size_t payload)
        : m_index(index), m_version(version), m_layout(LayoutOfVersion(version)), m_payload(payload),
          m_summedEnd(payload - kPayloadSumSize), m_unitSize(kPayloadHeaderSize)
    {
    }

    void Feed(const BYTE* bytes, size_t length)
    {
        if (m_position < m_summedEnd) {
            m_sum += ByteSum(bytes, std::min(length, m_summedEnd - m_position));
        }
        if (m_position + length > m_summedEnd) {
            const size_t from = std::max(m_position, m_summedEnd);
            const size_t to = std::min(m_position + length, m_payload);
            for (size_t at = from; at < to; ++at) {
                m_storedSum[at - m_summedEnd] = bytes[at - m_position];
            }
        }
        size_t at = 0;
        while (m_reading && at < length) {
            if (m_carryFill == 0 && length - at >= m_unitSize) {
                const size_t unitSize = m_unitSize; // the head's reading sets the frames' size
                ReadUnit(bytes + at);
                at += unitSize;
            } else {
                const size_t take = std::min(m_unitSize - m_carryFill, length - at);
                std::memcpy(m_carry + m_carryFill, bytes + at, take);
                m_carryFill += take;
                at += take;
                if (m_carryFill == m_unitSize) {
                    m_carryFill = 0;
                    ReadUnit(m_carry);
                }
            }
        }
        m_position += length;
    }

    size_t Received() const { return m_position; }
    bool SumMatches() const { return static_cast<DWORD>(m_sum) == LoadUInt32LE(m_storedSum); }
    bool CountInvalid() const { return m_countInvalid; }
    bool OutOfMemory() const { return m_outOfMemory; }
    const IndexPayloadHead& Head() const { return m_head; }
    DWORD EventFlags() const { return m_eventFlags; }

private:
    // Flattened: the field reads of a frame compile into the loads they are, not calls.
    [[gnu::flatten]] void ReadUnit(const BYTE* unit)
    {
        if (!m_headRead) {
            CRecordCursor cursor(unit, kPayloadHeaderSize);
            CRecordFieldReader fields(cursor);
            DescribeIndexPayloadHead(fields, m_head);
            m_headRead = true;
            m_eventFlags =
                m_version == -2 ? EventFlagsFromType(static_cast<LONG>(m_head.eventWord)) : m_head.eventWord;
            const LONG count = m_head.count;
            if (count < 0 || count > kMaxFrames ||
                kPayloadHeaderSize + static_cast<size_t>(count) * m_layout.Size() + kPayloadSumSize >
                    m_payload) {
                m_countInvalid = true;
                m_reading = false;
            } else if (count > 0 && !m_index.GrowLocked(count)) {
                m_outOfMemory = true;
                m_reading = false;
            } else {
                m_reading = count > 0;
                m_unitSize = m_layout.Size();
            }
            return;
        }
        // The index grew to the count when the head was read: record m_frame lies within it.
        BYTE* address =
            m_index.m_pBase + static_cast<size_t>(m_frame) * static_cast<size_t>(m_index.m_nRecordSize);
        auto* record = reinterpret_cast<CVideoFrameRecord*>(address);
        // 88-byte records keep no grids; the grids of an index file are not in the footage file.
        const bool fullRecords = m_index.m_nRecordSize == kFullRecordSize;
        if constexpr (std::endian::native == std::endian::little) {
            // The stored record head is the record's own layout in little-endian order, so it is
            // copied as it lies; every field InitialiseRecord sets to other than 0 is in it. Every
            // stored frame is longer than 80 bytes, so the copy takes 80; what that takes from
            // behind a shorter head is replaced: m_llReserved3 cleared here, m_llOffset set below.
            std::memcpy(address, unit, kRecordHeadSize);
            if (m_layout.recordBytes < 80) {
                record->m_llReserved3 = 0;
            }
            if (fullRecords) {
                const size_t gridBytes = m_layout.gridCount * kGridCells;
                std::memcpy(address + kRecordHeadSize, unit + m_layout.recordBytes, gridBytes);
                std::memset(address + kRecordHeadSize + gridBytes, 0, kAllGridsSize - gridBytes);
            } else {
                record->m_llGridOffset = CVideoFrameRecord::kNoGridOffset;
            }
        } else {
            InitialiseRecord(address, m_index.m_nRecordSize);
            CRecordCursor cursor(unit, m_unitSize);
            CRecordFieldReader fields(cursor);
            DescribeIndexFrame(fields, *record, fullRecords ? address + kRecordHeadSize : nullptr, m_layout);
        }
        if (m_layout.recordBytes < 72) {
            // Versions without the 64-bit offset and the per-frame event word.
            record->m_llOffset = record->m_dwOffset32;
            record->m_dwEvent = m_eventFlags;
        }
        ++m_frame;
        m_reading = m_frame < m_head.count;
    }

    CVideoIndex& m_index;
    LONG m_version;
    FrameLayout m_layout;
    size_t m_payload;
    size_t m_summedEnd;
    size_t m_position = 0;
    ULONGLONG m_sum = 0;
    BYTE m_storedSum[kPayloadSumSize] = {};
    IndexPayloadHead m_head;
    DWORD m_eventFlags = 0;
    bool m_headRead = false;
    bool m_reading = true;
    bool m_countInvalid = false;
    bool m_outOfMemory = false;
    LONG m_frame = 0;
    size_t m_unitSize;
    size_t m_carryFill = 0;
    BYTE m_carry[CVideoIndex::kFullRecordSize] = {};
};

// Inflates a zlib payload piece by piece into a buffer of one piece, handing every inflated piece
// to the payload reader. The payload inflates whole when the zlib stream ends (its check value
// verified) with exactly the payload's length; bytes stored behind the stream's end are not read,
// and a stream that would give more than the payload fails.
class CVideoIndex::CPayloadInflater {
public:
    CPayloadInflater(bool active, size_t payload) : m_payload(payload)
    {
        if (!active) {
            return;
        }
        // One piece, or one byte more than the payload when that is less: a stream that would give
        // more than the payload still shows it.
        m_room = payload < CIndexSource::kPieceSize ? payload + 1 : CIndexSource::kPieceSize;
        m_out.reset(new (std::nothrow) BYTE[m_room]);
        if (!m_out) {
            m_outOfMemory = true;
            m_failed = true;
            return;
        }
        m_started = inflateInit(&m_stream) == Z_OK;
        m_failed = !m_started;
    }
    ~CPayloadInflater()
    {
        if (m_started) {
            inflateEnd(&m_stream);
        }
    }
    CPayloadInflater(const CPayloadInflater&) = delete;
    CPayloadInflater& operator=(const CPayloadInflater&) = delete;

    void Inflate(const BYTE* bytes, size_t length, CPayloadReader& reader)
    {
        m_stream.next_in = const_cast<Bytef*>(bytes);
        m_stream.avail_in = static_cast<uInt>(length);
        while (!m_failed && !m_ended && m_stream.avail_in > 0) {
            m_stream.next_out = m_out.get();
            m_stream.avail_out = static_cast<uInt>(m_room);
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const size_t produced = m_room - m_stream.avail_out;
            if (result != Z_OK && result != Z_STREAM_END) {
                m_failed = true;
            } else if (reader.Received() + produced > m_payload) {
                m_failed = true; // more than the payload
            } else {
                reader.Feed(m_out.get(), produced);
                m_ended = result == Z_STREAM_END;
            }
        }
    }

    // True when the stream ended with exactly the payload's length.
    bool Ended() const
    {
        return !m_failed && m_ended && static_cast<size_t>(m_stream.total_out) == m_payload;
    }
    bool OutOfMemory() const { return m_outOfMemory; }

private:
    z_stream m_stream{};
    std::unique_ptr<BYTE[]> m_out;
    size_t m_room = 0; // bytes of m_out
    size_t m_payload;
    bool m_started = false;
    bool m_failed = false;
    bool m_ended = false;
    bool m_outOfMemory = false;
};

CVideoIndex::CVideoIndex() : CIndexBase(kFrameIndex, kVersionCurrent) {}

CVideoIndex::~CVideoIndex()
{
    if (m_pBase != nullptr && !PoolMapping({m_pBase, m_reservedBytes, m_committedBytes, m_nRecordSize})) {
        VirtualFree(m_pBase, 0, MEM_RELEASE);
    }
}

BOOL CVideoIndex::SetCount(LONG count)
{
    CScopedLock lock(&m_lock);
    count = std::max<LONG>(count, 0);
    if (count > m_nCapacity && !GrowLocked(count)) {
        return FALSE;
    }
    m_nCount = count;
    return TRUE;
}
BOOL CVideoIndex::SetRecordKind(LONG recordKind)
{
    CScopedLock lock(&m_lock);
    if (recordKind != kFullRecords && recordKind != kCompactRecords) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (recordKind == m_nRecordKind) {
        return TRUE;
    }
    if (m_pBase == nullptr) {
        m_nRecordKind = recordKind;
        m_nRecordSize = recordKind == kFullRecords ? kFullRecordSize : kCompactRecordSize;
        return TRUE;
    }
    // Records exist: they are laid out again at the new size, which only an index without frames
    // allows (no record holds anything yet).
    if (m_nCount != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* const oldBase = m_pBase;
    const size_t oldReserved = m_reservedBytes;
    const size_t oldCommitted = m_committedBytes;
    const LONG oldCapacity = m_nCapacity;
    const LONG oldKind = m_nRecordKind;
    const LONG oldSize = m_nRecordSize;
    m_pBase = nullptr;
    m_reservedBytes = 0;
    m_committedBytes = 0;
    m_nCapacity = 0;
    m_nRecordKind = recordKind;
    m_nRecordSize = recordKind == kFullRecords ? kFullRecordSize : kCompactRecordSize;
    if (!GrowLocked(oldCapacity)) {
        // The records stay as they were.
        if (m_pBase != nullptr) {
            VirtualFree(m_pBase, 0, MEM_RELEASE);
        }
        m_pBase = oldBase;
        m_reservedBytes = oldReserved;
        m_committedBytes = oldCommitted;
        m_nCapacity = oldCapacity;
        m_nRecordKind = oldKind;
        m_nRecordSize = oldSize;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    VirtualFree(oldBase, 0, MEM_RELEASE);
    return TRUE;
}

void CVideoIndex::InitialiseRecord(BYTE* bytes, LONG recordSize)
{
    std::memset(bytes, 0, static_cast<size_t>(recordSize));
    auto* record = reinterpret_cast<CVideoFrameRecord*>(bytes);
    record->m_nFrameKind = 1;
    record->m_dwEvent = 1;
    record->m_dFrameRate = 1.0;
    if (recordSize == kFullRecordSize) {
        std::memset(bytes + kRecordHeadSize, 128, kGridCells);
    } else {
        record->m_llGridOffset = CVideoFrameRecord::kNoGridOffset;
    }
}

BOOL CVideoIndex::ReserveLocked(LONG capacity)
{
    if (m_pBase != nullptr) {
        return TRUE;
    }
    // Address space for the largest index at once, so that records never move; pages become
    // usable (and count against memory) only as the index grows. Where the address space is
    // limited, a smaller reservation still serves indexes up to its size.
    const size_t needed =
        RoundUp(static_cast<size_t>(capacity) * static_cast<size_t>(m_nRecordSize), PageSize());
    const PooledMapping pooled = TakePooledMapping(m_nRecordSize, needed);
    if (pooled.base != nullptr) {
        m_pBase = pooled.base;
        m_reservedBytes = pooled.reservedBytes;
        m_committedBytes = pooled.committedBytes;
        return TRUE;
    }
    size_t bytes =
        RoundUp(static_cast<size_t>(kMaxCapacity) * static_cast<size_t>(m_nRecordSize), PageSize());
    while (bytes >= needed && bytes > 0) {
        void* base = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
        if (base != nullptr) {
            m_pBase = static_cast<BYTE*>(base);
            m_reservedBytes = bytes;
            m_committedBytes = 0;
            return TRUE;
        }
        if (bytes == needed) {
            break;
        }
        bytes = std::max(needed, RoundUp(bytes / 2, PageSize()));
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

BOOL CVideoIndex::GrowLocked(LONG capacity)
{
    if (capacity <= m_nCapacity) {
        return TRUE;
    }
    if (capacity > kMaxCapacity || !ReserveLocked(capacity)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const size_t recordSize = static_cast<size_t>(m_nRecordSize);
    const size_t needed = static_cast<size_t>(capacity) * recordSize;
    if (needed > m_reservedBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const size_t commitEnd = RoundUp(needed, PageSize());
    if (commitEnd > m_committedBytes) {
        if (VirtualAlloc(m_pBase + m_committedBytes, commitEnd - m_committedBytes, MEM_COMMIT,
                         PAGE_READWRITE) == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        m_committedBytes = commitEnd;
    }
    for (LONG i = m_nCapacity; i < capacity; ++i) {
        InitialiseRecord(m_pBase + static_cast<size_t>(i) * recordSize, m_nRecordSize);
    }
    m_nCapacity = capacity;
    return TRUE;
}

BOOL CVideoIndex::Allocate(LONG count)
{
    CScopedLock lock(&m_lock);
    if (count <= 0) {
        count = kDefaultCapacity;
    }
    return GrowLocked(count);
}

BYTE* CVideoIndex::RecordAddressLocked(LONG i) const
{
    if (m_nCapacity <= 0) {
        return nullptr;
    }
    i = std::clamp<LONG>(i, 0, m_nCapacity - 1);
    return m_pBase + static_cast<size_t>(i) * static_cast<size_t>(m_nRecordSize);
}

CVideoFrameRecord* CVideoIndex::GetRecord(LONG i)
{
    CScopedLock lock(&m_lock);
    return reinterpret_cast<CVideoFrameRecord*>(RecordAddressLocked(i));
}

const CVideoFrameRecord* CVideoIndex::GetRecord(LONG i) const
{
    CScopedLock lock(&m_lock);
    return reinterpret_cast<const CVideoFrameRecord*>(RecordAddressLocked(i));
}

CVideoFrameRecord* CVideoIndex::GetRecordForWrite(LONG i)
{
    CScopedLock lock(&m_lock);
    i = std::max<LONG>(i, 0);
    if (i >= m_nCapacity) {
        if (i >= kMaxCapacity) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Grow by half again at least, so that appending one record at a time stays cheap.
        const LONG step = std::max<LONG>(m_nCapacity / 2, 1024);
        const LONG target = static_cast<LONG>(std::min<LONGLONG>(
            std::max<LONGLONG>(static_cast<LONGLONG>(i) + 1, static_cast<LONGLONG>(m_nCapacity) + step),
            kMaxCapacity));
        if (!GrowLocked(target)) {
            return nullptr;
        }
    }
    return reinterpret_cast<CVideoFrameRecord*>(RecordAddressLocked(i));
}

void CVideoIndex::Reset()
{
    CScopedLock lock(&m_lock);
    m_nTicks = 0;
    m_nCount = 0;
    m_dSpan = 0.0;
    m_dFrameRate = 0.0;
    for (LONG i = 0; i < m_nCapacity; ++i) {
        InitialiseRecord(m_pBase + static_cast<size_t>(i) * static_cast<size_t>(m_nRecordSize),
                         m_nRecordSize);
    }
}

void CVideoIndex::Merge(const CVideoIndex& other)
{
    const LONG added = other.GetCount();
    CScopedLock lock(&m_lock);
    const LONGLONG total = static_cast<LONGLONG>(m_nCount) + added;
    if (total > kMaxCapacity || (total > m_nCapacity && !GrowLocked(static_cast<LONG>(total)))) {
        return;
    }
    m_nCount = static_cast<LONG>(total);
}

void CVideoIndex::ReportLoadError(LPCSTR path, LPCSTR text)
{
    // The report empties the index and shows nothing; the text stays for diagnostics. A load
    // initialises records only as it fills them, so the failed one leaves every record initialised
    // here.
    m_nCount = 0;
    InitialiseRecords(m_pBase, m_nRecordSize, 0, m_nCapacity);
    m_loadError = text;
    if (path != nullptr && path[0] != '\0') {
        m_loadError += " (";
        m_loadError += path;
        m_loadError += ")";
    }
    SetLastError(ERROR_INVALID_DATA);
}

BOOL CVideoIndex::LoadIndexFile(LPCSTR path, CVFSConnection* connection)
{
    CVFSHandle* file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, 0, connection);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        const DWORD error = GetLastError();
        CScopedLock lock(&m_lock);
        Reset();
        ReportLoadError(path, kTextOpenFailed);
        SetLastError(error);
        return FALSE;
    }
    const BOOL loaded = LoadIndexFromFile(file, path, TRUE, connection);
    const DWORD error = GetLastError();
    CloseHandle(file, connection);
    SetLastError(error);
    return loaded;
}

BOOL CVideoIndex::LoadIndexFromFile(CVFSHandle* file, LPCSTR path, BOOL checkFileLength,
                                    CVFSConnection* connection)
{
    CScopedLock lock(&m_lock);
    // As Reset, but the records are initialised as the load writes them (or all of them when it
    // fails), not twice.
    m_nTicks = 0;
    m_nCount = 0;
    m_dSpan = 0.0;
    m_dFrameRate = 0.0;
    m_loadError.Empty();
    auto source = std::make_unique<CIndexSource>(file, connection);
    if (!source->Open()) {
        ReportLoadError(path, kTextReadFailed);
        return FALSE;
    }
    BYTE word[4];
    if (!source->Read(word, sizeof word)) {
        ReportLoadError(path, kTextReadFailed);
        return FALSE;
    }
    const LONG first = LoadInt32LE(word);
    if (first >= 1 && first <= kMaxOldestTicks) {
        return LoadOldestLocked(*source, first, path);
    }
    if (first >= kVersionCurrent && first <= -2) {
        return LoadVersionedLocked(*source, first, checkFileLength, path);
    }
    ReportLoadError(path, kTextInvalidTicks);
    return FALSE;
}

BOOL CVideoIndex::LoadOldestLocked(CIndexSource& source, LONG ticks, LPCSTR path)
{
    BYTE head[20];
    if (!source.Read(head, sizeof head)) {
        ReportLoadError(path, kTextReadFailed);
        return FALSE;
    }
    const double frameRate = LoadDoubleLE(head);
    const double span = LoadDoubleLE(head + 8);
    const LONG count = LoadInt32LE(head + 16);
    if (count < 0 || count > kMaxFramesOldest) {
        ReportLoadError(path, kTextInvalidCount);
        return FALSE;
    }
    BYTE lengthByte = 0;
    if (!source.Read(&lengthByte, 1)) {
        ReportLoadError(path, kTextReadFailed);
        return FALSE;
    }
    size_t nameLength = lengthByte;
    if (lengthByte == 255) {
        BYTE wide[2];
        if (!source.Read(wide, 2)) {
            ReportLoadError(path, kTextReadFailed);
            return FALSE;
        }
        nameLength = LoadUInt16LE(wide);
    }
    if (nameLength > kMaxOldestNameLength) {
        ReportLoadError(path, kTextLongName);
        return FALSE;
    }
    BYTE tail[8];
    if (!source.Skip(nameLength) || !source.Read(tail, sizeof tail)) {
        ReportLoadError(path, kTextReadFailed);
        return FALSE;
    }
    const DWORD eventFlags = EventFlagsFromType(LoadInt32LE(tail));
    const LONG pictureStructure = LoadInt32LE(tail + 4);

    m_nTicks = ticks;
    m_dFrameRate = frameRate;
    m_dSpan = span;
    m_dwEventFlags = eventFlags;
    m_nPictureStructure = pictureStructure;
    SetVersion(kVersionOldest);
    // Every record takes at least its head: a count the file cannot hold fails before allocating.
    if (static_cast<ULONGLONG>(count) * kOldestRecordHead > source.Remaining()) {
        ReportLoadError(path, kTextReadFailed);
        return FALSE;
    }
    if (count > 0 && !GrowLocked(count)) {
        ReportLoadError(path, kTextNoMemory);
        return FALSE;
    }
    // The records are taken from one read of as many bytes as count full records need (or as the
    // file holds); a record cut short there fails as a read past the end would.
    constexpr size_t kOldestRecordSize = kOldestRecordHead + kOldestRecordTail;
    const size_t available = static_cast<size_t>(
        std::min<ULONGLONG>(static_cast<ULONGLONG>(count) * kOldestRecordSize, source.Remaining()));
    std::unique_ptr<BYTE[]> recordBytes(new (std::nothrow) BYTE[std::max<size_t>(available, 1)]);
    if (!recordBytes) {
        ReportLoadError(path, kTextNoMemory);
        return FALSE;
    }
    if (!source.Read(recordBytes.get(), available)) {
        ReportLoadError(path, kTextReadFailed);
        return FALSE;
    }
    for (LONG i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(i) * kOldestRecordSize;
        if (at + kOldestRecordHead > available) {
            ReportLoadError(path, kTextReadFailed);
            return FALSE;
        }
        const BYTE* bytes = recordBytes.get() + at;
        const DWORD offset = LoadUInt32LE(bytes);
        const DWORD length = LoadUInt32LE(bytes + 4);
        if (length == 0 || length > kMaxOldestFrameLength) {
            ReportLoadError(path, kTextInvalidImageSize);
            return FALSE;
        }
        if (at + kOldestRecordSize > available) {
            ReportLoadError(path, kTextReadFailed);
            return FALSE;
        }
        BYTE* address = RecordAddressLocked(i);
        InitialiseRecord(address, m_nRecordSize);
        auto* record = reinterpret_cast<CVideoFrameRecord*>(address);
        record->m_dwOffset32 = offset;
        record->m_dwLength = length;
        // status (4), date (8): the stored time stamp is the date, the status and 0 ms.
        const BYTE* status = bytes + kOldestRecordHead;
        std::memcpy(record->m_time, status + 4, 8);
        std::memcpy(record->m_time + 8, status, 4);
        std::memset(record->m_time + 12, 0, 4);
        record->m_dwCheckSum = LoadUInt32LE(bytes + kOldestRecordHead + 12);
        record->m_dwEvent = eventFlags;
        record->m_dFrameRate = frameRate;
        record->m_nPictureStructure = pictureStructure;
        record->m_llOffset = offset;
        record->m_llSequence = 2LL * i;
    }
    InitialiseRecords(m_pBase, m_nRecordSize, count, m_nCapacity);
    m_nCount = count;
    return count > 0;
}

BOOL CVideoIndex::LoadVersionedLocked(CIndexSource& source, LONG version, BOOL checkFileLength, LPCSTR path)
{
    // The version word has been read already.
    BYTE headerBytes[kFileHeaderSize];
    StoreInt32LE(headerBytes, version);
    if (!source.Read(headerBytes + 4, sizeof headerBytes - 4)) {
        ReportLoadError(path, kTextReadFailed);
        return FALSE;
    }
    CRecordCursor headerCursor(headerBytes, sizeof headerBytes);
    CRecordFieldReader headerFields(headerCursor);
    IndexFileHeader header;
    DescribeIndexFileHeader(headerFields, header);
    const LONG payloadLength = header.payloadLength;
    const LONG storedLengthField = header.storedLength;
    const bool compressed = storedLengthField != 0;
    const bool hasDigest = version <= -4;
    const FrameLayout layout = LayoutOfVersion(version);

    // The stored bytes must be exactly what the file holds after the header (side files), or lie
    // wholly inside the file (embedded indexes).
    if (payloadLength < 0 || storedLengthField < 0) {
        ReportLoadError(path, kTextInvalidFileSize);
        return FALSE;
    }
    const ULONGLONG stored = static_cast<ULONGLONG>(compressed ? storedLengthField : payloadLength);
    const ULONGLONG expected = stored + (hasDigest ? kDigestSize : 0);
    if (checkFileLength ? source.Remaining() != expected : source.Remaining() < expected) {
        ReportLoadError(path, kTextInvalidFileSize);
        return FALSE;
    }
    // The payload holds its header, at most kMaxFrames frames and the byte sum; a larger length
    // cannot be a frame index and is refused before anything is allocated for it.
    const size_t payload = static_cast<size_t>(payloadLength);
    const size_t maxPayload =
        kPayloadHeaderSize + static_cast<size_t>(kMaxFrames) * layout.Size() + kPayloadSumSize;
    if (payload > maxPayload) {
        ReportLoadError(path, kTextNoMemory);
        return FALSE;
    }
    if (payload < kPayloadHeaderSize + kPayloadSumSize ||
        (compressed && stored > compressBound(static_cast<uLong>(payload)))) {
        ReportLoadError(path, kTextInvalidFileSize);
        return FALSE;
    }

    // The stored bytes are taken in pieces that stay in the cache while the digest, the inflater
    // (compressed payloads) and the payload reader (byte sum, head and frames) take them in: one
    // pass over the bytes, and no buffer of the whole file. The checks are judged in the format's
    // order once every byte is in: digest, inflation, byte sum, frame count.
    const LONG oldCapacity = m_nCapacity;
    CPayloadReader payloadReader(*this, version, payload);
    auto fail = [&](LPCSTR text) {
        // Records a failed load may have grown are given up again: the capacity stays as it was.
        m_nCapacity = oldCapacity;
        ReportLoadError(path, text);
        return FALSE;
    };
    platform::crypt::Md5 md5;
    CPayloadInflater inflater(compressed, payload);
    for (ULONGLONG done = 0; done < stored;) {
        size_t piece = 0;
        const BYTE* bytes = source.TakeSome(static_cast<size_t>(stored - done), &piece);
        if (bytes == nullptr) {
            return fail(kTextReadFailed);
        }
        if (hasDigest) {
            md5.Update(bytes, piece);
        }
        if (compressed) {
            inflater.Inflate(bytes, piece, payloadReader);
        } else {
            payloadReader.Feed(bytes, piece);
        }
        done += piece;
    }
    if (hasDigest) {
        BYTE storedDigest[kDigestSize];
        BYTE digest[kDigestSize];
        if (!source.Read(storedDigest, sizeof storedDigest)) {
            return fail(kTextReadFailed);
        }
        md5.Final(digest);
        if (std::memcmp(digest, storedDigest, kDigestSize) != 0) {
            return fail(kTextDigest);
        }
    }
    if (compressed && !inflater.Ended()) {
        return fail(inflater.OutOfMemory() ? kTextNoMemory : kTextInflate);
    }
    if (!payloadReader.SumMatches()) {
        return fail(kTextChecksum);
    }
    if (payloadReader.CountInvalid()) {
        return fail(kTextInvalidCount);
    }
    const IndexPayloadHead& head = payloadReader.Head();
    m_nTicks = head.ticks;
    m_dwEventFlags = payloadReader.EventFlags();
    m_nPictureStructure = head.pictureStructure;
    m_dSpan = head.span;
    m_dFrameRate = head.frameRate;
    m_streamKind = head.streamKind;
    SetVersion(version);
    if (payloadReader.OutOfMemory()) {
        return fail(kTextNoMemory);
    }
    const LONG count = head.count;
    InitialiseRecords(m_pBase, m_nRecordSize, count, m_nCapacity);
    m_nCount = count;
    return count > 0;
}

BOOL CVideoIndex::BuildIndexFileImage(std::unique_ptr<BYTE[]>& image, size_t& imageSize) const
{
    CScopedLock lock(&m_lock);
    if (m_nCount > kMaxFrames || m_nCount > m_nCapacity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Version -6 frames: 80-byte record heads and four grids, zeros for 88-byte records.
    const FrameLayout layout = LayoutOfVersion(kVersionCurrent);
    std::vector<BYTE> bytes;
    try {
        bytes.reserve(kPayloadHeaderSize + static_cast<size_t>(m_nCount) * layout.Size() + kPayloadSumSize);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    CRecordBuilder out(bytes);
    CRecordFieldWriter fields(out);
    const IndexPayloadHead head{m_nTicks, m_nCount,     m_dwEventFlags, m_nPictureStructure,
                                m_dSpan,  m_dFrameRate, m_streamKind};
    DescribeIndexPayloadHead(fields, head);
    const bool fullRecords = m_nRecordSize == kFullRecordSize;
    for (LONG i = 0; i < m_nCount; ++i) {
        const BYTE* address = RecordAddressLocked(i);
        const BYTE* grids = fullRecords ? address + kRecordHeadSize : nullptr;
        DescribeIndexFrame(fields, *reinterpret_cast<const CVideoFrameRecord*>(address), grids, layout);
    }
    out.PutUInt32(static_cast<DWORD>(ByteSum(bytes.data(), bytes.size())));
    const size_t payload = bytes.size();

    uLongf compressedLength = compressBound(static_cast<uLong>(payload));
    imageSize = kFileHeaderSize + compressedLength + kDigestSize;
    image.reset(new (std::nothrow) BYTE[imageSize]);
    if (!image) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (compress2(image.get() + kFileHeaderSize, &compressedLength, bytes.data(), static_cast<uLong>(payload),
                  1) != Z_OK) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::vector<BYTE> headerBytes;
    headerBytes.reserve(kFileHeaderSize);
    CRecordBuilder headerOut(headerBytes);
    CRecordFieldWriter headerFields(headerOut);
    const IndexFileHeader header{kVersionCurrent, static_cast<LONG>(payload),
                                 static_cast<LONG>(compressedLength)};
    DescribeIndexFileHeader(headerFields, header);
    std::memcpy(image.get(), headerBytes.data(), kFileHeaderSize);
    ComputeMD5(image.get() + kFileHeaderSize, compressedLength,
               image.get() + kFileHeaderSize + compressedLength);
    imageSize = kFileHeaderSize + compressedLength + kDigestSize;
    return TRUE;
}

BOOL CVideoIndex::WriteIndexFile(CVFSHandle* file, CVFSConnection* connection) const
{
    std::unique_ptr<BYTE[]> image;
    size_t imageSize = 0;
    if (!BuildIndexFileImage(image, imageSize)) {
        return FALSE;
    }
    DWORD written = 0;
    if (!WriteFile(file, image.get(), static_cast<DWORD>(imageSize), &written, nullptr, 0, connection)) {
        return FALSE;
    }
    if (written != imageSize) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL CVideoIndex::WriteIndexFile(LPCSTR path, CVFSConnection* connection) const
{
    std::unique_ptr<BYTE[]> image;
    size_t imageSize = 0;
    if (!BuildIndexFileImage(image, imageSize)) {
        return FALSE;
    }
    CVFSHandle* file = CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, 0, connection);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        return FALSE;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, image.get(), static_cast<DWORD>(imageSize), &written, nullptr, 0, connection);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (ok && written != imageSize) {
        ok = FALSE;
        error = ERROR_WRITE_FAULT;
    }
    if (!CloseHandle(file, connection) && ok) {
        ok = FALSE;
        error = GetLastError();
    }
    if (!ok) {
        SetLastError(error);
    }
    return ok;
}

int CVideoIndex::GetQuadCameraEvent(DWORD eventFlags, int camera)
{
    DWORD flags = 0;
    if (camera >= 0 && camera < kQuadCameras) {
        flags = (eventFlags >> (8 * camera)) & 0xFFu;
    } else if (camera == kQuadCameras) {
        flags = (eventFlags | (eventFlags >> 8) | (eventFlags >> 16) | (eventFlags >> 24)) & 0xFFu;
    }
    if ((flags & 0x04u) != 0) {
        return kQuadEventAlarm;
    }
    if ((flags & 0x02u) != 0) {
        return kQuadEventMotion;
    }
    if ((flags & 0x01u) != 0) {
        return kQuadEventConstant;
    }
    return kQuadEventNone;
}

int CVideoIndex::GetQuadCameraEvent(const CVideoFrameRecord* record, int camera)
{
    return GetQuadCameraEvent(record != nullptr ? record->m_dwEvent : 0u, camera);
}

BYTE* CVideoIndex::GetGrid(CVideoFrameRecord* record, int camera) const
{
    if (record == nullptr || GetRecordSize() != kFullRecordSize) {
        return nullptr;
    }
    if (camera < 0 || camera >= kQuadCameras) {
        camera = 0;
    }
    return reinterpret_cast<BYTE*>(record) + kRecordHeadSize + static_cast<size_t>(camera) * kGridCells;
}

BOOL CVideoIndex::CopyGrid(const CVideoFrameRecord* record, int camera, BYTE* out, size_t outSize) const
{
    if (record == nullptr || out == nullptr || GetRecordSize() != kFullRecordSize) {
        return FALSE;
    }
    const BYTE* grids = reinterpret_cast<const BYTE*>(record) + kRecordHeadSize;
    if (camera == kQuadCameras) {
        if (outSize < static_cast<size_t>(kAllGridsSize)) {
            return FALSE;
        }
        std::memcpy(out, grids, kAllGridsSize);
        return TRUE;
    }
    if (outSize < static_cast<size_t>(kGridCells)) {
        return FALSE;
    }
    if (camera < 0 || camera >= kQuadCameras) {
        camera = 0;
    }
    std::memcpy(out, grids + static_cast<size_t>(camera) * kGridCells, kGridCells);
    return TRUE;
}

BYTE* CVideoIndex::ReadGrid(CVFSHandle* footageFile, const CVideoFrameRecord* record, int camera,
                            CVFSConnection* connection) const
{
    if (record == nullptr || GetRecordSize() != kCompactRecordSize) {
        return nullptr;
    }
    if (camera < 0 || camera >= kQuadCameras) {
        camera = 0;
    }
    const LONGLONG gridOffset = record->m_llGridOffset;
    if (gridOffset < 0 || gridOffset > LLONG_MAX - static_cast<LONGLONG>(kAllGridsSize)) {
        return nullptr;
    }
    LARGE_INTEGER position;
    position.QuadPart = gridOffset + static_cast<LONGLONG>(camera) * kGridCells;
    std::unique_ptr<BYTE[]> grid(new (std::nothrow) BYTE[kGridCells]);
    if (!grid) {
        return nullptr;
    }
    DWORD read = 0;
    if (!ReadFileEx(footageFile, position, nullptr, FILE_BEGIN, grid.get(), kGridCells, &read, nullptr, 0,
                    connection) ||
        read != static_cast<DWORD>(kGridCells)) {
        return nullptr;
    }
    return grid.release();
}

void CVideoIndex::ReleaseGrid(BYTE* grid)
{
    delete[] grid;
}

void CVideoIndex::SetGridOffset(CVideoFrameRecord* record, LONGLONG gridOffset)
{
    if (record != nullptr) {
        record->m_llGridOffset = gridOffset;
    }
}

double CVideoIndex::EstimateFrameRate() const
{
    CScopedLock lock(&m_lock);
    const double tenth = m_dFrameRate / 10.0;
    if (!(m_dSpan > 0.0) || m_streamKind == 2 ||
        m_dFrameRate != static_cast<double>(static_cast<LONGLONG>(m_dFrameRate)) || m_nCount <= 9 ||
        m_nCapacity <= 0) {
        return tenth;
    }
    // The run of records from the first on whose sequence numbers are consecutive, within the
    // first 100 records.
    const LONG limit = std::min<LONG>({100, m_nCount, m_nCapacity});
    const auto* first = reinterpret_cast<const CVideoFrameRecord*>(RecordAddressLocked(0));
    LONG run = 1;
    const CVideoFrameRecord* last = first;
    while (run < limit) {
        const auto* next = reinterpret_cast<const CVideoFrameRecord*>(RecordAddressLocked(run));
        if (next->m_llSequence != last->m_llSequence + 1) {
            break;
        }
        last = next;
        ++run;
    }
    if (run <= 9) {
        return tenth;
    }
    const LONGLONG ms = last->GetTime().DiffMs(first->GetTime(), false);
    if (ms <= 0) {
        return tenth;
    }
    return 100.0 / (static_cast<double>(ms) / static_cast<double>(run - 2));
}

BOOL CVideoIndex::TestMotion(const CVideoFrameRecord* record, int camera, const BYTE* thresholds, int n) const
{
    if (record == nullptr || thresholds == nullptr || GetRecordSize() != kFullRecordSize) {
        return FALSE;
    }
    if (camera < 0 || camera >= kQuadCameras) {
        camera = 0;
    }
    const BYTE* grid =
        reinterpret_cast<const BYTE*>(record) + kRecordHeadSize + static_cast<size_t>(camera) * kGridCells;
    const int cells = std::min(n, kGridCells);
    for (int i = 0; i < cells; ++i) {
        if (thresholds[i] != 0 && (grid[i] & 0x7F) >= (thresholds[i] & 0x7F)) {
            return TRUE;
        }
    }
    return FALSE;
}
