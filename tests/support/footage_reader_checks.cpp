#include "tests/support/footage_reader_checks.h"

#include <gtest/gtest.h>

namespace reelo::test {

void CheckIndexedFrames(const CVideoIndex& index, const std::vector<FixtureFrame>& frames, LONG count,
                        const std::function<void(const CVideoFrameRecord&, const FixtureFrame&)>& check)
{
    ASSERT_LE(static_cast<size_t>(count), frames.size());
    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        check(*index.GetRecord(i), frames[static_cast<size_t>(i)]);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

void CheckRecordedFrame(const CVideoFrameRecord& record, const FixtureFrame& frame)
{
    ASSERT_EQ(record.m_llOffset, frame.dataOffset);
    ASSERT_EQ(record.m_dwLength, frame.length);
    ASSERT_EQ(record.m_dwCheckSum, frame.checksum);
    ASSERT_EQ(record.m_nFrameKind & 0xFF, frame.kind);
}

void CheckRecordedSequence(const CVideoFrameRecord& record, const FixtureFrame& frame)
{
    ASSERT_EQ(record.m_llSequence, frame.sequence);
    ASSERT_EQ(record.m_llGridOffset, frame.gridOffset);
    ASSERT_EQ(record.GetTime().GetOleDateTime().m_dt, frame.time.GetOleDateTime().m_dt);
}

} // namespace reelo::test
