// The audio clip index: for each audio clip recorded beside the video of a file set, its start and
// end time, its coding and where its bytes lie; and the "Mem File" clip index file that stores it.
//
// "Mem File" clip index file, little-endian:
//   0      int32  version: -2 (entries of 88 bytes) or -1 (entries of 80 bytes)
//   4      int32  payload length L
//   8      int32  compressed length, always 0 (the payload is stored as it is)
//   12     L      payload
//   12+L   16     MD5 digest of the L payload bytes
// Payload:
//   0      int32  count N
//   4      int32  total A
//   8      int32  total B
//   12     16     first time (CDateTimeMs)
//   28     16     last time
//   44     N entries in their stored form (below); a version -1 entry is the first 80 bytes
//   ...    zero fill
//   L-4    uint32 low 32 bits of the byte sum of payload bytes 0 .. L-5
#pragma once

#include "core/date_time_ms.h"
#include "core/scoped_lock.h"
#include "footage/index/index_base.h"
#include "link/vfs.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/file.h"
#include "platform/win32/win_types.h"

#include <cstddef>

// Bytes of one stored clip entry in a "Mem File" of version -2, and of version -1.
inline constexpr size_t kAudioClipEntrySize = 88;
inline constexpr size_t kAudioClipEntrySizeV1 = 80;

// Codec numbers of clip entries (FormatTagFromAudioCodec turns them into WAVE format tags).
inline constexpr DWORD kAudioCodecMpeg = 3;

// One audio clip. Its stored form (88 bytes, little-endian) is:
//   0 marker (a reader ignores it), 4 reserved, 8 start, 24 end (CDateTimeMs each),
//   40 sample rate, 44 codec number, 48 bits per sample (signed), 52 channels,
//   56 32-bit offset (files of version -1), 60 size, 64 reserved, 68 PCM length,
//   72 checksum (low 32 bits of the byte sum of the stored bytes), 76 reserved, 80 64-bit offset.
class CAudioClipEntry {
public:
    // Both times empty, then Reset.
    CAudioClipEntry();
    // Start and end at the given time, every other field at its default (reserved words 0).
    explicit CAudioClipEntry(const CDateTimeMs& now);

    // Start and end become the current local time, every field from sample rate to checksum its
    // default and the 64-bit offset 0; the reserved word at 76 is left as it is.
    void Reset();
    // As Reset, with the given time for start and end (one clock reading for many entries).
    void ResetTo(const CDateTimeMs& now);

    // The stored form: 88 bytes (version -2) or the first 80 (version -1, whose 64-bit offset is
    // the 32-bit one). bytes must hold that many.
    void ReadStored(const BYTE* bytes, bool version1);
    void WriteStored(BYTE* bytes) const;

    DWORD m_dwMarker = 0;
    DWORD m_dwReserved4 = 0;
    CDateTimeMs m_start;
    CDateTimeMs m_end;
    DWORD m_dwSampleRate = 16000;
    DWORD m_dwCodec = 5;
    LONG m_nBitsPerSample = 16;
    DWORD m_dwChannels = 1;
    DWORD m_dwOffset32 = 0;
    DWORD m_dwSize = 0;
    DWORD m_dwReserved64 = 0;
    DWORD m_dwPcmLength = 0;
    DWORD m_dwChecksum = 0;
    DWORD m_dwReserved76 = 0;
    ULONGLONG m_qwOffset = 0;
};

class CAudioIndex : public CIndexBase {
public:
    // The largest capacity GetEntry ever allocates (60 doubled 16 times), and the entry it answers
    // for any number from there on.
    static constexpr LONG kMaxCapacity = 3932160;
    static constexpr LONG kOverflowEntry = 2499999;
    // The largest count a "Mem File" may announce, and so the largest file that is read whole.
    static constexpr LONG kMaxMemFileCount = kMaxCapacity;
    static constexpr ULONGLONG kMaxMemFileSize =
        12 + 44 + ULONGLONG(kMaxMemFileCount) * kAudioClipEntrySize + 44 + 16;

    // Kind 1 (clip index), version -2, empty.
    CAudioIndex();
    // Frees the entry array.
    ~CAudioIndex() override;

    // The entry i (a negative i is taken as 0), growing the array when i lies at or beyond the
    // capacity; the count does not change. The pointer stays valid until the array is next
    // re-allocated (growth, a load, Append): a thread reading an index that another thread may
    // still be filling takes a copy with GetEntryCopy instead. Should memory run out, the answer
    // is a scratch entry of the index, so that a caller's write lands nowhere harmful.
    CAudioClipEntry* GetEntry(LONG i);
    // A copy of the entry i taken under the lock; false when i is not below the count.
    bool GetEntryCopy(LONG i, CAudioClipEntry& entry) const;

    LONG GetCount() const { return ReadLocked(&m_lock, m_nCount); }
    // Does not allocate.
    void SetCount(LONG count);
    LONG GetCapacity() const { return ReadLocked(&m_lock, m_nCapacity); }
    // Capacity = max(capacity, newCapacity) (-1 keeps it) and the array re-allocated to it; new
    // entries are zero-filled. False when memory runs out (the array stays as it was).
    bool Grow(LONG newCapacity);
    // Count and totals 0, first and last time empty, every allocated entry reset.
    void Reset();
    // Adds the other index's entries behind ours (see the .cpp). False when memory runs out; the
    // index is then unchanged.
    bool Append(const CAudioIndex& other);

    LONG GetTotalA() const { return ReadLocked(&m_lock, m_nTotalA); }
    LONG GetTotalB() const { return ReadLocked(&m_lock, m_nTotalB); }
    void SetTotals(LONG totalA, LONG totalB);
    CDateTimeMs GetFirstTime() const { return ReadLocked(&m_lock, m_firstTime); }
    CDateTimeMs GetLastTime() const { return ReadLocked(&m_lock, m_lastTime); }
    void SetFirstTime(const CDateTimeMs& time) { WriteLocked(&m_lock, m_firstTime, time); }
    void SetLastTime(const CDateTimeMs& time) { WriteLocked(&m_lock, m_lastTime, time); }

    // Parses a "Mem File" image; true on success. A null image, an image under 12 bytes or a
    // version other than -2 and -1 leaves the index as it was (the version word is taken first);
    // any other failure empties the index.
    bool LoadMemFile(const BYTE* image, size_t length);
    // Reads the whole open file and parses it.
    bool LoadMemFileFromHandle(CVFSHandle* file, LPCSTR path, CVFSConnection* connection,
                               CFileException* error);
    bool LoadMemFileFromPath(LPCSTR path, CVFSConnection* connection, CFileException* error);
    // Writes the index as a "Mem File" of version -2; true when every write succeeded.
    bool SaveMemFile(LPCSTR path, CVFSConnection* connection, CFileException* error) const;

    // Empties the index after a failed load (count 0, capacity 0, no array). The texts name the
    // source and the failure; they reach no operator.
    void ReportLoadError(LPCSTR source, LPCSTR message);

    // The text of the last load failure ("" after a success); kept for diagnostics and tests.
    CString GetLastLoadError() const { return ReadLocked(&m_lock, m_lastLoadError); }

    // The growth rule of GetEntry, without allocating: from the capacity and the wanted entry i
    // (i >= capacity), the new capacity and the entry number that GetEntry answers.
    static LONG PlanEntryGrowth(LONG capacity, LONG i, LONG* newCapacity);

private:
    bool Reallocate(LONG capacity);
    void FreeEntries();

    LONG m_nTotalA = 0;
    LONG m_nTotalB = 0;
    CDateTimeMs m_firstTime;
    CDateTimeMs m_lastTime;
    LONG m_nCount = 0;
    LONG m_nCapacity = 0;
    CAudioClipEntry* m_pEntries = nullptr;
    CAudioClipEntry m_scratchEntry;
    CString m_lastLoadError;
};

// The number of the entry that covers time t: the clip holding it, the clip after the gap it lies
// in, 0 before the first clip and the last entry after the last clip. MPEG-audio indexes of more
// than one clip are taken as clips of 1001 ms back to back.
LONG FindAudioClipAt(const CDateTimeMs& t, const CAudioIndex* index);

// The clip index file of an audio container: folder F and name N.E give F\Index\N.Idx; empty
// when the path has no backslash after its first character.
CString GetAudioIndexPath(LPCSTR path);

// One record of a recorder's audio array reply.
class CAudioArrayEntry {
public:
    virtual ~CAudioArrayEntry() = default;

    CDateTimeMs m_time1;
    CDateTimeMs m_time2;
    CDateTimeMs m_time3;
    CDateTimeMs m_time4;
    LONG m_nFirst = 0;
    LONG m_nLast = 0;
    DWORD m_dwValue1 = 0;
    DWORD m_dwValue2 = 0;
    CString m_text;
};

// Deletes every CAudioArrayEntry in the array and sets its size to 0.
void ClearAudioArray(CPtrArray& array);
