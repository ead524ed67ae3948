// An AVI export into files that exist already, the replacing confirmed at the save dialog: while the
// export runs no AVI file is written under the chosen name or a part's name; a complete export
// replaces the file and leaves no temporary file; a cancelled one leaves the earlier files as they
// were and keeps its frames only under partial names; a failed one leaves the earlier files and
// nothing else. The export splits into parts, one of whose names is taken by an earlier file too.
#include "player/export/avi_export_dlg.h"

#include "platform/avifile/avifile.h"
#include "platform/ui/modal_responder.h"
#include "player/export/avi_writer.h"
#include "player/export/saved_codec.h"
#include "player/export/video_codec.h"
#include "tests/player/export/avi_export_responder.h"
#include "tests/player/export/avi_read_back.h"
#include "tests/support/player_export_files.h"
#include "tests/support/player_timed_export_source.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr LONG kReplaceFrames = 8;
const char* const kReplaceEarlierText = "an earlier export, not to be lost";

// The file holds the earlier export's bytes, unchanged.
bool ReplaceHoldsEarlier(const std::string& path)
{
    const std::vector<BYTE> bytes = reelo::test::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end()) == kReplaceEarlierText;
}

// The AVI files of the folder, sorted.
std::vector<std::string> ReplaceAviNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : reelo::test::SortedNamesIn(folder)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".avi") == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Eight 64 x 48 frames. Each frame drawn (on the export's thread, while the export runs) checks
// that the folder's AVI files are the earlier ones, unchanged; at cancelAt the operator presses
// Cancel and the frame is held until the export is asked to stop.
class ReplaceTestSource : public reelo::test::TimedExportSource {
public:
    ReplaceTestSource(std::string folder, std::vector<std::string> earlier)
        : TimedExportSource(kReplaceFrames), m_folder(std::move(folder)), m_earlier(std::move(earlier))
    {
    }

    LONG cancelAt = -1;
    CAVIExportDlg* dialog = nullptr;

    std::vector<std::string> Problems()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_problems;
    }

protected:
    bool DrawFrame(LONG frame, BITMAPINFOHEADER& header, std::vector<BYTE>& bits) override
    {
        const std::vector<std::string> names = ReplaceAviNamesIn(m_folder);
        std::string problem;
        if (names != m_earlier) {
            problem = "the folder's AVI files changed";
        }
        for (const std::string& name : m_earlier) {
            if (!ReplaceHoldsEarlier(m_folder + "/" + name)) {
                problem = name + " was written";
            }
        }
        if (!problem.empty()) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_problems.push_back("at frame " + std::to_string(frame) + ": " + problem);
        }
        if (frame == cancelAt && dialog != nullptr) {
            reelo::test::PressCancelDuringExport(*dialog);
        }
        header = MakeRgb24Header(64, 48);
        bits.assign(64 * 48 * 3, static_cast<BYTE>(frame * 20));
        return true;
    }

private:
    const std::string m_folder;
    const std::vector<std::string> m_earlier;
    std::mutex m_lock;
    std::vector<std::string> m_problems;
};

// The export dialog, whose writer starts a new part after every second frame.
class ReplaceSplittingDlg : public CAVIExportDlg {
public:
    using CAVIExportDlg::CAVIExportDlg;

protected:
    std::unique_ptr<IAVIExportWriter> CreateWriter(CStringArray& names, LONG width, LONG height,
                                                   double frameRate) override
    {
        auto writer = std::make_unique<CAVISplitWriter>(&names, width, height, frameRate);
        writer->SetRollOverLimits(1, 1);
        return writer;
    }
};

AVIExportRequest ReplaceRequest()
{
    AVIExportRequest request;
    request.first = 0;
    request.last = kReplaceFrames - 1;
    request.index = reinterpret_cast<CVideoIndex*>(1); // only tested for null: the source has the records
    request.width = 64;
    request.height = 48;
    request.frameRate = 25.0;
    request.defaultName = "export.avi";
    return request;
}

class AVIExportReplaceTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    void TearDown() override
    {
        platform::ui::SetModalResponder({});
        platform::avifile::FailWritesPastForTests("", 0);
    }
};

TEST_F(AVIExportReplaceTest, EarlierFilesAreReplacedOnlyByACompleteExport)
{
    const CString codec = GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U'));
    if (codec.IsEmpty()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    SaveCodecChoice(codec, mmioFOURCC('H', 'F', 'Y', 'U'), 100, FALSE);
    enum class Ending { Complete, Cancelled, Failed };
    struct Case {
        const char* name;
        Ending ending;
        std::string box;
        // The AVI files afterwards beside the earlier "export.avi" and "export(1).avi", and the
        // frames each holds. Parts of two frames; the first free part name is "export(2).avi".
        std::vector<std::pair<std::string, size_t>> made;
    };
    const Case cases[] = {
        {"complete",
         Ending::Complete,
         "The selected footage has been successfully exported.",
         {{"export.avi", 2}, {"export(2).avi", 2}, {"export(3).avi", 2}, {"export(4).avi", 2}}},
        // Cancel while frame 5 is exported: frames 0 to 5 were written.
        {"cancelled",
         Ending::Cancelled,
         "Export Cancelled\n\nWhat was exported so far was kept in a partial file:\n",
         {{"export (partial).avi", 2}, {"export(2) (partial).avi", 2}, {"export(3) (partial).avi", 2}}},
        // The disc fills while the third part is written.
        {"failed",
         Ending::Failed,
         "A selected destination(s) could not be exported to.  Please check your settings.",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = reelo::test::UniqueScratchSubfolder("replace");
        const std::vector<std::string> earlier = {"export(1).avi", "export.avi"};
        for (const std::string& name : earlier) {
            std::ofstream(folder + "/" + name, std::ios::binary) << kReplaceEarlierText;
        }
        if (c.ending == Ending::Failed) {
            platform::avifile::FailWritesPastForTests(folder + "/export(3).avi", 16384 + 64);
        }
        std::vector<std::string> boxes;
        // The save dialog is answered with the existing file: the operator confirms replacing it.
        platform::ui::SetModalResponder(reelo::test::AviExportResponder(folder + "/export.avi", &boxes));
        auto source = std::make_unique<ReplaceTestSource>(folder, earlier);
        ReplaceTestSource* held = source.get();
        {
            ReplaceSplittingDlg dialog(ReplaceRequest());
            if (c.ending == Ending::Cancelled) {
                held->cancelAt = 5;
                held->dialog = &dialog;
            }
            dialog.SetSource(std::move(source));
            dialog.DoModal();
            EXPECT_TRUE(held->Problems().empty()) << held->Problems()[0];
        }
        platform::ui::SetModalResponder({});
        platform::avifile::FailWritesPastForTests("", 0);

        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].substr(0, c.box.size()), c.box);
        // Only the files named: no temporary file is left, whatever the ending.
        std::vector<std::string> want = {"export(1).avi"};
        if (c.ending != Ending::Complete) {
            want.push_back("export.avi");
        }
        for (const auto& [name, frames] : c.made) {
            want.push_back(name);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(reelo::test::SortedNamesIn(folder), want);
        EXPECT_TRUE(ReplaceHoldsEarlier(folder + "/export(1).avi"));
        EXPECT_EQ(ReplaceHoldsEarlier(folder + "/export.avi"), c.ending != Ending::Complete);
        for (const auto& [name, frames] : c.made) {
            const reelo::test::AviReadBack back = reelo::test::ReadAviBack(folder + "/" + name);
            ASSERT_TRUE(back.opened) << name;
            EXPECT_EQ(back.videoPts.size(), frames) << name;
        }
    }
}

} // namespace
