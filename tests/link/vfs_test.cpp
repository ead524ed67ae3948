/*
 * Tests the file-system calls that share names with the Win32 file API but take and return
 * CVFSHandle pointers, checking their effects through std::filesystem. Each VfsTest gets its own
 * scratch folder: Win gives a path in the form the calls take, and Native gives the same location
 * for std::filesystem. The tests cover handle checks, open dispositions and sharing, seeks and
 * sizes past 32 bits, the gather buffer used with FILE_FLAG_NO_BUFFERING, wildcard search, path
 * calls, "||" remote paths, and settings that VFSStartup reads from the registry.
 */
#include "link/vfs.h"

#include "core/registry_key.h"
#include "platform/registry/registry.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"
#include "platform/win32/sync.h"
#include "tests/support/platform_drive_folder_test.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The file-system family signals a failed open with INVALID_HANDLE_VALUE reinterpreted as a record
// pointer, so results are compared against this rather than nullptr.
CVFSHandle* const kInvalid = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);

// Every test works in its own folder on drive C: of the scratch prefix.
class VfsTest : public reelo::test::DriveFolderTest {
protected:
    VfsTest() : DriveFolderTest("Vfs") {}

    // Passes 0, nullptr, nullptr for the three trailing parameters. The seven-argument call in the
    // static_assert below shows those parameters can be left out.
    CVFSHandle* Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) const
    {
        return CreateFile(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr,
                          0, nullptr);
    }
};

// Wraps a 64-bit distance in the LARGE_INTEGER that the seek and ReadFileEx-style calls take by
// value.
LARGE_INTEGER Distance(LONGLONG value)
{
    LARGE_INTEGER result;
    result.QuadPart = value;
    return result;
}

// The file-system calls and the platform calls share names; the handle type picks the family.
static_assert(std::is_same_v<decltype(CreateFile("", 0, 0, nullptr, 0, 0, nullptr)), CVFSHandle*>);
static_assert(std::is_same_v<decltype(CreateFileA("", 0, 0, nullptr, 0, 0, nullptr)), HANDLE>);

// Both handles read the same file independently: the record reads three bytes, and the native
// handle still starts at offset 0 and reads two.
TEST_F(VfsTest, OverloadsResolveByHandleType)
{
    WriteNative("a.bin", "abc");
    CVFSHandle* vfs = Open(Win("a.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    HANDLE native = CreateFileA(Win("a.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(vfs, kInvalid);
    ASSERT_NE(native, INVALID_HANDLE_VALUE);
    char buffer[4] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(vfs, buffer, 3, &read, nullptr)); // the file-system call
    EXPECT_EQ(std::string(buffer, read), "abc");
    EXPECT_TRUE(ReadFile(native, buffer, 2, &read, nullptr)); // the platform call
    EXPECT_EQ(std::string(buffer, read), "ab");
    // A record pointer is no platform handle and the other way round.
    EXPECT_FALSE(::CloseHandle(static_cast<HANDLE>(vfs)));
    // The file-system CloseHandle must tell a real platform handle apart from one of its records
    // and refuse it with ERROR_INVALID_HANDLE. The two closes that follow succeed, so the refused
    // calls closed nothing.
    EXPECT_FALSE(CloseHandle(reinterpret_cast<CVFSHandle*>(native)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(vfs));
    EXPECT_TRUE(CloseHandle(native));
}

TEST_F(VfsTest, HandleCallsRefuseInvalidAndNullHandles)
{
    // Each call must refuse both failure sentinels, INVALID_HANDLE_VALUE and null, without
    // touching memory through them.
    for (CVFSHandle* bad : {kInvalid, static_cast<CVFSHandle*>(nullptr)}) {
        char buffer[8];
        // Starts at 77 so the check after ReadFileEx proves a failing call zeroes the count
        // instead of leaving it unchanged; high is seeded the same way for GetFileSize.
        DWORD count = 77;
        LARGE_INTEGER size;
        DWORD high = 77;
        WIN32_FIND_DATA data;
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(ReadFile(bad, buffer, 8, &count, nullptr));
        EXPECT_FALSE(ReadFileEx(bad, Distance(0), nullptr, FILE_BEGIN, buffer, 8, &count, nullptr));
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(WriteFile(bad, buffer, 8, &count, nullptr));
        EXPECT_FALSE(SetFilePointerEx(bad, Distance(0), nullptr, FILE_BEGIN));
        EXPECT_FALSE(GetFileSizeEx(bad, &size));
        EXPECT_EQ(GetFileSize(bad, &high), INVALID_FILE_SIZE);
        EXPECT_EQ(high, 0u);
        EXPECT_FALSE(FlushFileBuffers(bad));
        EXPECT_FALSE(SetEndOfFile(bad));
        EXPECT_FALSE(GetFileTime(bad, nullptr, nullptr, nullptr));
        EXPECT_FALSE(LockFile(bad, 0, 0, 1, 0));
        EXPECT_FALSE(UnlockFile(bad, 0, 0, 1, 0));
        EXPECT_FALSE(FindNextFile(bad, &data));
        EXPECT_FALSE(FindClose(bad));
    }
}

// The folders above a file are made only by an open that may create the file; opening an existing
// file (footage on a disc or a share) makes none, so a missing one fails with ERROR_PATH_NOT_FOUND.
TEST_F(VfsTest, CreateFileMakesFoldersOnlyForDispositionsThatCreate)
{
    // makesFolders records whether the disposition is allowed to create the file, and with it the
    // missing x\y folders above it.
    struct Case {
        const char* folder;
        DWORD access;
        DWORD disposition;
        bool makesFolders;
    };
    const Case cases[] = {
        {"open_existing", GENERIC_READ, OPEN_EXISTING, false},
        {"open_existing_write", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false},
        {"truncate_existing", GENERIC_WRITE, TRUNCATE_EXISTING, false},
        {"create_new", GENERIC_WRITE, CREATE_NEW, true},
        {"create_always", GENERIC_WRITE, CREATE_ALWAYS, true},
        {"open_always", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string name = std::string(c.folder) + "\\x\\y\\new.bin";
        SetLastError(0);
        CVFSHandle* file = Open(Win(name), c.access, 0, c.disposition);
        // Checked before the handle, so it holds for both the failing and the succeeding
        // dispositions.
        EXPECT_EQ(fs::is_directory(Native(std::string(c.folder) + "/x/y")), c.makesFolders);
        if (!c.makesFolders) {
            EXPECT_EQ(file, kInvalid);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
            // Not even the top case folder may be left behind by a refused open.
            EXPECT_FALSE(fs::exists(Native(c.folder)));
            continue;
        }
        ASSERT_NE(file, kInvalid);
        // The record keeps the path exactly as given, starts with one use, and is local because
        // the path has no "||" prefix.
        EXPECT_STREQ(file->m_szPath, Win(name).c_str());
        EXPECT_EQ(file->m_nUseCount, 1);
        EXPECT_FALSE(file->IsRemote());
        EXPECT_TRUE(CloseHandle(file));
        EXPECT_TRUE(fs::is_regular_file(Native(std::string(c.folder) + "/x/y/new.bin")));
    }

    // A missing file in an existing folder: the folder is there, the file is not.
    SetLastError(0);
    EXPECT_EQ(Open(Win("c.mjp"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), kInvalid);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A file whose folder has gone: opening it to read fails and does not bring the folder back.
    CVFSHandle* made = Open(Win("kept\\data.bin"), GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(made, kInvalid);
    EXPECT_TRUE(CloseHandle(made));
    fs::remove_all(Native("kept"));
    EXPECT_EQ(Open(Win("kept\\data.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), kInvalid);
    EXPECT_FALSE(fs::exists(Native("kept")));
}

TEST_F(VfsTest, OpenErrorsAndSharingViolations)
{
    // A folder cannot be opened as a file.
    fs::create_directories(Native("dir"));
    EXPECT_EQ(Open(Win("dir"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), kInvalid);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    WriteNative("shared.bin", "0123456789");
    struct Case {
        // Each open is checked two ways. The second's access must be allowed by the first's share
        // mode, and the first's access must be allowed by the second's share mode.
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    const Case cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false}, // write not shared
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ,
         false}, // first writes
        {GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_WRITE, true},
        {GENERIC_READ, 0, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, true}, // no data access
    };
    for (const Case& c : cases) {
        CVFSHandle* first = Open(Win("shared.bin"), c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_NE(first, kInvalid);
        SetLastError(0);
        // The name is in different case, so the sharing check must match paths without regard to
        // case.
        CVFSHandle* second = Open(Win("SHARED.BIN"), c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_EQ(second != kInvalid, c.secondOpens) << c.firstAccess << "/" << c.firstShare;
        if (second != kInvalid) {
            EXPECT_TRUE(CloseHandle(second));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        EXPECT_TRUE(CloseHandle(first));
    }
    // A refused CREATE_ALWAYS leaves the file as it was; after the close it goes through.
    CVFSHandle* reader = Open(Win("shared.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The sharing check comes before truncation: the file keeps its 10 bytes while the reader is
    // open.
    EXPECT_EQ(Open(Win("shared.bin"), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), kInvalid);
    EXPECT_EQ(fs::file_size(Native("shared.bin")), 10u);
    EXPECT_TRUE(CloseHandle(reader));
    CVFSHandle* writer = Open(Win("shared.bin"), GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(writer, kInvalid);
    EXPECT_EQ(fs::file_size(Native("shared.bin")), 0u);
    EXPECT_TRUE(CloseHandle(writer));
}

TEST_F(VfsTest, ReadWriteSeekAndEndOfFile)
{
    CVFSHandle* file = Open(Win("rw.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, kInvalid);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr));
    EXPECT_EQ(count, 11u);

    char buffer[32] = {};
    LARGE_INTEGER position;
    // From the start, from the current position and from the end.
    ASSERT_TRUE(ReadFileEx(file, Distance(6), &position, FILE_BEGIN, buffer, 5, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "world");
    EXPECT_EQ(position.QuadPart, 6);
    // From 11, moving -8 gives offset 3, so two bytes read "lo".
    ASSERT_TRUE(ReadFileEx(file, Distance(-8), &position, FILE_CURRENT, buffer, 2, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "lo");
    // From the end, 11 - 3 = 8. Ten bytes are asked for, but only the three left, "rld", come
    // back, leaving the pointer at 11.
    ASSERT_TRUE(ReadFileEx(file, Distance(-3), &position, FILE_END, buffer, 10, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "rld");
    // At the end: success with nothing read.
    ASSERT_TRUE(ReadFile(file, buffer, 10, &count, nullptr));
    EXPECT_EQ(count, 0u);
    // Before the start: a failed seek.
    EXPECT_FALSE(SetFilePointerEx(file, Distance(-1), nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

    // Cut the file back at 5.
    ASSERT_TRUE(SetFilePointerEx(file, Distance(5), nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5);
    FILETIME write = {};
    EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &write));
    EXPECT_NE(write.dwHighDateTime, 0u);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(LockFile(file, 0, 0, 5, 0));
    EXPECT_TRUE(UnlockFile(file, 0, 0, 5, 0));
    EXPECT_TRUE(CloseHandle(file));
    // The record was freed by the previous close. The call must recognise that and fail without
    // using it.
    EXPECT_FALSE(CloseHandle(file)); // freed: refused, not touched
}

TEST_F(VfsTest, SparseFileBeyondFourGiB)
{
    CVFSHandle* file = Open(Win("sparse.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, kInvalid);
    // 5 GiB is 5368709120, which is 0x1_4000_0000: high word 1 and low word 1073741824, as
    // GetFileSize reports below.
    const LONGLONG fiveGiB = 5LL << 30;
    LARGE_INTEGER position;
    // Writing the last 4 bytes at 5 GiB - 4 leaves the file exactly 5 GiB long and sparse before
    // them.
    ASSERT_TRUE(SetFilePointerEx(file, Distance(fiveGiB - 4), &position, FILE_BEGIN));
    EXPECT_EQ(position.QuadPart, fiveGiB - 4);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file, "\x01\x02\x03\x04", 4, &count, nullptr));

    DWORD high = 0;
    EXPECT_EQ(GetFileSize(file, &high), 1073741824u);
    EXPECT_EQ(high, 1u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, fiveGiB);

    BYTE bytes[8] = {};
    DWORD sum = 100;
    // Starting 3 bytes before the end, only 3 of the 8 requested bytes exist: 2, 3 and 4.
    ASSERT_TRUE(ReadVornFrame(file, Distance(fiveGiB - 3), &position, FILE_BEGIN, bytes, 8, &count, nullptr,
                              1, &sum));
    EXPECT_EQ(count, 3u);
    // The byte sum is added to what the caller passed in, not written over it.
    EXPECT_EQ(sum, 109u); // 100 + 2 + 3 + 4: the sum adds onto the caller's value
    EXPECT_EQ(position.QuadPart, fiveGiB - 3);
    // A null position and a null sum are accepted, and a read at the end returns 0 bytes with
    // success.
    ASSERT_TRUE(ReadVornFrame(file, Distance(0), nullptr, FILE_END, bytes, 8, &count, nullptr, 1, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(VfsTest, SeekWithoutTheSixtyFourBitEntryStopsAtTwoGiB)
{
    // With no 64-bit seek entry, seeks are limited to a signed 32-bit range. The saved entry is
    // put back at the end so later tests get 64-bit seeks again.
    vfs_detail::SetFilePointerExProc saved = vfs_detail::GetSeekEntry();
    ASSERT_NE(saved, nullptr); // the built-in kernel32 provides it
    vfs_detail::SetSeekEntry(nullptr);
    CVFSHandle* file = Open(Win("seek.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, kInvalid);
    LARGE_INTEGER position;
    // 2147483647 is the largest signed 32-bit offset, so it is accepted; one more is refused.
    EXPECT_TRUE(SetFilePointerEx(file, Distance(2147483647LL), &position, FILE_BEGIN));
    EXPECT_EQ(position.QuadPart, 2147483647LL);
    EXPECT_FALSE(SetFilePointerEx(file, Distance(2147483648LL), &position, FILE_BEGIN));
    EXPECT_TRUE(SetFilePointerEx(file, Distance(-10), &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 2147483637LL); // the failed move changed nothing
    EXPECT_TRUE(CloseHandle(file));
    vfs_detail::SetSeekEntry(saved);
}

TEST_F(VfsTest, GatherBufferWritesWholeBlocksAndPadsTheTail)
{
    CVFSHandle* file = CreateFile(Win("gather.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(file, kInvalid);
    ASSERT_NE(file->m_pGatherBuffer, nullptr);
    std::vector<char> data(70010);
    for (size_t i = 0; i < data.size(); ++i) {
        // Values 1 to 251 are never zero, so the zero padding after the data can be told apart
        // from it.
        data[i] = static_cast<char>(1 + i % 251);
    }
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file, data.data(), 10, &count, nullptr));
    EXPECT_EQ(count, 10u);
    // The first 10 bytes stay in the gather buffer; nothing has reached the disk yet.
    EXPECT_EQ(fs::file_size(Native("gather.bin")), 0u);
    ASSERT_TRUE(WriteFile(file, data.data() + 10, 70000, &count, nullptr));
    EXPECT_EQ(count, 70000u);
    // Together 70010 bytes were given. 65536 of them went out in whole blocks, and 70010 - 65536 =
    // 4474 bytes stay buffered.
    EXPECT_EQ(fs::file_size(Native("gather.bin")), 65536u);
    EXPECT_EQ(file->m_dwGatherFill, 4474u);
    EXPECT_TRUE(CloseHandle(file));
    // On close the 4474 buffered bytes are padded with zeros to 8192, giving 73728 bytes on disk.
    ASSERT_EQ(fs::file_size(Native("gather.bin")), 65536u + 8192u);
    std::ifstream in(Native("gather.bin"), std::ios::binary);
    std::vector<char> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + 70010, back.end(), [](char c) { return c == 0; }));
}

TEST_F(VfsTest, WildcardSearchIgnoresCase)
{
    WriteNative("Clip1.WAV", "a");
    WriteNative("clip2.wav", "bb");
    WriteNative("other.txt", "c");
    WIN32_FIND_DATA data;
    CVFSHandle* find = FindFirstFile(Win("CLIP*.wav").c_str(), &data);
    ASSERT_NE(find, kInvalid);
    // FindFirstFile has already filled data with the first match, so it starts the list before
    // FindNextFile is called.
    std::vector<std::string> names{data.cFileName};
    while (FindNextFile(find, &data)) {
        names.push_back(data.cFileName);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    // The pattern matches without regard to case, but the names come back with the case they have
    // on disk.
    EXPECT_EQ(names, (std::vector<std::string>{"Clip1.WAV", "clip2.wav"}));

    // VFSFileExists also fills in the find data, here with the 1-byte size of other.txt.
    EXPECT_TRUE(VFSFileExists(Win("OTHER.TXT").c_str(), &data));
    EXPECT_EQ(data.nFileSizeLow, 1u);
    EXPECT_FALSE(VFSFileExists(Win("*.mjp").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder fails with ERROR_PATH_NOT_FOUND, while a missing match in an existing
    // folder gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(FindFirstFile(Win("missing\\*.*").c_str(), &data), kInvalid);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(VfsTest, PathCalls)
{
    // Folders: the whole tree is made; an existing folder is an error as with CreateDirectoryA.
    EXPECT_TRUE(CreateDirectory(Win("p\\q\\r").c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(Native("p/q/r")));
    EXPECT_FALSE(CreateDirectory(Win("p\\q").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // A trailing backslash is accepted, and the folder tree is made the same as without it.
    EXPECT_TRUE(CreateDirectoryTree(Win("s\\t\\").c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(Native("s/t")));

    // Attributes and deletion of a read-only file.
    WriteNative("ro.txt", "x");
    EXPECT_EQ(GetFileAttributes(Win("missing.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(SetFileAttributes(Win("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributes(Win("ro.txt").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributes(Win("p").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // The read-only attribute does not stop the delete.
    EXPECT_TRUE(DeleteFile(Win("ro.txt").c_str()));
    EXPECT_FALSE(fs::exists(Native("ro.txt")));
    EXPECT_FALSE(DeleteFile(Win("ro.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Copy and move.
    WriteNative("src.txt", "data");
    EXPECT_TRUE(CopyFile(Win("src.txt").c_str(), Win("copy.txt").c_str(), TRUE));
    // With the fail-if-exists flag TRUE, an existing target is refused with ERROR_FILE_EXISTS.
    EXPECT_FALSE(CopyFile(Win("src.txt").c_str(), Win("copy.txt").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(MoveFile(Win("copy.txt").c_str(), Win("moved.txt").c_str()));
    EXPECT_TRUE(fs::exists(Native("moved.txt")));
    EXPECT_FALSE(MoveFile(Win("copy.txt").c_str(), Win("again.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Temporary names, free space, writability.
    char name[MAX_PATH] = {};
    // With 0 as the unique number, a file with the new name is made on disk, which the next line
    // checks.
    EXPECT_NE(GetTempFileName(m_win.c_str(), "vfs", 0, name), 0u);
    EXPECT_TRUE(fs::exists(platform::win32::ToNativePath(name)));
    char temp[MAX_PATH] = {};
    EXPECT_GT(GetTempPath(MAX_PATH, temp), 0u);
    ULARGE_INTEGER free = {}, total = {};
    EXPECT_TRUE(GetDiskFreeSpaceEx(m_win.c_str(), &free, &total, nullptr));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_TRUE(IsDriveWriteable(m_win.c_str(), TRUE));
    // With FALSE, the path is checked after folders missing along it are made.
    EXPECT_TRUE(IsDriveWriteable(Win("brand\\new").c_str(), FALSE)); // made on the way
    EXPECT_TRUE(fs::is_directory(Native("brand/new")));
}

TEST_F(VfsTest, MountPointsListTheDrives)
{
    std::unique_ptr<char[]> text;
    // The text buffer is allocated by the call and owned by the unique_ptr; the return value is
    // the entry count.
    int count = GetMountPoints(m_win.c_str(), &text);
    ASSERT_GE(count, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text.get()).find("(C:)\x04\x05"), std::string::npos);
    EXPECT_LE(std::strlen(text.get()), static_cast<size_t>(count) * 39);
}

TEST(VfsRemoteTest, HostNamesAndPaths)
{
    char host[264] = "untouched";
    // A path without the "||" prefix is not remote, so the host buffer is left as it was.
    GetRemoteHostName("C:\\local\\path", host);
    EXPECT_STREQ(host, "untouched");
    GetRemoteHostName("||dvr1\\D\\Video\\a.mjp", host);
    EXPECT_STREQ(host, "dvr1");
    // The host name runs to the first backslash or to the end of the string.
    GetRemoteHostName("||dvr2", host);
    EXPECT_STREQ(host, "dvr2");
    std::string longPath = "||" + std::string(300, 'h') + "\\x";
    GetRemoteHostName(longPath.c_str(), host);
    // The 300-character host is cut to 258 characters, so it fits the 264-byte buffer.
    EXPECT_EQ(std::strlen(host), 258u);

    char split[264] = {};
    // Returns its own copy of the whole path and writes the host part into split.
    std::unique_ptr<char[]> copy = SplitRemotePath("||dvr1\\D\\a.mjp", split);
    EXPECT_STREQ(copy.get(), "||dvr1\\D\\a.mjp");
    EXPECT_STREQ(split, "dvr1");
}

TEST(VfsRemoteTest, RecorderPathsFailAsUnreachable)
{
    // A numeric loopback address with a port nothing listens on: the connect is refused at once,
    // without a name lookup or a time-out.
    const char* path = "||127.0.0.1:1\\D\\Video\\a.mjp";
    // Every call must fail and report WSAEHOSTUNREACH in its own error value.
    auto expectUnreachable = [](bool failed, const char* what) {
        EXPECT_TRUE(failed) << what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH)) << what;
    };
    WIN32_FIND_DATA data;
    char name[MAX_PATH];
    std::unique_ptr<char[]> text;
    expectUnreachable(CreateFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) == kInvalid,
                      "CreateFile");
    expectUnreachable(FindFirstFile("||127.0.0.1:1\\Video\\*.wav", &data) == kInvalid, "FindFirstFile");
    expectUnreachable(!VFSFileExists(path), "VFSFileExists");
    expectUnreachable(GetFileAttributes(path) == INVALID_FILE_ATTRIBUTES, "GetFileAttributes");
    expectUnreachable(!SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL), "SetFileAttributes");
    expectUnreachable(!CreateDirectory("||127.0.0.1:1\\D\\new", nullptr), "CreateDirectory");
    expectUnreachable(!DeleteFile(path), "DeleteFile");
    expectUnreachable(!CopyFile(path, "||127.0.0.1:1\\D\\b.mjp", FALSE), "CopyFile");
    expectUnreachable(!MoveFile(path, "||127.0.0.1:1\\D\\b.mjp"), "MoveFile");
    expectUnreachable(!GetDiskFreeSpaceEx("||127.0.0.1:1\\D\\", nullptr, nullptr, nullptr),
                      "GetDiskFreeSpaceEx");
    expectUnreachable(GetTempFileName("||127.0.0.1:1\\D", "x", 0, name) == 0, "GetTempFileName");
    expectUnreachable(!IsDriveWriteable("||127.0.0.1:1\\D", FALSE), "IsDriveWriteable");
    // A failed listing must return 0 and also leave the text pointer null.
    expectUnreachable(GetMountPoints("||127.0.0.1:1\\", &text) == 0 && text == nullptr, "GetMountPoints");
    expectUnreachable(!SubscribeForMountPoint("127.0.0.1:1", "D:", "player", FALSE),
                      "SubscribeForMountPoint");
    // An empty host is refused too; only the failure is checked, not the error code.
    EXPECT_FALSE(SubscribeForMountPoint("", "D:", "player", FALSE));
}

TEST(VfsSettingsTest, StartupReadsAndClampsTheSettings)
{
    struct Case {
        DWORD stored;
        DWORD expected;
    };
    // Connect attempts are clamped to 1 through 5: 0 becomes 1, 7 and 0xFFFFFFFF become 5, and 3
    // is kept.
    const Case cases[] = {{0, 1}, {3, 3}, {7, 5}, {0xFFFFFFFFu, 5}};
    for (const Case& c : cases) {
        {
            CRegistryKey root(2);
            root.WriteDWord("FileSystemConnectAttempts", c.stored);
            root.WriteDWord("FileSystemTimeout", 1234);
            CRegistryKey ports(272);
            ports.WriteDWord("FileSystem", 23000);
        }
        VFSStartup(FALSE);
        VFSSettings settings = GetVFSSettings();
        EXPECT_EQ(settings.connectAttempts, c.expected) << c.stored;
        EXPECT_EQ(settings.timeoutMs, 1234u);
        // The reconnect threshold is not written here and stays 60000 in every case.
        EXPECT_EQ(settings.reconnectThresholdMs, 60000u);
        EXPECT_EQ(settings.defaultPort, 23000u);
        // Each VFSStartup is paired with VFSCleanup before the next startup reads the changed
        // values.
        VFSCleanup();
    }
    {
        CRegistryKey root(2);
        // With the values deleted, startup falls back to 2 attempts, 5000 ms and port 22808.
        root.DeleteValue("FileSystemConnectAttempts");
        root.DeleteValue("FileSystemTimeout");
        CRegistryKey ports(272);
        ports.DeleteValue("FileSystem");
    }
    VFSStartup(FALSE);
    VFSSettings defaults = GetVFSSettings();
    EXPECT_EQ(defaults.connectAttempts, 2u);
    EXPECT_EQ(defaults.timeoutMs, 5000u);
    EXPECT_EQ(defaults.defaultPort, 22808u);
    VFSCleanup();
}

TEST(VfsSettingsTest, DestinationRootPaths)
{
    {
        CRegistryKey first("SOFTWARE\\QRD Tech\\Novik DVR\\Destinations\\1");
        first.WriteString("RootPath", "E:\\Footage");
    }
    // The path is matched against the stored root without regard to case, and the root comes back
    // as it was stored.
    EXPECT_STREQ(FindDestinationRootPath("e:\\footage\\cam1\\a.mjp").get(), "E:\\Footage");
    // A drive path under no stored root gives that drive's root.
    EXPECT_STREQ(FindDestinationRootPath("D:\\other\\a.mjp").get(), "D:\\");
    // A path without a drive letter matches nothing; FindDestinationRootPath gives null and
    // GetDestinationRootPath an empty string.
    EXPECT_EQ(FindDestinationRootPath("/media/disc/a.mjp"), nullptr);
    EXPECT_EQ(GetDestinationRootPath("/media/disc/a.mjp"), CString(""));
    // Removes the destinations tree written above so later runs start without it.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QRD Tech\\Novik DVR\\Destinations");
}

} // namespace
