#include "codecs/mpeg2/mpeg2_picture.h"

#include "codecs/bits/bit_reader.h"
#include "codecs/mpeg/inverse_dct.h"
#include "codecs/mpeg/motion_compensation.h"
#include "codecs/mpeg2/mpeg2_blocks.h"
#include "codecs/mpeg2/mpeg2_tables.h"

#include <cstddef>
#include <cstring>

void Mpeg2FrameStore::Allocate(const Mpeg2SequenceParameters& sequence)
{
    lumaWidth = sequence.mbWidth * 16;
    lumaHeight = sequence.mbHeight * 16;
    chromaWidth = sequence.chromaFormat == 3 ? lumaWidth : lumaWidth / 2;
    chromaHeight = sequence.chromaFormat == 1 ? lumaHeight / 2 : lumaHeight;
    y.assign(static_cast<size_t>(lumaWidth) * lumaHeight, 0);
    cb.assign(static_cast<size_t>(chromaWidth) * chromaHeight, 0);
    cr.assign(static_cast<size_t>(chromaWidth) * chromaHeight, 0);
}

namespace {

struct SliceState {
    const Mpeg2SequenceParameters& sequence;
    const Mpeg2PictureParameters& picture;
    const Mpeg2QuantiserMatrices& matrices;
    const Mpeg2MacroblockTables& codes;
    Mpeg2FrameStore& store;
    const Mpeg2FrameStore* references[2]; // forward (older anchor), backward (newer anchor)
    Mpeg2BlockSettings blocks;            // the quantiser scale changes with the macroblocks
    int dcPredictor[3] = {};
    int lastIntraAddress = -2;
    int vectorPredictor[2][2][2] = {}; // [first, second][forward, backward][horizontal, vertical]
    // The directions of the last macroblock, repeated by skipped macroblocks of B pictures.
    int lastType = 0;
    // Field pictures: the parity written (0 top, 1 bottom) and whether the frame's other field
    // was decoded before this one (the second field of a P frame predicts from it).
    bool fieldPicture = false;
    int parity = 0;
    bool secondField = false;
};

// motion_type: frame pictures 1 field, 2 frame, 3 dual prime; field pictures 1 field, 2 16x8,
// 3 dual prime.
constexpr int kFieldMotion = 1;
constexpr int kFrameMotion = 2;
constexpr int k16x8Motion = 2;
constexpr int kDualPrimeMotion = 3;

// One motion vector component (7.6.3.1): motion_code and motion_residual, added to the predictor
// and wrapped into the range of f_code. kVlcInvalid when the code is no code word.
int ReadVectorComponent(CBitReader& reader, const SliceState& slice, int fCode, int predictor)
{
    const int code = Mpeg2DecodeCode(reader, slice.codes.motionCode);
    if (code == kVlcInvalid || fCode < 1 || fCode > 9) {
        return kVlcInvalid;
    }
    const int rSize = fCode - 1;
    const int f = 1 << rSize;
    int delta = 0;
    if (code != 0) {
        const int residual = rSize > 0 ? static_cast<int>(reader.ReadBits(rSize)) : 0;
        const int magnitude = ((code < 0 ? -code : code) - 1) * f + residual + 1;
        delta = code < 0 ? -magnitude : magnitude;
    }
    int vector = predictor + delta;
    const int low = -16 * f;
    const int high = 16 * f - 1;
    const int range = 32 * f;
    if (vector < low) {
        vector += range;
    } else if (vector > high) {
        vector -= range;
    }
    return vector;
}

// Reads the vectors of direction s for the motion type into the predictors and vector[r][s]
// (7.6.3). Frame pictures: frame motion reads one frame vector, field motion two field vectors
// and dual prime one, whose vertical parts are predicted from half the frame predictor. Field
// pictures: field motion and dual prime read one vector, 16x8 motion two. Dual prime has no
// field select and a dmvector after each part (into dmv).
bool ReadVectors(CBitReader& reader, SliceState& slice, int s, int motionType, int vector[2][2][2],
                 int fieldSelect[2][2], int dmv[2])
{
    const Mpeg2PictureParameters& picture = slice.picture;
    const int fullPel = s == 0 ? picture.fullPelForwardVector : picture.fullPelBackwardVector;
    int(&pmv)[2][2][2] = slice.vectorPredictor;
    if (!slice.fieldPicture && motionType == kFrameMotion) {
        for (int t = 0; t < 2; ++t) {
            const int predictor = pmv[0][s][t];
            const int v = ReadVectorComponent(reader, slice, picture.fCode[s][t], predictor);
            if (v == kVlcInvalid) {
                return false;
            }
            pmv[0][s][t] = pmv[1][s][t] = v;
            vector[0][s][t] = fullPel != 0 ? v * 2 : v; // MPEG-1 full-sample vectors
        }
        return true;
    }
    const bool framePicture = !slice.fieldPicture;
    const bool dualPrime = motionType == kDualPrimeMotion;
    const int count = (framePicture ? motionType == kFieldMotion : motionType == k16x8Motion) ? 2 : 1;
    for (int r = 0; r < count; ++r) {
        if (!dualPrime) {
            fieldSelect[r][s] = static_cast<int>(reader.ReadBits(1));
        }
        const int h = ReadVectorComponent(reader, slice, picture.fCode[s][0], pmv[r][s][0]);
        if (h == kVlcInvalid) {
            return false;
        }
        if (dualPrime) {
            dmv[0] = Mpeg2DecodeCode(reader, slice.codes.dmvector);
        }
        const int v = ReadVectorComponent(reader, slice, picture.fCode[s][1],
                                          framePicture ? pmv[r][s][1] >> 1 : pmv[r][s][1]);
        if (v == kVlcInvalid) {
            return false;
        }
        if (dualPrime) {
            dmv[1] = Mpeg2DecodeCode(reader, slice.codes.dmvector);
            if (dmv[0] == kVlcInvalid || dmv[1] == kVlcInvalid) {
                return false;
            }
        }
        pmv[r][s][0] = h;
        pmv[r][s][1] = framePicture ? v * 2 : v;
        vector[r][s][0] = h;
        vector[r][s][1] = v;
    }
    if (count == 1) {
        pmv[1][s][0] = pmv[0][s][0];
        pmv[1][s][1] = pmv[0][s][1];
    }
    return true;
}

// Predicts one block of a plane: from reference plane (step `step`, extent width x height) at
// (x, y) samples plus the half-sample vector, into the destination; positions are limited so
// that nothing outside the reference is read.
__attribute__((always_inline)) inline void PredictPlaneBlock(BYTE* destination, int destinationStep,
                                                             const BYTE* reference, int step, int width,
                                                             int height, int x, int y, int vx, int vy,
                                                             int blockWidth, int blockHeight, bool average)
{
    const int px = LimitHalfSamplePosition(2 * x + vx, blockWidth, width, 0);
    const int py = LimitHalfSamplePosition(2 * y + vy, blockHeight, height, 0);
    const BYTE* source = reference + static_cast<ptrdiff_t>(py >> 1) * step + (px >> 1);
    // A half-sample position on the last row or column reads one sample more; keep it inside.
    const int halfX = (px & 1) != 0 && (px >> 1) + blockWidth < width ? 1 : 0;
    const int halfY = (py & 1) != 0 && (py >> 1) + blockHeight < height ? 1 : 0;
    if (average) {
        AveragePredictBlock(destination, destinationStep, source, step, blockWidth, blockHeight, halfX, halfY,
                            0);
    } else {
        PredictBlock(destination, destinationStep, source, step, blockWidth, blockHeight, halfX, halfY, 0);
    }
}

int HalveTowardZero(int value)
{
    return value / 2;
}

// Predicts `height` luma lines (and the chroma lines they cover) of the macroblock in column
// `column`: destination lines destinationRow.. of the picture (lineStep 1: frame lines; 2: lines
// of the field of destinationParity) from the reference frame (lineStep 1) or its field of
// referenceParity (lineStep 2), displaced by the half-sample vector (vx, vy) in the units of
// those lines. Chroma vectors are halved toward zero where chroma is subsampled.
__attribute__((always_inline)) inline void PredictRegion(SliceState& slice, const Mpeg2FrameStore& reference,
                                                         int referenceParity, int destinationParity,
                                                         int lineStep, int column, int destinationRow,
                                                         int height, int vx, int vy, bool average)
{
    Mpeg2FrameStore& store = slice.store;
    const int fieldShift = lineStep >> 1; // a field has half the frame's lines
    const int chromaShiftX = slice.sequence.chromaFormat == 3 ? 0 : 1;
    const int chromaShiftY = slice.sequence.chromaFormat == 1 ? 1 : 0;
    PredictPlaneBlock(
        store.y.data() +
            (static_cast<size_t>(destinationParity) + static_cast<size_t>(lineStep) * destinationRow) *
                store.lumaWidth +
            column * 16,
        lineStep * store.lumaWidth,
        reference.y.data() + static_cast<size_t>(referenceParity) * reference.lumaWidth,
        lineStep * reference.lumaWidth, reference.lumaWidth, reference.lumaHeight >> fieldShift, column * 16,
        destinationRow, vx, vy, 16, height, average);
    const int chromaWidth = 16 >> chromaShiftX;
    const int chromaHeight = height >> chromaShiftY;
    const int chromaRow = destinationRow >> chromaShiftY;
    const int cvx = chromaShiftX != 0 ? HalveTowardZero(vx) : vx;
    const int cvy = chromaShiftY != 0 ? HalveTowardZero(vy) : vy;
    for (int c = 0; c < 2; ++c) {
        BYTE* plane = (c == 0 ? store.cb : store.cr).data();
        const BYTE* source = (c == 0 ? reference.cb : reference.cr).data();
        PredictPlaneBlock(
            plane +
                (static_cast<size_t>(destinationParity) + static_cast<size_t>(lineStep) * chromaRow) *
                    store.chromaWidth +
                column * chromaWidth,
            lineStep * store.chromaWidth,
            source + static_cast<size_t>(referenceParity) * reference.chromaWidth,
            lineStep * reference.chromaWidth, reference.chromaWidth, reference.chromaHeight >> fieldShift,
            column * chromaWidth, chromaRow, cvx, cvy, chromaWidth, chromaHeight, average);
    }
}

// The vector of dual prime's opposite-parity prediction (7.6.3.6): the decoded vector scaled by
// the field distance m over 2 (halves rounded away from zero), plus the dmvector, plus the
// vertical correction e for the half line between the fields.
void DualPrimeVector(const int decoded[2], const int dmv[2], int m, int e, int out[2])
{
    for (int t = 0; t < 2; ++t) {
        out[t] = ((decoded[t] * m + (decoded[t] > 0 ? 1 : 0)) >> 1) + dmv[t];
    }
    out[1] += e;
}

// The frame holding the reference field of direction s that field_select picks in a field
// picture: the second field of a P frame takes the field of the other parity from its own first
// field, every other field from the anchors.
const Mpeg2FrameStore* FieldReference(const SliceState& slice, int s, int select)
{
    if (s == 0 && slice.secondField && slice.picture.pictureCodingType == 2 && select != slice.parity) {
        return &slice.store;
    }
    return slice.references[s];
}

// Motion-compensated prediction of the macroblock at (row, column) into the current store.
void PredictMacroblock(SliceState& slice, int row, int column, int type, int motionType,
                       const int vector[2][2][2], const int fieldSelect[2][2], const int dmv[2])
{
    bool average = false;
    for (int s = 0; s < 2; ++s) {
        if ((type & (s == 0 ? kMbMotionForward : kMbMotionBackward)) == 0) {
            continue;
        }
        if (!slice.fieldPicture) {
            if (slice.references[s] == nullptr) {
                continue;
            }
            const Mpeg2FrameStore& reference = *slice.references[s];
            if (motionType == kFrameMotion) {
                PredictRegion(slice, reference, 0, 0, 1, column, row * 16, 16, vector[0][s][0],
                              vector[0][s][1], average);
            } else if (motionType == kFieldMotion) {
                // Field r of the macroblock from field fieldSelect[r][s] of the reference.
                for (int r = 0; r < 2; ++r) {
                    PredictRegion(slice, reference, fieldSelect[r][s], r, 2, column, row * 8, 8,
                                  vector[r][s][0], vector[r][s][1], average);
                }
            } else {
                // Dual prime: each field the mean of the same-parity field (decoded vector) and the
                // other field (derived vector). The field distances depend on the field order.
                const int topFieldFirst = slice.picture.topFieldFirst != 0 ? 1 : 0;
                for (int r = 0; r < 2; ++r) {
                    int derived[2];
                    const int m = (r == 0) == (topFieldFirst != 0) ? 1 : 3;
                    DualPrimeVector(vector[0][s], dmv, m, r == 0 ? -1 : 1, derived);
                    PredictRegion(slice, reference, r, r, 2, column, row * 8, 8, vector[0][s][0],
                                  vector[0][s][1], average);
                    PredictRegion(slice, reference, 1 - r, r, 2, column, row * 8, 8, derived[0], derived[1],
                                  true);
                }
            }
            average = true;
            continue;
        }
        if (motionType == kFieldMotion) {
            const Mpeg2FrameStore* reference = FieldReference(slice, s, fieldSelect[0][s]);
            if (reference != nullptr) {
                PredictRegion(slice, *reference, fieldSelect[0][s], slice.parity, 2, column, row * 16, 16,
                              vector[0][s][0], vector[0][s][1], average);
            }
        } else if (motionType == k16x8Motion) {
            for (int r = 0; r < 2; ++r) {
                const Mpeg2FrameStore* reference = FieldReference(slice, s, fieldSelect[r][s]);
                if (reference != nullptr) {
                    PredictRegion(slice, *reference, fieldSelect[r][s], slice.parity, 2, column,
                                  row * 16 + 8 * r, 8, vector[r][s][0], vector[r][s][1], average);
                }
            }
        } else {
            // Dual prime: the same-parity field and the nearer field of the other parity (one
            // field apart: m = 1).
            int derived[2];
            DualPrimeVector(vector[0][s], dmv, 1, slice.parity == 0 ? -1 : 1, derived);
            bool predicted = average;
            const Mpeg2FrameStore* same = FieldReference(slice, s, slice.parity);
            if (same != nullptr) {
                PredictRegion(slice, *same, slice.parity, slice.parity, 2, column, row * 16, 16,
                              vector[0][s][0], vector[0][s][1], predicted);
                predicted = true;
            }
            const Mpeg2FrameStore* other = FieldReference(slice, s, 1 - slice.parity);
            if (other != nullptr) {
                PredictRegion(slice, *other, 1 - slice.parity, slice.parity, 2, column, row * 16, 16,
                              derived[0], derived[1], predicted);
            }
        }
        average = true;
    }
}

// Decodes the blocks of a macroblock (intra: written; else added to the prediction in place).
bool DecodeBlocks(CMpeg2BitReader& reader, SliceState& slice, int row, int column, bool intra, int dctType,
                  int pattern)
{
    const Mpeg2SequenceParameters& sequence = slice.sequence;
    Mpeg2FrameStore& store = slice.store;
    alignas(16) short block[64];
    // One window over the blocks of the macroblock, handed back to the reader at the end.
    CMpeg2BitWindow window(reader);
    const int blockCount = 4 + sequence.chromaBlockCount;
    auto decode = [&](int index, int component) {
        if (intra) {
            return Mpeg2DecodeIntraBlock(window, slice.blocks, component, &slice.dcPredictor[component],
                                         block);
        }
        if ((pattern & (1 << (blockCount - 1 - index))) == 0) {
            return false; // not coded
        }
        return Mpeg2DecodeNonIntraBlock(window, slice.blocks, component, block);
    };
    auto put = [&](BYTE* at, int step) {
        if (intra) {
            InverseDctPutBlock8x8(block, at, step);
        } else {
            InverseDctAddBlock8x8(block, at, step);
        }
    };
    // A field picture's macroblock covers every other line of the frame store.
    const int lineStep = slice.fieldPicture ? 2 : 1;
    const int lumaStep = lineStep * store.lumaWidth;
    BYTE* luma = store.y.data() + static_cast<size_t>(slice.parity) * store.lumaWidth +
                 static_cast<size_t>(row) * 16 * lumaStep + column * 16;
    for (int b = 0; b < 4; ++b) {
        if (!decode(b, 0)) {
            if (intra || window.IsOverrun() || (pattern & (1 << (blockCount - 1 - b))) != 0) {
                return false;
            }
            continue;
        }
        put(dctType != 0 ? luma + (b >> 1) * lumaStep + (b & 1) * 8
                         : luma + (b >> 1) * 8 * lumaStep + (b & 1) * 8,
            dctType != 0 ? 2 * lumaStep : lumaStep);
    }
    // Chroma blocks alternate Cb, Cr; the j-th of a component lies in column j / 2 and row j % 2 of
    // the macroblock's chroma blocks (one block for 4:2:0, a column of two for 4:2:2, 2 x 2 for
    // 4:4:4). Field DCT reorders the rows of 4:2:2 and 4:4:4 chroma as it does luma.
    const int chromaStep = lineStep * store.chromaWidth;
    const int blockWidth = sequence.chromaFormat == 3 ? 16 : 8;
    const int blockHeight = sequence.chromaFormat == 1 ? 8 : 16;
    const bool fieldChroma = dctType != 0 && sequence.chromaFormat != 1;
    for (int c = 0; c < sequence.chromaBlockCount; ++c) {
        const int component = 1 + (c & 1);
        const int j = c >> 1;
        if (!decode(4 + c, component)) {
            if (intra || window.IsOverrun() || (pattern & (1 << (blockCount - 5 - c))) != 0) {
                return false;
            }
            continue;
        }
        BYTE* plane = component == 1 ? store.cb.data() : store.cr.data();
        BYTE* origin = plane + static_cast<size_t>(slice.parity) * store.chromaWidth +
                       static_cast<size_t>(row) * blockHeight * chromaStep + column * blockWidth +
                       (j >> 1) * 8;
        put(fieldChroma ? origin + (j & 1) * chromaStep : origin + (j & 1) * 8 * chromaStep,
            fieldChroma ? 2 * chromaStep : chromaStep);
    }
    window.HandBack(reader);
    return !reader.IsOverrun();
}

void ResetDcPredictors(SliceState& slice)
{
    const int reset = slice.picture.DcReset();
    slice.dcPredictor[0] = slice.dcPredictor[1] = slice.dcPredictor[2] = reset;
}

// A skipped macroblock (7.6.6): P pictures copy the co-located samples (zero vector) and reset the
// vector predictors; B pictures predict in the last macroblock's directions with the vector
// predictors. Frame pictures use frame prediction, field pictures the field of their own parity.
void SkipMacroblock(SliceState& slice, int row, int column)
{
    ResetDcPredictors(slice);
    if (slice.picture.pictureCodingType == 2) {
        std::memset(slice.vectorPredictor, 0, sizeof(slice.vectorPredictor));
        const int zero[2][2][2] = {};
        const int ownField[2][2] = {{slice.parity, 0}, {0, 0}};
        const int noDmv[2] = {};
        PredictMacroblock(slice, row, column, kMbMotionForward,
                          slice.fieldPicture ? kFieldMotion : kFrameMotion, zero, ownField, noDmv);
    } else if (slice.picture.pictureCodingType == 3) {
        // The directions of the last macroblock with the vector predictors as vectors: frame
        // prediction, or in field pictures prediction from the field of the same parity.
        int vector[2][2][2] = {};
        for (int dir = 0; dir < 2; ++dir) {
            const int fullPel =
                dir == 0 ? slice.picture.fullPelForwardVector : slice.picture.fullPelBackwardVector;
            for (int t = 0; t < 2; ++t) {
                vector[0][dir][t] = slice.vectorPredictor[0][dir][t] * (fullPel != 0 ? 2 : 1);
            }
        }
        const int ownField[2][2] = {{slice.parity, slice.parity}, {0, 0}};
        const int noDmv[2] = {};
        PredictMacroblock(slice, row, column, slice.lastType,
                          slice.fieldPicture ? kFieldMotion : kFrameMotion, vector, ownField, noDmv);
    }
}

bool DecodeMacroblock(CMpeg2BitReader& reader, SliceState& slice, int address, int row, int column)
{
    const Mpeg2SequenceParameters& sequence = slice.sequence;
    const Mpeg2PictureParameters& picture = slice.picture;
    const CMpeg2CodeTable<6>& typeTable =
        picture.pictureCodingType == 1
            ? slice.codes.typeI
            : (picture.pictureCodingType == 2 ? slice.codes.typeP : slice.codes.typeB);
    const int type = Mpeg2DecodeCode(reader, typeTable);
    if (type == kVlcInvalid) {
        return false;
    }
    const bool intra = (type & kMbIntra) != 0;
    const bool fieldPicture = slice.fieldPicture;
    int motionType = fieldPicture ? kFieldMotion : kFrameMotion;
    if ((type & (kMbMotionForward | kMbMotionBackward)) != 0 &&
        (fieldPicture || (sequence.mpeg2 && picture.framePredFrameDct == 0))) {
        motionType = static_cast<int>(reader.ReadBits(2));
        // 0 is reserved; dual prime only predicts forward, in P pictures.
        if (motionType == 0 || (motionType == kDualPrimeMotion &&
                                (picture.pictureCodingType != 2 || (type & kMbMotionBackward) != 0))) {
            return false;
        }
    }
    int dctType = 0;
    if (!fieldPicture && sequence.mpeg2 && picture.framePredFrameDct == 0 &&
        (intra || (type & kMbPattern) != 0)) {
        dctType = static_cast<int>(reader.ReadBits(1));
    }
    if ((type & kMbQuant) != 0) {
        SetMpeg2QuantiserScale(&slice.blocks,
                               QuantiserScale(static_cast<int>(reader.ReadBits(5)), picture.qScaleType != 0));
    }
    if (intra) {
        if (address - slice.lastIntraAddress > 1) {
            ResetDcPredictors(slice);
        }
        slice.lastIntraAddress = address;
        if (picture.concealmentMotionVectors != 0) {
            int vector[2][2][2] = {};
            int fieldSelect[2][2] = {};
            int dmv[2] = {};
            if (!ReadVectors(reader, slice, 0, fieldPicture ? kFieldMotion : kFrameMotion, vector,
                             fieldSelect, dmv)) {
                return false;
            }
            reader.SkipBits(1); // marker_bit
        } else {
            std::memset(slice.vectorPredictor, 0, sizeof(slice.vectorPredictor));
        }
        slice.lastType = 0;
        return DecodeBlocks(reader, slice, row, column, true, dctType, 0);
    }
    ResetDcPredictors(slice);
    int vector[2][2][2] = {};
    int fieldSelect[2][2] = {};
    int dmv[2] = {};
    for (int s = 0; s < 2; ++s) {
        if ((type & (s == 0 ? kMbMotionForward : kMbMotionBackward)) != 0 &&
            !ReadVectors(reader, slice, s, motionType, vector, fieldSelect, dmv)) {
            return false;
        }
    }
    int predictionType = type;
    if (picture.pictureCodingType == 2 && (type & kMbMotionForward) == 0) {
        std::memset(slice.vectorPredictor, 0, sizeof(slice.vectorPredictor));
        predictionType |= kMbMotionForward; // zero vector: frame prediction, or the own field
        motionType = fieldPicture ? kFieldMotion : kFrameMotion;
        fieldSelect[0][0] = slice.parity;
    }
    int pattern = 0;
    if ((type & kMbPattern) != 0) {
        pattern = Mpeg2DecodeCode(reader, slice.codes.codedBlockPattern);
        if (pattern == kVlcInvalid) {
            return false;
        }
        if (sequence.chromaFormat == 2) {
            pattern = (pattern << 2) | static_cast<int>(reader.ReadBits(2));
        } else if (sequence.chromaFormat == 3) {
            pattern = (pattern << 6) | static_cast<int>(reader.ReadBits(6));
        }
    }
    PredictMacroblock(slice, row, column, predictionType, motionType, vector, fieldSelect, dmv);
    slice.lastType = predictionType;
    return DecodeBlocks(reader, slice, row, column, false, dctType, pattern);
}

// A macroblock address with its row and column, moved on without a division per macroblock.
struct MacroblockPlace {
    int address;
    int row;
    int column;
    void Advance(int by, int width)
    {
        address += by;
        column += by;
        if (column >= width) {
            row = address / width;
            column = address - row * width;
        }
    }
};

enum class SliceOutcome {
    Whole,
    Damaged,
    LastMacroblock,        // the picture's last macroblock was decoded (endAtPictureEnd only)
    FirstIncrementInvalid, // nothing of the slice was decoded
    FirstAddressOutside,
};

SliceOutcome DecodeSlice(CMpeg2BitReader& reader, SliceState& slice, int verticalPosition,
                         bool endAtPictureEnd)
{
    const Mpeg2SequenceParameters& sequence = slice.sequence;
    if (sequence.verticalSize > 2800) {
        reader.SkipBits(3); // slice_vertical_position_extension
    }
    SetMpeg2QuantiserScale(
        &slice.blocks, QuantiserScale(static_cast<int>(reader.ReadBits(5)), slice.picture.qScaleType != 0));
    if (sequence.mpeg2 && reader.PeekBits(1) != 0) {
        reader.SkipBits(9); // intra_slice_flag, intra_slice, reserved_bits
    }
    while (reader.ReadBits(1) != 0 && !reader.IsOverrun()) {
        reader.SkipBits(8); // extra_information_slice
    }
    ResetDcPredictors(slice);
    std::memset(slice.vectorPredictor, 0, sizeof(slice.vectorPredictor));
    slice.lastIntraAddress = -2;
    slice.lastType = 0;
    const int total = sequence.mbWidth * (slice.fieldPicture ? sequence.mbHeight / 2 : sequence.mbHeight);
    const int address = (verticalPosition - 1) * sequence.mbWidth - 1;
    MacroblockPlace place{address, verticalPosition - 1, -1};
    bool first = true;
    while (reader.PeekBits(23) != 0 && !reader.IsOverrun()) {
        int increment = 0;
        for (;;) {
            const int value = Mpeg2DecodeCode(reader, slice.codes.addressIncrement);
            if (value == kMbAddressEscape) {
                increment += 33;
            } else if (value == kMbAddressStuffing) {
                continue;
            } else if (value == kVlcInvalid) {
                return first ? SliceOutcome::FirstIncrementInvalid : SliceOutcome::Damaged;
            } else {
                increment += value;
                break;
            }
        }
        if (place.address + increment >= total) {
            return first ? SliceOutcome::FirstAddressOutside : SliceOutcome::Damaged;
        }
        // Macroblocks left out inside a slice are skipped ones (none before the first).
        if (first) {
            place.Advance(increment, sequence.mbWidth);
        } else {
            for (place.Advance(1, sequence.mbWidth); --increment > 0; place.Advance(1, sequence.mbWidth)) {
                SkipMacroblock(slice, place.row, place.column);
            }
        }
        first = false;
        if (!DecodeMacroblock(reader, slice, place.address, place.row, place.column)) {
            return SliceOutcome::Damaged;
        }
        if (endAtPictureEnd && place.address == total - 1) {
            return SliceOutcome::LastMacroblock;
        }
    }
    return SliceOutcome::Whole;
}

bool StoreFits(const Mpeg2FrameStore& store, const Mpeg2SequenceParameters& sequence)
{
    return store.lumaWidth == sequence.mbWidth * 16 && store.lumaHeight == sequence.mbHeight * 16 &&
           store.chromaHeight == (sequence.chromaFormat == 1 ? store.lumaHeight / 2 : store.lumaHeight) &&
           store.chromaWidth == (sequence.chromaFormat == 3 ? store.lumaWidth : store.lumaWidth / 2) &&
           store.y.size() == static_cast<size_t>(store.lumaWidth) * store.lumaHeight &&
           store.cb.size() == static_cast<size_t>(store.chromaWidth) * store.chromaHeight &&
           store.cr.size() == store.cb.size();
}

// The slices from the start code at data + position on, up to the first code that is no slice.
Mpeg2PictureResult DecodeSlices(const BYTE* data, int size, int position, SliceState& slice,
                                Mpeg2PictureReport* report)
{
    Mpeg2PictureReport details;
    details.endAtPictureEnd = report != nullptr && report->endAtPictureEnd;
    int code = 0;
    int at = Mpeg2FindStartCode(data, size, position, &code);
    while (code >= kMpeg2FirstSliceCode && code <= kMpeg2LastSliceCode) {
        int nextCode = 0;
        const int next = Mpeg2FindStartCode(data, size, at + 4, &nextCode);
        CMpeg2BitReader reader(data + at + 4, static_cast<SIZE_T>(next - at - 4));
        const SliceOutcome outcome = DecodeSlice(reader, slice, code, details.endAtPictureEnd);
        ++details.slices;
        details.lastSliceDamaged = outcome != SliceOutcome::Whole && outcome != SliceOutcome::LastMacroblock;
        details.damagedSlices += details.lastSliceDamaged ? 1 : 0;
        if (details.endAtPictureEnd && outcome == SliceOutcome::LastMacroblock) {
            details.end = Mpeg2PictureEnd::LastMacroblock;
            break;
        }
        if (details.endAtPictureEnd && outcome == SliceOutcome::FirstIncrementInvalid) {
            details.end = Mpeg2PictureEnd::FirstIncrementInvalid;
            break;
        }
        if (details.endAtPictureEnd && outcome == SliceOutcome::FirstAddressOutside) {
            details.end = Mpeg2PictureEnd::FirstAddressOutside;
            break;
        }
        at = next;
        code = nextCode;
    }
    if (report != nullptr) {
        *report = details;
    }
    return details.damagedSlices > 0 ? Mpeg2PictureResult::Damaged : Mpeg2PictureResult::Ok;
}

SliceState StartSlices(const Mpeg2SequenceParameters& sequence, const Mpeg2PictureParameters& picture,
                       const Mpeg2QuantiserMatrices& matrices, Mpeg2FrameStore* store,
                       const Mpeg2FrameStore* forward, const Mpeg2FrameStore* backward)
{
    return SliceState{sequence,
                      picture,
                      matrices,
                      GetMpeg2MacroblockTables(),
                      *store,
                      {forward, backward},
                      MakeMpeg2BlockSettings(sequence, picture, matrices, 0)};
}

} // namespace

Mpeg2PictureResult Mpeg2DecodeFramePicture(const BYTE* data, int size, int position,
                                           const Mpeg2SequenceParameters& sequence,
                                           const Mpeg2PictureParameters& picture,
                                           const Mpeg2QuantiserMatrices& matrices, Mpeg2FrameStore* store,
                                           const Mpeg2FrameStore* forward, const Mpeg2FrameStore* backward,
                                           Mpeg2PictureReport* report)
{
    if (picture.pictureStructure != 3 || picture.pictureCodingType < 1 || picture.pictureCodingType > 3 ||
        !StoreFits(*store, sequence)) {
        return Mpeg2PictureResult::Unsupported;
    }
    // The references a picture type uses must be there and of the picture's geometry.
    if ((picture.pictureCodingType >= 2 && (forward == nullptr || !StoreFits(*forward, sequence))) ||
        (picture.pictureCodingType == 3 && (backward == nullptr || !StoreFits(*backward, sequence)))) {
        return Mpeg2PictureResult::Unsupported;
    }
    SliceState slice = StartSlices(sequence, picture, matrices, store, forward, backward);
    return DecodeSlices(data, size, position, slice, report);
}

Mpeg2PictureResult Mpeg2DecodeFieldPicture(const BYTE* data, int size, int position,
                                           const Mpeg2SequenceParameters& sequence,
                                           const Mpeg2PictureParameters& picture,
                                           const Mpeg2QuantiserMatrices& matrices, Mpeg2FrameStore* store,
                                           const Mpeg2FrameStore* forward, const Mpeg2FrameStore* backward,
                                           bool secondField, Mpeg2PictureReport* report)
{
    if ((picture.pictureStructure != 1 && picture.pictureStructure != 2) || picture.pictureCodingType < 1 ||
        picture.pictureCodingType > 3 || !sequence.mpeg2 || sequence.mbHeight % 2 != 0 ||
        !StoreFits(*store, sequence)) {
        return Mpeg2PictureResult::Unsupported;
    }
    // A P field needs the older frame unless it is a second field (whose first field may stand in
    // for every reference); a B field needs both anchors.
    const bool needsForward =
        picture.pictureCodingType == 3 || (picture.pictureCodingType == 2 && !secondField);
    if ((needsForward && forward == nullptr) ||
        (picture.pictureCodingType >= 2 && forward != nullptr && !StoreFits(*forward, sequence)) ||
        (picture.pictureCodingType == 3 && (backward == nullptr || !StoreFits(*backward, sequence)))) {
        return Mpeg2PictureResult::Unsupported;
    }
    SliceState slice = StartSlices(sequence, picture, matrices, store, forward, backward);
    slice.fieldPicture = true;
    slice.parity = picture.pictureStructure == 2 ? 1 : 0;
    slice.secondField = secondField;
    if (picture.pictureCodingType == 1) {
        slice.references[0] = slice.references[1] = nullptr;
    }
    return DecodeSlices(data, size, position, slice, report);
}

Mpeg2PictureResult Mpeg2DecodeIntraPicture(const BYTE* data, int size, int position,
                                           const Mpeg2SequenceParameters& sequence,
                                           const Mpeg2PictureParameters& picture,
                                           const Mpeg2QuantiserMatrices& matrices, Mpeg2FrameStore* store)
{
    if (picture.pictureCodingType != 1) {
        return Mpeg2PictureResult::Unsupported;
    }
    return Mpeg2DecodeFramePicture(data, size, position, sequence, picture, matrices, store, nullptr,
                                   nullptr);
}
