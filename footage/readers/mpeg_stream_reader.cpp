// CMpegStreamReader: the frame index of a PES stream by a scan of its packets.
#include "footage/readers/mpeg_stream_reader.h"

#include "codecs/mpeg/start_codes.h"
#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "footage/readers/mpeg_unit_scanner.h"
#include "platform/win32/last_error.h"

#include <cstdint>

namespace {

constexpr int kProgressRange = 100;
// A record's length is 32 bits wide: a longer packet cannot be indexed.
constexpr LONGLONG kMaxPacketLength = 0xFFFFFFFFLL;

} // namespace

CMpegStreamReader::CMpegStreamReader()
    : CSingleChannelReader(kFootageTypeMpegStream, FALSE), m_clock(SystemFootageClock())
{
}

// Counts PES packets into the index one record each and sets the count once at the end; FALSE with
// ERROR_INVALID_DATA when not one packet could be indexed.
BOOL CMpegStreamReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index,
                                  SourceChannelInfo* /*channel*/, double /*callerFrameRate*/,
                                  const CDateTimeMs* callerStartTime, LPARAM /*callerValue*/)
{
    CVFSHandle* file = OpenFootageForIndex(path, index);
    if (file == InvalidFootageHandle()) {
        return FALSE;
    }
    // The load settings and the clock are copied under the lock so that the scan below can run
    // without holding it; the index is reset to an empty compact index before any record is
    // written.
    IndexLoadSettings settings;
    FootageClock clock;
    {
        CScopedLock lock(&m_lock);
        settings = GetIndexLoadSettingsLocked();
        clock = m_clock;
        index->SetCount(0);
        index->SetRecordKind(CVideoIndex::kCompactRecords);
        index->SetFrameRate(kFrameRate);
        index->SetStreamKind(2);
        index->SetEventFlags(0);
        index->SetPictureStructure(3);
    }

    // Packets longer than kMaxPacketLength are not returned as units, so the DWORD cast of
    // packet.length below cannot truncate.
    CMpegUnitScanner scanner(kMpegVideoPesStartCode, kKindWindow, false, kMaxPacketLength);
    scanner.Attach(file, 0);
    LONG count = 0;
    {
        const CString title = LoadLangStringDefault(TextId::LoadVideoIndex);
        CProgressReporter progress(!settings.noWindow, settings.mainWindow, title, kProgressRange, TRUE,
                                   nullptr);
        int total = kProgressRange;
        // The scan stops at the load limit, on cancel, or at the first result that is no unit: the
        // end of the file or bytes that do not open with the start code.
        while (count < settings.loadLimit && !progress.IsCancelled()) {
            CMpegUnitScanner::Unit packet;
            if (scanner.Next(&packet) != CMpegUnitScanner::Result::Unit) {
                break;
            }
            const FrameRecordFields frame{.frameRate = kFrameRate,
                                          .time = ScanFrameTime(callerStartTime, count, kFrameRate, clock),
                                          .pictureStructure = 1,
                                          .frameKind = packet.kind,
                                          .sequence = count,
                                          .dataOffset = packet.offset,
                                          .length = static_cast<DWORD>(packet.length)};
            {
                // The lock is taken for each record only. A failed write ends indexing, and the
                // packets already written are kept.
                CScopedLock lock(&m_lock);
                if (!WriteIndexRecord(index, count, frame)) {
                    break;
                }
            }
            ++count;
            progress.Update(count, &total, FALSE);
        }
    }
    // The scanner is detached before its file is closed.
    scanner.Detach();
    CloseFootageFile(file);
    {
        CScopedLock lock(&m_lock);
        // The count is raised only here, so no record is visible through the index until the scan
        // is over.
        index->SetCount(count);
    }
    if (count == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    return TRUE;
}
