// Frame stores, store rotation and the macroblock layer of the MPEG-4 decoder (ISO/IEC 14496-2
// clauses 6.2.6 to 6.2.8 and 7.4 to 7.6; short header: ITU-T H.263 5.3 to 5.4).
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/mpeg/inverse_dct.h"
#include "codecs/mpeg/motion_compensation.h"
#include "codecs/mpeg4/mpeg4_coefficients.h"
#include "codecs/mpeg4/mpeg4_decoder.h"
#include "codecs/mpeg4/mpeg4_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Margin of samples around each luma plane, and half as many around chroma. ExtendPlaneEdges fills
// it after every I- or P-VOP, and motion vectors may point into it. The plane pointers of a store
// sit this many rows and columns into their blocks.
constexpr int kLumaBorder = 16;
constexpr int kChromaBorder = 8;

// Rounds up to the next multiple, for a positive multiple. For example, RoundUp(33, 16) = (33 +
// 15) / 16 * 16 = 48, and a value that is already a multiple comes back unchanged.
int RoundUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// Sizes the three planes to whole macroblocks plus the border on every side. For 176x144: yStep =
// 176 + 32 = 208 and the luma block holds 208 * (144 + 32 + 1) bytes. Chroma is 88x72, so cbStep =
// crStep = 88 + 16 = 104 and each chroma block holds 104 * (72 + 16 + 1) bytes. An odd width such
// as 175 gives (175 + 1) / 2 = 88 chroma columns.
void AllocStore(Mpeg4FrameStore& store, int width, int height)
{
    const int yRows = RoundUp(height, 16) + 2 * kLumaBorder;
    store.yStep = RoundUp(width, 16) + 2 * kLumaBorder;
    const int cWidth = RoundUp((width + 1) / 2, 8);
    const int cRows = RoundUp((height + 1) / 2, 8) + 2 * kChromaBorder;
    store.cbStep = store.crStep = cWidth + 2 * kChromaBorder;
    // One spare row behind each plane: half-sample reads at the very corner of the border. A block
    // of the size already held (a decoder set up again for the same size) is kept: the store is
    // filled at its first use either way.
    const auto make = [](CByteBlock& block, size_t size) {
        // Reallocates only when the size differs, so resetting the decoder for the same picture
        // size keeps the old blocks. Their contents do not matter because filled is cleared below.
        if (block.size() != size) {
            block = CByteBlock::Unfilled(size);
        }
    };
    make(store.yBlock, static_cast<size_t>(store.yStep) * (yRows + 1));
    make(store.cbBlock, static_cast<size_t>(store.cbStep) * (cRows + 1));
    make(store.crBlock, static_cast<size_t>(store.crStep) * (cRows + 1));
    // Marks the store as not yet filled, so PrepareStore or PrepareStoreAroundMacroblocks fills it
    // before its first use.
    store.filled = 0;
    // The plane pointers skip the top border rows and left border columns, so offsets from them
    // are picture coordinates and negative offsets reach into the border.
    store.y = store.yBlock.data() + kLumaBorder * store.yStep + kLumaBorder;
    store.cb = store.cbBlock.data() + kChromaBorder * store.cbStep + kChromaBorder;
    store.cr = store.crBlock.data() + kChromaBorder * store.crStep + kChromaBorder;
    store.time = 0;
}

// The black fill of a store's first use.
void PrepareStore(Mpeg4FrameStore& store)
{
    // Does nothing once a store is filled, so calling it before every VOP costs only the first
    // time.
    if (!store.filled) {
        // Luma 0 with both chroma planes at 128 is the black picture a reference reads before
        // anything has been decoded into it.
        std::memset(store.yBlock.data(), 0, store.yBlock.size());
        std::memset(store.cbBlock.data(), 128, store.cbBlock.size());
        std::memset(store.crBlock.data(), 128, store.crBlock.size());
        store.filled = 1;
    }
}

// Fills a plane's block with value outside the picture's width x height samples and the border of
// `border` samples around them (the plane's first sample `border` rows and columns into the
// block): what remains of the block's width and its rows below, the spare row among them.
void FillOutsideEdges(BYTE* block, size_t blockSize, int step, int width, int height, int border, BYTE value)
{
    // The area ExtendPlaneEdges covers: the picture plus the border on both sides. For a
    // 175-sample width with a 16-sample border this is 207 columns, against a step of 208, so one
    // column per row is left for this fill.
    const int coveredWidth = width + 2 * border;
    const int coveredRows = height + 2 * border;
    // The step is rounded to whole macroblocks, so it exceeds the covered width only when the
    // picture width is not a multiple of 16 (of 8 for chroma). In that case the columns to the
    // right of the covered area are filled on every covered row.
    if (step > coveredWidth) {
        for (int y = 0; y < coveredRows; ++y) {
            std::memset(block + static_cast<ptrdiff_t>(y) * step + coveredWidth, value,
                        static_cast<size_t>(step - coveredWidth));
        }
    }
    // Everything from the first row below the covered area to the end of the block: rows left over
    // by rounding the height up, and the spare row.
    const size_t below = static_cast<size_t>(coveredRows) * static_cast<size_t>(step);
    std::memset(block + below, value, blockSize - below);
}

// The first use of a store that the coming I- or P-VOP decodes into: the black fill of what neither
// the VOP nor the edge extension after it (ExtendPlaneEdges over the picture's width x height with
// the full border, in Mpeg4DecodeVop) writes. The VOP writes its macroblocks in raster order
// (CompleteStore fills what it did not), which lie inside the extended area.
void PrepareStoreAroundMacroblocks(Mpeg4FrameStore& store, int width, int height)
{
    // With no picture area nothing is left for the VOP and the edge extension to write, so the
    // whole store gets the plain fill.
    if (width <= 0 || height <= 0) {
        PrepareStore(store);
        return;
    }
    // Chroma dimensions round up like those in AllocStore, so the covered area matches what
    // ExtendPlaneEdges writes for the chroma planes.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    FillOutsideEdges(store.yBlock.data(), store.yBlock.size(), store.yStep, width, height, kLumaBorder, 0);
    FillOutsideEdges(store.cbBlock.data(), store.cbBlock.size(), store.cbStep, chromaWidth, chromaHeight,
                     kChromaBorder, 128);
    FillOutsideEdges(store.crBlock.data(), store.crBlock.size(), store.crStep, chromaWidth, chromaHeight,
                     kChromaBorder, 128);
}

// After PrepareStoreAroundMacroblocks and a VOP that wrote its first `written` blocks (six a
// macroblock, raster order): the remaining blocks black, as a store filled in advance holds them.
void CompleteStore(Mpeg4FrameStore& store, int columns, int rows, int written)
{
    // Block i is block i % 6 of macroblock i / 6, in raster order. With 11 columns, i = 70 is
    // macroblock 11, that is mbx 0 and mby 1, block 4 (Cb). Blocks below `written` were decoded;
    // the rest are set black here.
    for (int i = written; i < 6 * columns * rows; ++i) {
        const int mbx = (i / 6) % columns;
        const int mby = (i / 6) / columns;
        const int block = i % 6;
        BYTE* destination;
        int step;
        if (block < 4) {
            step = store.yStep;
            // Luma blocks 0 to 3 sit in a 2x2 grid. Bit 1 of the block number selects the lower
            // row and bit 0 the right column; for example, block 3 starts 8 rows and 8 columns
            // into the macroblock.
            destination = store.y + static_cast<ptrdiff_t>(16 * mby + 8 * (block >> 1)) * step + 16 * mbx +
                          8 * (block & 1);
        } else {
            step = block == 4 ? store.cbStep : store.crStep;
            destination =
                (block == 4 ? store.cb : store.cr) + static_cast<ptrdiff_t>(8 * mby) * step + 8 * mbx;
        }
        for (int y = 0; y < 8; ++y) {
            std::memset(destination + static_cast<ptrdiff_t>(y) * step, block < 4 ? 0 : 128, 8);
        }
    }
    // From now on the store counts as filled, so later VOPs decoded into it skip both fills.
    store.filled = 1;
}

void FreeStore(Mpeg4FrameStore& store)
{
    // Resets every field to its default, releasing the blocks and leaving filled clear.
    store = Mpeg4FrameStore{};
}

inline int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// Integer division that rounds halves away from zero; b must be positive. For example, 7 / 2 gives
// (7 + 1) / 2 = 4, and -7 / 2 gives -((7 + 1) / 2) = -4.
inline int RoundedDivide(int a, int b)
{
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

inline int Median(int a, int b, int c)
{
    // Median of three. For (5, 1, 3): min(5, 1) = 1 and min(max(5, 1), 3) = 3, so the result is
    // max(1, 3) = 3.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Chroma vector from the sum of four luma vectors (7.6.6, Table 7-9: sixteenth-sample rounding).
inline int ChromaFromSum4(int sum)
{
    // The sum of four half-sample vectors is reduced to one chroma vector. Each full 16 of the
    // magnitude adds 2, and the remainder adds 0, 1 or 2 through this table. For example, a sum of
    // 19 gives (19 >> 4) * 2 + kRound[3] = 2 + 1 = 3, and a sum of -19 gives -3.
    static const int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    const int magnitude = std::abs(sum);
    const int value = (magnitude >> 4) * 2 + kRound[magnitude & 15];
    return sum < 0 ? -value : value;
}

// Chroma vector of a one-vector macroblock: the luma vector halved, quarter positions to halves.
inline int ChromaFromSingle(int mv)
{
    // Halves with a bias toward the odd (half-sample) value. 3 gives 1 | 1 = 1, 5 gives 2 | 1 = 3,
    // 4 gives 2, and -3 gives -2 | 1 = -1, because the right shift is arithmetic.
    return (mv >> 1) | (mv & 1);
}

// One VOP's decoding.
class CVopDecoder {
public:
    // Each VOP gets a fresh decoder. It takes the running quantiser from vop_quant and the extents
    // that limit motion vectors from the picture size.
    explicit CVopDecoder(Mpeg4DecoderContext* context)
        : c(context), r(context->bits), t(GetMpeg4VlcTables()), intraLookup(GetMpeg4TcoefLookup(0)),
          interLookup(GetMpeg4TcoefLookup(1)), C(context->mbColumns), R(context->mbRows),
          qp(context->vop_quant), lumaExtentX(context->width), lumaExtentY(context->height),
          chromaExtentX((context->width + 1) / 2), chromaExtentY((context->height + 1) / 2)
    {
        // The smallest bit count of at least 1 whose range reaches the macroblock count, used for
        // macroblock_number in video packet headers. For example, 99 macroblocks need 7 bits (128
        // >= 99).
        macroblockNumberBits = 1;
        while ((1 << macroblockNumberBits) < C * R) {
            ++macroblockNumberBits;
        }
        // Clears the per-macroblock records so the intra flags, vectors and packet numbers of an
        // earlier VOP are never taken as neighbours in this one.
        for (Mpeg4MacroblockInfo& info : c->macroblocks) {
            info = Mpeg4MacroblockInfo{};
        }
        // CompleteStore reads this count after the VOP. It starts at zero and NoteWritten raises
        // it as blocks are reconstructed.
        c->writtenBlocks = 0;
    }

    int DecodeI();
    int DecodeP();
    int DecodeB();

private:
    // Macroblock pieces.
    int ReadIntraMcbpc(int* mbType, int* cbpc);
    int ReadDquant();
    // Without dcDifferences each intra DC difference is read from the stream; with them (data
    // partitioning) the values read earlier from the DC partition are used.
    int DecodeIntraMacroblock(int mbx, int mby, int cbp, int acPred, const int* dcDifferences = nullptr);
    int DecodeIntraBlock(int mbx, int mby, int block, bool coded, bool acPred, bool useDcVlc,
                         const int* givenDc, short out[64]);
    int ReadDcDifference(bool luma, int* difference);
    bool UseDcVlc() const;
    int ReadVectors(int mbx, int mby, int mbType, Mpeg4MacroblockInfo& info);
    void PredictFromVectors(int mbx, int mby, int mbType, const Mpeg4MacroblockInfo& info);
    int DecodePartitionedI();
    int DecodePartitionedP();
    // The video packet header in front of every packet but the first (macroblock mb 0) of a
    // partitioned VOP: takes its quantiser and counts the packet. 0, or the error (failure reported
    // when no header is there).
    int ReadPartitionPacketHeader(int mb, const char* failure);
    // The DC differences of an intra macroblock's six blocks in a DC partition; -100 (reported)
    // when one is damaged.
    int ReadMacroblockDcDifferences(int dc[6]);
    // What the first and second partitions of a data-partitioned VOP leave for the third: mbType,
    // cbp (cbpc first, then cbpy added at bits 2 and up), ac_pred_flag, the quantiser in force and
    // the six intra DC differences.
    struct PartitionRecord {
        int mbType = 0;
        int cbp = 0;
        int acPred = 0;
        int quantiser = 1;
        int dc[6] = {};
    };
    // One record per macroblock of the VOP, reset at the start of each partitioned VOP.
    std::vector<PartitionRecord> records;
    int DecodeShortHeaderIntraBlock(bool coded, short out[64]);
    int DecodeInterBlock(short out[64]);
    // The coefficient events of a block from scan position start on, each given to store (raster
    // position, level clamped to -2048..2047): the scan position after the last, or -100.
    template <typename Store>
    int DecodeCoefficients(const CMpeg4TcoefLookup& lookup, const BYTE* scan, int start, Store store);
    // The levels into qf, their positions noted for DequantiseIntra.
    int DecodeIntraCoefficients(const CMpeg4TcoefLookup& lookup, short* qf, const BYTE* scan, int start);
    // acPredicted: AC prediction added to the first row or column of qf.
    void DequantiseIntra(short* qf, int dcScaler, bool acPredicted, short out[64]) const;
    int DecodeMotionComponent(int fcode, int prediction, int* result);
    int DecodeMotionVector(int fcode, int predX, int predY, int16_t out[2]);
    void PredictMotion(int mbx, int mby, int block, int* px, int* py) const;
    bool Candidate(int mbx, int mby, int block, int16_t out[2]) const;
    void PredictLumaBlock(const Mpeg4FrameStore& ref, int x, int y, int size, int mvx, int mvy, int rounding,
                          bool average);
    void PredictChroma(const Mpeg4FrameStore& ref, int mbx, int mby, int cmvx, int cmvy, int rounding,
                       bool average);
    void CopyMacroblock(const Mpeg4FrameStore& ref, int mbx, int mby);
    int AddInterBlocks(int mbx, int mby, int cbp);
    int CheckPacket(int mb);
    void CheckGroupOfBlocks(int mb);
    int Overrun();
    BYTE* BlockDestination(int mbx, int mby, int block, int* stride) const;
    Mpeg4BlockPredictor* Predictor(int block, int bx, int by) const;
    const Mpeg4BlockPredictor* NeighbourPredictor(int block, int bx, int by) const;

    // Decoder context shared with the rest of the decoder: the stores written and read, the
    // macroblock records, predictors and header fields.
    Mpeg4DecoderContext* c;
    CBitReader& r;
    const Mpeg4VlcTables& t;
    const CMpeg4TcoefLookup& intraLookup;
    const CMpeg4TcoefLookup& interLookup;
    // Macroblock columns and rows of the picture.
    int C;
    int R;
    // Running quantiser. It is changed by dquant, dbquant, video packet headers and group headers,
    // and restored from the partition records before each third-partition macroblock.
    int qp;
    // Number of the current video packet or group of blocks. Neighbours recorded with another
    // number are not used for DC, AC or motion prediction.
    int packet = 0;
    int macroblockNumberBits;
    // Every block up to block `blocks` of the macroblock at (mbx, mby) is written (blocks 6: the
    // whole macroblock): recorded for CompleteStore.
    void NoteWritten(int mbx, int mby, int blocks) { c->writtenBlocks = 6 * (mby * C + mbx) + blocks; }
    // Picture sizes in samples that LimitHalfSamplePosition keeps prediction positions within,
    // together with the border.
    int lumaExtentX, lumaExtentY, chromaExtentX, chromaExtentY;
    // The raster positions the last DecodeIntraCoefficients wrote.
    BYTE positions[64] = {};
    int positionCount = 0;
};

// Top-left sample of an 8x8 block in the current store, with its row step. For example, block 3 of
// macroblock (1, 0) starts at row 8, column 16 + 8 = 24.
BYTE* CVopDecoder::BlockDestination(int mbx, int mby, int block, int* stride) const
{
    Mpeg4FrameStore& s = c->current;
    if (block < 4) {
        *stride = s.yStep;
        return s.y + static_cast<ptrdiff_t>(16 * mby + 8 * (block >> 1)) * s.yStep + 16 * mbx +
               8 * (block & 1);
    }
    if (block == 4) {
        *stride = s.cbStep;
        return s.cb + static_cast<ptrdiff_t>(8 * mby) * s.cbStep + 8 * mbx;
    }
    *stride = s.crStep;
    return s.cr + static_cast<ptrdiff_t>(8 * mby) * s.crStep + 8 * mbx;
}

// Predictors are read from the block row above and the row of the block only, and macroblocks are
// decoded in raster order: the luma predictors keep the last four block rows (a macroblock writes
// two while its right neighbour still reads the one above them), the chroma ones the last two.
Mpeg4BlockPredictor* CVopDecoder::Predictor(int block, int bx, int by) const
{
    // Luma predictors form a ring of four block rows, each 2 * C wide, indexed by the lowest two
    // bits of the block row. With C = 11, block row 5 uses ring row 1, at offset 22 + bx. Chroma
    // uses a ring of two rows of C.
    if (block < 4) {
        return &c->lumaPredictors[static_cast<size_t>(by & 3) * 2 * C + bx];
    }
    return &(block == 4 ? c->cbPredictors : c->crPredictors)[static_cast<size_t>(by & 1) * C + bx];
}

const Mpeg4BlockPredictor* CVopDecoder::NeighbourPredictor(int block, int bx, int by) const
{
    // Returns a neighbour only when it lies inside the picture and belongs to an intra macroblock
    // of the current packet. Otherwise the caller takes 1024 as its DC and skips AC prediction
    // from it.
    const int columns = block < 4 ? 2 * C : C;
    const int rows = block < 4 ? 2 * R : R;
    if (bx < 0 || by < 0 || bx >= columns || by >= rows) {
        return nullptr;
    }
    const int mbx = block < 4 ? bx / 2 : bx;
    const int mby = block < 4 ? by / 2 : by;
    const Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(mby) * C + mbx];
    if (!info.intra || info.packet != packet) {
        return nullptr;
    }
    return Predictor(block, bx, by);
}

int CVopDecoder::Overrun()
{
    // Every macroblock loop checks this, so data that ends early stops the VOP with -5 instead of
    // decoding further from past the end.
    if (r.IsOverrun()) {
        ReportDecoderMessage("Error: VOP data ends before its last macroblock\n");
        return -5;
    }
    return 0;
}

int CVopDecoder::ReadDquant()
{
    // The 2-bit dquant code indexes these changes. The result is kept within 1 and the largest
    // quantiser quant_precision allows; with quant_precision 5 that is 31.
    static const int kChange[4] = {-1, -2, 1, 2};
    const int maximum = (1 << c->quant_precision) - 1;
    qp = Clamp(qp + kChange[r.ReadBits(2)], 1, maximum);
    return qp;
}

template <typename Store>
int CVopDecoder::DecodeCoefficients(const CMpeg4TcoefLookup& lookup, const BYTE* scan, int start, Store store)
{
    // The table lookups run on a separate bit window over the same stream bytes, starting at the
    // reader's exact bit position. The reader is moved to the window's end afterwards.
    const bool shortHeader = c->short_video_header != 0;
    // The reader covers the bytes held in the stream buffer; the window reads the same bytes.
    CMpeg4BitWindow bits(c->streamBuffer.data(), r.GetSize(),
                         r.GetBytePosition() * 8 + static_cast<SIZE_T>(r.GetBitPosition()));
    // Scan position of the next coefficient. Each event first skips `run` zero positions, so the
    // level lands at i + run.
    int i = start;
    int status;
    for (;;) {
        Mpeg4TcoefEvent event;
        if (!Mpeg4ReadTcoefEvent(lookup, shortHeader, bits, &event)) {
            status = -100;
            break;
        }
        i += event.run;
        // A run that takes the position past the last of 64 coefficients is treated like an
        // unreadable code.
        if (i > 63) {
            status = -100;
            break;
        }
        store(scan[i], Clamp(event.level, -2048, 2047));
        // Returns the position after the last coefficient. For example, starting at 1 with events
        // of run 0 and then run 2 (last), levels land at scan positions 1 and 4, and the result is
        // 5.
        ++i;
        if (event.last) {
            status = i;
            break;
        }
    }
    // Back to the reader (a position past the end leaves it overrun, as its own reads would).
    const SIZE_T position = bits.GetPosition();
    // The byte offset is limited to the buffer size. SkipBits then carries the rest of the
    // position, so the reader ends up where the window stopped or overrun.
    const SIZE_T byte = std::min(position / 8, r.GetSize());
    r.SetBytePosition(byte);
    r.SkipBits(static_cast<int>(position - 8 * byte));
    return status;
}

int CVopDecoder::DecodeIntraCoefficients(const CMpeg4TcoefLookup& lookup, short* qf, const BYTE* scan,
                                         int start)
{
    // Positions are collected only for this block, so DequantiseIntra visits only its decoded
    // coefficients.
    positionCount = 0;
    return DecodeCoefficients(lookup, scan, start, [&](int position, int level) {
        qf[position] = static_cast<short>(level);
        positions[positionCount++] = static_cast<BYTE>(position);
    });
}

void CVopDecoder::DequantiseIntra(short* qf, int dcScaler, bool acPredicted, short out[64]) const
{
    // The coefficients that may be nonzero: those decoded, and the first row and column when AC
    // prediction added to them.
    uint64_t candidates = acPredicted ? 0x01010101010101FEull : 0;
    for (int k = 0; k < positionCount; ++k) {
        candidates |= uint64_t{1} << positions[k];
    }
    // DC is dequantised separately with the DC scaler, so its bit is removed from the walk.
    candidates &= ~uint64_t{1};
    ClearBlock8x8(out);
    // DC dequantisation is the DC scaler times the level; for example, 100 * 8 = 800.
    out[0] = static_cast<short>(Clamp(qf[0] * dcScaler, -2048, 2047));
    int sum = out[0];
    // add is qp when qp is odd and qp - 1 when it is even. With qp 4, add is 3, so level 2 gives 2
    // * 2 * 4 + 3 = 19 and level -2 gives -19.
    const int add = (qp - 1) | 1;
    while (candidates != 0) {
        // Takes the lowest set bit and then clears it, so each candidate position is visited once
        // in ascending raster order.
        const int i = __builtin_ctzll(candidates);
        candidates &= candidates - 1;
        const int level = qf[i];
        if (level == 0) {
            continue;
        }
        int value;
        if (c->quant_type == 0) {
            value = level > 0 ? level * 2 * qp + add : level * 2 * qp - add;
        } else {
            // Weighted intra dequantisation: |level| * W * qp / 8. For example, level 3 with
            // weight 16 and qp 4 gives 192 >> 3 = 24.
            const int magnitude = (std::abs(level) * c->intraQuantMatrix[i] * qp) >> 3;
            value = level < 0 ? -magnitude : magnitude;
        }
        out[i] = static_cast<short>(Clamp(value, -2048, 2047));
        sum += out[i];
    }
    // Mismatch control for quant_type 1: when the sum of all dequantised values, DC included, is
    // even, the lowest bit of the last coefficient is flipped to make it odd.
    if (c->quant_type != 0 && (sum & 1) == 0) {
        out[63] = static_cast<short>(out[63] ^ 1);
    }
}

int CVopDecoder::ReadDcDifference(bool luma, int* difference)
{
    // dct_dc_size is read first, then that many bits of the difference. A leading 1 bit means a
    // positive value taken as it is; otherwise the value is negative. For example, size 3 with
    // bits 010 gives 2 - 8 + 1 = -5, and bits 101 give 5.
    const int size = (luma ? t.dcSizeLuma : t.dcSizeChroma).Decode(r);
    if (size == kVlcInvalid) {
        return -100;
    }
    *difference = 0;
    if (size > 0) {
        const int bits = static_cast<int>(r.ReadBits(size));
        *difference = (bits >> (size - 1)) ? bits : bits - (1 << size) + 1;
        // Sizes above 8 are followed by a marker bit, which is skipped.
        if (size > 8) {
            r.SkipBits(1);
        }
    }
    return 0;
}

bool CVopDecoder::UseDcVlc() const
{
    // intra_dc_vlc_thr selects the quantiser below which the DC comes as a separate size-coded
    // difference. Index 0 always uses it (qp < 32) and index 7 never does; with index 1 it is used
    // for qp up to 12.
    static const int kThreshold[8] = {32, 13, 15, 17, 19, 21, 23, 0};
    return qp < kThreshold[c->intra_dc_vlc_thr & 7];
}

int CVopDecoder::DecodeIntraBlock(int mbx, int mby, int block, bool coded, bool acPred, bool useDcVlc,
                                  const int* givenDc, short out[64])
{
    const bool luma = block < 4;
    // Block coordinates in units of 8x8 blocks: luma counts two per macroblock in each direction,
    // chroma one.
    const int bx = luma ? 2 * mbx + (block & 1) : mbx;
    const int by = luma ? 2 * mby + (block >> 1) : mby;
    const int scaler = luma ? LumaDcScaler(qp) : ChromaDcScaler(qp);
    // a is the left neighbour, b the above-left one and cAbove the one above.
    const Mpeg4BlockPredictor* a = NeighbourPredictor(block, bx - 1, by);
    const Mpeg4BlockPredictor* b = NeighbourPredictor(block, bx - 1, by - 1);
    const Mpeg4BlockPredictor* cAbove = NeighbourPredictor(block, bx, by - 1);
    const int fa = a != nullptr ? a->dc : 1024;
    const int fb = b != nullptr ? b->dc : 1024;
    const int fc = cAbove != nullptr ? cAbove->dc : 1024;
    // 7.4.3.1: predict from above when the gradient to the left is smaller.
    const bool fromAbove = std::abs(fa - fb) < std::abs(fb - fc);
    const int dcPrediction = ((fromAbove ? fc : fa) + scaler / 2) / scaler;

    short qf[64];
    ClearBlock8x8(qf);
    int dcDifference = 0;
    int start = 0;
    positionCount = 0;
    // With the separate DC code, the DC is not among the coefficient events, so the scan starts at
    // position 1. Without it, the first event carries the DC difference in qf[0].
    if (useDcVlc) {
        if (givenDc != nullptr) {
            dcDifference = *givenDc;
        } else if (ReadDcDifference(luma, &dcDifference) < 0) {
            return -100;
        }
        start = 1;
    }
    const BYTE* scan = kZigzagScan;
    // With AC prediction, a block predicted from above uses the horizontal alternate scan and one
    // predicted from the left uses the vertical alternate scan.
    if (acPred) {
        scan = fromAbove ? kAlternateHorizontalScan : kAlternateVerticalScan;
    }
    if (coded) {
        const int status = DecodeIntraCoefficients(intraLookup, qf, scan, start);
        if (status < 0) {
            return status;
        }
    }
    // The DC level is the difference plus the prediction, both in units of the DC scaler.
    const int dc = (useDcVlc ? dcDifference : qf[0]) + dcPrediction;
    qf[0] = static_cast<short>(Clamp(dc, -2048, 2047));
    if (acPred) {
        // The above block's first row is added to this block's first row. When the quantisers
        // differ it is rescaled first: a stored 6 at quantiser 4 becomes RoundedDivide(24, 8) = 3
        // at qp 8.
        if (fromAbove && cAbove != nullptr) {
            for (int i = 1; i < 8; ++i) {
                const int p = cAbove->quantiser == qp
                                  ? cAbove->row[i - 1]
                                  : RoundedDivide(cAbove->row[i - 1] * cAbove->quantiser, qp);
                qf[i] = static_cast<short>(Clamp(qf[i] + p, -2048, 2047));
            }
        } else if (!fromAbove && a != nullptr) {
            for (int i = 1; i < 8; ++i) {
                const int p = a->quantiser == qp ? a->column[i - 1]
                                                 : RoundedDivide(a->column[i - 1] * a->quantiser, qp);
                qf[8 * i] = static_cast<short>(Clamp(qf[8 * i] + p, -2048, 2047));
            }
        }
    }
    Mpeg4BlockPredictor* own = Predictor(block, bx, by);
    // The DC is kept reconstructed (level times scaler, limited to 0..2047) for the next blocks'
    // gradient test. The first row and column are kept as levels after prediction, together with
    // their quantiser, for rescaling.
    own->dc = static_cast<int16_t>(Clamp(qf[0] * scaler, 0, 2047));
    for (int i = 1; i < 8; ++i) {
        own->row[i - 1] = qf[i];
        own->column[i - 1] = qf[8 * i];
    }
    own->quantiser = static_cast<BYTE>(qp);
    // The dequantised DC is replaced by the clamped value just stored for prediction.
    DequantiseIntra(qf, scaler, acPred, out);
    out[0] = own->dc;
    return 0;
}

int CVopDecoder::DecodeShortHeaderIntraBlock(bool coded, short out[64])
{
    // The short header's intra DC is a fixed 8-bit level with a scaler of 8. The values 0 and 128
    // make the block fail, and 255 stands for 128 (1024 after scaling).
    int dc = static_cast<int>(r.ReadBits(8));
    if (dc == 0 || dc == 128) {
        return -100;
    }
    if (dc == 255) {
        dc = 128;
    }
    short qf[64];
    ClearBlock8x8(qf);
    positionCount = 0;
    if (coded) {
        // Short-header intra AC coefficients use the inter coefficient table and start after the
        // DC.
        const int status = DecodeIntraCoefficients(interLookup, qf, kZigzagScan, 1);
        if (status < 0) {
            return status;
        }
    }
    qf[0] = static_cast<short>(dc);
    DequantiseIntra(qf, 8, false, out);
    return 0;
}

int CVopDecoder::DecodeInterBlock(short out[64])
{
    // Each level is dequantised (7.4.4) as it is decoded.
    ClearBlock8x8(out);
    // H.263-style dequantisation, applied per event. With qp 5 (add 5), level 1 gives 15 and level
    // -1 gives -15. Coefficients never decoded stay zero.
    if (c->quant_type == 0) {
        const int twice = 2 * qp;
        const int add = (qp - 1) | 1;
        return DecodeCoefficients(interLookup, kZigzagScan, 0, [&](int position, int level) {
            const int value = level > 0 ? level * twice + add : level * twice - add;
            out[position] = static_cast<short>(Clamp(value, -2048, 2047));
        });
    }
    const BYTE* matrix = c->nonIntraQuantMatrix;
    int sum = 0;
    const int status = DecodeCoefficients(interLookup, kZigzagScan, 0, [&](int position, int level) {
        // Weighted inter dequantisation: (2|level| + 1) * W * qp / 16. For example, level 1 with
        // weight 16 and qp 2 gives 96 >> 4 = 6.
        const int magnitude = ((2 * std::abs(level) + 1) * matrix[position] * qp) >> 4;
        out[position] = static_cast<short>(Clamp(level < 0 ? -magnitude : magnitude, -2048, 2047));
        sum += out[position];
    });
    // Mismatch control: an even sum changes the last coefficient's lowest bit.
    if (status >= 0 && (sum & 1) == 0) {
        out[63] = static_cast<short>(out[63] ^ 1);
    }
    return status;
}

int CVopDecoder::ReadIntraMcbpc(int* mbType, int* cbpc)
{
    // Stuffing codes are skipped. The overrun test ends a run of stuffing at the end of the data
    // instead of looping on it.
    for (;;) {
        const int value = t.intraMcbpc.Decode(r);
        if (value == kMcbpcStuffing) {
            if (r.IsOverrun()) {
                return -5;
            }
            continue;
        }
        if (value == kVlcInvalid) {
            ReportDecoderMessage("Error when decode mcbpc of I-VOP macroblock\n");
            return -5;
        }
        *mbType = value >> 2;
        *cbpc = value & 3;
        return 0;
    }
}

int CVopDecoder::DecodeIntraMacroblock(int mbx, int mby, int cbp, int acPred, const int* dcDifferences)
{
    const bool useDcVlc = UseDcVlc();
    Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(mby) * C + mbx];
    // Set before the first block so that blocks 1 to 3 can take the earlier luma blocks of this
    // same macroblock as neighbours.
    info.intra = 1;
    info.packet = packet;
    for (int block = 0; block < 6; ++block) {
        short coefficients[64];
        // cbp bit 5 belongs to block 0 and bit 0 to block 5 (Cr). The cbpy bits come first and
        // cover the four luma blocks.
        const bool coded = (cbp & (32 >> block)) != 0;
        const int status =
            c->short_video_header
                ? DecodeShortHeaderIntraBlock(coded, coefficients)
                : DecodeIntraBlock(mbx, mby, block, coded, acPred != 0, useDcVlc,
                                   dcDifferences != nullptr ? dcDifferences + block : nullptr, coefficients);
        if (status < 0) {
            ReportDecoderMessage("Error when decode coefficents of Intra block\n");
            return status;
        }
        int stride;
        BYTE* destination = BlockDestination(mbx, mby, block, &stride);
        InverseDctPutBlock8x8(coefficients, destination, stride);
        // Counted per block, so a failure part-way leaves CompleteStore the exact number of blocks
        // that hold decoded samples.
        NoteWritten(mbx, mby, block + 1);
    }
    return 0;
}

int CVopDecoder::CheckPacket(int mb)
{
    // Returns 1 when a video packet header was found: the packet number rises, cutting prediction
    // off from earlier macroblocks, and its quantiser takes effect. Returns 0 when no header is
    // there.
    if (mb == 0 || c->resync_marker_disable || c->short_video_header) {
        return 0;
    }
    int quantiser = qp;
    const int status = Mpeg4ParseVideoPacketHeader(c, macroblockNumberBits, &quantiser);
    if (status < 0) {
        return status;
    }
    if (status == 1) {
        ++packet;
        qp = quantiser;
    }
    return status;
}

// H.263 5.2: before every group of blocks but the first, an optional group header (17-bit start
// code, possibly byte-aligned by stuffing, group number, gob_frame_id and a new quantiser).
void CVopDecoder::CheckGroupOfBlocks(int mb)
{
    // Groups hold num_macroblocks_in_gob macroblocks, or one macroblock row when that field is not
    // positive.
    const int perGroup = c->num_macroblocks_in_gob > 0 ? c->num_macroblocks_in_gob : C;
    if (!c->short_video_header || mb == 0 || mb % perGroup != 0) {
        return;
    }
    // A start code is 16 zeros then a one, so a 17-bit value of 1. It is looked for at the current
    // bit and then at the next byte boundary; without one, the group has no header.
    if (r.PeekBits(17) != 1) {
        if (r.PeekAlignedBits(17) != 1) {
            return;
        }
        r.AlignToByte();
    }
    // Skips the start code, the 5-bit group number and the 2-bit gob_frame_id. The 5-bit quantiser
    // after them applies from here on.
    r.SkipBits(17 + 5 + 2);
    qp = Clamp(static_cast<int>(r.ReadBits(5)), 1, 31);
    // A new group counts as a new packet, so prediction does not cross group boundaries.
    ++packet;
}

int CVopDecoder::DecodeI()
{
    // Data partitioning applies only without map mode and without the short header.
    if (c->data_partitioned && !c->mapMode && !c->short_video_header) {
        return DecodePartitionedI();
    }
    if (c->mapMode) {
        r.SkipBits(8);
    }
    for (int mb = 0; mb < C * R; ++mb) {
        const int mbx = mb % C;
        const int mby = mb / C;
        if (c->mapMode) {
            // One 2-bit map entry per macroblock. Only entry 0 is followed by a coded intra
            // macroblock; others keep what the store held, which is why DecodeIntoStore fills the
            // whole store first in map mode.
            const BYTE entry = static_cast<BYTE>(r.ReadBits(2));
            c->mapEntries[static_cast<size_t>(mb)] = entry;
            if (entry != 0) {
                // An unchanged macroblock: nothing coded, no intra predictors offered.
                c->macroblocks[static_cast<size_t>(mb)].packet = packet;
                continue;
            }
        } else {
            CheckGroupOfBlocks(mb);
            const int status = CheckPacket(mb);
            if (status < 0) {
                return status;
            }
        }
        int mbType;
        int cbpc;
        int status = ReadIntraMcbpc(&mbType, &cbpc);
        if (status < 0) {
            return status;
        }
        // The short header has no ac_pred_flag.
        const int acPred = c->short_video_header ? 0 : static_cast<int>(r.ReadBits(1));
        const int cbpy = t.cbpy.Decode(r);
        if (cbpy == kVlcInvalid) {
            ReportDecoderMessage("Error when decode cbpy of I-VOP macroblock\n");
            return -5;
        }
        // Type 4 is intra with a quantiser change, read before the blocks so that they use it.
        if (mbType == 4) {
            ReadDquant();
        }
        // cbpy takes bits 2 to 5 of the coded block pattern and cbpc bits 0 and 1.
        status = DecodeIntraMacroblock(mbx, mby, (cbpy << 2) | cbpc, acPred);
        if (status < 0) {
            return status;
        }
        if ((status = Overrun()) < 0) {
            return status;
        }
    }
    return 0;
}

// ---- Motion vectors -------------------------------------------------------------------------

int CVopDecoder::DecodeMotionComponent(int fcode, int prediction, int* result)
{
    const int code = t.motion.Decode(r);
    if (code == kVlcInvalid) {
        return -5;
    }
    // The vector difference is motion_code scaled by f = 2^(fcode - 1) plus a residual. With fcode
    // 2, code -3 and residual 1: ((3 - 1) << 1) + 1 + 1 = 6, negated to -6. A code of 0, or f = 1,
    // is used as it is.
    const int rSize = fcode - 1;
    const int f = 1 << rSize;
    int difference = code;
    if (code != 0 && f != 1) {
        const int residual = static_cast<int>(r.ReadBits(rSize));
        difference = ((std::abs(code) - 1) << rSize) + residual + 1;
        if (code < 0) {
            difference = -difference;
        }
    }
    // The sum wraps into the range -32f..32f - 1, which is 64f values wide. With f = 2, prediction
    // 60 and difference 6, the sum 66 exceeds 63 and becomes 66 - 128 = -62. Vectors are in
    // half-samples.
    int vector = prediction + difference;
    const int low = -32 * f;
    const int high = 32 * f - 1;
    if (vector < low) {
        vector += 64 * f;
    } else if (vector > high) {
        vector -= 64 * f;
    }
    *result = vector;
    return 0;
}

int CVopDecoder::DecodeMotionVector(int fcode, int predX, int predY, int16_t out[2])
{
    int x = 0;
    int y = 0;
    int status = DecodeMotionComponent(fcode, predX, &x);
    // The vertical component is read only when the horizontal one was.
    if (status == 0) {
        status = DecodeMotionComponent(fcode, predY, &y);
    }
    if (status < 0) {
        return status;
    }
    out[0] = static_cast<int16_t>(x);
    out[1] = static_cast<int16_t>(y);
    return 0;
}

bool CVopDecoder::Candidate(int mbx, int mby, int block, int16_t out[2]) const
{
    // A candidate outside the picture or in another packet is unavailable.
    if (mbx < 0 || mby < 0 || mbx >= C || mby >= R) {
        return false;
    }
    const Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(mby) * C + mbx];
    if (info.packet != packet) {
        return false;
    }
    out[0] = info.mv[block][0];
    out[1] = info.mv[block][1];
    return true;
}

// 7.6.5: the median of the left, above and above-right candidates of a block.
void CVopDecoder::PredictMotion(int mbx, int mby, int block, int* px, int* py) const
{
    struct Source {
        int dx, dy, block;
    };
    // For each luma block, its left, above and above-right candidates as (macroblock offset, block
    // in that macroblock). Blocks 1 to 3 take some candidates from blocks of their own macroblock
    // that ReadVectors has already decoded, which is why info.packet is set before the vectors are
    // read.
    static const Source kSources[4][3] = {
        {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},
        {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},
        {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},
        {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    };
    int16_t v[3][2] = {};
    bool valid[3];
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        const Source& s = kSources[block][k];
        valid[k] = Candidate(mbx + s.dx, mby + s.dy, s.block, v[k]);
        count += valid[k] ? 1 : 0;
    }
    // No candidate gives a zero prediction and a single one is taken as it is. With two or three,
    // missing ones count as zero in the median. For example, x components 4, unavailable and -2
    // give Median(4, 0, -2) = 0.
    if (count == 0) {
        *px = *py = 0;
        return;
    }
    if (count == 1) {
        for (int k = 0; k < 3; ++k) {
            if (valid[k]) {
                *px = v[k][0];
                *py = v[k][1];
            }
        }
        return;
    }
    for (int k = 0; k < 3; ++k) {
        if (!valid[k]) {
            v[k][0] = v[k][1] = 0;
        }
    }
    *px = Median(v[0][0], v[1][0], v[2][0]);
    *py = Median(v[0][1], v[1][1], v[2][1]);
}

// ---- Prediction -----------------------------------------------------------------------------

void CVopDecoder::PredictLumaBlock(const Mpeg4FrameStore& ref, int x, int y, int size, int mvx, int mvy,
                                   int rounding, bool average)
{
    // Positions in half-samples, limited by LimitHalfSamplePosition using the extent and the
    // border. For example, x = 16 with mvx = -3 gives 29: sample 14 with the half-sample flag set.
    const int px = LimitHalfSamplePosition(2 * x + mvx, size, lumaExtentX, kLumaBorder);
    const int py = LimitHalfSamplePosition(2 * y + mvy, size, lumaExtentY, kLumaBorder);
    const BYTE* source = ref.y + static_cast<ptrdiff_t>(py >> 1) * ref.yStep + (px >> 1);
    BYTE* destination = c->current.y + static_cast<ptrdiff_t>(y) * c->current.yStep + x;
    if (average) {
        AveragePredictBlock(destination, c->current.yStep, source, ref.yStep, size, size, px & 1, py & 1,
                            rounding);
    } else {
        PredictBlock(destination, c->current.yStep, source, ref.yStep, size, size, px & 1, py & 1, rounding);
    }
}

void CVopDecoder::PredictChroma(const Mpeg4FrameStore& ref, int mbx, int mby, int cmvx, int cmvy,
                                int rounding, bool average)
{
    // A chroma macroblock is 8 samples wide, so its position in half-samples is 16 * mbx plus the
    // chroma vector.
    const int px = LimitHalfSamplePosition(16 * mbx + cmvx, 8, chromaExtentX, kChromaBorder);
    const int py = LimitHalfSamplePosition(16 * mby + cmvy, 8, chromaExtentY, kChromaBorder);
    // One offset and step serve both chroma planes because AllocStore gives cb and cr the same
    // step.
    const ptrdiff_t offset = static_cast<ptrdiff_t>(py >> 1) * ref.cbStep + (px >> 1);
    const ptrdiff_t destination = static_cast<ptrdiff_t>(8 * mby) * c->current.cbStep + 8 * mbx;
    auto run = average ? &AveragePredictBlock : &PredictBlock;
    run(c->current.cb + destination, c->current.cbStep, ref.cb + offset, ref.cbStep, 8, 8, px & 1, py & 1,
        rounding);
    run(c->current.cr + destination, c->current.crStep, ref.cr + offset, ref.crStep, 8, 8, px & 1, py & 1,
        rounding);
}

void CVopDecoder::CopyMacroblock(const Mpeg4FrameStore& ref, int mbx, int mby)
{
    // Not-coded macroblocks are copied unchanged from the reference. The same offsets hold in both
    // stores because AllocStore sizes every store from the same width and height.
    const ptrdiff_t y = static_cast<ptrdiff_t>(16 * mby) * ref.yStep + 16 * mbx;
    CopyBlock(c->current.y + y, c->current.yStep, ref.y + y, ref.yStep, 16, 16);
    const ptrdiff_t cOffset = static_cast<ptrdiff_t>(8 * mby) * ref.cbStep + 8 * mbx;
    CopyBlock(c->current.cb + cOffset, c->current.cbStep, ref.cb + cOffset, ref.cbStep, 8, 8);
    CopyBlock(c->current.cr + cOffset, c->current.crStep, ref.cr + cOffset, ref.crStep, 8, 8);
    NoteWritten(mbx, mby, 6);
}

int CVopDecoder::AddInterBlocks(int mbx, int mby, int cbp)
{
    for (int block = 0; block < 6; ++block) {
        // Blocks without a coded bit keep the motion-compensated prediction alone.
        if ((cbp & (32 >> block)) == 0) {
            continue;
        }
        short coefficients[64];
        const int status = DecodeInterBlock(coefficients);
        if (status < 0) {
            return status;
        }
        int stride;
        BYTE* destination = BlockDestination(mbx, mby, block, &stride);
        // The inverse transform is added onto the prediction already in the store, not written
        // over it.
        InverseDctAddBlock8x8(coefficients, destination, stride);
    }
    return 0;
}

int CVopDecoder::ReadVectors(int mbx, int mby, int mbType, Mpeg4MacroblockInfo& info)
{
    // Type 2 carries four vectors, one per luma block.
    if (mbType == 2 && c->short_video_header) {
        ReportDecoderMessage("Error in MacroblockType. 4MV shall not be used for short_video_header\n");
        return -5;
    }
    const int blocks = mbType == 2 ? 4 : 1;
    for (int block = 0; block < blocks; ++block) {
        int px = 0;
        int py = 0;
        PredictMotion(mbx, mby, block, &px, &py);
        const int status = DecodeMotionVector(c->vop_fcode_forward, px, py, info.mv[block]);
        if (status < 0) {
            ReportDecoderMessage("Error when decode motion vector\n");
            return status;
        }
    }
    // A one-vector macroblock repeats its vector in all four slots, so later neighbours and the
    // B-VOPs' direct mode find it whichever block they ask for.
    for (int block = blocks; block < 4; ++block) {
        info.mv[block][0] = info.mv[0][0];
        info.mv[block][1] = info.mv[0][1];
    }
    return 0;
}

void CVopDecoder::PredictFromVectors(int mbx, int mby, int mbType, const Mpeg4MacroblockInfo& info)
{
    const int rounding = c->vop_rounding_type;
    if (mbType == 2) {
        int sumX = 0;
        int sumY = 0;
        for (int block = 0; block < 4; ++block) {
            PredictLumaBlock(c->forward, 16 * mbx + 8 * (block & 1), 16 * mby + 8 * (block >> 1), 8,
                             info.mv[block][0], info.mv[block][1], rounding, false);
            sumX += info.mv[block][0];
            sumY += info.mv[block][1];
        }
        // Chroma of a four-vector macroblock uses the sum of the four luma vectors, rounded as
        // ChromaFromSum4 does.
        PredictChroma(c->forward, mbx, mby, ChromaFromSum4(sumX), ChromaFromSum4(sumY), rounding, false);
    } else {
        PredictLumaBlock(c->forward, 16 * mbx, 16 * mby, 16, info.mv[0][0], info.mv[0][1], rounding, false);
        PredictChroma(c->forward, mbx, mby, ChromaFromSingle(info.mv[0][0]), ChromaFromSingle(info.mv[0][1]),
                      rounding, false);
    }
    NoteWritten(mbx, mby, 6);
}

int CVopDecoder::DecodeP()
{
    if (c->data_partitioned) {
        return DecodePartitionedP();
    }
    for (int mb = 0; mb < C * R; ++mb) {
        const int mbx = mb % C;
        const int mby = mb / C;
        CheckGroupOfBlocks(mb);
        int status = CheckPacket(mb);
        if (status < 0) {
            return status;
        }
        Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(mb)];
        // Set before the vectors are read, because PredictMotion reads this macroblock's own
        // earlier vectors through Candidate, which requires the current packet number.
        info.packet = packet;
        // A stuffing MCBPC stands for a whole macroblock of nothing: not_coded follows again.
        int value = kMcbpcStuffing;
        bool notCoded = false;
        // A 1 bit here is not_coded. After stuffing, not_coded is read again before the next
        // MCBPC.
        while (value == kMcbpcStuffing && !r.IsOverrun()) {
            if (r.ReadBits(1)) {
                notCoded = true;
                break;
            }
            value = t.interMcbpc.Decode(r);
        }
        if (notCoded) {
            // After DecodePVop's swap this record lands in lastPMacroblocks, where the following
            // B-VOPs copy such macroblocks from the forward store.
            info.notCoded = 1;
            CopyMacroblock(c->forward, mbx, mby);
            continue;
        }
        if (value == kVlcInvalid || value == kMcbpcStuffing) {
            ReportDecoderMessage("Error when decode mcbpc of P-VOP macroblock\n");
            return -5;
        }
        const int mbType = value >> 2;
        const int cbpc = value & 3;
        // Types 3 and 4 are intra, 0 to 2 inter.
        const bool intra = mbType >= 3;
        const int acPred = intra && !c->short_video_header ? static_cast<int>(r.ReadBits(1)) : 0;
        int cbpy = t.cbpy.Decode(r);
        if (cbpy == kVlcInvalid) {
            ReportDecoderMessage("Error when decode cbpy of P-VOP macroblock\n");
            return -5;
        }
        if (!intra) {
            // Inter macroblocks send cbpy inverted. For example, a decoded 15 means that no luma
            // block is coded.
            cbpy = 15 - cbpy;
        }
        // Types 1 (inter) and 4 (intra) carry dquant.
        if (mbType == 1 || mbType == 4) {
            ReadDquant();
        }
        const int cbp = (cbpy << 2) | cbpc;
        if (intra) {
            status = DecodeIntraMacroblock(mbx, mby, cbp, acPred);
            if (status < 0) {
                return status;
            }
            continue;
        }
        if ((status = ReadVectors(mbx, mby, mbType, info)) < 0) {
            return status;
        }
        PredictFromVectors(mbx, mby, mbType, info);
        if ((status = AddInterBlocks(mbx, mby, cbp)) < 0) {
            ReportDecoderMessage("Error when decode coefficents of Inter block\n");
            return status;
        }
        if ((status = Overrun()) < 0) {
            return status;
        }
    }
    return 0;
}

int CVopDecoder::DecodeB()
{
    int trb;
    int trd;
    // trb is the distance from the earlier anchor to this B-VOP and trd the distance between the
    // two anchors, both in time increments.
    Mpeg4GetBTimes(c, &trb, &trd);
    int16_t forwardPrediction[2] = {};
    int16_t backwardPrediction[2] = {};
    for (int mb = 0; mb < C * R; ++mb) {
        const int mbx = mb % C;
        const int mby = mb / C;
        int status = CheckPacket(mb);
        if (status < 0) {
            return status;
        }
        // Forward and backward vector predictions restart at zero at each row start, at a new
        // packet and at the first macroblock.
        if (mbx == 0 || status == 1 || mb == 0) {
            forwardPrediction[0] = forwardPrediction[1] = 0;
            backwardPrediction[0] = backwardPrediction[1] = 0;
        }
        Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(mb)];
        info.packet = packet;
        // The co-located macroblock of the last P-VOP, kept in lastPMacroblocks. When it was not
        // coded, this macroblock is a plain copy from the forward store and reads nothing from the
        // stream.
        const Mpeg4MacroblockInfo& colocated = c->lastPMacroblocks[static_cast<size_t>(mb)];
        if (colocated.notCoded) {
            CopyMacroblock(c->forward, mbx, mby);
            continue;
        }
        int mbType = 0;
        int cbp = 0;
        // modb "1": direct prediction with no vector delta and no coefficients.
        const bool directOnly = r.ReadBits(1) != 0;
        if (!directOnly) {
            // A set bit means no cbp follows and no block is coded.
            const int withoutCbp = static_cast<int>(r.ReadBits(1));
            mbType = t.bMbType.Decode(r);
            if (mbType == kVlcInvalid) {
                ReportDecoderMessage("Error when decode B-VOP macroblock\n");
                return -5;
            }
            if (!withoutCbp) {
                cbp = static_cast<int>(r.ReadBits(6));
            }
            // dbquant is read only for non-direct macroblocks with coded blocks.
            if (mbType != 0 && cbp != 0) {
                const int change = t.dbquant.Decode(r);
                qp = Clamp(qp + change, 1, (1 << c->quant_precision) - 1);
            }
        }
        int16_t forwardVector[2] = {};
        int16_t backwardVector[2] = {};
        // Types 1 (interpolated) and 3 (forward) carry a forward vector, which then becomes the
        // prediction for the next one. The same holds for backward vectors with types 1 and 2.
        if (mbType == 1 || mbType == 3) {
            if ((status = DecodeMotionVector(c->vop_fcode_forward, forwardPrediction[0], forwardPrediction[1],
                                             forwardVector)) < 0) {
                ReportDecoderMessage("Error when decode B-VOP motion vector\n");
                return status;
            }
            forwardPrediction[0] = forwardVector[0];
            forwardPrediction[1] = forwardVector[1];
        }
        if (mbType == 1 || mbType == 2) {
            if ((status = DecodeMotionVector(c->vop_fcode_backward, backwardPrediction[0],
                                             backwardPrediction[1], backwardVector)) < 0) {
                ReportDecoderMessage("Error when decode B-VOP motion vector\n");
                return status;
            }
            backwardPrediction[0] = backwardVector[0];
            backwardPrediction[1] = backwardVector[1];
        }
        if (mbType == 0) {
            int16_t delta[2] = {};
            // The direct-mode delta uses fcode 1 and no prediction. With modb set, no delta is
            // read and it stays zero.
            if (!directOnly && (status = DecodeMotionVector(1, 0, 0, delta)) < 0) {
                ReportDecoderMessage("Error when decode B-VOP motion vector\n");
                return status;
            }
            int sums[2][2] = {};
            for (int block = 0; block < 4; ++block) {
                int vf[2];
                int vb[2];
                for (int k = 0; k < 2; ++k) {
                    // Each luma block takes the co-located block's vector, or zero when that
                    // macroblock was intra.
                    const int v = colocated.intra ? 0 : colocated.mv[block][k];
                    if (trd == 0) {
                        // Anchors at one time: nothing to scale by.
                        vf[k] = delta[k];
                        vb[k] = delta[k];
                    } else {
                        // With trb 1, trd 3 and v 9: forward 1 * 9 / 3 = 3, and with no delta
                        // backward (1 - 3) * 9 / 3 = -6. With a delta, backward is forward minus
                        // v. The division truncates toward zero.
                        vf[k] = trb * v / trd + delta[k];
                        vb[k] = delta[k] == 0 ? (trb - trd) * v / trd : vf[k] - v;
                    }
                    sums[0][k] += vf[k];
                    sums[1][k] += vb[k];
                }
                const int x = 16 * mbx + 8 * (block & 1);
                const int y = 16 * mby + 8 * (block >> 1);
                // The forward prediction is written first and the backward one averaged into it.
                // B-VOPs use rounding type 0.
                PredictLumaBlock(c->forward, x, y, 8, vf[0], vf[1], 0, false);
                PredictLumaBlock(c->backward, x, y, 8, vb[0], vb[1], 0, true);
            }
            // Chroma of each direction follows from the sum of that direction's four luma vectors.
            PredictChroma(c->forward, mbx, mby, ChromaFromSum4(sums[0][0]), ChromaFromSum4(sums[0][1]), 0,
                          false);
            PredictChroma(c->backward, mbx, mby, ChromaFromSum4(sums[1][0]), ChromaFromSum4(sums[1][1]), 0,
                          true);
        } else {
            // A backward-only macroblock writes its prediction directly; an interpolated one
            // averages it with the forward prediction written before.
            bool averaged = false;
            if (mbType == 1 || mbType == 3) {
                PredictLumaBlock(c->forward, 16 * mbx, 16 * mby, 16, forwardVector[0], forwardVector[1], 0,
                                 false);
                PredictChroma(c->forward, mbx, mby, ChromaFromSingle(forwardVector[0]),
                              ChromaFromSingle(forwardVector[1]), 0, false);
                averaged = true;
            }
            if (mbType == 1 || mbType == 2) {
                PredictLumaBlock(c->backward, 16 * mbx, 16 * mby, 16, backwardVector[0], backwardVector[1], 0,
                                 averaged);
                PredictChroma(c->backward, mbx, mby, ChromaFromSingle(backwardVector[0]),
                              ChromaFromSingle(backwardVector[1]), 0, averaged);
            }
        }
        // Direct macroblocks with modb set have cbp 0 and add nothing.
        if ((status = AddInterBlocks(mbx, mby, cbp)) < 0) {
            ReportDecoderMessage("Error when decode coefficents of B-VOP block\n");
            return status;
        }
        if ((status = Overrun()) < 0) {
            return status;
        }
    }
    return 0;
}

} // namespace

// ---- Data partitioning (6.2.6 with data_partitioned 1) -------------------------------------

namespace {

// dc_marker (19 bits) and motion_marker (17 bits), compared against PeekBits and ReadBits of those
// widths.
constexpr DWORD kDcMarker = 0x6B001;     // 110 1011 0000 0000 0001
constexpr DWORD kMotionMarker = 0x1F001; // 1 1111 0000 0000 0001

} // namespace

int CVopDecoder::ReadPartitionPacketHeader(int mb, const char* failure)
{
    // The first packet has no header. Every later packet must start with one, so a missing header
    // ends the VOP with the message given.
    if (mb == 0) {
        return 0;
    }
    int quantiser = qp;
    const int status = Mpeg4ParseVideoPacketHeader(c, macroblockNumberBits, &quantiser);
    if (status < 0) {
        return status;
    }
    if (status == 0) {
        ReportDecoderMessage("%s", failure);
        return -5;
    }
    ++packet;
    qp = quantiser;
    return 0;
}

int CVopDecoder::ReadMacroblockDcDifferences(int dc[6])
{
    // Four luma differences and then Cb and Cr, each with its own size table.
    for (int block = 0; block < 6; ++block) {
        if (ReadDcDifference(block < 4, &dc[block]) < 0) {
            ReportDecoderMessage("Error when decode coefficents of Intra block\n");
            return -100;
        }
    }
    return 0;
}

int CVopDecoder::DecodePartitionedI()
{
    records.assign(static_cast<size_t>(C) * R, PartitionRecord{});
    int mb = 0;
    while (mb < C * R) {
        if (const int status = ReadPartitionPacketHeader(mb, "Error when decode mcbpc of I-VOP macroblock\n");
            status < 0) {
            return status;
        }
        const int first = mb;
        // First partition: type, quantiser change and DC of every macroblock up to the DC marker.
        while (mb < C * R && !(mb > first && r.PeekBits(19) == kDcMarker)) {
            PartitionRecord& record = records[static_cast<size_t>(mb)];
            int cbpc;
            int status = ReadIntraMcbpc(&record.mbType, &cbpc);
            if (status < 0) {
                return status;
            }
            record.cbp = cbpc;
            if (record.mbType == 4) {
                ReadDquant();
            }
            // The quantiser in force after this macroblock's dquant is kept. The third partition
            // restores it, because DC scaling, dequantisation and the DC-code choice all depend on
            // it.
            record.quantiser = qp;
            Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(mb)];
            info.packet = packet;
            info.intra = 1;
            // Whether DC differences are here depends on the quantiser just set, so the same test
            // is made again on the same value in the third partition.
            if (UseDcVlc() && ReadMacroblockDcDifferences(record.dc) < 0) {
                return -100;
            }
            if ((status = Overrun()) < 0) {
                return status;
            }
            ++mb;
        }
        if (r.ReadBits(19) != kDcMarker) {
            ReportDecoderMessage("Error when decode cbpy of I-VOP macroblock\n");
            return -5;
        }
        // Second partition: ac_pred_flag and CBPY.
        for (int k = first; k < mb; ++k) {
            PartitionRecord& record = records[static_cast<size_t>(k)];
            record.acPred = static_cast<int>(r.ReadBits(1));
            const int cbpy = t.cbpy.Decode(r);
            if (cbpy == kVlcInvalid) {
                ReportDecoderMessage("Error when decode cbpy of I-VOP macroblock\n");
                return -5;
            }
            // cbpy joins cbpc above it, giving the same six-bit pattern as in the unpartitioned
            // decode.
            record.cbp |= cbpy << 2;
        }
        // Third partition: the coefficients.
        for (int k = first; k < mb; ++k) {
            const PartitionRecord& record = records[static_cast<size_t>(k)];
            // qp is set to the recorded value for each macroblock, since the partitions read all
            // quantiser changes first.
            qp = record.quantiser;
            int status = DecodeIntraMacroblock(k % C, k / C, record.cbp, record.acPred, record.dc);
            if (status < 0) {
                return status;
            }
            if ((status = Overrun()) < 0) {
                return status;
            }
        }
    }
    return 0;
}

int CVopDecoder::DecodePartitionedP()
{
    records.assign(static_cast<size_t>(C) * R, PartitionRecord{});
    int mb = 0;
    while (mb < C * R) {
        if (const int status = ReadPartitionPacketHeader(mb, "Error when decode mcbpc of P-VOP macroblock\n");
            status < 0) {
            return status;
        }
        const int first = mb;
        // First partition: not_coded, type and motion vectors up to the motion marker.
        while (mb < C * R && !(mb > first && r.PeekBits(17) == kMotionMarker)) {
            PartitionRecord& record = records[static_cast<size_t>(mb)];
            Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(mb)];
            info.packet = packet;
            int value = kMcbpcStuffing;
            bool notCoded = false;
            while (value == kMcbpcStuffing && !r.IsOverrun()) {
                if (r.ReadBits(1)) {
                    notCoded = true;
                    break;
                }
                value = t.interMcbpc.Decode(r);
            }
            // Not-coded macroblocks carry nothing in the later partitions; the third partition
            // copies them.
            if (notCoded) {
                info.notCoded = 1;
                ++mb;
                continue;
            }
            if (value == kVlcInvalid || value == kMcbpcStuffing) {
                ReportDecoderMessage("Error when decode mcbpc of P-VOP macroblock\n");
                return -5;
            }
            record.mbType = value >> 2;
            record.cbp = value & 3;
            if (record.mbType >= 3) {
                info.intra = 1;
            } else {
                // Vectors are decoded in the first partition, in macroblock order, so motion
                // prediction sees each neighbour's vector before it is needed.
                const int status = ReadVectors(mb % C, mb / C, record.mbType, info);
                if (status < 0) {
                    return status;
                }
            }
            const int status = Overrun();
            if (status < 0) {
                return status;
            }
            ++mb;
        }
        if (r.ReadBits(17) != kMotionMarker) {
            ReportDecoderMessage("Error when decode cbpy of P-VOP macroblock\n");
            return -5;
        }
        // Second partition: ac_pred_flag, CBPY, DQUANT and intra DC of the coded macroblocks.
        for (int k = first; k < mb; ++k) {
            PartitionRecord& record = records[static_cast<size_t>(k)];
            const Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(k)];
            if (info.notCoded) {
                continue;
            }
            const bool intra = record.mbType >= 3;
            if (intra) {
                record.acPred = static_cast<int>(r.ReadBits(1));
            }
            int cbpy = t.cbpy.Decode(r);
            if (cbpy == kVlcInvalid) {
                ReportDecoderMessage("Error when decode cbpy of P-VOP macroblock\n");
                return -5;
            }
            // As in the unpartitioned decode, inter cbpy is inverted before joining cbpc.
            record.cbp |= (intra ? cbpy : 15 - cbpy) << 2;
            if (record.mbType == 1 || record.mbType == 4) {
                ReadDquant();
            }
            record.quantiser = qp;
            if (intra && UseDcVlc() && ReadMacroblockDcDifferences(record.dc) < 0) {
                return -100;
            }
        }
        // Third partition: prediction and coefficients.
        for (int k = first; k < mb; ++k) {
            const PartitionRecord& record = records[static_cast<size_t>(k)];
            const Mpeg4MacroblockInfo& info = c->macroblocks[static_cast<size_t>(k)];
            const int mbx = k % C;
            const int mby = k / C;
            if (info.notCoded) {
                CopyMacroblock(c->forward, mbx, mby);
                continue;
            }
            qp = record.quantiser;
            int status;
            if (record.mbType >= 3) {
                status = DecodeIntraMacroblock(mbx, mby, record.cbp, record.acPred, record.dc);
            } else {
                PredictFromVectors(mbx, mby, record.mbType, info);
                status = AddInterBlocks(mbx, mby, record.cbp);
                if (status < 0) {
                    ReportDecoderMessage("Error when decode coefficents of Inter block\n");
                }
            }
            if (status < 0) {
                return status;
            }
            if ((status = Overrun()) < 0) {
                return status;
            }
        }
    }
    return 0;
}

// Both distances wrap by the time increment resolution when negative. With resolution 30, previous
// anchor 28, last anchor 3 and this VOP at 1: trb = 1 - 28 + 30 = 3 and trd = 3 - 28 + 30 = 5.
void Mpeg4GetBTimes(const Mpeg4DecoderContext* context, int* trb, int* trd)
{
    *trb = context->vop_time_increment - context->previousAnchorTime;
    *trd = context->lastAnchorTime - context->previousAnchorTime;
    if (*trb < 0) {
        *trb += context->vop_time_increment_resolution;
    }
    if (*trd < 0) {
        *trd += context->vop_time_increment_resolution;
    }
}

// ---- Frame stores and the VOP ---------------------------------------------------------------

int Mpeg4AllocFrames(Mpeg4DecoderContext* context)
{
    Mpeg4DecoderContext* c = context;
    // Whole macroblocks, rounding up: 175x140 gives 11 columns and 9 rows.
    c->mbColumns = (c->width + 15) / 16;
    c->mbRows = (c->height + 15) / 16;
    c->picturesShown = 0;
    // A std::bad_alloc from any of these assignments releases everything allocated so far and
    // returns -1, leaving framesAllocated clear.
    try {
        const size_t count = static_cast<size_t>(c->mbColumns) * c->mbRows;
        AllocStore(c->current, c->width, c->height);
        AllocStore(c->forward, c->width, c->height);
        AllocStore(c->backward, c->width, c->height);
        c->macroblocks.assign(count, Mpeg4MacroblockInfo{});
        c->lastPMacroblocks.assign(count, Mpeg4MacroblockInfo{});
        const size_t columns = static_cast<size_t>(c->mbColumns);
        // The predictor rings hold four luma block rows of 2 * C blocks and two chroma rows of C,
        // matching the indexing in Predictor.
        c->lumaPredictors.assign(columns * 2 * 4, Mpeg4BlockPredictor{});
        c->cbPredictors.assign(columns * 2, Mpeg4BlockPredictor{});
        c->crPredictors.assign(columns * 2, Mpeg4BlockPredictor{});
        c->mapEntries.assign(count, 0);
    } catch (const std::bad_alloc&) {
        Mpeg4FreeFrames(c);
        return -1;
    }
    c->framesAllocated = 1;
    return 0;
}

void Mpeg4FreeFrames(Mpeg4DecoderContext* context)
{
    Mpeg4DecoderContext* c = context;
    // The pointers into the stores are cleared along with the stores themselves.
    c->picturesShown = 0;
    FreeStore(c->current);
    FreeStore(c->forward);
    FreeStore(c->backward);
    c->macroblocks = {};
    c->lastPMacroblocks = {};
    c->lumaPredictors = {};
    c->cbPredictors = {};
    c->crPredictors = {};
    c->mapEntries = {};
    c->sampleSizes = {};
    c->sampleOffsets = {};
    c->framesAllocated = 0;
    c->previousShown = nullptr;
    c->outputStore = nullptr;
    c->anchorHeld = 0;
}

int Mpeg4DecodeIVop(Mpeg4DecoderContext* context)
{
    // Resets the last P-VOP records, so B-VOPs that follow this I-VOP find no not-coded
    // macroblocks or vectors of an earlier P-VOP.
    for (Mpeg4MacroblockInfo& info : context->lastPMacroblocks) {
        info = Mpeg4MacroblockInfo{};
    }
    CVopDecoder decoder(context);
    return decoder.DecodeI();
}

int Mpeg4DecodePVop(Mpeg4DecoderContext* context)
{
    CVopDecoder decoder(context);
    const int status = decoder.DecodeP();
    // This P-VOP's records move to lastPMacroblocks for the following B-VOPs. The older vector
    // ends up in macroblocks, which the next decoder's constructor clears.
    std::swap(context->macroblocks, context->lastPMacroblocks);
    return status;
}

int Mpeg4DecodeBVop(Mpeg4DecoderContext* context)
{
    CVopDecoder decoder(context);
    return decoder.DecodeB();
}

namespace {

void SwapStores(Mpeg4FrameStore& a, Mpeg4FrameStore& b)
{
    // Exchanges the whole contents of two stores, so forward, backward and current keep their
    // roles while the pictures move between them.
    std::swap(a, b);
}

// An I- or P-VOP decoded into the current store. The first VOP decoded into a store writes its
// macroblocks in raster order and the edge extension after it writes the border: the store's black
// fill then leaves both out, and after the VOP covers the blocks it did not write (all of them
// written unless the VOP failed). Map mode leaves macroblocks as they were and takes the whole fill
// first.
int DecodeIntoStore(Mpeg4DecoderContext* c, int (*decode)(Mpeg4DecoderContext*))
{
    // A store already filled needs nothing more, and map mode keeps unchanged macroblocks from the
    // store, so it takes the complete fill.
    if (c->current.filled || c->mapMode) {
        PrepareStore(c->current);
        return decode(c);
    }
    // The first use fills only what neither the VOP nor the edge extension writes. CompleteStore
    // then blackens the blocks a failed VOP left unwritten.
    PrepareStoreAroundMacroblocks(c->current, c->width, c->height);
    const int status = decode(c);
    CompleteStore(c->current, c->mbColumns, c->mbRows, c->writtenBlocks);
    return status;
}

} // namespace

int Mpeg4DecodeVop(Mpeg4DecoderContext* context)
{
    Mpeg4DecoderContext* c = context;
    // Nothing is shown unless a branch below sets an output store.
    c->outputStore = nullptr;
    if (!c->framesAllocated) {
        return -2;
    }
    // A VOP with nothing coded decodes nothing. It shows the previous picture again once a picture
    // has been shown.
    if (!c->vop_coded) {
        // Nothing coded: the picture shown last is shown again when the time moved on.
        c->current.time = c->vop_time_increment;
        if (c->previousShown != nullptr && c->picturesShown > 0) {
            c->outputStore = c->previousShown;
        }
        return 0;
    }
    // Records that point at stores must follow the stores when they are exchanged.
    const bool delayed = !c->low_delay && !c->short_video_header;
    int status = 0;
    switch (c->vop_coding_type) {
    case 0:
        // The very first picture swaps nothing. After B-VOPs, the latest anchor is in backward and
        // moves to forward. Otherwise the anchor just decoded in current moves to forward and
        // current takes the old forward store to decode into.
        if (c->picturesShown == 0 && !c->anchorHeld) {
            c->bPending = 0;
        } else if (c->bPending) {
            SwapStores(c->forward, c->backward);
            c->bPending = 0;
        } else {
            SwapStores(c->forward, c->current);
        }
        status = DecodeIntoStore(c, &Mpeg4DecodeIVop);
        c->lastPEFlag = 0;
        break;
    case 1:
        // The swaps depend on bPending, eFlag and lastPEFlag. In the plain case, the anchor
        // decoded last moves from current to forward and the P-VOP decodes into the store it
        // leaves.
        if (c->bPending) {
            SwapStores(c->forward, c->backward);
            c->bPending = 0;
        } else if (c->eFlag && !c->lastPEFlag) {
            SwapStores(c->forward, c->current);
            SwapStores(c->backward, c->current);
            c->lastPEFlag = 1;
        } else if (!c->eFlag && c->lastPEFlag) {
            SwapStores(c->backward, c->current);
            c->lastPEFlag = 0;
        } else if (!c->eFlag) {
            SwapStores(c->forward, c->current);
        }
        // Fills the forward store when nothing has been decoded into it yet, so prediction reads
        // black rather than unset samples.
        PrepareStore(c->forward);
        status = DecodeIntoStore(c, &Mpeg4DecodePVop);
        break;
    case 2:
        // The first B-VOP after an anchor moves that anchor from current to backward. The B-VOP
        // then decodes into current and later B-VOPs reuse the same arrangement.
        if (!c->bPending) {
            SwapStores(c->backward, c->current);
            c->bPending = 1;
        }
        // A B-VOP reads both anchors and writes current, so all three must be filled.
        PrepareStore(c->current);
        PrepareStore(c->forward);
        PrepareStore(c->backward);
        status = Mpeg4DecodeBVop(c);
        break;
    default:
        // Sprite VOPs: nothing is decoded.
        c->current.time = c->vop_time_increment;
        return 0;
    }
    // Only anchors are references, so only they get their borders extended and move the anchor
    // times on. B-VOP pictures are never predicted from.
    if (c->vop_coding_type != 2) {
        // The border that unrestricted vectors reach into (short-header pictures too, so that a
        // vector limited to the border never reads stale samples).
        ExtendPlaneEdges(c->current.y, c->current.yStep, c->width, c->height, kLumaBorder);
        ExtendPlaneEdges(c->current.cb, c->current.cbStep, (c->width + 1) / 2, (c->height + 1) / 2,
                         kChromaBorder);
        ExtendPlaneEdges(c->current.cr, c->current.crStep, (c->width + 1) / 2, (c->height + 1) / 2,
                         kChromaBorder);
        c->previousAnchorTime = c->lastAnchorTime;
        c->lastAnchorTime = c->vop_time_increment;
    }
    c->current.time = c->vop_time_increment;
    if (!delayed || c->vop_coding_type == 2) {
        c->outputStore = &c->current;
    } else {
        // Display order: this anchor waits for the next one; the one before it is shown now.
        c->outputStore = c->anchorHeld ? &c->forward : nullptr;
        c->anchorHeld = 1;
    }
    return status;
}
