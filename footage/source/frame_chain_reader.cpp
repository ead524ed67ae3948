/*
 * Works out which stored frames a decoder needs in order to show frame n, then gathers their bytes
 * into one buffer. The frame_chain functions see only the frame kinds (from a byte array or from
 * the index records) and the stream kind: PlanFrameChain picks a strategy and returns runs of
 * frames and an assembly kind. Under its own lock, CFrameChainReader copies each record's span,
 * then reads the bytes from the file or from a list of shared images. It clears the authentic flag
 * when a frame fails, is too long, or has the wrong byte sum. The returned buffer belongs to the
 * reader and is reused by its next read.
 */
#include "footage/source/frame_chain_reader.h"

#include "core/checksum.h"
#include "core/heap.h"
#include "core/scoped_lock.h"
#include "core/shared_image.h"

#include <algorithm>
#include <cstring>

namespace frame_chain {

FrameKinds::FrameKinds(const BYTE* kinds, LONG count) noexcept
    : m_kinds(kinds), m_count(kinds != nullptr ? std::max<LONG>(count, 0) : 0)
{
}

FrameKinds::FrameKinds(const CVideoIndex* index, LONG count) noexcept
    : m_index(index), m_count(index != nullptr ? std::max<LONG>(count, 0) : 0)
{
}

int FrameKinds::Kind(LONG i) const noexcept
{
    // Frames outside the list read as kind 0.
    if (i < 0 || i >= m_count)
        return 0;
    if (m_kinds != nullptr)
        return m_kinds[i];
    const CVideoFrameRecord* record = m_index->GetRecord(i);
    // Only the low byte of the stored kind counts.
    return record != nullptr ? (record->m_nFrameKind & 0xFF) : 0;
}

namespace {

// The last frame of kind 5 at or before m (m within the index); -1 when there is none.
LONG LastEntryAtOrBefore(const FrameKinds& kinds, LONG m)
{
    // An m past the end is clamped to the last frame, so the search then starts from the end of
    // the index.
    for (LONG i = std::min<LONG>(m, kinds.Count() - 1); i >= 0; --i)
        if (kinds.Kind(i) == kKindEntry)
            return i;
    return -1;
}

// The first frame of kind 5 after m; -1 when there is none.
LONG NextEntryAfter(const FrameKinds& kinds, LONG m)
{
    for (LONG i = std::max<LONG>(m + 1, 0); i < kinds.Count(); ++i)
        if (kinds.Kind(i) == kKindEntry)
            return i;
    return -1;
}

// The last predicted frame (kind 2) strictly between key and m; -1 when there is none.
LONG LastPredictedBetween(const FrameKinds& kinds, LONG key, LONG m)
{
    if (m <= 0)
        return -1;
    // Strictly between: with key 3 and m 8 it looks at 7, 6, 5 and 4; with key -1 it looks down to
    // frame 0.
    for (LONG i = std::min<LONG>(m, kinds.Count()) - 1; i > key && i >= 0; --i)
        if (kinds.Kind(i) == kKindPredicted)
            return i;
    return -1;
}

// The frame m + 1 for a previous frame m, kept within LONG (no frame lies beyond the largest LONG).
LONG NextOf(LONG m)
{
    // Saturates, so a previous frame of 0x7FFFFFFF gives itself and never wraps to a negative
    // number.
    return m < 0x7FFFFFFF ? m + 1 : m;
}

// The key-reference strategy's reference of frame m: none for a key frame or a frame outside the
// index; for a bidirectional frame the last predicted frame after its key; otherwise m itself.
LONG ReferenceOf(const FrameKinds& kinds, LONG m)
{
    if (m < 0 || m >= kinds.Count())
        return -1;
    const int kind = kinds.Kind(m);
    if (IsKeyKind(kind))
        return -1;
    // For a bidirectional frame, the result is -1 when no predicted frame follows its key.
    if (kind == kKindBidirectional)
        return LastPredictedBetween(kinds, LastKeyBefore(kinds, m), m);
    return m;
}

bool InIndex(const FrameKinds& kinds, LONG n)
{
    return n >= 0 && n < kinds.Count();
}

} // namespace

LONG LastKeyBefore(const FrameKinds& kinds, LONG m)
{
    // Strictly before m, with m clamped to Count(): LastKeyBefore(kinds, Count()) gives the last
    // key frame in the index.
    if (m <= 0)
        return -1;
    for (LONG i = std::min<LONG>(m, kinds.Count()) - 1; i >= 0; --i)
        if (IsKeyKind(kinds.Kind(i)))
            return i;
    return -1;
}

Strategy ChooseStrategy(const FrameKinds& kinds, int streamKind, LONG n)
{
    if (!InIndex(kinds, n))
        return Strategy::None;
    // These two stream kinds fix the strategy whatever the frame kinds say.
    if (streamKind == kStreamBackToKey)
        return Strategy::BackToKey;
    if (streamKind == kStreamProgramChunks)
        return Strategy::Chunk;
    // Otherwise the nearest key or entry frame at or before n decides; when there is none, no plan
    // is made.
    for (LONG i = n; i >= 0; --i) {
        const int kind = kinds.Kind(i);
        if (kind == kKindKey || kind == kKindKeyAlt)
            return Strategy::KeyReference;
        if (kind == kKindEntry)
            return Strategy::BackToKey;
    }
    return Strategy::None;
}

namespace {

// An empty plan of the strategy.
FrameChainPlan EmptyPlan(Strategy strategy)
{
    FrameChainPlan plan;
    plan.strategy = strategy;
    return plan;
}

// The plan with frame n alone, assembled as the kind says.
FrameChainPlan WithFrameAlone(FrameChainPlan plan, LONG n, int assemblyKind)
{
    // Runs are half-open, so [n, n + 1) holds frame n alone.
    plan.Add(n, n + 1);
    plan.assemblyKind = assemblyKind;
    return plan;
}

// The plan with the frames of a run up to n: from its key frame, or (the decoder continuing what it
// holds) from the frame after the one decoded last. Frames without bytes are skipped.
FrameChainPlan WithRunTo(FrameChainPlan plan, LONG key, LONG previous, LONG n, bool fromKey)
{
    // Continuing starts at previous + 1, so frames the decoder already has are not read again.
    plan.Add(fromKey ? key : previous + 1, n + 1);
    plan.skipEmpty = true;
    plan.assemblyKind = fromKey ? kAssemblyFromKey : kAssemblyContinued;
    return plan;
}

} // namespace

// A key frame is read alone, with its own kind as the assembly kind; a non-key frame with no key
// frame before it gets an empty plan.
FrameChainPlan PlanBackToKey(const FrameKinds& kinds, LONG n, LONG previous, bool fullChain)
{
    FrameChainPlan plan = EmptyPlan(Strategy::BackToKey);
    if (!InIndex(kinds, n))
        return plan;
    const int kind = kinds.Kind(n);
    if (IsKeyKind(kind))
        return WithFrameAlone(plan, n, kind);
    const LONG key = LastKeyBefore(kinds, n);
    if (key < 0)
        return plan;
    // Continue what the decoder holds when it decoded a frame of the same run before n.
    const bool fromKey = fullChain || previous >= n || LastKeyBefore(kinds, NextOf(previous)) != key;
    return WithRunTo(plan, key, previous, n, fromKey);
}

// The plan holds up to three one-frame runs, in decode order: the key, the reference, and the
// bidirectional target. For a predicted frame the reference is n itself, so n is read as the
// reference.
FrameChainPlan PlanKeyReference(const FrameKinds& kinds, LONG n, LONG previous, bool fullChain)
{
    FrameChainPlan plan = EmptyPlan(Strategy::KeyReference);
    if (!InIndex(kinds, n))
        return plan;
    const int kind = kinds.Kind(n);
    if (IsKeyKind(kind))
        return WithFrameAlone(plan, n, kAssemblyKey);
    LONG key = LastKeyBefore(kinds, n);
    LONG reference = n;
    LONG frame = -1;
    if (kind == kKindBidirectional) {
        reference = LastPredictedBetween(kinds, key, n);
        frame = n;
    }
    // Example: key at 0, predicted at 3, bidirectional at 4 and 5, n 5, previous 4. The key
    // matches that of frame 5 and is dropped; ReferenceOf(5) is 3, so the reference is dropped
    // too. Only frame 5 is read, as kAssemblyFrameOnly.
    if (!fullChain) {
        const LONG next = NextOf(previous);
        // The decoder still holds the key frame of the frame after the one it decoded last.
        if (key == LastKeyBefore(kinds, next))
            key = -1;
        // ... and the reference of that frame, unless what it decoded last was a key frame.
        if (kind == kKindBidirectional && !IsKeyKind(kinds.Kind(previous)) &&
            reference == ReferenceOf(kinds, next))
            reference = -1;
    }
    if (reference == key)
        reference = -1;

    if (key >= 0)
        plan.Add(key, key + 1);
    if (reference >= 0)
        plan.Add(reference, reference + 1);
    if (frame >= 0)
        plan.Add(frame, frame + 1);
    // The assembly kind follows the first run kept: a key frame, else a reference, else the target
    // alone.
    plan.assemblyKind = key >= 0 ? kAssemblyKey : reference >= 0 ? kAssemblyContinued : kAssemblyFrameOnly;
    return plan;
}

FrameChainPlan PlanChunk(const FrameKinds& kinds, LONG n, LONG previous)
{
    FrameChainPlan plan = EmptyPlan(Strategy::Chunk);
    if (!InIndex(kinds, n))
        return plan;
    // Stepping forward: the decoder continues from the data it was given.
    if (previous < 0x7FFFFFFF && n == previous + 1 && kinds.Kind(n) != kKindEntry)
        return plan;
    const LONG start = LastEntryAtOrBefore(kinds, n);
    if (start < 0)
        return plan;
    const LONG next = NextEntryAfter(kinds, n);
    LONG end;
    // The run reaches kChunkTail frames past the next entry frame when the index has them;
    // otherwise it stops at the next entry frame, or at Count() - 1 when there is none. The sum is
    // taken in 64 bits so that next + kChunkTail cannot overflow.
    if (next < 0)
        end = kinds.Count() - 1;
    else if (static_cast<LONGLONG>(next) + kChunkTail > static_cast<LONGLONG>(kinds.Count()) - 1)
        end = next;
    else
        end = next + kChunkTail;
    plan.Add(start, end);
    plan.assemblyKind = kAssemblyChunk;
    return plan;
}

FrameChainPlan PlanProgramStream(const FrameKinds& kinds, LONG n, LONG previous)
{
    // Labelled BackToKey, but the run starts at the last entry frame instead of a key frame.
    FrameChainPlan plan = EmptyPlan(Strategy::BackToKey);
    if (!InIndex(kinds, n))
        return plan;
    const LONG entry = LastEntryAtOrBefore(kinds, n);
    if (entry < 0)
        return plan;
    if (entry == n)
        return WithFrameAlone(plan, n, kKindEntry);
    // Continue what the decoder holds when it decoded a frame of the same run before n.
    const bool fromKey = previous >= n || previous < entry;
    return WithRunTo(plan, entry, previous, n, fromKey);
}

FrameChainPlan PlanFrameChain(const FrameKinds& kinds, int streamKind, LONG n, LONG previous, bool fullChain)
{
    switch (ChooseStrategy(kinds, streamKind, n)) {
    case Strategy::BackToKey:
        return PlanBackToKey(kinds, n, previous, fullChain);
    case Strategy::KeyReference:
        return PlanKeyReference(kinds, n, previous, fullChain);
    case Strategy::Chunk:
        // The chunk strategy reads the whole chunk only for a full chain; otherwise it reads the
        // run from its entry frame, like a program stream.
        return fullChain ? PlanChunk(kinds, n, previous) : PlanProgramStream(kinds, n, previous);
    case Strategy::None:
        break;
    }
    return FrameChainPlan{};
}

} // namespace frame_chain

namespace {

// The fields of one record that a read needs, copied under the index lock (a background loader
// may be writing other records meanwhile).
struct RecordSpan {
    LONGLONG offset = 0;
    DWORD length = 0;
    DWORD checksum = 0;
};

// A record the index does not return gives offset, length and checksum 0, which AppendFrame treats
// as an empty frame.
RecordSpan GetRecordSpan(CVideoIndex* index, LONG i)
{
    RecordSpan span;
    CScopedLock lock(index->GetLock());
    if (const CVideoFrameRecord* record = index->GetRecord(i)) {
        span.offset = record->m_llOffset;
        span.length = record->m_dwLength;
        span.checksum = record->m_dwCheckSum;
    }
    return span;
}

// Buffers start with room for a small frame and double as they grow.
constexpr size_t kInitialBufferSize = 64 * 1024;

} // namespace

CFrameChainReader::CFrameChainReader() : m_hFile(reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE))
{
    InitializeCriticalSection(&m_lock);
}

CFrameChainReader::~CFrameChainReader()
{
    MemFreeAndClear(&m_pBuffer);
    MemFreeAndClear(&m_pLookAheadBuffer);
    DeleteCriticalSection(&m_lock);
}

bool CFrameChainReader::ReserveLocked(size_t total)
{
    if (total <= m_bufferSize && m_pBuffer != nullptr)
        return true;
    // Grows to at least double the old size and at least 64 KiB, capped at kMaxAssembledLength.
    // Example: a 64 KiB buffer holding 50000 bytes, with a 30000-byte frame: total 80000 grows the
    // buffer to 131072.
    size_t size = std::max({total, m_bufferSize * 2, kInitialBufferSize});
    size = std::min<size_t>(size, kMaxAssembledLength);
    if (size < total)
        return false;
    // A new block first, so that the bytes assembled so far survive a refused allocation.
    BYTE* grown = static_cast<BYTE*>(MemAllocate(size, FALSE));
    if (grown == nullptr)
        return false;
    if (m_pBuffer != nullptr && m_dwLength > 0)
        MemCopy(grown, m_pBuffer, m_dwLength);
    // The old block is freed only after its bytes are copied into the new one.
    MemFree(m_pBuffer);
    m_pBuffer = grown;
    m_bufferSize = size;
    return true;
}

void CFrameChainReader::AppendFrame(LONG i, bool skipEmpty)
{
    // Frames outside the index are skipped without clearing the authentic flag.
    if (m_pIndex == nullptr || i < 0 || i >= m_pIndex->GetCount())
        return;
    const RecordSpan span = GetRecordSpan(m_pIndex, i);
    if (skipEmpty && span.length == 0)
        return;
    // Lengths come from the file: one beyond the largest stored frame, or one that would take the
    // request past its limit, is a failed read.
    if (span.length > kMaxFrameLength || span.length > kMaxAssembledLength - m_dwLength ||
        !ReserveLocked(static_cast<size_t>(m_dwLength) + span.length)) {
        m_bAuthentic = 0;
        return;
    }
    BYTE* target = m_pBuffer + m_dwLength;

    // Frames taken from the list are copied under the image's lock and get no checksum test. A
    // missing or short image leaves the frame out and marks the read as not authentic.
    if (m_pFrameList != nullptr) {
        CSharedImage* image = i < m_nFrameListCount ? m_pFrameList[i] : nullptr;
        bool copied = false;
        if (image != nullptr) {
            image->Lock();
            const BYTE* bits = image->GetBits();
            if (bits != nullptr && image->GetSize() >= span.length) {
                MemCopy(target, bits, span.length);
                copied = true;
            }
            image->Unlock();
        }
        if (!copied) {
            m_bAuthentic = 0;
            return;
        }
        m_lastSpans.push_back(FrameSpan{i, m_dwLength, span.length});
        m_dwLength += span.length;
        return;
    }

    // A failed read leaves the frame out: its bytes are not counted in the length.
    if (!ReadSpan(span.offset, span.length, target)) {
        m_bAuthentic = 0;
        return;
    }
    // A wrong byte sum keeps the frame in the buffer but marks the read as not authentic; only the
    // low 32 bits of the sum are compared.
    if (static_cast<DWORD>(ByteSum(target, span.length)) != span.checksum)
        m_bAuthentic = 0;
    m_lastSpans.push_back(FrameSpan{i, m_dwLength, span.length});
    m_dwLength += span.length;
}

bool CFrameChainReader::ReadSpan(LONGLONG offset, DWORD length, BYTE* target)
{
    LARGE_INTEGER position;
    position.QuadPart = offset;
    DWORD read = 0;
    // A negative offset is refused before any read; a short read counts as a failure.
    return offset >= 0 &&
           ReadFileEx(m_hFile, position, nullptr, FILE_BEGIN, target, length, &read, nullptr, 0,
                      m_pContext) &&
           read == length;
}

BYTE* CFrameChainReader::Assemble(const frame_chain::FrameChainPlan& plan, DWORD* length)
{
    // The buffer is kept, but its length restarts at 0. m_nAssemblyKind changes only when the plan
    // sets a kind, so an empty plan keeps the last one.
    m_lastPlan = plan;
    m_lastSpans.clear();
    m_dwLength = 0;
    for (int r = 0; r < plan.runCount; ++r) {
        const frame_chain::FrameRun& run = plan.runs[static_cast<size_t>(r)];
        for (LONG i = run.first; i < run.end; ++i)
            AppendFrame(i, plan.skipEmpty);
    }
    if (plan.assemblyKind != 0)
        m_nAssemblyKind = plan.assemblyKind;
    if (length != nullptr)
        *length = m_dwLength;
    // Null, with length 0, when the plan was empty or every frame was left out.
    return m_dwLength > 0 ? m_pBuffer : nullptr;
}

void CFrameChainReader::BeginRead(LONG target, LONG previous, CVideoIndex* index, CVFSHandle* file,
                                  DWORD* length, BOOL fullChain, CVFSConnection* context)
{
    m_lastPlan = frame_chain::FrameChainPlan{};
    m_lastSpans.clear();
    // Each read starts out authentic; only AppendFrame clears the flag.
    m_bAuthentic = 1;
    m_dwLength = 0;
    if (length != nullptr)
        *length = 0;
    m_nTarget = target;
    m_nPrevious = previous;
    m_pIndex = index;
    m_hFile = file;
    m_bFullChain = fullChain ? 1 : 0;
    m_pContext = context;
    m_pFrameList = nullptr;
    m_nFrameListCount = 0;
}

BYTE* CFrameChainReader::PlanAndAssemble(LONG target, LONG previous, CVideoIndex* index, DWORD* length,
                                         BOOL fullChain)
{
    // The kinds are read through the index records, up to the count at this moment.
    const frame_chain::FrameKinds kinds(index, index->GetCount());
    const frame_chain::FrameChainPlan plan =
        frame_chain::PlanFrameChain(kinds, index->GetStreamKind(), target, previous, fullChain != FALSE);
    return Assemble(plan, length);
}

BYTE* CFrameChainReader::ReadFrame(LONG target, LONG previous, CVideoIndex* index, CVFSHandle* file,
                                   DWORD* length, BOOL fullChain, CVFSConnection* context)
{
    // The lock is held for the whole read, so the plan, the spans and the buffer belong to one
    // request.
    CScopedLock lock(&m_lock);
    BeginRead(target, previous, index, file, length, fullChain, context);
    if (index == nullptr)
        return nullptr;
    return PlanAndAssemble(target, previous, index, length, fullChain);
}

BYTE* CFrameChainReader::ReadFrameFromList(LONG target, LONG previous, CVideoIndex* index,
                                           CSharedImage* const* frames, LONG frameCount, DWORD* length,
                                           BOOL fullChain)
{
    CScopedLock lock(&m_lock);
    // No file is used: the bytes come from the caller's images.
    BeginRead(target, previous, index, reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE), length, fullChain,
              nullptr);
    m_pFrameList = frames;
    m_nFrameListCount = frames != nullptr ? std::max<LONG>(frameCount, 0) : 0;
    BYTE* result = nullptr;
    if (index != nullptr && frames != nullptr) {
        result = PlanAndAssemble(target, previous, index, length, fullChain);
    }
    // The list is forgotten before returning, so no pointer to the caller's array outlives the
    // call.
    m_pFrameList = nullptr;
    m_nFrameListCount = 0;
    return result;
}

LONG CFrameChainReader::ReadKeyFrame(LONG frame, CVideoIndex* index, CVFSHandle* file, BYTE** data,
                                     DWORD* length, CVFSConnection* context)
{
    CScopedLock lock(&m_lock);
    m_bAuthentic = 1;
    m_dwLength = 0;
    if (data != nullptr)
        *data = nullptr;
    if (length != nullptr)
        *length = 0;
    m_nTarget = frame;
    m_pIndex = index;
    m_hFile = file;
    m_pContext = context;
    m_pFrameList = nullptr;
    m_nFrameListCount = 0;
    if (index == nullptr)
        return -1;
    const frame_chain::FrameKinds kinds(index, index->GetCount());
    // The distance is measured once per index pointer, as the gap between the last two key frames.
    // For example, keys at 90 and 120 give 30; with fewer than two key frames the distance is -1.
    if (m_pMeasuredIndex != index) {
        m_pMeasuredIndex = index;
        const LONG last = frame_chain::LastKeyBefore(kinds, kinds.Count());
        const LONG before = last > 0 ? frame_chain::LastKeyBefore(kinds, last) : -1;
        m_nKeyFrameDistance = before >= 0 ? last - before : -1;
    }
    if (frame < 0)
        return -1;
    // Searching before frame + 1 lets a key frame find itself: frame 120, a key, gives 120.
    const LONG key = frame_chain::LastKeyBefore(kinds, frame < 0x7FFFFFFF ? frame + 1 : frame);
    if (key < 0)
        return -1;
    frame_chain::FrameChainPlan plan;
    plan.Add(key, key + 1);
    plan.assemblyKind = kinds.Kind(key);
    BYTE* bytes = Assemble(plan, length);
    if (data != nullptr)
        *data = bytes;
    // Returns the key frame's number, not the frame that was asked for.
    return key;
}

// Uses its own buffer and leaves the authentic flag and the assembled frame untouched; the
// byte-sum test is reported only through *authentic.
BYTE* CFrameChainReader::ReadLookAheadFrame(LONG i, CVideoIndex* index, CVFSHandle* file, DWORD* length,
                                            BOOL* authentic, CVFSConnection* context)
{
    CScopedLock lock(&m_lock);
    if (length != nullptr)
        *length = 0;
    if (authentic != nullptr)
        *authentic = FALSE;
    if (index == nullptr || i < 0 || i >= index->GetCount())
        return nullptr;
    const RecordSpan span = GetRecordSpan(index, i);
    // Empty frames and frames longer than any stored frame are refused before any memory is grown.
    if (span.length == 0 || span.length > kMaxFrameLength)
        return nullptr;
    MemEnsureSize(&m_pLookAheadBuffer, span.length, FALSE);
    if (m_pLookAheadBuffer == nullptr)
        return nullptr;
    // ReadSpan reads through these members, so the look-ahead call replaces the file and context
    // of the last read.
    m_hFile = file;
    m_pContext = context;
    if (!ReadSpan(span.offset, span.length, m_pLookAheadBuffer))
        return nullptr;
    if (authentic != nullptr)
        *authentic =
            static_cast<DWORD>(ByteSum(m_pLookAheadBuffer, span.length)) == span.checksum ? TRUE : FALSE;
    if (length != nullptr)
        *length = span.length;
    return m_pLookAheadBuffer;
}

std::vector<CFrameChainReader::FrameSpan> CFrameChainReader::GetLastFrameSpans()
{
    CScopedLock lock(&m_lock);
    // Returns a copy, so the caller keeps the spans even when a later read replaces them.
    return m_lastSpans;
}

BOOL CFrameChainReader::IsAuthentic()
{
    return ReadLocked(&m_lock, m_bAuthentic) != 0 ? TRUE : FALSE;
}
