/*
 * Exercises the audio data reader against scratch files filled with a byte pattern, so each byte
 * read can be matched to its offset in the file. The tests cover opening local files and recorder
 * paths, how wave offsets are moved past a header by mode and format tag, the checks ReadAudioClip
 * makes before it copies a clip into a caller's buffer, and loading a container's index from the
 * Index folder beside it. The recorder cases pass a socket that never connects, so every request
 * has to fail.
 */
#include "footage/audio/audio_data_reader.h"

#include "core/checksum.h"
#include "decode/audio_format.h"
#include "link/net_socket.h"
#include "platform/win32/last_error.h"
#include "tests/support/audio_index_writers.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/sound_buffer_bytes.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace audio_data_reader_test {

// Bytes 1, 2, 3, ... 251, 1, ... (never 0).
std::vector<BYTE> Pattern(size_t length, size_t seed = 0)
{
    // Because no byte of the pattern is 0, a zeroed buffer that a read never touched cannot match
    // any slice of the file.
    return reelo::test::NonZeroBytes(length, seed);
}

std::string WriteScratchFile(const std::string& name, const std::vector<BYTE>& bytes)
{
    // The file goes into a subfolder made with the "reader-" prefix, so tests that reuse a name
    // such as clips.bin get their own path.
    const std::string path = reelo::test::UniqueScratchSubfolder("reader-") + "/" + name;
    EXPECT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
    return path;
}

// An entry for the bytes at offset of the file's pattern.
CAudioClipEntry EntryFor(const std::vector<BYTE>& file, ULONGLONG offset, DWORD size, DWORD codec = 0)
{
    CAudioClipEntry entry;
    entry.m_dwCodec = codec;
    entry.m_qwOffset = offset;
    entry.m_dwSize = size;
    entry.m_dwPcmLength = size;
    // The checksum is filled only when the whole range lies in the file; for pastEnd (299500 +
    // 1000 > 300000) it stays as constructed.
    if (offset + size <= file.size()) {
        entry.m_dwChecksum = static_cast<DWORD>(ByteSum(file.data() + offset, size));
    }
    return entry;
}

TEST(AudioDataReaderTest, OpensFilesAndRecorderPaths)
{
    const std::vector<BYTE> bytes = Pattern(3000);
    const std::string path = WriteScratchFile("clips.bin", bytes);

    // Mode 1 is given here; the constructor opens the file at once, so the size is the 3000
    // pattern bytes.
    CAudioDataReader reader(path.c_str(), nullptr, 1);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.GetSize(), 3000u);
    EXPECT_STREQ(reader.GetPath(), path.c_str());

    // A missing file leaves it closed; so does a null path.
    EXPECT_FALSE(reader.Open((path + ".missing").c_str()));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.GetSize(), 0u);
    EXPECT_FALSE(reader.Open(nullptr));
    CAudioDataReader unopened(nullptr, nullptr, 0);
    EXPECT_EQ(unopened.GetSize(), 0u);
    BYTE buffer[4] = {};
    EXPECT_EQ(unopened.ReadAt(buffer, 0, 4, WAVE_FORMAT_PCM), 0u);

    // A recorder source keeps only the path (size 1); its clips are asked of the recorder, which
    // cannot be reached here: every read answers 0 bytes.
    // The connection is not connected: every request fails before anything is sent.
    CNetSocket unconnected;
    // The reader counts as open even though the socket cannot reach anything, so IsOpen alone does
    // not mean that clips can be read.
    CAudioDataReader remote("||recorder\\F:\\Audio\\a.wav", &unconnected, 0);
    EXPECT_TRUE(remote.IsOpen());
    EXPECT_EQ(remote.GetSize(), 1u);
    EXPECT_EQ(remote.ReadAt(buffer, 0, 4, WAVE_FORMAT_PCM), 0u);
    // The last error is cleared first, so the non-zero value checked below can only come from the
    // failed RequestAudioClips.
    SetLastError(0);
    EXPECT_EQ(RequestAudioClips(&unconnected, "x", 0, 4, buffer), 0u);
    EXPECT_NE(GetLastError(), 0u);
}

TEST(AudioDataReaderTest, WaveContainerOffsetsCountFromTheEndOfTheHeader)
{
    const std::vector<BYTE> bytes = Pattern(400);
    const std::string path = WriteScratchFile("container.wav", bytes);
    // The shift is the number of bytes that offset 0 lies into the file: mode 0 skips a header
    // whose length depends on the tag (44, 60 or 90 here), while modes 1 and 2 use raw offsets.
    struct Case {
        DWORD mode;
        WORD tag;
        DWORD shift;
    } cases[] = {
        {0, WAVE_FORMAT_PCM, 44}, {0, 2, 90}, {0, 49, 60}, {0, WAVE_FORMAT_MPEG, 44}, {0, 8000, 44},
        {1, WAVE_FORMAT_PCM, 0},  {1, 2, 0},  {2, 49, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " tag " << c.tag);
        CAudioDataReader reader(path.c_str(), nullptr, c.mode);
        BYTE buffer[8] = {};
        ASSERT_EQ(reader.ReadAt(buffer, 10, 8, c.tag), 8u);
        EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 8),
                  std::vector<BYTE>(bytes.begin() + 10 + c.shift, bytes.begin() + 18 + c.shift));
        // Near the end fewer bytes arrive; past it none.
        EXPECT_EQ(reader.ReadAt(buffer, 396 - c.shift, 8, c.tag), 4u);
        // Offset 400 is past the end for every case, since a shift only moves the read further
        // into the file.
        EXPECT_EQ(reader.ReadAt(buffer, 400, 8, c.tag), 0u);
    }
}

TEST(AudioDataReaderTest, ClipReadsAreCheckedAndBoundedByTheBuffer)
{
    const std::vector<BYTE> file = Pattern(300000, 7);
    const std::string path = WriteScratchFile("clips.bin", file);
    CAudioDataReader reader(path.c_str(), nullptr, 1);

    const DWORD kCapacity = 4096;
    CAudioClipEntry good = EntryFor(file, 100, 1000);
    CAudioClipEntry badSum = good;
    // Each variant copies the good entry and changes one field, so a result of 0 comes from that
    // field alone.
    badSum.m_dwChecksum += 1;
    CAudioClipEntry noSize = good;
    noSize.m_dwSize = 0;
    CAudioClipEntry noPcm = good;
    noPcm.m_dwPcmLength = 0;
    CAudioClipEntry pastEnd = EntryFor(file, 299500, 1000);
    // tooLarge is 2 bytes over the buffer and exactFit fills it exactly, which tests the size
    // limit from both sides.
    CAudioClipEntry tooLarge = EntryFor(file, 0, kCapacity + 2);
    CAudioClipEntry exactFit = EntryFor(file, 0, kCapacity);
    // MPEG audio: no checksum test; the bytes behind the clip are read too, as far as the buffer
    // and the file have them.
    CAudioClipEntry mpeg = EntryFor(file, 1000, 1000, kAudioCodecMpeg);
    // The checksum is wrong on purpose; the expected lengths for this entry show that it is not
    // checked.
    mpeg.m_dwChecksum = 12345;
    CAudioClipEntry mpegTooLarge = EntryFor(file, 0, kCapacity + 2, kAudioCodecMpeg);
    // The clip ends 500 bytes before the end of the file, so the read stops there: 500 clip bytes
    // plus the 500 that follow give 1000.
    CAudioClipEntry mpegNearEnd = EntryFor(file, 299000, 500, kAudioCodecMpeg);

    struct Case {
        const char* name;
        const CAudioClipEntry* entry;
        DWORD capacity;
        DWORD expected;
    } cases[] = {
        {"a good clip", &good, kCapacity, 1000},
        {"a wrong checksum", &badSum, kCapacity, 0},
        {"size 0", &noSize, kCapacity, 0},
        {"PCM length 0", &noPcm, kCapacity, 0},
        {"a clip that runs past the end of the file", &pastEnd, kCapacity, 0},
        {"a clip larger than the buffer", &tooLarge, kCapacity, 0},
        {"a clip that fills the buffer", &exactFit, kCapacity, kCapacity},
        {"MPEG audio, the following bytes cut at the buffer's end", &mpeg, kCapacity, kCapacity},
        {"MPEG audio with room for all the following bytes", &mpeg, 1000 + kMpegClipReadExtra + 50,
         1000 + kMpegClipReadExtra},
        {"MPEG audio larger than the buffer", &mpegTooLarge, kCapacity, 0},
        {"MPEG audio near the end of the file", &mpegNearEnd, 200000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the capacity: a read beyond it is caught by the sanitizer build.
        std::vector<BYTE> buffer(c.capacity);
        const DWORD read = ReadAudioClip(&reader, buffer.data(), c.capacity, c.entry);
        EXPECT_EQ(read, c.expected);
        // Each non-empty read must equal the file from the entry's offset on, including any MPEG
        // bytes that follow the clip.
        if (read != 0) {
            EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + read),
                      std::vector<BYTE>(file.begin() + static_cast<ptrdiff_t>(c.entry->m_qwOffset),
                                        file.begin() + static_cast<ptrdiff_t>(c.entry->m_qwOffset + read)));
        }
    }

    std::vector<BYTE> buffer(kCapacity);
    // A null reader, a null buffer and a null entry each return 0.
    EXPECT_EQ(ReadAudioClip(nullptr, buffer.data(), kCapacity, &good), 0u);
    EXPECT_EQ(ReadAudioClip(&reader, nullptr, kCapacity, &good), 0u);
    EXPECT_EQ(ReadAudioClip(&reader, buffer.data(), kCapacity, nullptr), 0u);
}

TEST(AudioDataReaderTest, ContainerIndexLoadsFromTheIndexFolder)
{
    // The index is looked up as Index/<base name>.Idx beside the container, so 010203.wav is
    // matched with Index/010203.Idx.
    const std::string folder = reelo::test::UniqueScratchSubfolder("container-");
    const std::string container = folder + "/010203.wav";
    ASSERT_TRUE(reelo::test::WriteBytesToFile(container, Pattern(100)));

    reelo::test::MemFileContents contents;
    contents.first = CDateTimeMs(2024, 3, 5, 1, 2, 3, 0);
    contents.last = contents.first.AddMs(2000);
    for (int i = 0; i < 2; ++i) {
        CAudioClipEntry entry(contents.first.AddMs(i * 1000));
        entry.m_end = contents.first.AddMs((i + 1) * 1000);
        entry.m_dwSize = 10;
        entry.m_dwPcmLength = 10;
        contents.entries.push_back(entry);
    }
    std::filesystem::create_directories(folder + "/Index");
    ASSERT_TRUE(reelo::test::WriteBytesToFile(folder + "/Index/010203.Idx",
                                              reelo::test::BuildMemFileImage(contents)));

    CAudioIndex index;
    EXPECT_TRUE(LoadAudioIndex(&index, container.c_str(), nullptr));
    EXPECT_EQ(index.GetCount(), 2);
    EXPECT_EQ(index.GetLastTime(), contents.last);

    // A container without its index file leaves the index empty.
    const std::string other = folder + "/010204.wav";
    ASSERT_TRUE(reelo::test::WriteBytesToFile(other, Pattern(100)));
    // The failed load also drops the two entries loaded just before, so a reused index never keeps
    // entries from an earlier file.
    EXPECT_FALSE(LoadAudioIndex(&index, other.c_str(), nullptr));
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_FALSE(LoadAudioIndex(nullptr, container.c_str(), nullptr));

    // A recorder that cannot be reached: nothing is loaded, and the index is left empty as by a
    // failed load from a file.
    ASSERT_TRUE(LoadAudioIndex(&index, container.c_str(), nullptr));
    SetLastError(0);
    CNetSocket unconnected;
    EXPECT_FALSE(LoadAudioIndex(&index, container.c_str(), &unconnected));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(index.GetCount(), 0);
}

} // namespace audio_data_reader_test
