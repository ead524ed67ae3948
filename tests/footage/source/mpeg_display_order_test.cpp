// MPEG-1/2 footage through the whole display path: program streams (types 12 and 13) and MPEG-2
// PES streams (type 4, the external decoder interface), opened with their readers, stepped
// through, sought to, reset and shown at the end. Each frame must show its own picture, which is
// held against libavcodec's display-order decode of the same coded pictures (our decoders are not
// bit-exact with it, so the picture shown must be nearest to the wanted one, and close).
#include "decode/frame_decoder.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/frame_payloads.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::FixturePath;
using reelo::test::FootageFixtureOptions;
using reelo::test::Yv12Picture;

constexpr int kFrames = 24;
constexpr int kKeyInterval = 8;

struct MpegFootageCase {
    const char* name;
    int fileType;
    int bFrames;
};

class MpegDisplayOrderTest : public ::testing::TestWithParam<MpegFootageCase> {
protected:
    void SetUp() override
    {
        if (!reelo::test::IsFixtureFramesAvailable(reelo::test::FixtureFrames::Mpeg2)) {
            GTEST_SKIP() << "no MPEG-2 encoder";
        }
        FootageFixtureOptions options;
        options.frames = reelo::test::FixtureFrames::Mpeg2;
        options.frameCount = kFrames;
        options.keyInterval = kKeyInterval;
        options.bFrames = GetParam().bFrames;
        options.width = 176;
        options.height = 144;
        const std::string path = FixturePath(std::string(GetParam().name) + ".mpg");
        ASSERT_TRUE(reelo::test::MakeFootageOfType(GetParam().fileType, path, options).ok);

        // The same coded pictures, decoded by libavcodec in display order.
        std::vector<reelo::test::EncodedPicture> coded;
        for (const reelo::test::MpegPicture& picture : reelo::test::EncodeMpeg2Pictures(
                 kFrames, options.width, options.height, options.keyInterval, options.bFrames)) {
            coded.push_back(reelo::test::EncodedPicture{picture.data, picture.codingType == 1});
        }
        m_display = reelo::test::DecodeMpeg2WithLibavcodec(coded);
        ASSERT_EQ(m_display.size(), static_cast<size_t>(kFrames));

        m_source.reset(CreateFootageReader(GetParam().fileType));
        ASSERT_NE(m_source, nullptr);
        m_source->SetNoWindowMode(TRUE);
        ASSERT_TRUE(m_source->Open(path.c_str()));
        ASSERT_EQ(m_source->GetVideoIndex(0)->GetCount(), kFrames);
    }

    ChannelPlayState& State() { return *m_source->GetChannelState(0); }

    // Shows frame n as a feed does: sets the current frame and decodes it.
    void Show(LONG n)
    {
        State().currentFrame = n;
        m_source->DecodeCurrentFrame(0);
    }

    // The display picture nearest to the one shown (-1 when none is shown) and how near it is.
    std::pair<int, double> Shown()
    {
        CFrameDecoder* decoder = m_source->GetChannelDecoder(0);
        CSingleLock hold(&decoder->GetLock(), TRUE);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder->GetFrame(&header, kOutputFormatYV12);
        if (pixels == nullptr || header == nullptr) {
            return {-1, 0.0};
        }
        Yv12Picture shown;
        shown.width = header->biWidth;
        shown.height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
        shown.pixels.assign(pixels, pixels + header->biSizeImage);
        std::pair<int, double> best{-1, 0.0};
        for (size_t i = 0; i < m_display.size(); ++i) {
            if (m_display[i].width != shown.width || m_display[i].height != shown.height) {
                continue;
            }
            const double psnr = reelo::test::ComparePictures(shown, m_display[i]).psnr;
            if (psnr > best.second) {
                best = {static_cast<int>(i), psnr};
            }
        }
        return best;
    }

    void ExpectPicture(LONG n)
    {
        const auto [nearest, psnr] = Shown();
        EXPECT_EQ(nearest, n) << "the picture shown is not display picture " << n;
        EXPECT_GE(psnr, 40.0);
    }

    std::vector<Yv12Picture> m_display;
    std::unique_ptr<CVideoSource> m_source;
};

TEST_P(MpegDisplayOrderTest, SteppingShowsEachFramesPictureUpToTheLast)
{
    // Key frames at 0, 8 and 16 are stepped onto as playing does; the last frame's picture comes
    // out at the end of the footage.
    for (LONG n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        Show(n);
        EXPECT_EQ(State().authentic, 1);
        ExpectPicture(n);
    }
}

TEST_P(MpegDisplayOrderTest, JumpsAndResetsShowTheFramesPicture)
{
    // Key frames, frames inside a group (key + L), the last frame, backwards and forwards, each
    // followed by a step to the next frame.
    for (LONG n : {0L, 11L, 8L, 23L, 3L, 16L, 21L, 7L, 1L}) {
        SCOPED_TRACE(n);
        Show(n);
        ExpectPicture(n);
        if (n + 1 < kFrames) {
            Show(n + 1);
            ExpectPicture(n + 1);
        }
    }
    // The channel decoder reset in between, as exports and channel changes do.
    for (LONG n : {13L, 8L, 0L, 23L}) {
        SCOPED_TRACE(n);
        Show(n > 0 ? n - 1 : n);
        m_source->ResetChannelDecoder(0);
        Show(n);
        ExpectPicture(n);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, MpegDisplayOrderTest,
                         ::testing::Values(MpegFootageCase{"ProgramStream", kFootageTypeQjx1, 0},
                                           MpegFootageCase{"ProgramStreamBFrames", kFootageTypeQjx1, 2},
                                           MpegFootageCase{"ProgramStreamChecksums", kFootageTypeQjx2, 2},
                                           MpegFootageCase{"PesStream", kFootageTypeMpegStream, 0},
                                           MpegFootageCase{"PesStreamBFrames", kFootageTypeMpegStream, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
