// An AVI export into files that exist already, the replacing confirmed at the save dialog: while the
// export runs no AVI file is written under the chosen name or a part's name; a complete export
// replaces the file and leaves no temporary file; a cancelled one leaves the earlier files as they
// were and keeps its frames only under partial names; a failed one leaves the earlier files too and
// keeps the parts it finished the same way. The export splits into parts, one of whose names is taken by an
// earlier file too.
#include "player/export/avi_export_dlg.h"

#include "decode/audio_format.h"
#include "platform/avifile/avifile.h"
#include "platform/ui/modal_responder.h"
#include "platform/win32/durable_file.h"
#include "player/export/avi_writer.h"
#include "player/export/saved_codec.h"
#include "player/export/still_image.h"
#include "player/export/video_codec.h"
#include "player/export/wav_exporter.h"
#include "tests/player/export/avi_export_responder.h"
#include "tests/player/export/avi_read_back.h"
#include "tests/support/player_export_files.h"
#include "tests/support/player_timed_export_source.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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
        // The disc fills while the third part is written: the two parts finished before it are
        // kept as a cancel keeps them, the third goes.
        {"failed",
         Ending::Failed,
         "A selected destination(s) could not be exported to.  Please check your settings.\n\nWhat was "
         "exported so far was kept in a partial file:\n",
         {{"export (partial).avi", 2}, {"export(2) (partial).avi", 2}}},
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
        if (c.ending != Ending::Complete) {
            // The message names every file kept.
            for (const auto& [name, frames] : c.made) {
                EXPECT_NE(boxes[0].find(folder + "/" + name), std::string::npos) << name;
            }
        }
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

// The file an export replaces is the operator's: the new file takes its permissions, a symbolic
// link of the chosen name stays a link and the file it names is replaced, and a file this process
// may not write is refused and left as it was. Every exported file is on the disk before it takes
// its name, and the folder is flushed after. The same for the AVI, WAV and still-image exports,
// which share one way of replacing a file.
namespace fs = std::filesystem;

namespace {

const char* const kTargetEarlierText = "the operator's earlier file";

// One export into a chosen path: whether it reported success, and the first bytes its file has.
struct TargetExporter {
    const char* name;
    const char* extension;
    const char* magic;
    std::function<bool(const std::string& path)> run;
};

bool TargetExportAvi(const std::string& path)
{
    CStringArray names;
    names.Add(CString(path.c_str()));
    CAVISplitWriter writer(&names, 32, 16, 25.0);
    writer.SetCodec(0, 100); // uncompressed: no encoder needed
    const BITMAPINFOHEADER header = MakeRgb24Header(32, 16);
    const std::vector<BYTE> bits(32 * 16 * 3, 0x40);
    for (int frame = 0; frame < 3; ++frame) {
        writer.AddVideoFrame(&header, bits.data(), "caption", 0, TRUE);
    }
    return !writer.HasFailed() && writer.Complete();
}

bool TargetExportWav(const std::string& path)
{
    CWAVExporter exporter;
    exporter.SetTargetTag(WAVE_FORMAT_PCM);
    exporter.SetDestination(path.c_str());
    const std::vector<BYTE> pcm(8000, 0x10);
    if (!exporter.WriteClip(pcm.data(), 8000, 8000, 8000, WAVE_FORMAT_PCM, 1, 8000)) {
        return false;
    }
    exporter.CloseAll(TRUE);
    return !exporter.HasError();
}

bool TargetExportBmp(const std::string& path)
{
    const BITMAPINFOHEADER header = MakeRgb24Header(4, 2);
    std::vector<BYTE> dib(sizeof(header) + 4 * 3 * 2, 0x20);
    std::memcpy(dib.data(), &header, sizeof(header));
    return WriteBmpFile(path.c_str(), dib.data()) != FALSE;
}

const std::vector<TargetExporter>& TargetExporters()
{
    static const std::vector<TargetExporter> exporters = {
        {"avi", ".avi", "RIFF", TargetExportAvi},
        {"wav", ".wav", "RIFF", TargetExportWav},
        {"bmp", ".bmp", "BM", TargetExportBmp},
    };
    return exporters;
}

std::string TargetRead(const std::string& path)
{
    const std::vector<BYTE> bytes = reelo::test::ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool TargetHoldsExport(const std::string& path, const TargetExporter& exporter)
{
    return TargetRead(path).rfind(exporter.magic, 0) == 0;
}

mode_t TargetModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void TargetWriteEarlier(const std::string& path, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << kTargetEarlierText;
    ::chmod(path.c_str(), mode);
}

TEST(ExportReplaceTarget, TheReplacedFileKeepsItsPermissions)
{
    for (const TargetExporter& exporter : TargetExporters()) {
        for (const mode_t mode : {mode_t{0660}, mode_t{0600}, mode_t{0664}}) {
            SCOPED_TRACE(std::string(exporter.name) + " mode " + std::to_string(mode));
            const std::string folder = reelo::test::UniqueScratchSubfolder("replace_mode");
            const std::string path = folder + "/chosen" + exporter.extension;
            TargetWriteEarlier(path, mode);
            ASSERT_TRUE(exporter.run(path));
            EXPECT_TRUE(TargetHoldsExport(path, exporter));
            EXPECT_EQ(TargetModeOf(path), mode);
            EXPECT_EQ(reelo::test::SortedNamesIn(folder),
                      std::vector<std::string>{"chosen" + std::string(exporter.extension)});
        }
    }
}

// The chosen name is a link: into another folder, to a file that exists or to one that does not
// yet (its folder exists), or into a folder that does not exist (refused, nothing made).
TEST(ExportReplaceTarget, AChosenLinkStaysALinkAndItsFileIsReplaced)
{
    struct Case {
        const char* name;
        const char* linkText; // relative to the folder of the link
        bool targetExists;
        bool succeeds;
    };
    const Case cases[] = {
        {"to a file", "../elsewhere/real", true, true},
        {"to no file yet", "../elsewhere/new", false, true},
        {"into no folder", "../missing/new", false, false},
    };
    for (const TargetExporter& exporter : TargetExporters()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(exporter.name) + " link " + c.name);
            const std::string root = reelo::test::UniqueScratchSubfolder("replace_link");
            fs::create_directory(root + "/chosen");
            fs::create_directory(root + "/elsewhere");
            const std::string link = root + "/chosen/export" + exporter.extension;
            const std::string linkText = std::string(c.linkText) + exporter.extension;
            const std::string target = root + "/chosen/" + linkText;
            if (c.targetExists) {
                TargetWriteEarlier(target, 0640);
            }
            fs::create_symlink(linkText, link);
            EXPECT_EQ(exporter.run(link), c.succeeds);
            ASSERT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::read_symlink(link).string(), linkText);
            EXPECT_EQ(reelo::test::SortedNamesIn(root + "/chosen"),
                      std::vector<std::string>{"export" + std::string(exporter.extension)});
            if (c.succeeds) {
                EXPECT_TRUE(TargetHoldsExport(target, exporter));
                if (c.targetExists) {
                    EXPECT_EQ(TargetModeOf(target), mode_t{0640});
                }
                EXPECT_EQ(reelo::test::SortedNamesIn(root + "/elsewhere").size(), 1u)
                    << "no temporary file left";
            } else {
                EXPECT_FALSE(fs::exists(root + "/missing"));
                EXPECT_TRUE(reelo::test::SortedNamesIn(root + "/elsewhere").empty());
            }
        }
    }
}

// Gives the test's folder to an unprivileged user, so that a child process running as that user
// reaches it: every folder above it that belongs to the scratch folder is made passable.
constexpr uid_t kTargetNobody = 65534;

bool TargetHandToNobody(const std::string& folder)
{
    const fs::path scratch = fs::path(reelo::test::ScratchFolder());
    for (fs::path at = fs::path(folder).parent_path(); !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (stat(at.c_str(), &st) != 0) {
            return false;
        }
        if ((st.st_mode & S_IXOTH) == 0) {
            const bool ours = at.string().rfind(scratch.string(), 0) == 0;
            if (!ours || ::chmod(at.c_str(), (st.st_mode & 07777) | S_IXOTH) != 0) {
                return false;
            }
        }
        if (at == at.root_path()) {
            break;
        }
    }
    return ::chown(folder.c_str(), kTargetNobody, kTargetNobody) == 0;
}

// Runs the export in a child process as the unprivileged user; its exit code says whether the
// export reported success (1) or failure (0). -1 when the child could not run as that user.
int TargetRunAsNobody(const TargetExporter& exporter, const std::string& path)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kTargetNobody) != 0 || setuid(kTargetNobody) != 0) {
            _exit(3);
        }
        _exit(exporter.run(path) ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A read-only file of the operator's (0444) is not replaced: the export fails and the file stays
// byte for byte, with no other file left beside it. Whether a file may be written is the system's
// answer for the process: a superuser may write it, so the export runs as an ordinary user.
TEST(ExportReplaceTarget, AFileTheProcessMayNotWriteIsRefused)
{
    for (const TargetExporter& exporter : TargetExporters()) {
        SCOPED_TRACE(exporter.name);
        const std::string folder = reelo::test::UniqueScratchSubfolder("replace_readonly");
        const std::string name = std::string("chosen") + exporter.extension;
        const std::string path = folder + "/" + name;
        TargetWriteEarlier(path, 0444);
        int result = 0;
        if (geteuid() == 0) {
            if (!TargetHandToNobody(folder) || ::chown(path.c_str(), kTargetNobody, kTargetNobody) != 0) {
                GTEST_SKIP() << "the test folder cannot be handed to an unprivileged user";
            }
            result = TargetRunAsNobody(exporter, path);
            ASSERT_GE(result, 0) << "the export could not run as an unprivileged user";
        } else {
            result = exporter.run(path) ? 1 : 0;
        }
        EXPECT_EQ(result, 0) << "the export reported success";
        EXPECT_EQ(TargetRead(path), kTargetEarlierText);
        EXPECT_EQ(TargetModeOf(path), mode_t{0444});
        EXPECT_EQ(reelo::test::SortedNamesIn(folder), std::vector<std::string>{name});
    }
}

// Every file that takes a name is on the disk first, whole: the last flush of the file before its
// rename saw it at its final size; the folder is flushed after the rename.
TEST(ExportReplaceTarget, EveryFileIsOnTheDiskBeforeItTakesItsName)
{
    for (const TargetExporter& exporter : TargetExporters()) {
        SCOPED_TRACE(exporter.name);
        const std::string folder = reelo::test::UniqueScratchSubfolder("replace_flush");
        const std::string path = folder + "/chosen" + exporter.extension;
        TargetWriteEarlier(path, 0644);
        std::mutex lock;
        std::vector<platform::win32::DiskStep> steps;
        platform::win32::SetDiskStepObserverForTests([&](const platform::win32::DiskStep& step) {
            std::lock_guard<std::mutex> guard(lock);
            steps.push_back(step);
        });
        const bool exported = exporter.run(path);
        platform::win32::SetDiskStepObserverForTests({});
        ASSERT_TRUE(exported);
        const uint64_t size = fs::file_size(path);
        int renames = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].kind != platform::win32::DiskStep::Renamed) {
                continue;
            }
            ++renames;
            EXPECT_EQ(steps[i].path, path);
            // The last flush of the file renamed, before the rename.
            const platform::win32::DiskStep* flushed = nullptr;
            for (size_t j = 0; j < i; ++j) {
                if (steps[j].kind == platform::win32::DiskStep::FileFlushed &&
                    steps[j].path == steps[i].from) {
                    flushed = &steps[j];
                }
            }
            ASSERT_NE(flushed, nullptr) << "the file was not flushed before its rename";
            EXPECT_EQ(flushed->size, size) << "the file was flushed before it was whole";
            bool folderFlushed = false;
            for (size_t j = i + 1; j < steps.size(); ++j) {
                folderFlushed = folderFlushed || (steps[j].kind == platform::win32::DiskStep::FolderFlushed &&
                                                  steps[j].path == folder);
            }
            EXPECT_TRUE(folderFlushed) << "the folder was not flushed after the rename";
        }
        EXPECT_EQ(renames, 1);
    }
}

} // namespace
