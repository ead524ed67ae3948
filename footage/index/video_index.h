// CVideoIndex: the frame index of one video channel of an open footage file, and CVideoFrameRecord,
// its record: where a frame lies in the file, how long it is, its byte sum, kind, time stamp, event
// and motion grids.
//
// Records live in one anonymous memory mapping of their own, never on the ordinary heap. The index
// reserves address space for the largest index it may ever hold when the mapping is first needed
// and makes more of it usable as the index grows, so the records never move: a pointer returned
// by GetRecord stays valid for as long as the index exists, whichever thread asks and however the
// index grows meanwhile. (Only a change of record kind, which an index without frames allows,
// lays the records out anew.) A destroyed index leaves its mapping, when it is small, to the next
// index of its record size, whose records are initialised again as it grows.
//
// Index files (".IDX" side files, and the block after "[[IDX]]" inside footage files) come in the
// oldest format (first word 1..64999, the ticks) and in versions -2 to -6 (first word the version):
//
//   int32 version, int32 payload length U, int32 stored length C (0: stored uncompressed),
//   C or U stored bytes (zlib when C is not 0), and for versions -4..-6 the MD5 digest of the
//   stored bytes.
//
//   Payload: int32 ticks, int32 frame count (0..3600), uint32 event flags (version -2: an event
//   type), int32 picture-structure word, double span, double frame rate, one byte stream kind,
//   then per frame the record bytes (64 for -2..-4, 72 for -5, 80 for -6) and the motion grids
//   (one grid and 4 bytes of padding for -2, four grids otherwise), then the uint32 byte sum of
//   every payload byte before it.
//
// Every length and count read from an index file is checked against the bytes present before it
// sizes a read, an allocation or a copy.
#pragma once

#include "core/date_time_ms.h"
#include "core/scoped_lock.h"
#include "footage/index/index_base.h"
#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstring>
#include <memory>

// The record of one frame. The first 80 bytes are laid out as in index files of versions -3 to
// -6; bytes 80..87 hold the footage-file offset of the frame's motion grids in 88-byte records.
// In 1664-byte records the four motion grids (396 one-byte cells each) start at byte 80 instead
// and are reached through CVideoIndex::GetGrid.
struct CVideoFrameRecord {
    LONG m_nFrameKind;        // 0: frame kind (the low byte is used); 1 when initialised
    DWORD m_dwOffset32;       // 4: 32-bit file offset (index files of versions -2..-4 and older)
    DWORD m_dwLength;         // 8: frame length in bytes
    DWORD m_dwCheckSum;       // 12: byte sum of the frame's bytes, low 32 bits
    DWORD m_dwEvent;          // 16: event type 0..4, or one byte of event flags per quad camera
    DWORD m_dwReserved1;      // 20
    double m_dFrameRate;      // 24: frames per second; 1.0 when initialised
    LONG m_nPictureStructure; // 32: 0 when initialised
    BYTE m_time[16];          // 36: CDateTimeMs time stamp (not 8-aligned here; use GetTime/SetTime)
    DWORD m_dwReserved2;      // 52
    LONGLONG m_llSequence;    // 56: consecutive frames of one recording differ by 1
    LONGLONG m_llOffset;      // 64: file offset of the frame, used by every reader of frames
    LONGLONG m_llReserved3;   // 72: 0 when initialised
    LONGLONG m_llGridOffset;  // 80: 88-byte records: footage-file offset of motion grid 0, or
                              //     kNoGridOffset when the frame has no grid in the footage file

    static constexpr LONGLONG kNoGridOffset = -1;

    CDateTimeMs GetTime() const noexcept
    {
        CDateTimeMs time;
        std::memcpy(static_cast<void*>(&time), m_time, sizeof m_time);
        return time;
    }
    void SetTime(const CDateTimeMs& time) noexcept
    {
        std::memcpy(m_time, static_cast<const void*>(&time), sizeof m_time);
    }
};
static_assert(sizeof(CVideoFrameRecord) == 88, "CVideoFrameRecord is the 88-byte record");
static_assert(offsetof(CVideoFrameRecord, m_dFrameRate) == 24 && offsetof(CVideoFrameRecord, m_time) == 36 &&
                  offsetof(CVideoFrameRecord, m_llSequence) == 56 &&
                  offsetof(CVideoFrameRecord, m_llOffset) == 64 &&
                  offsetof(CVideoFrameRecord, m_llGridOffset) == 80,
              "CVideoFrameRecord field offsets are a file format");

class CVideoIndex : public CIndexBase {
public:
    // Record kinds and sizes.
    static constexpr LONG kFullRecords = 0;    // 1664-byte records with four motion grids
    static constexpr LONG kCompactRecords = 1; // 88-byte records with a grid offset
    static constexpr LONG kFullRecordSize = 1664;
    static constexpr LONG kCompactRecordSize = 88;
    static constexpr LONG kRecordHeadSize = 80;
    static constexpr int kGridCells = 396;
    static constexpr int kQuadCameras = 4;
    static constexpr int kAllGridsSize = kGridCells * kQuadCameras; // 1584

    // Allocate(0 or less) makes room for this many records.
    static constexpr LONG kDefaultCapacity = 100000;
    // The most records one index holds; GetRecordForWrite and Allocate fail beyond it.
    static constexpr LONG kMaxCapacity = 8 * 1024 * 1024;

    // Versions of index files (and of the index after loading one).
    static constexpr LONG kVersionOldest = -1;
    static constexpr LONG kVersionCurrent = -6;
    // Frame-count limits of the index-file formats.
    static constexpr LONG kMaxFramesOldest = 5000;
    static constexpr LONG kMaxFrames = 3600;
    // Frame lengths that an oldest-format record may carry (1..kMaxOldestFrameLength).
    static constexpr DWORD kMaxOldestFrameLength = 31457280;

    // Results of GetQuadCameraEvent.
    static constexpr int kQuadEventConstant = 0;
    static constexpr int kQuadEventMotion = 1;
    static constexpr int kQuadEventAlarm = 2;
    static constexpr int kQuadEventNone = 4;

    // Version -6, 88-byte records, capacity 0, count 0, stream kind 3; no mapping yet.
    CVideoIndex();
    ~CVideoIndex() override;

    // Index-wide values, each read and written under the index lock.
    BYTE GetStreamKind() const { return ReadLocked(&m_lock, m_streamKind); }
    void SetStreamKind(BYTE streamKind) { WriteLocked(&m_lock, m_streamKind, streamKind); }
    LONG GetTicks() const { return ReadLocked(&m_lock, m_nTicks); }
    void SetTicks(LONG ticks) { WriteLocked(&m_lock, m_nTicks, ticks); }
    LONG GetCount() const { return ReadLocked(&m_lock, m_nCount); }
    // Setting a count above the capacity grows the capacity to it (new records initialised), so
    // that every counted frame has a record of its own. False (count unchanged) when the count is
    // beyond kMaxCapacity or the memory cannot be had; a negative count is taken as 0.
    BOOL SetCount(LONG count);
    DWORD GetEventFlags() const { return ReadLocked(&m_lock, m_dwEventFlags); }
    void SetEventFlags(DWORD eventFlags) { WriteLocked(&m_lock, m_dwEventFlags, eventFlags); }
    LONG GetPictureStructure() const { return ReadLocked(&m_lock, m_nPictureStructure); }
    void SetPictureStructure(LONG pictureStructure)
    {
        WriteLocked(&m_lock, m_nPictureStructure, pictureStructure);
    }
    double GetSpan() const { return ReadLocked(&m_lock, m_dSpan); }
    void SetSpan(double span) { WriteLocked(&m_lock, m_dSpan, span); }
    double GetFrameRate() const { return ReadLocked(&m_lock, m_dFrameRate); }
    void SetFrameRate(double frameRate) { WriteLocked(&m_lock, m_dFrameRate, frameRate); }

    // Records the mapping holds.
    LONG GetCapacity() const { return ReadLocked(&m_lock, m_nCapacity); }
    LONG GetRecordKind() const { return ReadLocked(&m_lock, m_nRecordKind); }
    LONG GetRecordSize() const { return ReadLocked(&m_lock, m_nRecordSize); }
    // Chooses 88-byte (kCompactRecords) or 1664-byte (kFullRecords) records. The kind held already
    // is always accepted. Another kind is taken while the index holds no frames (count 0): records
    // already allocated are laid out again at the new size, capacity kept and every record
    // initialised, and pointers to the old records are no longer valid. False (last error set) for
    // any other kind, for an index that holds frames, or when the memory cannot be had (the records
    // then stay as they were).
    BOOL SetRecordKind(LONG recordKind);

    // Makes room for count records (0 or less: kDefaultCapacity). On a new index the capacity becomes
    // the count; once records exist the capacity only grows to the count, never shrinks. New records
    // are initialised. False when the count is beyond kMaxCapacity or the memory cannot be had.
    BOOL Allocate(LONG count);

    // Record i, i clamped to 0..capacity-1. Null while the capacity is 0. The pointer stays valid for
    // the life of the index (or until the record kind changes).
    CVideoFrameRecord* GetRecord(LONG i);
    const CVideoFrameRecord* GetRecord(LONG i) const;
    // For loaders that append: record i (a negative i is taken as 0), growing the capacity first
    // when i lies beyond it, so that a frame past the capacity gets a record of its own and never
    // overwrites another. Null (last error ERROR_NOT_ENOUGH_MEMORY) beyond kMaxCapacity or when the
    // memory cannot be had. A caller writing records that other threads read holds the index lock
    // (or its source's lock) around the writes and raises the count after them.
    CVideoFrameRecord* GetRecordForWrite(LONG i);

    // Clears ticks, count, span and frame rate and initialises every record of the capacity.
    void Reset();
    // Adds the other index's count to this one's (the capacity grows with it when needed).
    void Merge(const CVideoIndex& other);

    // Loads an index file (any format) through the file-system calls, opened read-only with shared
    // read. True when the index holds at least one frame and every read and check succeeded;
    // otherwise false with the index emptied (count 0) and the reason in GetLoadError().
    BOOL LoadIndexFile(LPCSTR path, CVFSConnection* connection = nullptr);
    // Loads the index that starts at the file's current position. checkFileLength: the file holds
    // the index and nothing else (side index files); false for an index embedded in footage, which
    // must still lie wholly inside the file. The path only labels failures.
    BOOL LoadIndexFromFile(CVFSHandle* file, LPCSTR path, BOOL checkFileLength,
                           CVFSConnection* connection = nullptr);
    // The failure text of the last load ("Invalid Num Images.", "Checksum Error." ...) followed by
    // the path, or empty after a load without failure.
    CString GetLoadError() const { return ReadLocked(&m_lock, m_loadError); }

    // Writes the index as a version -6 index file: the payload compressed by zlib at level 1, the
    // MD5 digest of the compressed bytes and the byte sum of the payload. Records 0..count-1 are
    // written; 88-byte records are written with empty grids. False (nothing or a partial file
    // written; last error set) when a write fails or the count exceeds kMaxFrames.
    BOOL WriteIndexFile(LPCSTR path, CVFSConnection* connection = nullptr) const;
    // The same bytes at the current position of an open file (an index embedded in footage).
    BOOL WriteIndexFile(CVFSHandle* file, CVFSConnection* connection = nullptr) const;

    // The event of quad camera c from a word of event flags (one byte per camera: bit 0 constant,
    // bit 1 motion, bit 2 alarm; c = 4: the OR of all four bytes; any other c: no flags):
    // kQuadEventAlarm, else kQuadEventMotion, else kQuadEventConstant, else kQuadEventNone.
    static int GetQuadCameraEvent(DWORD eventFlags, int camera);
    static int GetQuadCameraEvent(const CVideoFrameRecord* record, int camera);

    // Grids of 1664-byte records: grid c (0..3; any other c means 0); null for 88-byte records.
    BYTE* GetGrid(CVideoFrameRecord* record, int camera) const;
    // Copies grid c (396 bytes) or, for c = 4, all four grids (1584 bytes) into out of outSize
    // bytes. False for 88-byte records or when out is too small.
    BOOL CopyGrid(const CVideoFrameRecord* record, int camera, BYTE* out, size_t outSize) const;
    // 88-byte records: reads grid c (396 bytes; c outside 0..3 means 0) from the footage file at the
    // record's grid offset + 396 x c into a new buffer, released through ReleaseGrid. Null when the
    // record has no grid offset or the seek or read fails.
    BYTE* ReadGrid(CVFSHandle* footageFile, const CVideoFrameRecord* record, int camera,
                   CVFSConnection* connection = nullptr) const;
    static void ReleaseGrid(BYTE* grid);
    static void SetGridOffset(CVideoFrameRecord* record, LONGLONG gridOffset);

    // A frame-rate estimate from the time stamps of the first records of one recording (see the
    // definition for the rule); one tenth of the frame-rate field when it cannot be made.
    double EstimateFrameRate() const;
    // True when, for some cell i below min(n, 396) with a nonzero threshold byte, the low 7 bits of
    // grid c's cell reach the low 7 bits of the threshold. False for 88-byte records.
    BOOL TestMotion(const CVideoFrameRecord* record, int camera, const BYTE* thresholds, int n) const;

    // The initial state of one record of the given size.
    static void InitialiseRecord(BYTE* record, LONG recordSize);

private:
    class CIndexSource;
    class CPayloadReader;
    class CPayloadInflater;

    BOOL GrowLocked(LONG capacity);
    BOOL ReserveLocked(LONG capacity);
    BYTE* RecordAddressLocked(LONG i) const;
    void ReportLoadError(LPCSTR path, LPCSTR text);
    BOOL LoadLocked(CIndexSource& source, LPCSTR path);
    BOOL LoadOldestLocked(CIndexSource& source, LONG ticks, LPCSTR path);
    BOOL LoadVersionedLocked(CIndexSource& source, LONG version, BOOL checkFileLength, LPCSTR path);
    BOOL BuildIndexFileImage(std::unique_ptr<BYTE[]>& image, size_t& imageSize) const;

    BYTE m_streamKind = 3;
    LONG m_nTicks = 0;
    LONG m_nCount = 0;
    DWORD m_dwEventFlags = 0;
    LONG m_nPictureStructure = 0;
    double m_dSpan = 0.0;
    double m_dFrameRate = 0.0;
    LONG m_nCapacity = 0;
    LONG m_nRecordKind = kCompactRecords;
    LONG m_nRecordSize = kCompactRecordSize;
    // The reservation: m_reservedBytes of address space at m_pBase, of which the first
    // m_committedBytes are readable and writable.
    BYTE* m_pBase = nullptr;
    size_t m_reservedBytes = 0;
    size_t m_committedBytes = 0;
    CString m_loadError;
};
