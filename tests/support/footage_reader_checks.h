// Reader-test helpers: readers made by the reader factory, and the indexed records checked against
// the frames a fixture wrote.
#pragma once

#include "footage/index/video_index.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_fixtures.h"

#include <functional>
#include <memory>
#include <vector>

namespace reelo::test {

// The factory's reader of the footage type, in no-window mode, as the reader class the test needs;
// null when the factory makes no reader of that class for the type.
template <class Reader> std::unique_ptr<Reader> MakeTypedReader(int fileType)
{
    std::unique_ptr<CVideoSource> source(CreateFootageReader(fileType));
    auto* reader = dynamic_cast<Reader*>(source.get());
    if (reader == nullptr) {
        return nullptr;
    }
    source.release();
    reader->SetNoWindowMode(TRUE);
    return std::unique_ptr<Reader>(reader);
}

// Calls check on records 0..count-1 of the index, each with the frame the fixture wrote for it, under
// SCOPED_TRACE of the record number; stops at the first fatal failure. Fails when frames holds fewer.
void CheckIndexedFrames(const CVideoIndex& index, const std::vector<FixtureFrame>& frames, LONG count,
                        const std::function<void(const CVideoFrameRecord&, const FixtureFrame&)>& check);
// The record's offset, length, byte sum and frame kind against the frame (fatal failures).
void CheckRecordedFrame(const CVideoFrameRecord& record, const FixtureFrame& frame);
// Its sequence number, grid offset and time stamp against the frame (fatal failures).
void CheckRecordedSequence(const CVideoFrameRecord& record, const FixtureFrame& frame);

// Fills the index with a record for each frame the fixture wrote (kind, offset, length and byte
// sum; with times, also the time stamp and sequence number) and sets its count, as a source whose
// index is what the file maker wrote loads it. FALSE when the index takes no more records.
BOOL FillIndexFromFixture(CVideoIndex* index, const std::vector<FixtureFrame>& frames,
                          bool withTimes = false);

} // namespace reelo::test
