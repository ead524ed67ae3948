/*
 * Checks the private-folder helpers. CreatePrivateFolder makes an owner-only (0700) folder, named
 * from a parent and a prefix, that the process then counts as held. RemovePrivateFolder deletes
 * only folders that are held. RemoveAbandonedPrivateFolders sweeps prefix-matching folders that
 * nobody holds. Each test gets its own unique scratch parent, removed again in TearDown. The last
 * test covers ReplaceFileAtomically and FileHoldsBytes, which compare file contents without
 * following symbolic links.
 */
#include "platform/win32/private_folder.h"

#include "platform/win32/atomic_file.h"
#include "platform/win32/last_error.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::win32;

namespace {

// Short name for ERROR_SUCCESS, compared against the DWORD results of ReplaceFileAtomically.
constexpr DWORD kSuccess = ERROR_SUCCESS;

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A unique parent per test keeps folders and sweeps from touching other tests. ASSERT
        // stops the test if the parent could not be made.
        m_parent = reelo::test::UniqueScratchSubfolder("private-");
        ASSERT_FALSE(m_parent.empty());
    }
    void TearDown() override
    {
        // The error_code overload keeps TearDown from throwing when the parent is already gone or
        // partly removed.
        std::error_code ignored;
        fs::remove_all(m_parent, ignored);
    }
    std::string m_parent;
};

TEST_F(PrivateFolderTest, NewFoldersAreOwnerOnlyWhateverTheMask)
{
    // The masks include 0277, which would strip the owner's write bit. Expecting 0700 every time
    // shows the mode is set regardless of umask.
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE(mask);
        // The previous mask is put back before the ASSERT on the next lines, so a failure cannot
        // leave the changed umask in force for later tests.
        const mode_t previous = umask(mask);
        std::string folder;
        const bool made = CreatePrivateFolder(m_parent + "/", "pf-", folder); // a trailing '/' is fine
        umask(previous);
        ASSERT_TRUE(made);
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(m_parent));
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(IsPrivateFolder(folder));
        EXPECT_TRUE(IsPrivateFolderHeld(folder));
        EXPECT_TRUE(RemovePrivateFolder(folder));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(IsPrivateFolderHeld(folder));
    }
    std::string folder;
    // A prefix containing '/' is refused, and so is a missing parent. On failure the output folder
    // string stays empty.
    EXPECT_FALSE(CreatePrivateFolder(m_parent, "a/b", folder));
    EXPECT_FALSE(CreatePrivateFolder(m_parent + "/missing", "pf-", folder));
    EXPECT_TRUE(folder.empty());
}

// Only a folder this process made and still holds is removed by RemovePrivateFolder.
TEST_F(PrivateFolderTest, OnlyHeldFoldersAreRemoved)
{
    // The name fits the prefix pattern, but mkdir made it here and not CreatePrivateFolder. It is
    // therefore not held, removal fails with ERROR_FILE_NOT_FOUND, and its file survives.
    const std::string foreign = m_parent + "/pf-Abc123";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    std::ofstream(foreign + "/file") << "x";
    EXPECT_FALSE(RemovePrivateFolder(foreign));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(fs::exists(foreign + "/file"));

    std::string folder;
    ASSERT_TRUE(CreatePrivateFolder(m_parent, "pf-", folder));
    ASSERT_TRUE(RemovePrivateFolder(folder));
    // A successful removal also ends the hold, so removing the same path again fails.
    EXPECT_FALSE(RemovePrivateFolder(folder)) << "removed once, no longer held";
}

// The sweep: only folders of the pattern that no one holds go; a held one, in this process,
// stays.
TEST_F(PrivateFolderTest, SweepRemovesOnlyUnheldFoldersOfThePattern)
{
    std::string held;
    ASSERT_TRUE(CreatePrivateFolder(m_parent, "pf-", held));
    std::ofstream(held + "/file") << "x";
    const std::string abandoned = m_parent + "/pf-Gone12";
    fs::create_directories(abandoned + "/a/b");
    std::ofstream(abandoned + "/a/b/file") << "x";
    const std::string otherPrefix = m_parent + "/px-Gone12";
    ASSERT_EQ(mkdir(otherPrefix.c_str(), 0700), 0);

    // Returns how many folders it removed: only pf-Gone12 with its nested contents. The held
    // folder and the px- folder stay. A second sweep finds nothing, and a missing parent also
    // gives 0.
    EXPECT_EQ(RemoveAbandonedPrivateFolders(m_parent, "pf-"), 1);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(held + "/file"));
    EXPECT_TRUE(fs::exists(otherPrefix));
    EXPECT_EQ(RemoveAbandonedPrivateFolders(m_parent, "pf-"), 0);
    EXPECT_EQ(RemoveAbandonedPrivateFolders(m_parent + "/missing", "pf-"), 0);
    EXPECT_TRUE(RemovePrivateFolder(held));
}

TEST_F(PrivateFolderTest, FilesAreReplacedWholeAndComparedWithoutFollowingLinks)
{
    const std::string path = m_parent + "/lib.so";
    const std::string bytes = "library bytes";
    ASSERT_EQ(ReplaceFileAtomically(path, bytes.data(), bytes.size()), kSuccess);
    EXPECT_TRUE(FileHoldsBytes(path, bytes.data(), bytes.size()));
    // Contents must match in length and in every byte: one byte fewer, or one byte changed, gives
    // false.
    EXPECT_FALSE(FileHoldsBytes(path, bytes.data(), bytes.size() - 1));
    EXPECT_FALSE(FileHoldsBytes(path, "library bytez", bytes.size()));

    // A link to a file with the same bytes is not the file.
    const std::string target = m_parent + "/target";
    ASSERT_EQ(ReplaceFileAtomically(target, bytes.data(), bytes.size()), kSuccess);
    const std::string link = m_parent + "/link.so";
    fs::create_symlink(target, link);
    // The link's target holds the same bytes, yet FileHoldsBytes reports false because the path
    // itself is a link.
    EXPECT_FALSE(FileHoldsBytes(link, bytes.data(), bytes.size()));
    // Writing over the link replaces the link and leaves its target alone.
    ASSERT_EQ(ReplaceFileAtomically(link, "new", 3), kSuccess);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(FileHoldsBytes(link, "new", 3));
    EXPECT_TRUE(FileHoldsBytes(target, bytes.data(), bytes.size()));

    // Into a folder that does not exist nothing is written.
    EXPECT_NE(ReplaceFileAtomically(m_parent + "/missing/lib.so", "x", 1), kSuccess);
}

} // namespace
