/*
 * Tests footage type detection by writing each case's file, plus an optional side index in an
 * Index folder beside it, and checking the number DetectFootageFileType returns, and in one test
 * the index-valid flag it reports. The cases show that a leading magic wins over anything after
 * it. For start-code and headerless-frame files, the first word of the side index chooses between
 * the plain type and the indexed one. Further tests cover the reader factory, the per-type
 * capability bits, the two index path builders and the open, close and probe helpers.
 */
#include "footage/readers/footage_file_type.h"

#include "core/byte_order.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/footage_records.h"
#include "footage/source/video_source.h"
#include "platform/win32/last_error.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

using reelo::test::Bytes;

// Appends each word through CRecordBuilder::PutInt32, then pads with zeros up to totalSize. A
// totalSize below the written length leaves the bytes as written, so Words({0, 25, 0}, 40) is
// three words followed by zero filler to 40 bytes.
Bytes Words(std::initializer_list<LONG> words, size_t totalSize = 0)
{
    Bytes bytes;
    CRecordBuilder out(bytes);
    for (LONG word : words) {
        out.PutInt32(word);
    }
    if (bytes.size() < totalSize) {
        bytes.resize(totalSize, 0);
    }
    return bytes;
}

// Copies the characters with no terminator and zero-pads them to totalSize, so Text("", 64) is 64
// zero bytes and Text("abcd", 39) is four letters then 35 zeros.
Bytes Text(const std::string& text, size_t totalSize = 0)
{
    Bytes bytes(text.begin(), text.end());
    if (bytes.size() < totalSize) {
        bytes.resize(totalSize, 0);
    }
    return bytes;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An MPEG start code prefix 00 00 01 followed by the code byte. The 0x55 filler can never form
// another 00 00 01 prefix, so only the leading code byte is seen.
Bytes StartCode(BYTE code, size_t totalSize = 64)
{
    Bytes bytes{0x00, 0x00, 0x01, code};
    bytes.resize(totalSize, 0x55);
    return bytes;
}

// One stored frame with a valid header of the given size, tagged MJPG. The raw_* cases use it to
// find the accepted limits: 25600 by 9600 passes, and one more in either dimension, or a negative
// height, fails.
Bytes Frame(LONG width = 352, LONG height = 240)
{
    return reelo::test::MakeStoredFrame(width, height, "MJPG", 100);
}

// expected is the value DetectFootageFileType must return, with 0 meaning the file is not
// recognised as footage.
struct DetectCase {
    const char* name;
    Bytes file;
    std::optional<Bytes> index; // the side index file, when there is one
    int expected;
};

// One folder per case, so that each has its own Index folder. The index file is written in lower
// case: the upper-cased index path must still find it.
std::string WriteCase(const DetectCase& c, const char* extension = ".mjp")
{
    const std::string folder = reelo::test::ScratchFolder() + "/detect/" + c.name;
    std::filesystem::create_directories(folder + "/Index");
    const std::string path = folder + "/clip" + extension;
    EXPECT_TRUE(reelo::test::WriteBytesToFile(path, c.file));
    if (c.index) {
        // A .mjp clip's index is clip.idx, while any other extension is kept, so .mp2 footage gets
        // clip.mp2 inside Index.
        const std::string indexName =
            std::string("clip") + (std::string(extension) == ".mjp" ? ".idx" : extension);
        EXPECT_TRUE(reelo::test::WriteBytesToFile(folder + "/Index/" + indexName, *c.index));
    }
    return path;
}

TEST(FootageFileTypeTest, DetectsEveryKindInOrder)
{
    // Zero filler put after each magic. magic_only shows that a bare four-byte magic is detected
    // even with no filler, while short_3 ("MLH") is not.
    const Bytes junk = Text("", 64);
    // Without a flag pointer, a pack code 0xBA gives 12 with or without an index. A video PES code
    // 0xE0 gives 10 only for a negative index word other than -1, and 4 for -1, 0, 1000 or an
    // index under four bytes. A valid frame gives 9 for words 1..64999 or -2 and 1 otherwise. A
    // rate block 0, n, 0 with n in 1..60 in at least 40 bytes gives 1. Everything else gives 0.
    const DetectCase cases[] = {
        // Magics.
        {"m430", Concat(Text("M430"), junk), std::nullopt, 11},
        {"fileinfo", Concat(Text("[[FILEINFO]]"), junk), std::nullopt, 2},
        {"mjim", Concat(Text("MJIM[[FILEINFO]]"), junk), std::nullopt, 3},
        {"mphf", Concat(Text("MPHF[[FILEINFO]]"), junk), std::nullopt, 5},
        {"mpim", Concat(Text("MPIM[[FILEINFO]]"), junk), std::nullopt, 6},
        {"mlhf", Concat(Text("MLHF[[FILEINFO]]"), junk), std::nullopt, 7},
        {"mph2", Concat(Text("MPH2[[FILEINFO]]"), junk), std::nullopt, 8},
        {"qjx2", Concat(Text("QJX2[[FILEINFO]]"), junk), std::nullopt, 13},
        {"qjx1", Concat(Text("QJX1[[FILEINFO]]"), junk), std::nullopt, 12},
        // A magic decides whatever follows, even a valid frame header and a usable index.
        {"mlhf_then_frame", Concat(Text("MLHF"), Frame()), Words({-6}), 7},
        {"m430_then_frame", Concat(Text("M430"), Frame()), Words({-6}), 11},
        {"magic_only", Text("MPH2"), std::nullopt, 8},
        // Program streams.
        {"bare_pack", StartCode(0xBA), std::nullopt, 12},
        {"bare_pack_with_index", StartCode(0xBA), Words({-6}), 12},
        // Video PES: the index first word decides between 4 and 10.
        {"pes_no_index", StartCode(0xE0), std::nullopt, 4},
        {"pes_index_v2", StartCode(0xE0), Words({-2}), 10},
        {"pes_index_v6", StartCode(0xE0), Words({-6}), 10},
        {"pes_index_minus1", StartCode(0xE0), Words({-1}), 4},
        {"pes_index_zero", StartCode(0xE0), Words({0}), 4},
        {"pes_index_ticks", StartCode(0xE0), Words({1000}), 4},
        {"pes_index_short", StartCode(0xE0), Bytes{0xFE, 0xFF}, 4},
        {"other_start_code", StartCode(0xB3), std::nullopt, 0},
        // Headerless frames: valid header, then the index probe.
        {"raw_no_index", Frame(), std::nullopt, 1},
        {"raw_index_1000", Frame(), Words({1000}), 9},
        {"raw_index_64999", Frame(), Words({64999}), 9},
        {"raw_index_65000", Frame(), Words({65000}), 1},
        {"raw_index_70000", Frame(), Words({70000}), 1},
        {"raw_index_zero", Frame(), Words({0}), 1},
        {"raw_index_minus1", Frame(), Words({-1}), 1},
        {"raw_index_v2", Frame(), Words({-2}), 9},
        {"raw_index_empty", Frame(), Bytes{}, 1},
        {"raw_largest", Frame(25600, 9600), std::nullopt, 1},
        {"raw_too_wide", Frame(25601, 240), std::nullopt, 0},
        {"raw_too_tall", Frame(352, 9601), std::nullopt, 0},
        {"raw_negative_height", Frame(352, -240), std::nullopt, 0},
        // The leading rate block 0, 1..60, 0.
        {"rate_block_25", Words({0, 25, 0}, 40), std::nullopt, 1},
        {"rate_block_1", Words({0, 1, 0}, 40), std::nullopt, 1},
        {"rate_block_60", Words({0, 60, 0}, 40), std::nullopt, 1},
        {"rate_block_61", Words({0, 61, 0}, 40), std::nullopt, 0},
        {"rate_block_zero_rate", Words({0, 0, 0}, 40), std::nullopt, 0},
        {"rate_block_third_word", Words({0, 25, -1}, 40), std::nullopt, 0},
        {"rate_block_short", Words({0, 25, 0}, 39), std::nullopt, 0},
        // Short and empty files.
        {"short_39", Text("abcd", 39), std::nullopt, 0},
        {"short_3", Text("MLH"), std::nullopt, 0},
        {"empty", Bytes{}, std::nullopt, 0},
    };
    // Each case gets its own folder through WriteCase, and SCOPED_TRACE names the case in any
    // failure message.
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteCase(c);
        EXPECT_EQ(DetectFootageFileType(path.c_str()), c.expected);
    }
}

// Detection probes the side index of a headerless file, and that probe must not create the folder
// it looks in.
TEST(FootageFileTypeTest, ProbingForAMissingIndexLeavesTheFolderAlone)
{
    const std::string folder = reelo::test::ScratchPath("detect/no_index_folder");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/clip.mjp";
    ASSERT_TRUE(reelo::test::WriteBytesToFile(path, Frame()));
    EXPECT_EQ(DetectFootageFileType(path.c_str()), 1);
    // Both spellings are checked because the probed path is upper-cased (see GetFootageIndexPath
    // below) while the folder written by WriteCase is Index.
    EXPECT_FALSE(std::filesystem::exists(folder + "/INDEX"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/Index"));
}

TEST(FootageFileTypeTest, Mp2IndexKeepsItsExtension)
{
    // Index word -3, a version not used in the main table, still selects type 10 when the index
    // keeps the .mp2 extension.
    const DetectCase c{"mp2_index", StartCode(0xE0), Words({-3}), 10};
    const std::string path = WriteCase(c, ".mp2");
    EXPECT_EQ(DetectFootageFileType(path.c_str()), 10);
}

// A missing file, a folder, an empty path and a null pointer each give 0.
TEST(FootageFileTypeTest, UnreadableFilesAreNotFootage)
{
    const std::string folder = reelo::test::ScratchPath("detect/unreadable");
    std::filesystem::create_directories(folder);
    EXPECT_EQ(DetectFootageFileType((folder + "/missing.mjp").c_str()), 0);
    EXPECT_EQ(DetectFootageFileType(folder.c_str()), 0);
    EXPECT_EQ(DetectFootageFileType(""), 0);
    EXPECT_EQ(DetectFootageFileType(nullptr), 0);
}

// With a flag pointer, any index file that exists picks the indexed type, and the flag is 0 when
// its first word is implausible. Compare pes_index_zero and raw_index_70000, which give 4 and 1
// without the pointer. With no index, or for a magic file, the flag is 1.
TEST(FootageFileTypeTest, IndexValidFlagMarksImplausibleIndexes)
{
    struct FlagCase {
        DetectCase file;
        int expectedType;
        int expectedFlag;
    };
    const FlagCase cases[] = {
        {{"flag_pes_zero", StartCode(0xE0), Words({0}), 0}, 10, 0},
        {{"flag_pes_v4", StartCode(0xE0), Words({-4}), 0}, 10, 1},
        {{"flag_pes_none", StartCode(0xE0), std::nullopt, 0}, 4, 1},
        {{"flag_raw_70000", Frame(), Words({70000}), 0}, 9, 0},
        {{"flag_raw_minus1", Frame(), Words({-1}), 0}, 9, 0},
        {{"flag_raw_500", Frame(), Words({500}), 0}, 9, 1},
        {{"flag_raw_none", Frame(), std::nullopt, 0}, 1, 1},
        {{"flag_magic", Text("MLHF", 64), Words({0}), 0}, 7, 1},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.file.name);
        const std::string path = WriteCase(c.file);
        // -7 is a sentinel that shows whether detection wrote the flag at all.
        int flag = -7;
        EXPECT_EQ(DetectFootageFileType(path.c_str(), &flag), c.expectedType);
        EXPECT_EQ(flag, c.expectedFlag);
    }
    // For a path that cannot be opened, detection returns 0 and leaves the flag untouched.
    int untouched = -7;
    EXPECT_EQ(DetectFootageFileType((reelo::test::ScratchFolder() + "/no/such.mjp").c_str(), &untouched), 0);
    EXPECT_EQ(untouched, -7);
}

TEST(FootageFileTypeTest, FactoryMakesAReaderForEveryKnownTypeAndNoneForOthers)
{
    for (int type = -1; type <= 14; ++type) {
        SCOPED_TRACE(type);
        // Clearing the last error first shows that ERROR_NOT_SUPPORTED comes from the factory and
        // not from an earlier call.
        SetLastError(0);
        std::unique_ptr<CVideoSource> reader(CreateFootageReader(type));
        // Types 1 to 13 each get a reader and an empty reason; -1, 0 and 14 get none, with a
        // non-empty reason.
        if (type >= 1 && type <= 13) {
            EXPECT_NE(reader, nullptr);
            EXPECT_STREQ(GetFootageReaderUnavailableReason(type), "");
        } else {
            EXPECT_EQ(reader, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
            EXPECT_GT(std::string(GetFootageReaderUnavailableReason(type)).size(), 0u);
        }
    }
    // An out-of-range type reports the same reason text as type 0.
    EXPECT_STREQ(GetFootageReaderUnavailableReason(14), GetFootageReaderUnavailableReason(0));
}

TEST(FootageFileTypeTest, CapabilityTable)
{
    const DWORD expected[] = {0x00, 0x00, 0x00, 0x46, 0x09, 0x41, 0x4B,
                              0xF6, 0xF7, 0x56, 0x5B, 0xFF, 0xBB, 0xFB};
    // Each FileType* predicate tests one bit of GetFileTypeCapabilities: 0x01 MPEG, with
    // FileTypeIsNotMpeg as its negation, 0x02 frame times, 0x04 motion grid, 0x08 quad cameras,
    // 0x10 audio, 0x20 embedded audio, 0x40 frame checksums and 0x80 authentic export.
    // FileTypeIsQjx is not a bit and holds for types 12 and 13 only.
    for (int type = 0; type <= 13; ++type) {
        SCOPED_TRACE(type);
        const DWORD bits = expected[type];
        EXPECT_EQ(GetFileTypeCapabilities(type), bits);
        EXPECT_EQ(FileTypeIsMpeg(type) != 0, (bits & 0x01) != 0);
        EXPECT_EQ(FileTypeIsNotMpeg(type) != 0, (bits & 0x01) == 0);
        EXPECT_EQ(FileTypeHasFrameTimes(type) != 0, (bits & 0x02) != 0);
        EXPECT_EQ(FileTypeHasMotionGrid(type) != 0, (bits & 0x04) != 0);
        EXPECT_EQ(FileTypeHasQuadCameras(type) != 0, (bits & 0x08) != 0);
        EXPECT_EQ(FileTypeHasAudio(type) != 0, (bits & 0x10) != 0);
        EXPECT_EQ(FileTypeHasEmbeddedAudio(type) != 0, (bits & 0x20) != 0);
        EXPECT_EQ(FileTypeHasFrameChecksums(type) != 0, (bits & 0x40) != 0);
        EXPECT_EQ(FileTypeCanExportAuthentic(type) != 0, (bits & 0x80) != 0);
        EXPECT_EQ(FileTypeIsQjx(type) != 0, type == 12 || type == 13);
    }
    // Out-of-range types have no bits, so they count as not MPEG and not QJX.
    for (int type : {-1, 14, 1000}) {
        EXPECT_EQ(GetFileTypeCapabilities(type), 0u);
        EXPECT_FALSE(FileTypeIsMpeg(type));
        EXPECT_TRUE(FileTypeIsNotMpeg(type));
        EXPECT_FALSE(FileTypeIsQjx(type));
    }
}

TEST(FootageFileTypeTest, IndexPaths)
{
    struct PathCase {
        const char* path;
        const char* indexPath;
        const char* idxPath;
    };
    // GetFootageIndexPath upper-cases the whole path, inserts INDEX before the name and turns each
    // .MJP into .IDX. GetIndexFilePath keeps the case, inserts Index and always ends in .Idx. A
    // name with no folder before it, or only a root separator, gives empty strings for both.
    const PathCase cases[] = {
        {"D:\\clips\\cam1.mjp", "D:\\CLIPS\\INDEX\\CAM1.IDX", "D:\\clips\\Index\\cam1.Idx"},
        {"D:\\clips\\cam1.mp2", "D:\\CLIPS\\INDEX\\CAM1.MP2", "D:\\clips\\Index\\cam1.Idx"},
        {"D:\\Clips\\Cam1.Mjp", "D:\\CLIPS\\INDEX\\CAM1.IDX", "D:\\Clips\\Index\\Cam1.Idx"},
        // Every ".MJP" is replaced, a folder's included.
        {"D:\\x.mjp\\cam1.mjp", "D:\\X.IDX\\INDEX\\CAM1.IDX", "D:\\x.mjp\\Index\\cam1.Idx"},
        // A point in a folder name is not the extension of a name without one.
        {"D:\\clips.v2\\cam1", "D:\\CLIPS.V2\\INDEX\\CAM1", "D:\\clips.v2\\Index\\cam1.Idx"},
        {"/media/disc/cam1.mjp", "/MEDIA/DISC/INDEX/CAM1.IDX", "/media/disc/Index/cam1.Idx"},
        {"cam1.mjp", "", ""},
        {"\\cam1.mjp", "", ""},
        {"/cam1.mjp", "", ""},
        {"", "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(static_cast<LPCSTR>(GetFootageIndexPath(c.path)), c.indexPath);
        EXPECT_STREQ(static_cast<LPCSTR>(GetIndexFilePath(c.path)), c.idxPath);
    }
}

TEST(FootageFileTypeTest, OpenAndCloseFootageFiles)
{
    const std::string folder = reelo::test::ScratchPath("open_close");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/clip.mjp";
    ASSERT_TRUE(reelo::test::WriteBytesToFile(path, Text("MLHF", 10)));

    // OpenFootageFile signals failure with InvalidFootageHandle(), not null.
    CVFSHandle* file = OpenFootageFile(path.c_str());
    ASSERT_NE(file, InvalidFootageHandle());
    BYTE bytes[16] = {};
    DWORD read = 0;
    // ReadFile takes the footage handle directly; asking for 16 bytes of a 10-byte file reads 10.
    EXPECT_TRUE(ReadFile(file, bytes, sizeof(bytes), &read, nullptr));
    EXPECT_EQ(read, 10u);
    // CloseFootageFile returns InvalidFootageHandle() for a real handle, for the invalid handle
    // and for null, so its result can be stored back into the variable that held the handle.
    EXPECT_EQ(CloseFootageFile(file), InvalidFootageHandle());

    EXPECT_EQ(OpenFootageFile((folder + "/missing.mjp").c_str()), InvalidFootageHandle());
    EXPECT_EQ(CloseFootageFile(InvalidFootageHandle()), InvalidFootageHandle());
    EXPECT_EQ(CloseFootageFile(nullptr), InvalidFootageHandle());

    // ProbeFootageIndexFile reads a file's first 32-bit word. On an empty path it fails and sets
    // the word to 0. On success the word is the file's first four bytes read as LoadInt32LE reads
    // them, here "MLHF".
    LONG word = 99;
    EXPECT_FALSE(ProbeFootageIndexFile("", &word));
    EXPECT_EQ(word, 0);
    EXPECT_TRUE(ProbeFootageIndexFile(path.c_str(), &word));
    EXPECT_EQ(word, LoadInt32LE(reinterpret_cast<const BYTE*>("MLHF")));
}

} // namespace
