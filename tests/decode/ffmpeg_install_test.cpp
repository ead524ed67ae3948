#include "decode/ffmpeg_binding.h"
#include "decode/ffmpeg_install.h"
#include "platform/win32/private_folder.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<BYTE> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<BYTE> Image(int resourceId)
{
    const BYTE* data = nullptr;
    size_t size = 0;
    EXPECT_TRUE(GetFFmpegImage(resourceId, kFFmpegResourceType, &data, &size));
    return std::vector<BYTE>(data, data + size);
}

struct stat Stat(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each test installs "copies" of the player into a parent folder of its own, standing for the
// temporary folder that every user and every running copy shares.
class FFmpegInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_parent = reelo::test::UniqueScratchSubfolder("install-");
        ASSERT_FALSE(m_parent.empty());
    }
    void TearDown() override
    {
        for (CFFmpegInstaller* copy : m_copies) {
            copy->ScheduleRemoval();
        }
        std::error_code ignored;
        fs::permissions(m_parent, fs::perms::owner_all, ignored);
        fs::remove_all(m_parent, ignored);
    }

    // A copy whose folder is removed at the end of the test.
    CFFmpegInstaller& Copy()
    {
        m_ownedCopies.emplace_back(std::make_unique<CFFmpegInstaller>(m_parent));
        m_copies.push_back(m_ownedCopies.back().get());
        return *m_ownedCopies.back();
    }

    static void ExpectImagesIn(const std::string& folder)
    {
        EXPECT_EQ(ReadFile(folder + "/" + GetFFmpegAvutilFileName()), Image(kFFmpegAvutilResource));
        EXPECT_EQ(ReadFile(folder + "/" + GetFFmpegAvcodecFileName()), Image(kFFmpegAvcodecResource));
    }

    // A folder as a copy that crashed leaves it: the two libraries, a stray sub-folder, and a link
    // to a file outside.
    std::string MakeAbandonedFolder(const std::string& suffix, const std::string& outside)
    {
        const std::string folder = m_parent + "/" + kFFmpegFolderPrefix + suffix;
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::ofstream(folder + "/" + GetFFmpegAvutilFileName()) << "old library";
        fs::create_directories(folder + "/sub/deeper");
        std::ofstream(folder + "/sub/deeper/file") << "x";
        fs::create_symlink(outside, folder + "/link-outside");
        return folder;
    }

    std::string m_parent;
    std::vector<CFFmpegInstaller*> m_copies;
    std::vector<std::unique_ptr<CFFmpegInstaller>> m_ownedCopies;
};

TEST_F(FFmpegInstallTest, EmbeddedImagesAreTheInstalledSharedObjects)
{
    for (int id : {kFFmpegAvutilResource, kFFmpegAvcodecResource}) {
        std::vector<BYTE> image = Image(id);
        ASSERT_GT(image.size(), 100000u);
        EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "\x7f"
                                                                 "ELF");
    }
    const BYTE* data = nullptr;
    size_t size = 0;
    EXPECT_FALSE(GetFFmpegImage(218, kFFmpegResourceType, &data, &size));
    EXPECT_FALSE(GetFFmpegImage(kFFmpegAvutilResource, "RCDATA", &data, &size));
}

TEST_F(FFmpegInstallTest, FolderIsANewPrivateFolderInTheTemporaryFolder)
{
    CFFmpegInstaller installer;
    EXPECT_EQ(installer.GetParentFolder(), std::string(std::getenv("TMPDIR")) + "/");
    EXPECT_TRUE(installer.GetFolder().empty());
    const mode_t previousMask = umask(022);
    ASSERT_TRUE(InstallFFmpegLibraries(installer));
    umask(previousMask);
    const std::string folder = installer.GetFolder();
    const std::string name = fs::path(folder).filename().string();
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(std::getenv("TMPDIR")));
    ASSERT_EQ(name.size(), std::string(kFFmpegFolderPrefix).size() + 6) << name;
    EXPECT_EQ(name.compare(0, std::string(kFFmpegFolderPrefix).size(), kFFmpegFolderPrefix), 0);
    EXPECT_TRUE(S_ISDIR(Stat(folder).st_mode));
    EXPECT_EQ(Stat(folder).st_mode & 0777, 0700u);
    EXPECT_TRUE(IsPrivateFFmpegFolder(folder));
    ExpectImagesIn(folder);
    // Nothing but the two libraries is left behind.
    EXPECT_EQ(Entries(folder),
              (std::vector<std::string>{GetFFmpegAvcodecFileName(), GetFFmpegAvutilFileName()}));
    EXPECT_EQ(GetFFmpegFolder(), folder) << "the binding loads from the newest installation";

    EXPECT_TRUE(installer.ScheduleRemoval());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_NE(GetFFmpegFolder(), folder);
    EXPECT_TRUE(installer.GetFolder().empty());
}

TEST_F(FFmpegInstallTest, TwoCopiesHaveFoldersOfTheirOwnAndRemoveOnlyTheirOwn)
{
    CFFmpegInstaller& first = Copy();
    CFFmpegInstaller& second = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(first));
    ASSERT_TRUE(InstallFFmpegLibraries(second)); // its start-up sweep keeps the running copy's folder
    const std::string firstFolder = first.GetFolder();
    const std::string secondFolder = second.GetFolder();
    EXPECT_NE(firstFolder, secondFolder);
    ExpectImagesIn(firstFolder);
    ExpectImagesIn(secondFolder);
    EXPECT_EQ(GetFFmpegFolder(), secondFolder);

    // The first copy ends: the second's libraries stay, and the binding goes on with them.
    first.ScheduleRemoval();
    EXPECT_FALSE(fs::exists(firstFolder));
    ExpectImagesIn(secondFolder);
    EXPECT_EQ(GetFFmpegFolder(), secondFolder);

    // A third start sweeps again and still keeps the running second copy's folder.
    CFFmpegInstaller& third = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(third));
    ExpectImagesIn(secondFolder);
    second.ScheduleRemoval();
    third.ScheduleRemoval();
    EXPECT_TRUE(Entries(m_parent).empty());
}

// Nothing anyone has put into the shared folder stops a start or is harmed by it: the old shared
// name, links, files and folders of other users under names of the pattern.
TEST_F(FFmpegInstallTest, PlantedEntriesDoNotStopTheInstallation)
{
    const std::string prefix = kFFmpegFolderPrefix;
    // A folder under the old shared name, open to everyone.
    ASSERT_EQ(mkdir((m_parent + "/FFMPEG").c_str(), 0777), 0);
    ASSERT_EQ(chmod((m_parent + "/FFMPEG").c_str(), 0777), 0);
    std::ofstream(m_parent + "/FFMPEG/" + GetFFmpegAvcodecFileName()) << "planted";
    // A link of the pattern to a folder of the user's, and a file of the pattern.
    const std::string victim = m_parent + "/victim";
    fs::create_directories(victim);
    std::ofstream(victim + "/keep.txt") << "keep";
    fs::create_symlink(victim, m_parent + "/" + prefix + "Link01");
    std::ofstream(m_parent + "/" + prefix + "File01") << "file";
    // Folders of the user's under names that only look like the pattern.
    ASSERT_EQ(mkdir((m_parent + "/" + prefix + "Short").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_parent + "/" + prefix + "TooLong1").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_parent + "/" + prefix + "dot.01").c_str(), 0700), 0);
    // A folder of another user under a name of the pattern (only root can give a folder away).
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mkdir((m_parent + "/" + prefix + "Other1").c_str(), 0700), 0);
        std::ofstream(m_parent + "/" + prefix + "Other1/" + GetFFmpegAvutilFileName()) << "theirs";
        ASSERT_EQ(chown((m_parent + "/" + prefix + "Other1").c_str(), 65534, 65534), 0);
    }
    const std::vector<std::string> before = Entries(m_parent);

    CFFmpegInstaller& installer = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(installer));
    ExpectImagesIn(installer.GetFolder());

    std::vector<std::string> after = Entries(m_parent);
    const auto own =
        std::find(after.begin(), after.end(), fs::path(installer.GetFolder()).filename().string());
    ASSERT_NE(own, after.end());
    after.erase(own);
    EXPECT_EQ(after, before) << "nothing planted was removed";
    EXPECT_EQ(ReadFile(victim + "/keep.txt").size(), 4u) << "the link was not followed";
    EXPECT_TRUE(fs::is_symlink(m_parent + "/" + prefix + "Link01"));
    if (root) {
        EXPECT_EQ(Stat(m_parent + "/" + prefix + "Other1").st_uid, 65534u);
        EXPECT_TRUE(fs::exists(m_parent + "/" + prefix + "Other1/" + GetFFmpegAvutilFileName()));
    }
}

// Folders of copies that ended without removing theirs are removed at the next start; the folders
// of running copies, in this process or another, are kept.
TEST_F(FFmpegInstallTest, AbandonedFoldersAreRemovedAndLiveOnesKept)
{
    const std::string outside = m_parent + "/outside.txt";
    std::ofstream(outside) << "outside";
    const std::string abandoned = MakeAbandonedFolder("Dead01", outside);

    // A running copy in another process: it makes and holds its folder, then waits to be killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        std::string folder;
        const bool made = platform::win32::CreatePrivateFolder(m_parent, kFFmpegFolderPrefix, folder);
        folder += '\n';
        if (!made || write(ready[1], folder.data(), folder.size()) < 0) {
            _exit(1);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    struct KillOnExit {
        pid_t pid;
        ~KillOnExit()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } killOnExit{child};
    std::string otherFolder;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        otherFolder += c;
    }
    close(ready[0]);
    ASSERT_FALSE(otherFolder.empty());

    // A running copy in this process.
    CFFmpegInstaller& running = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(running));

    // Another start: the abandoned folders go (links inside removed as links), the others stay.
    CFFmpegInstaller& next = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(next));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_EQ(ReadFile(outside).size(), 7u);
    EXPECT_TRUE(fs::exists(otherFolder));
    ExpectImagesIn(running.GetFolder());

    // The other process crashes: its folder is held no more and goes at the next start.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    killOnExit.pid = 0;
    CFFmpegInstaller& last = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(last));
    EXPECT_FALSE(fs::exists(otherFolder));
    ExpectImagesIn(running.GetFolder());
    ExpectImagesIn(next.GetFolder());
}

// A copy removes the folder it made and nothing else, even when its name has come to mean another
// folder.
TEST_F(FFmpegInstallTest, RemovalTakesOnlyTheFolderTheCopyMade)
{
    CFFmpegInstaller& installer = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(installer));
    const std::string folder = installer.GetFolder();
    const std::string moved = m_parent + "/moved";
    ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/someone-elses") << "x";

    installer.ScheduleRemoval();
    EXPECT_TRUE(fs::exists(folder + "/someone-elses"));

    // And a copy that never made a folder removes nothing.
    CFFmpegInstaller idle(m_parent);
    EXPECT_TRUE(idle.ScheduleRemoval());
    EXPECT_TRUE(fs::exists(folder + "/someone-elses"));
    EXPECT_TRUE(fs::exists(moved));
}

// A start that cannot write the libraries (a full temporary folder) fails instead of opening the
// player without them; once writing works again the libraries are supplied.
TEST_F(FFmpegInstallTest, LibrariesThatCannotBeWrittenFailTheInstallation)
{
    CFFmpegInstaller& installer = Copy();
    const std::string folderBefore = GetFFmpegFolder();
    struct sigaction ignore {};
    struct sigaction previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    struct rlimit previousLimit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    struct rlimit small = previousLimit;
    small.rlim_cur = 64 * 1024; // every write past this size fails with EFBIG
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const BOOL installed = InstallFFmpegLibraries(installer);

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &previousAction, nullptr), 0);
    EXPECT_FALSE(installed);
    ASSERT_FALSE(installer.GetFolder().empty()) << "the folder was made and stays for the removal";
    EXPECT_TRUE(Entries(installer.GetFolder()).empty()) << "no part of a library is left";
    EXPECT_EQ(GetFFmpegFolder(), folderBefore) << "a folder without libraries is not loaded from";

    EXPECT_TRUE(InstallFFmpegLibraries(installer));
    ExpectImagesIn(installer.GetFolder());
    EXPECT_EQ(GetFFmpegFolder(), installer.GetFolder());
}

TEST_F(FFmpegInstallTest, AlteredLibrariesAreRewrittenBeforeUse)
{
    CFFmpegInstaller& installer = Copy();
    ASSERT_TRUE(installer.Install());
    const std::string folder = installer.GetFolder();
    const std::string avutil = folder + "/" + GetFFmpegAvutilFileName();
    const std::string avcodec = folder + "/" + GetFFmpegAvcodecFileName();
    // Same size, one byte changed; and a shorter file.
    {
        std::fstream file(avcodec, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(5000);
        file.put('\x5a');
    }
    fs::resize_file(avutil, 1000);
    EXPECT_TRUE(installer.IsInstalled());
    ExpectImagesIn(folder);

    // A library replaced by a symbolic link to a file elsewhere: the link is replaced, its target
    // left alone. A missing library is written again.
    std::string elsewhere = m_parent + "/elsewhere.so";
    std::ofstream(elsewhere) << "not a library";
    fs::remove(avutil);
    fs::create_symlink(elsewhere, avutil);
    fs::remove(avcodec);
    EXPECT_TRUE(installer.IsInstalled());
    EXPECT_FALSE(fs::is_symlink(avutil));
    ExpectImagesIn(folder);
    EXPECT_EQ(ReadFile(elsewhere).size(), 13u);

    // A folder opened to others is not used.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_FALSE(installer.IsInstalled());
    EXPECT_FALSE(IsPrivateFFmpegFolder(folder));
}

TEST_F(FFmpegInstallTest, NothingIsLoadedThroughALink)
{
    CFFmpegInstaller& installer = Copy();
    ASSERT_TRUE(installer.Install());
    const std::string link = m_parent + "/link";
    ASSERT_EQ(symlink(installer.GetFolder().c_str(), link.c_str()), 0);
    EXPECT_FALSE(IsPrivateFFmpegFolder(link));
    CFFmpegApi api;
    EXPECT_FALSE(api.Load(link));
    EXPECT_EQ(api.m_avutil, nullptr);
}

TEST_F(FFmpegInstallTest, InstalledLibrariesLoad)
{
    CFFmpegInstaller& installer = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(installer));
    CFFmpegApi api;
    ASSERT_TRUE(api.Load(installer.GetFolder()));
    EXPECT_NE(api.avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_NE(api.avcodec_find_decoder(AV_CODEC_ID_HEVC), nullptr);
    EXPECT_NE(api.avcodec_find_decoder(AV_CODEC_ID_H263), nullptr);
}

// Every decoder creation asks for the table; one that finds no loadable libraries does not keep
// the next one from loading them.
TEST_F(FFmpegInstallTest, AFailedLoadIsTriedAgainAtTheNextRequest)
{
    CFFmpegInstaller& installer = Copy();
    ASSERT_TRUE(InstallFFmpegLibraries(installer));
    const std::string avcodec = installer.GetFolder() + "/" + GetFFmpegAvcodecFileName();
    std::ofstream(avcodec, std::ios::trunc) << "damaged"; // not a library: does not load
    ffmpeg_binding_detail::ResetFFmpegApiForTests();
    EXPECT_EQ(GetFFmpegApi(), nullptr);
    EXPECT_EQ(GetFFmpegApi(), nullptr);

    ASSERT_TRUE(installer.IsInstalled()); // writes the library again
    CFFmpegApi* api = GetFFmpegApi();
    ASSERT_NE(api, nullptr);
    EXPECT_NE(api->avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_EQ(GetFFmpegApi(), api) << "once loaded, the table stays";
}

} // namespace
