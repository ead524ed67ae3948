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
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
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
        platform::win32::FailDiskStepsForTests(platform::win32::DiskStep::Renamed, "");
    }
};

TEST_F(AVIExportReplaceTest, EarlierFilesAreReplacedOnlyByACompleteExport)
{
    const CString codec = GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U'));
    if (codec.IsEmpty()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    SaveCodecChoice(codec, mmioFOURCC('H', 'F', 'Y', 'U'), 100, FALSE);
    enum class Ending { Complete, Cancelled, Failed, RenameFails, FlushFails };
    struct Case {
        const char* name;
        Ending ending;
        std::string box;
        // The AVI files afterwards beside the earlier "export.avi" and "export(1).avi", and the
        // frames each holds. Parts of two frames; the first free part name is "export(2).avi".
        std::vector<std::pair<std::string, size_t>> made;
        // RenameFails: the name whose rename fails as the export ends.
        const char* failingName = "";
    };
    const std::string failedBox = "A selected destination(s) could not be exported to.  Please check your "
                                  "settings.\n\nWhat was exported so far was kept in a partial file:\n";
    const std::vector<std::pair<std::string, size_t>> everyPartKept = {{"export (partial).avi", 2},
                                                                       {"export(2) (partial).avi", 2},
                                                                       {"export(3) (partial).avi", 2},
                                                                       {"export(4) (partial).avi", 2}};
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
        // Every part is whole, but a rename fails as the parts take their names (the chosen name
        // is renamed last, a later part before it): no part keeps a final name, no earlier file is
        // replaced, and every part is kept under a partial name the message gives.
        {"the chosen name's rename fails", Ending::RenameFails, failedBox, everyPartKept, "export.avi"},
        {"a later part's rename fails", Ending::RenameFails, failedBox, everyPartKept, "export(3).avi"},
        // The folder cannot be flushed after the renames: the export replaced the files, and the
        // operator hears that the disk did not confirm them.
        {"the folder's flush fails",
         Ending::FlushFails,
         "The export was written and replaced the file, but the system could not confirm that it is on "
         "the disk:\n",
         {{"export.avi", 2}, {"export(2).avi", 2}, {"export(3).avi", 2}, {"export(4).avi", 2}}},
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
        if (c.ending == Ending::RenameFails) {
            platform::win32::FailDiskStepsForTests(platform::win32::DiskStep::Renamed,
                                                   folder + "/" + c.failingName);
        }
        if (c.ending == Ending::FlushFails) {
            platform::win32::FailDiskStepsForTests(platform::win32::DiskStep::FolderFlushed, folder);
        }
        const bool replaced = c.ending == Ending::Complete || c.ending == Ending::FlushFails;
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
        platform::win32::FailDiskStepsForTests(platform::win32::DiskStep::Renamed, "");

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
        if (!replaced) {
            want.push_back("export.avi");
        }
        for (const auto& [name, frames] : c.made) {
            want.push_back(name);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(reelo::test::SortedNamesIn(folder), want);
        EXPECT_TRUE(ReplaceHoldsEarlier(folder + "/export(1).avi"));
        EXPECT_EQ(ReplaceHoldsEarlier(folder + "/export.avi"), !replaced);
        for (const auto& [name, frames] : c.made) {
            const reelo::test::AviReadBack back = reelo::test::ReadAviBack(folder + "/" + name);
            ASSERT_TRUE(back.opened) << name;
            EXPECT_EQ(back.videoPts.size(), frames) << name;
        }
    }
}

// A picture source that calls a test's hook as a frame is drawn (on the export's thread).
class HookedTestSource : public reelo::test::TimedExportSource {
public:
    explicit HookedTestSource(std::function<void(LONG frame)> hook)
        : TimedExportSource(kReplaceFrames), m_hook(std::move(hook))
    {
    }

protected:
    bool DrawFrame(LONG frame, BITMAPINFOHEADER& header, std::vector<BYTE>& bits) override
    {
        if (m_hook) {
            m_hook(frame);
        }
        header = MakeRgb24Header(64, 48);
        bits.assign(64 * 48 * 3, static_cast<BYTE>(frame * 20));
        return true;
    }

private:
    std::function<void(LONG frame)> m_hook;
};

bool ReplaceIsPipe(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A chosen name that is a pipe, or a link to one, is refused when the export starts; one that
// becomes a pipe while the export runs is refused before the rename. Either way the pipe stays,
// the message names it (and the file a link points to), and the frames of the second are kept
// under a partial name.
TEST_F(AVIExportReplaceTest, ANameThatIsNoRegularFileIsRefusedWithAMessageThatNamesIt)
{
    const CString codec = GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U'));
    if (codec.IsEmpty()) {
        GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
    }
    SaveCodecChoice(codec, mmioFOURCC('H', 'F', 'Y', 'U'), 100, FALSE);
    enum class Chosen { Pipe, LinkToPipe, BecomesPipe };
    struct Case {
        const char* name;
        Chosen chosen;
        std::vector<std::string> names; // the folder's names afterwards
    };
    const Case cases[] = {
        {"a pipe", Chosen::Pipe, {"export.avi"}},
        {"a link to a pipe", Chosen::LinkToPipe, {"export.avi", "pipe"}},
        {"a file that becomes a pipe", Chosen::BecomesPipe, {"export (partial).avi", "export.avi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = reelo::test::UniqueScratchSubfolder("replace_pipe");
        const std::string path = folder + "/export.avi";
        const std::string pipe = c.chosen == Chosen::LinkToPipe ? folder + "/pipe" : path;
        if (c.chosen == Chosen::BecomesPipe) {
            std::ofstream(path, std::ios::binary) << kReplaceEarlierText;
        } else {
            ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        }
        if (c.chosen == Chosen::LinkToPipe) {
            ASSERT_EQ(symlink("pipe", path.c_str()), 0);
        }
        std::vector<std::string> boxes;
        platform::ui::SetModalResponder(reelo::test::AviExportResponder(path, &boxes));
        {
            CAVIExportDlg dialog(ReplaceRequest());
            dialog.SetSource(std::make_unique<HookedTestSource>([&](LONG frame) {
                if (c.chosen == Chosen::BecomesPipe && frame == 3) {
                    ::unlink(path.c_str());
                    ::mkfifo(path.c_str(), 0600);
                }
            }));
            dialog.DoModal();
        }
        platform::ui::SetModalResponder({});

        ASSERT_EQ(boxes.size(), 1u);
        const std::string failed = "A selected destination(s) could not be exported to.";
        EXPECT_EQ(boxes[0].substr(0, failed.size()), failed);
        const std::string named = c.chosen == Chosen::LinkToPipe ? path + " (a link to " + pipe + ")" : path;
        EXPECT_NE(boxes[0].find("The export did not replace " + named + ": it is not a regular file"),
                  std::string::npos)
            << boxes[0];
        EXPECT_TRUE(ReplaceIsPipe(pipe));
        if (c.chosen == Chosen::LinkToPipe) {
            EXPECT_TRUE(std::filesystem::is_symlink(path));
        }
        EXPECT_EQ(reelo::test::SortedNamesIn(folder), c.names);
        if (c.chosen == Chosen::BecomesPipe) {
            EXPECT_NE(boxes[0].find(folder + "/export (partial).avi"), std::string::npos) << boxes[0];
            const reelo::test::AviReadBack back = reelo::test::ReadAviBack(folder + "/export (partial).avi");
            ASSERT_TRUE(back.opened);
            EXPECT_EQ(back.videoPts.size(), static_cast<size_t>(kReplaceFrames));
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

// Runs the export in a child process as the unprivileged user, a member of the given groups; its
// exit code says whether the export reported success (1) or failure (0). -1 when the child could
// not run as that user. A child that has not ended within a minute (it hangs, say on a lock another
// thread held at the fork) is killed, and the test fails.
int TargetRunAsNobody(const TargetExporter& exporter, const std::string& path,
                      const std::vector<gid_t>& groups = {})
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(kTargetNobody) != 0 ||
            setuid(kTargetNobody) != 0) {
            _exit(3);
        }
        _exit(exporter.run(path) ? 1 : 0);
    }
    if (child < 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polls the child's end
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the export as an unprivileged user did not end within 60 s";
        return -1;
    }
    if (ended != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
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

// A file of another user, shared through its group (0660): the export, by a member of that group,
// cannot give the new file to the owner, but keeps the group, so the group keeps its access.
TEST(ExportReplaceTarget, AFileOfAnotherUserKeepsItsGroup)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a file of another user needs a privileged test process";
    }
    constexpr gid_t kSharedGroup = 4242;
    for (const TargetExporter& exporter : TargetExporters()) {
        SCOPED_TRACE(exporter.name);
        const std::string folder = reelo::test::UniqueScratchSubfolder("replace_group");
        const std::string path = folder + "/chosen" + exporter.extension;
        TargetWriteEarlier(path, 0660);
        if (!TargetHandToNobody(folder) || ::chown(path.c_str(), 0, kSharedGroup) != 0) {
            GTEST_SKIP() << "the test folder cannot be handed to an unprivileged user";
        }
        ASSERT_EQ(TargetRunAsNobody(exporter, path, {kSharedGroup}), 1);
        EXPECT_TRUE(TargetHoldsExport(path, exporter));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, kSharedGroup);
        EXPECT_EQ(st.st_mode & 07777, mode_t{0660});
    }
}

// What a chosen name can be besides a file: the kinds of node that are no regular file.
enum class TargetNode { Pipe, Socket, Device };

// Makes the node at path; false when this process may not (a device needs privileges).
bool TargetMakeNode(TargetNode node, const std::string& path)
{
    switch (node) {
    case TargetNode::Pipe:
        return mkfifo(path.c_str(), 0600) == 0;
    case TargetNode::Socket: {
        sockaddr_un address{};
        if (path.size() >= sizeof(address.sun_path)) {
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (fd >= 0) {
            ::close(fd); // the socket's node stays in the folder
        }
        return bound;
    }
    case TargetNode::Device:
        return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; // as the system's null device
    }
    return false;
}

mode_t TargetNodeType(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A chosen name that is a pipe, a socket or a device node, or a link to one (here a device node in
// the test's folder, as a link to the system's null device would be), is not replaced: the export
// fails, and the node, the link and the folders stay as they were.
TEST(ExportReplaceTarget, ANameThatIsNoRegularFileIsLeftAsItWas)
{
    struct Case {
        const char* name;
        TargetNode node;
        bool linked;
    };
    const Case cases[] = {
        {"a pipe", TargetNode::Pipe, false},
        {"a link to a pipe", TargetNode::Pipe, true},
        {"a link to a socket", TargetNode::Socket, true},
        {"a link to a device", TargetNode::Device, true},
    };
    for (const TargetExporter& exporter : TargetExporters()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(exporter.name) + " " + c.name);
            const std::string root = reelo::test::UniqueScratchSubfolder("replace_node");
            fs::create_directory(root + "/chosen");
            fs::create_directory(root + "/elsewhere");
            const std::string path = root + "/chosen/export" + exporter.extension;
            const std::string node = c.linked ? root + "/elsewhere/node" : path;
            if (!TargetMakeNode(c.node, node)) {
                continue; // a device node needs privileges this process does not have
            }
            const mode_t type = TargetNodeType(node);
            if (c.linked) {
                fs::create_symlink("../elsewhere/node", path);
            }
            EXPECT_FALSE(exporter.run(path));
            EXPECT_EQ(TargetNodeType(node), type) << "the node was replaced";
            if (c.linked) {
                ASSERT_TRUE(fs::is_symlink(path));
                EXPECT_EQ(fs::read_symlink(path).string(), "../elsewhere/node");
                EXPECT_EQ(reelo::test::SortedNamesIn(root + "/elsewhere"), std::vector<std::string>{"node"});
            }
            EXPECT_EQ(reelo::test::SortedNamesIn(root + "/chosen"),
                      std::vector<std::string>{"export" + std::string(exporter.extension)});
        }
    }
}

// A cancelled export whose files cannot take a partial name (the chosen name is so long that the
// partial name passes the file system's 255 bytes, or every partial name is taken) keeps them under
// the temporary names they have, and names them: nothing that was exported is deleted.
TEST(ExportReplaceTarget, ACancelledExportKeepsItsFilesWhenNoPartialNameCanBeHad)
{
    struct Cancelled {
        const char* name;
        const char* extension;
        // Exports into path and cancels: the names its files are kept under.
        std::function<CStringArray(const std::string& path)> run;
    };
    const Cancelled exports[] = {
        {"avi", ".avi",
         [](const std::string& path) {
             CStringArray names;
             names.Add(CString(path.c_str()));
             CAVISplitWriter writer(&names, 32, 16, 25.0);
             writer.SetCodec(0, 100);
             const BITMAPINFOHEADER header = MakeRgb24Header(32, 16);
             const std::vector<BYTE> bits(32 * 16 * 3, 0x40);
             for (int frame = 0; frame < 3; ++frame) {
                 writer.AddVideoFrame(&header, bits.data(), "caption", 0, TRUE);
             }
             CStringArray kept;
             writer.KeepAsPartial(true, kept);
             return kept;
         }},
        {"wav", ".wav",
         [](const std::string& path) {
             CWAVExporter exporter;
             exporter.SetTargetTag(WAVE_FORMAT_PCM);
             exporter.SetDestination(path.c_str());
             const std::vector<BYTE> pcm(8000, 0x10);
             exporter.WriteClip(pcm.data(), 8000, 8000, 8000, WAVE_FORMAT_PCM, 1, 8000);
             CStringArray kept;
             exporter.KeepAsPartial(kept);
             return kept;
         }},
    };
    struct Case {
        const char* name;
        bool longName;     // a name of 248 bytes: its temporary name fits, its partial name does not
        bool partialTaken; // every partial name of the chosen name has a file
    };
    const Case cases[] = {{"a long name", true, false}, {"every partial name taken", false, true}};
    for (const Cancelled& exporter : exports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(exporter.name) + " " + c.name);
            const std::string folder = reelo::test::UniqueScratchSubfolder("replace_partial");
            const std::string name =
                (c.longName ? std::string(248 - 4, 'n') : std::string("chosen")) + exporter.extension;
            std::vector<std::string> before;
            if (c.partialTaken) {
                for (int attempt = 1; attempt <= 100; ++attempt) {
                    const std::string partial = attempt == 1
                                                    ? "chosen (partial)"
                                                    : "chosen (partial " + std::to_string(attempt) + ")";
                    std::ofstream(folder + "/" + partial + exporter.extension) << "taken";
                    before.push_back(partial + exporter.extension);
                }
            }
            const CStringArray kept = exporter.run(folder + "/" + name);
            ASSERT_EQ(kept.GetSize(), 1);
            const std::string keptPath = kept[0].GetString();
            EXPECT_EQ(keptPath, folder + "/" + name + ".part1");
            EXPECT_EQ(TargetRead(keptPath).rfind("RIFF", 0), 0u) << "the exported file is not kept";
            std::vector<std::string> want = before;
            want.push_back(name + ".part1");
            std::sort(want.begin(), want.end());
            EXPECT_EQ(reelo::test::SortedNamesIn(folder), want);
        }
    }
}

} // namespace
