/*
 * Exercises CVFSFile and CVFSFileFind on two kinds of path: a scratch folder of the local drive,
 * and a test recorder file server. The local tests check reads, writes, seeks, length, open flags
 * and sharing, status, handle ownership, rename and folder search against std::filesystem and
 * Win32 results. The remote fixture serves a file of known frames and counts the server's
 * connections and requests. With those counts each test checks how many connections a file, a
 * status query or a search used. CauseOf turns a thrown CFileException pointer into its cause
 * code, so a failure can be compared with one expectation.
 */
#include "link/vfs_file.h"

#include "link/net_socket.h"
#include "link/vfs_remote.h"
#include "platform/win32/last_error.h"
#include "tests/support/platform_drive_folder_test.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Fixture over a scratch folder named VfsFile; Win gives a name's path as a CString so it can go
// straight into CVFSFile calls.
class VfsFileTest : public reelo::test::DriveFolderTest {
protected:
    VfsFileTest() : DriveFolderTest("VfsFile") {}

    CString Win(const std::string& name) const { return CString(DriveFolderTest::Win(name)); }
};

// Runs f and returns the cause of the CFileException it throws (-1 when none).
template <class F> int CauseOf(F f)
{
    // MFC code throws CFileException by pointer, so the handler must catch a pointer and free it
    // with Delete after copying the cause; -1 stays apart from every cause value.
    try {
        f();
    } catch (CFileException* e) {
        int cause = e->m_cause;
        e->Delete();
        return cause;
    }
    return -1;
}

TEST_F(VfsFileTest, ReadWriteSeekAndClose)
{
    CVFSFile file;
    EXPECT_EQ(file.GetVFSHandle(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(file.Open(Win("a.txt"), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
    // A zero-length write must be accepted without touching the file.
    file.Write("", 0); // nothing, no exception
    file.Write("0123456789", 10);
    EXPECT_EQ(file.GetPosition(), 10u);
    EXPECT_EQ(file.GetLength(), 10u);
    // GetLength must put the position back where it was, here 10.
    EXPECT_EQ(file.GetPosition(), 10u); // GetLength comes back
    // Four bytes back from the end of a ten-byte file lands at offset 6.
    EXPECT_EQ(file.Seek(-4, CFile::end), 6);
    char buffer[16] = {};
    // Asking for 16 bytes at offset 6 of a 10-byte file gives only the 4 that are left.
    EXPECT_EQ(file.Read(buffer, 16), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(file.Read(buffer, 0), 0u);
    // Cutting the file to 3 bytes is checked again on disk after Close.
    file.SetLength(3);
    EXPECT_EQ(file.GetLength(), 3u);
    file.LockRange(0, 3);
    file.UnlockRange(0, 3);
    file.Flush();
    EXPECT_EQ(file.GetFilePath(), CString(Win("a.txt")));
    EXPECT_EQ(file.GetFileName(), CString("a.txt"));
    file.Close();
    // Close forgets both the handle and the path.
    EXPECT_EQ(file.GetVFSHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(file.GetFilePath().IsEmpty());
    EXPECT_EQ(fs::file_size(Native("a.txt")), 3u);

    // Operations on a closed file throw.
    EXPECT_EQ(CauseOf([&] { file.Read(buffer, 1); }), CFileException::invalidFile);
    EXPECT_EQ(CauseOf([&] { file.Seek(0, CFile::begin); }), CFileException::invalidFile);
}

TEST_F(VfsFileTest, OpenFlagsMapToCreationAndSharing)
{
    WriteNative("keep.txt", "keep me");
    {
        CVFSFile file;
        ASSERT_TRUE(file.Open(Win("keep.txt"), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
        // modeCreate with modeNoTruncate keeps the existing 7 bytes; without modeNoTruncate the
        // next open empties the file.
        EXPECT_EQ(file.GetLength(), 7u); // OPEN_ALWAYS: not emptied
    }
    {
        CVFSFile file;
        ASSERT_TRUE(file.Open(Win("keep.txt"), CFile::modeCreate | CFile::modeWrite));
        EXPECT_EQ(file.GetLength(), 0u); // CREATE_ALWAYS
    }
    CFileException error;
    CVFSFile missing;
    EXPECT_FALSE(missing.Open(Win("none.txt"), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    // The OS error code and the file name travel in the exception next to the cause.
    EXPECT_EQ(error.m_lOsError, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(error.m_strFileName, CString(Win("none.txt")));

    struct Case {
        UINT first;
        UINT second;
        bool opens;
    };
    // Each row holds the first open while the second is tried. For example, shareDenyWrite lets a
    // later reader in but refuses a later writer, and shareCompat refuses a second reader just as
    // shareExclusive does.
    const Case cases[] = {
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeRead | CFile::shareDenyNone, true},
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeWrite | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareExclusive, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareCompat, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeWrite | CFile::shareDenyRead, CFile::modeWrite | CFile::shareDenyNone, true},
        {CFile::modeWrite | CFile::shareDenyRead, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeReadWrite | CFile::shareDenyNone, CFile::modeReadWrite | CFile::shareDenyNone, true},
    };
    for (const Case& c : cases) {
        // The opening constructor keeps the first handle for the whole iteration, so the second
        // open meets it; it is closed when the iteration ends, before the next row.
        CVFSFile first(Win("keep.txt"), c.first, nullptr);
        CFileException shareError;
        CVFSFile second;
        // The two flag sets are printed when a row fails.
        EXPECT_EQ(second.Open(Win("keep.txt"), c.second, &shareError) != FALSE, c.opens)
            << c.first << "/" << c.second;
        if (!c.opens) {
            EXPECT_EQ(shareError.m_cause, CFileException::sharingViolation);
        }
    }

    // The opening constructor throws on failure.
    EXPECT_EQ(CauseOf([&] { CVFSFile f(Win("none.txt"), CFile::modeRead, nullptr); }),
              CFileException::fileNotFound);
}

TEST_F(VfsFileTest, StatusReportsTheFullSize)
{
    CVFSFile file(Win("big.bin"), CFile::modeCreate | CFile::modeReadWrite, nullptr);
    CVFSHandle* handle = file.GetVFSHandle();
    LARGE_INTEGER distance;
    // One byte before 5 GiB, then a one-byte write: the length 5 << 30 needs more than 32 bits, so
    // status must carry the full 64-bit size.
    distance.QuadPart = (5LL << 30) - 1;
    // The VFS handle goes straight to the Win32-style call, so a position moved behind CVFSFile's
    // back is what GetPosition64 reports.
    ASSERT_TRUE(SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN));
    file.Write("x", 1);
    EXPECT_EQ(file.GetPosition64(), 5ULL << 30);

    CFileStatus status;
    ASSERT_TRUE(file.GetStatus(status));
    EXPECT_EQ(status.m_size, 5ULL << 30);
    EXPECT_STREQ(status.m_szFullName, Win("big.bin").GetString());
    EXPECT_EQ(status.m_attribute, static_cast<BYTE>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_NE(status.m_mtime.GetTime(), 0);
    // No creation time is kept here: the modification time stands for it.
    EXPECT_EQ(status.m_ctime, status.m_mtime);

    // A file that was never opened but has a path still yields a status: the name, and a size of
    // 0.
    CVFSFile closed;
    closed.SetFilePath("C:\\named.txt");
    CFileStatus nameOnly;
    ASSERT_TRUE(closed.GetStatus(nameOnly));
    EXPECT_STREQ(nameOnly.m_szFullName, "C:\\named.txt");
    EXPECT_EQ(nameOnly.m_size, 0u);
}

TEST_F(VfsFileTest, WrappedHandlesStayWithTheirGiver)
{
    // Opened with no sharing, so any second open of w.bin fails while this handle lives.
    CVFSHandle* handle = CreateFile(Win("w.bin"), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    {
        // A wrapped handle is only borrowed: leaving this scope must not close it, as the
        // GetFileSize below shows.
        CVFSFile wrapped(handle, nullptr);
        wrapped.Write("abc", 3);
    }
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(handle, &high), 3u); // still open
    EXPECT_TRUE(CloseHandle(handle));

    // An owned handle is closed on destruction: a second exclusive open succeeds afterwards.
    {
        // If the destructor left this exclusive handle open, the open below would meet a sharing
        // violation.
        CVFSFile owned(Win("w.bin"), CFile::modeReadWrite | CFile::shareExclusive, nullptr);
    }
    CVFSFile again;
    EXPECT_TRUE(again.Open(Win("w.bin"), CFile::modeReadWrite | CFile::shareExclusive));
}

TEST_F(VfsFileTest, RenameThrowsFromTheLastError)
{
    WriteNative("old.txt", "x");
    // After the first rename old.txt is gone, so renaming it again must throw fileNotFound.
    CVFSFile::Rename(Win("old.txt"), Win("new.txt"));
    EXPECT_TRUE(fs::exists(Native("new.txt")));
    EXPECT_EQ(CauseOf([&] { CVFSFile::Rename(Win("old.txt"), Win("other.txt")); }),
              CFileException::fileNotFound);
}

TEST_F(VfsFileTest, FindWalksAFolder)
{
    // Names in mixed case plus a folder: *.WAV matches A.wav, b.WAV and Sub.wav
    // case-insensitively, and leaves out c.txt.
    WriteNative("b.WAV", "12");
    WriteNative("A.wav", "1");
    WriteNative("c.txt", "123");
    fs::create_directories(Native("Sub.wav"));
    CVFSFileFind find;
    // FindFile only says whether there is a first entry; each FindNextFile moves onto an entry,
    // and its FALSE marks the last one, which can still be read. That is why the loop reads after
    // calling it.
    BOOL more = find.FindFile(Win("*.WAV"));
    ASSERT_TRUE(more);
    // The root is the pattern's folder without the pattern.
    EXPECT_EQ(find.GetRoot(), CString(m_win.c_str()));
    std::set<std::string> files;
    std::set<std::string> folders;
    while (more) {
        more = find.FindNextFile();
        std::string path = find.GetFilePath().ToStdString();
        // Each entry's path is its root joined to its name.
        EXPECT_EQ(CString(path), Win(find.GetFileName().ToStdString()));
        (find.IsDirectory() ? folders : files).insert(find.GetFileName().ToStdString());
        if (find.GetFileName() == CString("b.WAV")) {
            EXPECT_EQ(find.GetLength(), 2u);
            EXPECT_EQ(find.GetFileTitle(), CString("b"));
        }
    }
    EXPECT_EQ(files, (std::set<std::string>{"A.wav", "b.WAV"}));
    EXPECT_EQ(folders, (std::set<std::string>{"Sub.wav"}));
    // Past the last entry, FindNextFile keeps returning FALSE.
    EXPECT_FALSE(find.FindNextFile() && find.FindNextFile());

    // A failed search closes and keeps the error.
    EXPECT_FALSE(find.FindFile(Win("*.mjp")));
    // A search that finds nothing leaves ERROR_FILE_NOT_FOUND as the last error, and later
    // FindNextFile calls fail.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(find.FindNextFile());
    // A remote path to an address with nothing on port 1 is expected to fail with WSAEHOSTUNREACH
    // as the last error.
    EXPECT_FALSE(find.FindFile("||127.0.0.1:1\\Video\\*.wav")); // refused at once: no name lookup
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
}

TEST_F(VfsFileTest, FindWithoutPatternSearchesTheCurrentFolder)
{
    WriteNative("only.bin", "x");
    char previous[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
    // The current folder is switched to the scratch folder and set back once the search object is
    // gone.
    ASSERT_TRUE(SetCurrentDirectoryA(m_win.c_str()));
    std::set<std::string> names;
    {
        CVFSFileFind find;
        // With no pattern the current folder is searched; IsDots filters out the "." and ".."
        // entries.
        BOOL more = find.FindFile();
        ASSERT_TRUE(more);
        while (more) {
            more = find.FindNextFile();
            if (!find.IsDots()) {
                names.insert(find.GetFileName().ToStdString());
            }
        }
        EXPECT_EQ(find.GetRoot(), CString(m_win.c_str()));
    }
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(names, (std::set<std::string>{"only.bin"}));
}

// A file or a search on a recorder keeps one connection for all its requests, and never shares it
// with another object.
class VfsFileRemoteTest : public ::testing::Test {
protected:
    // 50 frames of 1000 bytes; the largest seek, 49000, fits in a LONG.
    static constexpr int kFrames = 50;
    static constexpr UINT kFrameSize = 1000;

    void SetUp() override
    {
        m_root = reelo::test::FreshScratchSubfolder("VfsFileRemote");
        fs::create_directories(m_root + "/D/Video");
        m_bytes.resize(static_cast<size_t>(kFrames) * kFrameSize);
        for (size_t i = 0; i < m_bytes.size(); ++i) {
            // Each byte mixes its offset with its frame number, so a read from the wrong offset
            // shows as a mismatch.
            m_bytes[i] = static_cast<char>((i * 37 + i / kFrameSize) & 0xff);
        }
        // Streaming a std::string writes every byte, zeros included.
        std::ofstream(m_root + "/D/Video/a.mjp", std::ios::binary) << m_bytes;
        std::ofstream(m_root + "/D/Video/b.mjp", std::ios::binary) << "bee";
        m_server = std::make_unique<reelo::test::RecorderFileServer>(m_root);
        ASSERT_TRUE(m_server->Start());
        // The remote layer's list of reachable hosts starts empty for each test.
        vfs_remote::ClearReachableHosts();
    }
    void TearDown() override { m_server->Stop(); }

    CString Remote(const std::string& path) const { return CString(m_server->PathPrefix() + path); }
    std::string Frame(CVFSFile& file, int frame) const
    {
        std::string bytes(kFrameSize, '\0');
        file.Seek(static_cast<LONG>(frame) * static_cast<LONG>(kFrameSize), CFile::begin);
        // The string is cut to what Read returned, so a short read fails the comparison.
        bytes.resize(file.Read(bytes.data(), kFrameSize));
        return bytes;
    }
    std::string Expected(int frame) const
    {
        return m_bytes.substr(static_cast<size_t>(frame) * kFrameSize, kFrameSize);
    }

    std::string m_root;
    std::string m_bytes;
    std::unique_ptr<reelo::test::RecorderFileServer> m_server;
};

TEST_F(VfsFileRemoteTest, AFileReadsAllItsFramesOverOneConnection)
{
    {
        CVFSFile file;
        ASSERT_TRUE(file.Open(Remote("D\\Video\\a.mjp"), CFile::modeRead | CFile::typeBinary));
        // Frames are read last to first, so every read needs a seek on the same connection.
        for (int frame = kFrames - 1; frame >= 0; --frame) {
            ASSERT_EQ(Frame(file, frame), Expected(frame)) << frame;
        }
        EXPECT_EQ(file.GetLength(), m_bytes.size());
        file.Close();
    }
    EXPECT_EQ(m_server->ConnectionCount(), 1);
    // More requests than frames shows that the reads went to the server, not to one bulk copy.
    EXPECT_GT(m_server->Functions().size(), static_cast<size_t>(kFrames)); // a request per frame at least
}

TEST_F(VfsFileRemoteTest, StatusAsksOverAConnectionOfItsOwnAndReleasesIt)
{
    CVFSFile file;
    ASSERT_TRUE(file.Open(Remote("D\\Video\\a.mjp"), CFile::modeRead));
    for (int round = 0; round < 2; ++round) {
        CFileStatus status;
        ASSERT_TRUE(file.GetStatus(status)) << round;
        EXPECT_EQ(status.m_size, m_bytes.size()) << round;
        // The file's own position and connection are left as they were.
        EXPECT_EQ(Frame(file, 7), Expected(7)) << round;
    }
    file.Close();
    // Two status rounds each used and released a connection of their own, on top of the file's
    // own: 3 in all.
    EXPECT_EQ(m_server->ConnectionCount(), 3); // the file's, and one for each status
}

TEST_F(VfsFileRemoteTest, FilesAndSearchesNeverShareAConnection)
{
    {
        CVFSFile first;
        CVFSFile second;
        CVFSFileFind find;
        ASSERT_TRUE(first.Open(Remote("D\\Video\\a.mjp"), CFile::modeRead));
        ASSERT_TRUE(second.Open(Remote("D\\Video\\a.mjp"), CFile::modeRead));
        ASSERT_TRUE(find.FindFile(Remote("D\\Video\\*.mjp")));
        std::set<std::string> names;
        bool more = true;
        // Interleaved requests: a shared connection would mix the two files' positions.
        for (int frame = 0; frame < 10; ++frame) {
            EXPECT_EQ(Frame(first, frame), Expected(frame)) << frame;
            EXPECT_EQ(Frame(second, kFrames - 1 - frame), Expected(kFrames - 1 - frame)) << frame;
            if (more) {
                more = find.FindNextFile() != FALSE;
                if (!find.IsDots()) {
                    names.insert(find.GetFileName().ToStdString());
                }
            }
        }
        EXPECT_EQ(names, (std::set<std::string>{"a.mjp", "b.mjp"}));
        // Three objects, three connections, none shared.
        EXPECT_EQ(m_server->ConnectionCount(), 3);
    }
    // Closing and destroying used no further connection.
    EXPECT_EQ(m_server->ConnectionCount(), 3);

    // A holder given by the caller is used in place of the object's own.
    CVFSConnection shared;
    {
        // Both files get the same connection holder, so the whole block adds only one connection:
        // 4 in all.
        CVFSFile first(&shared);
        CVFSFile second(&shared);
        ASSERT_TRUE(first.Open(Remote("D\\Video\\a.mjp"), CFile::modeRead));
        ASSERT_TRUE(second.Open(Remote("D\\Video\\b.mjp"), CFile::modeRead));
        EXPECT_EQ(Frame(first, 3), Expected(3));
        char bee[4] = {};
        EXPECT_EQ(second.Read(bee, 3), 3u);
        EXPECT_STREQ(bee, "bee");
    }
    EXPECT_EQ(m_server->ConnectionCount(), 4);
    // The test deletes the socket the shared holder ended with, once both files are gone.
    delete shared.m_pSocket;
}

} // namespace
