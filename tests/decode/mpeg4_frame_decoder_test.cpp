// MPEG-4 stored frames with B-VOPs through CFrameDecoder::DecodeChain: stepping to any frame shows
// the picture that lies that many pictures after its key frame in display order, as for H.264.
#include "decode/frame_decoder.h"
#include "tests/support/frame_look_ahead.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Mpeg4Bytes = std::vector<uint8_t>;

std::string Mpeg4TagOf(const Mpeg4Bytes& payload)
{
    for (size_t i = 0; i + 4 < payload.size(); ++i) {
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1 && payload[i + 3] == 0xB6) {
            static const char* kTags[4] = {"MP4I", "MP4P", "MP4B", "MP4S"};
            return kTags[payload[i + 4] >> 6];
        }
    }
    return "MP4I";
}

TEST(Mpeg4FrameDecoderChain, SeekShowsTheDisplayOrderPicture)
{
    using namespace reelo::test;
    constexpr int kCount = 16;
    constexpr int kKeyInterval = 8;
    Mpeg4TestEncoding encoding;
    encoding.keyInterval = kKeyInterval;
    encoding.bFrames = 2;
    encoding.stripVisualObject = true;
    const std::vector<EncodedPicture> pictures = EncodeMpeg4Sequence(64, 48, kCount, encoding);
    if (pictures.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg4 encoder is not available";
    }
    const std::vector<Yv12Picture> display = DecodeMpeg4WithLibavcodec(pictures, false);
    ASSERT_EQ(display.size(), pictures.size());
    std::vector<Mpeg4Bytes> stored;
    for (const EncodedPicture& picture : pictures) {
        stored.push_back(MakeStoredFrame(Mpeg4TagOf(picture.data), 64, 48, picture.data));
    }
    CFrameDecoder decoder;
    for (int n : {5, 8, 0, 15, 3, 12, 9, 7}) {
        SCOPED_TRACE(n);
        // The closed groups of pictures keep their pictures together: the key frame before n in
        // coding order opens the group that holds display picture n.
        int key = n;
        while (key > 0 && Mpeg4TagOf(pictures[static_cast<size_t>(key)].data) != "MP4I") {
            --key;
        }
        Mpeg4Bytes chain;
        for (int i = key; i <= n; ++i) {
            chain.insert(chain.end(), stored[static_cast<size_t>(i)].begin(),
                         stored[static_cast<size_t>(i)].end());
        }
        reelo::test::FrameListLookAhead more(std::vector<Mpeg4Bytes>(stored.begin() + n + 1, stored.end()));
        ASSERT_EQ(decoder.DecodeChain(chain.data(), static_cast<int>(chain.size()), nullptr, TRUE, 0, &more),
                  1);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(header->biSizeImage, display[static_cast<size_t>(n)].pixels.size());
        Yv12Picture shown;
        shown.width = 64;
        shown.height = 48;
        shown.pixels.assign(pixels, pixels + header->biSizeImage);
        EXPECT_GE(ComparePictures(shown, display[static_cast<size_t>(n)]).psnr, 45.0)
            << "not display picture " << n;
    }
}

} // namespace
