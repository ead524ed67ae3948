#include "decode/ffmpeg_binding.h"
#include "decode/ffmpeg_install.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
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

class FFmpegInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = reelo::test::ScratchFolder() + "/install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_base = pattern;
        m_folder = m_base + "/FFMPEG";
        m_avutil = m_folder + "/" + GetFFmpegAvutilFileName();
        m_avcodec = m_folder + "/" + GetFFmpegAvcodecFileName();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(m_base, fs::perms::owner_all, ignored);
        fs::remove_all(m_base, ignored);
    }

    void ExpectImagesInstalled()
    {
        EXPECT_EQ(ReadFile(m_avutil), Image(kFFmpegAvutilResource));
        EXPECT_EQ(ReadFile(m_avcodec), Image(kFFmpegAvcodecResource));
    }

    std::string m_base;
    std::string m_folder;
    std::string m_avutil;
    std::string m_avcodec;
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

TEST_F(FFmpegInstallTest, DefaultFolderIsFfmpegInTheTemporaryFolder)
{
    EXPECT_EQ(CFFmpegInstaller().GetFolder(), std::string(std::getenv("TMPDIR")) + "/FFMPEG");
}

TEST_F(FFmpegInstallTest, FreshFolderIsCreatedPrivateWithBothLibraries)
{
    CFFmpegInstaller installer(m_folder);
    EXPECT_TRUE(installer.Install());
    struct stat st = Stat(m_folder);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsPrivateFFmpegFolder(m_folder));
    ExpectImagesInstalled();
    // Nothing but the two libraries is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 2);

    EXPECT_TRUE(installer.ScheduleRemoval());
    EXPECT_FALSE(fs::exists(m_folder));
}

TEST_F(FFmpegInstallTest, ExistingGoodFolderIsUsedWithoutRewriting)
{
    CFFmpegInstaller first(m_folder);
    ASSERT_TRUE(first.Install());
    ino_t avutilInode = Stat(m_avutil).st_ino;
    ino_t avcodecInode = Stat(m_avcodec).st_ino;

    CFFmpegInstaller second(m_folder);
    EXPECT_FALSE(second.Install());
    EXPECT_TRUE(second.IsInstalled());
    EXPECT_TRUE(InstallFFmpegLibraries(second));
    EXPECT_EQ(Stat(m_avutil).st_ino, avutilInode);
    EXPECT_EQ(Stat(m_avcodec).st_ino, avcodecInode);
}

TEST_F(FFmpegInstallTest, AlteredLibrariesAreRewrittenBeforeUse)
{
    CFFmpegInstaller installer(m_folder);
    ASSERT_TRUE(installer.Install());
    // Same size, one byte changed; and a shorter file.
    {
        std::fstream file(m_avcodec, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(5000);
        file.put('\x5a');
    }
    fs::resize_file(m_avutil, 1000);
    EXPECT_TRUE(installer.IsInstalled());
    ExpectImagesInstalled();

    // A library replaced by a symbolic link to a file elsewhere: the link is replaced, its target
    // left alone.
    std::string elsewhere = m_base + "/elsewhere.so";
    std::ofstream(elsewhere) << "not a library";
    fs::remove(m_avutil);
    fs::create_symlink(elsewhere, m_avutil);
    EXPECT_TRUE(installer.IsInstalled());
    EXPECT_FALSE(fs::is_symlink(m_avutil));
    ExpectImagesInstalled();
    EXPECT_EQ(ReadFile(elsewhere).size(), 13u);
}

TEST_F(FFmpegInstallTest, MissingLibraryFailsTheInstallation)
{
    ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
    ASSERT_TRUE(
        CFFmpegInstaller(m_folder).ExtractResource(kFFmpegAvcodecResource, kFFmpegResourceType, m_avcodec));
    CFFmpegInstaller installer(m_folder);
    EXPECT_FALSE(InstallFFmpegLibraries(installer));
    EXPECT_FALSE(fs::exists(m_avutil)) << "a missing library is not supplied on a restart over an old folder";

    // After the removal the next start succeeds.
    installer.ScheduleRemoval();
    EXPECT_TRUE(InstallFFmpegLibraries(installer));
    ExpectImagesInstalled();
}

TEST_F(FFmpegInstallTest, LooseFolderOfTheUserIsNarrowedToPrivate)
{
    ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(m_folder.c_str(), 0777), 0);
    CFFmpegInstaller installer(m_folder);
    ASSERT_TRUE(installer.ExtractResource(kFFmpegAvutilResource, kFFmpegResourceType, m_avutil));
    ASSERT_TRUE(installer.ExtractResource(kFFmpegAvcodecResource, kFFmpegResourceType, m_avcodec));
    EXPECT_FALSE(IsPrivateFFmpegFolder(m_folder));
    EXPECT_TRUE(InstallFFmpegLibraries(installer));
    EXPECT_EQ(Stat(m_folder).st_mode & 0777, 0700u);
}

TEST_F(FFmpegInstallTest, SymlinkedFolderIsRefused)
{
    // A private folder of the user's with good libraries, reached through a link named FFMPEG.
    std::string target = m_base + "/target";
    CFFmpegInstaller real(target);
    ASSERT_TRUE(real.Install());
    ASSERT_EQ(symlink(target.c_str(), m_folder.c_str()), 0);

    CFFmpegInstaller installer(m_folder);
    EXPECT_FALSE(InstallFFmpegLibraries(installer));
    EXPECT_FALSE(IsPrivateFFmpegFolder(m_folder));
    CFFmpegApi api;
    EXPECT_FALSE(api.Load(m_folder)) << "nothing is loaded through the link";
    EXPECT_EQ(api.m_avutil, nullptr);
}

TEST_F(FFmpegInstallTest, FolderOfAnotherUserIsRefused)
{
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(m_folder.c_str(), 65534, 65534), 0);
    } else {
        // Without the right to give a folder away, a system folder stands for another user's.
        m_folder = "/usr";
    }
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        before.push_back(entry.path().string());
    }
    CFFmpegInstaller installer(m_folder);
    EXPECT_FALSE(InstallFFmpegLibraries(installer));
    EXPECT_FALSE(IsPrivateFFmpegFolder(m_folder));
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        after.push_back(entry.path().string());
    }
    EXPECT_EQ(before, after) << "nothing is written into it";
    if (geteuid() == 0) {
        EXPECT_EQ(Stat(m_folder).st_uid, 65534u);
    }
}

TEST_F(FFmpegInstallTest, InstalledLibrariesLoad)
{
    CFFmpegInstaller installer(m_folder);
    ASSERT_TRUE(InstallFFmpegLibraries(installer));
    CFFmpegApi api;
    ASSERT_TRUE(api.Load(m_folder));
    EXPECT_NE(api.avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_NE(api.avcodec_find_decoder(AV_CODEC_ID_HEVC), nullptr);
    EXPECT_NE(api.avcodec_find_decoder(AV_CODEC_ID_H263), nullptr);
}

} // namespace
