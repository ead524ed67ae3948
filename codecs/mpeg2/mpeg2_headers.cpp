/*
 * Reads the headers of MPEG-1 and MPEG-2 video: a start-code search, and readers for the sequence,
 * GOP and picture headers together with the extensions and user data that follow them. Each reader
 * takes a position just behind a header's four-byte start code and reads the header bits through a
 * CBitReader that stops at the next start code, so a short header shows up as an overrun and
 * returns Truncated. On Ok a reader fills its outputs and moves *position to the next start code
 * that is neither an extension nor user data, for example the first slice. On any other result the
 * caller's outputs and position are left untouched, because all parsing goes into locals that are
 * copied out only at the end.
 */
#include "codecs/mpeg2/mpeg2_headers.h"

#include "codecs/bits/bit_reader.h"
#include "codecs/mpeg2/mpeg2_tables.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// MPEG-1 and MPEG-2 start from these defaults, where both intra matrices take the default table
// and both non-intra matrices take one uniform weight; a sequence header or a quant matrix
// extension then overrides them.
void Mpeg2QuantiserMatrices::SetDefaults() noexcept
{
    std::memcpy(intraLuma, kMpeg2DefaultIntraMatrix, 64);
    std::memcpy(intraChroma, kMpeg2DefaultIntraMatrix, 64);
    std::memset(nonIntraLuma, kMpeg2DefaultNonIntraWeight, 64);
    std::memset(nonIntraChroma, kMpeg2DefaultNonIntraWeight, 64);
}

// Returns the offset of the first 00 00 01 prefix at or after from whose code byte lies before
// size, and stores that code byte in *code. When there is none it returns size and sets *code to
// -1, and a negative from counts as 0.
int Mpeg2FindStartCode(const BYTE* data, int size, int from, int* code)
{
    int i = from < 0 ? 0 : from;
#if defined(__SSE2__)
    // Sixteen positions a step, while the four bytes of a code at each of them lie before size:
    // a start code begins at p when bytes p and p + 1 are 0 and byte p + 2 is 1.
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // Each step checks the sixteen positions i to i + 15, which reads bytes up to i + 17, and a
    // hit at i + 15 needs its code byte at i + 18. That is why the loop runs only while i + 19 <=
    // size and leaves the tail to the plain search.
    for (; i + 19 <= size; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
        const __m128i found =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, zero), _mm_cmpeq_epi8(second, zero)),
                          _mm_cmpeq_epi8(third, one));
        const int mask = _mm_movemask_epi8(found);
        if (mask != 0) {
            // The lowest set mask bit is the first code in the block, so the earliest start code
            // is returned.
            const int at = i + __builtin_ctz(static_cast<unsigned>(mask));
            *code = data[at + 3];
            return at;
        }
    }
#endif
    return Mpeg2FindStartCodePlain(data, size, i, code);
}

int Mpeg2FindStartCodePlain(const BYTE* data, int size, int from, int* code)
{
    for (int i = from < 0 ? 0 : from; i + 3 < size; ++i) {
        if (data[i + 2] > 1) {
            // Together with the loop's own ++i this moves three bytes on. For example, with bytes
            // 00 00 05 at i, no prefix can begin at i, i + 1 or i + 2, because each would need
            // that third byte to be 0 or 1.
            i += 2; // no start code can begin at i, i + 1 or i + 2
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            *code = data[i + 3];
            return i;
        }
    }
    *code = -1;
    return size;
}

namespace {

// A reader over the bytes of one header: from position to the next start code.
CBitReader HeaderReader(const BYTE* data, int size, int position)
{
    // The reader stops at the next start code, or at size when none follows. This keeps header
    // parsing from running into the next unit.
    int code = 0;
    const int end = Mpeg2FindStartCode(data, size, position, &code);
    return CBitReader(data + position, static_cast<SIZE_T>(end - position));
}

// Reads a matrix transmitted in zigzag order into raster order; false on a weight of 0.
bool ReadMatrix(CBitReader& reader, BYTE* matrix)
{
    // All 64 weights are read even after a zero weight, so the reader stays aligned with the
    // fields that follow.
    bool valid = true;
    for (int k = 0; k < 64; ++k) {
        const BYTE weight = static_cast<BYTE>(reader.ReadBits(8));
        valid = valid && weight != 0;
        matrix[kMpeg2ZigzagScan[k]] = weight;
    }
    return valid;
}

// The offset of the next start code behind position that is no user data.
int SkipUserData(const BYTE* data, int size, int position, int* code)
{
    // Returns size when only user data, or nothing, follows.
    int at = Mpeg2FindStartCode(data, size, position, code);
    while (*code == kMpeg2UserDataCode) {
        at = Mpeg2FindStartCode(data, size, at + 4, code);
    }
    return at;
}

int ExtensionId(const BYTE* data, int size, int at)
{
    // The extension_start_code_identifier is the top four bits of the byte behind the extension
    // start code. The result is -1 when that byte lies past size, so no identifier can match.
    return at + 4 < size ? data[at + 4] >> 4 : -1;
}

Mpeg2HeaderResult ReadQuantMatrixExtension(CBitReader& reader, Mpeg2QuantiserMatrices* matrices)
{
    reader.SkipBits(4); // extension_start_code_identifier
    // The four load flags come in this order, and each set flag is followed by its 64 weights.
    BYTE* targets[4] = {matrices->intraLuma, matrices->nonIntraLuma, matrices->intraChroma,
                        matrices->nonIntraChroma};
    bool valid = true;
    for (BYTE* target : targets) {
        if (reader.ReadBits(1) != 0) {
            BYTE loaded[64];
            valid = ReadMatrix(reader, loaded) && valid;
            // A matrix with a zero weight is still copied, but the caller then gets
            // ZeroQuantiserWeight and throws away the whole working copy.
            std::memcpy(target, loaded, 64);
        }
    }
    // Truncation is checked before weight validity, so a short extension reports Truncated even
    // when it also holds a zero weight.
    if (reader.IsOverrun()) {
        return Mpeg2HeaderResult::Truncated;
    }
    return valid ? Mpeg2HeaderResult::Ok : Mpeg2HeaderResult::ZeroQuantiserWeight;
}

bool ForbiddenFCode(int fCode)
{
    // Values 1 to 9 and 15 pass.
    return fCode == 0 || (fCode >= 10 && fCode <= 14);
}

} // namespace

Mpeg2HeaderResult Mpeg2ReadSequenceHeader(const BYTE* data, int size, int* position,
                                          Mpeg2SequenceParameters* sequence, Mpeg2QuantiserMatrices* matrices)
{
    CBitReader reader = HeaderReader(data, size, *position);
    Mpeg2SequenceParameters s;
    s.horizontalSize = static_cast<int>(reader.ReadBits(12));
    s.verticalSize = static_cast<int>(reader.ReadBits(12));
    s.aspectRatioInformation = static_cast<int>(reader.ReadBits(4));
    s.frameRateCode = static_cast<int>(reader.ReadBits(4));
    s.bitRateValue = static_cast<int>(reader.ReadBits(18));
    reader.SkipBits(1); // marker_bit
    s.vbvBufferSizeValue = static_cast<int>(reader.ReadBits(10));
    s.constrainedParametersFlag = static_cast<int>(reader.ReadBits(1));
    // The macroblock counts round up: a size of 720 gives 45 macroblocks, and 200 gives 13.
    s.mbWidth = (s.horizontalSize + 15) / 16;
    s.mbHeight = (s.verticalSize + 15) / 16;
    Mpeg2QuantiserMatrices m;
    m.SetDefaults();
    bool weightsValid = true;
    if (reader.ReadBits(1) != 0) {
        weightsValid = ReadMatrix(reader, m.intraLuma);
        // A loaded intra matrix also serves chroma, because a sequence header carries one matrix
        // for both. The non-intra matrix below works the same way.
        std::memcpy(m.intraChroma, m.intraLuma, 64);
    }
    if (reader.ReadBits(1) != 0) {
        weightsValid = ReadMatrix(reader, m.nonIntraLuma) && weightsValid;
        std::memcpy(m.nonIntraChroma, m.nonIntraLuma, 64);
    }
    // Size and weight validity are checked only after truncation, so values read past the end
    // cannot cause ZeroSize.
    if (reader.IsOverrun()) {
        return Mpeg2HeaderResult::Truncated;
    }
    if (s.horizontalSize == 0 || s.verticalSize == 0) {
        return Mpeg2HeaderResult::ZeroSize;
    }
    if (!weightsValid) {
        return Mpeg2HeaderResult::ZeroQuantiserWeight;
    }

    int code = 0;
    // The header holds no start code, so this finds the code that ends it.
    int at = Mpeg2FindStartCode(data, size, *position, &code);
    // A sequence extension right behind the header makes the stream MPEG-2 (ISO/IEC 13818-2
    // 6.1.1.6); without it the stream is MPEG-1, 4:2:0.
    if (code == kMpeg2ExtensionCode && ExtensionId(data, size, at) == kSequenceExtensionId) {
        CBitReader ext = HeaderReader(data, size, at + 4);
        ext.SkipBits(4);
        s.mpeg2 = true;
        s.profileAndLevelIndication = static_cast<int>(ext.ReadBits(8));
        s.progressiveSequence = static_cast<int>(ext.ReadBits(1));
        s.chromaFormat = static_cast<int>(ext.ReadBits(2));
        s.horizontalSizeExtension = static_cast<int>(ext.ReadBits(2));
        s.verticalSizeExtension = static_cast<int>(ext.ReadBits(2));
        s.bitRateExtension = static_cast<int>(ext.ReadBits(12));
        ext.SkipBits(1); // marker_bit
        s.vbvBufferSizeExtension = static_cast<int>(ext.ReadBits(8));
        s.lowDelay = static_cast<int>(ext.ReadBits(1));
        s.frameRateExtensionN = static_cast<int>(ext.ReadBits(2));
        s.frameRateExtensionD = static_cast<int>(ext.ReadBits(5));
        if (ext.IsOverrun()) {
            return Mpeg2HeaderResult::Truncated;
        }
        // Only chroma_format 0 is refused here. Values 1 to 3 give chroma block counts of 2, 4 and
        // 8 through the shift below.
        if (s.chromaFormat == 0) {
            return Mpeg2HeaderResult::ReservedChromaFormat;
        }
        s.chromaBlockCount = 1 << s.chromaFormat;
        if (s.progressiveSequence == 0) {
            // Interlaced sequences round the height to whole macroblocks per field. For example,
            // 200 lines give 2 × 7 = 14 macroblock rows, where a progressive sequence would give
            // 13.
            s.mbHeight = 2 * ((s.verticalSize + 31) / 32); // frames of two fields of whole macroblocks
        }
        at = Mpeg2FindStartCode(data, size, at + 4, &code);
    }
    // Sequence display and scalable extensions, and user data, are read over.
    while (code == kMpeg2ExtensionCode || code == kMpeg2UserDataCode) {
        at = Mpeg2FindStartCode(data, size, at + 4, &code);
    }
    *sequence = s;
    *matrices = m;
    *position = at;
    return Mpeg2HeaderResult::Ok;
}

Mpeg2HeaderResult Mpeg2ReadGopHeader(const BYTE* data, int size, int* position)
{
    CBitReader reader = HeaderReader(data, size, *position);
    // These 27 bits are the 25-bit time code plus the two flags. Nothing in them is validated,
    // only that they are present.
    reader.SkipBits(27); // time_code, closed_gop, broken_link
    if (reader.IsOverrun()) {
        return Mpeg2HeaderResult::Truncated;
    }
    int code = 0;
    int at = Mpeg2FindStartCode(data, size, *position, &code);
    while (code == kMpeg2ExtensionCode || code == kMpeg2UserDataCode) {
        at = Mpeg2FindStartCode(data, size, at + 4, &code);
    }
    *position = at;
    return Mpeg2HeaderResult::Ok;
}

Mpeg2HeaderResult Mpeg2ReadPictureHeader(const BYTE* data, int size, int* position,
                                         const Mpeg2SequenceParameters& sequence,
                                         Mpeg2PictureParameters* picture, Mpeg2QuantiserMatrices* matrices)
{
    CBitReader reader = HeaderReader(data, size, *position);
    Mpeg2PictureParameters p;
    p.temporalReference = static_cast<int>(reader.ReadBits(10));
    p.pictureCodingType = static_cast<int>(reader.ReadBits(3));
    p.vbvDelay = static_cast<int>(reader.ReadBits(16));
    if (p.pictureCodingType == 2 || p.pictureCodingType == 3) {
        p.fullPelForwardVector = static_cast<int>(reader.ReadBits(1));
        // MPEG-1 has one f_code per direction, so both axes get the same value. An MPEG-2 picture
        // coding extension below overwrites all four values.
        p.fCode[0][0] = p.fCode[0][1] = static_cast<int>(reader.ReadBits(3));
    }
    if (p.pictureCodingType == 3) {
        p.fullPelBackwardVector = static_cast<int>(reader.ReadBits(1));
        p.fCode[1][0] = p.fCode[1][1] = static_cast<int>(reader.ReadBits(3));
    }
    // The overrun test ends the loop when the header runs out before a zero extra_bit_picture.
    while (reader.ReadBits(1) != 0 && !reader.IsOverrun()) {
        reader.SkipBits(8); // extra_information_picture
    }
    if (reader.IsOverrun()) {
        return Mpeg2HeaderResult::Truncated;
    }
    if (p.pictureCodingType < 1 || p.pictureCodingType > 3) {
        return Mpeg2HeaderResult::UnsupportedPictureType;
    }
    // MPEG-1 f_code: 1..7, 0 forbidden.
    if (!sequence.mpeg2 && ((p.pictureCodingType >= 2 && p.fCode[0][0] == 0) ||
                            (p.pictureCodingType == 3 && p.fCode[1][0] == 0))) {
        return Mpeg2HeaderResult::ForbiddenFCode;
    }

    int code = 0;
    int at = SkipUserData(data, size, *position, &code);
    // The coding extension is recognised only in MPEG-2 sequences. Without it, pictureStructure
    // and the other fields keep their defaults.
    if (sequence.mpeg2 && code == kMpeg2ExtensionCode &&
        ExtensionId(data, size, at) == kPictureCodingExtensionId) {
        CBitReader ext = HeaderReader(data, size, at + 4);
        ext.SkipBits(4);
        for (auto& direction : p.fCode) {
            for (int& fCode : direction) {
                fCode = static_cast<int>(ext.ReadBits(4));
            }
        }
        p.intraDcPrecision = static_cast<int>(ext.ReadBits(2));
        p.pictureStructure = static_cast<int>(ext.ReadBits(2));
        p.topFieldFirst = static_cast<int>(ext.ReadBits(1));
        p.framePredFrameDct = static_cast<int>(ext.ReadBits(1));
        p.concealmentMotionVectors = static_cast<int>(ext.ReadBits(1));
        p.qScaleType = static_cast<int>(ext.ReadBits(1));
        p.intraVlcFormat = static_cast<int>(ext.ReadBits(1));
        p.alternateScan = static_cast<int>(ext.ReadBits(1));
        p.repeatFirstField = static_cast<int>(ext.ReadBits(1));
        p.chroma420Type = static_cast<int>(ext.ReadBits(1));
        p.progressiveFrame = static_cast<int>(ext.ReadBits(1));
        p.compositeDisplayFlag = static_cast<int>(ext.ReadBits(1)); // its fields are read over
        if (ext.IsOverrun()) {
            return Mpeg2HeaderResult::Truncated;
        }
        p.codingExtension = true;
        if (p.pictureStructure == 0) {
            return Mpeg2HeaderResult::ReservedPictureStructure;
        }
        const bool forward = p.pictureCodingType >= 2 || p.concealmentMotionVectors != 0;
        for (int axis = 0; axis < 2; ++axis) {
            if ((forward && ForbiddenFCode(p.fCode[0][axis])) ||
                (p.pictureCodingType == 3 && ForbiddenFCode(p.fCode[1][axis]))) {
                return Mpeg2HeaderResult::ForbiddenFCode;
            }
        }
        at = SkipUserData(data, size, at + 4, &code);
    }
    // Further extensions: quantiser matrices are loaded, the others read over.
    Mpeg2QuantiserMatrices m = *matrices;
    while (code == kMpeg2ExtensionCode) {
        if (ExtensionId(data, size, at) == kQuantMatrixExtensionId) {
            CBitReader ext = HeaderReader(data, size, at + 4);
            const Mpeg2HeaderResult result = ReadQuantMatrixExtension(ext, &m);
            if (result != Mpeg2HeaderResult::Ok) {
                return result;
            }
        }
        at = SkipUserData(data, size, at + 4, &code);
    }
    *picture = p;
    *matrices = m;
    *position = at;
    return Mpeg2HeaderResult::Ok;
}
