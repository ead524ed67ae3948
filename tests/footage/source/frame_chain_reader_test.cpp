// CFrameChainReader: the three assembly strategies over chosen frame kinds, reading and checking
// frames from a file where every frame holds distinct bytes, and the frame verification of the
// video source on single-camera export files.
#include "footage/source/frame_chain_reader.h"

#include "core/checksum.h"
#include "core/shared_image.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/video_source.h"
#include "platform/ui/modal_responder.h"
#include "platform/win32/last_error.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_reader_checks.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using frame_chain::FrameChainPlan;
using frame_chain::FrameKinds;
using frame_chain::Strategy;

// Kinds written as digits, one per frame: "1222" is a key frame and three predicted frames.
std::vector<BYTE> Kinds(const std::string& digits)
{
    // Only the digits 0 to 9 become kinds and anything else, such as the spaces in "1 2 2", is
    // skipped, so "1 2 2" and "122" give the same three frames.
    std::vector<BYTE> kinds;
    for (char c : digits)
        if (c >= '0' && c <= '9')
            kinds.push_back(static_cast<BYTE>(c - '0'));
    return kinds;
}

// The frames a plan reads, in order.
std::vector<LONG> FramesOf(const FrameChainPlan& plan)
{
    // Each run is a half-open range from first up to end, and the runs are joined in plan order;
    // runs [0,1) and [3,4) give frames 0 and 3.
    std::vector<LONG> frames;
    for (int r = 0; r < plan.runCount; ++r)
        for (LONG i = plan.runs[static_cast<size_t>(r)].first; i < plan.runs[static_cast<size_t>(r)].end; ++i)
            frames.push_back(i);
    return frames;
}

// Passed as the previous frame when nothing has been decoded; the cases expect the same plan as
// for a jump from another run, such as key frame 0 and then frame 3.
constexpr LONG kNone = -9999; // the decoder holds nothing

// One expectation for a plan: the index's kinds, the stream kind, the requested and previous
// frames, the full-chain flag, and the strategy, frames and assembly kind the plan must give.
struct PlanCase {
    const char* name;
    const char* kinds;
    int streamKind;
    LONG target;
    LONG previous;
    bool fullChain;
    Strategy strategy;
    std::vector<LONG> frames;
    LONG assemblyKind; // 0: nothing read
};

// The strategy is checked through ChooseStrategy, which takes neither the previous frame nor the
// full-chain flag, so every case with the same kinds, stream kind and target expects the same
// strategy.
void CheckPlan(const PlanCase& c)
{
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> kinds = Kinds(c.kinds);
    const FrameKinds view(kinds.data(), static_cast<LONG>(kinds.size()));
    EXPECT_EQ(frame_chain::ChooseStrategy(view, c.streamKind, c.target), c.strategy);
    const FrameChainPlan plan =
        frame_chain::PlanFrameChain(view, c.streamKind, c.target, c.previous, c.fullChain);
    EXPECT_EQ(FramesOf(plan), c.frames);
    EXPECT_EQ(plan.assemblyKind, c.assemblyKind);
}

// Stream kind 3: a predicted frame needs only its key frame, and the key is read again only when
// the previous frame is not between that key and the target.
TEST(FrameChainPlan, KeyReferenceStrategy)
{
    // Predicted frames refer to the last key frame only.
    const char* gop = "1 2 2 2 2 1 2 2";
    // Bidirectional frames refer to the key frame and the last predicted frame.
    const char* bgop = "1 2 3 3 2 3 3 1 3";
    // The assembly kind is the kind of the first frame read. For example, "B after a jump" with
    // target 5 and previous 8 reads key 0, then 4 (the last predicted frame since that key), then
    // 5, so the kind is 1.
    const std::vector<PlanCase> cases = {
        {"P after P: the frame alone", gop, 3, 3, 2, false, Strategy::KeyReference, {3}, 2},
        {"jump from another run: key first", gop, 3, 3, 7, false, Strategy::KeyReference, {0, 3}, 1},
        {"jump within the run: key still held", gop, 3, 4, 1, false, Strategy::KeyReference, {4}, 2},
        {"nothing decoded yet", gop, 3, 3, kNone, false, Strategy::KeyReference, {0, 3}, 1},
        {"full chain always from the key", gop, 3, 3, 2, true, Strategy::KeyReference, {0, 3}, 1},
        {"key frame alone", gop, 3, 5, 4, false, Strategy::KeyReference, {5}, 1},
        {"key frame alone, full chain", gop, 3, 5, 4, true, Strategy::KeyReference, {5}, 1},
        {"after the key frame", gop, 3, 6, 5, false, Strategy::KeyReference, {6}, 2},
        {"skipping the key frame", gop, 3, 6, 4, false, Strategy::KeyReference, {5, 6}, 1},
        {"alternate key kind", "4 2 2", 3, 2, kNone, false, Strategy::KeyReference, {0, 2}, 1},
        {"B after P: the frame alone", bgop, 3, 2, 1, false, Strategy::KeyReference, {2}, 3},
        {"B after B", bgop, 3, 3, 2, false, Strategy::KeyReference, {3}, 3},
        {"P after B", bgop, 3, 4, 3, false, Strategy::KeyReference, {4}, 2},
        {"B right after its key: reference needed", bgop, 3, 2, 0, false, Strategy::KeyReference, {1, 2}, 2},
        {"B after a jump: key, reference, frame", bgop, 3, 5, 8, false, Strategy::KeyReference, {0, 4, 5}, 1},
        {"B full chain", bgop, 3, 3, 2, true, Strategy::KeyReference, {0, 1, 3}, 1},
        {"B without a predicted frame since its key", bgop, 3, 8, 7, false, Strategy::KeyReference, {8}, 3},
        {"B without a predicted frame, after a jump",
         bgop,
         3,
         8,
         2,
         false,
         Strategy::KeyReference,
         {7, 8},
         1},
        {"before the first key frame", "2 2 1 2", 3, 1, kNone, false, Strategy::None, {}, 0},
    };
    // Each case is checked on its own; no state carries from one case to the next.
    for (const PlanCase& c : cases)
        CheckPlan(c);
}

// Stream kind 2 decodes every frame from the key onward. A step just after the previous frame
// continues from it, and any other request starts again at the key.
TEST(FrameChainPlan, BackToKeyStrategy)
{
    const char* gop = "1 2 2 2 2 1 2 2";
    // A chain of more than one frame that starts at the key has assembly kind 5. "forward within
    // the run" (target 4, previous 1) reads 2, 3 and 4 and keeps kind 2. A key read alone keeps
    // kind 1.
    const std::vector<PlanCase> cases = {
        {"P after P: the frame alone", gop, 2, 3, 2, false, Strategy::BackToKey, {3}, 2},
        {"jump: from the key", gop, 2, 3, 7, false, Strategy::BackToKey, {0, 1, 2, 3}, 5},
        {"same frame again: from the key", gop, 2, 3, 3, false, Strategy::BackToKey, {0, 1, 2, 3}, 5},
        {"forward within the run: continues", gop, 2, 4, 1, false, Strategy::BackToKey, {2, 3, 4}, 2},
        {"nothing decoded yet", gop, 2, 2, kNone, false, Strategy::BackToKey, {0, 1, 2}, 5},
        {"full chain always from the key", gop, 2, 3, 2, true, Strategy::BackToKey, {0, 1, 2, 3}, 5},
        {"key frame alone keeps its kind", gop, 2, 5, 4, false, Strategy::BackToKey, {5}, 1},
        {"previous before the key", gop, 2, 6, 4, false, Strategy::BackToKey, {5, 6}, 5},
        {"no key before the frame", "2 2 1 2", 2, 1, kNone, false, Strategy::BackToKey, {}, 0},
        // Other stream kinds choose back-to-key when the key found walking back is of kind 5.
        {"kind 5 key: chosen by walking back",
         "5 2 2 5 2",
         3,
         4,
         kNone,
         false,
         Strategy::BackToKey,
         {3, 4},
         5},
        {"kind 5 key: stepping", "5 2 2 5 2", 3, 4, 3, false, Strategy::BackToKey, {4}, 2},
        {"kind 5 key frame alone", "5 2 2 5 2", 3, 3, kNone, false, Strategy::BackToKey, {3}, 5},
        {"before the first kind 5 frame", "2 2 5 2 2", 3, 1, kNone, false, Strategy::None, {}, 0},
        {"frame outside the index", gop, 2, 8, 7, false, Strategy::None, {}, 0},
        {"negative frame", gop, 2, -1, kNone, false, Strategy::None, {}, 0},
    };
    for (const PlanCase& c : cases)
        CheckPlan(c);
}

// Stream kind 10 with a full chain reads whole chunks that start at an entry frame, and reads
// nothing for a step inside a chunk already given.
TEST(FrameChainPlan, ChunkStrategyForBuffersThatDecodeAlone)
{
    // Entry frames (kind 5) at 0, 8 and 16 of 20 frames.
    const char* ps = "5 2 2 2 2 2 2 2 5 2 2 2 2 2 2 2 5 2 2 2";
    // For a jump to 3, the chunk starts at entry 0 and runs to 5 frames past the next entry 8, so
    // it ends at 12. It reaches that far only when the index holds frame 13 (8 + 5); with 13
    // records it stops at 7. With no later entry, as for target 18, it reads from entry 16 through
    // the target.
    const std::vector<PlanCase> cases = {
        {"step forward reads nothing", ps, 10, 3, 2, true, Strategy::Chunk, {}, 0},
        {"step onto an entry frame: up to the next entry (tail past the end)",
         ps,
         10,
         8,
         7,
         true,
         Strategy::Chunk,
         {8, 9, 10, 11, 12, 13, 14, 15},
         4},
        {"jump: previous entry to 5 past the next",
         ps,
         10,
         3,
         10,
         true,
         Strategy::Chunk,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         4},
        {"first request",
         ps,
         10,
         0,
         kNone,
         true,
         Strategy::Chunk,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         4},
        {"no later entry: up to the last frame", ps, 10, 18, 3, true, Strategy::Chunk, {16, 17, 18}, 4},
        {"no entry at or before", "2 2 5 2 2 2 2 2 2", 10, 1, kNone, true, Strategy::Chunk, {}, 0},
        // The record 5 frames after the next entry is the last record: still inside the index.
        {"tail ends at the last record",
         "5 2 2 2 2 2 2 2 5 2 2 2 2 2",
         10,
         2,
         kNone,
         true,
         Strategy::Chunk,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         4},
        // One record fewer: the tail would pass the end, so the chunk stops at the next entry.
        {"tail passes the end",
         "5 2 2 2 2 2 2 2 5 2 2 2 2",
         10,
         2,
         kNone,
         true,
         Strategy::Chunk,
         {0, 1, 2, 3, 4, 5, 6, 7},
         4},
        {"stream kind 10 ignores key kinds", "1 2 2", 10, 2, kNone, true, Strategy::Chunk, {}, 0},
    };
    // The cases share no reader, so each plan depends only on its own previous frame.
    for (const PlanCase& c : cases)
        CheckPlan(c);
}

// Here the full-chain flag is false, so the same stream kind plans back-to-key chains. Entry
// frames count as keys; the key kind 1 in "5 1 2" does not.
TEST(FrameChainPlan, ProgramStreamsInDisplayOrderReadBackToTheirEntryFrame)
{
    // Entry frames (kind 5) at 0, 8 and 16 of 20 frames. The stream kind chooses the chunk
    // strategy; without a full chain the plan reads back to the entry frame as back-to-key does.
    const char* ps = "5 2 3 3 2 3 3 2 5 2 3 3 2 3 3 2 5 2 3 3";
    // "continues after previous" (target 13, previous 9) reads 10 to 13 and takes kind 2 from
    // frame 10. Chains that start at an entry have kind 5.
    const std::vector<PlanCase> cases = {
        {"first request", ps, 10, 3, kNone, false, Strategy::Chunk, {0, 1, 2, 3}, 5},
        {"step forward continues", ps, 10, 4, 3, false, Strategy::Chunk, {4}, 2},
        {"jump forward in the run continues", ps, 10, 6, 3, false, Strategy::Chunk, {4, 5, 6}, 2},
        {"an entry frame alone", ps, 10, 8, 7, false, Strategy::Chunk, {8}, 5},
        {"jump back to the entry", ps, 10, 3, 6, false, Strategy::Chunk, {0, 1, 2, 3}, 5},
        {"previous in another run", ps, 10, 10, 3, false, Strategy::Chunk, {8, 9, 10}, 5},
        {"continues after previous", ps, 10, 13, 9, false, Strategy::Chunk, {10, 11, 12, 13}, 2},
        {"the last frame", ps, 10, 19, kNone, false, Strategy::Chunk, {16, 17, 18, 19}, 5},
        {"no entry at or before", "2 2 5 2 2", 10, 1, kNone, false, Strategy::Chunk, {}, 0},
        {"stream kind 10 ignores other key kinds",
         "5 1 2",
         10,
         2,
         kNone,
         false,
         Strategy::Chunk,
         {0, 1, 2},
         5},
    };
    // Each case is checked on its own.
    for (const PlanCase& c : cases)
        CheckPlan(c);
}

// ---- Reading frames from a file ----

// A footage file whose frame i is `lengths[i]` distinct bytes, with an index of the given kinds.
class FrameFile {
public:
    // The stream kind defaults to 3, the key-reference kind in the plan tests.
    FrameFile(const std::string& kinds, const std::vector<DWORD>& lengths, int streamKind = 3)
    {
        // The counter gives each file its own name, so two files can exist at once, as in the
        // key-frame test.
        static int serial = 0;
        // The counter gives each file its own name, so two files can exist at once, as in the
        // key-frame test.
        m_path = reelo::test::ScratchFolder() + "/chain_" + std::to_string(++serial) + ".bin";
        const std::vector<BYTE> kindList = Kinds(kinds);
        std::ofstream out(m_path, std::ios::binary);
        LONGLONG offset = 16; // a few leading bytes, so that no frame starts at 0
        out.write("lead-in bytes...", 16);
        // The records are filled below, and the count is set only after all of them are written.
        m_index.Allocate(static_cast<LONG>(kindList.size()));
        for (size_t i = 0; i < kindList.size(); ++i) {
            std::vector<BYTE> bytes(lengths[i]);
            // Each byte depends on the frame index and its position, so frames of the same length
            // still differ.
            for (size_t j = 0; j < bytes.size(); ++j)
                bytes[j] = static_cast<BYTE>(i * 41 + j * 7 + (j >> 8));
            // The first two bytes hold the frame index, so no two frames begin alike; frames
            // shorter than two bytes, such as empty ones, are left as they are.
            if (bytes.size() >= 2) {
                bytes[0] = static_cast<BYTE>(0xF0 | (i >> 8));
                bytes[1] = static_cast<BYTE>(i);
            }
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            CVideoFrameRecord* record = m_index.GetRecordForWrite(static_cast<LONG>(i));
            record->m_nFrameKind = kindList[i];
            record->m_llOffset = offset;
            record->m_dwLength = lengths[i];
            // The checksum is ByteSum over exactly the bytes written, so an untouched record
            // checks out; the tests change the record to make it fail.
            record->m_dwCheckSum = static_cast<DWORD>(ByteSum(bytes.data(), bytes.size()));
            // An empty frame adds nothing, so it shares its offset with the frame after it.
            offset += static_cast<LONGLONG>(bytes.size());
            m_frames.push_back(std::move(bytes));
        }
        // The stream is closed before the file is opened through OpenFootageFile, so every byte is
        // on disk when the reader reads.
        out.close();
        m_index.SetCount(static_cast<LONG>(kindList.size()));
        m_index.SetStreamKind(static_cast<BYTE>(streamKind));
        m_file = OpenFootageFile(m_path.c_str());
    }
    // The handle is closed before the file is removed.
    ~FrameFile()
    {
        CloseFootageFile(m_file);
        std::remove(m_path.c_str());
    }

    CVideoIndex* Index() { return &m_index; }
    CVFSHandle* File() { return m_file; }
    CVideoFrameRecord* Record(LONG i) { return m_index.GetRecord(i); }
    const std::vector<BYTE>& Frame(size_t i) const { return m_frames[i]; }

    // The bytes of the given frames back to back.
    std::vector<BYTE> Concat(const std::vector<LONG>& frames) const
    {
        std::vector<BYTE> bytes;
        for (LONG i : frames)
            bytes.insert(bytes.end(), m_frames[static_cast<size_t>(i)].begin(),
                         m_frames[static_cast<size_t>(i)].end());
        return bytes;
    }

private:
    std::string m_path;
    CVideoIndex m_index;
    CVFSHandle* m_file = nullptr;
    // Frame i's bytes as written, matching index record i.
    std::vector<std::vector<BYTE>> m_frames;
};

// A null result becomes an empty vector, whatever length says, so it can be compared with the
// frames expected.
std::vector<BYTE> CopyBytes(const BYTE* data, DWORD length)
{
    return data != nullptr ? std::vector<BYTE>(data, data + length) : std::vector<BYTE>{};
}

// Each frame has its own length (300, 313, 326, and so on), so a frame read at the wrong offset or
// with the wrong length changes the result.
std::vector<DWORD> Lengths(size_t count, DWORD base = 300)
{
    std::vector<DWORD> lengths;
    for (size_t i = 0; i < count; ++i)
        lengths.push_back(base + static_cast<DWORD>(i * 13));
    return lengths;
}

// One read on a reader that is shared from case to case, with the frames and assembly kind it must
// give.
struct ReadCase {
    const char* name;
    LONG target;
    LONG previous;
    bool fullChain;
    std::vector<LONG> frames;
    LONG assemblyKind;
};

// Stream kind 2 makes these back-to-key reads. A new reader reports assembly kind 1 before it has
// read anything.
TEST(FrameChainReader, AssemblesTheChainFromTheFile)
{
    FrameFile file("1 2 2 2 2 1 2 2", Lengths(8), 2);
    CFrameChainReader reader;
    EXPECT_EQ(reader.GetAssemblyKind(), 1);
    const std::vector<ReadCase> cases = {
        {"P after P", 3, 2, false, {3}, 2},
        {"jump", 3, 7, false, {0, 1, 2, 3}, 5},
        {"full chain", 3, 2, true, {0, 1, 2, 3}, 5},
        {"key frame", 5, 3, false, {5}, 1},
        {"continue after the key", 7, 5, false, {6, 7}, 2},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is preset so that a value left unset would not match.
        DWORD length = 12345;
        BYTE* data =
            reader.ReadFrame(c.target, c.previous, file.Index(), file.File(), &length, c.fullChain, nullptr);
        EXPECT_EQ(CopyBytes(data, length), file.Concat(c.frames));
        EXPECT_TRUE(reader.IsAuthentic());
        EXPECT_EQ(reader.GetAssemblyKind(), c.assemblyKind);
    }
}

// When nothing is assembled the result is null and the length is zero, and the assembly kind stays
// at the reader's 1 rather than the plan's 0.
TEST(FrameChainReader, NothingAssembledGivesNullAndKeepsTheKind)
{
    FrameFile file("2 2 1 2", Lengths(4), 3);
    CFrameChainReader reader;
    // A non-zero start shows that the failed read itself sets the length to zero.
    DWORD length = 77;
    // Before the first key frame.
    EXPECT_EQ(reader.ReadFrame(1, kNone, file.Index(), file.File(), &length, FALSE, nullptr), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(reader.IsAuthentic());
    EXPECT_EQ(reader.GetAssemblyKind(), 1);
    // Outside the index, and without an index.
    EXPECT_EQ(reader.ReadFrame(4, kNone, file.Index(), file.File(), &length, FALSE, nullptr), nullptr);
    // Frame 4 is one past the four records.
    EXPECT_EQ(reader.ReadFrame(-3, kNone, file.Index(), file.File(), &length, FALSE, nullptr), nullptr);
    EXPECT_EQ(reader.ReadFrame(2, kNone, nullptr, file.File(), &length, FALSE, nullptr), nullptr);
    EXPECT_EQ(length, 0u);
}

// The first read gives the chunk from entry 0 through 12. The steps to 4 through 7 read nothing,
// since those bytes were already given, and the step onto entry 8 reads up to the next entry.
TEST(FrameChainReader, ChunksOfProgramStreamFootage)
{
    FrameFile file("5 2 2 2 2 2 2 2 5 2 2 2 2 2 2 2 5 2 2 2", Lengths(20, 100), 10);
    CFrameChainReader reader;
    DWORD length = 0;
    BYTE* data = reader.ReadFrame(3, 10, file.Index(), file.File(), &length, TRUE, nullptr);
    EXPECT_EQ(CopyBytes(data, length), file.Concat({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(reader.GetAssemblyKind(), 4);
    for (LONG n = 4; n < 8; ++n) {
        EXPECT_EQ(reader.ReadFrame(n, n - 1, file.Index(), file.File(), &length, TRUE, nullptr), nullptr)
            << n;
        EXPECT_EQ(length, 0u);
    }
    data = reader.ReadFrame(8, 7, file.Index(), file.File(), &length, TRUE, nullptr);
    EXPECT_EQ(CopyBytes(data, length), file.Concat({8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_TRUE(reader.IsAuthentic());
}

// Shown in display order, program-stream frames are read back to their entry frame, and the
// reader says where each frame's pack lies in the bytes, so that each can be given as one frame.
TEST(FrameChainReader, ProgramStreamFramesAndWhereEachLies)
{
    // Lengths(12, 100) gives 100, 113, 126 and so on; frame 2 is made empty and frame 3 made 37
    // bytes long.
    std::vector<DWORD> lengths = Lengths(12, 100);
    lengths[2] = 0;
    lengths[3] = 37;
    FrameFile file("5 2 3 3 2 5 2 2 2 2 2 2", lengths, 10);
    CFrameChainReader reader;
    DWORD length = 0;
    BYTE* data = reader.ReadFrame(4, CVideoSource::kNoFrameDecoded, file.Index(), file.File(), &length, FALSE,
                                  nullptr);
    // Empty frame 2 is left out, so the chain is 0, 1, 3 and 4.
    EXPECT_EQ(CopyBytes(data, length), file.Concat({0, 1, 3, 4}));
    EXPECT_EQ(reader.GetLastPlan().strategy, frame_chain::Strategy::BackToKey);
    const std::vector<CFrameChainReader::FrameSpan> spans = reader.GetLastFrameSpans();
    ASSERT_EQ(spans.size(), 4u);
    // The offsets are 0, 100, 213 (100 + 113) and 250 (213 + 37) in the returned bytes, not in the
    // file, and the lengths are 100, 113, 37 and 152.
    const DWORD offsets[] = {0, lengths[0], lengths[0] + lengths[1], lengths[0] + lengths[1] + lengths[3]};
    const LONG frames[] = {0, 1, 3, 4};
    for (size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spans[i].frame, frames[i]);
        EXPECT_EQ(spans[i].offset, offsets[i]);
        EXPECT_EQ(spans[i].length, lengths[static_cast<size_t>(frames[i])]);
    }
    // Nothing assembled: no spans.
    EXPECT_EQ(reader.ReadFrame(40, 3, file.Index(), file.File(), &length, FALSE, nullptr), nullptr);
    EXPECT_TRUE(reader.GetLastFrameSpans().empty());
}

// A frame that fails its checks is left out of the bytes, except when only its checksum is wrong;
// either way the whole read is marked not authentic.
TEST(FrameChainReader, FailedChecksKeepTheBytesButClearTheAuthenticFlag)
{
    struct DamageCase {
        const char* name;
        LONG damaged;            // frame whose record is changed
        int change;              // 0 checksum + 1; 1 length past the end of the file; 2 oversized length;
                                 // 3 negative offset
        std::vector<LONG> bytes; // frames whose bytes come back
    };
    // Stream kind 2 reads 0 to 3 for target 3. A length past the end loses frame 3, an oversized
    // length loses frame 2, and a negative offset loses key frame 0.
    const std::vector<DamageCase> cases = {
        {"checksum off by one", 1, 0, {0, 1, 2, 3}},
        {"short read at the end of the file", 3, 1, {0, 1, 2}},
        {"frame longer than any stored frame", 2, 2, {0, 1, 3}},
        {"negative offset", 0, 3, {1, 2, 3}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameFile file("1 2 2 2", Lengths(4), 2);
        CVideoFrameRecord* record = file.Record(c.damaged);
        if (c.change == 0)
            record->m_dwCheckSum += 1;
        else if (c.change == 1)
            record->m_dwLength += 1;
        else if (c.change == 2)
            record->m_dwLength = CFrameChainReader::kMaxFrameLength + 1;
        else
            record->m_llOffset = -16;
        CFrameChainReader reader;
        DWORD length = 0;
        BYTE* data = reader.ReadFrame(3, kNone, file.Index(), file.File(), &length, FALSE, nullptr);
        EXPECT_EQ(CopyBytes(data, length), file.Concat(c.bytes));
        EXPECT_FALSE(reader.IsAuthentic());
        // The next request (of an undamaged frame) starts authentic again.
        const LONG next = c.damaged == 3 ? 2 : 3;
        data = reader.ReadFrame(next, next - 1, file.Index(), file.File(), &length, FALSE, nullptr);
        EXPECT_EQ(CopyBytes(data, length), file.Frame(static_cast<size_t>(next)));
        EXPECT_TRUE(reader.IsAuthentic());
    }
}

// Empty frames 1 and 3 are in the key's run, and the chain for target 2 is 0, 1 and 2.
TEST(FrameChainReader, EmptyFramesAreLeftOutOfBackToKeyChains)
{
    FrameFile file("1 2 2 2", {200, 0, 180, 0}, 2);
    // A stored checksum that no empty read could match: the empty frame is not read at all.
    file.Record(1)->m_dwCheckSum = 99;
    CFrameChainReader reader;
    DWORD length = 0;
    BYTE* data = reader.ReadFrame(2, kNone, file.Index(), file.File(), &length, FALSE, nullptr);
    EXPECT_EQ(CopyBytes(data, length), file.Concat({0, 2}));
    EXPECT_TRUE(reader.IsAuthentic());
}

// An invalid handle gives null, a zero length and a read that is not authentic.
TEST(FrameChainReader, WithoutAFileEveryReadFails)
{
    FrameFile file("1 2 2", Lengths(3), 2);
    CFrameChainReader reader;
    DWORD length = 5;
    EXPECT_EQ(reader.ReadFrame(2, kNone, file.Index(), InvalidFootageHandle(), &length, FALSE, nullptr),
              nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(reader.IsAuthentic());
}

TEST(FrameChainReader, FramesFromMemoryAreNotChecked)
{
    FrameFile file("1 2 2 2", Lengths(4), 2);
    file.Record(1)->m_dwCheckSum ^= 0x55; // ignored for frames from memory
    // Each frame is copied into its own shared image, and the list stands in for the file.
    std::vector<CSharedImage*> images(4, nullptr);
    for (size_t i = 0; i < images.size(); ++i) {
        ASSERT_NE(AcquireSharedImage(images[i], file.Frame(i).size(), nullptr), nullptr);
        images[i]->CopyBits(file.Frame(i).data(), file.Frame(i).size());
    }
    CFrameChainReader reader;
    DWORD length = 0;
    // The list holds 4 images for frames 0 to 3.
    BYTE* data = reader.ReadFrameFromList(3, kNone, file.Index(), images.data(), 4, &length, FALSE);
    EXPECT_EQ(CopyBytes(data, length), file.Concat({0, 1, 2, 3}));
    EXPECT_TRUE(reader.IsAuthentic());

    // A record longer than its image, and a frame missing from the list, are failed reads.
    file.Record(2)->m_dwLength += 1;
    data = reader.ReadFrameFromList(3, kNone, file.Index(), images.data(), 3, &length, FALSE);
    EXPECT_EQ(CopyBytes(data, length), file.Concat({0, 1}));
    EXPECT_FALSE(reader.IsAuthentic());
    // Each image acquired above is released.
    for (CSharedImage*& image : images)
        ReleaseSharedImage(image);
}

// Kinds 1, 4 and 5 are all keys for stream kind 3, so the keys are at 0, 3 and 7; ReadKeyFrame
// returns the key at or before the frame, with that key's bytes.
TEST(FrameChainReader, KeyFrameOnlyAndKeyDistance)
{
    FrameFile file("1 2 2 4 2 2 2 5 2", Lengths(9), 3);
    CFrameChainReader reader;
    EXPECT_EQ(reader.GetKeyFrameDistance(), -1);
    BYTE* data = nullptr;
    DWORD length = 0;
    const struct {
        LONG frame;
        LONG key;
    } cases[] = {{0, 0}, {2, 0}, {3, 3}, {6, 3}, {8, 7}, {100, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(reader.ReadKeyFrame(c.frame, file.Index(), file.File(), &data, &length, nullptr), c.key)
            << c.frame;
        EXPECT_EQ(CopyBytes(data, length), file.Frame(static_cast<size_t>(c.key))) << c.frame;
        EXPECT_TRUE(reader.IsAuthentic());
    }
    // After keys 0, 3 and 7 have been read, the key distance is 4.
    EXPECT_EQ(reader.GetKeyFrameDistance(), 4);
    EXPECT_EQ(reader.ReadKeyFrame(-1, file.Index(), file.File(), &data, &length, nullptr), -1);
    EXPECT_EQ(data, nullptr);

    // With no key in the index the result is -1, and the distance goes back to -1.
    FrameFile noKey("2 2 2", Lengths(3), 3);
    EXPECT_EQ(reader.ReadKeyFrame(2, noKey.Index(), noKey.File(), &data, &length, nullptr), -1);
    EXPECT_EQ(reader.GetKeyFrameDistance(), -1);
}

// ---- Verification on single-camera export files ----

// A source over a fixture file whose index comes straight from what the fixture maker wrote.
class CFixtureSource : public CVideoSource {
public:
    explicit CFixtureSource(const reelo::test::FootageFixture& fixture) : m_fixture(fixture) {}

    BOOL LoadIndex(LPCSTR, int, CVideoIndex* index, SourceChannelInfo*, double, const CDateTimeMs*,
                   LPARAM) override
    {
        return reelo::test::FillIndexFromFixture(index, m_fixture.frames, true);
    }

private:
    reelo::test::FootageFixture m_fixture;
};

// Twelve frames with a key every 4; m_boxes records the message boxes the source shows instead of
// showing them.
class FrameVerification : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        reelo::test::FootageFixtureOptions options;
        options.frameCount = 12;
        options.keyInterval = 4;
        m_fixture = reelo::test::MakeMlhfFootage(reelo::test::FixturePath("verify.mlhf"), options);
        ASSERT_TRUE(m_fixture.ok);
        ASSERT_EQ(m_fixture.frames.size(), 12u);
    }
    void TearDown() override { std::remove(m_fixture.path.c_str()); }

    // EXPECT rather than ASSERT, since this helper returns a value.
    std::unique_ptr<CFixtureSource> OpenSource(int fileType = kFootageTypeMlhf)
    {
        auto source = std::make_unique<CFixtureSource>(m_fixture);
        source->SetNoWindowMode(TRUE);
        source->SetFileType(fileType);
        EXPECT_TRUE(source->Open(m_fixture.path.c_str()));
        return source;
    }

    // Flips the low bit of the middle byte of the frame's data in the file, so only that frame's
    // checksum stops matching; its offset and length stay right.
    void ChangeByte(size_t frame)
    {
        const reelo::test::FixtureFrame& f = m_fixture.frames[frame];
        std::fstream file(m_fixture.path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(f.dataOffset + f.length / 2);
        char byte = 0;
        file.get(byte);
        file.seekp(f.dataOffset + f.length / 2);
        file.put(static_cast<char>(byte ^ 0x01));
    }

    reelo::test::FootageFixture m_fixture;
    reelo::test::ModalRecorder m_boxes;
};

// Only frame 5, whose byte was changed, fails; frames 12 and -1 are outside the index.
TEST_F(FrameVerification, GoodFilePassesAndAChangedByteIsFound)
{
    ChangeByte(5);
    auto source = OpenSource();
    CVideoIndex* index = source->GetVideoIndex(0);
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->GetCount(), 12);
    std::vector<BYTE> buffer(CFrameChainReader::kMaxFrameLength);
    for (LONG i = 0; i < 12; ++i)
        EXPECT_EQ(source->VerifyFrame(i, index, buffer.data(), static_cast<DWORD>(buffer.size())),
                  i != 5 ? TRUE : FALSE)
            << i;
    // Frames the index does not hold.
    EXPECT_FALSE(source->VerifyFrame(12, index, buffer.data(), static_cast<DWORD>(buffer.size())));
    EXPECT_FALSE(source->VerifyFrame(-1, index, buffer.data(), static_cast<DWORD>(buffer.size())));
}

TEST_F(FrameVerification, FramesThatCannotBeReadWholeFail)
{
    auto source = OpenSource();
    CVideoIndex* index = source->GetVideoIndex(0);
    ASSERT_NE(index, nullptr);
    const DWORD length = index->GetRecord(3)->m_dwLength;
    // The buffer is 64 bytes longer than the frame and filled with 0xEE, so a write past the
    // frame's length would show.
    std::vector<BYTE> buffer(length + 64, 0xEE);
    // A buffer one byte short: nothing is written past it.
    EXPECT_FALSE(source->VerifyFrame(3, index, buffer.data(), length - 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(source->VerifyFrame(3, index, buffer.data(), length));
    EXPECT_EQ(buffer[length], 0xEE);
    // A record whose length runs past the end of the file.
    index->GetRecord(11)->m_llOffset = m_fixture.fileSize - 10;
    EXPECT_FALSE(source->VerifyFrame(11, index, buffer.data(), static_cast<DWORD>(buffer.size())));
    // An oversized length is refused before any read.
    index->GetRecord(10)->m_dwLength = 0xFFFFFFF0u;
    EXPECT_FALSE(source->VerifyFrame(10, index, buffer.data(), static_cast<DWORD>(buffer.size())));
}

// For this type the changed byte in frame 2 goes unnoticed, since the frame only has to be read.
TEST_F(FrameVerification, TypesWithoutFrameChecksumsOnlyNeedTheRead)
{
    ChangeByte(2);
    auto source = OpenSource(kFootageTypeMpegStream);
    CVideoIndex* index = source->GetVideoIndex(0);
    ASSERT_NE(index, nullptr);
    std::vector<BYTE> buffer(1 << 16);
    for (LONG i = 0; i < index->GetCount(); ++i)
        EXPECT_TRUE(source->VerifyFrame(i, index, buffer.data(), static_cast<DWORD>(buffer.size()))) << i;
    // The channel verification is only for types with checksums: nothing happens.
    EXPECT_FALSE(source->VerifyChannel(0));
    EXPECT_TRUE(m_boxes.empty());
}

// The first source is in its own scope, so it is closed before the file is changed and opened
// again.
TEST_F(FrameVerification, ChannelVerificationReportsTheResult)
{
    {
        auto source = OpenSource();
        EXPECT_TRUE(source->VerifyChannel(0));
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, "Authentication OK");
        EXPECT_EQ(m_boxes[0].caption, "Authentication Complete");
    }
    m_boxes.clear();
    ChangeByte(7);
    auto source = OpenSource();
    EXPECT_FALSE(source->VerifyChannel(-1));
    ASSERT_EQ(m_boxes.size(), 1u);
    // The message counts frames from 1: the changed frame 7 is reported as frame 8, while
    // currentFrame holds 7.
    EXPECT_EQ(m_boxes[0].text, "Authentication Error at frame 8");
    EXPECT_EQ(m_boxes[0].caption, "Error");
    EXPECT_EQ(m_boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    // The channel was moved to the failing frame.
    EXPECT_EQ(source->GetChannelState(0)->currentFrame, 7);
}

} // namespace
