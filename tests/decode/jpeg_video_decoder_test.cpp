// The JPEG-family decoder classes: path choice, tiled mosaics, JPEG-2000, the motion-JPEG reference
// blocks and payload expansion, and their registration with the decoder factory.
#include "codecs/jpeg/jpeg_decoder.h"
#include "core/byte_order.h"
#include "core/heap.h"
#include "decode/jpeg2000_video_decoder.h"
#include "decode/jpeg_video_decoder.h"
#include "decode/mjp_video_decoder.h"
#include "decode/video_decoder.h"
#include "tests/codecs/jpeg_fixtures.h"
#include "tests/support/codec_frame_headers.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#if defined(REELO_TEST_OPENJP2)
#include <openjpeg.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace jpeg_fixtures;
using reelo::test::StoredFrameHeader;

// A picture decoded by the built-in decoder alone, as the reference for the classes' output.
std::vector<BYTE> BuiltInPicture(const std::vector<unsigned char>& jpeg, int* width = nullptr,
                                 int* height = nullptr)
{
    // Decodes with the built-in CJpegDecoder only and copies biSizeImage bytes of its output into
    // a vector. On a failed decode the vector stays empty and the width and height are not
    // written, so callers must check for an empty result before indexing it.
    CJpegDecoder decoder;
    BYTE* buffer = nullptr;
    BITMAPINFOHEADER header{};
    std::vector<BYTE> picture;
    if (decoder.DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()), &buffer, &header, 2)) {
        // The copy must be taken before the buffer is released below; afterwards the returned
        // vector owns the only copy of the picture.
        picture.assign(buffer, buffer + header.biSizeImage);
        // Only width is checked for null, so a caller that passes width must also pass height.
        if (width != nullptr) {
            *width = header.biWidth;
            *height = header.biHeight;
        }
    }
    // Runs whether or not DecodeFrame succeeded, so the buffer handed out by the decoder is
    // released on every path.
    MemFreeAndClear(&buffer);
    return picture;
}

// The frame tag used for every single-picture and tiled JPEG frame in these tests.
const DWORD kJpegTag = MAKEFOURCC('J', 'P', 'E', 'I');

TEST(JpegVideoDecoderTest, PathChoiceAndOutputSizes)
{
    // One row of the table: the source picture size, the clrImportant value stored in the frame
    // header, the constructor's fast argument, the path the decoder is expected to report, and the
    // output size it is expected to give.
    struct PathCase {
        int width, height;
        DWORD clrImportant;
        int fast;
        CJpegVideoDecoder::Path path;
        int outWidth, outHeight;
    };
    // The padded cases round each side up to a multiple of 16: 100 becomes 112 and 60 or 61
    // becomes 64. The JPEG-library path keeps the source size, but only when both sides are even;
    // an odd width or height sends the frame to the picture loader.
    const PathCase cases[] = {
        {100, 60, 2, 0, CJpegVideoDecoder::Path::BuiltIn, 112, 64},
        {100, 60, 1, 0, CJpegVideoDecoder::Path::JpegLibrary, 100, 60},
        {100, 60, 0, 1, CJpegVideoDecoder::Path::JpegLibrary, 100, 60},
        {100, 60, 0, 0, CJpegVideoDecoder::Path::PictureLoader, 112, 64},
        // An odd width goes the picture-loader way even with value 1.
        {101, 60, 1, 0, CJpegVideoDecoder::Path::PictureLoader, 112, 64},
        {100, 61, 0, 1, CJpegVideoDecoder::Path::PictureLoader, 112, 64},
    };
    for (const PathCase& c : cases) {
        // Each case's parameters are attached to any failure message, so a failing row in the loop
        // can be identified.
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " value " << c.clrImportant << " fast " << c.fast);
        EncodeOptions options{.width = c.width, .height = c.height};
        const std::vector<unsigned char> jpeg = EncodeJpeg(options);
        CJpegVideoDecoder decoder(c.fast);
        // The header's stored size is the encoded JPEG's byte count, and its last argument is the
        // value that selects the path.
        const VideoFrameHeader header =
            StoredFrameHeader(c.width, c.height, kJpegTag, jpeg.size(), c.clrImportant);
        ASSERT_EQ(decoder.DecodeFrame(&header, jpeg.data()), 1);
        EXPECT_EQ(decoder.GetLastPath(), c.path);
        BITMAPINFOHEADER* out = nullptr;
        const BYTE* picture = decoder.GetOutput(&out);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(out->biWidth, c.outWidth);
        EXPECT_EQ(out->biHeight, c.outHeight);
        // Output is YV12, so it holds 1.5 bytes per pixel. For 112 x 64 that is 112*64*3/2 = 10752
        // bytes, and for 100 x 60 it is 9000.
        EXPECT_EQ(out->biSizeImage, static_cast<DWORD>(c.outWidth * c.outHeight * 3 / 2));
        EXPECT_EQ(out->biCompression, kYV12FourCC);
        // Every way gives about the same picture: compare a luma sample near the middle with the
        // built-in decoder's.
        int refWidth = 0;
        int refHeight = 0;
        const std::vector<BYTE> reference = BuiltInPicture(jpeg, &refWidth, &refHeight);
        // Only unpadded outputs are sampled. Each index uses that picture's own width as its
        // stride, because the reference keeps the built-in decoder's padded size.
        if (c.outWidth == c.width) {
            const int y = c.height / 2;
            const int x = c.width / 3;
            // For 100 x 60 this compares luma at column 33, row 30. The tolerance of 12 allows for
            // the different decoders rounding differently.
            EXPECT_NEAR(picture[y * out->biWidth + x], reference[y * refWidth + x], 12);
        }
    }
    // A payload that is no picture fails every way and leaves no output.
    const std::vector<unsigned char> junk(64, 0x42);
    // These are the three header values used in the table, so the junk payload is tried on every
    // path.
    for (DWORD value : {0u, 1u, 2u}) {
        CJpegVideoDecoder decoder(0);
        const VideoFrameHeader header = StoredFrameHeader(32, 32, kJpegTag, junk.size(), value);
        EXPECT_EQ(decoder.DecodeFrame(&header, junk.data()), 0);
        // GetOutput accepts a null header pointer, and a failed decode leaves it returning null.
        EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
    }
}

// ---- tiled ------------------------------------------------------------------------------------

std::vector<unsigned char> TiledPayload(int version, const std::vector<std::vector<unsigned char>>& tiles,
                                        int extraLength = 0)
{
    // Builds the tiled layout: a 32-bit version, a tile count, one 32-bit length per tile, then
    // the tile bytes back to back. Two tiles give 8 + 8 = 16 header bytes before the data.
    std::vector<unsigned char> out(8 + 4 * tiles.size());
    StoreInt32LE(out.data(), version);
    StoreInt32LE(out.data() + 4, static_cast<LONG>(tiles.size()));
    for (size_t i = 0; i < tiles.size(); ++i) {
        // extraLength is added only to the last tile's length, so that field can claim more bytes
        // than the payload holds without moving any earlier tile.
        StoreInt32LE(out.data() + 8 + 4 * i,
                     static_cast<LONG>(tiles[i].size()) + (i + 1 == tiles.size() ? extraLength : 0));
    }
    for (const auto& tile : tiles) {
        out.insert(out.end(), tile.begin(), tile.end());
    }
    return out;
}

TEST(TiledJpegVideoDecoderTest, MosaicPlacementFailuresAndBounds)
{
    const std::vector<unsigned char> tileA = EncodeJpeg({.width = 32, .height = 32, .seed = 1});
    const std::vector<unsigned char> tileB = EncodeJpeg({.width = 32, .height = 32, .seed = 2});
    const std::vector<unsigned char> broken(40, 0x11);
    const std::vector<BYTE> pictureA = BuiltInPicture(tileA);
    const std::vector<BYTE> pictureB = BuiltInPicture(tileB);

    struct TiledCase {
        const char* name;
        int version;
        std::vector<std::vector<unsigned char>> tiles;
        int extraLength;
        int result;
        int placed;
        std::vector<int> columns; // which picture lands at columns 0 and 32: 0 none (black), 1 A, 2 B
    };
    const TiledCase cases[] = {
        {"twoTiles", 1, {tileA, tileB}, 0, 1, 2, {1, 2}},
        {"version2", 2, {tileA, tileB}, 0, 0, 0, {}},
        // A third tile would reach past the mosaic's right edge: left out.
        {"tooWide", 1, {tileA, tileB, tileA}, 0, 1, 2, {1, 2}},
        // A failed tile does not move the next one on, and nothing of the earlier frame stays.
        {"failedTile", 1, {broken, tileB}, 0, 1, 1, {2, 0}},
        {"allFailed", 1, {broken, broken}, 0, 0, 0, {}},
        // A length that runs past the payload ends the walk.
        {"lengthPastPayload", 1, {tileA, tileB}, 5, 1, 1, {1, 0}},
    };
    // One decoder serves every case, so each case also checks that nothing carries over from the
    // previous frame.
    CTiledJpegVideoDecoder decoder(0);
    for (const TiledCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> payload = TiledPayload(c.version, c.tiles, c.extraLength);
        // Exact-size copy: nothing may be read past the payload.
        std::unique_ptr<BYTE[]> copy(new BYTE[payload.size()]);
        std::memcpy(copy.get(), payload.data(), payload.size());
        // The 64 x 32 mosaic has room for exactly two 32 x 32 tiles side by side, which is why a
        // third tile is dropped.
        const VideoFrameHeader header = StoredFrameHeader(64, 32, kJpegTag, payload.size(), 2);
        // As the table shows, the result is 1 when at least one tile was placed and 0 when none
        // was or the version is not 1. GetTilesPlaced counts only the tiles that decoded and
        // fitted.
        EXPECT_EQ(decoder.DecodeFrame(&header, copy.get()), c.result);
        EXPECT_EQ(decoder.GetTilesPlaced(), c.placed);
        BITMAPINFOHEADER* out = nullptr;
        const BYTE* mosaic = decoder.GetOutput(&out);
        // A failed frame leaves no output at all, not an empty mosaic.
        if (c.result == 0) {
            EXPECT_EQ(mosaic, nullptr);
            continue;
        }
        ASSERT_NE(mosaic, nullptr);
        ASSERT_EQ(out->biWidth, 64);
        ASSERT_EQ(out->biHeight, 32);
        // Each 32-pixel-wide column of the mosaic is compared against the tile picture that should
        // fill it, or against black where no tile should have landed.
        for (int column = 0; column < 2; ++column) {
            const std::vector<BYTE>* source =
                c.columns[column] == 1 ? &pictureA : (c.columns[column] == 2 ? &pictureB : nullptr);
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    // A column with no tile must be black: luma 0, and chroma 128 as checked
                    // below.
                    const BYTE expected = source != nullptr ? (*source)[y * 32 + x] : 0;
                    ASSERT_EQ(mosaic[y * 64 + column * 32 + x], expected) << column << " " << x << "," << y;
                }
            }
            // The two chroma planes of the 64 x 32 mosaic are 32 x 16 each, 512 bytes, while a
            // tile's planes are 16 x 16, 256 bytes. The tile's chroma therefore starts at 32*32 =
            // 1024 in its own picture.
            for (int plane = 0; plane < 2; ++plane) {
                for (int y = 0; y < 16; ++y) {
                    for (int x = 0; x < 16; ++x) {
                        const BYTE expected =
                            source != nullptr ? (*source)[32 * 32 + plane * 256 + y * 16 + x] : 128;
                        // For example, column 1, plane 0, row 1, x 0 is at 2048 + 0 + 32 + 16 =
                        // 2096.
                        ASSERT_EQ(mosaic[64 * 32 + plane * 512 + y * 32 + column * 16 + x], expected);
                    }
                }
            }
        }
    }
}

// ---- JPEG-2000 --------------------------------------------------------------------------------

#if defined(REELO_TEST_OPENJP2)

struct Jp2Sink {
    // Grows as the encoder writes. Gaps left by skips or seeks are zero-filled by resize.
    std::vector<unsigned char> bytes;
    // The next byte to write. It can be moved backwards by a seek, so later writes may overwrite
    // earlier output.
    size_t position = 0;
};

OPJ_SIZE_T Jp2Write(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* sink = static_cast<Jp2Sink*>(user);
    // Extends the vector whenever a write reaches past its current end. A write inside the
    // existing bytes overwrites them in place.
    if (sink->bytes.size() < sink->position + n) {
        sink->bytes.resize(sink->position + n);
    }
    std::memcpy(sink->bytes.data() + sink->position, buffer, n);
    sink->position += n;
    return n;
}

// Moves the position forward and zero-extends the vector so it always covers the position. It
// reports the full skip as done.
OPJ_OFF_T Jp2Skip(OPJ_OFF_T n, void* user)
{
    auto* sink = static_cast<Jp2Sink*>(user);
    // A negative n is cast to size_t, so only forward skips keep the position meaningful.
    sink->position += static_cast<size_t>(n);
    if (sink->bytes.size() < sink->position) {
        sink->bytes.resize(sink->position);
    }
    return n;
}

OPJ_BOOL Jp2Seek(OPJ_OFF_T position, void* user)
{
    auto* sink = static_cast<Jp2Sink*>(user);
    // Only moves the position. The vector grows on the next write or skip, and a seek never fails.
    sink->position = static_cast<size_t>(position);
    return OPJ_TRUE;
}

// A lossless JP2 file of the given components (each width x height, 8 bits).
// factors[i] subsamples component i by that factor in both directions (1 when not given).
std::vector<unsigned char> EncodeJp2(int width, int height, const std::vector<std::vector<int>>& components,
                                     const std::vector<int>& factors = {})
{
    // One parameter block per component. Component i is scaled down by factors[i] in both
    // directions.
    std::vector<opj_image_cmptparm_t> parameters(components.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        opj_image_cmptparm_t& p = parameters[i];
        const int factor = i < factors.size() ? factors[i] : 1;
        std::memset(&p, 0, sizeof(p));
        p.dx = static_cast<OPJ_UINT32>(factor);
        p.dy = static_cast<OPJ_UINT32>(factor);
        // Rounds up so a partial last block still gets a sample. Width 32 and height 24 at factor
        // 4 give 8 x 6, and at factor 2 give 16 x 12.
        p.w = static_cast<OPJ_UINT32>((width + factor - 1) / factor);
        p.h = static_cast<OPJ_UINT32>((height + factor - 1) / factor);
        p.prec = 8;
        p.sgnd = 0;
    }
    // Three components are tagged as YCbCr and any other count as grey. The image area is then set
    // to the full picture size.
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components.size()), parameters.data(),
                                          components.size() == 3 ? OPJ_CLRSPC_SYCC : OPJ_CLRSPC_GRAY);
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    for (size_t c = 0; c < components.size(); ++c) {
        // Copies at most the component's area, so full-size vectors can be passed for subsampled
        // components. With factor 2, only the first 16*12 = 192 values of cb and cr are used,
        // which is why the half-resolution check indexes them with a stride of width / 2.
        std::memcpy(image->comps[c].data, components[c].data(),
                    std::min<size_t>(components[c].size(), size_t{image->comps[c].w} * image->comps[c].h) *
                        sizeof(int));
    }
    opj_cparameters_t encode;
    opj_set_default_encoder_parameters(&encode);
    encode.tcp_numlayers = 1;
    encode.tcp_rates[0] = 0; // lossless
    encode.cp_disto_alloc = 1;
    // Three resolution levels. The smallest component here, 8 x 6 at factor 4, still encodes.
    encode.numresolution = 3;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_setup_encoder(codec, &encode, image);
    Jp2Sink sink;
    // OPJ_FALSE creates an output stream. It writes only through the three callbacks set below,
    // into sink.
    opj_stream_t* stream = opj_stream_create(4096, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, &Jp2Write);
    opj_stream_set_skip_function(stream, &Jp2Skip);
    opj_stream_set_seek_function(stream, &Jp2Seek);
    // The && chain stops at the first failing step, but the stream, codec and image are destroyed
    // either way. A failure returns an empty vector, which each caller asserts against.
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? sink.bytes : std::vector<unsigned char>();
}

TEST(Jpeg2000VideoDecoderTest, OneAndThreeComponentsAndDamagedPayloads)
{
    const int width = 32;
    const int height = 24;
    std::vector<int> luma(width * height);
    std::vector<int> cb(width * height);
    std::vector<int> cr(width * height);
    // All three ramps stay within 0..255: luma wraps by the modulo, cb runs 60..91 along a row,
    // and cr runs 200..177 down the rows.
    for (int i = 0; i < width * height; ++i) {
        luma[i] = (i * 7) % 256;
        cb[i] = 60 + (i % width);
        cr[i] = 200 - (i / width);
    }
    const DWORD tag = MAKEFOURCC('J', '2', 'K', 'I');
    // One decoder is reused for every JPEG-2000 frame below, so each failure also checks that the
    // earlier picture is dropped.
    CJpeg2000VideoDecoder decoder;
    {
        const std::vector<unsigned char> jp2 = EncodeJp2(width, height, {luma});
        ASSERT_FALSE(jp2.empty());
        const VideoFrameHeader header = StoredFrameHeader(width, height, tag, jp2.size());
        ASSERT_EQ(decoder.DecodeFrame(&header, jp2.data()), 1);
        BITMAPINFOHEADER* out = nullptr;
        const BYTE* picture = decoder.GetOutput(&out);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(out->biWidth, width);
        EXPECT_EQ(out->biHeight, height);
        // The JPEG-2000 encode is lossless, so luma must match exactly, not just approximately.
        for (int i = 0; i < width * height; ++i) {
            ASSERT_EQ(picture[i], luma[i]);
        }
        // One component: grey chroma.
        for (int i = 0; i < width * height / 2; ++i) {
            // width*height/2 = 384 bytes covers both 192-byte chroma planes, and every byte must
            // be 128.
            ASSERT_EQ(picture[width * height + i], 128);
        }
    }
    {
        const std::vector<unsigned char> jp2 = EncodeJp2(width, height, {luma, cb, cr});
        ASSERT_FALSE(jp2.empty());
        const VideoFrameHeader header = StoredFrameHeader(width, height, tag, jp2.size());
        ASSERT_EQ(decoder.DecodeFrame(&header, jp2.data()), 1);
        const BYTE* picture = decoder.GetOutput(nullptr);
        ASSERT_NE(picture, nullptr);
        // V from component 2, U from component 1, at every other sample and row.
        const BYTE* v = picture + width * height;
        // In YV12, V comes first after luma and U follows it, each width*height/4 = 192 bytes.
        const BYTE* u = v + width * height / 4;
        // Chroma index 3*16+5 = 53 is chroma row 3, column 5, which samples luma row 6, column 10.
        // So V must be cr[202] = 200 - 6 = 194, and U below must be cb[202] = 60 + 10 = 70.
        EXPECT_EQ(v[3 * (width / 2) + 5], cr[6 * width + 10]);
        EXPECT_EQ(u[3 * (width / 2) + 5], cb[6 * width + 10]);
        // Chroma at half resolution is taken sample for sample; chroma at a quarter does not cover
        // the planes: a failure.
        const std::vector<unsigned char> half = EncodeJp2(width, height, {luma, cb, cr}, {1, 2, 2});
        ASSERT_FALSE(half.empty());
        const VideoFrameHeader halfHeader = StoredFrameHeader(width, height, tag, half.size());
        ASSERT_EQ(decoder.DecodeFrame(&halfHeader, half.data()), 1);
        const BYTE* halfPicture = decoder.GetOutput(nullptr);
        ASSERT_NE(halfPicture, nullptr);
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                // Half-resolution components are already 16 x 12, the size of each chroma plane,
                // so they are copied one sample per sample. V starts at 768 and U at 960.
                ASSERT_EQ(halfPicture[width * height + y * (width / 2) + x], cr[y * (width / 2) + x]);
                ASSERT_EQ(halfPicture[width * height * 5 / 4 + y * (width / 2) + x], cb[y * (width / 2) + x]);
            }
        }
        // At factor 4 each chroma component is only 8 x 6, too small for 16 x 12 planes.
        const std::vector<unsigned char> quarter = EncodeJp2(width, height, {luma, cb, cr}, {1, 4, 4});
        ASSERT_FALSE(quarter.empty());
        const VideoFrameHeader quarterHeader = StoredFrameHeader(width, height, tag, quarter.size());
        // This failure also clears the picture left by the previous successful decode.
        EXPECT_EQ(decoder.DecodeFrame(&quarterHeader, quarter.data()), 0);
        EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
        // Cut short: a failure, with no picture.
        for (size_t n : {jp2.size() / 2, size_t{12}, size_t{1}}) {
            // Exact-size copies of the truncated stream: half of it, 12 bytes, and a single byte.
            std::unique_ptr<BYTE[]> copy(new BYTE[n]);
            std::memcpy(copy.get(), jp2.data(), n);
            const VideoFrameHeader shortHeader = StoredFrameHeader(width, height, tag, n);
            EXPECT_EQ(decoder.DecodeFrame(&shortHeader, copy.get()), 0) << n;
            EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
        }
    }
}

#endif

// ---- motion JPEG ------------------------------------------------------------------------------

const DWORD kMjpg = MAKEFOURCC('M', 'J', 'P', 'G');
const DWORD kMjpp = MAKEFOURCC('M', 'J', 'P', 'P');

// Compares macroblock mb of two 48 x 32 YV12 pictures (all three planes).
bool SameMacroblock(const BYTE* a, const BYTE* b, int mb, int width = 48, int height = 32)
{
    // For 48 x 32 there are 3 macroblock columns. Macroblock 4 sits at x 16, y 16.
    const int columns = width / 16;
    const int x = (mb % columns) * 16;
    const int y = (mb / columns) * 16;
    // Compares the 16 luma rows of the block, 16 bytes each, at the picture's stride.
    for (int row = 0; row < 16; ++row) {
        if (std::memcmp(a + (y + row) * width + x, b + (y + row) * width + x, 16) != 0) {
            return false;
        }
    }
    for (int plane = 0; plane < 2; ++plane) {
        // The V plane starts at width*height = 1536 and the U plane at 1536 + 384 = 1920. Each is
        // width/2 = 24 bytes wide.
        const int base = width * height + plane * width * height / 4;
        for (int row = 0; row < 8; ++row) {
            // For macroblock 4 the first chroma row compared is at 1536 + 8*24 + 8 = 1736.
            const int offset = base + (y / 2 + row) * (width / 2) + x / 2;
            if (std::memcmp(a + offset, b + offset, 8) != 0) {
                return false;
            }
        }
    }
    return true;
}

TEST(MjpVideoDecoderTest, ReferenceBlocksByMapAndByColourMark)
{
    // 48 x 32 is three by two macroblocks, six in all, matching the six entries of keep and of the
    // map below.
    EncodeOptions options{.width = 48, .height = 32, .restartInterval = 1, .seed = 1};
    const std::vector<unsigned char> keyJpeg = EncodeJpeg(options);
    options.seed = 2;
    const std::vector<unsigned char> predictedJpeg = EncodeJpeg(options);
    // P frame 1: macroblock 0 taken from the key picture by the map (its data left out).
    std::vector<bool> keep(6, true);
    // The data for macroblock 0 is dropped from the predicted frame. The map entry 1 for that
    // block is what makes the decoder fill it from the key picture instead.
    keep[0] = false;
    const std::vector<unsigned char> mappedJpeg =
        JoinFrame(SplitFrame(predictedJpeg), keep, MakeMapSegment({1, 0, 0, 0, 0, 0}));
    // P frame 2: macroblock 4 painted Y 128, Cb 128, Cr 96, no map: taken from the last P picture.
    options.seed = 3;
    // Only macroblock 4 is painted, in the colour given by flatRgb. Its expected YCbCr values are
    // the ones stated in the comment above.
    options.flatMacroblock = 4;
    options.flatRgb[0] = 83;
    options.flatRgb[1] = 151;
    options.flatRgb[2] = 128;
    const std::vector<unsigned char> markedJpeg = EncodeJpeg(options);

    // Each reference is decoded on its own by the built-in decoder, so the class's output can be
    // compared block by block.
    const std::vector<BYTE> keyPicture = BuiltInPicture(keyJpeg);
    const std::vector<BYTE> predictedPicture = BuiltInPicture(predictedJpeg);
    const std::vector<BYTE> markedPicture = BuiltInPicture(markedJpeg);
    // The painted block decodes to the mark colours (within 1).
    EXPECT_NEAR(markedPicture[20 * 48 + 20], 128, 1);
    EXPECT_NEAR(markedPicture[48 * 32 + 10 * 24 + 10], 96, 1);

    // The three frames must go through one decoder in this order. It keeps the key picture and the
    // last predicted picture between calls, and the later frames draw blocks from them.
    CMjpVideoDecoder decoder;
    // A key frame is tagged MJPG; the predicted frames that follow are tagged MJPP.
    VideoFrameHeader header = StoredFrameHeader(48, 32, kMjpg, keyJpeg.size());
    ASSERT_EQ(decoder.DecodeFrame(&header, keyJpeg.data()), 1);
    BITMAPINFOHEADER* out = nullptr;
    const BYTE* picture = decoder.GetOutput(&out);
    ASSERT_NE(picture, nullptr);
    // A key frame is output exactly as the built-in decoder gives it.
    EXPECT_EQ(std::vector<BYTE>(picture, picture + out->biSizeImage), keyPicture);

    header = StoredFrameHeader(48, 32, kMjpp, mappedJpeg.size());
    ASSERT_EQ(decoder.DecodeFrame(&header, mappedJpeg.data()), 1);
    picture = decoder.GetOutput(&out);
    ASSERT_NE(picture, nullptr);
    // Block 0 comes from the key picture, and the other five are the predicted frame's own data.
    EXPECT_TRUE(SameMacroblock(picture, keyPicture.data(), 0));
    for (int mb = 1; mb < 6; ++mb) {
        EXPECT_TRUE(SameMacroblock(picture, predictedPicture.data(), mb)) << mb;
    }
    // Copied so the previous predicted picture survives the next DecodeFrame, which replaces the
    // output.
    const std::vector<BYTE> lastPredicted(picture, picture + out->biSizeImage);

    header = StoredFrameHeader(48, 32, kMjpp, markedJpeg.size());
    ASSERT_EQ(decoder.DecodeFrame(&header, markedJpeg.data()), 1);
    picture = decoder.GetOutput(&out);
    ASSERT_NE(picture, nullptr);
    // With no map, the block painted in the mark colour is replaced by the same block of the
    // previous predicted picture, not of the key picture.
    EXPECT_TRUE(SameMacroblock(picture, lastPredicted.data(), 4));
    for (int mb : {0, 1, 2, 3, 5}) {
        EXPECT_TRUE(SameMacroblock(picture, markedPicture.data(), mb)) << mb;
    }

    // A picture the decoder cannot read: success reported, no picture.
    const std::vector<unsigned char> junk(50, 0x42);
    header = StoredFrameHeader(48, 32, kMjpp, junk.size());
    // Unlike CJpegVideoDecoder, this class reports success for an unreadable picture. Only the
    // missing output shows the failure.
    EXPECT_EQ(decoder.DecodeFrame(&header, junk.data()), 1);
    EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
    // A JPEG whose size differs from the stored header's: the reference tables do not fit it.
    header = StoredFrameHeader(64, 32, kMjpg, keyJpeg.size());
    // A header size of 64 x 32 against a 48 x 32 JPEG also yields no picture, although 1 is
    // returned.
    EXPECT_EQ(decoder.DecodeFrame(&header, keyJpeg.data()), 1);
    EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
    // MPEG-4 pictures (two zero bytes first) are not available.
    const std::vector<unsigned char> mpeg4 = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5};
    // The leading zero bytes mark the payload as MPEG-4, and here it yields no output.
    header = StoredFrameHeader(48, 32, MAKEFOURCC('M', 'J', 'P', 'I'), mpeg4.size());
    EXPECT_EQ(decoder.DecodeFrame(&header, mpeg4.data()), 1);
    EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
}

TEST(MjpVideoDecoderTest, Mpeg4PicturesUseTheirReferenceMap)
{
    // A JPEG key picture, then a predicted frame holding a map-mode MPEG-4 picture: macroblock 0
    // refers to the key picture (map entry 1), the others are coded flat.
    EncodeOptions options{.width = 48, .height = 32, .seed = 5};
    // The key picture gets no restart interval, unlike the previous test.
    const std::vector<unsigned char> keyJpeg = EncodeJpeg(options);
    const std::vector<BYTE> keyPicture = BuiltInPicture(keyJpeg);
    ASSERT_FALSE(keyPicture.empty());
    // Every macroblock is coded as a flat colour. Only macroblock 0 is changed afterwards to point
    // at the key picture.
    std::vector<reelo::test::DcOnlyMacroblock> macroblocks(6);
    for (auto& macroblock : macroblocks) {
        macroblock.y = 200;
        macroblock.cb = 100;
        macroblock.cr = 150;
    }
    macroblocks[0].mapEntry = 1;
    const std::vector<uint8_t> vop = reelo::test::WriteDcOnlyVop(48, 32, false, macroblocks, 1, true, true);
    ASSERT_GE(vop.size(), 2u);
    // The two leading zero bytes are what mark this payload as an MPEG-4 picture rather than a
    // JPEG.
    ASSERT_EQ(vop[0], 0);
    ASSERT_EQ(vop[1], 0);

    // A fresh decoder, so the only reference available is the key picture decoded first.
    CMjpVideoDecoder decoder;
    VideoFrameHeader header = StoredFrameHeader(48, 32, kMjpg, keyJpeg.size());
    ASSERT_EQ(decoder.DecodeFrame(&header, keyJpeg.data()), 1);
    ASSERT_NE(decoder.GetOutput(nullptr), nullptr);
    header = StoredFrameHeader(48, 32, kMjpp, vop.size());
    ASSERT_EQ(decoder.DecodeFrame(&header, vop.data()), 1);
    BITMAPINFOHEADER* out = nullptr;
    const BYTE* picture = decoder.GetOutput(&out);
    ASSERT_NE(picture, nullptr) << "the MPEG-4 picture decodes";
    // The MPEG-4 output has the same YV12 size as the key picture.
    ASSERT_EQ(out->biSizeImage, keyPicture.size());
    // BlockReference reports each macroblock's map entry: 1 for the block taken from the key
    // picture, 0 for a coded block.
    EXPECT_EQ(decoder.BlockReference(0), 1);
    EXPECT_EQ(decoder.BlockReference(1), 0);
    // Macroblock 0's luma must equal the key picture's exactly.
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; ++column) {
            ASSERT_EQ(picture[row * 48 + column], keyPicture[row * 48 + column]) << row << "," << column;
        }
    }
    // Pixel (24, 8) lies in macroblock 1, which spans x 16..31 and y 0..15. It should come out
    // near its coded luma of 200.
    EXPECT_NEAR(picture[8 * 48 + 24], 200, 2); // macroblock 1, coded flat
}

TEST(MjpVideoDecoderTest, CompressedPredictedPayloads)
{
    EncodeOptions options{.width = 48, .height = 32};
    const std::vector<unsigned char> jpeg = EncodeJpeg(options);
    const std::vector<BYTE> reference = BuiltInPicture(jpeg);
    // Builds a compressed predicted payload: 0xFF 0xA0, then the expanded length at offset 2 and
    // the compressed length at offset 6, both little-endian, then the first keepBytes of the JPEG.
    auto wrap = [&](int expanded, int compressed, size_t keepBytes) {
        std::vector<unsigned char> payload = {0xFF, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0};
        StoreInt32LE(payload.data() + 2, expanded);
        StoreInt32LE(payload.data() + 6, compressed);
        payload.insert(payload.end(), jpeg.begin(), jpeg.begin() + static_cast<long>(keepBytes));
        return payload;
    };
    // Both stored lengths are set from this JPEG size. The cases then cut the data short or
    // overstate the expanded length.
    const int n = static_cast<int>(jpeg.size());
    struct CompressedCase {
        const char* name;
        std::vector<unsigned char> payload;
        bool decoded;
    };
    const CompressedCase cases[] = {
        // Literal bytes only: the expansion is the JPEG itself.
        {"literal", wrap(n, n, jpeg.size()), true},
        // The compressed length runs past the payload.
        {"compressedPastPayload", wrap(n, n, jpeg.size() - 20), false},
        // The expansion does not come out at L bytes.
        {"shortExpansion", wrap(n + 7, n, jpeg.size()), false},
    };
    // One decoder handles all three cases, so a failed case must also clear the previous case's
    // picture.
    CMjpVideoDecoder decoder;
    for (const CompressedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BYTE[]> copy(new BYTE[c.payload.size()]);
        std::memcpy(copy.get(), c.payload.data(), c.payload.size());
        const VideoFrameHeader header = StoredFrameHeader(48, 32, kMjpp, c.payload.size());
        // Every case reports 1, whether or not it decoded. Only the output tells the cases apart.
        EXPECT_EQ(decoder.DecodeFrame(&header, copy.get()), 1);
        BITMAPINFOHEADER* out = nullptr;
        const BYTE* picture = decoder.GetOutput(&out);
        // A payload that fails expansion leaves no picture.
        if (!c.decoded) {
            EXPECT_EQ(picture, nullptr);
            continue;
        }
        ASSERT_NE(picture, nullptr);
        // When the expansion succeeds, the result is byte for byte the built-in decoder's picture.
        EXPECT_EQ(std::vector<BYTE>(picture, picture + out->biSizeImage), reference);
    }
}

TEST(MjpVideoDecoderTest, ExpandPayloadExamples)
{
    // Four literal bytes, a four-byte repeat sequence, then the literal 0x99.
    const BYTE in[9] = {0xAB, 0xCD, 0xEF, 0x01, 0xFF, 0xA2, 0x03, 0x00, 0x99};
    std::vector<BYTE> out(32, 0);
    // L = 17: the block AB CD EF 01 is written four times in all, filling 16 bytes, and 0x99 lands
    // at byte 16. The output buffer is larger than L.
    ASSERT_TRUE(ExpandMjpPayload(out.data(), in, 9, 17));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], in[i % 4]) << i;
    }
    EXPECT_EQ(out[16], 0x99);
    // With L = 16 the last repeat reaches L: a failure.
    EXPECT_FALSE(ExpandMjpPayload(out.data(), in, 9, 16));
    // Five-byte repeats.
    const BYTE five[11] = {1, 2, 3, 4, 5, 0xFF, 0xA1, 0x02, 0x00, 7, 8};
    // The repeat here uses the five-byte block 1 2 3 4 5. The output is that block three times, 15
    // bytes, then the literals 7 and 8, making 17.
    ASSERT_TRUE(ExpandMjpPayload(out.data(), five, 11, 17));
    // This is the expected 17-byte expansion: the five-byte block three times, then the literals 7
    // and 8.
    const BYTE expected[17] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 7, 8};
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 17), std::vector<BYTE>(expected, expected + 17));
    // A five-byte repeat right after the first four bytes has no whole block before it.
    const BYTE early[8] = {1, 2, 3, 4, 0xFF, 0xA1, 0x01, 0x00};
    // A five-byte repeat is rejected here because only four bytes precede it, so there is no whole
    // five-byte block to repeat.
    EXPECT_FALSE(ExpandMjpPayload(out.data(), early, 8, 16));
    // Literals past L.
    EXPECT_FALSE(ExpandMjpPayload(out.data(), in, 9, 4));
}

TEST(MjpVideoDecoderTest, CompressedPayloadsExpandToTheirInput)
{
    struct RoundTrip {
        const char* name;
        std::vector<BYTE> input;
    };
    // 4 + 40*4 + 11 = 175 bytes: a unique head, 40 copies of a four-byte block, then a run of
    // fives and a two-byte tail.
    std::vector<BYTE> runs = {9, 8, 7, 6};
    for (int i = 0; i < 40; ++i) {
        runs.insert(runs.end(), {1, 2, 3, 4});
    }
    runs.insert(runs.end(), {5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 7});
    const RoundTrip cases[] = {
        {"noRepeats", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"runsWithTail", runs},
        {"repeatOfTheFirstBlock",
         {0xAB, 0xCD, 0xEF, 0x01, 0xAB, 0xCD, 0xEF, 0x01, 0xAB, 0xCD, 0xEF, 0x01, 0x99}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // The compressed buffer is only as long as the input, so compression must never grow the
        // data. The check below asserts that.
        std::vector<BYTE> compressed(c.input.size());
        const int n = CompressMjpPayload(compressed.data(), c.input.data(), static_cast<int>(c.input.size()));
        ASSERT_GT(n, 0);
        ASSERT_LE(n, static_cast<int>(c.input.size()));
        // One spare byte is allocated and dropped before the compare, so exactly L expanded bytes
        // are checked against the input.
        std::vector<BYTE> expanded(c.input.size() + 1);
        ASSERT_TRUE(
            ExpandMjpPayload(expanded.data(), compressed.data(), n, static_cast<int>(c.input.size())));
        expanded.pop_back();
        EXPECT_EQ(expanded, c.input);
    }
    // The example: AB CD EF 01 four times and 99 compress to the nine bytes.
    std::vector<BYTE> out(17);
    const std::vector<BYTE>& example = cases[2].input;
    // Inserting the first four bytes again makes 17 bytes: the block AB CD EF 01 four times, then
    // 99.
    std::vector<BYTE> longer = example;
    longer.insert(longer.begin() + 4, example.begin(), example.begin() + 4);
    // These 17 bytes compress to exactly the nine-byte input of ExpandPayloadExamples, so that
    // test and this one form a round trip.
    ASSERT_EQ(CompressMjpPayload(out.data(), longer.data(), 17), 9);
    const BYTE nine[9] = {0xAB, 0xCD, 0xEF, 0x01, 0xFF, 0xA2, 0x03, 0x00, 0x99};
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 9), std::vector<BYTE>(nine, nine + 9));
}

TEST(JpegFamilyRegistrationTest, FactoryMakesTheJpegClasses)
{
    struct ClassCase {
        int type;
        BOOL tiled;
        int codecType;
    };
    // Each case gives the type asked for, the tiled flag and the codec type expected back. Every
    // case expects back the type it asked for.
    const ClassCase cases[] = {{5, FALSE, 5}, {5, TRUE, 5}, {6, FALSE, 6}, {3, FALSE, 3}};
    for (const ClassCase& c : cases) {
        // The third argument reaches CJpegVideoDecoder as its fast setting, which is checked below
        // to be 1.
        const std::unique_ptr<CVideoDecoder> decoder = CreateVideoDecoder(c.type, c.tiled, 1);
        ASSERT_NE(decoder, nullptr) << c.type;
        EXPECT_EQ(decoder->GetCodecType(), c.codecType);
        // Only type 5 without tiling has to produce a CJpegVideoDecoder; with tiling it has to
        // produce a CTiledJpegVideoDecoder.
        if (c.type == 5 && !c.tiled) {
            auto* jpeg = dynamic_cast<CJpegVideoDecoder*>(decoder.get());
            ASSERT_NE(jpeg, nullptr);
            EXPECT_EQ(jpeg->GetJpegFastDecompress(), 1);
        }
        if (c.type == 5 && c.tiled) {
            EXPECT_NE(dynamic_cast<CTiledJpegVideoDecoder*>(decoder.get()), nullptr);
        }
    }
    // A stored JPEG frame through Decode: header and payload in one buffer.
    EncodeOptions options{.width = 32, .height = 32};
    const std::vector<unsigned char> jpeg = EncodeJpeg(options);
    const VideoFrameHeader header = StoredFrameHeader(32, 32, kJpegTag, jpeg.size(), 2);
    // Decode takes a 40-byte stored header followed directly by the payload, in one buffer.
    std::vector<BYTE> frame(40 + jpeg.size());
    std::memcpy(frame.data(), &header, 40);
    std::memcpy(frame.data() + 40, jpeg.data(), jpeg.size());
    const std::unique_ptr<CVideoDecoder> decoder = CreateVideoDecoder(5, FALSE, 0);
    // The frame decodes when the buffer holds the header and the whole payload.
    EXPECT_EQ(decoder->Decode(frame.data(), static_cast<int>(frame.size())), 1);
    // One byte short of the stored payload size, Decode returns 0.
    EXPECT_EQ(decoder->Decode(frame.data(), static_cast<int>(frame.size()) - 1), 0);
}

} // namespace
