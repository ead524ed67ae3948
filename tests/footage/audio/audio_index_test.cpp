/*
 * Tests CAudioIndex: how its entry array grows, reset, append, saving and loading "Mem File"
 * images, refusal of damaged images, clip lookup by time, index path derivation, and reading while
 * another thread appends. The helpers give each entry field a value derived from its position, so
 * a round trip that moves or drops a field fails. An index is filled by writing through GetEntry
 * and only then calling SetCount. The layout tests rely on a 12-byte header (version, payload
 * length, compressed length), a payload made of a 44-byte head, the entries, 40 zero bytes and a
 * 4-byte byte sum, and then a 16-byte MD5 digest of the payload.
 */
#include "footage/audio/audio_index.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "footage/readers/footage_records.h"
#include "tests/support/audio_index_writers.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using reelo::test::BuildMemFileImage;
using reelo::test::FixMemFileChecks;
using reelo::test::MemFileContents;
using reelo::test::ScratchPath;

namespace {

// Every entry time and expected time is an offset from this base, so both sides of a comparison
// are built the same way.
const CDateTimeMs kAudioIndexBase(2024, 5, 1, 12, 0, 0, 0);

// For i = 2 this gives sample rate 8002, bits per sample -10, 32-bit offset 1002 and a 64-bit
// offset of 0x300000002. The negative bit count checks that a signed field survives, and the
// 64-bit offset has its high word set so that storing it in 32 bits would show.
CAudioClipEntry MakeEntry(int i, int startMs, int endMs, DWORD codec = 0)
{
    CAudioClipEntry entry(kAudioIndexBase);
    entry.m_start = kAudioIndexBase.AddMs(startMs);
    entry.m_end = kAudioIndexBase.AddMs(endMs);
    entry.m_dwSampleRate = 8000 + DWORD(i);
    entry.m_dwCodec = codec;
    entry.m_nBitsPerSample = -8 - i;
    entry.m_dwChannels = 2;
    entry.m_dwOffset32 = 1000 + DWORD(i);
    entry.m_dwSize = 320 + DWORD(i);
    entry.m_dwReserved64 = 0xABCD0000u + DWORD(i);
    entry.m_dwPcmLength = 640 + DWORD(i);
    entry.m_dwChecksum = 0xDEAD0000u + DWORD(i);
    entry.m_dwReserved76 = 0x76000000u + DWORD(i);
    entry.m_qwOffset = 0x100000000ull * 3 + DWORD(i);
    return entry;
}

// SetCount comes last because it clamps to the capacity that the GetEntry calls have just grown.
void FillIndex(CAudioIndex& index, const std::vector<CAudioClipEntry>& entries)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        *index.GetEntry(LONG(i)) = entries[i];
    }
    index.SetCount(LONG(entries.size()));
}

// The marker and the word at offset 4 are not compared here; the layout test checks them on their
// own.
void ExpectSameEntry(const CAudioClipEntry& a, const CAudioClipEntry& b)
{
    EXPECT_EQ(a.m_start, b.m_start);
    // The milliseconds are also compared on their own, as a separate check beside the time
    // equality.
    EXPECT_EQ(a.m_start.GetMilliseconds(), b.m_start.GetMilliseconds());
    EXPECT_EQ(a.m_end, b.m_end);
    EXPECT_EQ(a.m_dwSampleRate, b.m_dwSampleRate);
    EXPECT_EQ(a.m_dwCodec, b.m_dwCodec);
    EXPECT_EQ(a.m_nBitsPerSample, b.m_nBitsPerSample);
    EXPECT_EQ(a.m_dwChannels, b.m_dwChannels);
    EXPECT_EQ(a.m_dwOffset32, b.m_dwOffset32);
    EXPECT_EQ(a.m_dwSize, b.m_dwSize);
    EXPECT_EQ(a.m_dwReserved64, b.m_dwReserved64);
    EXPECT_EQ(a.m_dwPcmLength, b.m_dwPcmLength);
    EXPECT_EQ(a.m_dwChecksum, b.m_dwChecksum);
    EXPECT_EQ(a.m_dwReserved76, b.m_dwReserved76);
    EXPECT_EQ(a.m_qwOffset, b.m_qwOffset);
}

} // namespace

TEST(AudioIndex, NewIndexIsEmptyClipIndex)
{
    CAudioIndex index;
    EXPECT_EQ(index.GetKind(), CIndexBase::kClipIndex);
    // -2 is also the version word that a saved file carries at offset 0.
    EXPECT_EQ(index.GetVersion(), -2);
    EXPECT_EQ(index.GetCapacity(), 0);
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_TRUE(index.GetFirstTime().IsEmpty());
    EXPECT_TRUE(index.GetLastTime().IsEmpty());
}

TEST(AudioIndex, GetEntryGrowsAndKeepsCount)
{
    CAudioIndex index;
    // A negative index still allocates the first block of 60 and gives entry 0, as the growth
    // plan's {0, -1, 60, 0} case shows. Fresh entries default to 16000 Hz, codec 5, 16 bits and
    // one channel.
    CAudioClipEntry* first = index.GetEntry(-1);
    EXPECT_EQ(index.GetCapacity(), 60);
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(first, index.GetEntry(0));
    EXPECT_EQ(first->m_dwSampleRate, 16000u);
    EXPECT_EQ(first->m_dwCodec, 5u);
    EXPECT_EQ(first->m_nBitsPerSample, 16);
    EXPECT_EQ(first->m_dwChannels, 1u);
    EXPECT_EQ(first->m_qwOffset, 0u);

    first->m_dwSize = 1234;
    // Index 60 is one past the first block, so capacity doubles to 120. A pointer distance of 60
    // shows the entries are one contiguous block, and entry 0 keeps its 1234 across the move.
    CAudioClipEntry* sixty = index.GetEntry(60);
    EXPECT_EQ(index.GetCapacity(), 120);
    EXPECT_EQ(sixty, index.GetEntry(60));
    EXPECT_EQ(sixty - index.GetEntry(0), 60);
    EXPECT_EQ(index.GetEntry(0)->m_dwSize, 1234u) << "growth keeps the entries";
    EXPECT_EQ(sixty->m_dwSampleRate, 16000u);
    EXPECT_EQ(index.GetCount(), 0);

    // Only allocated entries can be counted.
    index.SetCount(500);
    // Asking for 500 entries gives the capacity, 120; a negative count gives 0.
    EXPECT_EQ(index.GetCount(), 120);
    index.SetCount(-3);
    EXPECT_EQ(index.GetCount(), 0);
}

// PlanEntryGrowth returns the index to use and sets the new capacity. Capacity doubles until it is
// above i: from 60, i = 1000 goes 120, 240, 480, 960, 1920. Growth stops at 3932160 (60 × 65536);
// an i at or past that cap gets 2499999.
TEST(AudioIndex, EntryGrowthPlan)
{
    struct Case {
        LONG capacity, i, newCapacity, answer;
    } cases[] = {
        {0, -1, 60, 0},
        {0, 59, 60, 59},
        {60, 60, 120, 60},
        {60, 1000, 1920, 1000},
        {60, 1966080, 3932160, 1966080},
        {60, 3932159, 3932160, 3932159},
        {60, 3932160, 3932160, 2499999},
        {60, 0x7FFFFFFF, 3932160, 2499999},
    };
    for (const Case& c : cases) {
        LONG newCapacity = 0;
        EXPECT_EQ(CAudioIndex::PlanEntryGrowth(c.capacity, c.i, &newCapacity), c.answer) << c.i;
        EXPECT_EQ(newCapacity, c.newCapacity) << c.i;
    }
}

TEST(AudioIndex, ResetKeepsCapacityAndDefaultsEntries)
{
    CAudioIndex index;
    FillIndex(index, {MakeEntry(0, 0, 1000)});
    index.SetTotals(3, 4);
    index.SetFirstTime(kAudioIndexBase);
    // Reset restores the default field values in place of the written ones, except the word at 76.
    index.Reset();
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(index.GetCapacity(), 60);
    EXPECT_EQ(index.GetTotalA(), 0);
    EXPECT_TRUE(index.GetFirstTime().IsEmpty());
    const CAudioClipEntry* entry = index.GetEntry(0);
    EXPECT_EQ(entry->m_dwCodec, 5u);
    EXPECT_EQ(entry->m_dwSize, 0u);
    // MakeEntry(0) wrote 0x76000000 there, and Reset leaves it.
    EXPECT_EQ(entry->m_dwReserved76, 0x76000000u) << "the reserved word at 76 survives a reset";
}

TEST(AudioIndex, AppendAddsEntriesTotalsAndLastTime)
{
    CAudioIndex a;
    CAudioIndex b;
    // Seventy entries are added to two, so the append must grow past the first 60-entry block.
    FillIndex(a, {MakeEntry(0, 0, 1000), MakeEntry(1, 1000, 2000)});
    a.SetTotals(1, 2);
    a.SetFirstTime(kAudioIndexBase);
    a.SetLastTime(kAudioIndexBase.AddMs(2000));
    std::vector<CAudioClipEntry> more;
    for (int i = 0; i < 70; ++i) {
        more.push_back(MakeEntry(10 + i, 2000 + i * 1000, 3000 + i * 1000));
    }
    FillIndex(b, more);
    b.SetTotals(10, 20);
    b.SetFirstTime(kAudioIndexBase.AddMs(2000));
    b.SetLastTime(kAudioIndexBase.AddMs(72000));

    // Counts add (72), totals add (1 + 10 and 2 + 20), the first time stays a's and the last time
    // becomes b's.
    ASSERT_TRUE(a.Append(b));
    EXPECT_EQ(a.GetCount(), 72);
    EXPECT_GE(a.GetCapacity(), 72);
    EXPECT_EQ(a.GetTotalA(), 11);
    EXPECT_EQ(a.GetTotalB(), 22);
    EXPECT_EQ(a.GetFirstTime(), kAudioIndexBase);
    EXPECT_EQ(a.GetLastTime(), kAudioIndexBase.AddMs(72000));
    CAudioClipEntry copy;
    ASSERT_TRUE(a.GetEntryCopy(71, copy));
    ExpectSameEntry(copy, more[69]);
    // An index equal to the count is refused.
    EXPECT_FALSE(a.GetEntryCopy(72, copy));

    // An empty index adds nothing, not even its times.
    CAudioIndex empty;
    empty.SetTotals(5, 5);
    empty.SetLastTime(kAudioIndexBase.AddMs(999999));
    // An index with no entries leaves counts, totals and times alone, even though its totals and
    // last time are set.
    ASSERT_TRUE(a.Append(empty));
    EXPECT_EQ(a.GetCount(), 72);
    EXPECT_EQ(a.GetTotalA(), 11);
    EXPECT_EQ(a.GetLastTime(), kAudioIndexBase.AddMs(72000));

    // Appending an index to itself doubles it.
    ASSERT_TRUE(a.Append(a));
    EXPECT_EQ(a.GetCount(), 144);
    ASSERT_TRUE(a.GetEntryCopy(72 + 71, copy));
    ExpectSameEntry(copy, more[69]);
}

TEST(AudioIndex, MemFileRoundTripThroughSave)
{
    CAudioIndex index;
    std::vector<CAudioClipEntry> entries;
    for (int i = 0; i < 5; ++i) {
        entries.push_back(MakeEntry(i, i * 1000, i * 1000 + 900));
    }
    FillIndex(index, entries);
    index.SetTotals(-7, 123456);
    index.SetFirstTime(kAudioIndexBase.AddMs(5));
    index.SetLastTime(kAudioIndexBase.AddMs(5000));
    const std::string path = ScratchPath("round_trip.Idx");
    // The two null arguments are accepted; only the path is needed to write.
    ASSERT_TRUE(index.SaveMemFile(path.c_str(), nullptr, nullptr));

    // A written file: 12 + (5 x 88 + 88) + 16 bytes.
    CAudioIndex loaded;
    ASSERT_TRUE(loaded.LoadMemFileFromPath(path.c_str(), nullptr, nullptr))
        << loaded.GetLastLoadError().GetString();
    EXPECT_EQ(loaded.GetCount(), 5);
    // A loaded index is sized to its count, 5, and not rounded up to the 60-entry block that
    // GetEntry allocates.
    EXPECT_EQ(loaded.GetCapacity(), 5);
    EXPECT_EQ(loaded.GetTotalA(), -7);
    EXPECT_EQ(loaded.GetTotalB(), 123456);
    EXPECT_EQ(loaded.GetFirstTime(), kAudioIndexBase.AddMs(5));
    EXPECT_EQ(loaded.GetLastTime(), kAudioIndexBase.AddMs(5000));
    for (LONG i = 0; i < 5; ++i) {
        CAudioClipEntry copy;
        ASSERT_TRUE(loaded.GetEntryCopy(i, copy));
        ExpectSameEntry(copy, entries[size_t(i)]);
    }

    // The file layout a writer leaves.
    std::vector<BYTE> image =
        BuildMemFileImage({-7, 123456, kAudioIndexBase.AddMs(5), kAudioIndexBase.AddMs(5000), entries});
    // 12 + 440 + 88 + 16 = 556 bytes; the 88 is the 44-byte head, the 40 zero bytes and the 4-byte
    // sum.
    EXPECT_EQ(image.size(), 12u + 5 * 88 + 88 + 16);
    CAudioIndex fromImage;
    EXPECT_TRUE(fromImage.LoadMemFile(image.data(), image.size()));
    EXPECT_EQ(fromImage.GetCount(), 5);

    // An empty index round-trips too.
    CAudioIndex none;
    const std::string emptyPath = ScratchPath("empty.Idx");
    // With no entries the payload is just its 88 fixed bytes, and it still loads.
    ASSERT_TRUE(none.SaveMemFile(emptyPath.c_str(), nullptr, nullptr));
    CAudioIndex loadedNone;
    EXPECT_TRUE(loadedNone.LoadMemFileFromPath(emptyPath.c_str(), nullptr, nullptr));
    EXPECT_EQ(loadedNone.GetCount(), 0);
}

// Version -1 files store 80-byte entries with no 64-bit offset. On load the 64-bit offset comes
// from the 32-bit one: 4096 for entry 0, and 1001 for MakeEntry(1).
TEST(AudioIndex, MemFileVersionMinusOneWidensOffset)
{
    CAudioClipEntry entry = MakeEntry(0, 0, 1000);
    entry.m_dwOffset32 = 4096;
    entry.m_qwOffset = 0x123456789ull; // not stored in 80-byte entries
    MemFileContents contents{
        1, 2, kAudioIndexBase, kAudioIndexBase.AddMs(1000), {entry, MakeEntry(1, 1000, 2000)}};
    std::vector<BYTE> image = BuildMemFileImage(contents, -1);
    // 12 + 44 + 2 × 80 + 40 + 4 + 16 = 276 bytes.
    EXPECT_EQ(image.size(), 12u + 44 + 2 * 80 + 40 + 4 + 16);
    CAudioIndex index;
    ASSERT_TRUE(index.LoadMemFile(image.data(), image.size()));
    EXPECT_EQ(index.GetVersion(), -1);
    CAudioClipEntry copy;
    ASSERT_TRUE(index.GetEntryCopy(0, copy));
    EXPECT_EQ(copy.m_qwOffset, 4096u);
    EXPECT_EQ(copy.m_dwReserved76, entry.m_dwReserved76);
    ASSERT_TRUE(index.GetEntryCopy(1, copy));
    EXPECT_EQ(copy.m_qwOffset, 1001u);
}

TEST(AudioIndex, MemFileRefusals)
{
    const MemFileContents contents{
        1,
        2,
        kAudioIndexBase,
        kAudioIndexBase.AddMs(3000),
        {MakeEntry(0, 0, 1000), MakeEntry(1, 1000, 2000), MakeEntry(2, 2000, 3000)}};
    const std::vector<BYTE> good = BuildMemFileImage(contents);
    // The payload length is the image size minus the 12-byte header and the 16-byte digest.
    const size_t payloadLength = good.size() - 28;

    struct Case {
        const char* name;
        std::function<void(std::vector<BYTE>&)> damage;
        bool keepsEntries; // refused before anything but the version is touched
        const char* error;
    };
    // A version other than -1 or -2, or an image shorter than the header, is refused before the
    // index changes: it keeps 2 entries and capacity 60. Every later refusal empties the index to
    // count 0 and capacity 0, and sets an error text with the prefix "Mem File: ".
    const Case cases[] = {
        {"version 0", [](std::vector<BYTE>& b) { StoreInt32LE(&b[0], 0); }, true, ""},
        {"version -3", [](std::vector<BYTE>& b) { StoreInt32LE(&b[0], -3); }, true, ""},
        {"shorter than the header", [](std::vector<BYTE>& b) { b.resize(11); }, true, ""},
        {"compressed length", [](std::vector<BYTE>& b) { StoreInt32LE(&b[8], 1); }, false,
         "Invalid compressed size"},
        {"one byte short", [](std::vector<BYTE>& b) { b.pop_back(); }, false, "Invalid compressed size"},
        {"payload longer than the file",
         [&](std::vector<BYTE>& b) { StoreInt32LE(&b[4], LONG(payloadLength + 1)); }, false,
         "Invalid compressed size"},
        {"negative payload length", [](std::vector<BYTE>& b) { StoreInt32LE(&b[4], -100); }, false,
         "Invalid uncompressed size"},
        {"huge payload length", [](std::vector<BYTE>& b) { StoreInt32LE(&b[4], 0x7FFFFFF0); }, false,
         "Invalid uncompressed size"},
        {"payload without room for its header", [](std::vector<BYTE>& b) { StoreInt32LE(&b[4], 47); }, false,
         "Invalid uncompressed size"},
        {"payload byte changed", [](std::vector<BYTE>& b) { b[12 + 50] ^= 1; }, false,
         "MD5 Checksum Failed."},
        {"digest byte changed", [](std::vector<BYTE>& b) { b.back() ^= 0x80; }, false,
         "MD5 Checksum Failed."},
        {"checksum word changed",
         [&](std::vector<BYTE>& b) {
             // Flips a bit of the byte-sum word and then recomputes the MD5, so the digest passes
             // and only the sum check fails.
             b[12 + payloadLength - 4] ^= 1;
             ComputeMD5(&b[12], payloadLength, &b[12 + payloadLength]);
         },
         false, "Checksum Error."},
        {"count beyond the payload",
         [](std::vector<BYTE>& b) {
             StoreInt32LE(&b[12], 4);
             FixMemFileChecks(b);
         },
         false, "Invalid entry count."},
        {"huge count",
         [](std::vector<BYTE>& b) {
             StoreInt32LE(&b[12], 0x7FFFFFFF);
             FixMemFileChecks(b);
         },
         false, "Invalid entry count."},
        {"negative count",
         [](std::vector<BYTE>& b) {
             StoreInt32LE(&b[12], -1);
             FixMemFileChecks(b);
         },
         false, "Invalid entry count."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioIndex index;
        FillIndex(index, {MakeEntry(7, 0, 500), MakeEntry(8, 500, 900)});
        // Each case damages its own copy of the good image, so the damage from one case does not
        // carry into the next.
        std::vector<BYTE> image = good;
        c.damage(image);
        EXPECT_FALSE(index.LoadMemFile(image.data(), image.size()));
        if (c.keepsEntries) {
            EXPECT_EQ(index.GetCount(), 2);
            EXPECT_EQ(index.GetCapacity(), 60);
        } else {
            EXPECT_EQ(index.GetCount(), 0);
            EXPECT_EQ(index.GetCapacity(), 0);
            EXPECT_EQ(std::string(index.GetLastLoadError().GetString()), std::string("Mem File: ") + c.error);
        }
    }
    CAudioIndex index;
    // Null data with a non-zero length is refused.
    EXPECT_FALSE(index.LoadMemFile(nullptr, 100));
}

TEST(AudioIndex, MemFileFromPathFailures)
{
    CAudioIndex index;
    const std::string emptyPath = ScratchPath("zero.Idx");
    ASSERT_TRUE(reelo::test::WriteBytesToFile(emptyPath, {}));
    FillIndex(index, {MakeEntry(0, 0, 1000)});
    // A zero-byte file is refused by size. It also empties the entry that FillIndex put there.
    EXPECT_FALSE(index.LoadMemFileFromPath(emptyPath.c_str(), nullptr, nullptr));
    EXPECT_EQ(std::string(index.GetLastLoadError().GetString()), "Mem File: File size is invalid.");
    EXPECT_EQ(index.GetCount(), 0);

    // A file that does not exist only returns false; this test does not check the error text.
    EXPECT_FALSE(index.LoadMemFileFromPath(ScratchPath("missing.Idx").c_str(), nullptr, nullptr));

    // A damaged file on disk.
    std::vector<BYTE> image =
        BuildMemFileImage({0, 0, kAudioIndexBase, kAudioIndexBase, {MakeEntry(0, 0, 1000)}});
    // Byte 20 is offset 8 of the payload (the second total), so only the MD5 check catches it.
    image[20] ^= 0xFF;
    const std::string damagedPath = ScratchPath("damaged.Idx");
    ASSERT_TRUE(reelo::test::WriteBytesToFile(damagedPath, image));
    CFileException error;
    // Passing a CFileException does not change the refusal text.
    EXPECT_FALSE(index.LoadMemFileFromPath(damagedPath.c_str(), nullptr, &error));
    EXPECT_EQ(std::string(index.GetLastLoadError().GetString()), "Mem File: MD5 Checksum Failed.");
}

// Within a clip, the result is that clip; end times are exclusive, so 2000 ms goes to clip 2, not
// clip 1. In a gap the result is the next clip (2500 gives 2, 7000 gives 4). Before the first clip
// it is 0, and after the last clip it is the last index. An empty or null index gives 0.
TEST(AudioIndex, FindAudioClipAt)
{
    // Clips [0,1000) [1000,2000) gap [3000,4000) [4000,5000) gap [8000,9000).
    CAudioIndex index;
    FillIndex(index, {MakeEntry(0, 0, 1000), MakeEntry(1, 1000, 2000), MakeEntry(2, 3000, 4000),
                      MakeEntry(3, 4000, 5000), MakeEntry(4, 8000, 9000)});
    struct Case {
        int ms;
        LONG expected;
    } cases[] = {
        {-5000, 0}, {-1, 0},   {0, 0},    {999, 0},  {1000, 1}, {1500, 1}, {2000, 2}, {2500, 2},  {2999, 2},
        {3000, 2},  {4000, 3}, {4999, 3}, {5000, 4}, {7000, 4}, {8500, 4}, {9000, 4}, {60000, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindAudioClipAt(kAudioIndexBase.AddMs(c.ms), &index), c.expected) << c.ms << " ms";
    }

    CAudioIndex empty;
    EXPECT_EQ(FindAudioClipAt(kAudioIndexBase, &empty), 0);
    EXPECT_EQ(FindAudioClipAt(kAudioIndexBase, nullptr), 0);

    CAudioIndex one;
    FillIndex(one, {MakeEntry(0, 5000, 6000)});
    EXPECT_EQ(FindAudioClipAt(kAudioIndexBase, &one), 0);
    EXPECT_EQ(FindAudioClipAt(kAudioIndexBase.AddMs(7000), &one), 0);
}

// With ten MPEG clips, the index is the elapsed milliseconds from the first start divided by 1001,
// held within 0 and count - 1. For example, 5005 gives 5, 9009 gives 9, 20000 is held at 9 and
// -3000 at 0.
TEST(AudioIndex, FindAudioClipAtMpegRule)
{
    // Ten MPEG-audio clips are taken as 1001 ms each, whatever their stored times.
    CAudioIndex index;
    std::vector<CAudioClipEntry> entries;
    for (int i = 0; i < 10; ++i) {
        entries.push_back(MakeEntry(i, i * 5000, i * 5000 + 10, kAudioCodecMpeg));
    }
    FillIndex(index, entries);
    struct Case {
        int ms;
        LONG expected;
    } cases[] = {{-3000, 0}, {0, 0}, {1000, 0}, {1001, 1}, {5005, 5}, {9009, 9}, {20000, 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(FindAudioClipAt(kAudioIndexBase.AddMs(c.ms), &index), c.expected) << c.ms << " ms";
    }

    // One MPEG-audio clip is searched by time: after it, the last (only) entry.
    CAudioIndex one;
    FillIndex(one, {MakeEntry(0, 0, 1000, kAudioCodecMpeg)});
    EXPECT_EQ(FindAudioClipAt(kAudioIndexBase.AddMs(5005), &one), 0);
}

// "Index" is inserted as the last folder, and the file's last extension becomes .Idx; a name with
// no extension is kept as it is. A dot in a folder name is not taken as an extension. Forward
// slashes count as separators, but the inserted separator is always a backslash. A path with no
// folder part gives an empty result.
TEST(AudioIndex, GetAudioIndexPath)
{
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"D:\\Audio\\20240501\\13\\030715.wav", "D:\\Audio\\20240501\\13\\Index\\030715.Idx"},
        {"C:\\a\\name", "C:\\a\\Index\\name"},
        {"C:\\a\\name.tar.gz", "C:\\a\\Index\\name.tar.Idx"},
        {"C:\\dotted.dir\\name", "C:\\dotted.dir\\Index\\name"},
        {"/srv/audio/13/030715.wav", "/srv/audio/13\\Index\\030715.Idx"},
        {"name.wav", ""},
        {"\\name.wav", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(GetAudioIndexPath(c.path).GetString()), c.expected) << c.path;
    }
    EXPECT_TRUE(GetAudioIndexPath(nullptr).IsEmpty());
}

// The writer appends 300 batches of 3. The reader copies only entries below a count it has already
// seen, and each copy's sample rate must cycle through 8000, 8001 and 8002.
TEST(AudioIndex, ReadersTakeCopiesWhileAnotherThreadAppends)
{
    CAudioIndex index;
    CAudioIndex batch;
    FillIndex(batch, {MakeEntry(0, 0, 1000), MakeEntry(1, 1000, 2000), MakeEntry(2, 2000, 3000)});
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            EXPECT_TRUE(index.Append(batch));
        }
        done = true;
    });
    LONG checked = 0;
    // The loop keeps going after the writer is done until every entry has been checked.
    while (!done || checked < index.GetCount()) {
        const LONG count = index.GetCount();
        for (; checked < count; ++checked) {
            CAudioClipEntry copy;
            ASSERT_TRUE(index.GetEntryCopy(checked, copy));
            EXPECT_EQ(copy.m_dwSampleRate, 8000u + DWORD(checked % 3));
        }
        // A lookup by time also runs against the growing index.
        FindAudioClipAt(kAudioIndexBase.AddMs(1500), &index);
    }
    writer.join();
    // 300 × 3 = 900 entries.
    EXPECT_EQ(index.GetCount(), 900);
}

TEST(AudioArray, ClearDeletesEntries)
{
    CPtrArray array;
    array.Add(new CAudioArrayEntry);
    array.Add(new CAudioArrayEntry);
    // ClearAudioArray deletes the entries it holds and leaves the array with no elements.
    ClearAudioArray(array);
    EXPECT_EQ(array.GetSize(), 0);
}

// The "Mem File" the writer leaves, each field looked for at its own offset; and a stored entry read
// back field by field, in both sizes.
TEST(AudioIndex, SavedMemFileFieldsLieAtTheirOffsets)
{
    CAudioIndex index;
    CAudioClipEntry entry = MakeEntry(1, 100, 900);
    // A non-zero marker shows that it is written to the file and then dropped when read back.
    entry.m_dwMarker = 0x4D4D4D4Du;
    entry.m_dwReserved4 = 0x04040404u;
    FillIndex(index, {MakeEntry(0, 0, 50), entry});
    index.SetTotals(-7, 0x7FFFFFFF);
    index.SetFirstTime(kAudioIndexBase.AddMs(5));
    index.SetLastTime(kAudioIndexBase.AddMs(5000));
    const std::string path = ScratchPath("audio_offsets.Idx");
    ASSERT_TRUE(index.SaveMemFile(path.c_str(), nullptr, nullptr));
    const std::vector<BYTE> file = reelo::test::ReadFileBytes(path);

    // 44 + 176 + 40 + 4 = 264 payload bytes.
    constexpr size_t kPayload = 44 + 2 * 88 + 40 + 4;
    ASSERT_EQ(file.size(), 12 + kPayload + 16);
    EXPECT_EQ(LoadInt32LE(file.data()), -2);
    EXPECT_EQ(LoadInt32LE(file.data() + 4), LONG(kPayload));
    EXPECT_EQ(LoadInt32LE(file.data() + 8), 0);
    const BYTE* p = file.data() + 12;
    BYTE digest[16];
    ComputeMD5(p, kPayload, digest);
    EXPECT_EQ(std::memcmp(digest, p + kPayload, 16), 0);
    // The last payload word is the byte sum of everything before it in the payload.
    EXPECT_EQ(LoadUInt32LE(p + kPayload - 4), DWORD(ByteSum(p, kPayload - 4)));
    // The payload head holds the count at 0, the totals at 4 and 8, and the first and last times
    // at 12 and 28.
    EXPECT_EQ(LoadInt32LE(p), 2);
    EXPECT_EQ(LoadInt32LE(p + 4), -7);
    EXPECT_EQ(LoadInt32LE(p + 8), 0x7FFFFFFF);
    EXPECT_EQ(DecodeTimeStamp(p + 12), kAudioIndexBase.AddMs(5));
    EXPECT_EQ(DecodeTimeStamp(p + 28), kAudioIndexBase.AddMs(5000));
    // The 40 bytes after the entries, up to the sum word, are zero.
    for (size_t i = 44 + 2 * 88; i < kPayload - 4; ++i) {
        EXPECT_EQ(p[i], 0) << "zero fill at " << i;
    }

    // The second entry starts one 88-byte entry after the 44-byte head.
    const BYTE* e = p + 44 + 88;
    EXPECT_EQ(LoadUInt32LE(e), 0x4D4D4D4Du);
    EXPECT_EQ(LoadUInt32LE(e + 4), 0x04040404u);
    EXPECT_EQ(DecodeTimeStamp(e + 8), entry.m_start);
    EXPECT_EQ(DecodeTimeStamp(e + 24), entry.m_end);
    const std::pair<size_t, DWORD> words[] = {
        {40, entry.m_dwSampleRate}, {44, entry.m_dwCodec},     {48, DWORD(entry.m_nBitsPerSample)},
        {52, entry.m_dwChannels},   {56, entry.m_dwOffset32},  {60, entry.m_dwSize},
        {64, entry.m_dwReserved64}, {68, entry.m_dwPcmLength}, {72, entry.m_dwChecksum},
        {76, entry.m_dwReserved76},
    };
    for (const auto& [offset, value] : words) {
        EXPECT_EQ(LoadUInt32LE(e + offset), value) << "offset " << offset;
    }
    // The 64-bit offset, at 80, is the last field of an 88-byte entry.
    EXPECT_EQ(LoadUInt64LE(e + 80), entry.m_qwOffset);

    // Reading: the marker is dropped; an 80-byte entry takes its 64-bit offset from the 32-bit one.
    for (const bool version1 : {false, true}) {
        SCOPED_TRACE(version1);
        const size_t size = version1 ? 80 : 88;
        std::vector<BYTE> exact(e, e + size);
        CAudioClipEntry back;
        // The second argument selects the 80-byte layout of version -1 files.
        back.ReadStored(exact.data(), version1);
        CAudioClipEntry expected = entry;
        if (version1) {
            expected.m_qwOffset = entry.m_dwOffset32;
        }
        ExpectSameEntry(back, expected);
        // The marker reads back as 0, while the word at 4 keeps its stored value.
        EXPECT_EQ(back.m_dwMarker, 0u);
        EXPECT_EQ(back.m_dwReserved4, entry.m_dwReserved4);
    }
}
