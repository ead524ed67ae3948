/*
 * Builds the opening bytes of an MPEG-4 Part 2 simple-profile stream: the video object and video
 * object layer start codes, then a fixed set of layer fields written in stream order through a bit
 * cursor over the caller's buffer. Only the picture size and the rate index vary. The rate index
 * picks the time resolution, and the frame rate is that resolution divided by the fixed increment
 * of 1001.
 */
#include "codecs/mpeg4/vol_header_writer.h"

#include "codecs/bits/bit_cursor.h"

namespace {

// vop_time_increment_resolution of a rate index 1..30.
int TimeIncrementResolution(int rateIndex, int width)
{
    if (rateIndex == 0) {
        return 30;
    }
    // Indexes 1 to 3 scale directly. Index 2 gives 2002, which over the increment of 1001 is 2
    // frames per second.
    if (rateIndex <= 3) {
        return rateIndex * 1001;
    }
    if (rateIndex <= 5) {
        return 5005;
    }
    if (rateIndex == 6) {
        return 6006;
    }
    if (rateIndex <= 14) {
        return 10010;
    }
    if (rateIndex <= 23) {
        return 15015;
    }
    if (rateIndex <= 29) {
        // Only a width of exactly 720 gives indexes 24 to 29 the value 19219; every other width
        // gets 30000, as index 30 does.
        return width == 720 ? 19219 : 30000;
    }
    return 30000;
}

// The width of vop_time_increment and fixed_vop_time_increment: the bits needed for the values
// 0 .. resolution - 1, at least 1.
int TimeIncrementBits(int resolution)
{
    // Starting at 1 gives a resolution of 1 or 2 one bit, and the loop stops at the 16 bits of the
    // resolution field. Example: 30000 needs 15 bits, since 1 << 14 is 16384 and 1 << 15 is 32768.
    int bits = 1;
    while (bits < 16 && (1 << bits) < resolution) {
        ++bits;
    }
    return bits;
}

} // namespace

int WriteMpeg4VolHeader(BYTE* buffer, SIZE_T capacity, int width, int height, int rateIndex)
{
    if (buffer == nullptr || rateIndex < 0 || rateIndex > 30) {
        return 0;
    }
    const int resolution = TimeIncrementResolution(rateIndex, width);
    CBitCursor cursor(buffer, capacity);
    cursor.WriteBits(0x00000100, 32); // video_object_start_code
    cursor.WriteBits(0x00000120, 32); // video_object_layer_start_code
    cursor.WriteBits(0, 1);           // random_accessible_vol
    cursor.WriteBits(1, 8);           // video_object_type_indication: simple object
    cursor.WriteBits(1, 1);           // is_object_layer_identifier
    cursor.WriteBits(2, 4);           // video_object_layer_verid
    cursor.WriteBits(1, 3);           // video_object_layer_priority
    cursor.WriteBits(1, 4);           // aspect_ratio_info: square pixels
    cursor.WriteBits(0, 1);           // vol_control_parameters
    cursor.WriteBits(0, 2);           // video_object_layer_shape: rectangular
    cursor.WriteMarkerBit();
    cursor.WriteBits(static_cast<DWORD>(resolution), 16); // vop_time_increment_resolution
    cursor.WriteMarkerBit();
    cursor.WriteBits(1, 1);                                // fixed_vop_rate
    // This field's width follows the resolution, so every later field shifts with the rate index;
    // with 30000 it is 15 bits.
    cursor.WriteBits(1001, TimeIncrementBits(resolution)); // fixed_vop_time_increment
    cursor.WriteMarkerBit();
    cursor.WriteBits(static_cast<DWORD>(width), 13); // video_object_layer_width
    cursor.WriteMarkerBit();
    cursor.WriteBits(static_cast<DWORD>(height), 13); // video_object_layer_height
    cursor.WriteMarkerBit();
    cursor.WriteBits(0, 1); // interlaced
    cursor.WriteBits(1, 1); // obmc_disable
    cursor.WriteBits(0, 2); // sprite_enable
    cursor.WriteBits(0, 1); // not_8_bit
    cursor.WriteBits(0, 1); // quant_type
    cursor.WriteBits(0, 1); // quarter_sample
    cursor.WriteBits(1, 1); // complexity_estimation_disable
    cursor.WriteBits(1, 1); // resync_marker_disable
    cursor.WriteBits(0, 1); // data_partitioned
    cursor.WriteBits(0, 1); // newpred_enable
    cursor.WriteBits(0, 1); // reduced_resolution_vop_enable
    cursor.WriteBits(0, 1); // scalability
    cursor.AlignToByte();
    // Overrun is checked once, after the last field and the alignment, so a buffer that is too
    // small yields 0 instead of a partial length.
    if (cursor.IsOverrun()) {
        return 0;
    }
    return static_cast<int>(cursor.GetBytePosition());
}
