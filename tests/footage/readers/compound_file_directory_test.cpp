/*
 * Tests for CCompoundFileDirectory, which appends a table of sections to the end of a file and
 * reads it back from there. The bytes hold 20 bytes per entry (a 64-bit offset, a 64-bit size and
 * a 32-bit kind, all little-endian), then a 36-byte trailer: count, byte size, version word 1 and
 * 24 bytes of footer text. Read trusts the trailer only when the text matches exactly, the byte
 * size is 20 times the count, and the entries fit in the file. A successful Read replaces whatever
 * sections the object held before. A failed Read leaves it empty.
 */
#include "footage/readers/compound_file_directory.h"

#include "core/byte_order.h"
#include "footage/readers/footage_records.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/index_file_writers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using reelo::test::OpenForReading;
using reelo::test::ScratchPath;
using reelo::test::WriteIndexFileBytes;

namespace {

// Reads the directory of the file at path into directory.
BOOL ReadDirectory(const std::string& path, CCompoundFileDirectory& directory)
{
    CVFSHandle* file = OpenForReading(path);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    // The handle is closed whatever Read returned, so the tests can write the same scratch path
    // again in the next case.
    const BOOL read = directory.Read(file);
    CloseHandle(file);
    return read;
}

// Frame bytes followed by a directory trailer of the given count, byte size and entries.
std::vector<BYTE> Trailer(LONG count, LONG byteSize, size_t entries,
                          const char* footer = "[[COMPOUND_FILE_FOOTER]]")
{
    // The 64 bytes of 0x33 stand for frame data in front of the directory. The empty-directory and
    // damaged-trailer tests erase them to get files of exactly 36 or 35 bytes.
    std::vector<BYTE> bytes(64, 0x33);
    CRecordBuilder out(bytes);
    // Entry i gets offset i*10, size 10 and kind i, so entry 99999 reads back as offset 999990 and
    // kind 99999.
    for (size_t i = 0; i < entries; ++i) {
        out.PutInt64(static_cast<LONGLONG>(i) * 10);
        out.PutInt64(10);
        out.PutInt32(static_cast<LONG>(i));
    }
    out.PutInt32(count);
    // The byte size is taken as given, not computed from count, so a case can make the two
    // disagree.
    out.PutInt32(byteSize);
    out.PutInt32(1);
    out.PutBytes(footer, 24);
    return bytes;
}

} // namespace

TEST(CompoundFileDirectory, ThreeSectionsRoundTripInOrder)
{
    const std::string path = ScratchPath("three.mjp");
    // The 5000 frame bytes are written first, so the directory lands after existing data, as it
    // does behind real footage.
    CVFSHandle* file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::vector<BYTE> frames(5000, 0x5A);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, frames.data(), static_cast<DWORD>(frames.size()), &written, nullptr));

    CCompoundFileDirectory directory;
    // A fresh directory reports version 1, the same value the trailer's version word carries.
    EXPECT_EQ(directory.GetVersion(), 1);
    directory.AddSection(3, 100, 900);
    // An offset above 32 bits checks that the full 64-bit field is kept.
    directory.AddSection(7, 0x123456789ALL, 42);
    directory.AddSection(-2, 1000, 4000);
    ASSERT_EQ(directory.Write(file, TRUE), 3);

    CCompoundFileDirectory read;
    // Read replaces this section rather than adding to it, so the count afterwards is 3, not 4.
    read.AddSection(99, 1, 1); // dropped by the read
    ASSERT_TRUE(ReadDirectory(path, read));
    ASSERT_EQ(read.GetCount(), 3);
    // CCompoundFileSection lists offset, size, kind in that order, while AddSection takes kind
    // first.
    const CCompoundFileSection expected[] = {{100, 900, 3}, {0x123456789ALL, 42, 7}, {1000, 4000, -2}};
    for (int i = 0; i < 3; ++i) {
        CCompoundFileSection section;
        ASSERT_TRUE(read.GetSection(i, &section));
        EXPECT_EQ(section.m_llOffset, expected[i].m_llOffset) << i;
        EXPECT_EQ(section.m_llSize, expected[i].m_llSize) << i;
        EXPECT_EQ(section.m_nKind, expected[i].m_nKind) << i;
    }
    CCompoundFileSection section;
    // An index past the end, a negative index and a null output pointer all return FALSE.
    EXPECT_FALSE(read.GetSection(3, &section));
    EXPECT_FALSE(read.GetSection(-1, &section));
    EXPECT_FALSE(read.GetSection(0, nullptr));
}

TEST(CompoundFileDirectory, ManySectionsAndWriteByPath)
{
    CCompoundFileDirectory directory;
    for (int i = 0; i < 2500; ++i) {
        // The last entry, i = 2499, has offset 249900 and kind 2499 % 4 = 3.
        directory.AddSection(i % 4, i * 100LL, 100);
    }
    const std::string path = ScratchPath("many.dir");
    ASSERT_EQ(directory.Write(path.c_str()), 2500);
    CCompoundFileDirectory read;
    ASSERT_TRUE(ReadDirectory(path, read));
    ASSERT_EQ(read.GetCount(), 2500);
    CCompoundFileSection section;
    ASSERT_TRUE(read.GetSection(2499, &section));
    EXPECT_EQ(section.m_llOffset, 249900);
    EXPECT_EQ(section.m_nKind, 3);

    read.RemoveAll();
    EXPECT_EQ(read.GetCount(), 0);
    // Write by path returns the section count on success and -1 when the path cannot be written as
    // a file.
    EXPECT_EQ(directory.Write(reelo::test::ScratchFolder().c_str()), -1) << "a folder cannot be written";
}

// A directory of any size costs memory and copies in proportion to its entries: Read makes room
// for the count it announces at once, and appending grows the room by a share of what is held, so
// that the number of allocations grows with the logarithm of the count, not with the count itself.
TEST(CompoundFileDirectory, GrowsInProportionToItsCount)
{
    struct Case {
        int entries;
        int mostAllocations; // an eighth of growth at a time: about log(n / 4) / log(1.125) + 1
    };
    // For 5000 entries: log(5000/4) is about 7.13 and log(1.125) about 0.118, giving about 60.5
    // steps plus 1, so at most 62. The 400000 case allows a little above its estimate of about 99.
    const Case cases[] = {{1, 1}, {4, 1}, {5, 2}, {5000, 62}, {400000, 102}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        CCompoundFileDirectory directory;
        int allocations = 0;
        size_t capacity = directory.GetCapacity();
        for (int i = 0; i < c.entries; ++i) {
            directory.AddSection(1, i, 1);
            // Each capacity change counts as one allocation and must grow by at least an eighth;
            // from 64, for example, to at least 72.
            if (directory.GetCapacity() != capacity) {
                ++allocations;
                EXPECT_GE(directory.GetCapacity(), capacity + capacity / 8);
                capacity = directory.GetCapacity();
            }
        }
        EXPECT_LE(allocations, c.mostAllocations);
        EXPECT_EQ(directory.GetCount(), c.entries);
    }

    // Read: one allocation of exactly the announced count.
    const std::string path = ScratchPath("counted.dir");
    const size_t entries = 100000;
    // The byte size, 100000 * 20 = 2000000, agrees with the count, so Read accepts the trailer and
    // reserves exactly 100000 entries.
    ASSERT_TRUE(WriteIndexFileBytes(path, Trailer(LONG(entries), LONG(entries * 20), entries)));
    CCompoundFileDirectory read;
    ASSERT_TRUE(ReadDirectory(path, read));
    EXPECT_EQ(read.GetCount(), LONG(entries));
    EXPECT_EQ(read.GetCapacity(), entries);
    CCompoundFileSection last;
    ASSERT_TRUE(read.GetSection(LONG(entries) - 1, &last));
    EXPECT_EQ(last.m_llOffset, LONGLONG(entries - 1) * 10);
    EXPECT_EQ(last.m_nKind, LONG(entries - 1));
}

TEST(CompoundFileDirectory, SetSectionEnd)
{
    CCompoundFileDirectory directory;
    // Sections start at 100 and 300. Ending section 0 at 250 gives size 150. An index past the end
    // applies to the last section: 1000 - 300 = 700.
    directory.SetSectionEnd(10, 0); // no sections: nothing happens
    directory.AddSection(1, 100, 0);
    directory.AddSection(2, 300, 0);
    directory.SetSectionEnd(250, 0);
    directory.SetSectionEnd(1000, 9); // out of range: the last section
    CCompoundFileSection section;
    ASSERT_TRUE(directory.GetSection(0, &section));
    EXPECT_EQ(section.m_llSize, 150);
    ASSERT_TRUE(directory.GetSection(1, &section));
    EXPECT_EQ(section.m_llSize, 700);
}

TEST(CompoundFileDirectory, FooterWithNoSectionsIsAnEmptyDirectory)
{
    const std::string path = ScratchPath("empty.dir");
    // The 64 filler bytes plus a zero-count trailer read as a valid empty directory, and the
    // section added beforehand is dropped.
    ASSERT_TRUE(WriteIndexFileBytes(path, Trailer(0, 0, 0)));
    CCompoundFileDirectory directory;
    directory.AddSection(1, 2, 3);
    EXPECT_TRUE(ReadDirectory(path, directory));
    EXPECT_EQ(directory.GetCount(), 0);

    // Exactly the 36 trailer bytes and nothing before them.
    std::vector<BYTE> bare = Trailer(0, 0, 0);
    // With the filler removed, the file is the bare 36-byte trailer.
    bare.erase(bare.begin(), bare.begin() + 64);
    ASSERT_TRUE(WriteIndexFileBytes(path, bare));
    EXPECT_TRUE(ReadDirectory(path, directory));
}

TEST(CompoundFileDirectory, DamagedTrailersHaveNoDirectory)
{
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    };
    std::vector<BYTE> shortFile = Trailer(0, 0, 0);
    // Erasing 65 bytes leaves 35, one short of the trailer.
    shortFile.erase(shortFile.begin(), shortFile.begin() + 65); // 35 bytes
    std::vector<BYTE> lastByte = Trailer(1, 20, 1);
    // Only the final footer character differs, so the text comparison must cover all 24 bytes.
    lastByte.back() = '}';
    const Case cases[] = {
        {"shorter than the trailer", shortFile},
        {"empty file", {}},
        {"no footer text", std::vector<BYTE>(500, 0x20)},
        {"last footer byte differs", lastByte},
        {"footer in lower case", Trailer(1, 20, 1, "[[compound_file_footer]]")},
        {"byte size disagrees with count", Trailer(2, 20, 2)},
        {"negative count", Trailer(-1, -20, 0)},
        {"count beyond the file", Trailer(1000, 20000, 2)},
        {"count overflowing the size", Trailer(0x7FFFFFFF, 0x7FFFFFEC, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ScratchPath("damaged.dir");
        ASSERT_TRUE(WriteIndexFileBytes(path, c.bytes));
        CCompoundFileDirectory directory;
        // Every damaged case must return FALSE and leave the directory with no sections.
        EXPECT_FALSE(ReadDirectory(path, directory));
        EXPECT_EQ(directory.GetCount(), 0);
    }
}

TEST(CompoundFileDirectory, WriteFailureIsReported)
{
    const std::string path = ScratchPath("readonly.dir");
    // The 3-byte file is opened read-only, so Write through that handle fails and reports -1.
    ASSERT_TRUE(WriteIndexFileBytes(path, {1, 2, 3}));
    CVFSHandle* file = OpenForReading(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CCompoundFileDirectory directory;
    directory.AddSection(1, 0, 3);
    EXPECT_EQ(directory.Write(file, FALSE), -1);
    CloseHandle(file);
}

// The bytes the writer leaves, each field looked for at its own offset.
TEST(CompoundFileDirectory, WrittenFieldsLieAtTheirOffsets)
{
    CCompoundFileDirectory directory;
    directory.AddSection(-4, 0x0102030405060708LL, 77);
    directory.AddSection(9, 20, -1);
    const std::string path = ScratchPath("offsets.dir");
    ASSERT_EQ(directory.Write(path.c_str()), 2);
    const std::vector<BYTE> bytes = reelo::test::ReadFileBytes(path);
    // Two entries of 20 bytes plus the 36-byte trailer make 76 bytes.
    ASSERT_EQ(bytes.size(), 2u * 20 + 36);
    EXPECT_EQ(LoadInt64LE(bytes.data()), 0x0102030405060708LL);
    EXPECT_EQ(LoadInt64LE(bytes.data() + 8), 77);
    EXPECT_EQ(LoadInt32LE(bytes.data() + 16), -4);
    EXPECT_EQ(LoadInt64LE(bytes.data() + 20), 20);
    EXPECT_EQ(LoadInt64LE(bytes.data() + 28), -1);
    EXPECT_EQ(LoadInt32LE(bytes.data() + 36), 9);
    // The trailer starts at 40: count at 40, byte size 2 * 20 = 40 at 44, version at 48, and the
    // 24 footer bytes from 52 to 75.
    EXPECT_EQ(LoadInt32LE(bytes.data() + 40), 2);
    EXPECT_EQ(LoadInt32LE(bytes.data() + 44), 40);
    EXPECT_EQ(LoadInt32LE(bytes.data() + 48), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 52, 24), "[[COMPOUND_FILE_FOOTER]]");
}
