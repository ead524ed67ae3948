/*
 * Checks CBitCursor, which reads and writes bit fields starting from each byte's high bit, and
 * then WriteMpeg4VolHeader, which is built on it. Fields written are read back, and peeking, byte
 * alignment and reads and writes past the end are each checked separately. Each header case is
 * compared against ExpectedVol, which rebuilds the same header as a string of '0' and '1'
 * characters. For rate index 0 the bytes are also checked against a hand-worked array, which in
 * turn checks the bit-string helper itself.
 */
#include "codecs/bits/bit_cursor.h"
#include "codecs/mpeg4/vol_header_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(BitCursorTest, WrittenFieldsReadBack)
{
    struct Field {
        DWORD value;
        int bits;
    };
    // Every value fits its width. Summing the widths gives 184 bits, so the cursor must end at
    // byte 23, bit 0, well inside the 64-byte buffer.
    const Field fields[] = {{1, 1},    {0, 1},           {5, 3},    {0x1FFF, 13},     {0xABCD, 16},
                            {0, 7},    {0xDEADBEEF, 32}, {3, 2},    {0x12345678, 31}, {1, 1},
                            {0x7F, 7}, {0xFFFFFFFF, 32}, {0x2A, 6}, {0, 32}};
    // The 0xEE filler means a bit the writer skipped would read back as 1 and break the
    // comparison.
    std::vector<BYTE> buffer(64, 0xEE);
    CBitCursor writer(buffer.data(), buffer.size());
    int totalBits = 0;
    for (const Field& f : fields) {
        writer.WriteBits(f.value, f.bits);
        totalBits += f.bits;
    }
    EXPECT_FALSE(writer.IsOverrun());
    EXPECT_EQ(writer.GetBytePosition() * 8 + writer.GetBitPosition(), static_cast<SIZE_T>(totalBits));

    CBitCursor reader(static_cast<const BYTE*>(buffer.data()), buffer.size());
    for (const Field& f : fields) {
        // Width 32 gets its own mask because shifting 1u by 32 is undefined in C++.
        const DWORD mask = f.bits == 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
        // Peeking before each read checks that PeekBits does not move the cursor.
        EXPECT_EQ(reader.PeekBits(f.bits), f.value & mask);
        EXPECT_EQ(reader.ReadBits(f.bits), f.value & mask) << f.bits;
    }
    EXPECT_FALSE(reader.IsOverrun());
}

TEST(BitCursorTest, WriteKeepsEarlierBitsOfTheByte)
{
    // 13 bits at bit position 5: the first byte keeps its 5 bits, the field spills into two more.
    std::vector<BYTE> buffer = {0xFF, 0xFF, 0xFF, 0xFF};
    CBitCursor cursor(buffer.data(), buffer.size());
    cursor.WriteBits(0x15, 5); // 10101
    cursor.WriteBits(0x0000, 13);
    EXPECT_EQ(buffer[0], 0xA8); // 10101 000
    EXPECT_EQ(buffer[1], 0x00);
    EXPECT_EQ(buffer[2], 0x00); // the 2 remaining bits, and the bits behind them cleared
    EXPECT_EQ(buffer[3], 0xFF); // untouched
    EXPECT_EQ(cursor.GetBytePosition(), 2u);
    EXPECT_EQ(cursor.GetBitPosition(), 2);

    // Skipping the 5 set bits and writing 13 ones gives 10101 111, 0xFF, then 11 000000.
    std::vector<BYTE> ones = {0xA8, 0, 0};
    CBitCursor again(ones.data(), ones.size());
    again.SkipBits(5);
    again.WriteBits(0x1FFF, 13);
    EXPECT_EQ(ones[0], 0xAF);
    EXPECT_EQ(ones[1], 0xFF);
    EXPECT_EQ(ones[2], 0xC0);
}

TEST(BitCursorTest, PeekAtAnyBitPosition)
{
    const BYTE data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    CBitCursor cursor(data, sizeof(data));
    cursor.SkipBits(7);
    // 32 bits from bit 7: 0 then 0x3456789A's bits then the top bit of 0x9A shifted in.
    const ULONGLONG all = 0x123456789ABCull;
    EXPECT_EQ(cursor.PeekBits(32), static_cast<DWORD>((all >> (48 - 7 - 32)) & 0xFFFFFFFFu));
    // Bit 7 is the last bit of 0x12 (00010010), which is 0.
    EXPECT_EQ(cursor.PeekBits(1), 0u);
    EXPECT_EQ(cursor.PeekAlignedBits(8), 0x34u); // the next byte boundary
    cursor.AlignToByte();
    EXPECT_EQ(cursor.GetBytePosition(), 1u);
    EXPECT_EQ(cursor.PeekAlignedBits(16), 0x3456u); // on a boundary: the current byte
    cursor.AlignToByte();                           // already aligned: stays
    EXPECT_EQ(cursor.GetBytePosition(), 1u);
    // ResetBitPosition clears only the 3 bits skipped within byte 1, so the next read starts at
    // 0x34 again.
    cursor.SkipBits(3);
    cursor.ResetBitPosition();
    EXPECT_EQ(cursor.ReadBits(8), 0x34u);
}

TEST(BitCursorTest, ReadsNeverPassTheEnd)
{
    // Exactly three bytes on the heap, so that a read behind them is caught.
    auto data = std::make_unique<BYTE[]>(3);
    data[0] = 0xFF;
    data[1] = 0x00;
    data[2] = 0xAB;
    CBitCursor cursor(static_cast<const BYTE*>(data.get()), 3);
    // After 16 bits only 0xAB is left, so a 32-bit peek gets 0xAB followed by 24 zero bits.
    cursor.SkipBits(16);
    // Bits behind the end read as 0; peeking does not count as an overrun.
    EXPECT_EQ(cursor.PeekBits(32), 0xAB000000u);
    EXPECT_EQ(cursor.PeekAlignedBits(12), 0xAB0u);
    EXPECT_FALSE(cursor.IsOverrun());
    EXPECT_EQ(cursor.ReadBits(8), 0xABu);
    EXPECT_FALSE(cursor.IsOverrun()); // exactly at the end
    EXPECT_EQ(cursor.ReadBits(5), 0u);
    EXPECT_TRUE(cursor.IsOverrun());
    EXPECT_EQ(cursor.ReadBits(32), 0u);

    // A null buffer acts as an empty one whatever length is given, so the first read is already an
    // overrun.
    CBitCursor empty(static_cast<const BYTE*>(nullptr), 10);
    EXPECT_EQ(empty.ReadBits(32), 0u);
    EXPECT_TRUE(empty.IsOverrun());
}

TEST(BitCursorTest, WritesNeverPassTheEnd)
{
    auto data = std::make_unique<BYTE[]>(2);
    data[0] = data[1] = 0;
    CBitCursor cursor(data.get(), 2);
    // The first 16 bits land in the buffer and the rest are dropped, and the drop is flagged.
    cursor.WriteBits(0xFFFFFF, 24);
    EXPECT_TRUE(cursor.IsOverrun());
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xFF);

    auto text = std::make_unique<BYTE[]>(4);
    CBitCursor textCursor(text.get(), 4);
    textCursor.WriteText("abcdef");
    EXPECT_TRUE(textCursor.IsOverrun());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.get()), 4), "abcd");

    // A cursor built over const bytes takes no writes; it only flags them.
    const BYTE readOnly[2] = {0x12, 0x34};
    CBitCursor reader(readOnly, 2);
    reader.WriteBits(0, 8);
    EXPECT_TRUE(reader.IsOverrun());
    EXPECT_EQ(readOnly[0], 0x12);
}

TEST(BitCursorTest, StuffingMarkersAndText)
{
    std::vector<BYTE> buffer(16, 0xEE);
    CBitCursor cursor(buffer.data(), buffer.size());
    cursor.WriteBits(0x5, 3);             // 101
    // Stuffing is a 0 followed by 1s up to the next byte boundary: 101 + 0 + 1111 = 0xAF. The 8
    // data bits then fill the next byte.
    cursor.WriteStuffingAndBits(0xAB, 8); // 101 0 1111, then the byte
    EXPECT_EQ(buffer[0], 0xAF);
    EXPECT_EQ(buffer[1], 0xAB);
    cursor.WriteStuffingAndBits(0x1, 1); // on a boundary: no stuffing
    cursor.WriteZeroBit();
    // Byte 2 now starts with the data bit 1, the zero bit and the marker 1, so its top three bits
    // are 101.
    cursor.WriteMarkerBit();
    EXPECT_EQ(buffer[2] >> 5, 0x5);
    cursor.WriteText("hi");
    EXPECT_EQ(cursor.GetBytePosition(), 5u); // aligned to byte 3, moved past the text but not its zero
    EXPECT_EQ(buffer[3], 'h');
    EXPECT_EQ(buffer[4], 'i');
    // The filler is 0xEE, so this 0 is the terminator WriteText wrote, even though the position
    // stops before it.
    EXPECT_EQ(buffer[5], 0);
    // This text starts at byte 5 and overwrites the earlier terminator, so the two texts read as
    // one string.
    cursor.WriteText("!");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data() + 3)), "hi!");
}

// Builds the expected header as a string of bits, field by field.
class ExpectedVolBits {
public:
    // Pushes the low `bits` bits of value, high bit first. Any higher bits of value are left out.
    void Add(ULONGLONG value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_bits.push_back(((value >> i) & 1) != 0 ? '1' : '0');
        }
    }
    // Pads the bit string with zeros to a whole byte, then turns each 8-character group into one
    // byte.
    std::vector<BYTE> Bytes() const
    {
        std::string bits = m_bits;
        while (bits.size() % 8 != 0) {
            bits.push_back('0');
        }
        std::vector<BYTE> bytes;
        for (size_t i = 0; i < bits.size(); i += 8) {
            bytes.push_back(static_cast<BYTE>(std::stoi(bits.substr(i, 8), nullptr, 2)));
        }
        return bytes;
    }

private:
    std::string m_bits;
};

// Adds up to 149 + incrementBits bits. With 5 increment bits that is 154 bits, padded to 20 bytes;
// with 15 it is 164 bits, padded to 21 bytes.
std::vector<BYTE> ExpectedVol(int width, int height, int resolution, int incrementBits)
{
    ExpectedVolBits b;
    b.Add(0x100, 32);
    b.Add(0x120, 32);
    b.Add(0, 1); // random_accessible_vol
    b.Add(1, 8); // simple object
    b.Add(1, 1); // is_object_layer_identifier
    b.Add(2, 4); // verid
    b.Add(1, 3); // priority
    b.Add(1, 4); // aspect_ratio_info
    b.Add(0, 1); // vol_control_parameters
    b.Add(0, 2); // rectangular
    b.Add(1, 1); // marker
    b.Add(resolution, 16);
    b.Add(1, 1); // marker
    b.Add(1, 1); // fixed_vop_rate
    b.Add(1001, incrementBits);
    b.Add(1, 1);
    b.Add(width, 13);
    b.Add(1, 1);
    b.Add(height, 13);
    b.Add(1, 1);
    b.Add(0b0100000110000, 13); // interlaced .. scalability
    return b.Bytes();
}

TEST(Mpeg4VolHeaderTest, WritesTheHeaderBitForBit)
{
    // Worked out by hand for 352 x 240 at rate index 0 (resolution 30, a 5-bit increment field).
    const std::vector<BYTE> cif = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xC8,
                                   0x88, 0x80, 0x0F, 0x69, 0x85, 0x82, 0x0F, 0x0A, 0x0C, 0x00};
    std::vector<BYTE> buffer(kMpeg4VolHeaderMaxSize, 0xEE);
    ASSERT_EQ(WriteMpeg4VolHeader(buffer.data(), buffer.size(), 352, 240, 0), 20);
    EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + 20), cif);
    EXPECT_EQ(ExpectedVol(352, 240, 30, 5), cif);

    struct Case {
        int width;
        int height;
        int rateIndex;
        int resolution;
        int incrementBits;
    };
    // In each case, incrementBits is the fewest bits that can hold a value below resolution, for
    // example 30 → 5 and 10010 → 14.
    const Case cases[] = {
        {720, 480, 1, 1001, 10},     {704, 576, 3, 3003, 12},   {640, 480, 5, 5005, 13},
        {640, 480, 6, 6006, 13},     {640, 480, 14, 10010, 14}, {640, 480, 15, 15015, 14},
        {720, 480, 25, 19219, 15},   {704, 480, 25, 30000, 15}, {720, 576, 30, 30000, 15},
        {1920, 1080, 29, 30000, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateIndex);
        const auto expected = ExpectedVol(c.width, c.height, c.resolution, c.incrementBits);
        std::vector<BYTE> out(kMpeg4VolHeaderMaxSize, 0xEE);
        ASSERT_EQ(WriteMpeg4VolHeader(out.data(), out.size(), c.width, c.height, c.rateIndex),
                  static_cast<int>(expected.size()));
        // The header's length depends on incrementBits, so only the bytes the writer reports are
        // compared.
        EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + static_cast<long>(expected.size())), expected);
    }
}

TEST(Mpeg4VolHeaderTest, RefusedRateIndexesAndSmallBuffers)
{
    std::vector<BYTE> buffer(kMpeg4VolHeaderMaxSize, 0xEE);
    // Out-of-range rate indexes return 0 before any byte is written, which the unchanged filler
    // below confirms.
    EXPECT_EQ(WriteMpeg4VolHeader(buffer.data(), buffer.size(), 352, 240, 31), 0);
    EXPECT_EQ(WriteMpeg4VolHeader(buffer.data(), buffer.size(), 352, 240, -1), 0);
    EXPECT_EQ(buffer, std::vector<BYTE>(kMpeg4VolHeaderMaxSize, 0xEE));
    EXPECT_EQ(WriteMpeg4VolHeader(nullptr, 100, 352, 240, 0), 0);

    // The rate-index-0 header needs 20 bytes, so 19 is refused and exactly 20 is taken.
    auto tight = std::make_unique<BYTE[]>(19);
    EXPECT_EQ(WriteMpeg4VolHeader(tight.get(), 19, 352, 240, 0), 0);
    auto exact = std::make_unique<BYTE[]>(20);
    EXPECT_EQ(WriteMpeg4VolHeader(exact.get(), 20, 352, 240, 0), 20);
}

} // namespace
