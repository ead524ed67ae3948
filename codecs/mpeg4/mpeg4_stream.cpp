// Stream input, containers, the entry points and the header parsers of the MPEG-4 decoder.
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/mpeg4/mpeg4_decoder.h"
#include "codecs/mpeg4/mpeg4_tables.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---- Memory stream --------------------------------------------------------------------------

int MemStreamOpen(Mpeg4MemStream* stream, const BYTE* data, SIZE_T size)
{
    // A null stream fails with 0; Mpeg4OpenStream turns any 0 from here into status -2.
    if (stream == nullptr) {
        return 0;
    }
    // How much of the kept block the previous frame dirtied. It is counted only when the block
    // already has its full 512 KB, since a block made anew below is zeroed throughout. Example: a
    // 1000-byte frame followed by a 600-byte one leaves bytes 600..999 to be zeroed again.
    const SIZE_T previousSize = stream->data.size() == kMpeg4StreamBufferSize ? stream->size : 0;
    try {
        // The block is kept from frame to frame; beyond the frame it holds zeros.
        if (stream->data.size() != kMpeg4StreamBufferSize) {
            stream->data = CByteBlock::Zeroed(kMpeg4StreamBufferSize);
        }
    } catch (const std::bad_alloc&) {
        // On allocation failure the stream is closed, which leaves open 0 and no block, so every
        // later read or seek returns 0.
        MemStreamClose(stream);
        return 0;
    }
    stream->open = 1;
    stream->position = 0;
    // A frame longer than 512 KB is cut to its first 512 KB. Null data opens an empty stream, so
    // the first read returns 0.
    stream->size = data != nullptr ? std::min(size, kMpeg4StreamBufferSize) : 0;
    if (stream->size > 0) {
        std::memcpy(stream->data.data(), data, stream->size);
    }
    // Zeroing only the previous frame's tail restores the zeros-beyond-the-frame rule without a
    // pass over the whole block.
    if (previousSize > stream->size) {
        std::memset(stream->data.data() + stream->size, 0, previousSize - stream->size);
    }
    return 1;
}

// Works like fread, except that it returns the number of bytes copied rather than whole elements;
// every caller here passes elementSize 1.
SIZE_T MemStreamRead(BYTE* destination, SIZE_T elementSize, SIZE_T count, Mpeg4MemStream* stream)
{
    if (stream == nullptr || !stream->open || elementSize == 0) {
        return 0;
    }
    // Reads stop at the end of the frame copied in: the bytes beyond it are no part of the stream.
    SIZE_T bytes = count * elementSize;
    // The copy is cut to the bytes left before size. A position at or past the end yields 0 bytes,
    // which callers read as end of stream.
    bytes = std::min(bytes, stream->size > stream->position ? stream->size - stream->position : 0);
    if (bytes > 0) {
        std::memcpy(destination, stream->data.data() + stream->position, bytes);
    }
    stream->position += bytes;
    return bytes;
}

// whence follows fseek: 0 sets the position, 1 moves from the current position, and 2 jumps to the
// end whatever the offset. The result is clamped to 0..size, and the new position is returned.
SIZE_T MemStreamSeek(Mpeg4MemStream* stream, long long offset, int whence)
{
    if (stream == nullptr || !stream->open) {
        return 0;
    }
    if (whence == 1) {
        offset += static_cast<long long>(stream->position);
    } else if (whence == 2) {
        offset = static_cast<long long>(stream->size);
    }
    if (offset > static_cast<long long>(stream->size)) {
        stream->position = stream->size;
    } else if (offset > 0) {
        stream->position = static_cast<SIZE_T>(offset);
    } else {
        stream->position = 0;
    }
    return stream->position;
}

SIZE_T MemStreamTell(const Mpeg4MemStream* stream)
{
    return stream != nullptr && stream->open ? stream->position : 0;
}

// Frees the 512 KB block; the next MemStreamOpen makes a zeroed one again.
void MemStreamClose(Mpeg4MemStream* stream)
{
    if (stream != nullptr) {
        stream->data.clear();
        stream->open = 0;
        stream->position = 0;
        stream->size = 0;
    }
}

// ---- Stream buffer --------------------------------------------------------------------------

namespace {

// Binds the reader to exactly the bufferHeld bytes, so bits past them read as 0. Every change to
// the buffer's contents or to bufferHeld must be followed by this call, or the reader keeps the
// old length.
void ResetReader(Mpeg4DecoderContext* c, SIZE_T position)
{
    c->bits = CBitReader(c->streamBuffer.data(), c->bufferHeld);
    c->bits.SetBytePosition(position);
}

// n stays within 32 bits; the unsigned result is cast to int for the header fields.
int Bits(Mpeg4DecoderContext* c, int n)
{
    return static_cast<int>(c->bits.ReadBits(n));
}

// Consumes the bit in both cases. Every marker-bit failure gives the same message, and callers
// turn a false result into -4.
bool MarkerBit(Mpeg4DecoderContext* c)
{
    if (Bits(c, 1) == 0) {
        ReportDecoderMessage("Error in video_header: wrong marker bit\n");
        return false;
    }
    return true;
}

// The width needed to hold value: the smallest count b with 2^b > value, capped at 31. Example:
// 29999 gives 15, since 2^14 = 16384 <= 29999 < 32768. Values of 0 and below give 0.
int BitsFor(int value)
{
    int bits = 0;
    while (bits < 31 && (1 << bits) <= value) {
        ++bits;
    }
    return bits;
}

} // namespace

// Overwrites the buffer from its start, discarding any unread bytes, and rewinds the reader to bit
// 0. n is cut to the buffer capacity.
SIZE_T Mpeg4ReadToBuffer(Mpeg4DecoderContext* context, SIZE_T n)
{
    n = std::min(n, context->bufferCapacity);
    const SIZE_T read = MemStreamRead(context->streamBuffer.data(), 1, n, &context->memStream);
    context->bufferHeld = read;
    context->totalRead += read;
    ResetReader(context, 0);
    return read;
}

SIZE_T Mpeg4BufferRemaining(const Mpeg4DecoderContext* context)
{
    const SIZE_T position = context->bits.GetBytePosition();
    return context->bufferHeld > position ? context->bufferHeld - position : 0;
}

// Keeps the unread tail and appends more stream behind it. The reader keeps its place within the
// current byte. Example: held 100, reader at byte 90 bit 3. The 10 bytes are moved to the front,
// up to capacity-10 new bytes are read after them, and the reader ends at byte 0 bit 3. The return
// value counts only new bytes, so 0 means the stream is exhausted or the buffer is already full of
// unread data.
SIZE_T Mpeg4Refill(Mpeg4DecoderContext* context)
{
    const SIZE_T remaining = Mpeg4BufferRemaining(context);
    if (remaining >= context->bufferCapacity) {
        return 0;
    }
    const SIZE_T position = context->bits.GetBytePosition();
    const int bitOffset = context->bits.GetBitPosition();
    // Nothing needs moving when nothing is left or the tail is already at the front.
    if (remaining > 0 && position > 0) {
        std::memmove(context->streamBuffer.data(), context->streamBuffer.data() + position, remaining);
    }
    const SIZE_T read = MemStreamRead(context->streamBuffer.data() + remaining, 1,
                                      context->bufferCapacity - remaining, &context->memStream);
    context->bufferHeld = remaining + read;
    context->totalRead += read;
    ResetReader(context, 0);
    // Byte 0 now holds the byte that was partly read; skipping bitOffset bits resumes mid-byte.
    context->bits.SkipBits(bitOffset);
    return read;
}

// Setting bufferHeld to 0 first makes Mpeg4Refill treat nothing as unread, so the buffer is filled
// fresh from byte 0 of the frame.
void Mpeg4Rewind(Mpeg4DecoderContext* context)
{
    MemStreamSeek(&context->memStream, 0, 0);
    context->bufferHeld = 0;
    ResetReader(context, 0);
    Mpeg4Refill(context);
}

// ---- Seekers --------------------------------------------------------------------------------

namespace {

enum class SeekKind { StartCode, StartCodeOrShortMarker, ShortMarker };

// The offset found from `from` in the bytes held, or -1. For start codes the offset just after
// 00 00 01; for short markers the marker's first byte (ShortMarker: its third byte).
long long FindInBuffer(const Mpeg4DecoderContext* c, SIZE_T from, SeekKind kind)
{
    const BYTE* b = c->streamBuffer.data();
    for (SIZE_T i = from; i + 3 <= c->bufferHeld; ++i) {
        if (b[i] != 0 || b[i + 1] != 0) {
            continue;
        }
        if (kind != SeekKind::ShortMarker && b[i + 2] == 1) {
            return static_cast<long long>(i + 3);
        }
        if (kind != SeekKind::StartCode && (b[i + 2] & 0xFC) == 0x80) {
            return static_cast<long long>(kind == SeekKind::ShortMarker ? i + 2 : i);
        }
    }
    return -1;
}

int Seek(Mpeg4DecoderContext* c, SeekKind kind)
{
    // Searching resumes at the next whole byte; the bits left in a partly read byte are dropped.
    c->bits.AlignToByte();
    for (;;) {
        const long long found = FindInBuffer(c, c->bits.GetBytePosition(), kind);
        if (found >= 0) {
            c->bits.SetBytePosition(static_cast<SIZE_T>(found));
            return 1;
        }
        // Keep the last bytes (a code may straddle the refill) and read on.
        const SIZE_T keep = std::min<SIZE_T>(3, c->bufferHeld);
        // Three bytes are kept so that a pattern begun at the end of the held bytes is found once
        // the rest arrives behind it.
        c->bits.SetBytePosition(c->bufferHeld - keep);
        if (Mpeg4Refill(c) == 0) {
            // At the end of the stream the reader is left past all held bytes, so any further read
            // gives zeros.
            c->bits.SetBytePosition(c->bufferHeld);
            return 0;
        }
    }
}

bool AtShortMarker(const Mpeg4DecoderContext* c)
{
    // The reader must be at a marker's first byte (the combined seek leaves it there). After a
    // start code the reader sits past 00 00 01, so the peek then sees the code byte and cannot
    // match.
    return (c->bits.PeekBits(24) & 0xFFFFFC) == 0x000080;
}

} // namespace

int Mpeg4SeekStartCode(Mpeg4DecoderContext* context)
{
    return Seek(context, SeekKind::StartCode);
}

int Mpeg4SeekStartCodeOrShortMarker(Mpeg4DecoderContext* context)
{
    return Seek(context, SeekKind::StartCodeOrShortMarker);
}

int Mpeg4SeekShortMarker(Mpeg4DecoderContext* context)
{
    return Seek(context, SeekKind::ShortMarker);
}

int Mpeg4SeekCode(Mpeg4DecoderContext* context, int code)
{
    int found = 0;
    // The code found is discarded, since it can only equal code.
    return Mpeg4SeekCodeInRange(context, code, code, &found);
}

int Mpeg4SeekCodeInRange(Mpeg4DecoderContext* context, int low, int high, int* code)
{
    // Each start code's code byte is consumed even when it lies outside the range, so the search
    // resumes past it. Example: seeking 0xB6 past 00 00 01 B3 skips the B3 and looks further. At
    // the end of the stream *code is left unchanged.
    while (Mpeg4SeekStartCode(context)) {
        const int value = static_cast<int>(context->bits.PeekBits(8));
        context->bits.SkipBits(8);
        if (value >= low && value <= high) {
            *code = value;
            return 1;
        }
    }
    return 0;
}

BOOL Mpeg4IsResyncMarker(const Mpeg4DecoderContext* context, int n)
{
    // Stuffing runs from the current bit to the next byte boundary, 1 to 8 bits (8 when already
    // aligned).
    const int stuffing = 8 - context->bits.GetBitPosition();
    const DWORD value = context->bits.PeekBits(stuffing + n);
    // The stuffing is a 0 followed by ones, and the marker is n-1 zeros ending in a 1. Example: at
    // bit 5 the stuffing is 3 bits, 011; with n = 17 the 20 bits peeked must equal 0b011 << 17 |
    // 1. The reader does not move.
    const DWORD expected = ((DWORD{1} << (stuffing - 1)) - 1) << n | 1u;
    return value == expected;
}

// ---- Headers --------------------------------------------------------------------------------

int Mpeg4ReadQuantMatrix(Mpeg4DecoderContext* context, BYTE matrix[64])
{
    // Values come in zigzag order and a 0 ends the list. After the last value read, every
    // remaining position takes that value. Example: 8, 16, 20, 0 puts 20 in zigzag positions
    // 3..63. A list of 64 values reads no terminating 0.
    int last = 0;
    int i = 0;
    for (; i < 64; ++i) {
        const int value = Bits(context, 8);
        if (value == 0) {
            break;
        }
        matrix[kZigzagScan[i]] = static_cast<BYTE>(value);
        last = value;
    }
    if (i == 0) {
        // An empty list has no value to repeat: the matrix keeps the default it was given.
        return 0;
    }
    for (; i < 64; ++i) {
        matrix[kZigzagScan[i]] = static_cast<BYTE>(last);
    }
    // The result is always 0; a bad list is not detected.
    return 0;
}

// The reader is just past the 0xB5 code byte. Only verid 1 is accepted (else -4) and only video
// objects (else -3). The signal-type fields are stored but not otherwise used here.
// visualObjectParsed stops FindHeaders from parsing a later 0xB5 again.
int Mpeg4ParseVisualObject(Mpeg4DecoderContext* context)
{
    Mpeg4DecoderContext* c = context;
    c->is_visual_object_identifier = Bits(c, 1);
    if (c->is_visual_object_identifier) {
        c->visual_object_verid = Bits(c, 4);
        if (c->visual_object_verid != 1) {
            ReportDecoderMessage("Error: wrong VisualObject.verid\n");
            return -4;
        }
        c->visual_object_priority = Bits(c, 3);
    }
    c->visual_object_type = Bits(c, 4);
    if (c->visual_object_type != 1) {
        ReportDecoderMessage("Error: Unsupported object: visual_object_type != video ID\n");
        return -3;
    }
    c->video_signal_type = Bits(c, 1);
    if (c->video_signal_type) {
        c->video_format = Bits(c, 3);
        c->video_range = Bits(c, 1);
        c->colour_description = Bits(c, 1);
        if (c->colour_description) {
            c->colour_primaries = Bits(c, 8);
            c->transfer_characteristics = Bits(c, 8);
            c->matrix_coefficients = Bits(c, 8);
        }
    }
    c->visualObjectParsed = 1;
    return 0;
}

namespace {

struct ShortHeaderFormat {
    int width, height, gobs, macroblocksPerGob;
};
// Indexed by source_format. Entry 0 is not a size, and 1..5 are sub-QCIF, QCIF, CIF, 4CIF and
// 16CIF. Each GOB covers gobs × macroblocksPerGob macroblocks in all. Example: CIF is 22 × 18
// macroblocks, giving 18 GOBs of 22, one row each.
constexpr ShortHeaderFormat kShortHeaderFormats[6] = {
    {0, 0, 0, 0},       {128, 96, 6, 8},    {176, 144, 9, 11},
    {352, 288, 18, 22}, {704, 576, 18, 88}, {1408, 1152, 18, 352},
};

// The reader must be at the marker's first byte, and it is not moved. Mpeg4DecodeFrame later finds
// the same marker again and parses its header.
int ParseShortHeaderVol(Mpeg4DecoderContext* c)
{
    // source_format: bits 4..2 of the marker's fifth byte.
    const SIZE_T fifth = c->bits.GetBytePosition() + 4;
    // The marker (22 bits), temporal_reference (8) and four 1-bit fields take 34 bits.
    // source_format therefore fills bits 34..36, bits 4..2 of byte 4. A buffer too short to hold
    // that byte gives 0 and is rejected.
    const int format = fifth < c->bufferHeld ? (c->streamBuffer[fifth] >> 2) & 7 : 0;
    if (format < 1 || format > 5) {
        ReportDecoderMessage("Error: bad value for VideoPlaneWithShortHeader.source_format\n");
        return -4;
    }
    c->short_video_header = 1;
    c->width = kShortHeaderFormats[format].width;
    c->height = kShortHeaderFormats[format].height;
    c->num_gobs_in_vop = kShortHeaderFormats[format].gobs;
    c->num_macroblocks_in_gob = kShortHeaderFormats[format].macroblocksPerGob;
    c->quant_precision = 5;
    c->video_object_layer_shape = 0;
    c->obmc_disable = 1;
    c->quant_type = 0;
    c->resync_marker_disable = 1;
    c->data_partitioned = 0;
    c->reversible_vlc = 0;
    c->vop_rounding_type = 0;
    c->vop_fcode_forward = 1;
    c->vop_coded = 1;
    c->interlaced = 0;
    c->complexity_estimation_disable = 1;
    c->scalability = 0;
    c->not_8_bit = 0;
    c->bits_per_pixel = 8;
    c->colour_primaries = 1;
    c->transfer_characteristics = 1;
    c->matrix_coefficients = 6;
    // 30000 ticks to the second, matched by the 1001 ticks Mpeg4ParseVopHeader adds per picture.
    c->vop_time_increment_resolution = 30000;
    // low_delay 1: short-header pictures are shown as soon as they are decoded.
    c->low_delay = 1;
    return 0;
}

// define_vop_complexity_estimation_header: the flags say which dcecs fields every VOP header of
// estimation method 0 carries (8 bits each, vlc_bits 4): I-VOPs the shape and intra texture fields,
// P-VOPs those and the inter texture and motion fields, B-VOPs also interpolate_mc_q.
int ParseComplexityEstimation(Mpeg4DecoderContext* c)
{
    c->estimation_method = Bits(c, 2);
    // The counts start at 0, so a method other than 0 or 1 adds no bits; only method 0 makes
    // Mpeg4ParseVopHeader skip them.
    c->dcecsBitsI = c->dcecsBitsP = c->dcecsBitsB = 0;
    if (c->estimation_method != 0 && c->estimation_method != 1) {
        return 0;
    }
    // Each group is read only when its disable bit is 0. Each set flag adds 8 bits, or 4 for
    // vlc_bits. Example: opaque and intra_blocks set makes dcecsBitsI 16.
    if (!Bits(c, 1)) {
        for (int i = 0; i < 6; ++i) { // opaque, transparent, intra_cae, inter_cae, no_update, upsampling
            c->dcecsBitsI += 8 * Bits(c, 1);
        }
    }
    if (!Bits(c, 1)) {
        c->dcecsBitsI += 8 * Bits(c, 1); // intra_blocks
        c->dcecsBitsP += 8 * Bits(c, 1); // inter_blocks
        c->dcecsBitsP += 8 * Bits(c, 1); // inter4v_blocks
        c->dcecsBitsI += 8 * Bits(c, 1); // not_coded_blocks
    }
    if (!MarkerBit(c)) {
        return -4;
    }
    if (!Bits(c, 1)) {
        c->dcecsBitsI += 8 * Bits(c, 1); // dct_coefs
        c->dcecsBitsI += 8 * Bits(c, 1); // dct_lines
        c->dcecsBitsI += 8 * Bits(c, 1); // vlc_symbols
        c->dcecsBitsI += 4 * Bits(c, 1); // vlc_bits
    }
    if (!Bits(c, 1)) {
        c->dcecsBitsP += 8 * Bits(c, 1); // apm
        c->dcecsBitsP += 8 * Bits(c, 1); // npm
        c->dcecsBitsB += 8 * Bits(c, 1); // interpolate_mc_q
        c->dcecsBitsP += 8 * Bits(c, 1); // forw_back_mc_q
        c->dcecsBitsP += 8 * Bits(c, 1); // halfpel2
        c->dcecsBitsP += 8 * Bits(c, 1); // halfpel4
    }
    if (!MarkerBit(c)) {
        return -4;
    }
    if (c->estimation_method == 1 && !Bits(c, 1)) {
        Bits(c, 2); // sadct, quarterpel: VOP fields of method 1, which VOP headers do not read
    }
    return 0;
}

} // namespace

int Mpeg4ParseVideoObjectLayer(Mpeg4DecoderContext* context)
{
    Mpeg4DecoderContext* c = context;
    // Peeked so that a short-header marker can be recognised without consuming it. FindHeaders
    // leaves the reader past the video object's code byte, so a normal VOL begins with its full 00
    // 00 01 2x start code.
    const DWORD head = c->bits.PeekBits(32);
    if ((head & 0xFFFFFC00u) == 0x8000u) {
        return ParseShortHeaderVol(c);
    }
    if (head < 0x120u || head > 0x12Fu) {
        ReportDecoderMessage("Error: Bad start code for VideoObjectLayer\n");
        return -4;
    }
    c->bits.SkipBits(32);
    c->short_video_header = 0;
    // VOL codes run from 0x20 to 0x2F; the low nibble is the layer id.
    c->video_object_layer_id = static_cast<int>(head & 0xF);
    c->random_accessible_vol = Bits(c, 1);
    c->video_object_type_indication = Bits(c, 8);
    c->is_object_layer_identifier = Bits(c, 1);
    // verid is reset so that a value from an earlier VOL cannot decide the field widths below.
    c->video_object_layer_verid = 1;
    if (c->is_object_layer_identifier) {
        c->video_object_layer_verid = Bits(c, 4);
        c->video_object_layer_priority = Bits(c, 3);
    }
    c->aspect_ratio_info = Bits(c, 4);
    if (c->aspect_ratio_info == 15) {
        c->par_width = Bits(c, 8);
        c->par_height = Bits(c, 8);
    }
    c->vol_control_parameters = Bits(c, 1);
    // Without control parameters low_delay stays 1, so no display reordering is done.
    c->low_delay = 1;
    if (c->vol_control_parameters) {
        c->chroma_format = Bits(c, 2);
        if (c->chroma_format != 1) {
            ReportDecoderMessage("Error: vol_control_parameters.chroma_format != 4:2:0\n");
            return -4;
        }
        c->low_delay = Bits(c, 1);
        c->vbv_parameters = Bits(c, 1);
        if (c->vbv_parameters) {
            // The VBV parameters are read and discarded; each field is checked for its marker bit.
            Bits(c, 15);
            if (!MarkerBit(c)) {
                return -4;
            }
            Bits(c, 15);
            if (!MarkerBit(c)) {
                return -4;
            }
            Bits(c, 15);
            if (!MarkerBit(c)) {
                return -4;
            }
            Bits(c, 3);
            Bits(c, 11);
            if (!MarkerBit(c)) {
                return -4;
            }
            Bits(c, 15);
            if (!MarkerBit(c)) {
                return -4;
            }
        }
    }
    c->video_object_layer_shape = Bits(c, 2);
    if (c->video_object_layer_shape != 0) {
        ReportDecoderMessage("Error: video_object_layer_shape != rectangular\nThis mode is not supported\n");
        return -4;
    }
    if (!MarkerBit(c)) {
        return -4;
    }
    c->vop_time_increment_resolution = Bits(c, 16);
    if (c->vop_time_increment_resolution == 0) {
        ReportDecoderMessage("Error: wrong value for vop_time_increment_resolution\n");
        return -4;
    }
    // The width of vop_time_increment. Example: a resolution of 30000 gives 15 bits, and 25 gives
    // 5. A resolution of 1 gives 0, which the clamp raises to 1.
    c->vopTimeIncrementBits = std::clamp(BitsFor(c->vop_time_increment_resolution - 1), 1, 16);
    if (!MarkerBit(c)) {
        return -4;
    }
    c->fixed_vop_rate = Bits(c, 1);
    if (c->fixed_vop_rate) {
        c->fixed_vop_time_increment = Bits(c, c->vopTimeIncrementBits);
    }
    if (!MarkerBit(c)) {
        return -4;
    }
    // 13 bits: at most 8191 samples across or down.
    c->width = Bits(c, 13);
    if (!MarkerBit(c)) {
        return -4;
    }
    c->height = Bits(c, 13);
    if (!MarkerBit(c)) {
        return -4;
    }
    c->interlaced = Bits(c, 1);
    if (c->interlaced) {
        ReportDecoderMessage("Error: interlaced vol is not supported\n");
        return -4;
    }
    c->obmc_disable = Bits(c, 1);
    // sprite_enable is 1 bit in verid 1 layers, otherwise 2.
    c->sprite_enable = Bits(c, c->video_object_layer_verid == 1 ? 1 : 2);
    if (c->sprite_enable) {
        ReportDecoderMessage("Error: sprites are not supported\n");
        return -4;
    }
    c->not_8_bit = Bits(c, 1);
    if (c->not_8_bit) {
        ReportDecoderMessage("Error: only 8-bits data is supported\n");
        return -4;
    }
    c->quant_precision = 5;
    c->bits_per_pixel = 8;
    c->quant_type = Bits(c, 1);
    // The defaults are restored on every VOL parse. A loaded list then overwrites its matrix,
    // padding it with the list's last value.
    std::memcpy(c->intraQuantMatrix, kDefaultIntraMatrix, 64);
    std::memcpy(c->nonIntraQuantMatrix, kDefaultInterMatrix, 64);
    if (c->quant_type) {
        if (Bits(c, 1)) {
            Mpeg4ReadQuantMatrix(c, c->intraQuantMatrix);
        }
        if (Bits(c, 1)) {
            Mpeg4ReadQuantMatrix(c, c->nonIntraQuantMatrix);
        }
    }
    // quarter_sample is present only when verid is not 1; a set flag is rejected.
    if (c->video_object_layer_verid != 1 && Bits(c, 1)) {
        ReportDecoderMessage("Error: Quarter sample is not supported\n");
        return -4;
    }
    c->complexity_estimation_disable = Bits(c, 1);
    if (!c->complexity_estimation_disable) {
        const int status = ParseComplexityEstimation(c);
        if (status < 0) {
            return status;
        }
    }
    c->resync_marker_disable = Bits(c, 1);
    c->data_partitioned = Bits(c, 1);
    if (c->data_partitioned) {
        c->reversible_vlc = Bits(c, 1);
        if (c->reversible_vlc) {
            ReportDecoderMessage("Error: reversible_vlc for data_partitioned VOL is not supported\n");
            return -4;
        }
    }
    // newpred_enable and reduced_resolution_vop_enable exist only when verid is not 1.
    if (c->video_object_layer_verid != 1) {
        c->newpred_enable = Bits(c, 1);
        if (c->newpred_enable) {
            ReportDecoderMessage("Error: NEWPRED mode is not supported\n");
            return -4;
        }
        c->reduced_resolution_vop_enable = Bits(c, 1);
    }
    c->scalability = Bits(c, 1);
    if (c->scalability) {
        ReportDecoderMessage("Error: VOL scalability is not supported\n");
        return -4;
    }
    // Checked last, once every field is read. A 0 width or height fails with the start-code
    // message.
    if (c->width <= 0 || c->height <= 0) {
        // A picture without samples has nothing to decode into.
        ReportDecoderMessage("Error: Bad start code for VideoObjectLayer\n");
        return -4;
    }
    return 0;
}

int Mpeg4ParseVopHeader(Mpeg4DecoderContext* context)
{
    Mpeg4DecoderContext* c = context;
    if (c->short_video_header) {
        // At the third byte of the short_video_start_marker: its last 6 bits follow.
        Bits(c, 6);
        c->temporal_reference = Bits(c, 8);
        if (!MarkerBit(c)) {
            return -4;
        }
        // The bit read and discarded here sits between the marker bit and split_screen_indicator.
        Bits(c, 1);
        c->split_screen_indicator = Bits(c, 1);
        c->document_camera_indicator = Bits(c, 1);
        c->full_picture_freeze_release = Bits(c, 1);
        c->source_format = Bits(c, 3);
        // The picture coding type maps directly: 0 is an I-VOP and 1 a P-VOP.
        c->picture_coding_type = Bits(c, 1);
        c->vop_coding_type = c->picture_coding_type;
        // Four option bits, read and discarded.
        Bits(c, 4);
        c->vop_quant = Bits(c, 5);
        // One more bit after the quantiser is read and discarded. In the loop below, each 1 is
        // followed by 8 bits to discard, and a 0 ends the list. The count cap and the overrun test
        // bound the loop on damaged input.
        Bits(c, 1);
        int extra = 0;
        while (Bits(c, 1) && extra++ < 0x10000 && !c->bits.IsOverrun()) {
            Bits(c, 8);
        }
        c->vop_coded = 1;
        c->vop_rounding_type = 0;
        c->vop_fcode_forward = 1;
        // The VOP time advances 1001 ticks per picture, wrapping at 30000. Example: 29029 becomes
        // 30030, which wraps to 30.
        c->shortHeaderTime += 1001;
        if (c->shortHeaderTime > 29999) {
            c->shortHeaderTime -= 30000;
        }
        c->vop_time_increment = c->shortHeaderTime;
        if (c->vop_quant == 0) {
            ReportDecoderMessage("Error: wrong value for vop_quant\n");
            return -4;
        }
        return 0;
    }
    // 0 is an I-VOP, 1 a P-VOP and 2 a B-VOP. moduloTimeBase counts the 1 bits before the first 0.
    c->vop_coding_type = Bits(c, 2);
    c->moduloTimeBase = 0;
    while (Bits(c, 1) == 1 && !c->bits.IsOverrun()) {
        ++c->moduloTimeBase;
    }
    if (!MarkerBit(c)) {
        return -4;
    }
    c->vop_time_increment = Bits(c, c->vopTimeIncrementBits);
    if (!MarkerBit(c)) {
        return -4;
    }
    c->vop_coded = Bits(c, 1);
    // For a VOP that is not coded the header ends here; rounding, quantiser and f_codes keep the
    // previous VOP's values.
    if (!c->vop_coded) {
        return 0;
    }
    if (c->vop_coding_type == 1) {
        // Only P-VOPs carry a rounding type; every other type rounds with 0.
        c->vop_rounding_type = Bits(c, 1);
    } else {
        c->vop_rounding_type = 0;
    }
    // The reduced-resolution flag appears only in I- and P-VOPs of layers that enable it. A set
    // flag is rejected.
    if (c->reduced_resolution_vop_enable && (c->vop_coding_type == 0 || c->vop_coding_type == 1) &&
        Bits(c, 1)) {
        ReportDecoderMessage("Error: Reduced Resolution VOP is not supported\n");
        return -4;
    }
    if (!c->complexity_estimation_disable && c->estimation_method == 0) {
        // read_vop_complexity_estimation_header: read and not used.
        c->bits.SkipBits(c->dcecsBitsI);
        if (c->vop_coding_type != 0) {
            c->bits.SkipBits(c->dcecsBitsP);
        }
        if (c->vop_coding_type == 2) {
            c->bits.SkipBits(c->dcecsBitsB);
        }
    }
    c->intra_dc_vlc_thr = Bits(c, 3);
    // quant_precision is 5 in both VOL paths, so vop_quant ranges over 1..31 once 0 is rejected.
    c->vop_quant = Bits(c, c->quant_precision);
    if (c->vop_coding_type != 0) {
        c->vop_fcode_forward = Bits(c, 3);
    }
    if (c->vop_coding_type == 2) {
        c->vop_fcode_backward = Bits(c, 3);
    }
    // Values the standard forbids and the macroblock layer would divide or shift by.
    if (c->vop_quant == 0 || (c->vop_coding_type != 0 && c->vop_fcode_forward == 0) ||
        (c->vop_coding_type == 2 && c->vop_fcode_backward == 0)) {
        ReportDecoderMessage("Error: wrong value for vop_quant or vop_fcode\n");
        return -4;
    }
    return 0;
}

int Mpeg4ParseVideoPacketHeader(Mpeg4DecoderContext* context, int macroblockNumberBits, int* quantiser)
{
    Mpeg4DecoderContext* c = context;
    // The resync marker is 17 bits in I-VOPs, 16 + fcode in P-VOPs and 16 + the larger fcode in
    // B-VOPs. Example: a P-VOP with fcode 2 uses 18 bits, 17 zeros and a 1.
    int markerBits = 17;
    if (c->vop_coding_type == 1) {
        markerBits = 16 + c->vop_fcode_forward;
    } else if (c->vop_coding_type == 2) {
        markerBits = 16 + std::max(c->vop_fcode_forward, c->vop_fcode_backward);
    }
    if (!Mpeg4IsResyncMarker(c, markerBits)) {
        // The test only peeks, so on 0 the reader is where it was.
        return 0;
    }
    // The stuffing up to the byte boundary (a whole 0x7F byte when aligned), then the marker.
    c->bits.SkipBits(8 - c->bits.GetBitPosition());
    c->bits.SkipBits(markerBits);
    // macroblock_number is read and not returned; the caller gets only the quantiser.
    Bits(c, macroblockNumberBits);
    const int quant = Bits(c, c->quant_precision);
    if (quant == 0) {
        ReportDecoderMessage("Error in video_header: wrong marker bit\n");
        return -4;
    }
    *quantiser = quant;
    // header_extension_code: the VOP timing and type fields repeat here and are read past. Only a
    // non-zero f_code replaces the current value; the repeated coding type does not change
    // vop_coding_type.
    if (Bits(c, 1)) {
        while (Bits(c, 1) == 1 && !c->bits.IsOverrun()) {
        }
        if (!MarkerBit(c)) {
            return -4;
        }
        Bits(c, c->vopTimeIncrementBits);
        if (!MarkerBit(c)) {
            return -4;
        }
        const int type = Bits(c, 2);
        Bits(c, 3);
        if (c->reduced_resolution_vop_enable && (type == 0 || type == 1)) {
            Bits(c, 1);
        }
        if (type != 0) {
            const int f = Bits(c, 3);
            if (f != 0) {
                c->vop_fcode_forward = f;
            }
        }
        if (type == 2) {
            const int f = Bits(c, 3);
            if (f != 0) {
                c->vop_fcode_backward = f;
            }
        }
    }
    return 1;
}

// ---- Entry points ---------------------------------------------------------------------------

namespace {

// The offset of the first 00 00 01 B6 in data[from, size), or -1.
long long FindVopStartCode(const BYTE* data, SIZE_T from, SIZE_T size)
{
    // A plain byte search over raw frame bytes, separate from the reader and the stream buffer.
    for (SIZE_T i = from; i + 4 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
            return static_cast<long long>(i);
        }
    }
    return -1;
}

} // namespace

// Copies the frame into the memory stream but leaves the buffer empty (bufferHeld 0).
// Mpeg4DecodeFrame fills it on its next call. packedVop is left untouched, so a VOP kept from the
// previous frame survives.
int Mpeg4OpenStream(Mpeg4DecoderContext* context, const BYTE* data, SIZE_T size)
{
    if (!MemStreamOpen(&context->memStream, data, size)) {
        ReportDecoderMessage("Error: Can't open frame size %d\n", static_cast<int>(size));
        return -2;
    }
    if (context->streamBuffer.empty()) {
        // Only the bytes held (bufferHeld) are ever read: the rest needs no fill.
        context->streamBuffer = CByteBlock::Unfilled(kMpeg4StreamBufferSize);
        context->bufferCapacity = kMpeg4StreamBufferSize;
    }
    context->bufferHeld = 0;
    ResetReader(context, 0);
    context->outputStore = nullptr;
    return 0;
}

namespace {

// Passes over start codes until a video object start code (code byte 0x00..0x1F) or a short
// marker. A short marker leaves the reader at the marker's first byte; a video object code leaves
// it just past the code byte. A visual object header (0xB5) is parsed the first time only; other
// codes are skipped.
int FindHeaders(Mpeg4DecoderContext* c)
{
    for (;;) {
        if (!Mpeg4SeekStartCodeOrShortMarker(c)) {
            ReportDecoderMessage(
                "Error: Can't find Visual Object or Video Object start codes or short_video_start_marker\n");
            return -4;
        }
        if (AtShortMarker(c)) {
            return 0;
        }
        const int code = Bits(c, 8);
        if (code == 0xB5) {
            if (!c->visualObjectParsed) {
                const int status = Mpeg4ParseVisualObject(c);
                if (status < 0) {
                    return status;
                }
            }
        } else if (code <= 0x1F) {
            return 0;
        }
    }
}

} // namespace

int Mpeg4DecoderInit(Mpeg4DecoderContext* context, const BYTE* data, SIZE_T size, int allocateFrames)
{
    // A set-up starts from a fresh context but keeps the memory blocks of an earlier one: the two
    // half-megabyte stream blocks (the in-memory file keeps its zeros beyond the frame it last held;
    // the reader's buffer is only read where it was filled) and the picture stores' blocks (reused
    // when the size matches; a store is filled at its first use), so that a decoder set up again
    // does not make them anew.
    CByteBlock streamData = std::move(context->memStream.data);
    // The memory stream's old frame length is kept together with its block. MemStreamOpen then
    // zeroes the part of that frame lying beyond the new one.
    const SIZE_T streamSize = streamData.size() == kMpeg4StreamBufferSize ? context->memStream.size : 0;
    CByteBlock streamBuffer = std::move(context->streamBuffer);
    Mpeg4FrameStore stores[3] = {std::move(context->current), std::move(context->forward),
                                 std::move(context->backward)};
    *context = Mpeg4DecoderContext{};
    Mpeg4FrameStore* const targets[3] = {&context->current, &context->forward, &context->backward};
    for (int i = 0; i < 3; ++i) {
        // Only the blocks move across; pointers, steps and fill state come from the fresh context.
        targets[i]->yBlock = std::move(stores[i].yBlock);
        targets[i]->cbBlock = std::move(stores[i].cbBlock);
        targets[i]->crBlock = std::move(stores[i].crBlock);
    }
    if (streamData.size() == kMpeg4StreamBufferSize) {
        context->memStream.data = std::move(streamData);
        context->memStream.size = streamSize;
    }
    if (streamBuffer.size() == kMpeg4StreamBufferSize) {
        context->streamBuffer = std::move(streamBuffer);
        context->bufferCapacity = kMpeg4StreamBufferSize;
    }
    int status = Mpeg4OpenStream(context, data, size);
    if (status < 0) {
        return status;
    }
    BYTE head[8] = {};
    // The first 8 bytes are sniffed, then the stream goes back to byte 0 for the container parsers
    // and the refill.
    MemStreamRead(head, 1, 8, &context->memStream);
    MemStreamSeek(&context->memStream, 0, 0);
    // MP4 is known by the first box's type at bytes 4..7, and AVI by RIFF at byte 0, tested only
    // when the input is not MP4. A raw stream must begin with 00 00 01 or a short marker. Example:
    // 00 00 82 … passes, since 0x82 & 0xFC = 0x80, while a stream with any bytes before its first
    // code is rejected.
    const bool mp4 = std::memcmp(head + 4, "ftyp", 4) == 0 || std::memcmp(head + 4, "mdat", 4) == 0 ||
                     std::memcmp(head + 4, "moov", 4) == 0;
    const bool avi = !mp4 && std::memcmp(head, "RIFF", 4) == 0;
    const bool raw = head[0] == 0 && head[1] == 0 && (head[2] == 1 || (head[2] & 0xFC) == 0x80);
    ULONGLONG tableStart = 0;
    ULONGLONG tableEnd = 0;
    if (mp4) {
        context->containerKind = 1;
        status = Mpeg4OpenMp4(context, &tableStart, &tableEnd);
    } else if (avi) {
        context->containerKind = 2;
        status = Mpeg4OpenAvi(context);
    } else if (raw) {
        context->containerKind = 0;
        if (Mpeg4Refill(context) == 0) {
            ReportDecoderMessage("Error reading MPEG-4 bitstream file\n");
            status = -2;
        }
    } else {
        ReportDecoderMessage("Error: Unsupported file format\n");
        status = -2;
    }
    if (status < 0) {
        return status;
    }
    status = FindHeaders(context);
    if (status < 0) {
        return status;
    }
    status = Mpeg4ParseVideoObjectLayer(context);
    if (status < 0) {
        return status;
    }
    // Without stores only the headers are parsed (size, timing, tools); Mpeg4DecodeFrame then
    // returns -2.
    if (!allocateFrames) {
        return 0;
    }
    if (Mpeg4AllocFrames(context) < 0) {
        ReportDecoderMessage("Error: No memory to allocate buffers for decoded frames\n");
        return -1;
    }
    if (context->containerKind == 1) {
        return Mpeg4ReadMp4Samples(context, tableStart, tableEnd);
    }
    context->bits.ResetBitPosition();
    return 0;
}

int Mpeg4DecodeFrame(Mpeg4DecoderContext* context)
{
    // Cleared first, so every failure below leaves no picture to show.
    context->outputStore = nullptr;
    if (!context->framesAllocated) {
        return -2;
    }
    if (context->bufferHeld == 0) {
        // After Mpeg4OpenStream the buffer is empty; one refill brings in the whole frame, up to
        // 512 KB.
        Mpeg4Refill(context);
    }
    // Only start-code streams use packing; short-header streams always decode the frame just
    // opened.
    const bool fromPacked = !context->short_video_header && !context->packedVop.empty();
    if (fromPacked) {
        // The VOP kept from the frame before goes first; this frame waits its turn.
        const SIZE_T start = context->bits.GetBytePosition();
        const SIZE_T held = context->bufferHeld;
        // The unread bytes of the new frame are saved before the kept VOP overwrites the buffer.
        // The min guards a reader already past the held bytes.
        std::vector<BYTE> frame(context->streamBuffer.begin() +
                                    static_cast<std::ptrdiff_t>(std::min(start, held)),
                                context->streamBuffer.begin() + static_cast<std::ptrdiff_t>(held));
        std::copy(context->packedVop.begin(), context->packedVop.end(), context->streamBuffer.begin());
        context->bufferHeld = context->packedVop.size();
        ResetReader(context, 0);
        context->packedVop.clear();
        const long long vop = FindVopStartCode(frame.data(), 0, frame.size());
        // Of the new frame, only the bytes from its first VOP start code on are kept, and only
        // when the frame is longer than 7 bytes. A shorter placeholder, or a frame with no VOP, is
        // dropped.
        if (frame.size() > 7 && vop >= 0) {
            context->packedVop.assign(frame.begin() + static_cast<std::ptrdiff_t>(vop), frame.end());
        }
    }
    if (context->short_video_header) {
        // Short-header VOPs are found by the marker, with the reader left at its third byte.
        // Otherwise the search runs to the code byte 0xB6, skipping any configuration or group
        // headers before it.
        if (!Mpeg4SeekShortMarker(context)) {
            ReportDecoderMessage("Error: Failed seeking short_video_start_marker\n");
            return -2;
        }
    } else {
        if (!Mpeg4SeekCode(context, 0xB6)) {
            ReportDecoderMessage("Error: Failed seeking VOP Start Code\n");
            return -2;
        }
    }
    int status = Mpeg4ParseVopHeader(context);
    if (status < 0) {
        return status;
    }
    status = Mpeg4DecodeVop(context);
    if (status < 0) {
        return status;
    }
    if (!fromPacked && !context->short_video_header) {
        // A second VOP behind this one: kept for the next call.
        const SIZE_T position = std::min(context->bits.GetBytePosition(), context->bufferHeld);
        // The search starts where the decoded VOP's data ended. Example: in a 3000-byte frame
        // whose VOP ends at byte 1800, with 00 00 01 B6 at 1802, bytes 1802..2999 are kept.
        const long long vop = FindVopStartCode(context->streamBuffer.data(), position, context->bufferHeld);
        if (vop >= 0 && context->bufferHeld - position > 7) {
            context->packedVop.assign(context->streamBuffer.begin() + static_cast<std::ptrdiff_t>(vop),
                                      context->streamBuffer.begin() +
                                          static_cast<std::ptrdiff_t>(context->bufferHeld));
        }
    }
    // picturesShown and previousShown change only when this call produced a picture.
    if (context->outputStore != nullptr) {
        ++context->picturesShown;
        context->previousShown = context->outputStore;
    }
    return 0;
}

BOOL Mpeg4FlushFrame(Mpeg4DecoderContext* context)
{
    // Cleared first, so a FALSE result also leaves no picture.
    context->outputStore = nullptr;
    if (!context->anchorHeld || !context->framesAllocated) {
        return FALSE;
    }
    // The held anchor is the last I- or P-VOP: in the backward store while B-VOPs are pending,
    // else in the current store.
    context->outputStore = context->bPending ? &context->backward : &context->current;
    // Cleared so that a second flush with no decode in between returns FALSE.
    context->anchorHeld = 0;
    ++context->picturesShown;
    context->previousShown = context->outputStore;
    return TRUE;
}

int Mpeg4DecoderClose(Mpeg4DecoderContext* context)
{
    // Frees the stores and both 512 KB blocks and unbinds the reader. The header fields and any
    // kept packed VOP remain until Mpeg4DecoderInit starts afresh.
    Mpeg4FreeFrames(context);
    MemStreamClose(&context->memStream);
    context->streamBuffer.clear();
    context->bufferCapacity = 0;
    context->bufferHeld = 0;
    context->bits = CBitReader(nullptr, 0);
    context->outputStore = nullptr;
    context->previousShown = nullptr;
    return 0;
}
