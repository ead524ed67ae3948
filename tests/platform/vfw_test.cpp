/*
 * Checks the Video for Windows compressor layer built on the linked libavcodec. It tests which
 * codec-table entries ICInfo lists, what each ICOpen mode and ICCompressQuery accept, key-frame
 * flags, the About and Configure boxes, image round trips scored by PSNR, a quiet huffyuv log, the
 * status callback, and reads that stay inside the caller's picture. A test that needs an encoder
 * or decoder libavcodec lacks either skips or passes over that codec. Compression runs
 * ICCompressGetFormatSize, ICCompressGetFormat, ICCompressBegin and ICCompressGetSize, then
 * ICCompress per frame, then ICCompressEnd and ICClose; several tests end by expecting
 * OpenHandleCount to be zero.
 */
#include "platform/vfw/vfw.h"

#include "platform/ui/modal_responder.h"
#include "tests/support/modal_recorder.h"

#include <gtest/gtest.h>

#include "platform/win32/global_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

// Each WCHAR is cut to its low byte, which keeps ASCII text such as the codec descriptions intact.
// Copying stops at the first zero.
std::string Narrow(const WCHAR* text)
{
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow.push_back(static_cast<char>(*text));
    }
    return narrow;
}

// Builds a header for an uncompressed frame: 24-bit BI_RGB unless told otherwise. A negative
// height means the rows run top-down, and biSizeImage stays zero.
BITMAPINFOHEADER Frame(LONG width, LONG height, WORD bits = 24, DWORD compression = BI_RGB)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = compression;
    return header;
}

} // namespace

// The installed list is the table's entries whose encoder this libavcodec has, each with its
// description, handler and quality flag.
TEST(VideoCompressors, ListTheTableEntriesThisLibavcodecCanEncode)
{
    struct Entry {
        DWORD handler;
        const char* encoder;
        const char* description;
        bool quality;
    };
    const Entry table[] = {
        {mmioFOURCC('H', 'F', 'Y', 'U'), "huffyuv", "Huffyuv Lossless Codec", false},
        {mmioFOURCC('C', 'R', 'A', 'M'), "msvideo1", "Microsoft Video 1", false},
        {mmioFOURCC('c', 'v', 'i', 'd'), "cinepak", "Cinepak Codec", false},
        {mmioFOURCC('M', 'P', '4', '3'), "msmpeg4", "Microsoft MPEG-4 Video Codec V3", true},
        {mmioFOURCC('X', 'V', 'I', 'D'), "mpeg4", "Xvid MPEG-4 Codec", true},
    };
    // The expected list keeps the table's order, so the comparison below also checks that ICInfo
    // enumerates in that order and skips codecs the linked libavcodec cannot encode.
    std::vector<DWORD> expected;
    for (const Entry& entry : table) {
        if (avcodec_find_encoder_by_name(entry.encoder) != nullptr) {
            expected.push_back(entry.handler);
        }
    }
    std::vector<DWORD> listed;
    ICINFO info;
    // Indexes count from 0 until ICInfo returns false.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        listed.push_back(info.fccHandler);
        for (const Entry& entry : table) {
            if (entry.handler == info.fccHandler) {
                EXPECT_EQ(Narrow(info.szDescription), entry.description);
                EXPECT_EQ((info.dwFlags & VIDCF_QUALITY) != 0, entry.quality) << entry.description;
            }
        }
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(platform::vfw::InstalledCompressorCount(), static_cast<int>(expected.size()));
    // By handler, regardless of case; an unknown handler is not installed.
    if (!expected.empty()) {
        // A fourcc given in place of an index finds the entry by its handler.
        EXPECT_TRUE(ICInfo(ICTYPE_VIDEO, expected.front(), &info));
    }
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), &info));
    // The count itself is one past the last index, so it finds nothing.
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, static_cast<DWORD>(expected.size()), &info));
}

TEST(VideoCompressors, OpenForQueryOrCompressionAndTakeUncompressedFramesOnly)
{
    // The lower-case handler finds the MP43 entry, as the fccHandler check below shows.
    const DWORD handler = mmioFOURCC('m', 'p', '4', '3'); // case does not matter
    HIC query = ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY);
    if (query == nullptr) {
        GTEST_SKIP() << "the installed libavcodec has no msmpeg4 encoder";
    }
    // Decompression opens when libavcodec can decode the format as well.
    HIC decompressor = ICOpen(ICTYPE_VIDEO, handler, ICMODE_DECOMPRESS);
    EXPECT_EQ(decompressor != nullptr, avcodec_find_decoder_by_name("msmpeg4") != nullptr);
    if (decompressor != nullptr) {
        // The handle is closed at once so that it is not counted at the OpenHandleCount check at
        // the end.
        EXPECT_EQ(ICClose(decompressor), ICERR_OK);
    }
    // Draw mode is refused, and so is any handler that is not in the table.
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, handler, ICMODE_DRAW), nullptr);
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), ICMODE_COMPRESS), nullptr);
    ICINFO info;
    // ICGetInfo answers with the number of bytes it filled, which here is the whole ICINFO.
    EXPECT_EQ(ICGetInfo(query, &info, sizeof(info)), static_cast<LRESULT>(sizeof(info)));
    EXPECT_EQ(info.fccHandler, mmioFOURCC('M', 'P', '4', '3'));
    // A query handle compresses nothing.
    BITMAPINFOHEADER input = Frame(64, 48);
    EXPECT_EQ(ICCompressGetFormatSize(query, &input), ICERR_BADHANDLE);

    struct Case {
        BITMAPINFOHEADER format;
        LRESULT want;
    };
    // Uncompressed 24- and 32-bit frames pass in either row direction, while 16 and 8 bits and RLE
    // are refused. An odd size such as 63x47 passes, while widths 0, 1 and 8192 are refused.
    const Case cases[] = {
        {Frame(64, 48), ICERR_OK},           {Frame(64, -48), ICERR_OK},
        {Frame(64, 48, 32), ICERR_OK},       {Frame(64, 48, 16), ICERR_BADFORMAT},
        {Frame(64, 48, 8), ICERR_BADFORMAT}, {Frame(64, 48, 24, BI_RLE8), ICERR_BADFORMAT},
        {Frame(63, 47), ICERR_OK}, // padded to the size the encoder codes
        {Frame(1, 48), ICERR_BADFORMAT},     {Frame(0, 48), ICERR_BADFORMAT},
        {Frame(8192, 48), ICERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ICCompressQuery(query, &c.format, nullptr), c.want)
            << c.format.biWidth << "x" << c.format.biHeight << " " << c.format.biBitCount;
    }
    EXPECT_EQ(ICClose(query), ICERR_OK);
    // A handle works only until its first close; a second close gets ICERR_BADHANDLE.
    EXPECT_EQ(ICClose(query), ICERR_BADHANDLE);
    EXPECT_EQ(platform::vfw::OpenHandleCount(), 0);
}

// Compressed frames come with the encoder's key-frame flag: the first and every forced one are
// key frames, the frames between are predicted.
TEST(VideoCompressors, CompressReportsKeyFramesAsTheEncoderMadeThem)
{
    HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), ICMODE_COMPRESS);
    if (hic == nullptr) {
        GTEST_SKIP() << "the installed libavcodec has no mpeg4 encoder";
    }
    BITMAPINFOHEADER input = Frame(64, 48);
    // This call is accepted before ICCompressBegin, and the same call fails once compression has
    // begun.
    EXPECT_EQ(ICCompressFramesInfo(hic, 25, 1, 10000, 100), ICERR_OK);
    // The compressor sizes the output format, and ICCompressGetFormat fills it, putting the
    // handler in biCompression.
    std::vector<BYTE> output(static_cast<size_t>(ICCompressGetFormatSize(hic, &input)));
    auto* outputFormat = reinterpret_cast<BITMAPINFOHEADER*>(output.data());
    ASSERT_EQ(ICCompressGetFormat(hic, &input, outputFormat), ICERR_OK);
    EXPECT_EQ(outputFormat->biCompression, mmioFOURCC('X', 'V', 'I', 'D'));
    ASSERT_EQ(ICCompressBegin(hic, &input, outputFormat), ICERR_OK);
    EXPECT_EQ(ICCompressFramesInfo(hic, 30, 1, 10000, 0), ICERR_ERROR); // not while compressing
    std::vector<BYTE> frame(64 * 48 * 3);
    // ICCompressGetSize gives the largest chunk one frame can need for this input and output.
    std::vector<BYTE> compressed(ICCompressGetSize(hic, &input, outputFormat));
    std::vector<bool> keys;
    for (int i = 0; i < 6; ++i) {
        for (size_t p = 0; p < frame.size(); ++p) {
            // The picture's bytes shift by one per frame, so each frame differs from the one
            // before.
            frame[p] = static_cast<BYTE>(p + static_cast<size_t>(i));
        }
        // Each frame gets a fresh copy of the output header, because ICCompress writes the chunk's
        // size into biSizeImage.
        BITMAPINFOHEADER header = *outputFormat;
        DWORD flags = 0;
        // Only frame 4 is forced; frame 0 is a key frame without being asked.
        const DWORD force = i == 4 ? ICCOMPRESS_KEYFRAME : 0;
        ASSERT_EQ(ICCompress(hic, force, &header, compressed.data(), &input, frame.data(), nullptr, &flags, i,
                             0, ICQUALITY_DEFAULT, nullptr, nullptr),
                  static_cast<DWORD>(ICERR_OK));
        EXPECT_GT(header.biSizeImage, 0u);
        // flags is AVIIF_KEYFRAME for a key frame and 0 for a predicted one.
        keys.push_back(flags == AVIIF_KEYFRAME);
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, false, true, false}));
    EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
}

// libavcodec has no configuration or About dialogs: both show the codec's name and quality range.
TEST(VideoCompressors, AboutAndConfigShowTheNameAndQualityRange)
{
    struct Case {
        DWORD handler;
        const char* encoder;
        const char* caption;
        const char* quality;
    };
    const Case cases[] = {
        {mmioFOURCC('M', 'P', '4', '3'), "msmpeg4", "Microsoft MPEG-4 Video Codec V3", "Quality: 0 to 100"},
        {mmioFOURCC('H', 'F', 'Y', 'U'), "huffyuv", "Huffyuv Lossless Codec", "no quality setting"},
    };
    for (const Case& c : cases) {
        if (avcodec_find_encoder_by_name(c.encoder) == nullptr) {
            continue;
        }
        HIC hic = ICOpen(ICTYPE_VIDEO, c.handler, ICMODE_QUERY);
        ASSERT_NE(hic, nullptr);
        EXPECT_EQ(ICQueryAbout(hic), ICERR_OK);
        EXPECT_EQ(ICQueryConfigure(hic), ICERR_OK);
        // The recorder keeps the message boxes shown while it lives, with their captions and
        // texts.
        reelo::test::ModalRecorder boxes;
        EXPECT_EQ(ICAbout(hic, nullptr), ICERR_OK);
        EXPECT_EQ(ICConfigure(hic, nullptr), ICERR_OK);
        // One box comes from ICAbout and one from ICConfigure.
        ASSERT_EQ(boxes.Boxes().size(), 2u);
        for (const auto& box : boxes.Boxes()) {
            EXPECT_EQ(box.caption, c.caption);
            EXPECT_NE(box.text.find(c.quality), std::string::npos) << box.text;
        }
        DWORD quality = 0;
        // Only the codec marked for quality has a default quality; huffyuv answers
        // ICERR_UNSUPPORTED.
        EXPECT_EQ(ICGetDefaultQuality(hic, &quality),
                  c.handler == mmioFOURCC('M', 'P', '4', '3') ? ICERR_OK : ICERR_UNSUPPORTED);
        ICClose(hic);
    }
}

namespace {

// A smooth picture with a sharp bar, bottom-up 24-bit rows. The bar's edges fall on multiples of
// 4, so that the block and chroma coding of the lossy codecs is measured rather than its edge cost.
std::vector<BYTE> TestPicture(LONG width, LONG height)
{
    // Each row is padded to a multiple of 4 bytes. Width 66 needs 198 bytes and is stored in 200,
    // and width 682 needs 2046 and gets 2048.
    const DWORD stride = static_cast<DWORD>(((width * 24 + 31) / 32) * 4);
    // The padding bytes stay zero.
    std::vector<BYTE> bits(stride * static_cast<DWORD>(height), 0);
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            BYTE* pixel = &bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
            // At width 64 the bar runs from x = 64 / 12 * 4 = 20 through x = 27, so its edges fall
            // on 20 and 28.
            const bool bar = x >= width / 12 * 4 && x < width / 12 * 4 + 8;
            // The bytes go blue, green, red, as in a 24-bit DIB. Outside the bar each channel is a
            // gradient that stays well inside 0 to 255, at most 190, 210 and 200.
            pixel[0] = static_cast<BYTE>(bar ? 240 : 40 + x * 150 / width);
            pixel[1] = static_cast<BYTE>(bar ? 30 : 60 + y * 150 / height);
            pixel[2] = static_cast<BYTE>(bar ? 30 : 100 + (x + y) * 100 / (width + height));
        }
    }
    return bits;
}

// Both buffers use the same padded stride, and only the width * 3 picture bytes of each row are
// counted, so padding never affects the score.
double Psnr(const std::vector<BYTE>& a, const BYTE* b, LONG width, LONG height)
{
    const size_t stride = static_cast<size_t>(((width * 24 + 31) / 32) * 4);
    double sum = 0.0;
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width * 3; ++x) {
            const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x);
            const double d = static_cast<double>(a[at]) - static_cast<double>(b[at]);
            sum += d * d;
        }
    }
    const double mse = sum / (static_cast<double>(width) * height * 3.0);
    // Identical pictures score 99, the value the round-trip test takes to mean exact. For example,
    // an MSE of 65.025 gives 10 * log10(65025 / 65.025) = 10 * log10(1000) = 30.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

// Every codec of the table whose decoder libavcodec has: a picture compressed and decompressed
// again comes back at its own size (a size the encoder does not code is padded, and the padding
// left out again), exactly from huffyuv and close from the lossy codecs.
TEST(VideoCompressors, ImagesCompressAndDecompressAgainPerCodec)
{
    struct Case {
        DWORD handler;
        double minimumPsnr; // 99: exact
    };
    const Case cases[] = {
        {mmioFOURCC('H', 'F', 'Y', 'U'), 99.0}, {mmioFOURCC('C', 'R', 'A', 'M'), 24.0},
        {mmioFOURCC('c', 'v', 'i', 'd'), 24.0}, {mmioFOURCC('M', 'P', '4', '3'), 30.0},
        {mmioFOURCC('X', 'V', 'I', 'D'), 30.0},
    };
    // 682x50 and 66x51 are sizes the encoders pad, and the decoded picture must come back at the
    // asked size with the padding left out.
    const LONG sizes[][2] = {{64, 48}, {682, 50}, {66, 51}, {64, 480}}; // 480: huffyuv codes fields
    int tested = 0;
    for (const Case& c : cases) {
        HIC compressor = ICOpen(ICTYPE_VIDEO, c.handler, ICMODE_COMPRESS);
        HIC decompressor = ICOpen(ICTYPE_VIDEO, c.handler, ICMODE_DECOMPRESS);
        // A codec missing either direction is closed and passed over; tested counts only the
        // codecs that ran.
        if (compressor == nullptr || decompressor == nullptr) {
            ICClose(compressor);
            ICClose(decompressor);
            continue;
        }
        ++tested;
        for (const auto& size : sizes) {
            const LONG width = size[0];
            const LONG height = size[1];
            SCOPED_TRACE(std::to_string(c.handler) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
            BITMAPINFO input{};
            input.bmiHeader = Frame(width, height);
            const std::vector<BYTE> picture = TestPicture(width, height);
            LONG compressedSize = 0;
            // Compresses at quality 10000. The result is one global block holding the output
            // format followed by the compressed data, and compressedSize is set to the data's
            // length.
            HANDLE packed =
                ICImageCompress(compressor, 0, &input, picture.data(), nullptr, 10000, &compressedSize);
            ASSERT_NE(packed, nullptr);
            ASSERT_GT(compressedSize, 0);
            const auto* format = static_cast<const BITMAPINFO*>(GlobalLock(packed));
            // The block holds the header's biSize bytes and then exactly compressedSize bytes of
            // data.
            ASSERT_EQ(GlobalSize(packed), format->bmiHeader.biSize + static_cast<DWORD>(compressedSize));
            EXPECT_EQ(format->bmiHeader.biCompression, c.handler);
            // The coded size may be larger than the picture when the encoder pads it.
            EXPECT_GE(format->bmiHeader.biWidth, width);
            EXPECT_GE(format->bmiHeader.biHeight, height);
            const BYTE* data = reinterpret_cast<const BYTE*>(format) + format->bmiHeader.biSize;

            // Back at the picture's own size: the padding is left out.
            BITMAPINFO wanted{};
            wanted.bmiHeader = Frame(width, height);
            // The format is copied so that biSizeImage can be set to the data's length without
            // writing into the locked block.
            std::vector<BYTE> formatCopy(reinterpret_cast<const BYTE*>(format),
                                         reinterpret_cast<const BYTE*>(format) + format->bmiHeader.biSize);
            auto* compressed = reinterpret_cast<BITMAPINFO*>(formatCopy.data());
            compressed->bmiHeader.biSizeImage = static_cast<DWORD>(compressedSize);
            // The same data is decompressed once through the opened decompressor and once with a
            // null handle, and both results must meet the codec's PSNR.
            for (HIC hic : {decompressor, static_cast<HIC>(nullptr)}) {
                HANDLE dib = ICImageDecompress(hic, 0, compressed, data, &wanted);
                ASSERT_NE(dib, nullptr);
                const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
                EXPECT_EQ(header->biWidth, width);
                EXPECT_EQ(header->biHeight, height);
                // The DIB is a header followed directly by bits at the asked size and stride, so
                // header + 1 is where the bits begin.
                ASSERT_EQ(GlobalSize(dib), sizeof(BITMAPINFOHEADER) + picture.size());
                const double psnr = Psnr(picture, reinterpret_cast<const BYTE*>(header + 1), width, height);
                EXPECT_GE(psnr, c.minimumPsnr);
                GlobalUnlock(dib);
                GlobalFree(dib);
            }
            GlobalUnlock(packed);
            GlobalFree(packed);
        }
        EXPECT_EQ(ICClose(compressor), ICERR_OK);
        EXPECT_EQ(ICClose(decompressor), ICERR_OK);
    }
    if (tested == 0) {
        GTEST_SKIP() << "no codec of the table can both encode and decode here";
    }
    // Every handle the loop opened has been closed.
    EXPECT_EQ(platform::vfw::OpenHandleCount(), 0);
}

namespace {

// This is set only while the huffyuv test listens; while it is null, KeepLogLine keeps nothing.
std::vector<std::string>* g_logLines = nullptr;

// Installed as libavutil's log callback. It keeps each line at AV_LOG_INFO or a more severe level,
// formatted with its prefix, and drops quieter ones.
void KeepLogLine(void* object, int level, const char* format, va_list arguments)
{
    if (level <= AV_LOG_INFO && g_logLines != nullptr) {
        char line[512];
        int prefix = 1;
        av_log_format_line(object, level, format, arguments, line, sizeof(line), &prefix);
        g_logLines->push_back(line);
    }
}

} // namespace

// Opening the lossless encoder says nothing on the log, whatever the frame height.
TEST(VideoCompressors, HuffyuvOpensWithoutALogLine)
{
    HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('H', 'F', 'Y', 'U'), ICMODE_COMPRESS);
    if (hic == nullptr) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    std::vector<std::string> lines;
    g_logLines = &lines;
    av_log_set_callback(KeepLogLine);
    // The heights include 290, which is not a multiple of 4, and run from small to full-size
    // frames; every one must compress without a log line.
    for (LONG height : {240, 288, 290, 480, 576}) {
        BITMAPINFO input{};
        input.bmiHeader = Frame(64, height);
        const std::vector<BYTE> picture = TestPicture(64, height);
        // Quality -1 and no size pointer; only the returned block and the log matter here.
        HANDLE packed = ICImageCompress(hic, 0, &input, picture.data(), nullptr, -1, nullptr);
        EXPECT_NE(packed, nullptr) << height;
        GlobalFree(packed);
    }
    // The default callback comes back and g_logLines is cleared before the lines are reported, so
    // nothing later writes into the local vector.
    av_log_set_callback(av_log_default_callback);
    g_logLines = nullptr;
    // Each captured line fails the test with its own text.
    for (const std::string& line : lines) {
        ADD_FAILURE() << line;
    }
    EXPECT_EQ(ICClose(hic), ICERR_OK);
}

namespace {

// Holds every callback call in order. stopAt names the message to stop at; 99 is the first case's
// way of never stopping.
struct StatusLog {
    std::vector<std::pair<UINT, LONG>> calls;
    UINT stopAt = 99;
};

// The log is reached through the LPARAM given to ICSetStatusProc. The callback answers 1 to stop
// at the chosen message and 0 otherwise.
LONG CALLBACK KeepStatus(LPARAM lParam, UINT message, LONG value)
{
    auto* log = reinterpret_cast<StatusLog*>(lParam);
    log->calls.emplace_back(message, value);
    return message == log->stopAt ? 1 : 0;
}

} // namespace

// The status callback hears the start, the progress and the end of each frame; an answer other
// than 0 stops the frame with nothing stored.
TEST(VideoCompressors, CompressTellsTheStatusCallbackAndStopsWhenItSays)
{
    HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('H', 'F', 'Y', 'U'), ICMODE_COMPRESS);
    if (hic == nullptr) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    // A null handle is refused.
    EXPECT_EQ(ICSetStatusProc(nullptr, 0, 0, KeepStatus), ICERR_BADHANDLE);
    struct Case {
        UINT stopAt;
        DWORD want;
        std::vector<std::pair<UINT, LONG>> calls;
        bool stored;
    };
    // Without a stop, the callback hears START, then STATUS with 100, then END. Stopping at START
    // ends the frame there with ICERR_ABORT. Stopping at STATUS still sends END, but the result is
    // ICERR_ABORT and nothing is stored.
    const Case cases[] = {
        {99,
         static_cast<DWORD>(ICERR_OK),
         {{ICSTATUS_START, 0}, {ICSTATUS_STATUS, 100}, {ICSTATUS_END, 0}},
         true},
        {ICSTATUS_START, static_cast<DWORD>(ICERR_ABORT), {{ICSTATUS_START, 0}}, false},
        {ICSTATUS_STATUS,
         static_cast<DWORD>(ICERR_ABORT),
         {{ICSTATUS_START, 0}, {ICSTATUS_STATUS, 100}, {ICSTATUS_END, 0}},
         false},
    };
    BITMAPINFOHEADER input = Frame(32, 32);
    const std::vector<BYTE> picture = TestPicture(32, 32);
    const LRESULT formatSize = ICCompressGetFormatSize(hic, &input);
    ASSERT_GE(formatSize, static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)));
    std::vector<BYTE> format(static_cast<size_t>(formatSize), 0);
    auto* output = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    ASSERT_EQ(ICCompressGetFormat(hic, &input, output), ICERR_OK);
    ASSERT_EQ(ICCompressBegin(hic, &input, output), ICERR_OK);
    std::vector<BYTE> chunk(ICCompressGetSize(hic, &input, output), 0);
    for (const Case& c : cases) {
        StatusLog log;
        log.stopAt = c.stopAt;
        ASSERT_EQ(ICSetStatusProc(hic, 0, reinterpret_cast<LPARAM>(&log), KeepStatus), ICERR_OK);
        // 12345 marks the size as untouched, so a value that is neither zero nor 12345 shows that
        // a frame was stored.
        output->biSizeImage = 12345;
        DWORD flags = 0;
        EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, output, chunk.data(), &input, picture.data(), nullptr,
                             &flags, 0, 0, ICQUALITY_DEFAULT, nullptr, nullptr),
                  c.want)
            << c.stopAt;
        EXPECT_EQ(log.calls, c.calls) << c.stopAt;
        EXPECT_EQ(output->biSizeImage != 0 && output->biSizeImage != 12345, c.stored) << c.stopAt;
    }
    // Without a callback nothing is told.
    EXPECT_EQ(ICSetStatusProc(hic, 0, 0, nullptr), ICERR_OK);
    DWORD flags = 0;
    EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, output, chunk.data(), &input, picture.data(), nullptr,
                         &flags, 1, 0, ICQUALITY_DEFAULT, nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    ICCompressEnd(hic);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
}

// A picture handed to the compressor may end exactly where its memory ends (a caller's buffer of
// the picture's size): compressing never reads past its last byte, whichever way its rows run.
TEST(VideoCompressors, CompressReadsNothingPastTheEndOfThePicture)
{
    // The page size decides where the guard page starts.
    const long page = sysconf(_SC_PAGESIZE);
    const DWORD handlers[] = {mmioFOURCC('H', 'F', 'Y', 'U'), mmioFOURCC('X', 'V', 'I', 'D'),
                              mmioFOURCC('M', 'P', '4', '3'), mmioFOURCC('C', 'R', 'A', 'M'),
                              mmioFOURCC('c', 'v', 'i', 'd')};
    const LONG heights[] = {480, -480}; // bottom-up and top-down rows
    int compressed = 0;
    for (const DWORD handler : handlers) {
        for (const LONG height : heights) {
            HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
            if (hic == nullptr) {
                continue;
            }
            BITMAPINFOHEADER input = Frame(704, height);
            // 704 * 3 = 2112 bytes a row, a multiple of 4, so the picture has no padding and takes
            // 1,013,760 bytes for 480 rows, whichever way they run.
            const size_t imageBytes = 704u * 3u * 480u;
            // The picture's last byte is the last byte before a page nothing may read.
            const size_t mapped = (imageBytes + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) *
                                      static_cast<size_t>(page) +
                                  static_cast<size_t>(page);
            // With 4096-byte pages, for example, the picture rounds up to 248 pages, or 1,015,808
            // bytes, plus one more page for the guard, 1,019,904 bytes in all.
            void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(region, MAP_FAILED);
            auto* guard = static_cast<BYTE*>(region) + mapped - static_cast<size_t>(page);
            // Any access to the last page now faults, so a read past the picture crashes the test
            // program.
            ASSERT_EQ(mprotect(guard, static_cast<size_t>(page), PROT_NONE), 0);
            // The picture's last byte sits right before the guard page.
            BYTE* picture = guard - imageBytes;
            for (size_t p = 0; p < imageBytes; ++p) {
                picture[p] = static_cast<BYTE>(p * 7);
            }
            std::vector<BYTE> format(static_cast<size_t>(ICCompressGetFormatSize(hic, &input)));
            auto* outputFormat = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
            ASSERT_EQ(ICCompressGetFormat(hic, &input, outputFormat), ICERR_OK);
            ASSERT_EQ(ICCompressBegin(hic, &input, outputFormat), ICERR_OK);
            std::vector<BYTE> output(ICCompressGetSize(hic, &input, outputFormat));
            BITMAPINFOHEADER header = *outputFormat;
            DWORD flags = 0;
            EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, &header, output.data(), &input, picture, nullptr,
                                 &flags, 0, 0, ICQUALITY_DEFAULT, nullptr, nullptr),
                      static_cast<DWORD>(ICERR_OK));
            EXPECT_GT(header.biSizeImage, 0u);
            EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
            EXPECT_EQ(ICClose(hic), ICERR_OK);
            // The mapping, guard page included, is freed on each pass.
            munmap(region, mapped);
            ++compressed;
        }
    }
    // The test skips only when no codec could be opened for either row direction.
    if (compressed == 0) {
        GTEST_SKIP() << "the installed libavcodec has none of the table's encoders";
    }
}
