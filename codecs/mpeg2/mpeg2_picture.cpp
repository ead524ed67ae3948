#include "codecs/mpeg2/mpeg2_picture.h"

#include "codecs/bits/bit_reader.h"
#include "codecs/mpeg/inverse_dct.h"
#include "codecs/mpeg2/mpeg2_tables.h"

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
    const Mpeg2VlcTables& tables;
    Mpeg2FrameStore& store;
    int quantiserScale = 0;
    int dcPredictor[3] = {};
};

// One intra block (7.2.1, 7.4) into raster-order coefficients; false when the block is damaged.
bool DecodeIntraBlock(CBitReader& reader, SliceState& slice, int component, short block[64])
{
    std::memset(block, 0, 64 * sizeof(short));
    const Mpeg2PictureParameters& picture = slice.picture;
    const bool mpeg2 = slice.sequence.mpeg2;
    const int size =
        (component == 0 ? slice.tables.dcSizeLuminance : slice.tables.dcSizeChrominance).Decode(reader);
    if (size == kVlcInvalid) {
        return false;
    }
    int differential = 0;
    if (size > 0) {
        differential = static_cast<int>(reader.ReadBits(size));
        if ((differential & (1 << (size - 1))) == 0) {
            differential -= (1 << size) - 1;
        }
    }
    slice.dcPredictor[component] += differential;
    block[0] = static_cast<short>(slice.dcPredictor[component] << picture.DcShift());
    if (block[0] < -2048 || block[0] > 2047) {
        return false;
    }
    int sum = block[0];

    const BYTE* scan = picture.alternateScan != 0 ? kMpeg2AlternateScan : kMpeg2ZigzagScan;
    const BYTE* weights = component == 0 ? slice.matrices.intraLuma : slice.matrices.intraChroma;
    const CVlcTable& table = picture.intraVlcFormat != 0 ? slice.tables.dctOne : slice.tables.dctZero;
    int index = 0;
    for (;;) {
        const int value = table.Decode(reader);
        int run = 0;
        int level = 0;
        if (value == kDctEndOfBlock) {
            break;
        }
        if (value == kVlcInvalid) {
            return false;
        }
        if (value == kDctEscape) {
            run = static_cast<int>(reader.ReadBits(6));
            if (mpeg2) {
                level = static_cast<int>(reader.ReadBits(12));
                if ((level & 0x7FF) == 0) {
                    return false; // 0 and -2048 are forbidden
                }
                level = level >= 2048 ? level - 4096 : level;
            } else {
                level = static_cast<int>(reader.ReadBits(8));
                if (level == 0) {
                    level = static_cast<int>(reader.ReadBits(8));
                } else if (level == 128) {
                    level = static_cast<int>(reader.ReadBits(8)) - 256;
                } else if (level > 128) {
                    level -= 256;
                }
                if (level == 0) {
                    return false;
                }
            }
        } else {
            run = DctRun(value);
            level = reader.ReadBits(1) != 0 ? -DctLevel(value) : DctLevel(value);
        }
        index += run + 1;
        if (index > 63 || reader.IsOverrun()) {
            return false;
        }
        const int position = scan[index];
        int coefficient = level * 2 * weights[position] * slice.quantiserScale / 32;
        if (!mpeg2 && (coefficient & 1) == 0 && coefficient != 0) {
            coefficient += coefficient > 0 ? -1 : 1; // MPEG-1 oddification
        }
        coefficient = coefficient > 2047 ? 2047 : (coefficient < -2048 ? -2048 : coefficient);
        block[position] = static_cast<short>(coefficient);
        sum += coefficient;
    }
    if (mpeg2 && (sum & 1) == 0) {
        block[63] = static_cast<short>(block[63] ^ 1); // mismatch control
    }
    return true;
}

// A motion vector read over (the concealment vectors of intra pictures predict nothing here).
void SkipMotionVector(CBitReader& reader, const SliceState& slice)
{
    for (int axis = 0; axis < 2; ++axis) {
        const int fCode = slice.picture.fCode[0][axis];
        const int code = slice.tables.motionCode.Decode(reader);
        if (code != kVlcInvalid && code != 0 && fCode > 1 && fCode < 10) {
            reader.SkipBits(fCode - 1);
        }
    }
}

bool DecodeIntraMacroblock(CBitReader& reader, SliceState& slice, int row, int column)
{
    const Mpeg2SequenceParameters& sequence = slice.sequence;
    const Mpeg2PictureParameters& picture = slice.picture;
    const int type = slice.tables.mbTypeI.Decode(reader);
    if (type == kVlcInvalid) {
        return false;
    }
    int dctType = 0;
    if (sequence.mpeg2 && picture.framePredFrameDct == 0) {
        dctType = static_cast<int>(reader.ReadBits(1));
    }
    if ((type & kMbQuant) != 0) {
        slice.quantiserScale = QuantiserScale(static_cast<int>(reader.ReadBits(5)), picture.qScaleType != 0);
    }
    if (picture.concealmentMotionVectors != 0) {
        if (picture.pictureStructure != 3) {
            reader.SkipBits(1); // motion_vertical_field_select
        }
        SkipMotionVector(reader, slice);
        reader.SkipBits(1); // marker_bit
    }
    Mpeg2FrameStore& store = slice.store;
    alignas(16) short block[64];
    const int lumaStep = store.lumaWidth;
    BYTE* luma = store.y.data() + static_cast<size_t>(row) * 16 * lumaStep + column * 16;
    for (int b = 0; b < 4; ++b) {
        if (!DecodeIntraBlock(reader, slice, 0, block)) {
            return false;
        }
        InverseDct8x8(block);
        BYTE* at = dctType != 0 ? luma + (b >> 1) * lumaStep + (b & 1) * 8
                                : luma + (b >> 1) * 8 * lumaStep + (b & 1) * 8;
        PutBlock8x8(block, at, dctType != 0 ? 2 * lumaStep : lumaStep);
    }
    // Chroma blocks alternate Cb, Cr; the j-th of a component lies in column j / 2 and row j % 2 of
    // the macroblock's chroma blocks (one block for 4:2:0, a column of two for 4:2:2, 2 x 2 for
    // 4:4:4). Field DCT reorders the rows of 4:2:2 and 4:4:4 chroma as it does luma.
    const int chromaStep = store.chromaWidth;
    const int blockWidth = sequence.chromaFormat == 3 ? 16 : 8;
    const int blockHeight = sequence.chromaFormat == 1 ? 8 : 16;
    const bool fieldChroma = dctType != 0 && sequence.chromaFormat != 1;
    for (int c = 0; c < sequence.chromaBlockCount; ++c) {
        const int component = 1 + (c & 1);
        const int j = c >> 1;
        if (!DecodeIntraBlock(reader, slice, component, block)) {
            return false;
        }
        InverseDct8x8(block);
        BYTE* plane = component == 1 ? store.cb.data() : store.cr.data();
        BYTE* origin =
            plane + static_cast<size_t>(row) * blockHeight * chromaStep + column * blockWidth + (j >> 1) * 8;
        BYTE* at = fieldChroma ? origin + (j & 1) * chromaStep : origin + (j & 1) * 8 * chromaStep;
        PutBlock8x8(block, at, fieldChroma ? 2 * chromaStep : chromaStep);
    }
    return !reader.IsOverrun();
}

bool DecodeIntraSlice(CBitReader& reader, SliceState& slice, int verticalPosition)
{
    const Mpeg2SequenceParameters& sequence = slice.sequence;
    if (sequence.verticalSize > 2800) {
        reader.SkipBits(3); // slice_vertical_position_extension
    }
    slice.quantiserScale =
        QuantiserScale(static_cast<int>(reader.ReadBits(5)), slice.picture.qScaleType != 0);
    if (sequence.mpeg2 && reader.PeekBits(1) != 0) {
        reader.SkipBits(9); // intra_slice_flag, intra_slice, reserved_bits
    }
    while (reader.ReadBits(1) != 0 && !reader.IsOverrun()) {
        reader.SkipBits(8); // extra_information_slice
    }
    const int total = sequence.mbWidth * sequence.mbHeight;
    int address = (verticalPosition - 1) * sequence.mbWidth - 1;
    bool first = true;
    while (reader.PeekBits(23) != 0 && !reader.IsOverrun()) {
        int increment = 0;
        for (;;) {
            const int value = slice.tables.mbAddressIncrement.Decode(reader);
            if (value == kMbAddressEscape) {
                increment += 33;
            } else if (value == kMbAddressStuffing) {
                continue;
            } else if (value == kVlcInvalid) {
                return false;
            } else {
                increment += value;
                break;
            }
        }
        if (first || increment > 1) {
            const int reset = slice.picture.DcReset();
            slice.dcPredictor[0] = slice.dcPredictor[1] = slice.dcPredictor[2] = reset;
        }
        first = false;
        address += increment;
        if (address >= total) {
            return false;
        }
        if (!DecodeIntraMacroblock(reader, slice, address / sequence.mbWidth, address % sequence.mbWidth)) {
            return false;
        }
    }
    return true;
}

} // namespace

Mpeg2PictureResult Mpeg2DecodeIntraPicture(const BYTE* data, int size, int position,
                                           const Mpeg2SequenceParameters& sequence,
                                           const Mpeg2PictureParameters& picture,
                                           const Mpeg2QuantiserMatrices& matrices, Mpeg2FrameStore* store)
{
    if (picture.pictureCodingType != 1 || picture.pictureStructure != 3) {
        return Mpeg2PictureResult::Unsupported;
    }
    if (store->lumaWidth != sequence.mbWidth * 16 || store->lumaHeight != sequence.mbHeight * 16 ||
        store->chromaHeight != (sequence.chromaFormat == 1 ? store->lumaHeight / 2 : store->lumaHeight) ||
        store->chromaWidth != (sequence.chromaFormat == 3 ? store->lumaWidth : store->lumaWidth / 2)) {
        return Mpeg2PictureResult::Unsupported;
    }
    SliceState slice{sequence, picture, matrices, GetMpeg2VlcTables(), *store};
    Mpeg2PictureResult result = Mpeg2PictureResult::Ok;
    int code = 0;
    int at = Mpeg2FindStartCode(data, size, position, &code);
    while (code >= kMpeg2FirstSliceCode && code <= kMpeg2LastSliceCode) {
        int nextCode = 0;
        const int next = Mpeg2FindStartCode(data, size, at + 4, &nextCode);
        CBitReader reader(data + at + 4, static_cast<SIZE_T>(next - at - 4));
        if (!DecodeIntraSlice(reader, slice, code)) {
            result = Mpeg2PictureResult::Damaged;
        }
        at = next;
        code = nextCode;
    }
    return result;
}
