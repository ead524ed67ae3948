/*
 * Tests the packed-DIB helpers and the CVideoCodec wrapper. The helpers build a bottom-up 24-bit
 * picture: Stride gives padded row sizes, and Picture draws a gradient with a bar that moves 4
 * columns per frame. Psnr scores decoded pictures. LockDib cases check where the bits of a packed
 * DIB start and when the block is too small. A huffyuv round trip must give back the exact bytes,
 * through the codec's own decompressor or a located one. An MPEG-4 sequence encoded with raw
 * ICCompress calls is decoded frame by frame through DecompressEx.
 */
#include "player/export/video_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

BITMAPINFOHEADER Rgb24(LONG width, LONG height)
{
    return MakeRgb24Header(width, height);
}

DWORD Stride(LONG width)
{
    // Rows are rounded up to 32 bits: width 40 gives (960 + 31) / 32 = 30 words, or 120 bytes, and
    // width 64 gives 192.
    return static_cast<DWORD>(((width * 24 + 31) / 32) * 4);
}

// A gradient with a bar that moves with the frame number.
std::vector<BYTE> Picture(LONG width, LONG height, int frame)
{
    std::vector<BYTE> bits(Stride(width) * static_cast<DWORD>(height), 0);
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            BYTE* pixel = &bits[static_cast<size_t>(y) * Stride(width) + static_cast<size_t>(x) * 3];
            // The bar covers columns 8 + 4f to 15 + 4f; at frame 5 that is columns 28 to 35,
            // inside the 64-wide picture.
            const bool bar = x >= 8 + frame * 4 && x < 16 + frame * 4;
            pixel[0] = static_cast<BYTE>(bar ? 220 : 50 + x * 2);
            pixel[1] = static_cast<BYTE>(bar ? 40 : 70 + y * 2);
            pixel[2] = static_cast<BYTE>(bar ? 40 : 90 + x + y);
        }
    }
    return bits;
}

double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    // Identical buffers score 99. Otherwise, size × 255² / sum is 255² over the mean squared error
    // per byte.
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

} // namespace

// The bits of a packed DIB follow its header and colour table, and only when the block holds them.
TEST(VideoCodecDib, LockDibFindsTheBitsWithinTheBlockOnly)
{
    struct Case {
        DWORD headerSize;
        WORD bits;
        DWORD coloursUsed;
        SIZE_T blockSize;
        long wantOffset; // -1: null
    };
    // An 8-bit table of 256 entries at 4 bytes puts the bits at 40 + 1024, and 16 colours used
    // give 64 bytes. A 56-byte header may end exactly at the block end. A 1040-byte block cannot
    // hold the 1064 bytes needed, so it gives null.
    const Case cases[] = {
        {40, 24, 0, 40 + 12, 40},      {40, 8, 0, 40 + 1024 + 4, 40 + 1024},
        {40, 8, 16, 40 + 64, 40 + 64}, {40, 4, 0, 40 + 64, 40 + 64},
        {56, 24, 0, 56, 56},          // a header carrying a codec's private data
        {40, 8, 0, 40 + 1000, -1},    // the colour table does not fit
        {40, 24, 0, 20, -1},          // not even a header
        {12, 24, 0, 64, -1},          // a header size below the header
        {0xFFFFFFF0u, 24, 0, 64, -1}, // a header size past the block
    };
    for (const Case& c : cases) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, c.blockSize);
        ASSERT_NE(block, nullptr);
        // Blocks shorter than a header get no header written and stay zero-filled.
        if (c.blockSize >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER header = Rgb24(4, 4);
            header.biSize = c.headerSize;
            header.biBitCount = c.bits;
            header.biClrUsed = c.coloursUsed;
            std::memcpy(GlobalLock(block), &header, sizeof(header));
        }
        BYTE* bits = LockDib(block);
        if (c.wantOffset < 0) {
            EXPECT_EQ(bits, nullptr) << c.headerSize << " " << c.bits << " " << c.blockSize;
        } else {
            EXPECT_EQ(bits, static_cast<BYTE*>(block) + c.wantOffset) << c.headerSize << " " << c.bits;
        }
        UnlockDib(block);
        GlobalFree(block);
    }
}

// A picture through CVideoCodec and back: ImageCompress needs a compressor opened for
// compression; the packed result decompresses through the codec's own decompressor or one found
// for its format.
TEST(VideoCodecImages, CompressThenDecompressThroughTheWrapper)
{
    const DWORD handler = mmioFOURCC('H', 'F', 'Y', 'U');
    CVideoCodec query;
    // Opened with TRUE only to ask whether the encoder exists, and ImageCompress on that codec
    // returns null.
    if (!query.OpenCompressor(handler, TRUE)) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    BITMAPINFO input{};
    input.bmiHeader = Rgb24(40, 30);
    const std::vector<BYTE> picture = Picture(40, 30, 0);
    EXPECT_EQ(query.ImageCompress(&input, picture.data()), nullptr); // query only

    CVideoCodec compressor;
    // SetStatusProc fails while no compressor is open and succeeds once one is.
    EXPECT_FALSE(compressor.SetStatusProc(nullptr, 0)); // nothing open
    ASSERT_TRUE(compressor.OpenCompressor(handler, FALSE));
    EXPECT_TRUE(compressor.SetStatusProc(nullptr, 0));
    HGLOBAL packed = compressor.ImageCompress(&input, picture.data());
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(compressor.GetMode(), ICMODE_COMPRESS);
    const BYTE* data = LockDib(packed);
    ASSERT_NE(data, nullptr);
    // Copies the format, from the block start up to the bits, so it can be edited.
    std::vector<BYTE> format(static_cast<const BYTE*>(packed), data);
    auto* compressed = reinterpret_cast<BITMAPINFO*>(format.data());
    // biSizeImage is set to the bytes after the format, the compressed length the decompressor
    // reads.
    compressed->bmiHeader.biSizeImage =
        static_cast<DWORD>(GlobalSize(packed) - static_cast<SIZE_T>(data - static_cast<const BYTE*>(packed)));

    struct Case {
        const char* name;
        bool openFirst;
    };
    // Runs once with an opened decompressor and once with none, where ImageDecompress has to find
    // one for the format.
    for (const Case& c : {Case{"own decompressor", true}, Case{"located", false}}) {
        CVideoCodec decompressor;
        if (c.openFirst) {
            ASSERT_TRUE(decompressor.OpenDecompressor(handler)) << c.name;
        }
        HGLOBAL dib = decompressor.ImageDecompress(compressed, data);
        ASSERT_NE(dib, nullptr) << c.name;
        const BYTE* bits = LockDib(dib);
        ASSERT_NE(bits, nullptr) << c.name;
        // Huffyuv is lossless, so the bits must match the source exactly.
        EXPECT_EQ(std::vector<BYTE>(bits, bits + picture.size()), picture) << c.name;
        UnlockDib(dib);
        GlobalFree(dib);
    }
    UnlockDib(packed);
    GlobalFree(packed);

    CVideoCodec located;
    // The handler is found from the compressed header's format; an unknown NONE compression finds
    // nothing.
    EXPECT_TRUE(located.LocateDecompressor(&compressed->bmiHeader));
    EXPECT_EQ(located.GetHandler(), handler);
    BITMAPINFOHEADER unknown = compressed->bmiHeader;
    unknown.biCompression = mmioFOURCC('N', 'O', 'N', 'E');
    CVideoCodec none;
    EXPECT_FALSE(none.LocateDecompressor(&unknown));
}

// A sequence with predicted frames decompresses frame after frame through DecompressEx: the
// decoder keeps its state between frames of the same format.
TEST(VideoCodecImages, DecompressExFollowsASequenceOfPredictedFrames)
{
    const DWORD handler = mmioFOURCC('X', 'V', 'I', 'D');
    HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    CVideoCodec decompressor;
    if (hic == nullptr || !decompressor.OpenDecompressor(handler)) {
        ICClose(hic);
        GTEST_SKIP() << "the installed libavcodec cannot encode and decode MPEG-4";
    }
    const LONG width = 64;
    const LONG height = 48;
    BITMAPINFOHEADER input = Rgb24(width, height);
    ASSERT_EQ(ICCompressFramesInfo(hic, 25, 1, 10000, 0), ICERR_OK);
    const LRESULT formatSize = ICCompressGetFormatSize(hic, &input);
    ASSERT_GE(formatSize, static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)));
    std::vector<BYTE> format(static_cast<size_t>(formatSize), 0);
    auto* output = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    ASSERT_EQ(ICCompressGetFormat(hic, &input, output), ICERR_OK);
    ASSERT_EQ(ICCompressBegin(hic, &input, output), ICERR_OK);
    // Sized by the encoder's largest output, so any frame fits.
    std::vector<BYTE> chunk(ICCompressGetSize(hic, &input, output), 0);
    const BITMAPINFOHEADER target = Rgb24(width, height);
    int predicted = 0;
    for (int frame = 0; frame < 6; ++frame) {
        const std::vector<BYTE> picture = Picture(width, height, frame);
        DWORD flags = 0;
        // Frame 0 is forced to be a key frame; later frames pass no flag, so the encoder may
        // predict them, and flags reports what it did.
        ASSERT_EQ(ICCompress(hic, frame == 0 ? ICCOMPRESS_KEYFRAME : 0, output, chunk.data(), &input,
                             picture.data(), nullptr, &flags, frame, 0, 10000, nullptr, nullptr),
                  static_cast<DWORD>(ICERR_OK));
        // The encoder writes each frame's compressed length into output, which DecompressEx reads.
        ASSERT_GT(output->biSizeImage, 0u);
        predicted += (flags & AVIIF_KEYFRAME) == 0 ? 1 : 0;
        std::vector<BYTE> decoded(picture.size(), 0);
        // Decoded in encoding order with the same format each time, so predicted frames build on
        // the decoder's kept state.
        ASSERT_TRUE(decompressor.DecompressEx(output, chunk.data(), &target, decoded.data())) << frame;
        EXPECT_GE(Psnr(picture, decoded), 30.0) << frame;
    }
    // At least one predicted frame is needed, or the sequence never tests that state.
    EXPECT_GT(predicted, 0);
    ICCompressEnd(hic);
    ICClose(hic);
}
