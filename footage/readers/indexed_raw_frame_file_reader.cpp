// CIndexedRawFrameFileReader: a type 1 footage file with its frame index from a side index file.
#include "footage/readers/indexed_raw_frame_file_reader.h"

#include "core/scoped_lock.h"
#include "footage/readers/footage_file_type.h"
#include "platform/win32/last_error.h"

CIndexedRawFrameFileReader::CIndexedRawFrameFileReader()
    : CSingleChannelReader(kFootageTypeIndexedRawFrames, TRUE)
{
}

// The event is read straight from the asked quad camera's flag in the record, with no
// whole-picture rule; the source lock is held while the record is looked up and read, and a frame
// or channel without a record gives 0.
int CIndexedRawFrameFileReader::GetFrameEventType(LONG frame, LONG quadCamera, int channel)
{
    CScopedLock lock(&m_lock);
    const CVideoFrameRecord* record = GetFrameRecord(channel, frame);
    if (record == nullptr) {
        return 0;
    }
    return CVideoIndex::GetQuadCameraEvent(record, static_cast<int>(quadCamera));
}

BOOL CIndexedRawFrameFileReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index,
                                           SourceChannelInfo* /*channel*/, double /*callerFrameRate*/,
                                           const CDateTimeMs* /*callerStartTime*/, LPARAM /*callerValue*/)
{
    CScopedLock lock(&m_lock);
    if (!LoadSideIndexFile(path, index)) {
        return FALSE;
    }
    const LONG count = index->GetCount();
    // A count over the limit, e.g. 5,000,001 records, drops everything loaded (count 0) and sets
    // ERROR_INVALID_DATA, so the opening fails.
    if (count > kMaxFrames) {
        index->SetCount(0);
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const double rate = index->GetFrameRate();
    // Every record takes the index's one frame rate.
    for (LONG i = 0; i < count; ++i) {
        index->GetRecord(i)->m_dFrameRate = rate;
    }
    return TRUE;
}
