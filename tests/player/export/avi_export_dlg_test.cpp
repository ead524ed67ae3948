/*
 * Tests the AVI export dialog and its helpers: the order and wording of the settings checks, which
 * installed codecs are offered, how a saved codec choice is resolved, and how the running dialog
 * behaves. Every modal dialog and message box is answered by a callback installed with
 * SetModalResponder, and the fixture clears that callback on teardown. The dialog reads its frames
 * from MemorySource instead of recorded video. MemorySource's failAt and cancelAt make a chosen
 * frame fail or trigger Cancel. Tests that really export skip when Huffyuv is missing, then read
 * the written AVI back to check frame count, rate and text.
 */
#include "player/export/avi_export_dlg.h"

#include "core/language_texts.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/modal_responder.h"
#include "platform/win32/path_map.h"
#include "player/export/choose_codec_dlg.h"
#include "player/export/saved_codec.h"
#include "player/export/video_codec.h"
#include "tests/player/export/avi_export_responder.h"
#include "tests/player/export/avi_read_back.h"
#include "tests/support/player_timed_export_source.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::ui::ModalRequest;

// Twelve 64 x 48 frames 40 ms apart and no audio; every frame a flat grey of its number.
class MemorySource : public reelo::test::TimedExportSource {
public:
    // RequestOf turns this into the range 0..11, and a complete export must read back exactly this
    // many frames.
    static constexpr LONG kFrames = 12;

    MemorySource() : TimedExportSource(kFrames) {}

    // The default -1 matches no frame of the 0..11 range, so no frame fails unless a test sets it.
    LONG failAt = -1; // this frame cannot be read
    // The operator presses Cancel while this frame is exported: the frame is held until the export
    // is asked to stop.
    LONG cancelAt = -1;
    // Must be set before DoModal whenever cancelAt is used; while it is null, cancelAt has no
    // effect.
    CAVIExportDlg* dialog = nullptr;

protected:
    // Returning false is how a frame that cannot be converted is produced; the tests check what
    // the dialog then asks and writes.
    bool DrawFrame(LONG frame, BITMAPINFOHEADER& header, std::vector<BYTE>& bits) override
    {
        if (frame == failAt) {
            return false;
        }
        // Cancel is pressed from inside the frame's own draw, so the export is certainly still at
        // frame cancelAt when the press arrives.
        if (frame == cancelAt && dialog != nullptr) {
            reelo::test::PressCancelDuringExport(*dialog);
        }
        header = MakeRgb24Header(64, 48);
        // 64 x 48 x 3 = 9216 bytes; each row is 192 bytes, a multiple of 4, so there is no
        // padding. The grey level runs up to 11 x 10 = 110, which fits in a byte.
        bits.assign(64 * 48 * 3, static_cast<BYTE>(frame * 10));
        return true;
    }
};

// Covers every frame of MemorySource at the given rate. The size equals the source's frames, so
// "Original Size" and the recorded size agree.
AVIExportRequest RequestOf(double rate)
{
    AVIExportRequest request;
    request.first = 0;
    request.last = MemorySource::kFrames - 1;
    request.index = reinterpret_cast<CVideoIndex*>(1); // only tested for null: the source has the records
    request.width = 64;
    request.height = 48;
    request.frameRate = rate;
    // The site and camera names come back in the exported text that the Create AVI test checks.
    request.defaultName = "cam1.avi";
    request.siteName = "Depot";
    request.cameraName = "Gate";
    return request;
}

// The export tests save this codec as the choice, so they skip when no name is found for HFYU.
bool HasHuffyuv()
{
    return !GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')).IsEmpty();
}

} // namespace

// Problems are reported one at a time, in this order: file name, codec, width, height. For
// example, the first case also has a width of 0 yet gives NoFileName, and 2048 x 0 gives Height
// because that width passes. The limits 1 and 2048 are inclusive and 2049 fails. With userDefined
// false, the size is not checked at all, so 0 x 5000 passes.
TEST(AVIExportSettings, AreCheckedInOrderWithAMessageEach)
{
    struct Case {
        const char* file;
        const char* codec;
        bool userDefined;
        LONG width, height;
        AVIExportProblem want;
    };
    const Case cases[] = {
        {"", "Codec", true, 0, 0, AVIExportProblem::NoFileName},
        {"a.avi", "", true, 0, 0, AVIExportProblem::NoCodec},
        {"a.avi", "Codec", true, 0, 100, AVIExportProblem::Width},
        {"a.avi", "Codec", true, 2049, 100, AVIExportProblem::Width},
        {"a.avi", "Codec", true, 2048, 0, AVIExportProblem::Height},
        {"a.avi", "Codec", true, 100, 2049, AVIExportProblem::Height},
        {"a.avi", "Codec", true, 1, 2048, AVIExportProblem::None},
        {"a.avi", "Codec", false, 0, 5000, AVIExportProblem::None}, // "Original Size": any size
    };
    for (const Case& c : cases) {
        // The streamed fields identify which case failed.
        EXPECT_EQ(ValidateAVIExportSettings(c.file, c.codec, c.userDefined, c.width, c.height), c.want)
            << c.file << "|" << c.codec << "|" << c.width << "x" << c.height;
    }
    EXPECT_STREQ(AVIExportProblemText(AVIExportProblem::NoFileName).GetString(),
                 "Please select a file name.");
    EXPECT_STREQ(AVIExportProblemText(AVIExportProblem::Width).GetString(),
                 "Please ensure the width value is between 1 to 2048.");
    EXPECT_STREQ(AVIExportProblemText(AVIExportProblem::Height).GetString(),
                 "Please ensure the height value is between 1 to 2048.");
    // A missing codec has a message about the codec, not about the size.
    const CString noCodec = AVIExportProblemText(AVIExportProblem::NoCodec);
    // The codec message is checked by what it mentions rather than by its exact text.
    EXPECT_GE(noCodec.Find("codec"), 0) << noCodec.GetString();
    EXPECT_LT(noCodec.Find("size"), 0) << noCodec.GetString();
}

// The name cases show containment matching: "Xvid MPEG-4 Codec" is offered but bare "xvid" is not,
// and MPEG-4 V3 is offered while V2 is not. Then GetOfferedVideoCodecs must match
// EnumerateVideoCodecs in count and order. The quality flag must be set exactly for the MP43 and
// XVID handlers.
TEST(AVIExportCodecs, TheOfferedCodecsAreTheInstalledOnesOfTheFiveKinds)
{
    struct Case {
        const char* name;
        bool offered;
    };
    const Case cases[] = {
        {"Huffyuv Lossless Codec", true},
        {"HUFFYUV v2.1", true},
        {"Microsoft Video 1", true},
        {"Cinepak Codec", true},
        {"Microsoft MPEG-4 Video Codec V3", true},
        {"Xvid MPEG-4 Codec", true},
        {"xvid", false},
        {"Microsoft MPEG-4 Video Codec V2", false},
        {"Intel IYUV codec", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOfferedCodecName(c.name), c.offered) << c.name;
    }
    OfferedCodecs offered;
    GetOfferedVideoCodecs(offered);
    CStringArray names;
    CDWordArray handlers;
    CDWordArray flags;
    // Equal counts make the index i valid in both lists in the loop below.
    EXPECT_EQ(EnumerateVideoCodecs(names, handlers, flags), static_cast<int>(offered.names.GetSize()));
    for (INT_PTR i = 0; i < offered.names.GetSize(); ++i) {
        EXPECT_STREQ(offered.names[i].GetString(), names[i].GetString());
        EXPECT_EQ(offered.qualityFlags[i] != 0, handlers[i] == mmioFOURCC('M', 'P', '4', '3') ||
                                                    handlers[i] == mmioFOURCC('X', 'V', 'I', 'D'));
    }
}

// The saved name is matched to the installed codecs by containment, regardless of case; a name
// that matches none makes the first offered codec the saved choice.
TEST(AVIExportCodecs, TheSavedCodecFallsBackToTheFirstOfferedOne)
{
    OfferedCodecs offered;
    GetOfferedVideoCodecs(offered);
    if (offered.names.GetSize() == 0) {
        GTEST_SKIP() << "no codec of the table is installed";
    }
    // This runs only when Xvid is installed. The saved "xvid" resolves to the installed full name,
    // and because quality support is TRUE the label gets "(Quality:60)".
    const bool hasXvid = !GetVideoCodecName(mmioFOURCC('X', 'V', 'I', 'D')).IsEmpty();
    if (hasXvid) {
        SaveCodecChoice("xvid", mmioFOURCC('X', 'V', 'I', 'D'), 60, TRUE);
        EXPECT_STREQ(GetSavedCodecName().GetString(), "Xvid MPEG-4 Codec");
        EXPECT_STREQ(CChooseCodecDlg::FormatCodecLabel().GetString(), "Xvid MPEG-4 Codec (Quality:60)");
    }
    // This name matches no installed codec, so the name, FourCC and quality flag all become those
    // of offered[0]. The saved quality of 70 is kept.
    SaveCodecChoice("Some Other Codec", mmioFOURCC('A', 'B', 'C', 'D'), 70, FALSE);
    EXPECT_STREQ(GetSavedCodecName().GetString(), offered.names[0].GetString());
    CString lower = offered.names[0];
    lower.MakeLower();
    EXPECT_EQ(GetSavedCodecFcc(), offered.handlers[0]);
    EXPECT_EQ(GetSavedCodecQuality(), 70u);
    EXPECT_EQ(GetSavedCodecQualitySupport(), offered.qualityFlags[0] != 0 ? TRUE : FALSE);
    // The label: the name alone without quality support.
    SaveCodecChoice(offered.names[0], offered.handlers[0], 70, FALSE);
    EXPECT_STREQ(CChooseCodecDlg::FormatCodecLabel().GetString(), offered.names[0].GetString());
}

// A Qt application must exist before any dialog runs. TearDown clears the responder so that a
// callback holding a finished test's locals is never called later.
class AVIExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    void TearDown() override { platform::ui::SetModalResponder({}); }
};

TEST_F(AVIExportDialogTest, CancellingTheFileDialogClosesTheExportDialog)
{
    int fileDialogs = 0;
    // The save dialog is cancelled. Every other request gets kModalNoAnswer, so those windows run
    // unanswered.
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        if (request.type == platform::ui::kFileSaveRequest) {
            ++fileDialogs;
            return IDCANCEL;
        }
        return platform::ui::kModalNoAnswer; // the export dialog runs as it would for the operator
    });
    CAVIExportDlg dialog(RequestOf(25.0));
    dialog.SetSource(std::make_unique<MemorySource>());
    // With no file chosen, the dialog ends as cancelled, the save dialog was asked for once, no
    // worker is running and no file name is kept.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(fileDialogs, 1);
    EXPECT_FALSE(dialog.IsRunning());
    EXPECT_TRUE(dialog.GetFileName().IsEmpty());
}

// "Create AVI" with a bad size shows the width message; with a good one the worker exports the
// range at the feed's rate, the dialog shows the result and closes.
TEST_F(AVIExportDialogTest, CreateAviValidatesThenExportsAndReportsTheResult)
{
    if (!HasHuffyuv()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    // Huffyuv at quality 100 with no quality support; the same choice is saved in each export test
    // below.
    SaveCodecChoice(GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')), mmioFOURCC('H', 'F', 'Y', 'U'), 100,
                    FALSE);
    // A unique folder per run keeps files from earlier runs from mattering.
    const std::string path = reelo::test::UniqueScratchSubfolder("dialog") + "/export.avi";
    std::vector<std::string> boxes;
    // The export dialog: a width of 0 first, then the size as recorded; it runs until the worker's
    // end command closes it.
    platform::ui::SetModalResponder(reelo::test::AviExportResponder(path, &boxes, [](HWND dialog) {
        SendMessageA(dialog, WM_COMMAND, CAVIExportDlg::kUserDefineId, 0);
        SetWindowTextA(GetDlgItem(dialog, CAVIExportDlg::kWidthEditId), "0");
        SendMessageA(dialog, WM_COMMAND, CAVIExportDlg::kCreateAviId, 0);
        SendMessageA(dialog, WM_COMMAND, CAVIExportDlg::kOriginalSizeId, 0);
        SendMessageA(dialog, WM_COMMAND, CAVIExportDlg::kCreateAviId, 0);
    }));
    CAVIExportDlg dialog(RequestOf(12.5));
    dialog.SetSource(std::make_unique<MemorySource>());
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Please ensure the width value is between 1 to 2048.");
    EXPECT_EQ(boxes[1], "The selected footage has been successfully exported.");
    EXPECT_EQ(dialog.GetLastResult(), AVExportResult::Succeeded);

    const reelo::test::AviReadBack back = reelo::test::ReadAviBack(path);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.videoPts.size(), static_cast<size_t>(MemorySource::kFrames));
    // 12.5 is compared as a fraction: num/den must equal 25/2, cross-multiplied so no
    // floating-point comparison is needed.
    EXPECT_EQ(back.frameRate.num * 2, back.frameRate.den * 25); // 12.5 frames per second
    ASSERT_FALSE(back.texts.empty());
    // rfind at position 0 is a prefix test, because the timestamp after it varies.
    EXPECT_EQ(back.texts.front().rfind("[Site Name] Depot      [Camera] Gate       [Timestamp] ", 0), 0u)
        << back.texts.front();
}

// For each offered codec, the codec is saved with quality 40 and its own quality flag. The choose
// dialog is opened, and the responder reads the slider and value text before pressing OK.
TEST_F(AVIExportDialogTest, ChooseCodecHidesTheQualityOfCodecsWithoutOneAndSavesTheChoice)
{
    OfferedCodecs offered;
    GetOfferedVideoCodecs(offered);
    if (offered.names.GetSize() == 0) {
        GTEST_SKIP() << "no codec of the table is installed";
    }
    for (INT_PTR i = 0; i < offered.names.GetSize(); ++i) {
        SCOPED_TRACE(offered.names[i].GetString());
        SaveCodecChoice(offered.names[i], offered.handlers[i], 40, offered.qualityFlags[i] != 0);
        bool sliderVisible = false;
        CString value;
        platform::ui::SetModalResponder([&](const ModalRequest& request) {
            const HWND slider = GetDlgItem(request.window, CChooseCodecDlg::kQualitySliderId);
            // Visibility is read from the style bits of the slider as the dialog set them.
            sliderVisible = (static_cast<DWORD>(GetWindowLongA(slider, GWL_STYLE)) & WS_VISIBLE) != 0;
            char text[16] = {};
            GetWindowTextA(GetDlgItem(request.window, CChooseCodecDlg::kQualityValueId), text, sizeof(text));
            value = text;
            return IDOK;
        });
        CChooseCodecDlg dialog;
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_STREQ(dialog.GetSelectedName().GetString(), offered.names[i].GetString());
        const bool quality = offered.qualityFlags[i] != 0;
        EXPECT_EQ(sliderVisible, quality);
        // The value box shows the saved 40 only for a codec with quality support, and is empty
        // otherwise.
        EXPECT_STREQ(value.GetString(), quality ? "40" : "");
        EXPECT_EQ(GetSavedCodecQualitySupport(), quality ? TRUE : FALSE);
        EXPECT_EQ(GetSavedCodecFcc(), offered.handlers[i]);
    }
}

// A frame that cannot be converted: the dialog asks on its own thread; Cancel there ends the
// export as cancelled, keeping the frames written in a file named as partial; OK goes on without
// the frame.
TEST_F(AVIExportDialogTest, AFrameThatCannotBeConvertedIsAskedAboutOnTheDialogsThread)
{
    if (!HasHuffyuv()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    SaveCodecChoice(GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')), mmioFOURCC('H', 'F', 'Y', 'U'), 100,
                    FALSE);
    struct Case {
        int answer;
        const char* result;
        size_t frames;
    };
    // With frame 5 failing: Cancel keeps frames 0..4, which makes 5 frames in the partial file. OK
    // skips frame 5, which leaves 11 of the 12 frames.
    const Case cases[] = {{IDCANCEL, "Export Cancelled", 5},
                          {IDOK, "The selected footage has been successfully exported.", 11}};
    for (const Case& c : cases) {
        // A new folder per case keeps the partial file name from being taken by the previous case.
        const std::string folder = reelo::test::UniqueScratchSubfolder("question");
        const std::string path = folder + "/export.avi";
        const std::string partial = folder + "/export (partial).avi";
        std::vector<std::string> boxes;
        platform::ui::SetModalResponder(
            reelo::test::AviExportResponder(path, &boxes, {}, [&c](const std::string& text) {
                // Only the frame question gets the case's answer; the closing result box is
                // answered OK.
                return text.rfind("The current frame cannot be converted.", 0) == 0 ? c.answer : IDOK;
            }));
        auto source = std::make_unique<MemorySource>();
        source->failAt = 5;
        CAVIExportDlg dialog(RequestOf(25.0));
        dialog.SetSource(std::move(source));
        EXPECT_EQ(dialog.DoModal(), IDOK);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0],
                  "The current frame cannot be converted. Would you like to convert the remaining frames?");
        const bool cancelled = c.answer == IDCANCEL;
        // A cancelled export adds the partial file's path to the result message; a completed one
        // shows the message alone.
        EXPECT_EQ(boxes[1], cancelled
                                ? std::string(c.result) +
                                      "\n\nWhat was exported so far was kept in a partial file:\n" + partial
                                : std::string(c.result));
        // Exactly one of the two names exists: the chosen name after success, the partial name
        // after Cancel.
        EXPECT_EQ(std::filesystem::exists(path), !cancelled);
        EXPECT_EQ(std::filesystem::exists(partial), cancelled);
        const reelo::test::AviReadBack back = reelo::test::ReadAviBack(cancelled ? partial : path);
        ASSERT_TRUE(back.opened);
        EXPECT_EQ(back.videoPts.size(), c.frames);
    }
}

// Cancel pressed while the export runs: the operator is told "Export Cancelled" and where the frames
// exported so far went; no file is left under the chosen name (nor an earlier file's name taken),
// so a cancelled export never passes for a complete one.
TEST_F(AVIExportDialogTest, CancelDuringTheExportSaysSoAndKeepsTheFramesOnlyAsAPartialFile)
{
    if (!HasHuffyuv()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    SaveCodecChoice(GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')), mmioFOURCC('H', 'F', 'Y', 'U'), 100,
                    FALSE);
    // When "export (partial).avi" already exists, the partial file must take "(partial 2)" and
    // leave the earlier file's contents untouched.
    for (bool earlierPartial : {false, true}) {
        SCOPED_TRACE(earlierPartial ? "a partial file of that name exists" : "no partial file yet");
        const std::string folder = reelo::test::UniqueScratchSubfolder("cancel");
        const std::string path = folder + "/export.avi";
        const std::string earlier = folder + "/export (partial).avi";
        if (earlierPartial) {
            // The temporary stream is flushed and closed at the end of the statement, before the
            // export starts.
            std::ofstream(earlier) << "an earlier partial export";
        }
        const std::string partial = earlierPartial ? folder + "/export (partial 2).avi" : earlier;
        std::vector<std::string> boxes;
        platform::ui::SetModalResponder(reelo::test::AviExportResponder(path, &boxes));
        auto source = std::make_unique<MemorySource>();
        // Frames 0..5 are written before the cancel at frame 6, so the partial file holds between
        // 6 and 11 frames.
        source->cancelAt = 6;
        // The raw pointer is kept because ownership of the source passes to the dialog. The dialog
        // pointer must be set before DoModal so that DrawFrame can press Cancel.
        MemorySource* held = source.get();
        {
            CAVIExportDlg dialog(RequestOf(25.0));
            held->dialog = &dialog;
            dialog.SetSource(std::move(source));
            // Cancel during the export returns IDCANCEL, whereas Cancel at the frame question
            // returns IDOK.
            EXPECT_EQ(dialog.DoModal(), IDCANCEL);
            EXPECT_EQ(dialog.GetLastResult(), AVExportResult::Cancelled);
        }
        platform::ui::SetModalResponder({});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  "Export Cancelled\n\nWhat was exported so far was kept in a partial file:\n" + partial);
        EXPECT_FALSE(std::filesystem::exists(path));
        const reelo::test::AviReadBack back = reelo::test::ReadAviBack(partial);
        ASSERT_TRUE(back.opened);
        EXPECT_GE(back.videoPts.size(), 6u);
        EXPECT_LT(back.videoPts.size(), static_cast<size_t>(MemorySource::kFrames));
        if (earlierPartial) {
            std::ifstream in(earlier);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                      "an earlier partial export");
        }
    }
}

// An export cancelled before its first frame was written (the operator ends it at the question
// about that frame) leaves no file at all: there is nothing to tell of but the cancel.
TEST_F(AVIExportDialogTest, AnExportCancelledBeforeAnyFrameLeavesNoFile)
{
    if (!HasHuffyuv()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    SaveCodecChoice(GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')), mmioFOURCC('H', 'F', 'Y', 'U'), 100,
                    FALSE);
    const std::string folder = reelo::test::UniqueScratchSubfolder("cancel-empty");
    const std::string path = folder + "/export.avi";
    std::vector<std::string> boxes;
    platform::ui::SetModalResponder(
        reelo::test::AviExportResponder(path, &boxes, {}, [](const std::string& text) {
            return text.rfind("The current frame cannot be converted.", 0) == 0 ? IDCANCEL : IDOK;
        }));
    auto source = std::make_unique<MemorySource>();
    // The very first frame fails, so Cancel at the question comes before anything is written.
    source->failAt = 0;
    CAVIExportDlg dialog(RequestOf(25.0));
    dialog.SetSource(std::move(source));
    EXPECT_EQ(dialog.DoModal(), IDOK);
    platform::ui::SetModalResponder({});
    ASSERT_EQ(boxes.size(), 2u);
    // With no frames written, the result box is "Export Cancelled" with no partial-file line.
    EXPECT_EQ(boxes[1], "Export Cancelled");
    // The folder stays empty: neither the chosen file nor a partial file was created.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The four edits are drawn with black text on the white brush; other controls keep the dialog's
// colours. F1 opens nothing and leaves the dialog open.
TEST_F(AVIExportDialogTest, EditsAreWhiteAndTheHelpKeyIsSwallowed)
{
    struct Case {
        UINT id;
        UINT message;
        bool white;
    };
    const Case cases[] = {
        {CAVIExportDlg::kWidthEditId, WM_CTLCOLOREDIT, true},
        {CAVIExportDlg::kHeightEditId, WM_CTLCOLOREDIT, true},
        {CAVIExportDlg::kFileNameEditId, WM_CTLCOLOREDIT, true},
        {CAVIExportDlg::kCodecEditId, WM_CTLCOLOREDIT, true},
        {CAVIExportDlg::kOsdCheckId, WM_CTLCOLORBTN, false},
        {CAVIExportDlg::kOriginalSizeId, WM_CTLCOLORBTN, false},
    };
    const std::string path = reelo::test::UniqueScratchSubfolder("colours") + "/export.avi";
    std::vector<std::string> boxes;
    std::vector<LRESULT> brushes;
    std::vector<int> modes;
    std::vector<COLORREF> colours;
    LRESULT helpAnswer = 0;
    bool openAfterHelp = false;
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        // Message boxes are recorded; none is expected, because the dialog is closed without
        // exporting.
        if (request.kind == ModalRequest::Kind::MessageBox) {
            boxes.push_back(request.text);
            return IDOK;
        }
        if (request.type == platform::ui::kFileSaveRequest) {
            SetWindowTextA(request.window, path.c_str());
            return IDOK;
        }
        HWND dialog = request.window;
        for (const Case& c : cases) {
            HDC dc = CreateCompatibleDC(nullptr);
            SetBkMode(dc, OPAQUE);
            SetTextColor(dc, RGB(1, 2, 3));
            brushes.push_back(
                SendMessageA(dialog, c.message, reinterpret_cast<WPARAM>(dc),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, static_cast<int>(c.id)))));
            modes.push_back(GetBkMode(dc));
            colours.push_back(GetTextColor(dc));
            DeleteDC(dc);
        }
        HELPINFO info{};
        info.cbSize = sizeof(info);
        // WM_HELP is sent with an otherwise zeroed HELPINFO. A TRUE result and a window that still
        // exists show the key was handled without opening anything.
        helpAnswer = SendMessageA(dialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        openAfterHelp = IsWindow(dialog) != FALSE;
        // IDCANCEL closes the export dialog before any export starts.
        return IDCANCEL;
    });
    CAVIExportDlg dialog(RequestOf(25.0));
    dialog.SetSource(std::make_unique<MemorySource>());
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(helpAnswer, TRUE);
    EXPECT_TRUE(openAfterHelp);
    ASSERT_EQ(brushes.size(), std::size(cases));
    // The brush handle is compared as an LRESULT, because the colour handlers return their brush
    // as the message result.
    const LRESULT white = reinterpret_cast<LRESULT>(dialog.GetEditBrush());
    EXPECT_NE(white, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        // Only the edits must return the edit brush and leave the DC TRANSPARENT with black text;
        // for the buttons, only a different brush is checked.
        EXPECT_EQ(brushes[i] == white, cases[i].white);
        if (cases[i].white) {
            EXPECT_EQ(modes[i], TRANSPARENT);
            EXPECT_EQ(colours[i], RGB(0, 0, 0));
        }
    }
}
