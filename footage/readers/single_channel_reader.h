// CSingleChannelReader: the base of readers of footage without a file header to describe its
// channels: one video channel, valid, known from the footage type alone.
#pragma once

#include "footage/readers/footage_clock.h"
#include "footage/source/video_source.h"
#include "platform/win32/win_types.h"

class CSingleChannelReader : public CVideoSource {
public:
    // One default channel record: valid, times valid as the footage type has them. Nonzero.
    int ReadHeader(LPCSTR path, int fileType) override;

protected:
    CSingleChannelReader(int fileType, BOOL timesValid);

    // For footage whose frame index is a side index file: empties the index, takes 88-byte records
    // and loads the index file of the footage path (GetFootageIndexPath) into it. FALSE when the path
    // or the index is null (ERROR_INVALID_PARAMETER), the path has no index path
    // (ERROR_PATH_NOT_FOUND), or the index file does not load (ERROR_INVALID_DATA). The caller holds
    // the source lock.
    BOOL LoadSideIndexFile(LPCSTR path, CVideoIndex* index);

    // For footage whose frames are indexed by a scan: the time of frame n at the rate, the start time
    // given to Open advanced by n / rate seconds, or without one the clock's time now.
    static CDateTimeMs ScanFrameTime(const CDateTimeMs* startTime, LONG n, double rate,
                                     const FootageClock& clock);

private:
    const BOOL m_bTimesValid;
};
