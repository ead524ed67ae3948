// Picture data of ISO/IEC 13818-2 (and ISO/IEC 11172-2): slices, macroblocks and blocks of frame
// and field pictures, decoded into a frame store.
#pragma once

#include "codecs/mpeg2/mpeg2_headers.h"
#include "platform/win32/win_types.h"

#include <vector>

// One decoded picture: three planes of whole macroblocks (16 * mb_width samples wide for luma),
// chroma subsampled by the sequence's chroma format.
struct Mpeg2FrameStore {
    int lumaWidth = 0;
    int lumaHeight = 0;
    int chromaWidth = 0;
    int chromaHeight = 0;
    std::vector<BYTE> y;
    std::vector<BYTE> cb;
    std::vector<BYTE> cr;
    // Sizes the planes for the sequence (contents zero).
    void Allocate(const Mpeg2SequenceParameters& sequence);
};

enum class Mpeg2PictureResult {
    Ok,
    Unsupported, // a picture the function does not take (another structure, a missing reference)
    Damaged,     // a code that is no code word, a coefficient past the block, a macroblock past the picture
};

// How the slices of a picture ended, for callers that need more than the result.
enum class Mpeg2PictureEnd {
    SlicesRanOut,          // the first start code that is no slice start code, or the end of the data
    LastMacroblock,        // the picture's last macroblock was decoded (only with endAtPictureEnd)
    FirstIncrementInvalid, // a slice's first macroblock_address_increment was no code word
    FirstAddressOutside,   // a slice's first macroblock lay past the picture
};

// Optional details of a picture decode. endAtPictureEnd is read: when set, the slices end after
// the picture's last macroblock, and at a slice whose first macroblock_address_increment is no
// code word or whose first macroblock lies past the picture (nothing of that slice is decoded);
// when clear, such slices count as damaged and the slices behind them are decoded as usual. The
// other members are written unless the result is Unsupported.
struct Mpeg2PictureReport {
    bool endAtPictureEnd = false;
    Mpeg2PictureEnd end = Mpeg2PictureEnd::SlicesRanOut;
    int slices = 0;                // slices begun
    int damagedSlices = 0;         // slices abandoned at damage (those that ended the picture too)
    bool lastSliceDamaged = false; // the last slice begun met damage
};

// Decodes the slices of a frame picture (I, P or B) starting at the start code at data + position
// (the first slice) into store. P pictures predict from forward (the newer anchor), B pictures
// from forward (the older anchor) and backward (the newer); each store the picture uses must be
// allocated for the sequence. Vectors are kept inside the references. Slices stop at the first
// start code that is no slice start code; a damaged slice keeps the macroblocks decoded before
// the damage, and the result reports it.
Mpeg2PictureResult Mpeg2DecodeFramePicture(const BYTE* data, int size, int position,
                                           const Mpeg2SequenceParameters& sequence,
                                           const Mpeg2PictureParameters& picture,
                                           const Mpeg2QuantiserMatrices& matrices, Mpeg2FrameStore* store,
                                           const Mpeg2FrameStore* forward, const Mpeg2FrameStore* backward,
                                           Mpeg2PictureReport* report = nullptr);

// Decodes the slices of a field picture (picture_structure 1 top or 2 bottom; I, P or B) into the
// lines of its parity in store, a frame store allocated for the sequence (whose mb_height must be
// even). forward and backward are the anchor frames as for frame pictures; their fields are the
// reference fields field_select picks. With secondField the frame's other field is already in
// store: the second field of a P frame predicts from it where it selects the other parity (its
// forward anchor may then be null; predictions from a missing reference are left out).
Mpeg2PictureResult Mpeg2DecodeFieldPicture(const BYTE* data, int size, int position,
                                           const Mpeg2SequenceParameters& sequence,
                                           const Mpeg2PictureParameters& picture,
                                           const Mpeg2QuantiserMatrices& matrices, Mpeg2FrameStore* store,
                                           const Mpeg2FrameStore* forward, const Mpeg2FrameStore* backward,
                                           bool secondField, Mpeg2PictureReport* report = nullptr);

// Decodes the slices of an intra frame picture starting at the start code at data + position
// (the first slice) into store, which must be allocated for the sequence. Slices stop at the
// first start code that is no slice start code. A damaged slice leaves the macroblocks decoded
// before the damage; the result reports it.
Mpeg2PictureResult Mpeg2DecodeIntraPicture(const BYTE* data, int size, int position,
                                           const Mpeg2SequenceParameters& sequence,
                                           const Mpeg2PictureParameters& picture,
                                           const Mpeg2QuantiserMatrices& matrices, Mpeg2FrameStore* store);
