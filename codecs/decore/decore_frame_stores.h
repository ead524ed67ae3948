// Picture geometry and the per-channel frame stores of the built-in MPEG-2 decoder behind the
// external decoder interface.
#pragma once

#include "codecs/mpeg2/mpeg2_picture.h"

#include <cstddef>
#include <cstdint>

// The largest picture the decoder takes, in each direction (the sizes of the sequence header with
// their extension bits). Larger sizes are refused rather than sized from untrusted input.
inline constexpr int kDecoreMaxPictureSize = 4096;

struct DecoreGeometry {
    int mbWidth = 0;
    int mbHeight = 0;
    int codedWidth = 0;  // 16 x mb_width
    int codedHeight = 0; // 16 x mb_height
    int chromaWidth = 0;
    int chromaHeight = 0;
    int chromaFormat = 0; // 1 4:2:0, 2 4:2:2, 3 4:4:4; 0 when no geometry is set
    bool IsSet() const noexcept { return chromaFormat != 0; }
    // Bytes of one planar picture: Y, then Cr, then Cb.
    size_t PictureBytes() const noexcept
    {
        return static_cast<size_t>(codedWidth) * codedHeight +
               2 * static_cast<size_t>(chromaWidth) * chromaHeight;
    }
};

// The geometry of a sequence: mb_width = (width + 15) / 16; mb_height = (height + 15) / 16 for a
// progressive sequence, 2 x ((height + 31) / 32) otherwise; chroma halved across for 4:2:0 and 4:2:2,
// down for 4:2:0. False (and *geometry cleared) for a size of 0 or above kDecoreMaxPictureSize, or a
// chroma format other than 1 to 3.
bool ComputeDecoreGeometry(int width, int height, int progressiveSequence, int chromaFormat,
                           DecoreGeometry* geometry);

// What a channel owns: its three frame stores (the reference being decoded into, the previous
// reference, the B store), its planar output picture and its packed output buffer.
struct DecoreChannel {
    Mpeg2FrameStore stores[3];
    int current = 0;
    int previous = 1;
    int bidirectional = 2;
    unsigned char* output = nullptr; // planar picture (Y, Cr, Cb), a heap block
    unsigned char* packed = nullptr; // packed picture (Y0 Cb Y1 Cr), a heap block
    bool hasOutput = false;          // output holds a picture handed out since the stores were made

    DecoreChannel() = default;
    ~DecoreChannel();
    DecoreChannel(const DecoreChannel&) = delete;
    DecoreChannel& operator=(const DecoreChannel&) = delete;

    bool IsAllocated() const noexcept { return output != nullptr; }
    // Makes the stores for the geometry: luma 16 and chroma 128 in all three, the packed buffer
    // (when packed) filled with 16, 128, 16, 128. False, with nothing held, when any allocation
    // fails.
    bool Allocate(const DecoreGeometry& geometry, bool packedOutput);
    void Release() noexcept;
};

// Writes a store as a YV12 picture of its coded size: Y, then Cr, then Cb (half the width and half
// the height), no gaps. 4:2:2 and 4:4:4 chroma is reduced to 4:2:0 by the rounded mean of the
// samples each 4:2:0 sample covers (two rows; 2 x 2 for 4:4:4), since the picture is handed out
// as YV12.
void CopyStoreToPlanar(const Mpeg2FrameStore& store, unsigned char* picture);

// Converts a store into the packed layout: rows of 2 x width bytes, each two samples Y0, Cb, Y1,
// Cr; every picture row takes the chroma row its position falls into.
void ConvertStoreToPacked(const Mpeg2FrameStore& store, unsigned char* packed);

// Test seam: while set, every channel allocation fails as if the heap had refused it.
void SetDecoreAllocationFailureForTests(bool fail);
