/*
 * Checks the two-way mapping between Windows-style paths and native paths. A drive letter maps to
 * a drive_<letter> folder under the prefix folder. A POSIX path passes through with backslashes
 * turned into slashes and dot segments folded. Each existing component is replaced by its on-disk
 * spelling, matched ignoring case. Failures are checked three ways: MapPath's return value, an
 * output string left untouched, and the thread's last error. MatchesPattern is checked against a
 * table of wildcard cases.
 */
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace platform::win32;

namespace {

class PathMapTest : public ::testing::Test {
protected:
    // Removes and rebuilds the tree before every test, so files one test adds (such as Clip.avi)
    // never reach the next. Footage/DAY1/CAM01.MJP and Footage/readme.txt mix upper and mixed
    // case, which gives the case-ignoring lookups real entries to resolve.
    void SetUp() override
    {
        m_root = reelo::test::ScratchPath("pathmap");
        fs::remove_all(m_root);
        fs::create_directories(m_root + "/Footage/DAY1");
        std::ofstream(m_root + "/Footage/DAY1/CAM01.MJP") << "x";
        std::ofstream(m_root + "/Footage/readme.txt") << "x";
    }

    std::string m_root;
};

TEST_F(PathMapTest, DrivePathsLiveUnderThePrefix)
{
    std::string prefix = reelo::test::ScratchPath("prefix");
    EXPECT_EQ(PrefixFolder(), prefix);
    // The drive letter is matched ignoring case and mixed separators become slashes, so
    // "c:/Reelo/sub\\x.log" lands under drive_c like the upper-case form.
    EXPECT_EQ(ToNativePath("C:\\Reelo\\log.txt"), prefix + "/drive_c/Reelo/log.txt");
    EXPECT_EQ(ToNativePath("c:/Reelo/sub\\x.log"), prefix + "/drive_c/Reelo/sub/x.log");
    EXPECT_EQ(ToNativePath("C:\\"), prefix + "/drive_c");
    EXPECT_TRUE(fs::is_directory(prefix + "/drive_c")); // C: is made on demand
    EXPECT_EQ(ToWindowsPath(prefix + "/drive_c/Reelo/log.txt"), "C:\\Reelo\\log.txt");
    EXPECT_EQ(ToWindowsPath(prefix + "/drive_c"), "C:\\");
    // A native path outside the prefix has no Windows form, so ToWindowsPath returns it unchanged.
    EXPECT_EQ(ToWindowsPath("/tmp/x"), "/tmp/x");

    // Another drive exists only when its folder does.
    fs::remove_all(prefix + "/drive_q");
    // The last error is cleared first so the check below sees the error this call set, not one
    // left by an earlier call.
    SetLastError(0);
    EXPECT_EQ(ToNativePath("Q:\\video.avi"), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    fs::create_directories(prefix + "/drive_q/VIDEO");
    // Now that the folder exists, "video" resolves to the existing VIDEO folder, while the missing
    // a.avi keeps the case it was given.
    EXPECT_EQ(ToNativePath("Q:\\video\\a.avi"), prefix + "/drive_q/VIDEO/a.avi");
}

TEST_F(PathMapTest, PosixPathsPassThroughWithBothSeparators)
{
    EXPECT_EQ(ToNativePath((m_root + "/Footage/readme.txt").c_str()), m_root + "/Footage/readme.txt");
    EXPECT_EQ(ToNativePath((m_root + "/Footage\\readme.txt").c_str()), m_root + "/Footage/readme.txt");
    // Doubled slashes and "." are dropped and "x/.." cancels out, leaving
    // m_root/Footage/readme.txt.
    EXPECT_EQ(ToNativePath((m_root + "//Footage/./x/../readme.txt").c_str()), m_root + "/Footage/readme.txt");
    // ".." at the root stays at the root instead of failing.
    EXPECT_EQ(ToNativePath("/../.."), "/");
}

TEST_F(PathMapTest, NamesResolveIgnoringCase)
{
    // Every component exists, so each one takes its on-disk spelling: FOOTAGE becomes Footage,
    // day1 becomes DAY1 and cam01.mjp becomes CAM01.MJP.
    EXPECT_EQ(ToNativePath((m_root + "/FOOTAGE/day1/cam01.mjp").c_str()), m_root + "/Footage/DAY1/CAM01.MJP");
    EXPECT_EQ(ToNativePath((m_root + "\\footage\\README.TXT").c_str()), m_root + "/Footage/readme.txt");
    // A missing last component keeps the case it was given (the name of a file to create).
    EXPECT_EQ(ToNativePath((m_root + "/footage/day1/New.Log").c_str()), m_root + "/Footage/DAY1/New.Log");
    // A missing folder in the middle: the rest is kept as written.
    EXPECT_EQ(ToNativePath((m_root + "/footage/Day2/cam01.mjp").c_str()), m_root + "/Footage/Day2/cam01.mjp");
}

TEST_F(PathMapTest, ExactMatchWinsAndAmbiguousNamesAreNotGuessed)
{
    std::ofstream(m_root + "/Footage/Clip.avi") << "a";
    std::ofstream(m_root + "/Footage/CLIP.avi") << "b";
    // Both Clip.avi and CLIP.avi exist; a name that matches one of them exactly resolves to that
    // entry and not to the other case variant.
    EXPECT_EQ(ToNativePath((m_root + "/Footage/CLIP.avi").c_str()), m_root + "/Footage/CLIP.avi");
    EXPECT_EQ(ToNativePath((m_root + "/Footage/Clip.avi").c_str()), m_root + "/Footage/Clip.avi");
    // Two entries equal ignoring case and neither exact: no choice is made.
    EXPECT_EQ(ToNativePath((m_root + "/Footage/clip.AVI").c_str()), m_root + "/Footage/clip.AVI");
}

TEST_F(PathMapTest, RelativePathsStartAtTheCurrentFolder)
{
    // The working folder is saved and restored at the end. The checks are EXPECT, not ASSERT, so
    // the restore still runs when a check fails and later tests do not start inside m_root.
    fs::path saved = fs::current_path();
    fs::current_path(m_root);
    EXPECT_EQ(ToNativePath("footage\\day1\\CAM01.mjp"), m_root + "/Footage/DAY1/CAM01.MJP");
    // ".\\Footage\\.." folds away completely, so x.txt ends up directly under m_root even though
    // it does not exist.
    EXPECT_EQ(ToNativePath(".\\Footage\\..\\x.txt"), m_root + "/x.txt");
    fs::current_path(saved);
}

TEST_F(PathMapTest, UnmappablePathsFailWithTheirErrors)
{
    struct Case {
        const char* path;
        DWORD error;
    };
    // UNC paths in backslash or slash form, and the "||" form, give ERROR_BAD_NETPATH. An empty
    // path gives ERROR_PATH_NOT_FOUND. The characters <, ?, * and | in a name, or ':' after the
    // drive, give ERROR_INVALID_NAME.
    const Case cases[] = {
        {"\\\\server\\share\\file.txt", ERROR_BAD_NETPATH},
        {"//server/share/file.txt", ERROR_BAD_NETPATH},
        {"||dvr1\\Video\\a.mjp", ERROR_BAD_NETPATH},
        {"", ERROR_PATH_NOT_FOUND},
        {"C:\\a<b.txt", ERROR_INVALID_NAME},
        {"C:\\dir\\what?.txt", ERROR_INVALID_NAME},
        {"C:\\dir\\a*", ERROR_INVALID_NAME},
        {"C:\\dir:stream\\a", ERROR_INVALID_NAME},
        {"rel|pipe", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // The "unchanged" value proves that MapPath writes nothing to its output when it fails.
        std::string native = "unchanged";
        EXPECT_FALSE(MapPath(c.path, native)) << c.path;
        EXPECT_EQ(native, "unchanged") << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    SetLastError(0);
    // A null path yields an empty string and sets ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ToNativePath(nullptr), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A search pattern may hold wildcards in its last component only.
    std::string native;
    // With kMapPathPattern the folder part still resolves ("footage" becomes "Footage"), while the
    // wildcard last component "*.TXT" is kept as written.
    EXPECT_TRUE(MapPath((m_root + "/footage/*.TXT").c_str(), native, kMapPathPattern));
    EXPECT_EQ(native, m_root + "/Footage/*.TXT");
    // Even in pattern mode, a wildcard in a folder component makes the mapping fail.
    EXPECT_FALSE(MapPath((m_root + "/f*/x.txt").c_str(), native, kMapPathPattern));
}

TEST(WildcardTest, MatchesAsWindowsDoes)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // Matching ignores case and '?' takes exactly one character. "*.*" matches a name with no dot.
    // A trailing "." matches only names without an extension. "*.c" must reach the end of the
    // name, so "*.b" does not match "a.b.c".
    const Case cases[] = {
        {"CAM01.MJP", "*.mjp", true},
        {"cam01.mjp", "CAM??.MJP", true},
        {"cam1.mjp", "CAM??.MJP", false},
        {"README", "*.*", true},
        {"README", "*", true},
        {"a.b.c", "*.c", true},
        {"a.b.c", "*.b", false},
        {"README", "readme.*", true},
        {"README", "README.", true},
        {"README.txt", "README.", false},
        {"x.txt", "x.txt", true},
        {"x.txt", "X.TXT", true},
        {"x.txt", "x?txt", true},
        {"xtxt", "x?txt", false},
        {"abc", "a*c*", true},
        {"abc", "a*d", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
}

} // namespace
