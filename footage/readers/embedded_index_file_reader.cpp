// CMjimFileReader and CMpimFileReader: header, embedded index and the "[[MJP]]" frame base.
#include "footage/readers/embedded_index_file_reader.h"

#include "core/language_texts.h"
#include "core/scoped_lock.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Versions of the embedded index whose records carry event flags of their own.
constexpr LONG kVersionWithRecordEvents = -3;

// base + offset, or -1 (a place no read reaches) when the sum leaves the file offsets.
LONGLONG AddFrameBase(LONGLONG offset, LONGLONG base)
{
    // Worked case: an offset of 100 with a base of 5000 gives 5100. A negative offset, or one for
    // which offset + base would overflow, yields -1.
    if (offset < 0 || offset > LLONG_MAX - base) {
        return -1;
    }
    return offset + base;
}

} // namespace

CEmbeddedIndexFileReader::CEmbeddedIndexFileReader(int fileType)
{
    // The type decides later behaviour: the camera name in ReadHeader, where LoadIndex starts its
    // marker search, and whether records get event flags or the picture structure.
    SetFileType(fileType);
}

CEmbeddedIndexFileReader::~CEmbeddedIndexFileReader() = default;

int CEmbeddedIndexFileReader::ReadHeader(LPCSTR path, int /*fileType*/)
{
    // The type is captured by value, so the callback needs nothing from the reader itself.
    const int type = GetFileType();
    return ReadFileHeaderChannel(
        path, [type](FootageHeaderField failed, const FootageFileHeader& header, SourceChannelInfo* channel) {
            // "[[IDX]]" is not needed to read the channel: the index is parsed at its fixed place.
            if (failed == FootageHeaderField::None || failed == FootageHeaderField::IdxMarker) {
                // Offsite backup files take a fixed language text as the camera name instead of
                // the one stored in the header.
                channel->cameraName = type == kFootageTypeMpim
                                          ? LoadLangStringDefault(TextId::OffsiteBackupFootage)
                                          : header.cameraName;
                channel->siteName = header.siteName;
                channel->frameCount = header.frameCount;
                channel->timesValid = 1;
                channel->valid = 1;
            }
        });
}

LONGLONG CEmbeddedIndexFileReader::FindMarker(CVFSHandle* file, std::string_view marker, LONGLONG start)
{
    // An empty marker is refused because the overlap below is its size minus one.
    if (file == nullptr || file == InvalidFootageHandle() || marker.empty() || start < 0) {
        return -1;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = start;
    if (!SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) {
        return -1;
    }
    // Each block is searched together with the last marker.size() - 1 bytes of the one before, so
    // that a marker across two blocks is found.
    const size_t overlap = marker.size() - 1;
    // Worked sizes: a 7-byte marker keeps 6 bytes of overlap, so the window is 6 +
    // kMarkerSearchBlock bytes, and each read fills only the part behind the kept bytes.
    std::vector<BYTE> window(overlap + kMarkerSearchBlock);
    const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());
    size_t kept = 0;
    LONGLONG windowStart = start; // the file offset of window[0]
    for (;;) {
        DWORD got = 0;
        // A failed read, or reaching the end of the file without a match, gives -1.
        if (!ReadFile(file, window.data() + kept, kMarkerSearchBlock, &got, nullptr) || got == 0) {
            return -1;
        }
        const size_t have = kept + got;
        const char* first = reinterpret_cast<const char*>(window.data());
        const char* last = first + have;
        const char* found = std::search(first, last, searcher);
        if (found != last) {
            // The index of the hit in the window is turned back into a file offset through
            // windowStart.
            return windowStart + (found - first);
        }
        // Example: with a 7-byte marker and 100 bytes in the window, the last 6 bytes move to the
        // front and windowStart advances by 94, so the next read lands at window[6].
        const size_t keep = std::min(have, overlap);
        std::memmove(window.data(), window.data() + (have - keep), keep);
        windowStart += static_cast<LONGLONG>(have - keep);
        kept = keep;
    }
}

BOOL CEmbeddedIndexFileReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index,
                                         SourceChannelInfo* /*channel*/, double /*callerFrameRate*/,
                                         const CDateTimeMs* /*callerStartTime*/, LPARAM /*callerValue*/)
{
    CVFSHandle* file = OpenFootageForIndex(path, index);
    if (file == InvalidFootageHandle()) {
        return FALSE;
    }
    const int type = GetFileType();
    {
        CScopedLock lock(&m_lock);
        // The marker is reset under the lock before the index is emptied, so no earlier position
        // survives a failed load.
        m_llFrameMarker = -1;
        if (!EmptyIndexForLoad(index, CVideoIndex::kCompactRecords, file)) {
            return FALSE;
        }
    }

    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(kEmbeddedIndexOffset);
    // The embedded index is followed by the frames: it is not the whole file, only inside it.
    BOOL loaded =
        SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) && index->LoadIndexFromFile(file, path, FALSE);
    // Mjim files are searched from the embedded index onward; other types are searched from the
    // start of the file.
    const LONGLONG marker =
        loaded ? FindMarker(file, kMarkerMjp,
                            type == kFootageTypeMjim ? static_cast<LONGLONG>(kEmbeddedIndexOffset) : 0)
               : -1;
    // The file is closed in both outcomes before the lock is taken again for the index.
    CloseFootageFile(file);
    if (!loaded || marker < 0) {
        CScopedLock lock(&m_lock);
        // A failed load leaves an empty index rather than the records read so far.
        index->SetCount(0);
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }

    CScopedLock lock(&m_lock);
    m_llFrameMarker = marker;
    // Record offsets are taken as counted from the byte just past "[[MJP]]". For example, a marker
    // at 4096 gives a base of 4103.
    const LONGLONG base = marker + static_cast<LONGLONG>(kMarkerMjp.size());
    const LONG count = index->GetCount();
    const double frameRate = index->GetFrameRate();
    const LONG version = index->GetVersion();
    const DWORD eventFlags = index->GetEventFlags();
    const LONG pictureStructure = index->GetPictureStructure();
    // Each record gets the frame rate of the whole index and its absolute offset. An offset that
    // cannot be placed becomes -1.
    for (LONG i = 0; i < count; ++i) {
        CVideoFrameRecord* record = index->GetRecord(i);
        record->m_llOffset = AddFrameBase(record->m_llOffset, base);
        record->m_dFrameRate = frameRate;
        if (type == kFootageTypeMjim) {
            // For index versions of -3 or below, each record's event is taken from its own data
            // for camera 0. Other versions give every record the event flags of the index.
            record->m_dwEvent = version <= kVersionWithRecordEvents
                                    ? static_cast<DWORD>(CVideoIndex::GetQuadCameraEvent(record, 0))
                                    : eventFlags;
        } else {
            // Other types take the picture structure of the index instead of event flags.
            record->m_nPictureStructure = pictureStructure;
        }
    }
    return TRUE;
}

CMjimFileReader::CMjimFileReader() : CEmbeddedIndexFileReader(kFootageTypeMjim) {}

CMpimFileReader::CMpimFileReader() : CEmbeddedIndexFileReader(kFootageTypeMpim) {}

int CMpimFileReader::GetQuadEventType(LONG frame, int camera)
{
    CScopedLock lock(&m_lock);
    CVideoIndex* index = GetVideoIndex(kCurrentChannel);
    const CVideoFrameRecord* record = GetFrameRecord(kCurrentChannel, frame);
    if (index == nullptr || record == nullptr) {
        return 0;
    }
    // The same version rule as in LoadIndex picks between per-record events and the flags of the
    // index.
    if (index->GetVersion() <= kVersionWithRecordEvents) {
        return CVideoIndex::GetQuadCameraEvent(record, camera);
    }
    // Above version -3 the flags of the index apply to every camera, so the camera argument is not
    // used.
    return static_cast<int>(index->GetEventFlags());
}
