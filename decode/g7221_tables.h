// Constant tables of ITU-T G.722.1 (7 kHz mode: 16 kHz sampling, 320-sample frames, 14 regions of
// 20 transform coefficients). Only tables live here; the codec is decode/g7221_codec.*.
#pragma once

#include <cstdint>

namespace g7221 {

constexpr int kFrameSize = 320;       // samples per frame, and transform length
constexpr int kRegionSize = 20;       // coefficients per region
constexpr int kRegionCount = 14;      // coded regions (280 coefficients, up to 7 kHz)
constexpr int kCategoryCount = 8;     // quantizer categories 0 (finest) to 7 (noise only)
constexpr int kDiffPowerLevels = 24;  // differential region power codes per region
constexpr int kDiffPowerMin = -12;    // smallest differential step between neighbouring regions
constexpr int kDiffPowerMax = 11;     // largest
constexpr int kPowerIndexAdjust = 7;  // added to the first region's power index when coded in 5 bits
constexpr int kPowerTableOffset = 24; // power index -24 is the first entry of the power tables
constexpr int kPowerTableSize = 64;
constexpr int kRateControlBits = 4;
constexpr int kRateControlSteps = 16; // categorisations 0..15
constexpr int kMaxVectorDimension = 5;
constexpr float kCoefficientScale = 22.0f; // transform units per coded unit (about 2^4.5)

// Differential region power codes of regions 1 to 13 (row r - 1 for region r), indexed by the
// difference to the previous region's power index less kDiffPowerMin. Codes are right aligned.
extern const uint8_t kDiffPowerBits[kRegionCount - 1][kDiffPowerLevels];
extern const uint16_t kDiffPowerCodes[kRegionCount - 1][kDiffPowerLevels];

// Per category 0..6: bins per coefficient less one, coefficients per vector, vectors per region.
// Category 7 has no code: its region is filled with noise.
extern const int kMaxBin[kCategoryCount];
extern const int kVectorDimension[kCategoryCount];
extern const int kVectorCount[kCategoryCount];
// Bits a region of each category is expected to take (categorisation).
extern const int kExpectedBits[kCategoryCount];
// Quantizer step in units of the region's standard deviation, and the dead zone rounding offset.
extern const float kStepSize[kCategoryCount];
extern const float kDeadZone[kCategoryCount];
// Reconstruction values (centroids) per category and bin, in units of the region's deviation.
extern const float kCentroid[kCategoryCount - 1][14];

// Vector Huffman codes per category 0..6: one entry per vector index (the bins of the vector's
// coefficients as digits base kMaxBin + 1, first coefficient most significant). A few indices
// share the code of another index; the decoder yields the first index with that code.
struct VectorCodeTable {
    const uint8_t* bits;
    const uint16_t* codes;
    int count;
};
extern const VectorCodeTable kVectorCodes[kCategoryCount - 1];

// Noise fill level of categories 5, 6 and 7, in units of the region's standard deviation.
extern const float kNoiseFill[3];

// Tables computed once from their formulas: the sine window of the modulated lapped transform
// (kFrameSize values, rising; its mirror image is the falling half), the orthonormal DCT-IV matrix
// (kFrameSize x kFrameSize, symmetric), the standard deviation of each power index
// (deviation[i] = 2^((i - kPowerTableOffset) / 2)) and the mean-square boundaries between
// neighbouring indices (boundary[i] = 2^(i - kPowerTableOffset + 0.5)).
struct DerivedTables {
    float window[kFrameSize];
    float cosine[kFrameSize * kFrameSize];
    float deviation[kPowerTableSize];
    double boundary[kPowerTableSize - 1];
};
const DerivedTables& Derived();

} // namespace g7221
