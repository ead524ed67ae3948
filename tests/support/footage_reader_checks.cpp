/*
 * Checks a reader's index records against the frames a fixture wrote, and fills an index from
 * those frames as if the reader had loaded it. CheckIndexedFrames walks the records in order and
 * hands each record and its fixture frame to a check, such as CheckRecordedFrame or
 * CheckRecordedSequence.
 */
#include "tests/support/footage_reader_checks.h"

#include <gtest/gtest.h>

namespace reelo::test {

void CheckIndexedFrames(const CVideoIndex& index, const std::vector<FixtureFrame>& frames, LONG count,
                        const std::function<void(const CVideoFrameRecord&, const FixtureFrame&)>& check)
{
    // A negative count becomes a huge size_t here and fails the assertion.
    ASSERT_LE(static_cast<size_t>(count), frames.size());
    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        check(*index.GetRecord(i), frames[static_cast<size_t>(i)]);
        // An ASSERT inside check returns only from check, so the loop has to test for a fatal
        // failure itself.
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
    // Only the low byte of the stored kind is compared.
    ASSERT_EQ(record.m_nFrameKind & 0xFF, frame.kind);
}

void CheckRecordedSequence(const CVideoFrameRecord& record, const FixtureFrame& frame)
{
    // The time stamps are compared as exact OLE date doubles.
    ASSERT_EQ(record.m_llSequence, frame.sequence);
    ASSERT_EQ(record.m_llGridOffset, frame.gridOffset);
    ASSERT_EQ(record.GetTime().GetOleDateTime().m_dt, frame.time.GetOleDateTime().m_dt);
}

BOOL FillIndexFromFixture(CVideoIndex* index, const std::vector<FixtureFrame>& frames, bool withTimes)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        const FixtureFrame& frame = frames[i];
        CVideoFrameRecord* record = index->GetRecordForWrite(static_cast<LONG>(i));
        // On failure the records already written stay written, and the count is left unchanged.
        if (record == nullptr) {
            return FALSE;
        }
        record->m_nFrameKind = frame.kind;
        record->m_llOffset = frame.dataOffset;
        record->m_dwLength = frame.length;
        record->m_dwCheckSum = frame.checksum;
        // Without times, each record's time and sequence stay as they were. The grid offset is
        // never written here.
        if (withTimes) {
            record->SetTime(frame.time);
            record->m_llSequence = frame.sequence;
        }
    }
    index->SetCount(static_cast<LONG>(frames.size()));
    return TRUE;
}

} // namespace reelo::test
