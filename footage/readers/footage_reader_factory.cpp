/*
 * Maps a detected footage type number to a new reader object that is constructed but not yet
 * opened; the caller owns it and must open and delete it. Every type without a case here, 0
 * included, gets null with ERROR_NOT_SUPPORTED.
 */
#include "footage/readers/footage_reader_factory.h"

#include "footage/readers/embedded_index_file_reader.h"
#include "footage/readers/frame_record_file_reader.h"
#include "footage/readers/indexed_mpeg_stream_reader.h"
#include "footage/readers/indexed_raw_frame_file_reader.h"
#include "footage/readers/m430_file_reader.h"
#include "footage/readers/mlhf_file_reader.h"
#include "footage/readers/mpeg_stream_reader.h"
#include "footage/readers/qjx1_file_reader.h"
#include "footage/readers/qjx2_file_reader.h"
#include "footage/readers/raw_frame_file_reader.h"
#include "platform/win32/last_error.h"

CVideoSource* CreateFootageReader(int fileType)
{
    // A type joins this switch together with the list of types that have a reader class
    // (footage_file_type.cpp), which the diagnosis and GetFootageReaderUnavailableReason go by.
    switch (fileType) {
    // Types 7 and 8 share one reader class. The constructor flag is FALSE for the MLHF export and
    // TRUE for the MPH2 export of MPEG frames, and that flag is the only difference between the
    // two cases.
    case kFootageTypeMlhf:
        return new CMlhfFileReader(FALSE);
    case kFootageTypeMph2:
        return new CMlhfFileReader(TRUE);
    case kFootageTypeRawFrames:
        return new CRawFrameFileReader();
    case kFootageTypeMpegStream:
        return new CMpegStreamReader();
    case kFootageTypeIndexedRawFrames:
        return new CIndexedRawFrameFileReader();
    case kFootageTypeIndexedMpegStream:
        return new CIndexedMpegStreamReader();
    case kFootageTypeQjx1:
        return new CQjx1FileReader();
    case kFootageTypeQjx2:
        return new CQjx2FileReader();
    case kFootageTypeFrameInfo:
        return new CFrameInfoFileReader();
    case kFootageTypeMphf:
        return new CMphfFileReader();
    case kFootageTypeMjim:
        return new CMjimFileReader();
    case kFootageTypeMpim:
        return new CMpimFileReader();
    case kFootageTypeM430:
        return new CM430FileReader();
    default:
        break;
    }
    // Only the default case reaches this line, so a type that gets a reader never touches the last
    // error. A caller can read ERROR_NOT_SUPPORTED right after a null result.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}
