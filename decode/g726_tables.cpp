/*
 * Holds the G.726 quantizer tables for each of the four code sizes, 2 to 5 bits, and hands out the
 * set for a given code size. Each set has a decision-level table and three tables indexed by the
 * code magnitude |I|.
 */
#include "decode/g726_tables.h"

namespace {

// 16 kbit/s (2-bit codes).
constexpr int16_t kDecision16[] = {261};
// With 2-bit codes there are two magnitudes, so the three per-magnitude tables have two entries
// and a single decision level separates them.
constexpr int16_t kDqln16[] = {116, 365};
constexpr int16_t kWi16[] = {-22, 439};
constexpr uint8_t kFi16[] = {0, 7};

// 24 kbit/s (3-bit codes).
constexpr int16_t kDecision24[] = {8, 218, 331};
constexpr int16_t kDqln24[] = {-2048, 135, 273, 373};
constexpr int16_t kWi24[] = {-4, 30, 137, 582};
constexpr uint8_t kFi24[] = {0, 1, 2, 7};

// 32 kbit/s (4-bit codes).
constexpr int16_t kDecision32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int16_t kDqln32[] = {-2048, 4, 135, 213, 273, 323, 373, 425};
constexpr int16_t kWi32[] = {-12, 18, 41, 64, 112, 198, 355, 1122};
constexpr uint8_t kFi32[] = {0, 0, 0, 1, 1, 1, 3, 7};

// 40 kbit/s (5-bit codes).
constexpr int16_t kDecision40[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
constexpr int16_t kDqln40[] = {-2048, -66, 28,  104, 169, 224, 274, 318,
                               358,   395, 429, 459, 488, 514, 539, 566};
constexpr int16_t kWi40[] = {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696};
constexpr uint8_t kFi40[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};

// Rows are ordered by code size, so codeBits - 2 is the row index. In each row decisionCount
// equals the decision table's length, which is one less than the 2^(codeBits-1) entries of each of
// the other three tables (1 and 2, 3 and 4, 7 and 8, 15 and 16).
constexpr G726RateTables kTables[] = {
    {2, 1, kDecision16, kDqln16, kWi16, kFi16},
    {3, 3, kDecision24, kDqln24, kWi24, kFi24},
    {4, 7, kDecision32, kDqln32, kWi32, kFi32},
    {5, 15, kDecision40, kDqln40, kWi40, kFi40},
};

} // namespace

const G726RateTables* G726TablesForCodeBits(int codeBits)
{
    // The range check keeps codeBits - 2 inside the four rows; for example 1 or 6 give null rather
    // than an index outside the array.
    if (codeBits < 2 || codeBits > 5) {
        return nullptr;
    }
    return &kTables[codeBits - 2];
}
