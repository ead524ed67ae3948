#include "platform/vfw/vfw.h"

#include "platform/ui/modal_responder.h"
#include "tests/support/modal_recorder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>
#include <vector>

namespace {

std::string Narrow(const WCHAR* text)
{
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow.push_back(static_cast<char>(*text));
    }
    return narrow;
}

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
    std::vector<DWORD> expected;
    for (const Entry& entry : table) {
        if (avcodec_find_encoder_by_name(entry.encoder) != nullptr) {
            expected.push_back(entry.handler);
        }
    }
    std::vector<DWORD> listed;
    ICINFO info;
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
        EXPECT_TRUE(ICInfo(ICTYPE_VIDEO, expected.front(), &info));
    }
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), &info));
    EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, static_cast<DWORD>(expected.size()), &info));
}

TEST(VideoCompressors, OpenForQueryOrCompressionAndTakeUncompressedFramesOnly)
{
    const DWORD handler = mmioFOURCC('m', 'p', '4', '3'); // case does not matter
    HIC query = ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY);
    if (query == nullptr) {
        GTEST_SKIP() << "the installed libavcodec has no msmpeg4 encoder";
    }
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, handler, ICMODE_DECOMPRESS), nullptr);
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('N', 'O', 'N', 'E'), ICMODE_COMPRESS), nullptr);
    ICINFO info;
    EXPECT_EQ(ICGetInfo(query, &info, sizeof(info)), static_cast<LRESULT>(sizeof(info)));
    EXPECT_EQ(info.fccHandler, mmioFOURCC('M', 'P', '4', '3'));
    // A query handle compresses nothing.
    BITMAPINFOHEADER input = Frame(64, 48);
    EXPECT_EQ(ICCompressGetFormatSize(query, &input), ICERR_BADHANDLE);

    struct Case {
        BITMAPINFOHEADER format;
        LRESULT want;
    };
    const Case cases[] = {
        {Frame(64, 48), ICERR_OK},           {Frame(64, -48), ICERR_OK},
        {Frame(64, 48, 32), ICERR_OK},       {Frame(64, 48, 16), ICERR_BADFORMAT},
        {Frame(64, 48, 8), ICERR_BADFORMAT}, {Frame(64, 48, 24, BI_RLE8), ICERR_BADFORMAT},
        {Frame(63, 48), ICERR_BADFORMAT},    {Frame(0, 48), ICERR_BADFORMAT},
        {Frame(8192, 48), ICERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ICCompressQuery(query, &c.format, nullptr), c.want)
            << c.format.biWidth << "x" << c.format.biHeight << " " << c.format.biBitCount;
    }
    EXPECT_EQ(ICClose(query), ICERR_OK);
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
    EXPECT_EQ(ICCompressFramesInfo(hic, 25, 1, 10000, 100), ICERR_OK);
    std::vector<BYTE> output(static_cast<size_t>(ICCompressGetFormatSize(hic, &input)));
    auto* outputFormat = reinterpret_cast<BITMAPINFOHEADER*>(output.data());
    ASSERT_EQ(ICCompressGetFormat(hic, &input, outputFormat), ICERR_OK);
    EXPECT_EQ(outputFormat->biCompression, mmioFOURCC('X', 'V', 'I', 'D'));
    ASSERT_EQ(ICCompressBegin(hic, &input, outputFormat), ICERR_OK);
    EXPECT_EQ(ICCompressFramesInfo(hic, 30, 1, 10000, 0), ICERR_ERROR); // not while compressing
    std::vector<BYTE> frame(64 * 48 * 3);
    std::vector<BYTE> compressed(ICCompressGetSize(hic, &input, outputFormat));
    std::vector<bool> keys;
    for (int i = 0; i < 6; ++i) {
        for (size_t p = 0; p < frame.size(); ++p) {
            frame[p] = static_cast<BYTE>(p + static_cast<size_t>(i));
        }
        BITMAPINFOHEADER header = *outputFormat;
        DWORD flags = 0;
        const DWORD force = i == 4 ? ICCOMPRESS_KEYFRAME : 0;
        ASSERT_EQ(ICCompress(hic, force, &header, compressed.data(), &input, frame.data(), nullptr, &flags, i,
                             0, ICQUALITY_DEFAULT, nullptr, nullptr),
                  static_cast<DWORD>(ICERR_OK));
        EXPECT_GT(header.biSizeImage, 0u);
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
        reelo::test::ModalRecorder boxes;
        EXPECT_EQ(ICAbout(hic, nullptr), ICERR_OK);
        EXPECT_EQ(ICConfigure(hic, nullptr), ICERR_OK);
        ASSERT_EQ(boxes.Boxes().size(), 2u);
        for (const auto& box : boxes.Boxes()) {
            EXPECT_EQ(box.caption, c.caption);
            EXPECT_NE(box.text.find(c.quality), std::string::npos) << box.text;
        }
        DWORD quality = 0;
        EXPECT_EQ(ICGetDefaultQuality(hic, &quality),
                  c.handler == mmioFOURCC('M', 'P', '4', '3') ? ICERR_OK : ICERR_UNSUPPORTED);
        ICClose(hic);
    }
}
