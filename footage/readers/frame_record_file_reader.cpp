// CFrameInfoFileReader and CMphfFileReader: header and the synchronous scan of the frame records.
#include "footage/readers/frame_record_file_reader.h"

#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
#include "core/ui_helpers.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "footage/source/frame_chain_reader.h"
#include "platform/ui/window_api.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <string>

namespace {

// What the operator is told when a frame is longer than any frame the player reads back.
constexpr char kTextOversizedFrame[] =
    "Frame [FRAME] of the file [XXX] announces more bytes than a frame can hold. The video ends before it.";

} // namespace

CFrameRecordFileReader::CFrameRecordFileReader(int fileType)
{
    SetFileType(fileType);
}

CFrameRecordFileReader::~CFrameRecordFileReader() = default;

LONGLONG CFrameRecordFileReader::GetFirstRecordOffset() const
{
    return GetFileType() == kFootageTypeMphf ? static_cast<LONGLONG>(kQuadHeaderSize)
                                             : static_cast<LONGLONG>(kFrameInfoHeaderSize);
}

int CFrameRecordFileReader::ReadHeader(LPCSTR path, int /*fileType*/)
{
    const int type = GetFileType();
    return ReadFileHeaderChannel(
        path, [type](FootageHeaderField failed, const FootageFileHeader& header, SourceChannelInfo* channel) {
            if (failed == FootageHeaderField::None) {
                channel->cameraName = header.cameraName;
                channel->siteName = header.siteName;
                channel->frameCount = header.frameCount;
                if (type == kFootageTypeMphf) {
                    channel->quadCamera = header.quadCamera;
                }
                channel->timesValid = 1;
                channel->valid = 1;
            }
        });
}

BOOL CFrameRecordFileReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index,
                                       SourceChannelInfo* channel, double /*callerFrameRate*/,
                                       const CDateTimeMs* /*callerStartTime*/, LPARAM /*callerValue*/)
{
    CVFSHandle* file = OpenFootageForIndex(path, index);
    if (file == InvalidFootageHandle()) {
        return FALSE;
    }
    const int type = GetFileType();

    LONG headerCount = 0;
    BOOL noWindow = FALSE;
    CWnd* mainWindow = nullptr;
    LONG loadLimit = 0;
    {
        CScopedLock lock(&m_lock);
        // The records are filled from frame 0 on; the frames of an earlier opening are gone. The
        // layouts carry no motion grid, so the index keeps 88-byte records.
        if (!EmptyIndexForLoad(index, CVideoIndex::kCompactRecords, file)) {
            return FALSE;
        }
        headerCount = channel != nullptr ? channel->frameCount : 0;
        noWindow = m_bNoWindowMode;
        mainWindow = m_pMainWindow;
        loadLimit = std::max<LONG>(m_nLoadLimit, 0);
        m_nOversizedFrame = -1;
    }

    LONG read = 0;
    bool oversized = false;
    FrameRecordStop stop = FrameRecordStop::Count;
    LONGLONG next = 0;
    {
        const CString title = LoadLangStringDefault(TextId::LoadVideoIndex);
        int total = std::max<LONG>(headerCount, 0);
        CProgressReporter progress(!noWindow, mainWindow, title, total, TRUE, nullptr);
        // The scan hands over each record once its frame is known to lie inside the file; the
        // record is indexed unless the operator cancelled meanwhile or the frame is too long.
        ReadFrameRecords(
            file, type, GetFirstRecordOffset(), static_cast<int>(loadLimit),
            [&](int frameNumber, const FrameRecordFields& fields) {
                if (IsIndexLoadCancelled(progress, read)) {
                    return false;
                }
                if (type == kFootageTypeMphf && fields.length > CFrameChainReader::kMaxFrameLength) {
                    oversized = true;
                    return false;
                }
                {
                    CScopedLock lock(&m_lock);
                    if (!WriteIndexRecord(index, frameNumber, fields)) {
                        return false;
                    }
                }
                ++read;
                progress.Update(read, &total, TRUE);
                return true;
            },
            &stop, &next);
    }
    // A frame that runs past the end of the file stops the scan as a damaged record does; one that
    // is also longer than any frame is reported as too long.
    if (!oversized && type == kFootageTypeMphf && stop == FrameRecordStop::BadRecord &&
        MeasureOversizedRecord(file, next) > 0) {
        oversized = true;
    }
    CloseFootageFile(file);

    {
        CScopedLock lock(&m_lock);
        if (read > 0) {
            index->SetCount(read);
            if (type == kFootageTypeMphf) {
                index->SetStreamKind(static_cast<BYTE>(frame_chain::kStreamBackToKey));
            }
        }
        if (oversized) {
            m_nOversizedFrame = read;
        }
    }
    if (oversized) {
        ReportOversizedFrame(path, read);
    }
    if (read == 0) {
        SetLastError(ERROR_INVALID_DATA);
    }
    return read > 0 ? TRUE : FALSE;
}

BOOL CFrameRecordFileReader::IsIndexLoadCancelled(CProgressReporter& progress, LONG /*framesRead*/)
{
    return progress.IsCancelled();
}

LONGLONG CFrameRecordFileReader::MeasureOversizedRecord(CVFSHandle* file, LONGLONG offset) const
{
    BYTE head[kMphfFrameRecordSize];
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    DWORD got = 0;
    if (offset < 0 || !SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) ||
        !ReadFile(file, head, sizeof head, &got, nullptr) || got != sizeof head) {
        return 0;
    }
    MphfFrameRecord record;
    if (!ParseMphfFrameRecord(head, sizeof head, &record)) {
        return 0;
    }
    // A negative length is damage, not a length.
    const LONG length = record.frameLength;
    return length > 0 && static_cast<DWORD>(length) > CFrameChainReader::kMaxFrameLength ? length : 0;
}

void CFrameRecordFileReader::ReportOversizedFrame(LPCSTR path, LONG frame)
{
    // Frames are counted from 1 for the operator.
    CString text = kTextOversizedFrame;
    text.Replace("[FRAME]", std::to_string(static_cast<long long>(frame) + 1).c_str());
    text.Replace("[XXX]", path);
    AppMessageBox(text, LoadLangStringDefault(TextId::WarningCaption), MB_ICONWARNING);
}

CFrameInfoFileReader::CFrameInfoFileReader() : CFrameRecordFileReader(kFootageTypeFrameInfo) {}

CMphfFileReader::CMphfFileReader() : CFrameRecordFileReader(kFootageTypeMphf) {}
