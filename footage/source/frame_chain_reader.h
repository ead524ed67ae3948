// CFrameChainReader: assembles, for one requested frame, the bytes a decoder must be given to show
// it, in decoding order, straight from the footage file at the offsets of the frame index, and
// checks every frame it reads against the byte sum stored in its index record.
//
// A stored frame can seldom be decoded alone. How the bytes are gathered depends on the stream:
//
//   back-to-key    every frame from the last key frame (or, during playback, from the frame after
//                  the one the decoder decoded last) up to the target; frames of length 0 are left
//                  out. Streams whose predicted frames chain on one another (stream kind 2, or the
//                  last key frame before the target is of kind 5).
//   key-reference  the last key frame, the reference frame and the target. Streams whose
//                  predicted frames refer to the last key frame and bidirectional frames (kind 3)
//                  also to the last predicted frame (kind 2); chosen when the last key frame
//                  before the target is of kind 1 or 4.
//   chunk          program-stream footage (stream kind 10), for buffers that must decode by
//                  themselves (exports): the frames from the last entry frame (kind 5) at or
//                  before the target up to 5 frames past the next one; while stepping forward
//                  nothing is read until the next entry frame.
//   program stream program-stream footage shown in display order: as back-to-key, with the last
//                  entry frame at or before the target as the key frame. Each frame is one pack,
//                  one picture; the frames after the target are read as the decoder needs them.
//
// Key frames are kinds 1, 4 and 5. The strategies are pure functions over the frame kinds
// (PlanFrameChain and friends) so that they can be reasoned about without files.
//
// Authentication: the reader remembers whether anything it read for the current request failed
// its read or its checksum (IsAuthentic). Such a frame never stops the chain: the bytes read so far
// are returned and the caller decides what to show. Frames taken from memory are not checked.
//
// Bounds: a frame longer than kMaxFrameLength (the largest stored frame) is a failed read (nothing
// of it is added, the request is not authentic); the assembled bytes of one request never exceed
// kMaxAssembledLength, and a frame that would pass that limit is a failed read as well.
//
// Concurrency: one lock per reader; a request runs whole under it. The returned buffer belongs to
// the reader and stays valid until the next request.
#pragma once

#include "core/scoped_lock.h"
#include "footage/index/video_index.h"
#include "link/vfs.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <array>
#include <cstddef>
#include <vector>

class CSharedImage;

namespace frame_chain {

// Frame kinds the reader distinguishes (the low byte of a record's kind word).
inline constexpr int kKindKey = 1;           // key frame
inline constexpr int kKindPredicted = 2;     // predicted frame
inline constexpr int kKindBidirectional = 3; // bidirectional frame
inline constexpr int kKindKeyAlt = 4;        // key frame of a second kind
inline constexpr int kKindEntry = 5;         // key frame that starts a self-contained run

// Stream kinds of an index that fix the strategy.
inline constexpr int kStreamBackToKey = 2;
inline constexpr int kStreamProgramChunks = 10;

// Frames read past the next entry frame by the chunk strategy.
inline constexpr LONG kChunkTail = 5;

// Assembly kinds: how the bytes of a request were assembled.
inline constexpr LONG kAssemblyKey = 1;       // key-reference: the key frame was read
inline constexpr LONG kAssemblyContinued = 2; // the reference was read, or back-to-key from previous + 1
inline constexpr LONG kAssemblyFrameOnly = 3; // key-reference: the target alone
inline constexpr LONG kAssemblyChunk = 4;     // chunk strategy
inline constexpr LONG kAssemblyFromKey = 5;   // back-to-key from the key frame

inline bool IsKeyKind(int kind) noexcept
{
    return kind == kKindKey || kind == kKindKeyAlt || kind == kKindEntry;
}

// A read-only view of the frame kinds of an index: frame i's kind for i in 0..count-1 (the low byte
// of the record's kind word). Built over a plain array or over the records of a CVideoIndex; it
// owns nothing.
class FrameKinds {
public:
    FrameKinds(const BYTE* kinds, LONG count) noexcept;
    FrameKinds(const CVideoIndex* index, LONG count) noexcept;

    LONG Count() const noexcept { return m_count; }
    // The kind of frame i; 0 for i outside 0..count-1.
    int Kind(LONG i) const noexcept;

private:
    const BYTE* m_kinds = nullptr;
    const CVideoIndex* m_index = nullptr;
    LONG m_count = 0;
};

enum class Strategy { None, BackToKey, KeyReference, Chunk };

// The strategy for frame n: stream kind 2 back-to-key, 10 chunk; otherwise the first key frame
// found walking back from n decides (kind 1 or 4: key-reference; kind 5: back-to-key; none or n
// outside the index: None).
Strategy ChooseStrategy(const FrameKinds& kinds, int streamKind, LONG n);

// The last key frame (kind 1, 4 or 5) strictly before frame m; -1 when there is none.
LONG LastKeyBefore(const FrameKinds& kinds, LONG m);

// A run of frames to read, first..end-1, in order.
struct FrameRun {
    LONG first = 0;
    LONG end = 0;
};

// What one request reads: up to three runs in order, whether frames of length 0 are left out, and
// the assembly kind to report. No runs: nothing is read (the assembly kind is then 0, meaning the
// reader keeps the kind of the request before).
struct FrameChainPlan {
    Strategy strategy = Strategy::None;
    std::array<FrameRun, 3> runs{};
    int runCount = 0;
    bool skipEmpty = false;
    LONG assemblyKind = 0;

    void Add(LONG first, LONG end)
    {
        if (end > first && runCount < static_cast<int>(runs.size()))
            runs[static_cast<size_t>(runCount++)] = FrameRun{first, end};
    }
    LONG FrameCount() const
    {
        LONG total = 0;
        for (int i = 0; i < runCount; ++i)
            total += runs[static_cast<size_t>(i)].end - runs[static_cast<size_t>(i)].first;
        return total;
    }
};

// The strategies for target n after the decoder decoded previous (any value below n that is not a
// frame, -9999 for instance, means nothing is held). fullChain: never rely on what the decoder holds.
FrameChainPlan PlanBackToKey(const FrameKinds& kinds, LONG n, LONG previous, bool fullChain);
FrameChainPlan PlanKeyReference(const FrameKinds& kinds, LONG n, LONG previous, bool fullChain);
FrameChainPlan PlanChunk(const FrameKinds& kinds, LONG n, LONG previous);
// Program-stream footage in display order: the frames from the last entry frame at or before n (or
// from previous + 1 when previous lies in the same run before n) up to n, frames of length 0 left
// out. The strategy reported is BackToKey: the bytes begin at a key frame or continue the chain.
FrameChainPlan PlanProgramStream(const FrameKinds& kinds, LONG n, LONG previous);
// ChooseStrategy and the chosen plan; no runs for a frame outside the index. Program-stream footage
// takes the chunk plan with fullChain, the program-stream plan without.
FrameChainPlan PlanFrameChain(const FrameKinds& kinds, int streamKind, LONG n, LONG previous, bool fullChain);

} // namespace frame_chain

class CFrameChainReader {
public:
    // The largest stored frame.
    static constexpr DWORD kMaxFrameLength = 31457280;
    // The most bytes one request assembles.
    static constexpr DWORD kMaxAssembledLength = 268435456;

    CFrameChainReader();
    virtual ~CFrameChainReader();

    CFrameChainReader(const CFrameChainReader&) = delete;
    CFrameChainReader& operator=(const CFrameChainReader&) = delete;

    // Under the lock: assembles the bytes for the target frame from the file at the index's offsets,
    // checking each frame read against its stored byte sum. Returns the buffer (null when nothing
    // was assembled) and its length in *length. previous: the frame the decoder decoded last.
    // fullChain: every assembled buffer decodes by itself (exports). context: passed on to the
    // file-system calls.
    BYTE* ReadFrame(LONG target, LONG previous, CVideoIndex* index, CVFSHandle* file, DWORD* length,
                    BOOL fullChain, CVFSConnection* context);
    // The same with the frames taken from a frame list (frame i is frames[i], frameCount entries)
    // instead of a file. Frames from memory are not checked against their byte sums; a frame whose
    // image is missing or shorter than the record's length is a failed read.
    BYTE* ReadFrameFromList(LONG target, LONG previous, CVideoIndex* index, CSharedImage* const* frames,
                            LONG frameCount, DWORD* length, BOOL fullChain);
    // Reads only the key frame at or before the given frame (checked like any other frame) and
    // returns its number, -1 when there is none (nothing read). The bytes are in *data / *length.
    // The first call for an index also measures the distance between its last two key frames
    // (GetKeyFrameDistance).
    LONG ReadKeyFrame(LONG frame, CVideoIndex* index, CVFSHandle* file, BYTE** data, DWORD* length,
                      CVFSConnection* context);

    // Reads frame i alone, for a decoder that needs the frames after the one it shows (streams
    // with B-frames), into a buffer of its own, so that the bytes of the last request stay valid.
    // Returns the bytes (null for a frame outside the index, of length 0, or whose read failed or
    // was cut short) with their length; *authentic is 0 when the read failed or the bytes differ
    // from the stored byte sum. The request's authentic flag is left alone. The buffer stays valid
    // until the next call.
    BYTE* ReadLookAheadFrame(LONG i, CVideoIndex* index, CVFSHandle* file, DWORD* length, BOOL* authentic,
                             CVFSConnection* context);

    // The plan of the last request (strategy and frames read; no runs when nothing was planned),
    // for callers that need to know whether the bytes began at a key frame.
    frame_chain::FrameChainPlan GetLastPlan() { return ReadLocked(&m_lock, m_lastPlan); }

    // Where each frame of the last request's bytes lies: its number, its first byte in the buffer
    // and its length, in order. A frame whose read failed, or that was left out, has no entry.
    struct FrameSpan {
        LONG frame = 0;
        DWORD offset = 0;
        DWORD length = 0;
    };
    std::vector<FrameSpan> GetLastFrameSpans();

    // The authentic flag of the last request: 0 when a frame read for it failed its read or check.
    BOOL IsAuthentic();
    // How the bytes of the last request were assembled (frame_chain::kAssembly*); 1 after
    // construction.
    LONG GetAssemblyKind() { return ReadLocked(&m_lock, m_nAssemblyKind); }
    // The distance between the last two key frames of the index ReadKeyFrame last measured; -1
    // before any measurement or when the index has fewer than two key frames.
    LONG GetKeyFrameDistance() { return ReadLocked(&m_lock, m_nKeyFrameDistance); }

private:
    // The state of a new read: nothing assembled yet, the request's arguments kept, no frame list.
    void BeginRead(LONG target, LONG previous, CVideoIndex* index, CVFSHandle* file, DWORD* length,
                   BOOL fullChain, CVFSConnection* context);
    // Plans the chain of the target frame in the index and assembles it.
    BYTE* PlanAndAssemble(LONG target, LONG previous, CVideoIndex* index, DWORD* length, BOOL fullChain);
    BYTE* Assemble(const frame_chain::FrameChainPlan& plan, DWORD* length);
    // Reads frame i onto the end of the buffer (file or frame list); a failure clears the
    // authentic flag and adds nothing.
    void AppendFrame(LONG i, bool skipEmpty);
    bool ReserveLocked(size_t total);

    // Reads the frame at span into target (span.length bytes); false on a failed or short read.
    bool ReadSpan(LONGLONG offset, DWORD length, BYTE* target);

    BYTE* m_pBuffer = nullptr; // heap block, grows to hold the assembled bytes
    size_t m_bufferSize = 0;
    LONG m_bAuthentic = 1;
    LONG m_bFullChain = 0;
    CVFSConnection* m_pContext = nullptr;
    LONG m_nTarget = -1;
    LONG m_nPrevious = -1;
    CVideoIndex* m_pIndex = nullptr;
    CVFSHandle* m_hFile;
    LONG m_nAssemblyKind = frame_chain::kAssemblyKey;
    CSharedImage* const* m_pFrameList = nullptr;
    LONG m_nFrameListCount = 0;
    DWORD m_dwLength = 0;
    CRITICAL_SECTION m_lock;

    frame_chain::FrameChainPlan m_lastPlan;
    std::vector<FrameSpan> m_lastSpans;
    BYTE* m_pLookAheadBuffer = nullptr; // heap block of ReadLookAheadFrame

    const CVideoIndex* m_pMeasuredIndex = nullptr;
    LONG m_nKeyFrameDistance = -1;
};
