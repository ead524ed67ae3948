/*
 * Tests the MFC file layer in a per-test scratch folder: how OS error codes become CFileException
 * causes, how CFile opens, shares, duplicates and reports status, and how CFileFind walks a
 * folder. Failures show up in two ways: as a FALSE return with an optional CFileException filled
 * in, or as a thrown CFileException pointer that the catcher must Delete. Paths go in Windows form
 * through Win and are matched ignoring case.
 */
#include "platform/mfc/file.h"

#include "platform/win32/last_error.h"
#include "tests/support/platform_drive_folder_test.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

class MfcFileTest : public reelo::test::DriveFolderTest {
protected:
    MfcFileTest() : DriveFolderTest("MfcFile") {}

    // Converts the fixture's Windows-form path for name into the CString that the MFC calls take.
    CString Win(const std::string& name) const { return CString(DriveFolderTest::Win(name)); }
};

TEST(CFileExceptionTest, CausesFromOsErrors)
{
    struct Case {
        LONG error;
        int cause;
    };
    // Each known error maps to its own cause; any other code, such as 12345, falls back to
    // genericException.
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
        {ERROR_PATH_NOT_FOUND, CFileException::badPath},
        {ERROR_ACCESS_DENIED, CFileException::accessDenied},
        {ERROR_INVALID_HANDLE, CFileException::invalidFile},
        {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
        {ERROR_LOCK_VIOLATION, CFileException::lockViolation},
        {ERROR_DISK_FULL, CFileException::diskFull},
        {ERROR_HANDLE_EOF, CFileException::endOfFile},
        {ERROR_NEGATIVE_SEEK, CFileException::badSeek},
        {12345, CFileException::genericException},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFileException::OsErrorToException(c.error), c.cause) << c.error;
    }
    try {
        CFileException::ThrowOsError(ERROR_SHARING_VIOLATION, "C:\\a.txt");
        FAIL() << "no exception";
    } catch (CException* e) {
        auto* file = dynamic_cast<CFileException*>(e);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->m_cause, CFileException::sharingViolation);
        EXPECT_EQ(file->m_lOsError, ERROR_SHARING_VIOLATION);
        EXPECT_EQ(file->m_strFileName, CString("C:\\a.txt"));
        // A 16-byte buffer holds at most 15 characters, so a longer message is cut and still
        // terminated.
        char text[16];
        EXPECT_TRUE(file->GetErrorMessage(text, sizeof(text)));
        EXPECT_EQ(std::strlen(text), sizeof(text) - 1); // cut to the buffer
        e->Delete();
    }
}

TEST_F(MfcFileTest, ReadWriteStatusAndErrors)
{
    CFile file;
    // shareDenyWrite here is what makes the second open for writing fail below.
    ASSERT_TRUE(file.Open(Win("a.bin"), CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite));
    file.Write("abcdef", 6);
    EXPECT_EQ(file.GetLength(), 6u);
    file.SeekToBegin();
    char buffer[8] = {};
    // Asking for 8 bytes returns the 6 that exist.
    EXPECT_EQ(file.Read(buffer, 8), 6u);
    EXPECT_EQ(file.GetFileName(), CString("a.bin"));
    EXPECT_EQ(file.GetFileTitle(), CString("a"));

    // A second writer is refused while this one denies writing.
    CFileException error;
    CFile second;
    EXPECT_FALSE(second.Open(Win("a.bin"), CFile::modeWrite | CFile::shareDenyNone, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);

    // A duplicate shares the position.
    std::unique_ptr<CFile> copy(file.Duplicate());
    EXPECT_EQ(copy->GetPosition(), 6u);

    // Sizes beyond 4 GiB come whole through the status.
    LARGE_INTEGER far;
    // The write at byte 6442450943 makes the file exactly 6 GiB, 6442450944 bytes, a size that
    // needs more than 32 bits.
    far.QuadPart = (6LL << 30) - 1;
    ASSERT_TRUE(SetFilePointerEx(file.m_hFile, far, nullptr, FILE_BEGIN));
    file.Write("z", 1);
    CFileStatus status;
    ASSERT_TRUE(file.GetStatus(status));
    EXPECT_EQ(status.m_size, 6ULL << 30);
    EXPECT_EQ(status.m_ctime, status.m_mtime);
    CFileStatus byName;
    // The upper-case name still finds a.bin.
    ASSERT_TRUE(CFile::GetStatus(Win("A.BIN"), byName));
    EXPECT_EQ(byName.m_size, 6ULL << 30);
    file.Close();
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);

    CFileStatus missing;
    EXPECT_FALSE(CFile::GetStatus(Win("none.bin"), missing));
    try {
        // The opening constructor throws instead of returning FALSE.
        CFile open(Win("none.bin"), CFile::modeRead);
        FAIL() << "opened a missing file";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        e->Delete();
    }
    try {
        CFile::Remove(Win("none.bin"));
        FAIL() << "removed a missing file";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        e->Delete();
    }
}

TEST_F(MfcFileTest, FindWalksWithRootAndAttributes)
{
    std::ofstream(Native("One.txt")) << "1";
    std::ofstream(Native("two.TXT")) << "22";
    fs::create_directories(Native("dir"));
    CFileFind find;
    // FindFile only starts the search; FindNextFile must be called before each entry's data can be
    // read, and its return tells whether another entry follows, so the loop reads one entry per
    // call, the last one included.
    BOOL more = find.FindFile(Win("*.txt"));
    ASSERT_TRUE(more);
    EXPECT_EQ(find.GetRoot(), CString(m_win.c_str()));
    std::set<std::string> names;
    while (more) {
        more = find.FindNextFile();
        names.insert(find.GetFileName().ToStdString());
        EXPECT_EQ(find.GetFilePath(), Win(find.GetFileName().ToStdString()));
        EXPECT_FALSE(find.IsDirectory());
        FILETIME written = {};
        EXPECT_TRUE(find.GetLastWriteTime(&written));
    }
    // The pattern matches both case spellings of .txt and skips the folder.
    EXPECT_EQ(names, (std::set<std::string>{"One.txt", "two.TXT"}));

    // A pattern matching every entry also yields the dot entries and the subfolder.
    ASSERT_TRUE(find.FindFile(Win("*")));
    bool sawDots = false;
    bool sawDir = false;
    do {
        more = find.FindNextFile();
        sawDots = sawDots || find.IsDots();
        sawDir = sawDir || (find.IsDirectory() && find.GetFileName() == CString("dir"));
    } while (more);
    EXPECT_TRUE(sawDots);
    EXPECT_TRUE(sawDir);
    find.Close();
    // After Close no entry remains.
    EXPECT_FALSE(find.FindNextFile());
}

} // namespace
