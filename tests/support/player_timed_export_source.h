// A source of pictures for the export tests: frames 40 ms apart from 2024-05-01 12:00:00.000 and no
// audio; a test's source draws the pictures. Header only: it needs the player library, which the
// player suite alone links.
#pragma once

#include "core/date_time_ms.h"
#include "player/export/av_export_source.h"

#include <vector>

namespace reelo::test {

class TimedExportSource : public IAVExportSource {
public:
    explicit TimedExportSource(LONG frameCount) : m_frameCount(frameCount) {}

    static CDateTimeMs FrameTime(LONG frame)
    {
        return CDateTimeMs(2024, 5, 1, 12, 0, 0, 0).AddMs(frame * 40);
    }

    BOOL Open() override { return TRUE; }
    void Close() override {}
    BOOL GetFrameRecord(LONG frame, CVideoFrameRecord& record) override
    {
        if (frame < 0 || frame >= m_frameCount) {
            return FALSE;
        }
        record = CVideoFrameRecord{};
        record.SetTime(FrameTime(frame));
        return TRUE;
    }
    BOOL GetClipEntry(LONG, CAudioClipEntry&) override { return FALSE; }
    BOOL ReadFrame(LONG frame, LONG, int, LONG, LONG, const BITMAPINFOHEADER** header,
                   const BYTE** bits) override
    {
        if (!DrawFrame(frame, m_header, m_bits)) {
            return FALSE;
        }
        *header = &m_header;
        *bits = m_bits.data();
        return TRUE;
    }
    BOOL ReadClip(LONG, const CAudioClipEntry&, WAVEFORMATEX&, std::vector<BYTE>&) override { return FALSE; }

protected:
    // The picture of the frame; false when the frame cannot be read.
    virtual bool DrawFrame(LONG frame, BITMAPINFOHEADER& header, std::vector<BYTE>& bits) = 0;

private:
    const LONG m_frameCount;
    BITMAPINFOHEADER m_header{};
    std::vector<BYTE> m_bits;
};

} // namespace reelo::test
