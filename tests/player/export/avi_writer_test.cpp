/*
 * Tests CAVIWriter and CAVISplitWriter by writing synthetic DIB frames and reading the files back
 * through the libav helpers. The tests cover frame-size clamping, part naming, gap filling and
 * greying, dropped late frames, padded rows, audio silence, roll-over into numbered parts, failing
 * or uncreatable destinations, partial files, and a round trip through each codec. The
 * AviWriterTest fixture selects the lossless huffyuv codec and a fresh scratch folder, so pictures
 * can be compared byte for byte. Each writer lives in an inner scope, so its destructor finishes
 * the file before the file is read back.
 */
#include "player/export/avi_writer.h"

#include "platform/avifile/avifile.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/path_map.h"
#include "player/export/saved_codec.h"
#include "player/export/video_codec.h"
#include "tests/player/export/avi_read_back.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using reelo::test::AviReadBack;
using reelo::test::ReadAviBack;

namespace {

// A 24-bit bottom-up DIB whose content changes with `seed`: smooth gradients with a few edges, so
// that lossy codecs have something to keep and motion between frames.
struct TestFrame {
    // Describes bits: width, signed height, bit count and the padded image size.
    BITMAPINFOHEADER header{};
    // The stored pixels: bottom-up rows, each padded to a multiple of 4 bytes.
    std::vector<BYTE> bits;
    std::vector<BYTE> topDown; // the same picture as top-down rows of width * 3 bytes
};

TestFrame MakeFrame(LONG width, LONG height, int seed, WORD bitCount = 24)
{
    TestFrame frame;
    frame.header.biSize = sizeof(BITMAPINFOHEADER);
    frame.header.biWidth = width;
    frame.header.biHeight = height;
    frame.header.biPlanes = 1;
    frame.header.biBitCount = bitCount;
    frame.header.biCompression = BI_RGB;
    // At 32 bits the fourth byte of each pixel stays 0, while topDown always holds 3 bytes per
    // pixel.
    const size_t bytesPerPixel = bitCount / 8u;
    // Rows are rounded up to whole 32-bit words. For width 30 at 24 bits: (720 + 31) / 32 = 23
    // words, or 92 bytes for 90 bytes of pixels. At 32 bits there is never any padding.
    const size_t stride = static_cast<size_t>(((width * bitCount + 31) / 32) * 4);
    frame.bits.assign(stride * static_cast<size_t>(height), 0);
    frame.topDown.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u, 0);
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            // Each channel wraps modulo 256. Blue ramps with x, green ramps with y, and red is a
            // diagonal ramp plus 60 on alternate 16-pixel checker squares. seed shifts blue by 3
            // and green by 1 per step, giving motion between frames.
            const BYTE b = static_cast<BYTE>((x * 2 + seed * 3) & 0xFF);
            const BYTE g = static_cast<BYTE>((y * 3 + seed) & 0xFF);
            const BYTE r = static_cast<BYTE>(((x + y) / 2 + ((x / 16 + y / 16) % 2) * 60) & 0xFF);
            // Picture row y is stored at row height - 1 - y, as a bottom-up DIB expects.
            BYTE* stored = frame.bits.data() + static_cast<size_t>(height - 1 - y) * stride +
                           static_cast<size_t>(x) * bytesPerPixel;
            stored[0] = b;
            stored[1] = g;
            stored[2] = r;
            BYTE* plain = frame.topDown.data() +
                          (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u;
            plain[0] = b;
            plain[1] = g;
            plain[2] = r;
        }
    }
    // biSizeImage counts the padding bytes too.
    frame.header.biSizeImage = static_cast<DWORD>(frame.bits.size());
    return frame;
}

// A 16-bit mono format uses 2 bytes per sample; at 8000 Hz that is 16000 bytes a second.
WAVEFORMATEX MonoPcm16(DWORD rate)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = rate * 2;
    return format;
}

void ChooseCodec(DWORD handler, DWORD quality = 100)
{
    // The last argument is TRUE exactly when quality is not 100.
    SaveCodecChoice(GetVideoCodecName(handler), handler, quality, quality != 100 ? TRUE : FALSE);
}

std::string Native(const CString& name)
{
    return platform::win32::ToNativePath(name);
}

bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

bool HuffyuvInstalled()
{
    // A codec counts as installed when GetVideoCodecName returns a non-empty name for its FOURCC.
    return !GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')).IsEmpty();
}

} // namespace

// The cases show the larger side scaled down to 2048 and the smaller side scaled by the same
// ratio, truncated. For example, 1000x3000 gives 1000 * 2048 / 3000 = 682.7, so 682. 1x4097
// truncates to a width of 0, and sizes within the limit are unchanged.
TEST(ClampAVIFrameSize, KeepsTheLargerSideWithinTheLimit)
{
    struct Case {
        LONG width, height, wantWidth, wantHeight;
    };
    const Case cases[] = {
        {4096, 1024, 2048, 512}, {1000, 3000, 682, 2048}, {2048, 2048, 2048, 2048}, {2049, 2049, 2048, 2048},
        {704, 480, 704, 480},    {3000, 10, 2048, 6},     {1, 4097, 0, 2048},
    };
    for (const Case& c : cases) {
        LONG width = c.width;
        LONG height = c.height;
        ClampAVIFrameSize(width, height);
        EXPECT_EQ(width, c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(height, c.wantHeight) << c.width << "x" << c.height;
    }
}

// The number goes before the last dot of the file name only. A dot in a folder name is ignored
// when the file has no extension, and "cam.1.avi" splits at its final dot.
TEST(CAVISplitWriter, PartNamesPutTheNumberBeforeTheExtension)
{
    struct Case {
        const char* base;
        LONG part;
        const char* want;
    };
    const Case cases[] = {
        {"C:\\exports\\cam1.avi", 1, "C:\\exports\\cam1(1).avi"},
        {"C:\\exports\\cam1.avi", 12, "C:\\exports\\cam1(12).avi"},
        {"C:\\ex.ports\\cam1", 2, "C:\\ex.ports\\cam1(2)"},
        {"cam.1.avi", 3, "cam.1(3).avi"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CAVISplitWriter::PartName(c.base, c.part).GetString(), c.want);
    }
}

class AviWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body as well.
        if (!HuffyuvInstalled()) {
            GTEST_SKIP() << "the installed libavcodec has no huffyuv encoder";
        }
        // The huffyuv choice is saved before every test, so writers created with -1 sizes encode
        // losslessly.
        ChooseCodec(mmioFOURCC('H', 'F', 'Y', 'U'));
        m_folder = reelo::test::UniqueScratchSubfolder("avi");
    }
    // Clears any injected write failure (empty path, 0 bytes) so it cannot carry over into the
    // next test.
    void TearDown() override { platform::avifile::FailWritesPastForTests("", 0); }

    // The path is joined with '/'; Native converts it before std::filesystem or fstream use it.
    CString PathOf(const std::string& name) const { return CString((m_folder + "/" + name).c_str()); }
    // Writes a file of that name and text into the folder; its native path.
    std::string WriteFileIn(const std::string& name, const char* text) const
    {
        const std::string path = Native(PathOf(name));
        // The temporary stream is written and closed by the end of the statement, before the path
        // is returned.
        std::ofstream(path) << text;
        return path;
    }

    std::string m_folder;
};

TEST_F(AviWriterTest, HalfHeightFramesAreWrittenAtDoubleHeight)
{
    struct Case {
        LONG width, height, wantHeight;
    };
    // Per the cases, 704x240 and 960x288 double to 480 and 576, 704x288 doubles to 576, and
    // 640x240 keeps its height.
    const Case cases[] = {{704, 240, 480}, {960, 288, 576}, {704, 288, 576}, {640, 240, 240}};
    for (const Case& c : cases) {
        CStringArray names;
        names.Add(PathOf("half.avi"));
        {
            // Width and height of -1 make the writer take its size from the first frame.
            CAVIWriter writer(names, -1, -1, 25.0, nullptr);
            const TestFrame frame = MakeFrame(c.width, c.height, 0);
            EXPECT_TRUE(writer.AddVideoFrame(&frame.header, frame.bits.data(), "caption", 0, TRUE));
            EXPECT_EQ(writer.GetHeight(), c.wantHeight);
        }
        const AviReadBack back = ReadAviBack(Native(names[0]));
        ASSERT_TRUE(back.opened);
        // The width read back is the source's own, while the height is the doubled one reported by
        // GetHeight.
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.wantHeight) << c.width << "x" << c.height;
    }
}

// Ten frames, then one at position 100 at 25 frames per second: greyed copies of frame 9 go to
// positions 10, 11 and 99 and the new frame to 100; positions between stay empty but counted.
TEST_F(AviWriterTest, AGapFarAheadIsFilledWithGreyedCopiesAtItsEnds)
{
    CStringArray names;
    names.Add(PathOf("gap.avi"));
    const LONG width = 64;
    const LONG height = 48;
    {
        CAVIWriter writer(names, width, height, 25.0, nullptr);
        for (int i = 0; i < 10; ++i) {
            const TestFrame frame = MakeFrame(width, height, i);
            ASSERT_TRUE(writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, FALSE));
        }
        const TestFrame late = MakeFrame(width, height, 50);
        // Position 100 is 91 positions past frame 9, beyond the small-gap range that the drop test
        // shows, so the gap is filled.
        ASSERT_TRUE(writer.AddVideoFrame(&late.header, late.bits.data(), "t", 100, FALSE));
        // The count includes the empty positions between 12 and 98.
        EXPECT_EQ(writer.GetFrameCount(), 101);
        EXPECT_FALSE(writer.GetErrorFlag());
    }
    const std::string path = Native(names[0]);
    const AviReadBack back = ReadAviBack(path);
    ASSERT_TRUE(back.opened);
    // Empty positions have no packet, so only 0 to 9, the fills at 10, 11 and 99, and the new
    // frame at 100 appear.
    const std::vector<int64_t> want = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 99, 100};
    EXPECT_EQ(back.videoPts, want);
    // 101 positions at 25 frames a second make 4.04 s, checked to within one frame.
    EXPECT_NEAR(back.durationSeconds, 101 / 25.0, 1 / 25.0);

    // The fill is frame 9 greyed: each byte less 50, then 0.11 B + 0.59 G + 0.30 R in all three.
    std::vector<BYTE> grey = MakeFrame(width, height, 9).bits;
    // The greyscale is applied to the bottom-up bits, as the writer receives them.
    CAVIWriter::ApplyGreyscale(grey.data(), width, height);
    TestFrame expected = MakeFrame(width, height, 9);
    expected.bits = grey;
    // At width 64 a row is 192 bytes, already a multiple of 4, so each row holds pixels only.
    const size_t stride = CAVIWriter::RowBytes24(width);
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Turns the greyed bottom-up rows into top-down rows to match what
                // DecodeAviPicture returns.
                expected.topDown[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    grey[static_cast<size_t>(height - 1 - y) * stride + x * 3 + c];
            }
        }
    }
    // Decode indices count pictures, not positions: indices 10, 11 and 12 are the fills at
    // positions 10, 11 and 99.
    for (size_t index : {size_t{10}, size_t{11}, size_t{12}}) {
        EXPECT_EQ(reelo::test::DecodeAviPicture(path, index), expected.topDown) << "packet " << index;
    }
    // Index 13 is the frame given for position 100, unchanged.
    EXPECT_EQ(reelo::test::DecodeAviPicture(path, 13), MakeFrame(width, height, 50).topDown);
}

// DIB rows are padded to 4 bytes: widths whose rows are not a multiple of 4 bytes, given bottom-up
// or top-down, 24 or 32 bits, come back exactly through the lossless codec.
TEST_F(AviWriterTest, PaddedRowsOfAnyWidthAndOrderComeBackExactly)
{
    struct Case {
        LONG width, height;
        bool topDown;
        WORD bits;
    };
    // Width 30 at 24 bits pads 90-byte rows to 92. The 32-bit cases carry a fourth byte per pixel
    // that must not reach the picture.
    const Case cases[] = {{30, 20, false, 24}, {30, 20, true, 24}, {42, 10, false, 32}, {64, 16, true, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << (c.topDown ? " top-down " : " ") << c.bits);
        TestFrame frame = MakeFrame(c.width, c.height, 3, c.bits);
        if (c.topDown) {
            // The same picture with its rows stored top first.
            const size_t stride = frame.bits.size() / static_cast<size_t>(c.height);
            std::vector<BYTE> flipped(frame.bits.size());
            for (LONG y = 0; y < c.height; ++y) {
                std::memcpy(flipped.data() + static_cast<size_t>(y) * stride,
                            frame.bits.data() + static_cast<size_t>(c.height - 1 - y) * stride, stride);
            }
            frame.bits = flipped;
            // A negative biHeight marks the rows as stored top row first.
            frame.header.biHeight = -c.height;
        }
        CStringArray names;
        names.Add(PathOf("padded.avi"));
        {
            CAVIWriter writer(names, -1, -1, 25.0, nullptr);
            ASSERT_TRUE(writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE));
        }
        // topDown is always packed 24-bit, so a match means the writer dropped the padding and the
        // fourth bytes and honoured the row order.
        EXPECT_EQ(reelo::test::DecodeAviPicture(Native(names[0]), 0), frame.topDown);
    }
}

TEST(AviWriterGreyscale, LowersThenWeighsTheChannels)
{
    struct Case {
        BYTE b, g, r, want;
    };
    // Worked cases: 49,50,10 each fall by 50 and clamp at 0, giving 0. 255s become 205, and 205 *
    // (0.11 + 0.59 + 0.30) = 205. 150,50,50 becomes 100,0,0, and 0.11 * 100 = 11. Likewise green
    // gives 59 and red gives 30.
    const Case cases[] = {
        {0, 0, 0, 0},      {49, 50, 10, 0},   {255, 255, 255, 205},
        {150, 50, 50, 11}, {50, 150, 50, 59}, {50, 50, 150, 30},
    };
    for (const Case& c : cases) {
        BYTE pixel[4] = {c.b, c.g, c.r, 0};
        CAVIWriter::ApplyGreyscale(pixel, 1, 1);
        EXPECT_EQ(pixel[0], c.want);
        EXPECT_EQ(pixel[1], c.want);
        EXPECT_EQ(pixel[2], c.want);
    }
}

TEST_F(AviWriterTest, FramesBehindTheWrittenOnesAreDroppedAndSmallGapsLeftEmpty)
{
    CStringArray names;
    names.Add(PathOf("drop.avi"));
    {
        CAVIWriter writer(names, 32, 32, 25.0, nullptr);
        for (int i = 0; i < 10; ++i) {
            const TestFrame frame = MakeFrame(32, 32, i);
            // Position 0 appends the frame as the next one, as the pts 0 to 9 read back show.
            writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE);
        }
        const TestFrame behind = MakeFrame(32, 32, 77);
        // Position 5 is behind frame 9: the call still succeeds, but the frame is dropped and the
        // count stays 10.
        EXPECT_TRUE(writer.AddVideoFrame(&behind.header, behind.bits.data(), "t", 5, TRUE));
        EXPECT_EQ(writer.GetFrameCount(), 10);
        // Within max(frame rate, 2) positions: no fill, the positions between stay empty.
        EXPECT_TRUE(writer.AddVideoFrame(&behind.header, behind.bits.data(), "t", 13, TRUE));
        EXPECT_EQ(writer.GetFrameCount(), 14);
    }
    const AviReadBack back = ReadAviBack(Native(names[0]));
    const std::vector<int64_t> want = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13};
    EXPECT_EQ(back.videoPts, want);
}

TEST_F(AviWriterTest, AudioAheadOfTheWrittenAudioIsPrecededBySilence)
{
    CStringArray names;
    names.Add(PathOf("audio.avi"));
    const WAVEFORMATEX format = MonoPcm16(8000);
    std::vector<BYTE> first(64000, 0x11);
    std::vector<BYTE> second(3000, 0x22);
    {
        CAVIWriter writer(names, 32, 32, 25.0, &format);
        const TestFrame frame = MakeFrame(32, 32, 0);
        writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE);
        // 64000 bytes of 16-bit mono make 32000 samples.
        ASSERT_TRUE(writer.AddAudio(&format, first.data(), static_cast<DWORD>(first.size()), 0));
        EXPECT_EQ(writer.GetAudioSampleCount(), 32000);
        // Sample position 48000 is 16000 samples past the written audio, so 32000 bytes of silence
        // go first. The 3000 new bytes add 1500 samples, giving 49500.
        ASSERT_TRUE(writer.AddAudio(&format, second.data(), static_cast<DWORD>(second.size()), 48000));
        EXPECT_EQ(writer.GetAudioSampleCount(), 48000 + 1500);
    }
    const AviReadBack back = ReadAviBack(Native(names[0]));
    ASSERT_TRUE(back.hasAudio);
    ASSERT_EQ(back.audio.size(), 64000u + 32000u + 3000u);
    // The last byte of the first block is followed directly by the silence, checked byte by byte
    // up to 96000.
    EXPECT_EQ(back.audio[63999], 0x11);
    for (size_t i = 64000; i < 96000; ++i) {
        ASSERT_EQ(back.audio[i], 0) << i;
    }
    EXPECT_EQ(back.audio[96000], 0x22);
}

TEST_F(AviWriterTest, RollOverStartsNumberedPartsWithoutReplacingFiles)
{
    // A file already named like the first part stays as it is; the parts take the next free names.
    const std::string existing = WriteFileIn("cam1(1).avi", "keep me");
    CStringArray names;
    names.Add(PathOf("cam1.avi"));
    LONG total = 0;
    {
        // The split writer may append the names of new parts to names, which is why it gets a
        // pointer.
        CAVISplitWriter writer(&names, 32, 32, 25.0);
        // Looked at after every 4th write: a part ends on the write after it passes 1 byte.
        writer.SetRollOverLimits(1, 3);
        for (int i = 0; i < 10; ++i) {
            const TestFrame frame = MakeFrame(32, 32, i);
            ASSERT_TRUE(writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE));
        }
        // A frame behind the frames of a closed part is dropped, not written as the next one.
        const TestFrame late = MakeFrame(32, 32, 99);
        // Position 2 belongs to an already closed part, so the frame is dropped and the total
        // stays 10.
        EXPECT_TRUE(writer.AddVideoFrame(&late.header, late.bits.data(), "t", 2, TRUE));
        total = writer.GetFrameCount();
        EXPECT_FALSE(writer.HasFailed());
        EXPECT_TRUE(writer.Complete());
    }
    EXPECT_EQ(total, 10);
    // cam1(1).avi is taken by the existing file, so the second and third parts are named (2) and
    // (3).
    ASSERT_EQ(names.GetSize(), 3);
    EXPECT_STREQ(names[1].GetString(), PathOf("cam1(2).avi").GetString());
    EXPECT_STREQ(names[2].GetString(), PathOf("cam1(3).avi").GetString());
    std::ifstream kept(existing);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    // With a part ending after every 4th write, 10 frames split into 4, 4 and 2.
    const std::vector<size_t> wantFrames = {4, 4, 2};
    for (INT_PTR i = 0; i < names.GetSize(); ++i) {
        const AviReadBack back = ReadAviBack(Native(names[i]));
        ASSERT_TRUE(back.opened) << names[i].GetString();
        EXPECT_EQ(back.videoPts.size(), wantFrames[static_cast<size_t>(i)]) << names[i].GetString();
        // Checks num/den == 25 as a cross product, which avoids comparing fractions.
        EXPECT_EQ(back.frameRate.num * 1, back.frameRate.den * 25);
    }
}

// The disk fills just as the first part is finished at a roll-over (its index does not fit): that
// part is gone and the export ends there. No later part is written, nothing takes a name and the
// earlier file of the chosen name stays.
TEST_F(AviWriterTest, APartThatCannotBeFinishedEndsTheExport)
{
    auto writeFrames = [](CAVISplitWriter& writer) {
        writer.SetRollOverLimits(1, 3); // a part ends after every 4th frame
        for (int i = 0; i < 10; ++i) {
            const TestFrame frame = MakeFrame(32, 32, i);
            writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE);
        }
    };
    // The size of a finished first part.
    CStringArray measured;
    measured.Add(PathOf("measure.avi"));
    {
        CAVISplitWriter writer(&measured, 32, 32, 25.0);
        writeFrames(writer);
        ASSERT_TRUE(writer.Complete());
    }
    // A complete first part made from the same frames gives the exact size at which the real first
    // part would finish.
    const uint64_t partBytes = std::filesystem::file_size(Native(measured[0]));
    const std::string earlier = WriteFileIn("cam.avi", "keep me");
    CStringArray names;
    names.Add(PathOf("cam.avi"));
    // Writes on cam.avi's path beyond one byte less than a finished part fail, so the first part
    // cannot be completed.
    platform::avifile::FailWritesPastForTests(earlier, partBytes - 1);
    {
        CAVISplitWriter writer(&names, 32, 32, 25.0);
        writeFrames(writer);
        EXPECT_TRUE(writer.HasFailed());
        EXPECT_FALSE(writer.Complete());
    }
    std::ifstream kept(earlier);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    // Only the pre-existing cam.avi and the measured parts may remain in the folder; any other
    // name means the failed export left a file behind.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "cam.avi" || name.rfind("measure", 0) == 0) << name;
    }
}

TEST_F(AviWriterTest, APartPastTheHardLimitEndsAtOnceWhateverTheCount)
{
    // The soft limit is looked at only every 1000th write; the hard one after every write.
    struct Case {
        const char* name;
        uint64_t hardBytes;
        std::vector<size_t> wantFrames;
    };
    // A hard limit of 1 byte ends a part after every write, giving four one-frame parts. With the
    // default hard limit, the soft limit is checked only at the 1000th write, so all four frames
    // stay in one part.
    const std::vector<Case> cases = {
        {"hard.avi", 1, {1, 1, 1, 1}},
        {"soft.avi", CAVISplitWriter::kHardRollOverBytes, {4}},
    };
    for (const Case& c : cases) {
        CStringArray names;
        names.Add(PathOf(c.name));
        {
            CAVISplitWriter writer(&names, 32, 32, 25.0);
            writer.SetRollOverLimits(1, 1000, c.hardBytes);
            for (int i = 0; i < 4; ++i) {
                const TestFrame frame = MakeFrame(32, 32, i);
                ASSERT_TRUE(writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE));
            }
            EXPECT_EQ(writer.GetFrameCount(), 4) << c.name;
            EXPECT_FALSE(writer.HasFailed()) << c.name;
            EXPECT_TRUE(writer.Complete()) << c.name;
        }
        // A roll-over after the last frame leaves an empty last part, which the writer removes.
        INT_PTR parts = 0;
        for (INT_PTR i = 0; i < names.GetSize(); ++i) {
            // Names whose file does not exist are skipped, so the removed empty last part is not
            // counted.
            if (!Exists(Native(names[i]))) {
                continue;
            }
            // Guards the index into wantFrames, so an extra part fails the test instead of reading
            // past the vector.
            ASSERT_LT(static_cast<size_t>(parts), c.wantFrames.size()) << names[i].GetString();
            const AviReadBack back = ReadAviBack(Native(names[i]));
            ASSERT_TRUE(back.opened) << names[i].GetString();
            EXPECT_EQ(back.videoPts.size(), c.wantFrames[static_cast<size_t>(parts)]) << names[i].GetString();
            ++parts;
        }
        EXPECT_EQ(static_cast<size_t>(parts), c.wantFrames.size()) << c.name;
    }
}

TEST_F(AviWriterTest, AFailedDestinationIsRemovedWhileTheOthersContinue)
{
    CStringArray names;
    names.Add(PathOf("good.avi"));
    names.Add(PathOf("bad.avi"));
    // The second destination fails part-way, as a full disc would.
    platform::avifile::FailWritesPastForTests(Native(names[1]), 20000);
    {
        CAVIWriter writer(names, 32, 32, 25.0, nullptr);
        for (int i = 0; i < 20; ++i) {
            const TestFrame frame = MakeFrame(32, 32, i);
            // Each frame still succeeds because one destination is still writing.
            EXPECT_TRUE(writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE));
        }
        EXPECT_TRUE(writer.GetErrorFlag());
        EXPECT_TRUE(writer.IsReady());
        // The failed destination is dropped from the writer's names, but the error flag stays set.
        ASSERT_EQ(writer.GetNames().GetSize(), 1);
        EXPECT_EQ(writer.GetFrameCount(), 20);
    }
    // The partly written bad.avi is deleted rather than left truncated.
    EXPECT_FALSE(Exists(Native(PathOf("bad.avi"))));
    const AviReadBack back = ReadAviBack(Native(PathOf("good.avi")));
    EXPECT_EQ(back.videoPts.size(), 20u);
}

TEST_F(AviWriterTest, AWriterThatGotNothingLeavesNoFileAndOneThatStopsEarlyAPlayableOne)
{
    CStringArray empty;
    empty.Add(PathOf("nothing.avi"));
    {
        CAVIWriter writer(empty, 32, 32, 25.0, nullptr);
    }
    // A writer destroyed without any frame leaves no file at its name.
    EXPECT_FALSE(Exists(Native(empty[0])));

    // Stopped after three frames (a cancelled export): what was written plays, under a name that
    // says it is partial.
    CStringArray names;
    names.Add(PathOf("stopped.avi"));
    CStringArray kept;
    {
        CAVISplitWriter writer(&names, 32, 32, 25.0);
        for (int i = 0; i < 3; ++i) {
            const TestFrame frame = MakeFrame(32, 32, i);
            writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE);
        }
        // KeepAsPartial returns 0 here and puts the renamed file into kept; the original name is
        // left empty.
        EXPECT_EQ(writer.KeepAsPartial(true, kept), 0);
    }
    EXPECT_FALSE(Exists(Native(names[0])));
    ASSERT_EQ(kept.GetSize(), 1);
    EXPECT_STREQ(kept[0].GetString(), PathOf("stopped (partial).avi").GetString());
    const AviReadBack back = ReadAviBack(Native(kept[0]));
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.videoPts.size(), 3u);
    // Once the writers are destroyed, no AVI objects or VFW handles stay open.
    EXPECT_EQ(platform::avifile::OpenObjectCount(), 0);
    EXPECT_EQ(platform::vfw::OpenHandleCount(), 0);
}

TEST_F(AviWriterTest, ADestinationThatCannotBeCreatedFailsAlone)
{
    // A file where the folder should be: the folder cannot be made, the other destination works.
    const std::string blocker = WriteFileIn("blocker", "x");
    CStringArray names;
    // "blocker" is a file, so the folder for this path cannot be made.
    names.Add(PathOf("blocker/out.avi"));
    names.Add(PathOf("fine.avi"));
    CAVIWriter writer(names, 32, 32, 25.0, nullptr);
    EXPECT_TRUE(writer.IsReady());
    // The writer stays ready with only the destination that could be created.
    ASSERT_EQ(writer.GetNames().GetSize(), 1);
    EXPECT_STREQ(writer.GetNames()[0].GetString(), PathOf("fine.avi").GetString());

    CStringArray none;
    none.Add(PathOf("blocker/other.avi"));
    CAVIWriter failed(none, 32, 32, 25.0, nullptr);
    EXPECT_FALSE(failed.IsReady());
    EXPECT_TRUE(failed.GetErrorFlag());
    const TestFrame frame = MakeFrame(32, 32, 0);
    // A writer with no usable destination refuses frames.
    EXPECT_FALSE(failed.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE));
}

// Every codec of the table: an export of 30 frames at 25 frames per second with captions and 8 kHz
// audio reads back with the codec, frame count, rate, duration, text stream and audio length, and
// its first picture decodes to the source exactly (huffyuv) or within the stated ratio.
TEST(AviWriterRoundTrip, EveryInstalledCodecWritesAFileThatReadsBack)
{
    struct Case {
        DWORD handler;
        AVCodecID codec;
        // Codecs that are not installed are skipped, but at least one must be tested.
        double minimumRatio; // dB for the first picture; 1000 means exact
        bool temporal;
    };
    const Case cases[] = {
        {mmioFOURCC('H', 'F', 'Y', 'U'), AV_CODEC_ID_HUFFYUV, 1000.0, false},
        {mmioFOURCC('C', 'R', 'A', 'M'), AV_CODEC_ID_MSVIDEO1, 32.0, true},
        {mmioFOURCC('c', 'v', 'i', 'd'), AV_CODEC_ID_CINEPAK, 32.0, true},
        {mmioFOURCC('M', 'P', '4', '3'), AV_CODEC_ID_MSMPEG4V3, 35.0, true},
        {mmioFOURCC('X', 'V', 'I', 'D'), AV_CODEC_ID_MPEG4, 35.0, true},
    };
    const std::string folder = reelo::test::UniqueScratchSubfolder("codecs");
    const LONG width = 160;
    const LONG height = 120;
    const int frames = 30;
    const WAVEFORMATEX audioFormat = MonoPcm16(8000);
    // 8000 samples a second * 2 bytes / 25 = 640 bytes, one frame's worth of audio. It is appended
    // at position 0 after every frame, so 30 frames give 19200 bytes.
    std::vector<BYTE> clip(8000 * 2 / 25, 0);
    for (size_t i = 0; i < clip.size(); ++i) {
        // The values wrap modulo 256, giving audio that is not constant.
        clip[i] = static_cast<BYTE>(i * 7);
    }
    int tested = 0;
    for (const Case& c : cases) {
        const CString name = GetVideoCodecName(c.handler);
        if (name.IsEmpty()) {
            continue; // this libavcodec lacks the encoder
        }
        ++tested;
        SCOPED_TRACE(name.GetString());
        // Quality 100 is saved with TRUE as the last argument for every codec here.
        SaveCodecChoice(name, c.handler, 100, TRUE);
        CStringArray names;
        names.Add(CString((folder + "/" + name.GetString() + ".avi").c_str()));
        {
            CAVISplitWriter writer(&names, -1, -1, 25.0);
            for (int i = 0; i < frames; ++i) {
                const TestFrame frame = MakeFrame(width, height, i);
                char caption[32];
                std::snprintf(caption, sizeof(caption), "frame %d", i);
                ASSERT_TRUE(writer.AddVideoFrame(&frame.header, frame.bits.data(), caption, 0, TRUE));
                ASSERT_TRUE(writer.AddAudio(&audioFormat, clip.data(), static_cast<DWORD>(clip.size()), 0));
            }
            EXPECT_FALSE(writer.HasFailed());
            EXPECT_TRUE(writer.Complete());
        }
        const std::string path = Native(names[0]);
        const AviReadBack back = ReadAviBack(path);
        ASSERT_TRUE(back.opened);
        // Three streams: video, text and audio.
        EXPECT_EQ(back.streamCount, 3);
        EXPECT_EQ(back.videoCodec, c.codec);
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, height);
        EXPECT_EQ(back.videoPts.size(), static_cast<size_t>(frames));
        EXPECT_EQ(back.frameRate.num, back.frameRate.den * 25)
            << back.frameRate.num << "/" << back.frameRate.den;
        EXPECT_NEAR(back.durationSeconds, frames / 25.0, 1 / 25.0);
        EXPECT_TRUE(back.hasText);
        ASSERT_FALSE(back.texts.empty());
        EXPECT_EQ(back.texts.front(), "frame 0");
        EXPECT_EQ(back.audio.size(), clip.size() * frames);
        EXPECT_EQ(back.audioRate, 8000);
        ASSERT_FALSE(back.videoKey.empty());
        EXPECT_TRUE(back.videoKey.front());
        // Only the MP43 and XVID cases have to show a non-key packet.
        if (c.temporal && c.codec != AV_CODEC_ID_MSVIDEO1 && c.codec != AV_CODEC_ID_CINEPAK) {
            // Predicted frames are not marked as key frames in the index.
            EXPECT_NE(std::count(back.videoKey.begin(), back.videoKey.end(), false), 0);
        }
        if (c.codec == AV_CODEC_ID_HUFFYUV) {
            EXPECT_GT(back.extradataSize, 0); // the Huffman tables follow the stream's header
        }
        const std::vector<uint8_t> picture = reelo::test::DecodeAviPicture(path, 0);
        // The first picture is compared with seed 0's packed top-down source.
        const double ratio = reelo::test::PictureRatio(picture, MakeFrame(width, height, 0).topDown);
        EXPECT_GE(ratio, c.minimumRatio);
    }
    EXPECT_GT(tested, 0);
    EXPECT_EQ(platform::vfw::OpenHandleCount(), 0);
}

// Sizes the block codecs do not code (a 1000 x 3000 source clamps to 682 x 2048): the frames are
// padded up to the next multiple of 4 with their last column and row, the stream states the
// padded size, and the picture's own pixels come back in its top-left corner.
TEST(AviWriterRoundTrip, BlockCodecsTakeSizesThatAreNoMultipleOfFour)
{
    struct Case {
        DWORD handler;
        LONG width, height;
        int codedWidth, codedHeight;
    };
    // Sizes that are not multiples of 4 are rounded up: 682 becomes 684, 50 and 51 become 52, and
    // 66 becomes 68. For huffyuv the width 682 stays and only the height is padded.
    const Case cases[] = {
        {mmioFOURCC('C', 'R', 'A', 'M'), 682, 50, 684, 52},
        {mmioFOURCC('C', 'R', 'A', 'M'), 66, 51, 68, 52},
        {mmioFOURCC('c', 'v', 'i', 'd'), 682, 50, 684, 52},
        {mmioFOURCC('H', 'F', 'Y', 'U'), 682, 51, 682, 52},
    };
    const std::string folder = reelo::test::UniqueScratchSubfolder("block-sizes");
    int tested = 0;
    for (const Case& c : cases) {
        const CString name = GetVideoCodecName(c.handler);
        if (name.IsEmpty()) {
            continue;
        }
        ++tested;
        SCOPED_TRACE(std::string(name.GetString()) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        CStringArray names;
        // The file is named after the tested counter, so each case writes its own file.
        names.Add(CString((folder + "/" + std::to_string(tested) + ".avi").c_str()));
        {
            CAVISplitWriter writer(&names, -1, -1, 25.0);
            // The codec and quality are given to this writer directly, not through
            // SaveCodecChoice.
            writer.SetCodec(c.handler, 100);
            for (int i = 0; i < 3; ++i) {
                const TestFrame frame = MakeFrame(c.width, c.height, i);
                ASSERT_TRUE(writer.AddVideoFrame(&frame.header, frame.bits.data(), "t", 0, TRUE));
            }
            EXPECT_FALSE(writer.HasFailed());
            EXPECT_TRUE(writer.Complete());
        }
        const std::string path = Native(names[0]);
        const AviReadBack back = ReadAviBack(path);
        ASSERT_TRUE(back.opened);
        EXPECT_EQ(back.width, c.codedWidth);
        EXPECT_EQ(back.height, c.codedHeight);
        EXPECT_EQ(back.videoPts.size(), 3u);
        const std::vector<uint8_t> coded = reelo::test::DecodeAviPicture(path, 0);
        // The decoded picture has the padded size stated in the stream.
        ASSERT_EQ(coded.size(), static_cast<size_t>(c.codedWidth) * c.codedHeight * 3);
        std::vector<uint8_t> picture;
        // Copies the top-left c.width x c.height from rows of codedWidth * 3 bytes, dropping the
        // padded column and row.
        for (LONG y = 0; y < c.height; ++y) {
            const auto row = coded.begin() + static_cast<ptrdiff_t>(y) * c.codedWidth * 3;
            picture.insert(picture.end(), row, row + c.width * 3);
        }
        const double ratio = reelo::test::PictureRatio(picture, MakeFrame(c.width, c.height, 0).topDown);
        // Huffyuv must match exactly (1000); the lossy block codecs need at least 28 dB.
        EXPECT_GE(ratio, c.handler == mmioFOURCC('H', 'F', 'Y', 'U') ? 1000.0 : 28.0);
    }
    if (tested == 0) {
        // The skip comes after the loop, so cases that did run keep their results.
        GTEST_SKIP() << "no block codec of the table is installed";
    }
}
