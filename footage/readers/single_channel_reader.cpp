// CSingleChannelReader: the default channel of footage without a file header, and its side index.
#include "footage/readers/single_channel_reader.h"

#include "core/scoped_lock.h"
#include "footage/readers/footage_file_type.h"
#include "platform/win32/last_error.h"

#include <cmath>

CSingleChannelReader::CSingleChannelReader(int fileType, BOOL timesValid) : m_bTimesValid(timesValid)
{
    SetFileType(fileType);
}

// Under the source lock, the channel list is emptied before the single record is added, so
// repeated calls never add a second channel; the call always returns 1.
int CSingleChannelReader::ReadHeader(LPCSTR /*path*/, int /*fileType*/)
{
    CScopedLock lock(&m_lock);
    ResetChannelInfos();
    SourceChannelInfo info;
    info.timesValid = m_bTimesValid ? 1 : 0;
    info.valid = 1;
    AddChannelInfo(info);
    BuildChannelObjects(0);
    return 1;
}

CDateTimeMs CSingleChannelReader::ScanFrameTime(const CDateTimeMs* startTime, LONG n, double rate,
                                                const FootageClock& clock)
{
    // The offset is rounded to whole milliseconds: frame 7 at 3 frames per second is 7000 / 3 =
    // 2333.33, so 2333 ms. The rate must be nonzero.
    return startTime != nullptr ? startTime->AddMs64(static_cast<LONGLONG>(std::llround(n * 1000.0 / rate)))
                                : clock();
}

BOOL CSingleChannelReader::LoadSideIndexFile(LPCSTR path, CVideoIndex* index)
{
    if (path == nullptr || index == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const CString indexPath = GetFootageIndexPath(path);
    if (indexPath.IsEmpty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The index is emptied before its record kind changes; when the kind is refused, the error
    // left is the one SetRecordKind set.
    index->SetCount(0);
    if (!index->SetRecordKind(CVideoIndex::kCompactRecords)) {
        return FALSE;
    }
    // Any failure of the load is reported as ERROR_INVALID_DATA, whatever the loader set.
    if (!index->LoadIndexFile(indexPath, GetConnection())) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    return TRUE;
}
