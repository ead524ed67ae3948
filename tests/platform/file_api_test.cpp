/*
 * Exercises the Win32 file calls as they run over the host file system, checking both the return
 * value and the last-error code that each call leaves. Most tests work through DriveFolderTest:
 * Win gives the Windows-style name of an entry in the test's folder, and Native gives the host
 * path of the same entry. WriteNative creates files without going through the API, so each result
 * can be checked from both sides. Names match ignoring case, while the case already on disk is
 * kept. Pipes and devices, offsets beyond 32 bits, search wildcards, file times, byte-range locks,
 * full and temporary paths, system folders and the link resolution used by durable writes each get
 * their own test.
 */
#include "platform/win32/durable_file.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_paths.h"
#include "tests/support/platform_drive_folder_test.h"
#include "tests/support/special_files.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/statvfs.h>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::win32;

namespace {

// Every test works in its own folder on drive C: of the scratch prefix.
class FileApiTest : public reelo::test::DriveFolderTest {
protected:
    FileApiTest() : DriveFolderTest("FileApi") {}
};

// Opens with read sharing and default attributes, so callers vary only access and disposition; the
// lock test needs write sharing too and calls CreateFileA itself.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition)
{
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST_F(FileApiTest, CreationDispositionsAndTheirLastErrors)
{
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    struct Step {
        const char* what;
        DWORD disposition;
        bool succeeds;
        DWORD error;
    };
    // Run in order on one name: the file's existence carries from step to step.
    const Step steps[] = {
        {"open missing", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
        {"truncate missing", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND},
        {"create new", CREATE_NEW, true, ERROR_SUCCESS},
        {"create new again", CREATE_NEW, false, ERROR_FILE_EXISTS},
        {"create always existing", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {"open always existing", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {"open existing", OPEN_EXISTING, true, ERROR_SUCCESS},
        {"truncate existing", TRUNCATE_EXISTING, true, ERROR_SUCCESS},
    };
    for (const Step& step : steps) {
        // 12345 is a value that no call sets. A step expecting ERROR_SUCCESS therefore proves that
        // the open cleared the last error rather than leaving the old value.
        SetLastError(12345);
        HANDLE file = Open(Win("Data.bin"), rw, step.disposition);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, step.succeeds) << step.what;
        EXPECT_EQ(GetLastError(), step.error) << step.what;
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
    }
    // The steps leave Data.bin behind, and deleting it under other case succeeds because names are
    // matched ignoring case.
    ASSERT_TRUE(DeleteFileA(Win("data.BIN").c_str()));
    SetLastError(12345);
    // On a missing file, OPEN_ALWAYS creates it and leaves ERROR_SUCCESS; on an existing file it
    // leaves ERROR_ALREADY_EXISTS instead.
    HANDLE fresh = Open(Win("Fresh.bin"), rw, OPEN_ALWAYS);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(fresh);
    EXPECT_TRUE(fs::exists(Native("Fresh.bin")));

    // CREATE_ALWAYS empties an existing file; OPEN_ALWAYS keeps it.
    WriteNative("keep.txt", "12345");
    HANDLE kept = Open(Win("KEEP.TXT"), GENERIC_READ, OPEN_ALWAYS);
    EXPECT_EQ(GetFileSize(kept, nullptr), 5u);
    CloseHandle(kept);
    // KEEP.TXT resolves to the existing keep.txt, so CREATE_ALWAYS truncates that file from 5
    // bytes to 0 rather than making a second name.
    HANDLE emptied = Open(Win("KEEP.TXT"), GENERIC_WRITE, CREATE_ALWAYS);
    EXPECT_EQ(GetFileSize(emptied, nullptr), 0u);
    CloseHandle(emptied);
    EXPECT_TRUE(fs::exists(Native("keep.txt"))); // the existing name's case is kept
    EXPECT_FALSE(fs::exists(Native("KEEP.TXT")));
}

TEST_F(FileApiTest, OpenFailures)
{
    SetLastError(0);
    // A missing folder in the path gives ERROR_PATH_NOT_FOUND, whether or not the disposition
    // would create the file.
    EXPECT_EQ(Open(Win("NoSuchDir\\x.bin"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Open(Win("NoSuchDir\\x.bin"), GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    fs::create_directories(Native("Sub"));
    // Opening a folder as a file is refused with ERROR_ACCESS_DENIED; the lower-case name still
    // finds the folder Sub.
    EXPECT_EQ(Open(Win("sub"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open("\\\\server\\share\\x", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    // 99 is not one of the dispositions.
    EXPECT_EQ(Open(Win("x"), GENERIC_READ, 99), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Calls on handles that are not open files.
    DWORD read = 7;
    char byte;
    // read was set to 7 beforehand, so the check below shows that a failed read still sets the
    // count to 0.
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(read, 0u);
    // A null handle fails just as INVALID_HANDLE_VALUE does.
    EXPECT_EQ(GetFileSize(nullptr, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A FIFO would hold open() until its other end is opened, and a device never ends: both are refused
// at once, whatever the access and disposition, and a disposition that creates leaves them as they
// were. Each open runs on a thread of its own, so that a waiting open fails the test instead of
// hanging it.
TEST_F(FileApiTest, PipesAndDevicesAreRefusedWithoutWaiting)
{
    // The FIFO is made natively under a lower-case name and opened below as PIPE.MJP, so each
    // refusal also goes through the case-ignoring lookup.
    ASSERT_TRUE(reelo::test::MakeFifo(Native("pipe.mjp")));
    struct Case {
        const char* what;
        DWORD access;
        DWORD disposition;
    };
    const Case cases[] = {
        {"read", GENERIC_READ, OPEN_EXISTING},
        {"write", GENERIC_WRITE, OPEN_EXISTING},
        {"read and write", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
        {"open always", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
        {"create always", GENERIC_WRITE, CREATE_ALWAYS},
        {"truncate", GENERIC_WRITE, TRUNCATE_EXISTING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE file = nullptr;
        DWORD error = 0;
        // GetLastError is read inside the callback, right after the open and on the same thread.
        EXPECT_TRUE(reelo::test::ReturnsWithoutWaiting(Native("pipe.mjp"), [&] {
            file = Open(Win("PIPE.MJP"), c.access, c.disposition);
            error = GetLastError();
        }));
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_FILE_TYPE));
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        EXPECT_TRUE(fs::is_fifo(Native("pipe.mjp")));
    }

    // Copying from or onto a FIFO.
    WriteNative("data.bin", "0123456789");
    // The FIFO is tried both as the source and as the destination of a copy; both directions must
    // fail with ERROR_BAD_FILE_TYPE.
    for (const auto& [from, to] : {std::pair{"pipe.mjp", "copy.bin"}, std::pair{"data.bin", "pipe.mjp"}}) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        BOOL copied = TRUE;
        DWORD error = 0;
        // Init-captures copy the structured bindings into the lambda, since a lambda cannot name
        // them in its capture list before C++20.
        EXPECT_TRUE(reelo::test::ReturnsWithoutWaiting(Native("pipe.mjp"), [&, from = from, to = to] {
            copied = CopyFileA(Win(from).c_str(), Win(to).c_str(), FALSE);
            error = GetLastError();
        }));
        EXPECT_FALSE(copied);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_FILE_TYPE));
    }
    // The refused copy from the FIFO leaves no destination file behind.
    EXPECT_FALSE(fs::exists(Native("copy.bin")));

    // A character device, named by its native path.
    if (fs::is_character_file("/dev/null")) {
        SetLastError(0);
        EXPECT_EQ(Open("/dev/null", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FILE_TYPE));
    }

    // A regular file still opens in blocking mode: a read waits for its bytes and gets them all.
    HANDLE data = Open(Win("data.bin"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(data, INVALID_HANDLE_VALUE);
    char bytes[16] = {};
    DWORD read = 0;
    // The buffer is larger than the 10-byte file, so a single read returning all 10 bytes shows
    // that the read stopped at the end of the file.
    EXPECT_TRUE(ReadFile(data, bytes, sizeof(bytes), &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "0123456789");
    CloseHandle(data);
}

TEST_F(FileApiTest, ReadWriteSeekAndEndOfFile)
{
    HANDLE file = Open(Win("rw.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr));
    EXPECT_EQ(count, 11u);

    // A read at the end succeeds with 0 bytes.
    char buffer[32] = {};
    // The pointer sits at 11 after the write, so this read starts at the end of the file.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(count, 0u);

    // On an 11-byte file, -5 from FILE_END lands at 6, which is returned as the new position and
    // leaves "world" to read.
    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "world");

    // Before the start: ERROR_NEGATIVE_SEEK and the position is kept.
    EXPECT_EQ(SetFilePointer(file, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    // A zero move from FILE_CURRENT reads the position back without changing it.
    ASSERT_TRUE(SetFilePointerEx(file, zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 11);

    // SetEndOfFile cuts at the pointer; reads through an overlapped record read at its offset.
    EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
    // Cutting at 5 keeps "hello".
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(GetFileSize(file, nullptr), 5u);
    OVERLAPPED at{};
    at.Offset = 1;
    // The pointer is now at the end of the file, 5, so only the record's offset can produce bytes:
    // reading 3 bytes from offset 1 of "hello" gives "ell".
    ASSERT_TRUE(ReadFile(file, buffer, 3, &count, &at));
    EXPECT_EQ(std::string(buffer, count), "ell");
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));
    CloseHandle(file);

    // A read-only handle cannot write.
    HANDLE readOnly = Open(Win("rw.bin"), GENERIC_READ, OPEN_EXISTING);
    // The handle was opened with GENERIC_READ only.
    EXPECT_FALSE(WriteFile(readOnly, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(readOnly);
}

TEST_F(FileApiTest, SeekPastFourGigabytesOnASparseFile)
{
    struct statvfs info;
    ASSERT_EQ(statvfs(m_native.c_str(), &info), 0);
    HANDLE file = Open(Win("big.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const int64_t offset = (5LL << 30) + 123; // 5 GiB and a bit
    // offset >> 32 is 1, since 5 GiB is 1.25 times 4 GiB. The low 32 bits are 1 GiB + 123, and the
    // call returns that value as the new low part.
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
    ASSERT_NE(low, INVALID_SET_FILE_POINTER);
    EXPECT_EQ(low, static_cast<DWORD>(offset & 0xFFFFFFFF));
    EXPECT_EQ(high, 1);
    DWORD count = 0;
    // A file system that cannot hold a file this long fails the write, and the test is then
    // skipped instead of failed.
    if (!WriteFile(file, "tail", 4, &count, nullptr)) {
        CloseHandle(file);
        GTEST_SKIP() << "the scratch file system takes no 5 GiB sparse file (error " << GetLastError() << ")";
    }
    DWORD sizeHigh = 0;
    // The size is offset + 4, so its high part is 1 and its low part is 1 GiB + 127.
    EXPECT_EQ(GetFileSize(file, &sizeHigh), static_cast<DWORD>((offset + 4) & 0xFFFFFFFF));
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, offset + 4);

    // Without a high part the 32-bit result cannot hold the position: the move fails.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    LARGE_INTEGER back{};
    back.QuadPart = -4;
    LARGE_INTEGER position{};
    // -4 from the end lands back at offset, the start of "tail".
    ASSERT_TRUE(SetFilePointerEx(file, back, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, offset);
    char buffer[8] = {};
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "tail");
    // The hole reads as zeros.
    back.QuadPart = 4LL << 30;
    ASSERT_TRUE(SetFilePointerEx(file, back, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(file, buffer, 2, &count, nullptr));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buffer[0], 0);
    CloseHandle(file);
    DeleteFileA(Win("big.bin").c_str());
}

TEST_F(FileApiTest, NamesFoldersAndAttributes)
{
    WriteNative("Source.TXT", "payload");
    // A regular file reports exactly FILE_ATTRIBUTE_NORMAL, and a folder reports exactly
    // FILE_ATTRIBUTE_DIRECTORY, with no other bits set.
    EXPECT_EQ(GetFileAttributesA(Win("source.txt").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(m_win.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // A missing last component gives ERROR_FILE_NOT_FOUND; a missing folder above it gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesA(Win("missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(Win("missing\\x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(Win("SOURCE.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 7u);
    // A nonzero high word shows that the write time was filled in from the host file.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);

    // Copy: fail-if-exists, then overwrite.
    ASSERT_TRUE(CopyFileA(Win("source.txt").c_str(), Win("Copy.txt").c_str(), TRUE));
    // Copy.txt already exists under other case, so fail-if-exists refuses the copy.
    EXPECT_FALSE(CopyFileA(Win("source.txt").c_str(), Win("copy.TXT").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(CopyFileA(Win("source.txt").c_str(), Win("copy.TXT").c_str(), FALSE));
    EXPECT_FALSE(CopyFileA(Win("source.txt").c_str(), Win("SOURCE.TXT").c_str(), FALSE)); // not onto itself
    EXPECT_EQ(fs::file_size(Native("Source.TXT")), 7u);

    // Move: refuses to replace unless asked.
    EXPECT_FALSE(MoveFileA(Win("copy.txt").c_str(), Win("source.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExA(Win("copy.txt").c_str(), Win("source.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(fs::exists(Native("Copy.txt")));
    EXPECT_TRUE(MoveFileA(Win("source.txt").c_str(), Win("Moved.txt").c_str()));
    EXPECT_TRUE(fs::exists(Native("Moved.txt")));
    // source.txt has just been moved away, so the source is now missing.
    EXPECT_FALSE(MoveFileA(Win("source.txt").c_str(), Win("x.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Read-only: attribute through the mode bits; DeleteFile refuses such a file.
    ASSERT_TRUE(SetFileAttributesA(Win("moved.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // The read-only attribute is reported on its own, without FILE_ATTRIBUTE_NORMAL.
    EXPECT_EQ(GetFileAttributesA(Win("moved.txt").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileA(Win("moved.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Only after the attribute is cleared does the delete below go through.
    ASSERT_TRUE(SetFileAttributesA(Win("moved.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA(Win("MOVED.TXT").c_str()));
    EXPECT_FALSE(DeleteFileA(Win("MOVED.TXT").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Folders.
    EXPECT_TRUE(CreateDirectoryA(Win("Dir").c_str(), nullptr));
    // DIR names the folder just made, under other case.
    EXPECT_FALSE(CreateDirectoryA(Win("DIR").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last level is created, so a missing parent fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryA(Win("a\\b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    WriteNative("Dir/f.txt", "x");
    // DeleteFileA does not remove folders, and RemoveDirectoryA refuses a folder that still has
    // entries, so the file inside is deleted first.
    EXPECT_FALSE(DeleteFileA(Win("dir").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(RemoveDirectoryA(Win("dir").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(DeleteFileA(Win("dir\\F.TXT").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(Win("dir").c_str()));
    EXPECT_FALSE(fs::exists(Native("Dir")));
}

TEST_F(FileApiTest, SearchIgnoresCaseAndFollowsWindowsWildcards)
{
    for (const char* name : {"CAM01.MJP", "cam02.mjp", "Cam03.Idx", "README"}) {
        WriteNative(name, "12345");
    }
    fs::create_directories(Native("Sub"));

    // Collects names in the order that FindFirstFileA and FindNextFileA return them; a pattern
    // with no match gives an empty list.
    auto search = [&](const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            names.push_back(data.cFileName);
        } while (FindNextFileA(find, &data));
        // The loop ends only when FindNextFileA fails, and that failure must mean the end of the
        // listing.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(find));
        return names;
    };
    using Names = std::vector<std::string>;
    // The lists compare element by element, so the order is fixed: the . and .. entries come
    // first, then the names sorted ignoring case.
    EXPECT_EQ(search(Win("*.mjp")), (Names{"CAM01.MJP", "cam02.mjp"}));
    // ? matches exactly one character and the * after the dot takes Idx too; README and Sub lack
    // the CAM0 start.
    EXPECT_EQ(search(Win("CAM0?.*")), (Names{"CAM01.MJP", "cam02.mjp", "Cam03.Idx"}));
    // As on Windows, *.* also matches names with no dot, such as README and Sub, and it includes
    // the . and .. entries.
    EXPECT_EQ(search(Win("*.*")), (Names{".", "..", "CAM01.MJP", "cam02.mjp", "Cam03.Idx", "README", "Sub"}));
    EXPECT_EQ(search(Win("*")), search(Win("*.*")));
    std::string upper = m_win; // folders resolve ignoring case too
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(search(upper + "\\*.MJP"), (Names{"CAM01.MJP", "cam02.mjp"}));
    EXPECT_EQ(search(Win("readme")), (Names{"README"})); // a plain name finds the entry ignoring case

    WIN32_FIND_DATAA data;
    // A pattern with no match in an existing folder gives ERROR_FILE_NOT_FOUND; a pattern in a
    // missing folder gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileA(Win("*.avi").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileA(Win("nodir\\*.*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    HANDLE find = FindFirstFileA(Win("Sub*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // No short alternate name is produced.
    EXPECT_EQ(data.cAlternateFileName[0], '\0');
    EXPECT_TRUE(FindClose(find));
    EXPECT_FALSE(FindClose(find)); // closed once only
    find = FindFirstFileA(Win("cam01.mjp").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    FindClose(find);
}

TEST_F(FileApiTest, FileTimesRoundTrip)
{
    // 2001-09-09 01:46:40 UTC is 1,000,000,000 s after 1970.
    FILETIME time = FileTimeFromUnix(1000000000, 500);
    uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Ticks count 100 ns. The first term is the gap between the FILETIME and Unix epochs; 10^9 s
    // is 10^16 ticks, and 500 ns adds 5.
    EXPECT_EQ(ticks, 116444736000000000ULL + 10000000000000000ULL + 5);

    HANDLE file = Open(Win("t.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Only the write time is passed, and only the write time is compared afterwards.
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    FILETIME creation{}, access{}, write{};
    ASSERT_TRUE(GetFileTime(file, &creation, &access, &write));
    EXPECT_EQ(write.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(write.dwHighDateTime, time.dwHighDateTime);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    CloseHandle(file);
}

TEST_F(FileApiTest, LocksBelongToTheirHandle)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE a = CreateFileA(Win("lock.bin").c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE b = CreateFileA(Win("lock.bin").c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // LockFile takes the offset's low and high parts, then the length's low and high parts, so
    // handle a holds bytes 0 to 99.
    ASSERT_TRUE(LockFile(a, 0, 0, 100, 0));
    // b's range of bytes 50 to 59 overlaps a's lock, even though both handles name the same file.
    EXPECT_FALSE(LockFile(b, 50, 0, 10, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    // Bytes 100 to 109 start where a's range ends, so the two ranges do not overlap.
    EXPECT_TRUE(LockFile(b, 100, 0, 10, 0));
    EXPECT_TRUE(UnlockFile(a, 0, 0, 100, 0));
    // Once a unlocks its range, b's first range is free.
    EXPECT_TRUE(LockFile(b, 50, 0, 10, 0));
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(FileApiTest, FullAndCurrentPaths)
{
    char buffer[MAX_PATH];
    char* filePart = nullptr;
    // Forward slashes become backslashes, the drive letter is upper-cased, and y\.. cancels out.
    DWORD length = GetFullPathNameA("c:/x\\y\\..\\Z.txt", MAX_PATH, buffer, &filePart);
    EXPECT_EQ(std::string(buffer), "C:\\x\\Z.txt");
    // On success the length leaves out the terminator: "C:\x\Z.txt" is 10 characters.
    EXPECT_EQ(length, 10u);
    ASSERT_NE(filePart, nullptr);
    EXPECT_STREQ(filePart, "Z.txt");
    // When the buffer is too small, the result is the size needed including the terminator, 11.
    EXPECT_EQ(GetFullPathNameA("c:/x\\y\\..\\Z.txt", 5, buffer, nullptr), 11u); // size needed

    char saved[4096];
    // The current folder is saved here and restored at the end, so later tests start from the same
    // folder.
    ASSERT_GT(GetCurrentDirectoryA(sizeof(saved), saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(m_win.c_str()));
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, buffer), 0u);
    EXPECT_EQ(std::string(buffer), m_win);
    // A relative name resolves against the current folder set above.
    GetFullPathNameA("rel.txt", MAX_PATH, buffer, nullptr);
    EXPECT_EQ(std::string(buffer), Win("rel.txt"));
    EXPECT_FALSE(SetCurrentDirectoryA(Win("missing").c_str()));
    ASSERT_TRUE(SetCurrentDirectoryA(saved));
}

TEST(SystemPathsTest, TempPathAndUniqueTempFiles)
{
    char tempPath[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, tempPath);
    ASSERT_GT(length, 0u);
    // The temp path is the scratch folder's tmp as a host path with forward slashes and a trailing
    // slash.
    EXPECT_EQ(std::string(tempPath), reelo::test::ScratchFolder() + "/tmp/");
    // A buffer that is too small returns the size needed including the terminator.
    EXPECT_EQ(GetTempPathA(3, tempPath), length + 1);

    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char name[MAX_PATH];
        // A unique number of 0 lets the call choose the number and create the file; only the first
        // three characters of the prefix appear in the name.
        UINT unique = GetTempFileNameA(tempPath, "NString", 0, name);
        ASSERT_NE(unique, 0u);
        std::string text(name);
        // rfind starting at 0 checks for a prefix.
        EXPECT_EQ(text.rfind(std::string(tempPath) + "NSt", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 4), ".TMP");
        EXPECT_TRUE(fs::exists(text)) << text; // usable by the C library as it is
        names.insert(text);
    }
    // Twenty distinct names show that each call chose a new number.
    EXPECT_EQ(names.size(), 20u);
    for (const std::string& name : names) {
        EXPECT_TRUE(DeleteFileA(name.c_str()));
    }

    // A given number only builds the name; "\name" appended to the folder still resolves.
    char name[MAX_PATH];
    // A given number is written in hex into the name, so 0x1F gives "ab1F.TMP", and the call
    // returns the number itself.
    EXPECT_EQ(GetTempFileNameA(tempPath, "ab", 0x1F, name), 0x1Fu);
    EXPECT_EQ(std::string(name), std::string(tempPath) + "ab1F.TMP");
    EXPECT_FALSE(fs::exists(name));
    // tempPath already ends with a slash, so the appended backslash doubles the separator;
    // ToNativePath still maps the result to a single one.
    std::string windowsStyle = std::string(tempPath) + "\\sub\\x.bin";
    EXPECT_EQ(ToNativePath(windowsStyle.c_str()), reelo::test::ScratchFolder() + "/tmp/sub/x.bin");
    // A folder that doesn't exist gives ERROR_DIRECTORY.
    EXPECT_EQ(GetTempFileNameA("C:\\NoSuchFolder", "x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST(SystemPathsTest, WindowsFolderModuleNameAndFreeSpace)
{
    char folder[MAX_PATH];
    UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    // The Windows folder maps into the drive_c tree of the scratch prefix.
    EXPECT_EQ(std::string(folder, length), reelo::test::ScratchFolder() + "/prefix/drive_c/Windows");
    EXPECT_TRUE(fs::is_directory(folder));
    // C:\WINDOWS in capitals maps to the same host folder.
    EXPECT_EQ(ToNativePath("C:\\WINDOWS"), std::string(folder));
    ASSERT_GT(GetSystemDirectoryA(folder, MAX_PATH), 0u);
    EXPECT_TRUE(fs::is_directory(folder));

    char exe[4096];
    DWORD exeLength = GetModuleFileNameA(nullptr, exe, sizeof(exe));
    ASSERT_GT(exeLength, 0u);
    EXPECT_EQ(fs::path(exe).filename(), "platform_tests");
    char small[8];
    // With an 8-byte buffer, the call returns 8, sets ERROR_INSUFFICIENT_BUFFER and fills 7
    // characters plus the terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), static_cast<DWORD>(sizeof(small)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), std::string(exe, 7));

    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(available.QuadPart, total.QuadPart);
    // Null output pointers are accepted, and a missing folder still fails with
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(GetDiskFreeSpaceExA("C:\\no\\such\\folder", &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Where a write to a name lands: the name itself when it is no link (whether or not it or its
// folder exists, which the file calls decide), else the file at the end of its links.
TEST(DurableFile, WriteTargetsFollowLinksToTheirEnd)
{
    const std::string folder = reelo::test::UniqueScratchSubfolder("write_target");
    fs::create_directory(folder + "/real");
    // A relative target resolves against the link's own folder, so it gives folder/real/file.
    fs::create_symlink("real/file", folder + "/one");     // relative, to a file not there yet
    fs::create_symlink(folder + "/one", folder + "/two"); // absolute, to another link
    // loop_a and loop_b point at each other, so following them never ends.
    fs::create_symlink("loop_b", folder + "/loop_a");
    fs::create_symlink("loop_a", folder + "/loop_b");
    // The target's folder, missing, does not exist.
    fs::create_symlink("missing/file", folder + "/nowhere");
    struct Case {
        const char* name;
        bool resolves;
        std::string target; // or the last error
        DWORD error;
    };
    const Case cases[] = {
        {"plain", true, folder + "/plain", 0},
        {"no_folder/plain", true, folder + "/no_folder/plain", 0},
        {"one", true, folder + "/real/file", 0},
        {"two", true, folder + "/real/file", 0},
        {"loop_a", false, "", ERROR_CANT_RESOLVE_FILENAME},
        {"nowhere", false, "", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        std::string target;
        SetLastError(0);
        // Comparing with FALSE turns the returned BOOL into a bool for the comparison.
        ASSERT_EQ(ResolveWriteTarget(path.c_str(), target) != FALSE, c.resolves);
        if (c.resolves) {
            EXPECT_EQ(target, c.target);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // A name with no file may be written; so may a file of the process's own.
    EXPECT_TRUE(MayWriteFile((folder + "/plain").c_str()));
    // The file now exists at the end of two's chain of links, so the check below reaches a real
    // file through two links.
    std::ofstream(folder + "/real/file") << "x";
    EXPECT_TRUE(MayWriteFile((folder + "/two").c_str()));
}

} // namespace
