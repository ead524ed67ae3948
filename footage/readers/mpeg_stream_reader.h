// CMpegStreamReader: the reader of MPEG video streams in PES packets of stream 0xE0 (type 4): one
// picture per packet, packets back to back, no header and no index file.
//
// Indexing scans the packets once (footage/mpeg_unit_scanner.h): a packet opens with 00 00 01 E0
// and runs to the next 00 00 01 E0 found at a multiple of 4 bytes from its start, or to the end of
// the file; its frame kind is that of the first picture header within its first 51200 bytes. The
// first bytes that do not open with the start code end the index. Every packet is taken at 30
// frames per second, stamped with the start time given to Open advanced by 1/30 second per packet,
// or, without one, with the time it was indexed (the reader's clock).
#pragma once

#include "core/scoped_lock.h"
#include "footage/readers/footage_clock.h"
#include "footage/readers/single_channel_reader.h"
#include "platform/win32/win_types.h"

#include <utility>

class CMpegStreamReader : public CSingleChannelReader {
public:
    static constexpr double kFrameRate = 30.0;
    // The bytes from a packet's start in which its picture header is looked for.
    static constexpr DWORD kKindWindow = 51200;

    CMpegStreamReader();

    // Scans the packets into the index (88-byte records, stream kind 2). FALSE when no packet could
    // be indexed.
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;

    // The clock that stamps packets when Open gives no start time (the system clock unless set).
    void SetClock(FootageClock clock)
    {
        WriteLocked(&m_lock, m_clock, clock ? std::move(clock) : SystemFootageClock());
    }

private:
    FootageClock m_clock;
};
