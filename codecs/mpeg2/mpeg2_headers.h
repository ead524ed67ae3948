// The video headers of ISO/IEC 13818-2 (and ISO/IEC 11172-2): sequence header and sequence
// extension, group of pictures, picture header, picture coding extension and quantiser matrix
// extension, with the extensions and user data that may follow them.
//
// The readers work on the bytes of one chunk of video data. A reader starts at the offset just
// behind its start code and returns the offset of the next start code that is not one of its own
// extensions or user data (the caller takes that code next). A header whose values the standard
// forbids or reserves, or that runs past the end of the data, is refused with the reason.
#pragma once

#include "platform/win32/win_types.h"

inline constexpr int kMpeg2SequenceHeaderCode = 0xB3;
inline constexpr int kMpeg2ExtensionCode = 0xB5;
inline constexpr int kMpeg2UserDataCode = 0xB2;
inline constexpr int kMpeg2SequenceEndCode = 0xB7;
inline constexpr int kMpeg2GroupCode = 0xB8;
inline constexpr int kMpeg2PictureCode = 0x00;
inline constexpr int kMpeg2FirstSliceCode = 0x01;
inline constexpr int kMpeg2LastSliceCode = 0xAF;

// extension_start_code_identifier values.
inline constexpr int kSequenceExtensionId = 1;
inline constexpr int kSequenceDisplayExtensionId = 2;
inline constexpr int kQuantMatrixExtensionId = 3;
inline constexpr int kPictureCodingExtensionId = 8;

enum class Mpeg2HeaderResult {
    Ok,
    Truncated,                // the header runs past the end of the data
    ZeroSize,                 // horizontal_size_value or vertical_size_value 0
    ReservedChromaFormat,     // chroma_format 0
    ZeroQuantiserWeight,      // a loaded matrix holds the forbidden weight 0
    UnsupportedPictureType,   // picture_coding_type other than I, P, B
    ForbiddenFCode,           // an f_code of 0, or of 10..14, for a direction the picture uses
    ReservedPictureStructure, // picture_structure 0
};

struct Mpeg2SequenceParameters {
    int horizontalSize = 0; // horizontal_size_value (12 bits; the extension is not added)
    int verticalSize = 0;
    int aspectRatioInformation = 0;
    int frameRateCode = 0;
    int bitRateValue = 0;
    int vbvBufferSizeValue = 0;
    int constrainedParametersFlag = 0;
    int mbWidth = 0;    // (horizontal_size_value + 15) / 16
    int mbHeight = 0;   // (vertical_size_value + 15) / 16
    bool mpeg2 = false; // a sequence extension follows the header
    int profileAndLevelIndication = 0;
    int progressiveSequence = 1;
    int chromaFormat = 1;     // 1 4:2:0, 2 4:2:2, 3 4:4:4
    int chromaBlockCount = 2; // 1 << chroma_format
    int horizontalSizeExtension = 0;
    int verticalSizeExtension = 0;
    int bitRateExtension = 0;
    int vbvBufferSizeExtension = 0;
    int lowDelay = 0;
    int frameRateExtensionN = 0;
    int frameRateExtensionD = 0;
};

// The four matrices in force, raster order.
struct Mpeg2QuantiserMatrices {
    BYTE intraLuma[64];
    BYTE nonIntraLuma[64];
    BYTE intraChroma[64];
    BYTE nonIntraChroma[64];
    void SetDefaults() noexcept; // default intra matrix for both intra uses, 16 for the others
};

struct Mpeg2PictureParameters {
    int temporalReference = 0;
    int pictureCodingType = 0; // 1 I, 2 P, 3 B
    int vbvDelay = 0;
    int fullPelForwardVector = 0;
    int fullPelBackwardVector = 0;
    int fCode[2][2] = {{15, 15}, {15, 15}}; // [forward, backward][horizontal, vertical]
    int intraDcPrecision = 0;
    int pictureStructure = 3; // 1 top field, 2 bottom field, 3 frame
    int topFieldFirst = 0;
    int framePredFrameDct = 1;
    int concealmentMotionVectors = 0;
    int qScaleType = 0;
    int intraVlcFormat = 0;
    int alternateScan = 0;
    int repeatFirstField = 0;
    int chroma420Type = 0;
    int progressiveFrame = 1;
    int compositeDisplayFlag = 0;
    bool codingExtension = false; // a picture coding extension was read
    int DcReset() const noexcept { return 128 << intraDcPrecision; }
    int DcShift() const noexcept { return 3 - intraDcPrecision; }
};

// The offset of the first start code (00 00 01 and its code byte) at or after from, storing its
// code byte in *code; size with *code = -1 when there is none.
int Mpeg2FindStartCode(const BYTE* data, int size, int from, int* code);
// The same a byte at a time, without vector instructions; Mpeg2FindStartCode gives exactly its
// results.
int Mpeg2FindStartCodePlain(const BYTE* data, int size, int from, int* code);

// Sequence header with its extension (when one follows), the extensions and user data behind it.
// Loading a matrix replaces the defaults; a sequence header always starts from the defaults.
Mpeg2HeaderResult Mpeg2ReadSequenceHeader(const BYTE* data, int size, int* position,
                                          Mpeg2SequenceParameters* sequence,
                                          Mpeg2QuantiserMatrices* matrices);

// Group of pictures header (read over; nothing is stored).
Mpeg2HeaderResult Mpeg2ReadGopHeader(const BYTE* data, int size, int* position);

// Picture header, picture coding extension (when sequence->mpeg2), quantiser matrix extensions
// and the rest up to the picture data: *position ends at the first slice start code (or whatever
// code follows). The parameters start from their defaults.
Mpeg2HeaderResult Mpeg2ReadPictureHeader(const BYTE* data, int size, int* position,
                                         const Mpeg2SequenceParameters& sequence,
                                         Mpeg2PictureParameters* picture, Mpeg2QuantiserMatrices* matrices);
