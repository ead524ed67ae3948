/*
 * Writes syntactically valid MPEG-2 video with random macroblock content, driven by a seeded
 * xorshift generator, so the same stream and frame list always give the same bytes.
 * WriteMpeg2TestStream creates one StreamWriter, writes the sequence header once before the first
 * picture, then calls Picture once per frame (twice for field pairs) and Take after each frame to
 * cut that frame's bytes. A StreamWriter carries state across slices and macroblocks: the bit
 * writer, the current PictureState, the motion-vector predictors and the DC predictors. These are
 * reset at the points the syntax requires. Motion vectors are drawn at random and then kept only
 * if every predicted region stays inside the picture, so a decoder never has to read outside its
 * reference frames.
 */
#include "tests/support/mpeg2_test_writer.h"

#include "codecs/mpeg2/mpeg2_tables.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace reelo::test {

namespace {

// Packs bits most-significant first. bytes only ever holds complete bytes; up to seven pending
// bits wait in m_current until Align pads them with zeros.
class Mpeg2BitWriter {
public:
    // Writes the low count bits of value, highest first; Put(3, 4) writes 0011.
    void Put(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            PutBit((value >> i) & 1);
        }
    }
    // Takes a code written as a string of '0' and '1' characters, as in the code tables; any
    // character other than '1' is written as a zero bit.
    void PutCode(const char* bits)
    {
        for (const char* c = bits; *c != 0; ++c) {
            PutBit(*c == '1' ? 1 : 0);
        }
    }
    // Start codes must sit on a byte boundary, so the pending bits are padded before the 00 00 01
    // prefix and the code byte.
    void StartCode(int code)
    {
        Align();
        bytes.insert(bytes.end(), {0x00, 0x00, 0x01, static_cast<uint8_t>(code)});
    }
    // Pads with zero bits up to the next byte boundary; does nothing when already aligned.
    void Align()
    {
        while (m_count != 0) {
            PutBit(0);
        }
    }
    std::vector<uint8_t> bytes;

private:
    void PutBit(uint32_t bit)
    {
        m_current = (m_current << 1) | bit;
        if (++m_count == 8) {
            bytes.push_back(static_cast<uint8_t>(m_current));
            m_current = 0;
            m_count = 0;
        }
    }
    uint32_t m_current = 0;
    int m_count = 0;
};

// A 32-bit xorshift generator. A zero seed becomes 1, because an all-zero state would only ever
// produce zeros.
class WriterRandom {
public:
    explicit WriterRandom(uint32_t seed) : m_state(seed != 0 ? seed : 1) {}
    uint32_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // A value in low..high.
    int Range(int low, int high)
    {
        // Inclusive on both ends and needs high >= low; Range(-20, 20) is Next() % 41 - 20.
        return low + static_cast<int>(Next() % static_cast<uint32_t>(high - low + 1));
    }
    // True with about percent/100 odds, as a draw from 0..99 compared against percent.
    bool Chance(int percent) { return Range(0, 99) < percent; }

private:
    uint32_t m_state;
};

// Maps a value to its code by linear search; returns the first match, or nullptr when the table
// has no such value.
const char* CodeOf(const VlcCode* codes, int count, int value)
{
    for (int i = 0; i < count; ++i) {
        if (codes[i].value == value) {
            return codes[i].bits;
        }
    }
    return nullptr;
}

constexpr int kFCode = 3; // vectors of -64..63 half samples
// The 5-bit quantiser_scale_code written into every slice header; no macroblock changes it.
constexpr int kQuantiserScaleCode = 8;

// vector is indexed [r][s][t]: r is the first or second vector, s is forward (0) or backward (1),
// and t is horizontal (0) or vertical (1). motionType 2 means frame prediction in frame pictures
// and 16x8 in field pictures, 1 means field prediction, and 3 means dual prime.
struct Prediction {
    int flags = 0; // kMbMotionForward / kMbMotionBackward
    int motionType = 2;
    int vector[2][2][2] = {}; // [r][s][t]
    int fieldSelect[2][2] = {};
    int dmv[2] = {};
};

struct PictureState {
    int codingType = 1;
    int structure = 3;
    int parity = 0; // field pictures
    bool secondField = false;
    bool haveForwardAnchor = false;
    int motionType = 2;
};

class StreamWriter {
public:
    // The macroblock height is rounded up to an even number of rows so each field gets exactly
    // half; a height of 40 gives 4 rows, and 2 per field.
    StreamWriter(const Mpeg2WriterStream& stream)
        : m_stream(stream), m_random(stream.seed), m_mbWidth((stream.width + 15) / 16),
          m_mbHeight(2 * ((stream.height + 31) / 32))
    {
    }

    // Width and height each get 12 bits and the size extensions are zero, so sizes must fit in 12
    // bits. progressive_sequence is 0, so pictures may be fields or frames.
    void SequenceHeader()
    {
        m_bits.StartCode(0xB3);
        m_bits.Put(static_cast<uint32_t>(m_stream.width), 12);
        m_bits.Put(static_cast<uint32_t>(m_stream.height), 12);
        m_bits.Put(1, 4);      // aspect_ratio_information: square samples
        m_bits.Put(3, 4);      // frame_rate_code: 25
        m_bits.Put(20000, 18); // bit_rate_value
        m_bits.Put(1, 1);      // marker_bit
        m_bits.Put(112, 10);   // vbv_buffer_size_value
        m_bits.Put(0, 1);      // constrained_parameters_flag
        m_bits.Put(0, 1);      // load_intra_quantiser_matrix
        m_bits.Put(0, 1);      // load_non_intra_quantiser_matrix
        m_bits.StartCode(0xB5);
        m_bits.Put(1, 4); // sequence extension
        m_bits.Put(m_stream.chromaFormat == 1 ? 0x48 : (m_stream.chromaFormat == 2 ? 0x85 : 0x14), 8);
        m_bits.Put(0, 1); // progressive_sequence
        m_bits.Put(static_cast<uint32_t>(m_stream.chromaFormat), 2);
        m_bits.Put(0, 2);  // horizontal_size_extension
        m_bits.Put(0, 2);  // vertical_size_extension
        m_bits.Put(0, 12); // bit_rate_extension
        m_bits.Put(1, 1);  // marker_bit
        m_bits.Put(0, 8);  // vbv_buffer_size_extension
        m_bits.Put(0, 1);  // low_delay
        m_bits.Put(0, 2);  // frame_rate_extension_n
        m_bits.Put(0, 5);  // frame_rate_extension_d
    }

    // The picture state is stored first because every slice and macroblock written below reads it.
    // The picture is then written one slice per macroblock row.
    void Picture(const PictureState& picture, int temporalReference)
    {
        m_picture = picture;
        m_bits.StartCode(0x00);
        m_bits.Put(static_cast<uint32_t>(temporalReference), 10);
        m_bits.Put(static_cast<uint32_t>(picture.codingType), 3);
        m_bits.Put(0xFFFF, 16); // vbv_delay
        if (picture.codingType >= 2) {
            m_bits.Put(0, 1); // full_pel_forward_vector
            m_bits.Put(7, 3); // forward_f_code
        }
        if (picture.codingType == 3) {
            m_bits.Put(0, 1);
            m_bits.Put(7, 3);
        }
        m_bits.Put(0, 1); // extra_bit_picture
        m_bits.StartCode(0xB5);
        m_bits.Put(8, 4); // picture coding extension
        for (int s = 0; s < 2; ++s) {
            const bool used = (picture.codingType == 3 || s == 0) &&
                              (picture.codingType != 1 || m_stream.concealmentVectors);
            m_bits.Put(used ? kFCode : 15, 4);
            m_bits.Put(used ? kFCode : 15, 4);
        }
        m_bits.Put(static_cast<uint32_t>(m_stream.intraDcPrecision), 2);
        m_bits.Put(static_cast<uint32_t>(picture.structure), 2);
        m_bits.Put(m_stream.topFieldFirst && picture.structure == 3 ? 1 : 0, 1);
        m_bits.Put(0, 1);                                   // frame_pred_frame_dct
        m_bits.Put(m_stream.concealmentVectors ? 1 : 0, 1); // concealment_motion_vectors
        m_bits.Put(0, 1);                                   // q_scale_type
        m_bits.Put(0, 1);                                   // intra_vlc_format
        m_bits.Put(0, 1);                                   // alternate_scan
        m_bits.Put(0, 1);                                   // repeat_first_field
        m_bits.Put(0, 1);                                   // chroma_420_type
        m_bits.Put(0, 1);                                   // progressive_frame
        m_bits.Put(0, 1);                                   // composite_display_flag
        // With m_mbHeight always even, a field picture writes exactly half the rows.
        const int rows = picture.structure == 3 ? m_mbHeight : m_mbHeight / 2;
        for (int row = 0; row < rows; ++row) {
            Slice(row);
        }
    }

    // Pads the current picture to a byte boundary and hands over its bytes, leaving the bit writer
    // empty for the next frame.
    std::vector<uint8_t> Take()
    {
        m_bits.Align();
        std::vector<uint8_t> out;
        out.swap(m_bits.bytes);
        return out;
    }

private:
    bool FieldPicture() const { return m_picture.structure != 3; }

    // Whether a region (see PredictRegion of the decoder) with the vector lies inside the picture,
    // luma and chroma, the extra sample of a half-sample position included.
    bool Inside(int lineStep, int column, int row, int height, int vx, int vy) const
    {
        // Positions are in half samples. A region fits if its whole-sample start plus its size,
        // plus one more sample when the position is odd, stays within the extent. With width 64,
        // column 3 and vx 1, the horizontal check is 97 >> 1 + 16 + 1 = 65 > 64, so it fails.
        auto axis = [](int position, int size, int extent) {
            return position >= 0 && (position >> 1) + size + (position & 1) <= extent;
        };
        const int lumaLines = m_stream.height / lineStep;
        if (!axis(2 * column * 16 + vx, 16, m_stream.width) || !axis(2 * row + vy, height, lumaLines)) {
            return false;
        }
        // The chroma check uses the luma vector halved (truncated toward zero) along each
        // subsampled axis: both axes for 4:2:0, only horizontal for 4:2:2, and neither for 4:4:4.
        const int sx = m_stream.chromaFormat == 3 ? 0 : 1;
        const int sy = m_stream.chromaFormat == 1 ? 1 : 0;
        const int cvx = sx != 0 ? vx / 2 : vx;
        const int cvy = sy != 0 ? vy / 2 : vy;
        return axis(2 * column * (16 >> sx) + cvx, 16 >> sx, m_stream.width >> sx) &&
               axis(2 * (row >> sy) + cvy, height >> sy, lumaLines >> sy);
    }

    // Scales each vector component by m, rounds with the (x + 1) >> 1 step for positive values,
    // then adds dmv; the vertical result also gets e. With decoded 5, m 3 and dmv 0, the result is
    // (15 + 1) >> 1 = 8; with -5 it is -15 >> 1 = -8.
    static void DualPrime(const int decoded[2], const int dmv[2], int m, int e, int out[2])
    {
        for (int t = 0; t < 2; ++t) {
            out[t] = ((decoded[t] * m + (decoded[t] > 0 ? 1 : 0)) >> 1) + dmv[t];
        }
        out[1] += e;
    }

    // Checks each direction the macroblock uses. Frame-picture field vectors use line step 2 on
    // 8-line regions. Field-picture 16x8 vectors check the upper and lower halves separately. Dual
    // prime checks both the coded and the derived vector.
    bool PredictionInside(const Prediction& p, int row, int column) const
    {
        for (int s = 0; s < 2; ++s) {
            if ((p.flags & (s == 0 ? kMbMotionForward : kMbMotionBackward)) == 0) {
                continue;
            }
            const int(&v)[2][2][2] = p.vector;
            if (!FieldPicture()) {
                if (p.motionType == 2) {
                    if (!Inside(1, column, row * 16, 16, v[0][s][0], v[0][s][1])) {
                        return false;
                    }
                } else if (p.motionType == 1) {
                    for (int r = 0; r < 2; ++r) {
                        if (!Inside(2, column, row * 8, 8, v[r][s][0], v[r][s][1])) {
                            return false;
                        }
                    }
                } else {
                    for (int r = 0; r < 2; ++r) {
                        int derived[2];
                        // Scales by 1 for the first field when the top field comes first and for
                        // the second field otherwise, and by 3 in the other case; e is -1 for r 0
                        // and +1 for r 1.
                        const int m = (r == 0) == m_stream.topFieldFirst ? 1 : 3;
                        DualPrime(v[0][s], p.dmv, m, r == 0 ? -1 : 1, derived);
                        if (!Inside(2, column, row * 8, 8, v[0][s][0], v[0][s][1]) ||
                            !Inside(2, column, row * 8, 8, derived[0], derived[1])) {
                            return false;
                        }
                    }
                }
                continue;
            }
            if (p.motionType == 1) {
                if (!Inside(2, column, row * 16, 16, v[0][s][0], v[0][s][1])) {
                    return false;
                }
            } else if (p.motionType == 2) {
                for (int r = 0; r < 2; ++r) {
                    if (!Inside(2, column, row * 16 + 8 * r, 8, v[r][s][0], v[r][s][1])) {
                        return false;
                    }
                }
            } else {
                int derived[2];
                DualPrime(v[0][s], p.dmv, 1, m_picture.parity == 0 ? -1 : 1, derived);
                if (!Inside(2, column, row * 16, 16, v[0][s][0], v[0][s][1]) ||
                    !Inside(2, column, row * 16, 16, derived[0], derived[1])) {
                    return false;
                }
            }
        }
        return true;
    }

    // A field select the picture may use: the second field of a P frame without an older anchor
    // only predicts from its first field.
    int RandomSelect(int s)
    {
        // Returning the opposite parity selects the first field of the same frame.
        if (m_picture.secondField && m_picture.codingType == 2 && s == 0 && !m_picture.haveForwardAnchor) {
            return 1 - m_picture.parity;
        }
        return m_random.Range(0, 1);
    }

    // False only in the second field of a P frame with no earlier anchor, where the only reference
    // is the first field, which has the opposite parity.
    bool SameParityAvailable() const
    {
        return !(m_picture.secondField && m_picture.codingType == 2 && !m_picture.haveForwardAnchor);
    }

    // Dual prime is only allowed in P pictures that have a same-parity reference; anywhere else it
    // drops to field prediction (type 1). Every vector, field select and dmv is drawn on each
    // attempt, even unused ones, so the random sequence stays the same for a given seed. After 40
    // failed attempts the zero fallback below is used, which is inside the picture by
    // construction.
    Prediction ChoosePrediction(int flags, int row, int column)
    {
        Prediction p;
        p.flags = flags;
        int motionType = m_picture.motionType;
        if (motionType == 3 && (m_picture.codingType != 2 || !SameParityAvailable())) {
            motionType = 1;
        }
        for (int attempt = 0; attempt < 40; ++attempt) {
            p.motionType = motionType;
            for (int r = 0; r < 2; ++r) {
                for (int s = 0; s < 2; ++s) {
                    p.vector[r][s][0] = m_random.Range(-20, 20);
                    p.vector[r][s][1] = m_random.Range(-10, 10);
                    p.fieldSelect[r][s] = RandomSelect(s);
                }
            }
            p.dmv[0] = m_random.Range(-1, 1);
            p.dmv[1] = m_random.Range(-1, 1);
            if (PredictionInside(p, row, column)) {
                return p;
            }
        }
        // Zero vectors: frame prediction, or the field of the same parity (the first field where
        // that is all there is).
        Prediction zero;
        zero.flags = flags;
        zero.motionType = FieldPicture() ? 1 : 2;
        for (int s = 0; s < 2; ++s) {
            zero.fieldSelect[0][s] =
                s == 0 && !SameParityAvailable() ? 1 - m_picture.parity : m_picture.parity;
        }
        return zero;
    }

    // With kFCode 3, f is 4 and a delta must fall in -64..63, so it wraps by 128: value 50 with
    // predictor -40 gives 90, which wraps to -38. A delta of 30 gives code (29 / 4) + 1 = 8,
    // followed by the residual 29 % 4 = 1 in 2 bits.
    void VectorComponent(int value, int predictor)
    {
        const int f = 1 << (kFCode - 1);
        int delta = value - predictor;
        if (delta < -16 * f) {
            delta += 32 * f;
        } else if (delta > 16 * f - 1) {
            delta -= 32 * f;
        }
        if (delta == 0) {
            m_bits.PutCode(CodeOf(kMotionCodeCodes, kMotionCodeCodeCount, 0));
            return;
        }
        const int magnitude = std::abs(delta);
        const int code = (magnitude - 1) / f + 1;
        m_bits.PutCode(CodeOf(kMotionCodeCodes, kMotionCodeCodeCount, delta < 0 ? -code : code));
        m_bits.Put(static_cast<uint32_t>((magnitude - 1) % f), kFCode - 1);
    }

    // Frame prediction in a frame picture codes one vector and copies it into both predictor rows.
    // Otherwise, field prediction in frame pictures and 16x8 in field pictures code two vectors.
    // Frame-picture field vectors are coded against half the vertical predictor and stored
    // doubled, so predictors keep frame units. A single vector is also copied into the second
    // predictor row.
    void WriteVectors(const Prediction& p, int s)
    {
        if (!FieldPicture() && p.motionType == 2) {
            for (int t = 0; t < 2; ++t) {
                VectorComponent(p.vector[0][s][t], m_pmv[0][s][t]);
                m_pmv[0][s][t] = m_pmv[1][s][t] = p.vector[0][s][t];
            }
            return;
        }
        const bool framePicture = !FieldPicture();
        const bool dualPrime = p.motionType == 3;
        const int count = (framePicture ? p.motionType == 1 : p.motionType == 2) ? 2 : 1;
        for (int r = 0; r < count; ++r) {
            if (!dualPrime) {
                m_bits.Put(static_cast<uint32_t>(p.fieldSelect[r][s]), 1);
            }
            VectorComponent(p.vector[r][s][0], m_pmv[r][s][0]);
            if (dualPrime) {
                m_bits.PutCode(CodeOf(kDmvectorCodes, 3, p.dmv[0]));
            }
            VectorComponent(p.vector[r][s][1], framePicture ? m_pmv[r][s][1] >> 1 : m_pmv[r][s][1]);
            if (dualPrime) {
                m_bits.PutCode(CodeOf(kDmvectorCodes, 3, p.dmv[1]));
            }
            m_pmv[r][s][0] = p.vector[r][s][0];
            m_pmv[r][s][1] = framePicture ? p.vector[r][s][1] * 2 : p.vector[r][s][1];
        }
        if (count == 1) {
            m_pmv[1][s][0] = m_pmv[0][s][0];
            m_pmv[1][s][1] = m_pmv[0][s][1];
        }
    }

    // One run/level pair: its table-zero code and sign where the table has it, else the escape.
    void Coefficient(int run, int level, bool firstNonIntra)
    {
        // A run of 0 with level ±1 as the first coefficient of a non-intra block uses the short
        // first-coefficient code. The escape writes a 6-bit run and a 12-bit two's-complement
        // level; for example, -3 becomes 0xFFD.
        const int magnitude = std::abs(level);
        if (firstNonIntra && run == 0 && magnitude == 1) {
            m_bits.PutCode(kDctFirstCoefficientBits);
            m_bits.Put(level < 0 ? 1 : 0, 1);
            return;
        }
        for (const DctCoefficientCode& code : kDctCoefficientTableZero) {
            if (code.run == run && code.level == magnitude) {
                m_bits.PutCode(code.bits);
                m_bits.Put(level < 0 ? 1 : 0, 1);
                return;
            }
        }
        m_bits.PutCode(kDctEscapeBits);
        m_bits.Put(static_cast<uint32_t>(run), 6);
        m_bits.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
    }

    void AcCoefficients(int count, int maxLevel, bool nonIntra)
    {
        // Non-intra blocks start at -1 so the first coefficient can land on position 0; intra
        // blocks start at 0 because the DC is coded separately. Coefficients stop once a run would
        // pass position 63, and the end-of-block code is always written.
        int index = nonIntra ? -1 : 0;
        for (int i = 0; i < count; ++i) {
            const int run = m_random.Range(0, 4);
            if (index + run + 1 > 63) {
                break;
            }
            index += run + 1;
            int level = m_random.Range(1, maxLevel);
            level = m_random.Chance(50) ? -level : level;
            Coefficient(run, level, nonIntra && i == 0);
        }
        m_bits.PutCode(kDctEndOfBlockZeroBits);
    }

    // The DC value is clamped to 48..207 scaled by the precision (48..207 at precision 0). Its
    // difference is coded by bit length: a difference of -5 has size 3 and is written as -5 + 8 -
    // 1 = 2, in three bits.
    void IntraBlock(int component)
    {
        const int precision = m_stream.intraDcPrecision;
        const int low = 48 << precision;
        const int high = (208 << precision) - 1;
        int& predictor = m_dcPredictor[component];
        int value = predictor + m_random.Range(-(24 << precision), 24 << precision);
        value = value < low ? low : (value > high ? high : value);
        const int difference = value - predictor;
        predictor = value;
        int size = 0;
        while ((std::abs(difference) >> size) != 0) {
            ++size;
        }
        m_bits.PutCode(CodeOf(component == 0 ? kDcSizeLuminanceCodes : kDcSizeChrominanceCodes, 12, size));
        if (size > 0) {
            m_bits.Put(static_cast<uint32_t>(difference > 0 ? difference : difference + (1 << size) - 1),
                       size);
        }
        AcCoefficients(m_random.Range(0, 5), 3, false);
    }

    // Resets every DC predictor to 128 scaled by the precision. This is called at each slice
    // start, after every non-intra macroblock, and before an intra macroblock that follows a
    // non-intra or skipped one.
    void ResetDc()
    {
        m_dcPredictor[0] = m_dcPredictor[1] = m_dcPredictor[2] = 128 << m_stream.intraDcPrecision;
    }

    // Gives 6, 8 or 12 blocks for chroma formats 1, 2 and 3.
    int BlockCount() const { return 4 + (1 << m_stream.chromaFormat); }

    // Each macroblock_escape stands for 33 skipped addresses, so an increment of 40 is written as
    // one escape and then the code for 7. Non-intra P macroblocks without a forward vector reset
    // the vector predictors after writing.
    void Macroblock(int increment, int row, int column, bool intra, const Prediction& p, int pattern)
    {
        while (increment > 33) {
            m_bits.PutCode("00000001000"); // macroblock_escape
            increment -= 33;
        }
        m_bits.PutCode(CodeOf(kMbAddressIncrementCodes, 35, increment));
        const int flags = intra ? kMbIntra : (p.flags | (pattern != 0 ? kMbPattern : 0));
        const VlcCode* table = m_picture.codingType == 1
                                   ? kMbTypeICodes
                                   : (m_picture.codingType == 2 ? kMbTypePCodes : kMbTypeBCodes);
        const int tableSize = m_picture.codingType == 1 ? 2 : (m_picture.codingType == 2 ? 7 : 11);
        m_bits.PutCode(CodeOf(table, tableSize, flags));
        if ((flags & (kMbMotionForward | kMbMotionBackward)) != 0) {
            m_bits.Put(static_cast<uint32_t>(p.motionType), 2);
        }
        if (!FieldPicture() && (intra || pattern != 0)) {
            m_bits.Put(m_random.Range(0, 1), 1); // dct_type
        }
        if (intra) {
            if (!m_lastIntra) {
                ResetDc();
            }
            if (m_stream.concealmentVectors) {
                // A forward vector (with its field select in field pictures) into the predictors,
                // then the marker bit; it predicts nothing.
                Prediction concealment;
                concealment.motionType = FieldPicture() ? 1 : 2;
                concealment.vector[0][0][0] = m_random.Range(-20, 20);
                concealment.vector[0][0][1] = m_random.Range(-10, 10);
                concealment.fieldSelect[0][0] = m_random.Range(0, 1);
                WriteVectors(concealment, 0);
                m_bits.Put(1, 1);
            } else {
                std::memset(m_pmv, 0, sizeof(m_pmv));
            }
            for (int b = 0; b < BlockCount(); ++b) {
                IntraBlock(b < 4 ? 0 : 1 + (b & 1));
            }
            m_lastIntra = true;
            return;
        }
        m_lastIntra = false;
        ResetDc();
        for (int s = 0; s < 2; ++s) {
            if ((flags & (s == 0 ? kMbMotionForward : kMbMotionBackward)) != 0) {
                WriteVectors(p, s);
            }
        }
        if (m_picture.codingType == 2 && (flags & kMbMotionForward) == 0) {
            std::memset(m_pmv, 0, sizeof(m_pmv));
        }
        if (pattern != 0) {
            // The table codes the first six pattern bits; 4:2:2 and 4:4:4 add 2 or 6 plain bits.
            // In 4:2:2, pattern 0xFF is written as code 63 and then 3 in 2 bits. Block b is coded
            // when bit BlockCount() - 1 - b is set.
            const int extra = BlockCount() - 6;
            m_bits.PutCode(CodeOf(kCodedBlockPatternCodes, 64, pattern >> extra));
            m_bits.Put(static_cast<uint32_t>(pattern & ((1 << extra) - 1)), extra);
            for (int b = 0; b < BlockCount(); ++b) {
                if ((pattern & (1 << (BlockCount() - 1 - b))) != 0) {
                    AcCoefficients(m_random.Range(1, 3), 2, true);
                }
            }
        }
        (void)row;
        (void)column;
    }

    // The slice start code is row + 1. Each slice resets the DC and vector predictors and starts
    // its first address increment at 1.
    void Slice(int row)
    {
        m_bits.StartCode(row + 1);
        m_bits.Put(kQuantiserScaleCode, 5);
        m_bits.Put(0, 1); // extra_bit_slice
        ResetDc();
        std::memset(m_pmv, 0, sizeof(m_pmv));
        m_lastIntra = false;
        bool havePrevious = false; // a non-intra macroblock B skips may repeat
        Prediction previous;
        int increment = 1;
        for (int column = 0; column < m_mbWidth; ++column) {
            const bool edge = column == 0 || column == m_mbWidth - 1;
            const int type = m_picture.codingType;
            // Skipped macroblocks: P from the same-parity field (or the frame) at zero; B in the last
            // macroblock's directions with the vector predictors, from the frame or the
            // same-parity field.
            if (!edge && type != 1 && m_random.Chance(20)) {
                Prediction repeated;
                repeated.flags = previous.flags;
                repeated.motionType = FieldPicture() ? 1 : 2;
                for (int s = 0; s < 2; ++s) {
                    repeated.vector[0][s][0] = m_pmv[0][s][0];
                    repeated.vector[0][s][1] = m_pmv[0][s][1];
                    repeated.fieldSelect[0][s] = m_picture.parity;
                }
                if ((type == 2 && SameParityAvailable()) ||
                    (type == 3 && havePrevious && PredictionInside(repeated, row, column))) {
                    ++increment;
                    m_lastIntra = false;
                    if (type == 2) {
                        std::memset(m_pmv, 0, sizeof(m_pmv));
                    }
                    continue;
                }
            }
            if (type == 1 || m_random.Chance(6)) {
                Macroblock(increment, row, column, true, Prediction{}, 0);
                havePrevious = false;
                increment = 1;
                continue;
            }
            const int full = (1 << BlockCount()) - 1;
            // About 60% of non-intra macroblocks get a random non-empty coded block pattern; the
            // rest code no blocks.
            int pattern = m_random.Chance(60) ? m_random.Range(1, full) : 0;
            int flags = 0;
            if (type == 2) {
                // Forward prediction, or (with a pattern) none: zero from the same-parity field.
                flags = pattern != 0 && SameParityAvailable() && m_random.Chance(15) ? 0 : kMbMotionForward;
            } else {
                const int pick = m_random.Range(0, 2);
                flags = pick == 0 ? kMbMotionForward
                                  : (pick == 1 ? kMbMotionBackward : kMbMotionForward | kMbMotionBackward);
            }
            Prediction p = flags != 0 ? ChoosePrediction(flags, row, column) : Prediction{};
            Macroblock(increment, row, column, false, p, pattern);
            increment = 1;
            // A skip may only repeat the previous macroblock in B pictures; an intra macroblock
            // clears this again.
            havePrevious = type == 3;
            previous = p;
        }
    }

    Mpeg2WriterStream m_stream;
    WriterRandom m_random;
    int m_mbWidth;
    int m_mbHeight;
    Mpeg2BitWriter m_bits;
    PictureState m_picture;
    int m_pmv[2][2][2] = {};
    int m_dcPredictor[3] = {};
    bool m_lastIntra = false;
};

} // namespace

// secondFieldType 0 keeps the first field's coding type for the second field of a field pair.
Mpeg2WriterFrame Mpeg2Frame(bool fieldPictures, int codingType, int motionType, int temporalReference,
                            int secondFieldType)
{
    return {.fieldPictures = fieldPictures,
            .codingType = codingType,
            .secondFieldType = secondFieldType,
            .motionType = motionType,
            .temporalReference = temporalReference};
}

std::vector<Mpeg2WriterFrame> Mpeg2FieldGroup(bool fields, int firstMotion, int secondMotion, int iMotion,
                                              int secondIType)
{
    return {Mpeg2Frame(fields, 1, iMotion, 0, secondIType), Mpeg2Frame(fields, 2, firstMotion, 3),
            Mpeg2Frame(fields, 3, secondMotion, 1),         Mpeg2Frame(fields, 3, firstMotion, 2),
            Mpeg2Frame(fields, 2, secondMotion, 6),         Mpeg2Frame(fields, 3, firstMotion, 4),
            Mpeg2Frame(fields, 3, secondMotion, 5)};
}

// Each output element holds one frame, and for field pairs both fields; the first element also
// begins with the sequence header. key follows the first field's coding type.
std::vector<EncodedPicture> WriteMpeg2TestStream(const Mpeg2WriterStream& stream,
                                                 const std::vector<Mpeg2WriterFrame>& frames)
{
    StreamWriter writer(stream);
    std::vector<EncodedPicture> out;
    bool haveAnchor = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Mpeg2WriterFrame& frame = frames[i];
        if (i == 0) {
            writer.SequenceHeader();
        }
        PictureState picture;
        picture.codingType = frame.codingType;
        picture.motionType = frame.motionType;
        picture.haveForwardAnchor = haveAnchor;
        if (!frame.fieldPictures) {
            picture.structure = 3;
            writer.Picture(picture, frame.temporalReference);
        } else {
            // The first field is the top field when topFieldFirst is set. The second field takes
            // the other structure and parity and may switch to secondFieldType.
            picture.structure = stream.topFieldFirst ? 1 : 2;
            picture.parity = stream.topFieldFirst ? 0 : 1;
            writer.Picture(picture, frame.temporalReference);
            picture.structure = 3 - picture.structure;
            picture.parity = 1 - picture.parity;
            picture.secondField = true;
            if (frame.secondFieldType != 0) {
                picture.codingType = frame.secondFieldType;
            }
            writer.Picture(picture, frame.temporalReference);
        }
        // Updated after the frame is written, so the first frame's second field still sees no
        // forward anchor.
        haveAnchor = haveAnchor || frame.codingType != 3;
        EncodedPicture coded;
        coded.data = writer.Take();
        coded.key = frame.codingType == 1;
        out.push_back(std::move(coded));
    }
    return out;
}

} // namespace reelo::test
