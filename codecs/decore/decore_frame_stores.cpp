/*
 * Sizes and allocates one decoder channel's buffers, and copies a decoded frame store into the
 * planar and packed output layouts. ComputeDecoreGeometry turns the sequence dimensions into
 * macroblock-aligned luma and chroma sizes. DecoreChannel::Allocate uses that geometry to build
 * the planar output block, the optional packed block and every frame store, and paints them black
 * (luma 16, chroma 128). Release undoes any partial allocation and resets the store indices, so a
 * failed Allocate leaves the channel empty.
 */
#include "codecs/decore/decore_frame_stores.h"

#include "core/heap.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

// Relaxed ordering is enough because the flag is a lone switch and publishes no other data.
std::atomic<bool> g_failAllocations{false};

unsigned char* AllocateBlock(size_t size)
{
    if (g_failAllocations.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    return static_cast<unsigned char*>(MemAllocate(size, FALSE));
}

} // namespace

void SetDecoreAllocationFailureForTests(bool fail)
{
    g_failAllocations.store(fail, std::memory_order_relaxed);
}

bool ComputeDecoreGeometry(int width, int height, int progressiveSequence, int chromaFormat,
                           DecoreGeometry* geometry)
{
    *geometry = DecoreGeometry{};
    // Sizes that are zero, negative or above kDecoreMaxPictureSize, and chroma formats outside
    // 1..3, fail with *geometry left zeroed.
    if (width <= 0 || height <= 0 || width > kDecoreMaxPictureSize || height > kDecoreMaxPictureSize ||
        chromaFormat < 1 || chromaFormat > 3) {
        return false;
    }
    DecoreGeometry g;
    g.mbWidth = (width + 15) / 16;
    // Interlaced heights round up to a multiple of 32 so each field holds whole macroblock rows.
    // For example, height 482 gives 2*((482+31)/32) = 32 rows (512 lines), while a progressive
    // sequence gets (482+15)/16 = 31 rows (496 lines).
    g.mbHeight = progressiveSequence != 0 ? (height + 15) / 16 : 2 * ((height + 31) / 32);
    g.codedWidth = 16 * g.mbWidth;
    g.codedHeight = 16 * g.mbHeight;
    // Format 1 halves both chroma dimensions, 2 halves only the width, and 3 keeps both; 720x480
    // at format 1 gives 360x240 chroma.
    g.chromaWidth = chromaFormat == 3 ? g.codedWidth : g.codedWidth / 2;
    g.chromaHeight = chromaFormat == 1 ? g.codedHeight / 2 : g.codedHeight;
    g.chromaFormat = chromaFormat;
    *geometry = g;
    return true;
}

DecoreChannel::~DecoreChannel()
{
    Release();
}

void DecoreChannel::Release() noexcept
{
    for (Mpeg2FrameStore& store : stores) {
        store = Mpeg2FrameStore{};
    }
    MemFreeAndClear(&output);
    MemFreeAndClear(&packed);
    current = 0;
    // Resetting the indices to 0, 1 and 2 points the three roles at distinct stores again.
    previous = 1;
    bidirectional = 2;
    hasOutput = false;
}

bool DecoreChannel::Allocate(const DecoreGeometry& geometry, bool packedOutput)
{
    // Release runs first so that reallocating after a geometry change frees the old blocks, and
    // every failure below leaves the channel fully empty.
    Release();
    output = AllocateBlock(geometry.PictureBytes());
    if (output == nullptr) {
        return false;
    }
    if (packedOutput) {
        // The packed layout takes two bytes per pixel; a 720x480 coded picture gives 691200 bytes.
        const size_t packedBytes = static_cast<size_t>(geometry.codedWidth) * geometry.codedHeight * 2;
        packed = AllocateBlock(packedBytes);
        if (packed == nullptr) {
            Release();
            return false;
        }
        // Even bytes receive luma 16 and odd bytes chroma 128, so the packed block shows black
        // until the first picture is converted into it.
        for (size_t i = 0; i < packedBytes; i += 2) {
            packed[i] = 16;
            packed[i + 1] = 128;
        }
    }
    Mpeg2SequenceParameters sequence;
    sequence.mbWidth = geometry.mbWidth;
    sequence.mbHeight = geometry.mbHeight;
    sequence.chromaFormat = geometry.chromaFormat;
    // Failures in the store allocation surface as std::bad_alloc, which is caught here and turned
    // into the same false result as the blocks above.
    try {
        for (Mpeg2FrameStore& store : stores) {
            store.Allocate(sequence);
            std::memset(store.y.data(), 16, store.y.size());
            std::memset(store.cb.data(), 128, store.cb.size());
            std::memset(store.cr.data(), 128, store.cr.size());
        }
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    return true;
}

void CopyStoreToPlanar(const Mpeg2FrameStore& store, unsigned char* picture)
{
    std::memcpy(picture, store.y.data(), store.y.size());
    picture += store.y.size();
    // The planar chroma is always half the luma size in each direction, whatever the store's
    // chroma format.
    const int width = store.lumaWidth / 2;
    const int height = store.lumaHeight / 2;
    // rowPairs and columnPairs mark full-height and full-width chroma that must be averaged down;
    // 4:2:0 planes are copied straight through, Cr before Cb as YV12 orders them.
    const bool rowPairs = store.chromaHeight == store.lumaHeight;
    const bool columnPairs = store.chromaWidth == store.lumaWidth;
    for (const std::vector<BYTE>* plane : {&store.cr, &store.cb}) {
        if (!rowPairs && !columnPairs) {
            std::memcpy(picture, plane->data(), plane->size());
            picture += plane->size();
            continue;
        }
        for (int y = 0; y < height; ++y) {
            // With only rowPairs (4:2:2), output row y averages store rows 2y and 2y+1, so 100 and
            // 103 give (203+1)/2 = 102; with both flags set, four samples are averaged with +2
            // rounding.
            const BYTE* row0 = plane->data() + static_cast<size_t>(rowPairs ? 2 * y : y) * store.chromaWidth;
            const BYTE* row1 = rowPairs ? row0 + store.chromaWidth : row0;
            for (int x = 0; x < width; ++x) {
                if (columnPairs) {
                    *picture++ = static_cast<unsigned char>(
                        (row0[2 * x] + row0[2 * x + 1] + row1[2 * x] + row1[2 * x + 1] + 2) / 4);
                } else {
                    *picture++ = static_cast<unsigned char>((row0[x] + row1[x] + 1) / 2);
                }
            }
        }
    }
}

void ConvertStoreToPacked(const Mpeg2FrameStore& store, unsigned char* packed)
{
    const int width = store.lumaWidth;
    for (int row = 0; row < store.lumaHeight; ++row) {
        const unsigned char* y = store.y.data() + static_cast<size_t>(row) * width;
        // The chroma row is found by proportion: with half-height chroma, luma row 7 reads
        // 7*240/480 = 3. The 64-bit product keeps the multiplication from overflowing.
        const int chromaRow =
            static_cast<int>(static_cast<int64_t>(row) * store.chromaHeight / store.lumaHeight);
        const unsigned char* cb = store.cb.data() + static_cast<size_t>(chromaRow) * store.chromaWidth;
        const unsigned char* cr = store.cr.data() + static_cast<size_t>(chromaRow) * store.chromaWidth;
        unsigned char* out = packed + static_cast<size_t>(row) * width * 2;
        // Each pass writes two pixels as Y0 Cb Y1 Cr, four bytes in all; x + 1 < width keeps both
        // pixels inside the row.
        for (int x = 0; x + 1 < width; x += 2) {
            // With chroma width 360 of 720, c = x/2; with full-width chroma, c = x, so the odd
            // pixel's own chroma sample is not used.
            const int c = static_cast<int>(static_cast<int64_t>(x) * store.chromaWidth / width);
            out[2 * x] = y[x];
            out[2 * x + 1] = cb[c];
            out[2 * x + 2] = y[x + 1];
            out[2 * x + 3] = cr[c];
        }
    }
}
