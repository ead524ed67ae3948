// The MPEG-1/2 stream probe and demultiplexer context: takes the bytes of one stored frame through
// a memory source, decides whether they form a program stream (ISO/IEC 13818-1 packs and PES
// packets, or the ISO/IEC 11172-1 system layer) or elementary video, gathers the video
// elementary-stream bytes into stream slots, and cuts them into picture chunks for the video
// decoder, keeping the start codes of the chunk in an index.
//
// One context serves one decoder: created on its first frame, reset on every later frame, and
// destroyed by its owner. The caller's order on each frame: MpegSourceSetData, MpegDemuxReset,
// MpegDemuxRefillStreams, then the decoder pulls chunks (MpegDemuxGetPictureChunk).
//
// Nothing is written beyond a slot or the chunk destination: a PES header longer than its packet,
// video that would overflow a slot, or a chunk larger than the decoder's bit buffer stops the
// frame with the reason in the context's error.
#pragma once

#include "codecs/mpeg2/mpeg_source.h"
#include "platform/win32/win_types.h"

#include <memory>

inline constexpr int kMpegStreamSlotCount = 8;
inline constexpr int kMpegStreamSlotCapacity = 1048576;
// A slot whose fill has passed this after a packet stops taking packets; the frame's further
// packets go to the next empty slot.
inline constexpr int kMpegStreamSlotStopFill = kMpegStreamSlotCapacity - 2047;
inline constexpr int kMpegStartCodeIndexSize = 4096;
// The most bytes one picture chunk may hold (the size of the decoder's bit buffer).
inline constexpr int kMpegPictureChunkCapacity = 1048576;

// System versions.
inline constexpr int kMpegSystemMpeg1 = 1;
inline constexpr int kMpegSystemMpeg2 = 2;
inline constexpr int kMpegSystemElementary = 4;

// One start code of the current chunk: the code 0x000001xx, the offset in the chunk of the
// 4-byte-aligned word that holds its first byte, and the position of its first bit within that
// word (31 - 8 * (offset of the code mod 4)).
struct MpegStartCodeEntry {
    DWORD code;
    int wordOffset;
    int bitIndex;
};

struct MpegStartCodeIndex {
    MpegStartCodeEntry entries[kMpegStartCodeIndexSize];
    int count;  // entries held (codes past the last entry are not recorded)
    int cursor; // the next entry to consume
};

struct MpegStreamSlot {
    // Made when first needed, and grown (doubling, up to kMpegStreamSlotCapacity bytes) as the
    // frames put into it need.
    std::unique_ptr<BYTE[]> buffer;
    int capacity;     // bytes the buffer has room for
    int fill;         // bytes held
    int readPosition; // bytes already cut into chunks
};

enum class MpegDemuxError {
    None,
    BadPesHeader,  // a PES header longer than its packet, or cut by the end of the frame
    SlotOverflow,  // a packet's payload would not fit its slot
    ChunkTooLarge, // a picture chunk larger than kMpegPictureChunkCapacity
};

struct MpegDemuxContext;
// Appends video bytes to a slot; nonzero when it added any and stopped before the end.
using MpegPacketReader = int (*)(MpegDemuxContext* context, MpegStreamSlot* slot);
// Runs the packet reader on the fill slot; nonzero when the slot was served.
using MpegFillStep = int (*)(MpegDemuxContext* context);
// Records the start codes of count bytes (offsets shifted by shift) until the code that closes a
// chunk; returns the length up to and including that code, 0 without one.
using MpegChunkScanner = int (*)(MpegStartCodeIndex* index, const BYTE* bytes, int count, int shift);

struct MpegDemuxContext {
    MpegStartCodeIndex index;
    MpegStreamSlot streamSlots[kMpegStreamSlotCount];
    int videoSlot; // the slot that chunks are cut from
    int fillSlot;  // the slot the packet reader appends to
    MpegPacketReader packetReader;
    MpegFillStep fillStep; // none for a new context of elementary data
    MpegChunkScanner chunkScanner;
    MpegSource* source; // not owned
    bool firstFill;     // the packet reader starts its slot afresh
    bool endOfData;     // the source is exhausted; no further fills
    bool raw;           // the video bytes are copied without packet parsing
    int systemVersion;  // kMpegSystem*, 0 before any pack header
    MpegDemuxError error;
};

// Probes the source; on acceptance a new context bound to it (its slot buffers are made as the
// refill first needs them), else null (nothing stays allocated).
// The source's position is where it was.
MpegDemuxContext* MpegDemuxCreate(MpegSource* source);
// Probes new data with an existing context; on acceptance empties every slot (buffers kept),
// reinstalls the operations and returns 1; on refusal returns 0 and leaves the context as it was
// (its owner destroys it).
int MpegDemuxReset(MpegDemuxContext* context, MpegSource* source);
// Frees the slot buffers and the context (null allowed); returns 1.
int MpegDemuxDestroy(MpegDemuxContext* context);
// 0 when the context is null or has no fill step; else runs the fill step once for each slot
// 0..7 that holds no bytes (making it the fill slot) and returns the number of slots served.
int MpegDemuxRefillStreams(MpegDemuxContext* context);

// The bytes held in the slots and not yet cut into chunks: no picture chunk is longer.
int MpegDemuxPendingBytes(const MpegDemuxContext* context);

// Cuts the next picture chunk into destination (room for kMpegPictureChunkCapacity bytes, or for
// MpegDemuxPendingBytes when that is less): the
// bytes from the video slot's read position up to and including the next picture start code, or,
// once the source is exhausted, the bytes that are left. The chunk keeps the stream's byte order.
// Returns its length; 0 when no chunk is left (or the one left is not closed yet); -1 when the
// chunk would not fit (error ChunkTooLarge).
int MpegDemuxGetPictureChunk(BYTE* destination, MpegDemuxContext* context);

// The chunk scanners: program streams close a chunk at a picture start code (00 00 01 00),
// elementary data at a VOP start code (00 00 01 B6).
int MpegDemuxScanPictureChunk(MpegStartCodeIndex* index, const BYTE* bytes, int count, int shift);
int MpegDemuxScanVopChunk(MpegStartCodeIndex* index, const BYTE* bytes, int count, int shift);

// The start-code cursor over the current chunk's index, for a bit reader that reads the chunk at
// chunkBase as 32-bit words (*wordPointer) with a bit index (31 = most significant bit). Each
// returns the code concerned, or 0 when the cursor has no entry to use (nothing moves then).
// Peek: the reader at the code under the cursor; the cursor stays.
DWORD MpegDemuxPeekStartCode(const DWORD* chunkBase, const DWORD** wordPointer, int* bitIndex,
                             MpegDemuxContext* context);
// Next: the reader just behind the code under the cursor (one word on); the cursor advances.
DWORD MpegDemuxNextStartCode(const DWORD* chunkBase, const DWORD** wordPointer, int* bitIndex,
                             MpegDemuxContext* context);
// Back: the cursor back by one; the reader just behind the code now under it.
DWORD MpegDemuxBackStartCode(const DWORD* chunkBase, const DWORD** wordPointer, int* bitIndex,
                             MpegDemuxContext* context);
// Skip: the reader one word on (past a code it was peeking at); the cursor advances.
DWORD MpegDemuxSkipStartCode(const DWORD** wordPointer, MpegDemuxContext* context);
// Unskip: undoes Skip: the cursor back by one, the reader one word back.
DWORD MpegDemuxUnskipStartCode(const DWORD** wordPointer, MpegDemuxContext* context);
