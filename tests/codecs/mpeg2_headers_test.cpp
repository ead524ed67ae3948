/*
 * Builds MPEG-1 and MPEG-2 sequence, GOP and picture headers bit by bit and checks what the header
 * readers take from them. Mpeg2HeaderWriter appends fields most significant bit first and pads to
 * a byte before each start code, so every stream starts with a start code at byte 0 and the
 * readers are called with position 4, just behind it. Each test ends its stream with a further
 * start code (GOP or first slice) and checks that the reader stops there. The refusal tests also
 * check that a refused header moves no position and stores no matrix.
 */
#include "codecs/mpeg2/mpeg2_headers.h"
#include "codecs/mpeg2/mpeg2_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Writes header fields most significant bit first; a start code is byte-aligned with zero bits.
class Mpeg2HeaderWriter {
public:
    // Takes the low `bits` bits of value from the top down; higher bits of value are dropped, so
    // Put(0x1ABCDEF, 25) writes exactly 25 bits.
    Mpeg2HeaderWriter& Put(unsigned value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_bits.push_back(((value >> i) & 1) != 0);
        }
        return *this;
    }
    // Zero bits up to the next byte boundary come first, so the 0x000001 prefix and the code byte
    // always land on whole bytes that the readers can find by byte search.
    Mpeg2HeaderWriter& StartCode(int code)
    {
        while (m_bits.size() % 8 != 0) {
            m_bits.push_back(false);
        }
        return Put(0x000001, 24).Put(static_cast<unsigned>(code), 8);
    }
    // An extension start code followed by the 4-bit extension id; the payload follows in further
    // Put calls.
    Mpeg2HeaderWriter& Extension(int id)
    {
        return StartCode(kMpeg2ExtensionCode).Put(static_cast<unsigned>(id), 4);
    }
    // A matrix whose raster entry r carries the weight base + r, sent in zigzag order.
    Mpeg2HeaderWriter& Matrix(int base)
    {
        // Entry k of the transmitted order lands on raster position kMpeg2ZigzagScan[k], so
        // sending base + kMpeg2ZigzagScan[k] there gives raster entry r the weight base + r once
        // the reader undoes the zigzag. With base 0 the raster entry 0 weight is 0, which the
        // refusal tests use.
        for (int k = 0; k < 64; ++k) {
            Put(static_cast<unsigned>(base + kMpeg2ZigzagScan[k]), 8);
        }
        return *this;
    }
    // Fields in order: 12-bit width and height, aspect code 2, frame_rate_code 4, bit_rate_value
    // 1000 in 18 bits, a marker bit, vbv_buffer_size_value 112 in 10 bits, and a cleared
    // constrained flag. The two matrix load flags are not written here; callers add them.
    Mpeg2HeaderWriter& Sequence(int width, int height)
    {
        return StartCode(kMpeg2SequenceHeaderCode)
            .Put(width, 12)
            .Put(height, 12)
            .Put(2, 4)
            .Put(4, 4)
            .Put(1000, 18)
            .Put(1, 1)
            .Put(112, 10)
            .Put(0, 1);
    }
    // profile_and_level 0x48, progressive_sequence, the 2-bit chroma_format, then zeros for the
    // size, bit-rate and buffer extensions with a marker bit between, low_delay 0 and a zero
    // frame-rate extension.
    Mpeg2HeaderWriter& SequenceExtension(int chromaFormat, int progressive = 1)
    {
        return Extension(kSequenceExtensionId)
            .Put(0x48, 8)
            .Put(static_cast<unsigned>(progressive), 1)
            .Put(chromaFormat, 2)
            .Put(0, 4)
            .Put(0, 12)
            .Put(1, 1)
            .Put(0, 8)
            .Put(0, 1)
            .Put(0, 7);
    }
    // The bytes so far (a partial byte padded with zeros) and the offset just behind the
    // first start code.
    std::vector<BYTE> Bytes() const
    {
        // Bit i goes to byte i / 8 under mask 0x80 >> (i % 8); for example bit 9 sets 0x40 in byte
        // 1, and 13 bits make 2 bytes.
        std::vector<BYTE> bytes((m_bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < m_bits.size(); ++i) {
            if (m_bits[i]) {
                bytes[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
            }
        }
        return bytes;
    }

private:
    std::vector<bool> m_bits;
};

// What one Mpeg2ReadSequenceHeader call returned, plus the code byte at the position it stopped
// on.
struct Mpeg2SequenceRead {
    Mpeg2HeaderResult result;
    Mpeg2SequenceParameters sequence;
    Mpeg2QuantiserMatrices matrices;
    int position;
    int nextCode;
};

Mpeg2SequenceRead Mpeg2ReadSequenceOf(const std::vector<BYTE>& bytes)
{
    Mpeg2SequenceRead read{};
    // A sentinel in the first intra matrix that no header write produces here, so a refusal that
    // stores nothing leaves 0xEE visible.
    std::memset(read.matrices.intraLuma, 0xEE, 64);
    // The writer's first start code fills bytes 0 to 3, so the reader starts on the first header
    // field.
    read.position = 4;
    read.result = Mpeg2ReadSequenceHeader(bytes.data(), static_cast<int>(bytes.size()), &read.position,
                                          &read.sequence, &read.matrices);
    // The reader is expected to stop on the first byte of the next start code prefix, so byte
    // position + 3 is that code; -1 marks a stop too close to the end.
    read.nextCode = read.position + 3 < static_cast<int>(bytes.size()) ? bytes[read.position + 3] : -1;
    return read;
}

TEST(Mpeg2Headers, SequenceHeaderSizesVersionAndChromaFormat)
{
    struct Case {
        int width;
        int height;
        int chromaFormat; // 0: no sequence extension
        int mbWidth;
        int mbHeight;
        bool mpeg2;
        int chromaBlocks;
        int progressive = 1;
    };
    // Macroblock columns are the width rounded up to 16: 720 gives 45, 17 gives 2. A progressive
    // height rounds up to 16 (486 gives 31), an interlaced one to 32 so each field has whole
    // macroblock rows (486 gives 32, 144 gives 10). Chroma blocks per macroblock are 2, 4 and 8
    // for chroma_format 1, 2 and 3.
    const Case cases[] = {
        {704, 576, 1, 44, 36, true, 2},
        {720, 486, 1, 45, 31, true, 2},
        {176, 144, 0, 11, 9, false, 2},
        {352, 288, 2, 22, 18, true, 4},
        {17, 1, 3, 2, 1, true, 8},
        // Interlaced sequences: frames of whole macroblock rows in each field.
        {720, 486, 1, 45, 32, true, 2, 0},
        {176, 144, 1, 11, 10, true, 2, 0},
        {704, 576, 2, 44, 36, true, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Mpeg2HeaderWriter writer;
        // Both matrix load flags cleared, so the reader must fall back to the default matrices
        // checked below.
        writer.Sequence(c.width, c.height).Put(0, 2);
        if (c.chromaFormat != 0) {
            writer.SequenceExtension(c.chromaFormat, c.progressive);
        }
        // A sequence display extension and user data are read over; the GOP code is next.
        writer.Extension(kSequenceDisplayExtensionId)
            .Put(0x55, 8)
            .StartCode(kMpeg2UserDataCode)
            .Put(0x1234, 16);
        // The 32 zero bits give the GOP start code a payload, so the stop at that code lies inside
        // the buffer.
        writer.StartCode(kMpeg2GroupCode).Put(0, 32);
        const Mpeg2SequenceRead read = Mpeg2ReadSequenceOf(writer.Bytes());
        ASSERT_EQ(read.result, Mpeg2HeaderResult::Ok);
        EXPECT_EQ(read.sequence.horizontalSize, c.width);
        EXPECT_EQ(read.sequence.verticalSize, c.height);
        EXPECT_EQ(read.sequence.frameRateCode, 4);
        EXPECT_EQ(read.sequence.bitRateValue, 1000);
        EXPECT_EQ(read.sequence.vbvBufferSizeValue, 112);
        EXPECT_EQ(read.sequence.mbWidth, c.mbWidth);
        EXPECT_EQ(read.sequence.mbHeight, c.mbHeight);
        EXPECT_EQ(read.sequence.mpeg2, c.mpeg2);
        EXPECT_EQ(read.sequence.chromaBlockCount, c.chromaBlocks);
        EXPECT_EQ(read.sequence.profileAndLevelIndication, c.mpeg2 ? 0x48 : 0);
        EXPECT_EQ(read.nextCode, kMpeg2GroupCode);
        // Without load flags the intra matrices take the default table and the non-intra matrices
        // the flat weight 16.
        EXPECT_EQ(0, std::memcmp(read.matrices.intraLuma, kMpeg2DefaultIntraMatrix, 64));
        EXPECT_EQ(read.matrices.nonIntraChroma[63], 16);
    }
}

TEST(Mpeg2Headers, SequenceMatricesAreStoredInRasterOrderAndTheSecondFlagFollowsTheFirstMatrix)
{
    // Bit 0 of loads sends an intra matrix, bit 1 a non-intra matrix; the three values cover each
    // one alone and both.
    for (const int loads : {1, 2, 3}) {
        SCOPED_TRACE(loads);
        Mpeg2HeaderWriter writer;
        writer.Sequence(176, 144).Put(loads & 1, 1);
        if ((loads & 1) != 0) {
            writer.Matrix(1);
        }
        // This flag sits behind the 512 bits of the intra matrix when one was sent, so a reader
        // that took it from a fixed place would read a matrix weight instead.
        writer.Put((loads >> 1) & 1, 1);
        if ((loads & 2) != 0) {
            writer.Matrix(100);
        }
        writer.StartCode(kMpeg2GroupCode).Put(0, 32);
        const Mpeg2SequenceRead read = Mpeg2ReadSequenceOf(writer.Bytes());
        ASSERT_EQ(read.result, Mpeg2HeaderResult::Ok);
        for (int r = 0; r < 64; ++r) {
            EXPECT_EQ(read.matrices.intraLuma[r], (loads & 1) != 0 ? 1 + r : kMpeg2DefaultIntraMatrix[r])
                << r;
            // The sequence header has no chroma matrices of its own, so each chroma matrix must
            // follow its luma one.
            EXPECT_EQ(read.matrices.intraChroma[r], read.matrices.intraLuma[r]);
            EXPECT_EQ(read.matrices.nonIntraLuma[r], (loads & 2) != 0 ? 100 + r : 16) << r;
            EXPECT_EQ(read.matrices.nonIntraChroma[r], read.matrices.nonIntraLuma[r]);
        }
        EXPECT_EQ(read.nextCode, kMpeg2GroupCode);
    }
}

TEST(Mpeg2Headers, SequenceRefusals)
{
    struct Case {
        const char* name;
        std::function<void(Mpeg2HeaderWriter&)> write;
        Mpeg2HeaderResult expected;
    };
    // The zero weight case loads an intra matrix whose raster entry 0 is 0 and then clears the
    // non-intra flag. The two cut cases put the GOP start code where the 64 matrix bytes or the
    // rest of the sequence extension should be.
    const Case cases[] = {
        {"zero width", [](Mpeg2HeaderWriter& w) { w.Sequence(0, 144).Put(0, 2); },
         Mpeg2HeaderResult::ZeroSize},
        {"zero height", [](Mpeg2HeaderWriter& w) { w.Sequence(176, 0).Put(0, 2); },
         Mpeg2HeaderResult::ZeroSize},
        {"reserved chroma_format",
         [](Mpeg2HeaderWriter& w) { w.Sequence(176, 144).Put(0, 2).SequenceExtension(0); },
         Mpeg2HeaderResult::ReservedChromaFormat},
        {"zero weight", [](Mpeg2HeaderWriter& w) { w.Sequence(176, 144).Put(1, 1).Matrix(0).Put(0, 1); },
         Mpeg2HeaderResult::ZeroQuantiserWeight},
        {"cut inside the matrix", [](Mpeg2HeaderWriter& w) { w.Sequence(176, 144).Put(1, 1).Put(0x10, 8); },
         Mpeg2HeaderResult::Truncated},
        {"cut sequence extension",
         [](Mpeg2HeaderWriter& w) {
             w.Sequence(176, 144).Put(0, 2).Extension(kSequenceExtensionId).Put(0x48, 8);
         },
         Mpeg2HeaderResult::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mpeg2HeaderWriter writer;
        c.write(writer);
        writer.StartCode(kMpeg2GroupCode).Put(0, 32);
        const Mpeg2SequenceRead read = Mpeg2ReadSequenceOf(writer.Bytes());
        EXPECT_EQ(read.result, c.expected);
        EXPECT_EQ(read.position, 4);                 // nothing taken
        EXPECT_EQ(read.matrices.intraLuma[0], 0xEE); // nothing stored
    }
}

TEST(Mpeg2Headers, GopHeaderIsReadOverWithItsExtensionAndUserData)
{
    Mpeg2HeaderWriter writer;
    // A 25-bit time_code with closed_gop set and broken_link clear, followed by an extension with
    // id 9 and user data, both of which the reader must pass over.
    writer.StartCode(kMpeg2GroupCode).Put(0x1ABCDEF, 25).Put(1, 1).Put(0, 1);
    writer.Extension(9)
        .Put(0, 8)
        .StartCode(kMpeg2UserDataCode)
        .Put(0xABCD, 16)
        .StartCode(kMpeg2PictureCode)
        .Put(0, 32);
    const std::vector<BYTE> bytes = writer.Bytes();
    int position = 4;
    ASSERT_EQ(Mpeg2ReadGopHeader(bytes.data(), static_cast<int>(bytes.size()), &position),
              Mpeg2HeaderResult::Ok);
    EXPECT_EQ(bytes[position + 3], kMpeg2PictureCode);
    position = 4;
    // Six bytes hold the start code and only 16 of the 27 GOP header bits.
    EXPECT_EQ(Mpeg2ReadGopHeader(bytes.data(), 6, &position), Mpeg2HeaderResult::Truncated);
}

// What one Mpeg2ReadPictureHeader call returned, with the code byte at the position it stopped on.
struct Mpeg2PictureRead {
    Mpeg2HeaderResult result;
    Mpeg2PictureParameters picture;
    Mpeg2QuantiserMatrices matrices;
    int nextCode;
};

// A picture header of the type with forward and backward f_code 3 and 5 in the header.
void Mpeg2WritePictureHeader(Mpeg2HeaderWriter& writer, int type, int forwardFCode = 3)
{
    // temporal_reference 517, the 3-bit type and vbv_delay 0xFFFF. P and B pictures add
    // full_pel_forward 0 with the forward f_code, B pictures full_pel_backward 1 with backward
    // f_code 5.
    writer.StartCode(kMpeg2PictureCode).Put(517, 10).Put(static_cast<unsigned>(type), 3).Put(0xFFFF, 16);
    if (type == 2 || type == 3) {
        writer.Put(0, 1).Put(static_cast<unsigned>(forwardFCode), 3);
    }
    if (type == 3) {
        writer.Put(1, 1).Put(5, 3);
    }
    writer.Put(1, 1).Put(0xAA, 8).Put(0, 1); // one extra_information_picture byte
}

// picture_coding_extension with the f_codes given (forward h, v, backward h, v).
void Mpeg2WriteCodingExtension(Mpeg2HeaderWriter& writer, const int (&fCodes)[4], int dcPrecision,
                               int structure, int flags)
{
    // Four 4-bit f_codes, then 2 bits of intra_dc_precision, 2 of picture_structure, the 9 flags
    // and a closing zero bit.
    writer.Extension(kPictureCodingExtensionId);
    for (const int fCode : fCodes) {
        writer.Put(static_cast<unsigned>(fCode), 4);
    }
    // flags, high to low: top_field_first, frame_pred_frame_dct, concealment, q_scale_type,
    // intra_vlc_format, alternate_scan, repeat_first_field, chroma_420_type, progressive_frame.
    writer.Put(static_cast<unsigned>(dcPrecision), 2)
        .Put(static_cast<unsigned>(structure), 2)
        .Put(static_cast<unsigned>(flags), 9)
        .Put(0, 1);
}

Mpeg2PictureRead Mpeg2ReadPictureOf(Mpeg2HeaderWriter& writer, bool mpeg2)
{
    // A first slice start code with 32 one bits behind it is where every picture header read
    // should stop.
    writer.StartCode(kMpeg2FirstSliceCode).Put(0xFFFFFFFF, 32);
    const std::vector<BYTE> bytes = writer.Bytes();
    Mpeg2SequenceParameters sequence;
    // Only this flag tells the reader whether extensions belong to the picture; the other sequence
    // fields keep their defaults.
    sequence.mpeg2 = mpeg2;
    Mpeg2PictureRead read{};
    // Default matrices, so the refusal test can check that a refused quant matrix extension left
    // intraLuma as it was.
    read.matrices.SetDefaults();
    int position = 4;
    read.result = Mpeg2ReadPictureHeader(bytes.data(), static_cast<int>(bytes.size()), &position, sequence,
                                         &read.picture, &read.matrices);
    read.nextCode = position + 3 < static_cast<int>(bytes.size()) ? bytes[position + 3] : -1;
    return read;
}

TEST(Mpeg2Headers, Mpeg1PictureHeaderTakesItsFCodesForBothAxesAndFrameDefaults)
{
    Mpeg2HeaderWriter writer;
    Mpeg2WritePictureHeader(writer, 3);
    const Mpeg2PictureRead read = Mpeg2ReadPictureOf(writer, false);
    ASSERT_EQ(read.result, Mpeg2HeaderResult::Ok);
    EXPECT_EQ(read.picture.temporalReference, 517);
    EXPECT_EQ(read.picture.pictureCodingType, 3);
    // An MPEG-1 picture has one f_code per direction, used for both axes: 3 forward and 5
    // backward.
    EXPECT_EQ(read.picture.fCode[0][0], 3);
    EXPECT_EQ(read.picture.fCode[0][1], 3);
    EXPECT_EQ(read.picture.fCode[1][0], 5);
    EXPECT_EQ(read.picture.fCode[1][1], 5);
    EXPECT_EQ(read.picture.fullPelBackwardVector, 1);
    EXPECT_EQ(read.picture.pictureStructure, 3);
    EXPECT_EQ(read.picture.framePredFrameDct, 1);
    EXPECT_EQ(read.picture.intraVlcFormat, 0);
    // Without a coding extension the DC precision is 8 bits: predictors reset to 128 and the DC
    // scale shift is 3.
    EXPECT_EQ(read.picture.DcReset(), 128);
    EXPECT_EQ(read.picture.DcShift(), 3);
    EXPECT_EQ(read.nextCode, kMpeg2FirstSliceCode);
}

TEST(Mpeg2Headers, PictureCodingExtensionFieldsAndDcPrecision)
{
    struct Case {
        int dcPrecision;
        int structure;
        int flags;
        int dcReset;
        int dcShift;
    };
    // DC precision p gives reset 128 << p and shift 3 - p: p = 2 gives 512 and 1. The flag words
    // cover none of the upper bits, a single bit, all 9 bits and an alternating pattern.
    const Case cases[] = {
        {0, 3, 0x0C0, 128, 3}, {1, 1, 0x100, 256, 2}, {2, 2, 0x1FF, 512, 1}, {3, 3, 0x02A, 1024, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Mpeg2HeaderWriter writer;
        Mpeg2WritePictureHeader(writer, 2, 7);
        // The header's forward f_code 7 must be replaced by the four f_codes of the extension.
        Mpeg2WriteCodingExtension(writer, {2, 4, 15, 15}, c.dcPrecision, c.structure, c.flags);
        writer.StartCode(kMpeg2UserDataCode).Put(0x77, 8);
        const Mpeg2PictureRead read = Mpeg2ReadPictureOf(writer, true);
        ASSERT_EQ(read.result, Mpeg2HeaderResult::Ok);
        const Mpeg2PictureParameters& p = read.picture;
        EXPECT_TRUE(p.codingExtension);
        EXPECT_EQ(p.fCode[0][0], 2);
        EXPECT_EQ(p.fCode[0][1], 4);
        EXPECT_EQ(p.fCode[1][0], 15);
        EXPECT_EQ(p.pictureStructure, c.structure);
        const int fields[] = {p.topFieldFirst,    p.framePredFrameDct, p.concealmentMotionVectors,
                              p.qScaleType,       p.intraVlcFormat,    p.alternateScan,
                              p.repeatFirstField, p.chroma420Type,     p.progressiveFrame};
        for (int i = 0; i < 9; ++i) {
            // Flag i of the list above is bit 8 - i of the 9-bit word, top_field_first being the
            // highest.
            EXPECT_EQ(fields[i], (c.flags >> (8 - i)) & 1) << i;
        }
        EXPECT_EQ(p.DcReset(), c.dcReset);
        EXPECT_EQ(p.DcShift(), c.dcShift);
        EXPECT_EQ(read.nextCode, kMpeg2FirstSliceCode);
    }
}

TEST(Mpeg2Headers, QuantMatrixExtensionLoadsEachMatrixForItsOwnUse)
{
    Mpeg2HeaderWriter writer;
    Mpeg2WritePictureHeader(writer, 1);
    Mpeg2WriteCodingExtension(writer, {15, 15, 15, 15}, 0, 3, 0x0C0);
    // Load flags in order: intra and non-intra luma off, chroma intra on with weights 3 + r,
    // chroma non-intra on with weights 70 + r; the luma matrices must stay at their defaults.
    writer.Extension(kQuantMatrixExtensionId).Put(0, 1).Put(0, 1).Put(1, 1).Matrix(3).Put(1, 1).Matrix(70);
    writer.Extension(7).Put(0xFFFF, 16); // picture display extension: read over
    const Mpeg2PictureRead read = Mpeg2ReadPictureOf(writer, true);
    ASSERT_EQ(read.result, Mpeg2HeaderResult::Ok);
    for (int r = 0; r < 64; ++r) {
        EXPECT_EQ(read.matrices.intraLuma[r], kMpeg2DefaultIntraMatrix[r]);
        EXPECT_EQ(read.matrices.nonIntraLuma[r], 16);
        EXPECT_EQ(read.matrices.intraChroma[r], 3 + r);
        EXPECT_EQ(read.matrices.nonIntraChroma[r], 70 + r);
    }
    EXPECT_EQ(read.nextCode, kMpeg2FirstSliceCode);
}

TEST(Mpeg2Headers, PictureRefusals)
{
    struct Case {
        const char* name;
        bool mpeg2;
        std::function<void(Mpeg2HeaderWriter&)> write;
        Mpeg2HeaderResult expected;
    };
    // Types 0, 4 and 7 are refused. An f_code of 0 is refused in an MPEG-1 header and in an
    // extension's vertical forward entry, and 12 in the backward horizontal entry of a B picture.
    const Case cases[] = {
        {"type 0", false, [](Mpeg2HeaderWriter& w) { Mpeg2WritePictureHeader(w, 0); },
         Mpeg2HeaderResult::UnsupportedPictureType},
        {"D picture", false, [](Mpeg2HeaderWriter& w) { Mpeg2WritePictureHeader(w, 4); },
         Mpeg2HeaderResult::UnsupportedPictureType},
        {"type 7", false, [](Mpeg2HeaderWriter& w) { Mpeg2WritePictureHeader(w, 7); },
         Mpeg2HeaderResult::UnsupportedPictureType},
        {"MPEG-1 forward_f_code 0", false, [](Mpeg2HeaderWriter& w) { Mpeg2WritePictureHeader(w, 2, 0); },
         Mpeg2HeaderResult::ForbiddenFCode},
        {"forward f_code 0", true,
         [](Mpeg2HeaderWriter& w) {
             Mpeg2WritePictureHeader(w, 2, 7);
             Mpeg2WriteCodingExtension(w, {1, 0, 15, 15}, 0, 3, 0);
         },
         Mpeg2HeaderResult::ForbiddenFCode},
        {"backward f_code 12", true,
         [](Mpeg2HeaderWriter& w) {
             Mpeg2WritePictureHeader(w, 3, 7);
             Mpeg2WriteCodingExtension(w, {1, 1, 12, 1}, 0, 3, 0);
         },
         Mpeg2HeaderResult::ForbiddenFCode},
        {"picture_structure 0", true,
         [](Mpeg2HeaderWriter& w) {
             Mpeg2WritePictureHeader(w, 1);
             Mpeg2WriteCodingExtension(w, {15, 15, 15, 15}, 0, 0, 0);
         },
         Mpeg2HeaderResult::ReservedPictureStructure},
        {"cut coding extension", true,
         [](Mpeg2HeaderWriter& w) {
             Mpeg2WritePictureHeader(w, 1);
             w.Extension(kPictureCodingExtensionId).Put(0xFF, 8);
         },
         Mpeg2HeaderResult::Truncated},
        {"zero weight in a matrix extension", true,
         [](Mpeg2HeaderWriter& w) {
             Mpeg2WritePictureHeader(w, 1);
             Mpeg2WriteCodingExtension(w, {15, 15, 15, 15}, 0, 3, 0);
             // load_intra_quantiser_matrix with a zero raster entry 0, then the three remaining
             // load flags cleared.
             w.Extension(kQuantMatrixExtensionId).Put(1, 1).Matrix(0).Put(0, 3);
         },
         Mpeg2HeaderResult::ZeroQuantiserWeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mpeg2HeaderWriter writer;
        c.write(writer);
        const Mpeg2PictureRead read = Mpeg2ReadPictureOf(writer, c.mpeg2);
        EXPECT_EQ(read.result, c.expected);
        // Every refusal, including the one inside a matrix extension, must leave the intra luma
        // matrix at its default.
        EXPECT_EQ(0, std::memcmp(read.matrices.intraLuma, kMpeg2DefaultIntraMatrix, 64));
    }
    // An intra picture uses no f_code: 15 (unused) and 0 alike pass when concealment is off.
    Mpeg2HeaderWriter intra;
    Mpeg2WritePictureHeader(intra, 1);
    // All four f_codes 0 with concealment off: an intra picture must not be refused for them.
    Mpeg2WriteCodingExtension(intra, {0, 0, 0, 0}, 0, 3, 0);
    EXPECT_EQ(Mpeg2ReadPictureOf(intra, true).result, Mpeg2HeaderResult::Ok);
}

} // namespace
