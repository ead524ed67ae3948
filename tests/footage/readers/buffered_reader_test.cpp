/*
 * Tests CBufferedReader, which reads little-endian fields from an open footage file through a
 * buffer of two chunks, with each refill moving unread bytes to the front and appending one chunk.
 * Test files go into a shared scratch folder, mostly as counting files whose words hold their own
 * index, so any value read shows its file offset. OpenFile closes each handle at the end of its
 * scope, so every loop case starts from a fresh handle. The cases cover fields cut at the buffer's
 * end, short or missing input that fails and consumes nothing, lazy growth of the allocation,
 * skips that read through up to the skip limit and seek beyond it, and frame record heads of the
 * export layout.
 */
#include "footage/readers/buffered_reader.h"

#include "core/byte_order.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using reelo::test::Bytes;

// A file whose every 4-byte word holds its own word number, so that any read shows where it came
// from.
std::string WriteCountingFile(const char* name, size_t words)
{
    const std::string folder = reelo::test::ScratchPath("buffered_reader");
    std::filesystem::create_directories(folder);
    Bytes bytes(words * 4);
    for (size_t i = 0; i < words; ++i) {
        // Word i lands at offset 4 * i, so word 3 fills bytes 12..15 with 03 00 00 00.
        StoreUInt32LE(bytes.data() + 4 * i, static_cast<DWORD>(i));
    }
    // Every call writes into the same folder, so a repeated name such as growth.bin overwrites the
    // previous case's file.
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
    return path;
}

std::string WriteBytes(const char* name, const Bytes& bytes)
{
    const std::string folder = reelo::test::ScratchPath("buffered_reader");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
    return path;
}

// Holds the handle from OpenFootageFile and passes it to CloseFootageFile when the object leaves
// scope.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : m_file(OpenFootageFile(path.c_str())) {}
    ~OpenFile() { CloseFootageFile(m_file); }
    CVFSHandle* get() const { return m_file; }

private:
    CVFSHandle* m_file;
};

TEST(BufferedReaderTest, AFieldAcrossTheBufferEndKeepsTheUnreadBytes)
{
    const std::string path = WriteCountingFile("across.bin", 16);
    OpenFile file(path);
    // A chunk of 8 bytes gives a capacity of two chunks, 16 bytes.
    CBufferedReader reader(8, 0x80000);
    reader.AttachFile(file.get());
    ASSERT_EQ(reader.GetCapacity(), 16u);

    BYTE five[5];
    // The first refill buffers one 8-byte chunk, so taking 5 bytes leaves 3.
    ASSERT_TRUE(reader.ReadBytes(five, 5));
    const BYTE* bufferStart = reader.GetCursor() - 5;
    ASSERT_EQ(reader.GetBuffered(), 3u);

    // Three bytes are left: the refill moves them to the start and appends one chunk behind them.
    LONG value = 0;
    ASSERT_TRUE(reader.ReadLong(&value));
    EXPECT_EQ(value, 0x02000000); // bytes 5..8: 00 00 00 02
    // The cursor is 4 bytes past the buffer start, not 9, because the 3 leftover bytes were moved
    // to offset 0 before this read.
    EXPECT_EQ(reader.GetCursor(), bufferStart + 4);
    // 3 leftover bytes plus one 8-byte chunk, less the 4 just read, leaves 7.
    EXPECT_EQ(reader.GetBuffered(), 3u + 8u - 4u);

    DWORD word = 0;
    ASSERT_TRUE(reader.ReadULong(&word)); // bytes 9..12
    EXPECT_EQ(word, 0x03000000u);
}

TEST(BufferedReaderTest, FieldsOfEveryWidth)
{
    Bytes bytes;
    CRecordBuilder out(bytes);
    out.PutInt32(-123456);
    out.PutUInt32(0xFEDCBA98);
    out.PutInt32(77);
    out.PutByte(0xAB);
    out.PutInt64(-0x0123456789ABCDEFll);
    const CDateTimeMs time(2026, 12, 14, 8, 0, 1, 321);
    out.PutTime(time);
    out.PutBytes("tail", 4);
    const std::string path = WriteBytes("fields.bin", bytes);
    OpenFile file(path);
    // A chunk of 9 makes most fields straddle a refill; the 16-byte time stamp needs two.
    CBufferedReader reader(9, 100);
    reader.AttachFile(file.get());

    LONG l = 0;
    DWORD u = 0;
    int i = 0;
    BYTE b = 0;
    LONGLONG q = 0;
    CDateTimeMs t;
    char tail[4] = {};
    ASSERT_TRUE(reader.ReadLong(&l));
    ASSERT_TRUE(reader.ReadULong(&u));
    ASSERT_TRUE(reader.ReadInt(&i));
    ASSERT_TRUE(reader.ReadByte(&b));
    ASSERT_TRUE(reader.ReadInt64(&q));
    ASSERT_TRUE(reader.ReadTime(&t));
    ASSERT_TRUE(reader.ReadBytes(tail, 4));
    EXPECT_EQ(l, -123456);
    EXPECT_EQ(u, 0xFEDCBA98u);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(q, -0x0123456789ABCDEFll);
    EXPECT_EQ(t.GetDate(), time.GetDate());
    EXPECT_EQ(t.GetMilliseconds(), 321);
    EXPECT_EQ(std::string(tail, 4), "tail");
    // The file ends after "tail", so even a single byte fails.
    EXPECT_FALSE(reader.ReadByte(&b));
}

TEST(BufferedReaderTest, AnIncompleteFieldAtTheEndFailsAndConsumesNothing)
{
    const std::string path = WriteBytes("short.bin", Bytes{1, 2, 3, 4, 5, 6});
    OpenFile file(path);
    CBufferedReader reader(8, 100);
    reader.AttachFile(file.get());
    LONG value = 0;
    ASSERT_TRUE(reader.ReadLong(&value));
    EXPECT_EQ(value, 0x04030201);

    LONGLONG wide = 0;
    CDateTimeMs time;
    BYTE many[3];
    // Each of these needs more than the 2 bytes left, and the check below shows none of them
    // consumed anything.
    EXPECT_FALSE(reader.ReadLong(&value));
    EXPECT_FALSE(reader.ReadInt64(&wide));
    EXPECT_FALSE(reader.ReadTime(&time));
    EXPECT_FALSE(reader.ReadBytes(many, 3));
    EXPECT_FALSE(reader.Skip(3));
    EXPECT_EQ(reader.GetBuffered(), 2u);
    BYTE b = 0;
    ASSERT_TRUE(reader.ReadByte(&b));
    EXPECT_EQ(b, 5);
    ASSERT_TRUE(reader.ReadByte(&b));
    EXPECT_EQ(b, 6);
    EXPECT_FALSE(reader.ReadByte(&b));
}

TEST(BufferedReaderTest, FieldsLongerThanTheBufferFailWithoutReading)
{
    const std::string path = WriteCountingFile("long_field.bin", 64);
    OpenFile file(path);
    CBufferedReader reader(8, 100);
    reader.AttachFile(file.get());
    BYTE bytes[17];
    // 17 bytes exceed the 16-byte capacity, and the empty buffer shows no refill was attempted.
    EXPECT_FALSE(reader.ReadBytes(bytes, 17));
    EXPECT_EQ(reader.GetBuffered(), 0u);
    EXPECT_FALSE(reader.Require(17));
    // A field of the whole buffer is fine.
    ASSERT_TRUE(reader.ReadBytes(bytes, 16));
    // The 16 bytes are words 0..3, and bytes 12..15 hold word 3.
    EXPECT_EQ(LoadUInt32LE(bytes + 12), 3u);
}

TEST(BufferedReaderTest, WithoutAFileNothingReads)
{
    CBufferedReader reader(8192, 0x80000);
    LONG value = 0;
    EXPECT_FALSE(reader.Require(1));
    EXPECT_FALSE(reader.Refill());
    EXPECT_FALSE(reader.ReadLong(&value));
    EXPECT_FALSE(reader.Skip(600000));
    EXPECT_FALSE(reader.Consume(1));
    // A zero-length skip succeeds even with no file attached.
    EXPECT_TRUE(reader.Skip(0));
}

// The buffer starts small and grows to its two chunks only when a read fills it: each refill still
// buffers one chunk (or the file's rest), across the growth too, and every byte arrives in order.
TEST(BufferedReaderTest, TheBufferGrowsOnlyForAFileThatFillsIt)
{
    constexpr DWORD kFirst = CBufferedReader::kFirstAllocation;
    const struct {
        size_t words;
        DWORD allocated; // after the whole file is read
    } cases[] = {
        {1, kFirst},         {kFirst / 4 - 1, kFirst}, {kFirst / 4, 2 * 99999}, {kFirst / 4 + 1, 2 * 99999},
        {150000, 2 * 99999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string path = WriteCountingFile("growth.bin", c.words);
        OpenFile file(path);
        // A skip limit of 0 plays no part here because this test never skips.
        CBufferedReader reader(99999, 0);
        EXPECT_EQ(reader.GetAllocated(), 0u) << "nothing is allocated before the first read";
        reader.AttachFile(file.get());
        ASSERT_TRUE(reader.Refill());
        EXPECT_EQ(reader.GetBuffered(), std::min<size_t>(c.words * 4, 99999));
        // The chunk is no multiple of 4: refills find words cut at the buffer's end.
        size_t word = 0;
        while (word < c.words) {
            DWORD value = 0;
            ASSERT_TRUE(reader.ReadULong(&value)) << "word " << word;
            ASSERT_EQ(value, word);
            ++word;
        }
        // Past the last word nothing is left, not even one byte.
        EXPECT_FALSE(reader.Require(1));
        EXPECT_EQ(reader.GetAllocated(), c.allocated);
    }
}

TEST(BufferedReaderTest, SkipsReadThroughShortGapsAndSeekOverLongOnes)
{
    // 1 MiB of counting words, read with the export reader's chunk and skip limit.
    const std::string path = WriteCountingFile("skips.bin", 262144);
    struct SkipCase {
        const char* name;
        DWORD first; // bytes read before the skip
        DWORD skip;
        bool expectSeek; // a seek leaves nothing buffered
    };
    // With the limit 0x80000 (524288), skips up to and including the limit read through the
    // buffer, while 600000 exceeds it and seeks.
    const SkipCase cases[] = {
        {"inside the buffer", 8, 100, false},
        {"through the buffer", 8, 100000, false},
        {"at the skip limit", 8, 0x80000, false},
        {"beyond the skip limit", 8, 600000, true},
        {"long skip from a fresh reader", 0, 600000, true},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile file(path);
        CBufferedReader reader(8192, 0x80000);
        reader.AttachFile(file.get());
        if (c.first > 0) {
            BYTE head[8];
            ASSERT_TRUE(reader.ReadBytes(head, c.first));
        }
        ASSERT_TRUE(reader.Skip(c.skip));
        if (c.expectSeek) {
            EXPECT_EQ(reader.GetBuffered(), 0u);
        }
        DWORD word = 0;
        ASSERT_TRUE(reader.ReadULong(&word));
        // For example, 8 bytes read plus a skip of 100 lands at offset 108, which is word 27.
        EXPECT_EQ(word, (c.first + c.skip) / 4);
    }
}

TEST(BufferedReaderTest, ASkipPastTheEndFailsWhenReadThroughAndIsTakenWhenSought)
{
    const std::string path = WriteCountingFile("end.bin", 50000); // 200000 bytes
    {
        OpenFile file(path);
        CBufferedReader reader(8192, 0x80000);
        reader.AttachFile(file.get());
        // 300000 is within the skip limit, so the skip reads through, hits the end at 200000 and
        // fails.
        EXPECT_FALSE(reader.Skip(300000));
    }
    {
        OpenFile file(path);
        CBufferedReader reader(8192, 0x80000);
        reader.AttachFile(file.get());
        // 600000 exceeds the limit, so the reader seeks, and a seek past the end still reports
        // success; only the next read fails.
        EXPECT_TRUE(reader.Skip(600000));
        DWORD word = 0;
        EXPECT_FALSE(reader.ReadULong(&word));
    }
}

TEST(BufferedReaderTest, RecordHeadsOfTheExportLayout)
{
    Bytes bytes;
    AppendMlhfFileHeader(bytes, FALSE, 2, "Site", "Cam", 4);
    for (int i = 0; i < 2; ++i) {
        MlhfFrameRecord record;
        record.sequence = 10 + i;
        const Bytes frame = reelo::test::MakeStoredFrame(352, 240, "MJPG", 9000 * (i + 1), i + 1);
        reelo::test::AppendMlhfFrame(bytes, record, frame);
    }
    // Bytes after the last frame that do not form a frame record head.
    bytes.insert(bytes.end(), {'[', '[', 'X'});
    bytes.resize(bytes.size() + 500, 0);
    const std::string path = WriteBytes("records.mjp", bytes);
    OpenFile file(path);
    LARGE_INTEGER start;
    start.QuadPart = 104;
    // The handle is positioned at offset 104 before attaching. The first record read is expected
    // to carry sequence 10, so reading starts at the handle's position, not at the start of the
    // file.
    ASSERT_TRUE(SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN));
    CBufferedReader reader(8192, 0x80000);
    reader.AttachFile(file.get());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        MlhfFrameRecord record;
        ASSERT_TRUE(ReadMlhfFrameRecord(reader, &record));
        EXPECT_EQ(record.sequence, 10 + i);
        // Skipping the frame payload puts the next record head at the cursor.
        ASSERT_TRUE(reader.Skip(static_cast<DWORD>(record.frameLength)));
    }
    MlhfFrameRecord record;
    EXPECT_FALSE(ReadMlhfFrameRecord(reader, &record));
    // The failed head read left at least the 3 trailing bytes buffered rather than consuming them.
    EXPECT_GE(reader.GetBuffered(), 3u);
}

} // namespace
