/*
 * Tests read-only file mappings through the platform's Win32 layer, and the ReadOnlyFileView built
 * on them. The fixture writes files with a known byte pattern, so every mapped byte can be checked
 * against what was written. The first test walks tables of CreateFileMappingA and MapViewOfFile
 * arguments and checks either success or the exact last error for each. The second asks one
 * ReadOnlyFileView for ranges of two files. It checks which ranges are handed out, that later
 * writes show through, that a shortened file refuses its lost tail, and that the view switches
 * files and resets.
 */
#include "platform/win32/file_api.h"
#include "platform/win32/file_mapping.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "tests/support/platform_drive_folder_test.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace platform::win32;

namespace {

// Each test gets a drive folder named "FileMapping". Native(name) is used for standard-library
// file access and Win(name) for Win32 calls on the same file.
class FileMappingTest : public reelo::test::DriveFolderTest {
protected:
    FileMappingTest() : DriveFolderTest("FileMapping") {}

    // A file of size bytes, byte i being (i * 7 + 3) & 0xFF.
    std::vector<char> WriteFile(const std::string& name, size_t size) const
    {
        // Byte i is (i * 7 + 3) & 0xFF, so byte 0 is 3, byte 1 is 10 and byte 37 is 262 & 0xFF =
        // 6. The returned copy is what views are compared against.
        std::vector<char> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
        // With size 0 this creates an empty file, which is how "empty.bin" is made.
        std::ofstream(Native(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        return bytes;
    }

    HANDLE OpenForReading(const std::string& name) const
    {
        // The share flags include writing, so the later write-only open, fstream write and resize
        // of the same file are not refused while this handle is held.
        return CreateFileA(Win(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
};

TEST_F(FileMappingTest, MappingsAndViewsAndTheirLastErrors)
{
    // 3 * 65536 + 100 = 196708 bytes: three whole 65536-byte granules plus 100 bytes into a
    // fourth, so views can end exactly at, or one byte past, the end of the file.
    const std::vector<char> bytes = WriteFile("data.bin", 3 * 65536 + 100);
    WriteFile("empty.bin", 0);
    HANDLE file = OpenForReading("data.bin");
    HANDLE empty = OpenForReading("empty.bin");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_NE(empty, INVALID_HANDLE_VALUE);

    struct MappingCase {
        const char* what;
        HANDLE file;
        DWORD protect;
        DWORD sizeLow;
        const char* name;
        // A nonzero error means CreateFileMappingA must return null and leave exactly this last
        // error.
        DWORD error; // 0: made
    };
    const MappingCase mappings[] = {
        {"whole file", file, PAGE_READONLY, 0, nullptr, 0},
        {"first bytes", file, PAGE_READONLY, 1000, nullptr, 0},
        {"past the end", file, PAGE_READONLY, 3 * 65536 + 101, nullptr, ERROR_NOT_ENOUGH_MEMORY},
        {"writable", file, PAGE_READWRITE, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"named", file, PAGE_READONLY, 0, "shared", ERROR_INVALID_PARAMETER},
        {"empty file whole", empty, PAGE_READONLY, 0, nullptr, ERROR_FILE_INVALID},
        {"not a file", nullptr, PAGE_READONLY, 0, nullptr, ERROR_INVALID_HANDLE},
    };
    for (const MappingCase& c : mappings) {
        // Clearing the last error first means a value left by an earlier case cannot satisfy the
        // check.
        SetLastError(0);
        HANDLE mapping = CreateFileMappingA(c.file, nullptr, c.protect, 0, c.sizeLow, c.name);
        if (c.error == 0) {
            EXPECT_NE(mapping, nullptr) << c.what;
            CloseHandle(mapping);
        } else {
            EXPECT_EQ(mapping, nullptr) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }

    // The mapping keeps the file: the views outlive the file handle.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    ASSERT_TRUE(CloseHandle(file));
    struct ViewCase {
        const char* what;
        DWORD access;
        DWORD offset;
        SIZE_T bytes;
        // This is also the count of bytes compared with the written pattern, starting at offset.
        size_t expectLength; // 0: refused with ERROR_INVALID_PARAMETER
    };
    // Worked ends: the second granule runs from 65536 to the end, 196708 - 65536 = 131172 bytes.
    // Offset 196608 plus 100 bytes ends exactly at 196708, and 101 bytes goes one past it. Offset
    // 4096 is not a multiple of 65536. Offset 262144 lies beyond the file.
    const ViewCase views[] = {
        {"whole", FILE_MAP_READ, 0, 0, bytes.size()},
        {"from the second granule to the end", FILE_MAP_READ, 65536, 0, bytes.size() - 65536},
        {"part", FILE_MAP_READ, 2 * 65536, 50, 50},
        {"to the last byte", FILE_MAP_READ, 3 * 65536, 100, 100},
        {"one byte past the end", FILE_MAP_READ, 3 * 65536, 101, 0},
        {"unaligned offset", FILE_MAP_READ, 4096, 10, 0},
        {"offset at the end", FILE_MAP_READ, 4 * 65536, 0, 0},
        {"write access", 0x0002u, 0, 0, 0},
    };
    for (const ViewCase& c : views) {
        SetLastError(0);
        // A byte count of 0 asks for everything from the offset to the end of the mapping.
        const auto* view = static_cast<const char*>(MapViewOfFile(mapping, c.access, 0, c.offset, c.bytes));
        if (c.expectLength == 0) {
            EXPECT_EQ(view, nullptr) << c.what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
            continue;
        }
        ASSERT_NE(view, nullptr) << c.what;
        EXPECT_EQ(std::memcmp(view, bytes.data() + c.offset, c.expectLength), 0) << c.what;
        EXPECT_TRUE(UnmapViewOfFile(view)) << c.what;
        // A view is ended once.
        SetLastError(0);
        // Unmapping the same address a second time is expected to fail with ERROR_INVALID_ADDRESS.
        EXPECT_FALSE(UnmapViewOfFile(view)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS)) << c.what;
    }
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(empty));

    // A file opened for writing only cannot be viewed.
    HANDLE writeOnly = CreateFileA(Win("data.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    HANDLE writeMapping = CreateFileMappingA(writeOnly, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(writeMapping, nullptr);
    SetLastError(0);
    // Creating the mapping succeeds on a GENERIC_WRITE handle, but mapping a view for reading is
    // expected to fail with ERROR_ACCESS_DENIED.
    EXPECT_EQ(MapViewOfFile(writeMapping, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(writeMapping);
    CloseHandle(writeOnly);
}

TEST_F(FileMappingTest, AReadOnlyViewShowsTheFileAsItIsAndNothingPastItsEnd)
{
    std::vector<char> bytes = WriteFile("frames.bin", 200000);
    WriteFile("other.bin", 1000);
    HANDLE file = OpenForReading("frames.bin");
    HANDLE other = OpenForReading("other.bin");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // 100000 is the longest range the view hands out, which the "longer than the view limit" case,
    // at 100001, exceeds.
    ReadOnlyFileView view(100000);

    struct Case {
        const char* what;
        int64_t offset;
        DWORD length;
        bool shown;
    };
    // frames.bin is 200000 bytes, so 199999 + 1 ends at the last byte and 199999 + 2 = 200001 runs
    // past it. A negative offset and a zero length are refused outright.
    const Case cases[] = {
        {"first bytes", 0, 100, true},
        {"unaligned range", 70000, 30000, true},
        {"a range in another granule", 150000, 50000, true},
        {"the last byte", 199999, 1, true},
        {"past the end", 199999, 2, false},
        {"negative offset", -1, 10, false},
        {"empty range", 10, 0, false},
        {"longer than the view limit", 0, 100001, false},
    };
    for (const Case& c : cases) {
        const BYTE* shown = view.Bytes(file, c.offset, c.length);
        EXPECT_EQ(shown != nullptr, c.shown) << c.what;
        if (shown != nullptr) {
            EXPECT_EQ(std::memcmp(shown, bytes.data() + c.offset, c.length), 0) << c.what;
        }
    }

    // Bytes written to the file after the view was made are seen through it.
    ASSERT_NE(view.Bytes(file, 150000, 100), nullptr);
    {
        std::fstream out(Native("frames.bin"), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(150010);
        out.put('\x5A');
    }
    const BYTE* again = view.Bytes(file, 150000, 100);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[10], 0x5A);

    // A file cut short after the view was made: the range past its new end is refused instead of
    // being read (which would fault).
    std::filesystem::resize_file(Native("frames.bin"), 160000);
    // After the cut to 160000 bytes, 150000 + 20000 = 170000 runs past the new end and is refused,
    // while 150000 + 10000 = 160000 still fits.
    EXPECT_EQ(view.Bytes(file, 150000, 20000), nullptr);
    EXPECT_NE(view.Bytes(file, 150000, 10000), nullptr);

    // Another file: the view follows it.
    const BYTE* otherBytes = view.Bytes(other, 0, 1000);
    ASSERT_NE(otherBytes, nullptr);
    EXPECT_EQ(view.File(), other);
    // Byte 999 is (999 * 7 + 3) & 0xFF = 6996 & 0xFF = 84.
    EXPECT_EQ(otherBytes[999], static_cast<BYTE>((999 * 7 + 3) & 0xFF));
    view.Reset();
    EXPECT_EQ(view.File(), nullptr);

    CloseHandle(file);
    CloseHandle(other);
}

} // namespace
