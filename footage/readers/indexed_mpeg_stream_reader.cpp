// CIndexedMpegStreamReader: a type 4 PES stream with its frame index from a side index file.
#include "footage/readers/indexed_mpeg_stream_reader.h"

#include "core/scoped_lock.h"
#include "footage/readers/footage_file_type.h"
#include "platform/win32/last_error.h"

namespace {

// The picture-structure word of pictures that hold the quad view as one picture.
constexpr LONG kWholeQuadPicture = 1;
constexpr int kWholePictureCamera = 4;

} // namespace

CIndexedMpegStreamReader::CIndexedMpegStreamReader()
    : CSingleChannelReader(kFootageTypeIndexedMpegStream, TRUE)
{
}

int CIndexedMpegStreamReader::GetFrameEventType(LONG frame, LONG quadCamera, int channel)
{
    CScopedLock lock(&m_lock);
    CVideoIndex* index = GetVideoIndex(channel);
    const CVideoFrameRecord* record = GetFrameRecord(channel, frame);
    if (index == nullptr || record == nullptr) {
        return 0;
    }
    const bool wholePicture = quadCamera == kWholePictureCamera;
    if (index->GetPictureStructure() == kWholeQuadPicture) {
        return wholePicture ? CVideoIndex::GetQuadCameraEvent(record, kWholePictureCamera)
                            : CVideoIndex::kQuadEventNone;
    }
    return wholePicture ? CVideoIndex::kQuadEventNone
                        : CVideoIndex::GetQuadCameraEvent(record, static_cast<int>(quadCamera));
}

BOOL CIndexedMpegStreamReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index,
                                         SourceChannelInfo* /*channel*/, double /*callerFrameRate*/,
                                         const CDateTimeMs* /*callerStartTime*/, LPARAM /*callerValue*/)
{
    CScopedLock lock(&m_lock);
    // Without its index the stream has no frames to show: a failed load fails the opening rather
    // than opening footage with nothing in it.
    if (!LoadSideIndexFile(path, index)) {
        return FALSE;
    }
    index->SetStreamKind(2);
    const LONG count = index->GetCount();
    const double rate = index->GetFrameRate();
    const LONG pictureStructure = index->GetPictureStructure();
    for (LONG i = 0; i < count; ++i) {
        CVideoFrameRecord* record = index->GetRecord(i);
        record->m_dFrameRate = rate;
        record->m_nPictureStructure = pictureStructure;
    }
    return TRUE;
}
