/*
 * Checks the MPEG start-code helpers against small hand-built buffers: picture-header parsing,
 * big-endian reads, start-code writing and searching, pack-length measurement and two small
 * helpers. Each buffer lives in an ExactBuffer, so reading one byte past the given length goes
 * outside its heap block. PictureAt fills the other bytes with 0xEE, which cannot form a false 00
 * 00 01 prefix.
 */
#include "codecs/mpeg/start_codes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A buffer of exactly the given bytes on the heap, so that the sanitizer build catches any read
// past its end.
struct ExactBuffer {
    explicit ExactBuffer(std::vector<BYTE> bytes)
        : size(static_cast<int>(bytes.size())), data(new BYTE[bytes.size()])
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    int size;
    std::unique_ptr<BYTE[]> data;
};

// A picture header (start code, temporal_reference, picture_coding_type) at the given offset.
std::vector<BYTE> PictureAt(size_t offset, int codingType, int temporalReference = 0, size_t total = 16)
{
    std::vector<BYTE> bytes(total, 0xEE);
    // Bytes 4 and 5 hold the 10-bit temporal reference, split 8 and 2 bits, with the coding type
    // in bits 5 to 3 of byte 5. For reference 0x2B7 and type 2 they are 0xAD and 0xC0 | 0x10 =
    // 0xD0.
    const BYTE header[6] = {0,
                            0,
                            1,
                            0,
                            static_cast<BYTE>(temporalReference >> 2),
                            static_cast<BYTE>(((temporalReference & 3) << 6) | (codingType << 3))};
    std::copy(header, header + 6, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

TEST(MpegStartCodes, FrameKindFromAlignedPictureHeaders)
{
    struct Case {
        size_t offset;
        int codingType;
        int kind;
    };
    // Aligned offsets 0, 4 and 8 are parsed. Type 1 gives kind 5, 2 gives 2, 3 gives 3 and 0 gives
    // 0, so type 6 (6 & 3 = 2) gives 2.
    const Case cases[] = {
        {4, 1, 5}, {0, 2, 2}, {8, 3, 3}, {4, 4, 0}, // D picture
        {4, 0, 0}, {4, 5, 5}, {4, 6, 2}, {4, 7, 3}, // only the low two bits count
        {2, 1, 0}, {5, 1, 0},                       // unaligned start codes are not looked at
    };
    for (const Case& c : cases) {
        ExactBuffer buffer(PictureAt(c.offset, c.codingType));
        EXPECT_EQ(GetMpegFrameKind(buffer.data.get(), buffer.size), c.kind)
            << "offset " << c.offset << " type " << c.codingType;
    }
    // The two bytes after the start code must lie within the length.
    ExactBuffer shortHeader(PictureAt(4, 1, 0, 10));
    // With the header at 4, the coding-type byte is index 9, so length 10 covers it and length 9
    // does not.
    EXPECT_EQ(GetMpegFrameKind(shortHeader.data.get(), 10), 5);
    EXPECT_EQ(GetMpegFrameKind(shortHeader.data.get(), 9), 0);
    EXPECT_EQ(GetMpegFrameKind(shortHeader.data.get(), 0), 0);
    EXPECT_EQ(GetMpegFrameKind(shortHeader.data.get(), -4), 0);
    EXPECT_EQ(GetMpegFrameKind(nullptr, 100), 0);
}

TEST(MpegStartCodes, TemporalReference)
{
    ExactBuffer buffer(PictureAt(8, 2, 0x2B7)); // 10 bits: 1010110111
    EXPECT_EQ(GetMpegTemporalReference(buffer.data.get(), buffer.size), 0x2B7);
    // The header spans indexes 8 to 13, so length 13 cuts off its last byte.
    EXPECT_EQ(GetMpegTemporalReference(buffer.data.get(), 13), 0);
    ExactBuffer unaligned(PictureAt(3, 2, 5));
    EXPECT_EQ(GetMpegTemporalReference(unaligned.data.get(), unaligned.size), 0);
}

TEST(MpegStartCodes, WordsAndStartCodeWriting)
{
    const BYTE bytes[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    EXPECT_EQ(ReadBigEndian32(bytes, 0), 0x12345678u);
    EXPECT_EQ(ReadBigEndian32(bytes, 2), 0x56789ABCu);
    BYTE out[5] = {9, 9, 9, 9, 9};
    // Only the low byte of the code follows the fixed 00 00 01 prefix. The buffer start is
    // returned and out[4] is untouched.
    EXPECT_EQ(WriteStartCode(out, 0x123456E0u), out);
    const BYTE expected[5] = {0, 0, 1, 0xE0, 9};
    EXPECT_EQ(std::vector<BYTE>(out, out + 5), std::vector<BYTE>(expected, expected + 5));
}

TEST(MpegStartCodes, FindMpegStartCodeSkipsTheLastFourBytes)
{
    struct Case {
        int at;
        int length;
        int expected;
    };
    // The search returns the code's offset, or the length when none is found, and looks at offsets
    // up to length - 5 only. In 12 bytes, 7 is found but 8 is not, and 4 bytes never match.
    // Unaligned offsets are found here.
    const Case cases[] = {
        {8, 12, 12}, // offset 8 lies beyond length - 5
        {7, 12, 7},  {0, 12, 0}, {0, 4, 4}, {3, 8, 3}, {4, 8, 8},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> bytes(static_cast<size_t>(c.length), 0x11);
        const BYTE code[4] = {0, 0, 1, 0xE0};
        for (int i = 0; i < 4 && c.at + i < c.length; ++i) {
            bytes[static_cast<size_t>(c.at + i)] = code[i];
        }
        ExactBuffer buffer(bytes);
        EXPECT_EQ(FindMpegStartCode(buffer.data.get(), buffer.size, kMpegVideoPesStartCode), c.expected)
            << "code at " << c.at << " in " << c.length;
    }
    EXPECT_EQ(FindMpegStartCode(nullptr, 0, kMpegVideoPesStartCode), 0);
}

TEST(MpegStartCodes, PackLength)
{
    // Packs at 0 and 2048 and a type-1 picture at 16: the pack length is the distance to the
    // second pack, and kind 5 goes to the out-parameter.
    std::vector<BYTE> bytes = PictureAt(16, 1, 0, 4096);
    const BYTE pack[4] = {0, 0, 1, 0xBA};
    std::copy(pack, pack + 4, bytes.begin());
    std::copy(pack, pack + 4, bytes.begin() + 2048);
    ExactBuffer buffer(bytes);
    int kind = -1;
    EXPECT_EQ(GetMpegPackLength(buffer.data.get(), buffer.size, &kind), 2048);
    EXPECT_EQ(kind, 5);

    // One pack only: the whole length, also when it is not a multiple of 4.
    EXPECT_EQ(GetMpegPackLength(buffer.data.get(), 2047, &kind), 2047);
    EXPECT_EQ(GetMpegPackLength(buffer.data.get(), 2051, &kind), 2051); // 2048 is not below 2051 rounded down
    // At 2052, 2048 lies below the length, so the second pack ends the first.
    EXPECT_EQ(GetMpegPackLength(buffer.data.get(), 2052, &kind), 2048);

    // Not a pack, no picture, too short.
    std::vector<BYTE> noPack = bytes;
    noPack[3] = 0xBB;
    ExactBuffer noPackBuffer(noPack);
    // A first start code that is not a pack gives 0, yet the kind is still read from the picture.
    EXPECT_EQ(GetMpegPackLength(noPackBuffer.data.get(), noPackBuffer.size, &kind), 0);
    EXPECT_EQ(kind, 5);
    // Length 16 leaves the picture header outside, so the kind is reset to 0.
    EXPECT_EQ(GetMpegPackLength(buffer.data.get(), 16, &kind), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(GetMpegPackLength(buffer.data.get(), 4, nullptr), 0);
}

TEST(MpegStartCodes, FindNextStartCode)
{
    // Codes sit at offsets 1 (0xB3) and 6 (0xB8). A miss returns -1 with code 0xFF.
    const std::vector<BYTE> bytes = {0xFF, 0, 0, 1, 0xB3, 0x11, 0, 0, 1, 0xB8};
    ExactBuffer buffer(bytes);
    const BYTE* base = buffer.data.get();
    struct Case {
        int end;
        int start;
        int offset;
        int code;
    };
    // Ends 4 and 9 stop exactly at a code byte, so that code is missed.
    const Case cases[] = {
        {10, 0, 1, 0xB3},  {10, 1, 1, 0xB3},  {10, 2, 6, 0xB8},
        {10, 7, -1, 0xFF}, {10, 8, -1, 0xFF}, // only 2 bytes remain
        {9, 2, -1, 0xFF},                     // the code byte would lie at end
        {4, 0, -1, 0xFF},  {5, 0, 1, 0xB3},
    };
    for (const Case& c : cases) {
        int code = 0;
        EXPECT_EQ(FindNextStartCode(base, c.end, c.start, &code), c.offset) << c.start << ".." << c.end;
        EXPECT_EQ(code, c.code) << c.start << ".." << c.end;
    }
}

TEST(MpegStartCodes, HookAndNibbleMask)
{
    BYTE frame[4] = {1, 2, 3, 4};
    EXPECT_EQ(AdjustFrameData(frame, 4, 7), 4);
    EXPECT_EQ(frame[0], 1);

    struct Case {
        int bit;
        int mask;
        int result;
    };
    // Bits 0 to 3 toggle that bit and keep the low nibble: 0x18 with bit 3 gives 0x10, which
    // becomes 0x00. Bits 4 and 7 give 15, and bit -1 keeps only the low nibble (0x3A to 0x0A).
    const Case cases[] = {
        {2, 0x0F, 0x0B}, {0, 0x00, 0x01}, {3, 0x18, 0x00}, {4, 0, 15}, {7, 0x1F, 15}, {-1, 0x3A, 0x0A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToggleNibbleMaskBit(c.bit, c.mask), c.result) << c.bit << " " << c.mask;
    }
}

} // namespace
