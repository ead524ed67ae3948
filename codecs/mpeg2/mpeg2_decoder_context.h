// The entry points of the built-in MPEG-1/2 video decoder: the decoder context with its bit buffer,
// its three frame stores with their frame records and the store indexes, over the demultiplexer of
// mpeg_demux.h and the decoding engine of mpeg2_decoder.h (headers, slices and macroblocks of
// ISO/IEC 13818-2 and ISO/IEC 11172-2).
//
// The program-stream decoder class calls them for every stored frame of codec type 10:
//   open, on the first frame: MpegSourceOpen, MpegDemuxCreate, MpegDemuxRefillStreams,
//     Mpeg2DecoderCreate, Mpeg2DecoderOpen (which decodes the first picture);
//   every later frame: MpegSourceSetData, MpegDemuxReset, MpegDemuxRefillStreams,
//     Mpeg2DecodeNextFrame as long as it returns 1;
//   the end of the input: Mpeg2DecodeLastFrame as long as it returns a record;
//   close: Mpeg2DecoderClose, Mpeg2DecoderFree, MpegDemuxDestroy, MpegSourceClear.
//
// Pictures are decoded one per call in decoding order, the anchors kept from frame to frame, so a
// stored frame may hold any number of pictures, one picture alone included, and a P or B picture
// predicts from the anchors of the frames before it. The output store is the picture that comes
// out in display order with that call (an I or P picture comes out when the next I or P picture
// is decoded, a B picture at once), or none.
#pragma once

#include "codecs/mpeg2/mpeg2_decoder.h"
#include "codecs/mpeg2/mpeg_demux.h"
#include "platform/win32/win_types.h"

#include <memory>

inline constexpr int kMpeg2BitBufferSize = kMpegPictureChunkCapacity;

// The planes of one frame store: luma, Cb and Cr, each a pointer, a width, a height and a step
// (bytes from one row to the next); then the picture_coding_type of the picture decoded into the
// store and the chroma block count of its sequence (2 for 4:2:0, 4 for 4:2:2, 8 for 4:4:4). The
// planes are whole macroblocks wide and high; the picture is Mpeg2GetWidth x Mpeg2GetHeight of
// them.
struct Mpeg2FrameRecord {
    const BYTE* luma;
    int lumaWidth;
    int lumaHeight;
    int lumaStep;
    const BYTE* cb;
    int cbWidth;
    int cbHeight;
    int cbStep;
    const BYTE* cr;
    int crWidth;
    int crHeight;
    int crStep;
    int pictureCodingType;
    int chromaBlockCount;
    int reserved[2];
};

// Why the last call gave no picture.
enum class Mpeg2DecodeStatus {
    Ok,
    EndOfData,  // the frame's video holds no further picture
    NoSequence, // the first frame brought no sequence header before its first picture
    Refused,    // a header the engine refuses (zero size, reserved chroma format, ...)
    Damaged,    // a picture met damage (a code that is no code word, a lone field, ...)
    BadStream,  // the demultiplexer stopped the frame (a malformed packet, a chunk too large)
    Closed,     // no context, or no bit buffer (never opened, or released)
};

struct Mpeg2DecoderContext {
    std::unique_ptr<CMpeg2Decoder> engine;
    // The bit buffer: the current chunk, behind room for a picture start code carried over from
    // the chunk before.
    std::unique_ptr<BYTE[]> bitBuffer;
    int chunkRoom;    // chunk bytes the bit buffer has room for (grown up to kMpeg2BitBufferSize)
    int chunkLength;  // bytes of the bit buffer in use
    int feedPosition; // the first byte of the bit buffer not yet handed to the engine
    Mpeg2FrameRecord frames[3];
    // Store indexes (0..2, or -1 for none).
    int backwardAnchor;      // the older reference picture
    int currentStore;        // the store the next picture is decoded into
    int forwardAnchor;       // the newer reference picture
    int outputStore;         // the picture that came out with the last call
    int pictureCount;        // pictures decoded since the open or the last restart
    MpegDemuxContext* demux; // not owned
    Mpeg2DecodeStatus status;
};

// Allocates a context (nothing open) into *context; 1, or 0 when memory ran out.
int Mpeg2DecoderCreate(Mpeg2DecoderContext** context);
// Binds the demultiplexer, allocates the bit buffer and runs Mpeg2DecoderStart. 0 (the bit buffer
// released again) when that fails; else 1.
int Mpeg2DecoderOpen(Mpeg2DecoderContext* context, MpegDemuxContext* demux);
// The first decode: as Mpeg2DecodeNextFrame, and the frame stores are sized by the first sequence
// header. 1 when a sequence header came before the first picture and nothing was refused or
// damaged (also when the frame held no picture to decode); else 0.
int Mpeg2DecoderStart(Mpeg2DecoderContext* context);
// Decodes the next picture of the demultiplexer's video (a field picture with its second field
// when that follows), passing over pictures that lack their reference pictures. 1 when a picture
// was decoded (or a picture held back came out ahead of a sequence of another size); the output
// store then names the picture that came out, or is -1. 0 when none is left (status EndOfData) or
// on failure (the status says which).
int Mpeg2DecodeNextFrame(Mpeg2DecoderContext* context);
// End of the input: decodes what the video still holds until a picture comes out, else gives out
// the picture held back for display order (one per call). The record of the picture, or null when
// nothing is left.
const Mpeg2FrameRecord* Mpeg2DecodeLastFrame(Mpeg2DecoderContext* context);
// The record of the picture that came out with the last call, or null.
const Mpeg2FrameRecord* Mpeg2GetOutputFrame(const Mpeg2DecoderContext* context);
// The frames before the next one belong to another run of pictures: the anchors and a lone field
// are forgotten (the next picture must be an I picture) and the store indexes start again.
void Mpeg2DecoderRestart(Mpeg2DecoderContext* context);
// horizontal_size_value and vertical_size_value of the last sequence header (0 before one).
int Mpeg2GetWidth(const Mpeg2DecoderContext* context);
int Mpeg2GetHeight(const Mpeg2DecoderContext* context);
// The status of the last call.
Mpeg2DecodeStatus Mpeg2GetDecodeStatus(const Mpeg2DecoderContext* context);
// Frees the bit buffer (null allowed); the frame stores stay, the context decodes nothing more.
void Mpeg2DecoderRelease(Mpeg2DecoderContext* context);
// Frees the frame stores and releases as above (null allowed).
void Mpeg2DecoderClose(Mpeg2DecoderContext* context);
// Frees the context when *context is not null and clears the pointer.
void Mpeg2DecoderFree(Mpeg2DecoderContext** context);
