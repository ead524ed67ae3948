// The AVI export as the operator runs it: the export dialog with its "Add burned in OSD" box, the
// pictures in the exported file, and the messages of a destination that cannot be written.
#include "player/export/avi_export_dlg.h"

#include "platform/avifile/avifile.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_api.h"
#include "player/export/saved_codec.h"
#include "player/export/still_image.h"
#include "player/export/video_codec.h"
#include "tests/player/export/avi_read_back.h"
#include "tests/support/player_timed_export_source.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::ui::ModalRequest;

constexpr LONG kCaptionTestWidth = 320;
constexpr LONG kCaptionTestHeight = 240;
constexpr LONG kCaptionTestFrames = 6;

// Dark 320 x 240 frames 40 ms apart, each a gentle gradient of its own, and no audio.
class CaptionTestSource : public reelo::test::TimedExportSource {
public:
    CaptionTestSource() : TimedExportSource(kCaptionTestFrames) {}

    static BITMAPINFOHEADER Header()
    {
        return MakeRgb24Header(kCaptionTestWidth, kCaptionTestHeight,
                               kCaptionTestWidth * kCaptionTestHeight * 3);
    }
    // Bottom-up BGR rows (960 bytes each: no padding).
    static std::vector<BYTE> Picture(LONG frame)
    {
        std::vector<BYTE> bits(static_cast<size_t>(kCaptionTestWidth * kCaptionTestHeight * 3));
        for (LONG y = 0; y < kCaptionTestHeight; ++y) {
            for (LONG x = 0; x < kCaptionTestWidth; ++x) {
                BYTE* pixel = bits.data() + (static_cast<size_t>(y) * kCaptionTestWidth + x) * 3;
                pixel[0] = static_cast<BYTE>(30 + x / 16);
                pixel[1] = static_cast<BYTE>(30 + y / 16);
                pixel[2] = static_cast<BYTE>(30 + frame * 4);
            }
        }
        return bits;
    }

protected:
    bool DrawFrame(LONG frame, BITMAPINFOHEADER& header, std::vector<BYTE>& bits) override
    {
        header = Header();
        bits = Picture(frame);
        return true;
    }
};

// Bottom-up rows of `stride` bytes as top-down rows of width x 3 bytes.
std::vector<uint8_t> TopDown(const std::vector<BYTE>& bottomUp, size_t stride)
{
    std::vector<uint8_t> rows;
    for (LONG y = kCaptionTestHeight - 1; y >= 0; --y) {
        const BYTE* row = bottomUp.data() + stride * static_cast<size_t>(y);
        rows.insert(rows.end(), row, row + kCaptionTestWidth * 3);
    }
    return rows;
}

// The first `rows` rows of a top-down picture.
std::vector<uint8_t> Band(const std::vector<uint8_t>& picture, int rows)
{
    return std::vector<uint8_t>(picture.begin(), picture.begin() + rows * kCaptionTestWidth * 3);
}

AVIExportRequest CaptionTestRequest()
{
    AVIExportRequest request;
    request.first = 0;
    request.last = kCaptionTestFrames - 1;
    request.index = reinterpret_cast<CVideoIndex*>(1); // only tested for null: the source has the records
    request.width = kCaptionTestWidth;
    request.height = kCaptionTestHeight;
    request.frameRate = 25.0;
    request.defaultName = "cam1.avi";
    request.siteName = "Depot";
    request.cameraName = "Gate";
    return request;
}

bool UseHuffyuv()
{
    const CString name = GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U'));
    if (name.IsEmpty()) {
        return false;
    }
    SaveCodecChoice(name, mmioFOURCC('H', 'F', 'Y', 'U'), 100, FALSE);
    return true;
}

class AVIExportOperatorTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    void TearDown() override
    {
        platform::ui::SetModalResponder({});
        platform::avifile::FailWritesPastForTests("", 0);
    }

    // Runs the export dialog as the operator: the file dialog answered with path, the burned-in
    // caption box set as given (checked: left as it opens), "Create AVI", every message box OK.
    // Returns the message boxes shown; *openedChecked tells how the box opened.
    std::vector<ModalRequest> Export(const std::string& path, bool osd, bool* openedChecked = nullptr)
    {
        std::vector<ModalRequest> boxes;
        platform::ui::SetModalResponder([&](const ModalRequest& request) {
            if (request.kind == ModalRequest::Kind::MessageBox) {
                boxes.push_back(request);
                return IDOK;
            }
            if (request.type == platform::ui::kFileSaveRequest) {
                SetWindowTextA(request.window, path.c_str());
                return IDOK;
            }
            HWND dialog = request.window;
            HWND box = GetDlgItem(dialog, CAVIExportDlg::kOsdCheckId);
            if (openedChecked != nullptr) {
                *openedChecked = SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
            }
            if (!osd) {
                SendMessageA(box, BM_SETCHECK, BST_UNCHECKED, 0);
            }
            SendMessageA(dialog, WM_COMMAND, CAVIExportDlg::kCreateAviId, 0);
            return platform::ui::kModalNoAnswer; // runs until the worker's end command closes it
        });
        CAVIExportDlg dialog(CaptionTestRequest());
        dialog.SetSource(std::make_unique<CaptionTestSource>());
        EXPECT_EQ(dialog.DoModal(), IDOK);
        platform::ui::SetModalResponder({});
        return boxes;
    }
};

// "Add burned in OSD", checked when the dialog opens, draws the frame's caption into the exported
// pictures as a still of the frame draws it; unchecked, the pictures are the frames as decoded.
TEST_F(AVIExportOperatorTest, TheBurnedInCaptionIsTheStillImageCaptionOfTheFrame)
{
    if (!UseHuffyuv()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    constexpr LONG kFrame = 3;
    constexpr int kBandRows = 48; // the caption's two lines and the rows beneath them
    const CString time =
        reelo::test::TimedExportSource::FrameTime(kFrame).GetOleDateTime().Format(0, LANG_USER_DEFAULT);
    CString caption;
    caption.Format("[Site Name] Depot      [Camera] Gate\r\n[Timestamp] %s", time.GetString());
    const BITMAPINFOHEADER header = CaptionTestSource::Header();
    const std::vector<BYTE> plain = CaptionTestSource::Picture(kFrame);
    BITMAPINFOHEADER stillHeader{};
    std::vector<BYTE> still;
    // A picture of up to 480 lines takes the two-line caption, drawn with size parameter 8.
    ASSERT_TRUE(RenderCaptionedFrame(&header, plain.data(), caption, 8, stillHeader, still));
    ASSERT_EQ(stillHeader.biWidth, kCaptionTestWidth);
    ASSERT_EQ(stillHeader.biHeight, kCaptionTestHeight);
    const std::vector<uint8_t> stillBand = Band(TopDown(still, kCaptionTestWidth * 3), kBandRows);
    const std::vector<uint8_t> plainBand = Band(TopDown(plain, kCaptionTestWidth * 3), kBandRows);
    // The caption is there to be seen: the band differs clearly from the plain picture.
    ASSERT_LT(reelo::test::PictureRatio(stillBand, plainBand), 20.0);

    const struct {
        bool osd;
        const std::vector<uint8_t>& band;
    } cases[] = {{true, stillBand}, {false, plainBand}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.osd ? "burned in" : "not burned in");
        const std::string path = reelo::test::UniqueScratchSubfolder("osd") + "/export.avi";
        bool openedChecked = false;
        const std::vector<ModalRequest> boxes = Export(path, c.osd, &openedChecked);
        EXPECT_TRUE(openedChecked);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "The selected footage has been successfully exported.");
        const std::vector<uint8_t> exported = reelo::test::DecodeAviPicture(path, kFrame);
        ASSERT_EQ(exported.size(), static_cast<size_t>(kCaptionTestWidth * kCaptionTestHeight * 3));
        EXPECT_GT(reelo::test::PictureRatio(Band(exported, kBandRows), c.band), 30.0);
    }
}

// A destination that cannot be created, and one that fails part-way (a full disc): the operator is
// told once that the destination could not be exported to, is asked nothing about single frames,
// and no file is left.
TEST_F(AVIExportOperatorTest, ADestinationThatCannotBeWrittenIsReportedOnceAndLeavesNoFile)
{
    if (!UseHuffyuv()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    for (bool partWay : {false, true}) {
        SCOPED_TRACE(partWay ? "fails part-way" : "cannot be created");
        const std::string folder = reelo::test::UniqueScratchSubfolder("unwritable");
        std::string path;
        if (partWay) {
            path = folder + "/export.avi";
            // Room for the headers and not much more: the disc fills during the first frames.
            platform::avifile::FailWritesPastForTests(path, 16384 + 40000);
        } else {
            std::ofstream(folder + "/blocker") << "a file where the folder should be";
            path = folder + "/blocker/export.avi";
        }
        const std::vector<ModalRequest> boxes = Export(path, true);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text,
                  "A selected destination(s) could not be exported to.  Please check your settings.");
        EXPECT_FALSE(std::filesystem::exists(folder + "/export.avi"));
        EXPECT_FALSE(std::filesystem::is_directory(folder + "/blocker"));
        platform::avifile::FailWritesPastForTests("", 0);
    }
}

} // namespace
