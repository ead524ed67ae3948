// The built-in MPEG-4 Part 2 video decoder (ISO/IEC 14496-2 simple-profile tools with B-VOPs, and
// the short video header of ITU-T H.263 baseline).
//
// A decoder is one plain record, Mpeg4DecoderContext, driven by four entry points:
//   Mpeg4DecoderInit   clears the record, opens the first frame, recognises the input (a raw
//                      elementary stream, or the first video sample of an AVI or MP4 file), parses
//                      the configuration headers and allocates the frame stores;
//   Mpeg4OpenStream    points the decoder at the next compressed frame;
//   Mpeg4DecodeFrame   decodes the next VOP of the frame into the frame stores;
//   Mpeg4DecoderClose  frees everything (the record can be initialised again).
// Every failure reports one line to the decoder message sink (codecs/mpeg/decoder_messages.h) and
// returns a negative status: -1 out of memory, -2 input not recognised or not found, -3 unsupported
// visual object type, -4 bad or unsupported header, -5 bad macroblock data, -100 a bad coefficient
// code.
//
// Input is untrusted: each frame is copied into a memory stream of at most 512 KB; the bit reader
// never reads past the bytes of the frame (bits beyond read as 0 and end the VOP), and motion
// vectors are limited so that prediction stays inside the stores' borders.
//
// Packed streams: a frame that holds a second VOP behind the one decoded keeps that VOP for the
// next call, which decodes it in place of the next frame; that frame is kept in turn unless it is a
// placeholder of at most 7 bytes or holds no VOP.
//
// Pictures: the frame store named by Mpeg4GetOutputStore holds the picture to show after a
// successful Mpeg4DecodeFrame (null when the frame brought none). In streams whose VOL says
// low_delay 0 (streams that may hold B-VOPs) the pictures come out in display order: an I- or
// P-VOP is shown when the next I- or P-VOP arrives (or Mpeg4FlushFrame is called), B-VOPs at once.
#pragma once

#include "codecs/bits/bit_reader.h"
#include "codecs/mpeg/byte_block.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <vector>

inline constexpr SIZE_T kMpeg4StreamBufferSize = 0x80000;

// A 512 KB in-memory file holding one compressed frame. Reads stop at the frame's end; the block
// beyond it is zero.
struct Mpeg4MemStream {
    int open = 0;
    SIZE_T position = 0;
    SIZE_T size = 0;
    CByteBlock data;
};

int MemStreamOpen(Mpeg4MemStream* stream, const BYTE* data, SIZE_T size);
SIZE_T MemStreamRead(BYTE* destination, SIZE_T elementSize, SIZE_T count, Mpeg4MemStream* stream);
SIZE_T MemStreamSeek(Mpeg4MemStream* stream, long long offset, int whence);
SIZE_T MemStreamTell(const Mpeg4MemStream* stream);
void MemStreamClose(Mpeg4MemStream* stream);

// One picture buffer with a border of 16 luma (8 chroma) samples on every side. A store starts
// out black (luma 0, chroma 128); the fill is made when the store is first decoded into or
// predicted from (filled 1), so that a store a stream never uses costs no pass over its memory.
struct Mpeg4FrameStore {
    CByteBlock yBlock, cbBlock, crBlock;
    int yStep = 0;
    int crStep = 0;
    int cbStep = 0;
    BYTE* y = nullptr;
    BYTE* cb = nullptr;
    BYTE* cr = nullptr;
    int time = 0;
    int filled = 0;
};

// What the macroblock layer keeps of one macroblock of the VOP being decoded (and, for B-VOPs, of
// the last P-VOP).
struct Mpeg4MacroblockInfo {
    int16_t mv[4][2] = {};
    int packet = -1; // the video packet it was decoded in (-1: not decoded yet)
    BYTE intra = 0;
    BYTE notCoded = 0;
};

// The DC and AC predictors one intra block offers to its neighbours (7.4.3).
struct Mpeg4BlockPredictor {
    int16_t dc = 1024;
    int16_t row[7] = {};
    int16_t column[7] = {};
    BYTE quantiser = 0;
};

struct Mpeg4DecoderContext {
    // 0 raw elementary stream, 1 MP4, 2 AVI.
    int containerKind = 0;
    std::vector<DWORD> sampleSizes;
    std::vector<ULONGLONG> sampleOffsets;
    ULONGLONG totalRead = 0;

    // The stream buffer and the bit reader over the bytes it holds (the first bufferHeld bytes;
    // nothing reads beyond them).
    CByteBlock streamBuffer;
    SIZE_T bufferCapacity = 0;
    SIZE_T bufferHeld = 0;
    CBitReader bits{nullptr, 0};

    Mpeg4MemStream memStream;

    // VisualObject.
    int is_visual_object_identifier = 0;
    int visual_object_verid = 1;
    int visual_object_priority = 0;
    int visual_object_type = 1;
    int video_signal_type = 0;
    int video_format = 5;
    int video_range = 0;
    int colour_description = 0;
    int colour_primaries = 1;
    int transfer_characteristics = 1;
    int matrix_coefficients = 1;
    int visualObjectParsed = 0;

    // Video Object Layer.
    int short_video_header = 0;
    int video_object_layer_id = 0;
    int random_accessible_vol = 0;
    int video_object_type_indication = 0;
    int is_object_layer_identifier = 0;
    int video_object_layer_verid = 1;
    int video_object_layer_priority = 0;
    int aspect_ratio_info = 0;
    int par_width = 0;
    int par_height = 0;
    int vol_control_parameters = 0;
    int chroma_format = 1;
    int low_delay = 1;
    int vbv_parameters = 0;
    int video_object_layer_shape = 0;
    int vop_time_increment_resolution = 0;
    int vopTimeIncrementBits = 1;
    int fixed_vop_rate = 0;
    int fixed_vop_time_increment = 0;
    int width = 0;
    int height = 0;
    int interlaced = 0;
    int obmc_disable = 1;
    int sprite_enable = 0;
    int not_8_bit = 0;
    int quant_precision = 5;
    int bits_per_pixel = 8;
    int quant_type = 0;
    BYTE intraQuantMatrix[64] = {};
    BYTE nonIntraQuantMatrix[64] = {};
    int complexity_estimation_disable = 1;
    int estimation_method = 0;
    // The complexity estimation flags that the VOP header echoes: for each VOP type the count of
    // dcecs bits it reads.
    int dcecsBitsI = 0;
    int dcecsBitsP = 0;
    int dcecsBitsB = 0;
    int resync_marker_disable = 1;
    int data_partitioned = 0;
    int reversible_vlc = 0;
    int newpred_enable = 0;
    int reduced_resolution_vop_enable = 0;
    int scalability = 0;

    // VOP.
    int vop_coding_type = 0;
    int moduloTimeBase = 0;
    int vop_time_increment = 0;
    int vop_coded = 0;
    int vop_rounding_type = 0;
    int intra_dc_vlc_thr = 0;
    int vop_quant = 0;
    int vop_fcode_forward = 1;
    int vop_fcode_backward = 1;
    // Short header.
    int temporal_reference = 0;
    int split_screen_indicator = 0;
    int document_camera_indicator = 0;
    int full_picture_freeze_release = 0;
    int source_format = 0;
    int picture_coding_type = 0;
    int num_gobs_in_vop = 0;
    int num_macroblocks_in_gob = 0;
    int shortHeaderTime = 0;

    int picturesShown = 0;
    int mbColumns = 0;
    int mbRows = 0;

    // Macroblock layer state.
    std::vector<Mpeg4MacroblockInfo> macroblocks;      // the VOP being decoded
    std::vector<Mpeg4MacroblockInfo> lastPMacroblocks; // the last P-VOP (for B-VOPs)
    // Intra predictors of the last block rows (row r at r modulo the rows kept).
    std::vector<Mpeg4BlockPredictor> lumaPredictors; // 4 rows of 2C blocks
    std::vector<Mpeg4BlockPredictor> cbPredictors;   // 2 rows of C
    std::vector<Mpeg4BlockPredictor> crPredictors;
    int framesAllocated = 0;
    // The blocks (six a macroblock, raster order) the VOP being decoded has written so far.
    int writtenBlocks = 0;

    // Store rotation and timing.
    int bPending = 0;
    int previousAnchorTime = 0;
    int lastAnchorTime = 0;
    Mpeg4FrameStore current, forward, backward;
    const Mpeg4FrameStore* previousShown = nullptr;
    // Display order (low_delay 0): an anchor picture decoded and not yet shown.
    int anchorHeld = 0;
    const Mpeg4FrameStore* outputStore = nullptr;

    int sampleCount = 0;
    int frameDuration = 0;
    int timeScale = 0;

    // Map mode (recorders' MJPEG footage): one 2-bit entry per macroblock before every I-VOP
    // macroblock, row * columns + column.
    int mapMode = 0;
    std::vector<BYTE> mapEntries;

    int eFlag = 0;
    int lastPEFlag = 0;

    // Packed streams (two VOPs in one frame, the frame after them a placeholder): the second VOP,
    // decoded with the next frame.
    std::vector<BYTE> packedVop;
};

int Mpeg4DecoderInit(Mpeg4DecoderContext* context, const BYTE* data, SIZE_T size, int allocateFrames);
int Mpeg4OpenStream(Mpeg4DecoderContext* context, const BYTE* data, SIZE_T size);
int Mpeg4DecodeFrame(Mpeg4DecoderContext* context);
int Mpeg4DecoderClose(Mpeg4DecoderContext* context);
// No frame follows: makes a decoded anchor picture that waits for display order the output.
// TRUE when one was waiting.
BOOL Mpeg4FlushFrame(Mpeg4DecoderContext* context);
// The store holding the picture to show after the last call, or null.
inline const Mpeg4FrameStore* Mpeg4GetOutputStore(const Mpeg4DecoderContext* context)
{
    return context->outputStore;
}

// Stream buffer.
SIZE_T Mpeg4ReadToBuffer(Mpeg4DecoderContext* context, SIZE_T n);
SIZE_T Mpeg4BufferRemaining(const Mpeg4DecoderContext* context);
SIZE_T Mpeg4Refill(Mpeg4DecoderContext* context);
void Mpeg4Rewind(Mpeg4DecoderContext* context);

// Containers: the first video sample of an AVI or MP4 file. Mpeg4ReadBox finds a box of `type`
// among the boxes that follow within limit bytes and leaves the stream at its payload (its size,
// header included, in *size).
int Mpeg4ReadBox(Mpeg4DecoderContext* context, const char* type, ULONGLONG limit, ULONGLONG* size);
int Mpeg4OpenAvi(Mpeg4DecoderContext* context);
int Mpeg4OpenMp4(Mpeg4DecoderContext* context, ULONGLONG* tableStart, ULONGLONG* tableEnd);
int Mpeg4ReadMp4Samples(Mpeg4DecoderContext* context, ULONGLONG tableStart, ULONGLONG tableEnd);

// Headers.
int Mpeg4ParseVisualObject(Mpeg4DecoderContext* context);
int Mpeg4ParseVideoObjectLayer(Mpeg4DecoderContext* context);
int Mpeg4ParseVopHeader(Mpeg4DecoderContext* context);
// 1 when a video packet header was read, 0 when none is there, -4 on a bad marker bit.
int Mpeg4ParseVideoPacketHeader(Mpeg4DecoderContext* context, int macroblockNumberBits, int* quantiser);
int Mpeg4ReadQuantMatrix(Mpeg4DecoderContext* context, BYTE matrix[64]);
BOOL Mpeg4IsResyncMarker(const Mpeg4DecoderContext* context, int n);
// Seekers: 1 when found (the reader just after 00 00 01, or at the marker's first byte), 0 when not.
int Mpeg4SeekStartCode(Mpeg4DecoderContext* context);
int Mpeg4SeekStartCodeOrShortMarker(Mpeg4DecoderContext* context);
int Mpeg4SeekShortMarker(Mpeg4DecoderContext* context);
// Start codes until one whose code byte is code (or lies in low..high, reported in *code); the
// reader stops after that byte. 1 when found, 0 when the stream ends first.
int Mpeg4SeekCode(Mpeg4DecoderContext* context, int code);
int Mpeg4SeekCodeInRange(Mpeg4DecoderContext* context, int low, int high, int* code);

// The B-VOP distances: TRB from the previous anchor to this VOP, TRD between the two anchors, from
// the vop_time_increment values (a negative distance wraps by vop_time_increment_resolution).
void Mpeg4GetBTimes(const Mpeg4DecoderContext* context, int* trb, int* trd);

// Frame stores and VOP decoding.
int Mpeg4AllocFrames(Mpeg4DecoderContext* context);
void Mpeg4FreeFrames(Mpeg4DecoderContext* context);
int Mpeg4DecodeVop(Mpeg4DecoderContext* context);
int Mpeg4DecodeIVop(Mpeg4DecoderContext* context);
int Mpeg4DecodePVop(Mpeg4DecoderContext* context);
int Mpeg4DecodeBVop(Mpeg4DecoderContext* context);
