// Exports and stills of footage whose pictures come out of the decoder in display order: each
// exported or saved picture is the picture of its own frame. The pictures are told apart by their
// luma, held against libavcodec's display-order decode of the same coded pictures.
#include "decode/frame_decoder.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/mlhf_file_reader.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_api.h"
#include "player/export/avi_export_dlg.h"
#include "player/export/saved_codec.h"
#include "player/export/still_image.h"
#include "player/export/video_codec.h"
#include "tests/player/export/avi_export_responder.h"
#include "tests/player/export/avi_read_back.h"
#include "tests/support/bframe_footage.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/frame_payloads.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// Both tests encode their footage and decode the exported or saved pictures through FFmpeg
// libraries, so this test binary uses the FFmpeg installation.
REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using platform::ui::ModalRequest;
using reelo::test::Yv12Picture;

// The luma of top-down BGR24 rows (BT.601, studio range, as the decoders' pictures are).
std::vector<double> LumaOfBgr(const std::vector<uint8_t>& bgr, int width, int height)
{
    // Width is cast to size_t before multiplying by height, so a large frame cannot overflow int;
    // bgr must hold at least 3 bytes for each of these pixels, and that is not checked.
    std::vector<double> luma(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < luma.size(); ++i) {
        const double b = bgr[3 * i];
        const double g = bgr[3 * i + 1];
        const double r = bgr[3 * i + 2];
        // White (255, 255, 255) gives 16 + 219.859 * 255 / 256 ≈ 235 and black gives 16, the
        // studio range the decoded YV12 luma uses, so the values compare directly with Yv12Picture
        // pixels.
        luma[i] = 16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0;
    }
    return luma;
}

// The display picture whose luma is nearest (least mean square difference); -1 when no picture
// has the size.
int NearestPicture(const std::vector<double>& luma, int width, int height,
                   const std::vector<Yv12Picture>& display)
{
    // bestError is read only once best is at least 0, so its starting value never wins a
    // comparison.
    int best = -1;
    double bestError = 0.0;
    for (size_t n = 0; n < display.size(); ++n) {
        // Skipping other sizes keeps luma and pixels indexed over the same width * height grid.
        if (display[n].width != width || display[n].height != height) {
            continue;
        }
        double error = 0.0;
        for (size_t i = 0; i < luma.size(); ++i) {
            // A plain sum of squared differences is used: every compared picture has the same
            // pixel count, so it ranks the pictures exactly as the mean square would.
            const double d = luma[i] - display[n].pixels[i];
            error += d * d;
        }
        // The comparison is strict, so on a tie the earlier display index is kept.
        if (best < 0 || error < bestError) {
            best = static_cast<int>(n);
            bestError = error;
        }
    }
    return best;
}

class DisplayOrderExportsTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    // Every lambda these tests install captures locals by reference; clearing the responder here
    // also covers a test that leaves early on a failed ASSERT.
    void TearDown() override { platform::ui::SetModalResponder({}); }
};

// An AVI export of footage with B-frames converts every frame, the first and the last among them,
// each with its own picture.
TEST_F(DisplayOrderExportsTest, AviExportOfFootageWithBFramesHasEveryFramesOwnPicture)
{
    if (GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')).IsEmpty()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    reelo::test::BFrameFootageOptions options;
    // A key every 10 frames and 2 B-frames over 20 frames make coded order differ from display
    // order in both groups, which is the case under test.
    options.encoding.keyInterval = 10;
    options.encoding.bFrames = 2;
    options.encoding.profile = "main";
    options.frameCount = 20;
    const std::string folder = reelo::test::UniqueScratchSubfolder("order_export");
    const reelo::test::BFrameFootage footage = reelo::test::MakeBFrameMlhfFootage(folder + "/b.mjp", options);
    if (!footage.ok) {
        GTEST_SKIP() << "no H.264 encoder";
    }
    ASSERT_EQ(footage.display.size(), 20u);
    // Huffyuv is lossless, so the read-back pictures keep the luma the nearest-picture match
    // depends on.
    SaveCodecChoice(GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')), mmioFOURCC('H', 'F', 'Y', 'U'), 100,
                    FALSE);
    CMlhfFileReader reader(FALSE);
    reader.SetNoWindowMode(TRUE);
    ASSERT_TRUE(reader.Open(footage.path.c_str()));
    ASSERT_EQ(reader.GetVideoIndex(0)->GetCount(), 20);

    AVIExportRequest request;
    request.source = &reader;
    request.index = reader.GetVideoIndex(0);
    request.first = 0;
    // first and last are both inclusive: 0..19 is all 20 frames, the count asserted on the reader
    // above and on the read-back below.
    request.last = 19;
    request.width = options.width;
    request.height = options.height;
    ASSERT_TRUE(reelo::test::ExportedThroughAviDialog(request, folder, "b.avi"));
    const std::string path = folder + "/b.avi";

    const reelo::test::AviReadBack back = reelo::test::ReadAviBack(path);
    ASSERT_TRUE(back.opened);
    ASSERT_EQ(back.videoPts.size(), 20u);
    ASSERT_EQ(back.width, options.width);
    ASSERT_EQ(back.height, options.height);
    for (size_t n = 0; n < 20; ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> picture = reelo::test::DecodeAviPicture(path, n);
        // 3 bytes per pixel of BGR24, e.g. 160 x 120 x 3 = 57600 bytes for a 160 x 120 frame.
        ASSERT_EQ(picture.size(), static_cast<size_t>(options.width * options.height * 3));
        // A frame exported with a neighbour's picture would match that neighbour's index instead
        // of n.
        EXPECT_EQ(NearestPicture(LumaOfBgr(picture, options.width, options.height), options.width,
                                 options.height, footage.display),
                  static_cast<int>(n));
    }
}

// A still saved from program-stream footage is the picture of the frame shown: a key frame, a
// frame inside its group and the last frame.
TEST_F(DisplayOrderExportsTest, StillOfProgramStreamFootageIsTheFramesOwnPicture)
{
    if (!reelo::test::IsFixtureFramesAvailable(reelo::test::FixtureFrames::Mpeg2)) {
        GTEST_SKIP() << "no MPEG-2 encoder";
    }
    const reelo::test::FootageFixtureOptions options = reelo::test::Mpeg2FootageOptions(16, 8, 2);
    const std::string folder = reelo::test::FreshScratchSubfolder("order_still");
    const reelo::test::FootageFixture fixture = reelo::test::MakeQjx1Footage(folder + "/ps.mpg", options);
    ASSERT_TRUE(fixture.ok);
    std::vector<reelo::test::EncodedPicture> coded;
    for (const reelo::test::MpegPicture& picture : reelo::test::EncodeMpeg2Pictures(
             16, options.width, options.height, options.keyInterval, options.bFrames)) {
        // Pictures of coding type 1 are flagged as key pictures for the reference decode.
        coded.push_back(reelo::test::EncodedPicture{picture.data, picture.codingType == 1});
    }
    const std::vector<Yv12Picture> display = reelo::test::DecodeMpeg2WithLibavcodec(coded);
    ASSERT_EQ(display.size(), 16u);

    std::unique_ptr<CVideoSource> source(CreateFootageReader(kFootageTypeQjx1));
    ASSERT_NE(source, nullptr);
    source->SetNoWindowMode(TRUE);
    ASSERT_TRUE(source->Open(fixture.path.c_str()));
    InstallStillWriters();
    // Frame 0 is a key frame, 5 lies inside its group, and 15 is the last of the 16 frames.
    for (LONG n : {0L, 5L, 8L, 15L}) {
        SCOPED_TRACE(n);
        // The position must be set before DecodeCurrentFrame, so the still is taken from the
        // picture decoded for frame n.
        source->GetChannelState(0)->currentFrame = n;
        source->DecodeCurrentFrame(0);
        const std::string path = folder + "/still" + std::to_string(n) + ".bmp";
        platform::ui::SetModalResponder([&](const ModalRequest& request) {
            if (request.type == platform::ui::kFileSaveRequest) {
                SetWindowTextA(request.window, path.c_str());
                return IDOK;
            }
            return IDOK;
        });
        ASSERT_TRUE(SaveFrameSnapshot(source.get(), "BMP (*.bmp)|*.bmp|", FALSE, 0, "bmp", FALSE));
        platform::ui::SetModalResponder({});
        std::ifstream in(path, std::ios::binary);
        // A missing file reads as empty, so loadFromData fails and the assertion below stops the
        // test.
        const std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
        QImage image;
        ASSERT_TRUE(image.loadFromData(file.data(), static_cast<int>(file.size())));
        image = image.convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(image.width(), options.width);
        ASSERT_EQ(image.height(), options.height);
        std::vector<uint8_t> bgr;
        // Rows are copied one by one because QImage pads each scan line to a 4-byte boundary, so
        // the buffer is not one packed block.
        for (int y = 0; y < image.height(); ++y) {
            const uchar* row = image.constScanLine(y);
            bgr.insert(bgr.end(), row, row + 3 * image.width());
        }
        // Format_RGB888 keeps R, G, B in memory order: turn it into B, G, R.
        for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
            std::swap(bgr[i], bgr[i + 2]);
        }
        // The file's picture is held against the same libavcodec reference, so a still taken from
        // a neighbouring frame fails here.
        EXPECT_EQ(NearestPicture(LumaOfBgr(bgr, options.width, options.height), options.width, options.height,
                                 display),
                  static_cast<int>(n));
    }
}

} // namespace
