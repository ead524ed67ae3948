// Constant tables of ITU-T G.726 ADPCM (clause 4.2, computational details), one set per bit rate,
// indexed by the magnitude |I| of the ADPCM code.
#pragma once

#include <cstdint>

struct G726RateTables {
    int codeBits;                  // 2, 3, 4 or 5 bits per code (16, 24, 32, 40 kbit/s)
    int decisionCount;             // entries of decisionLevels
    const int16_t* decisionLevels; // QUAN: |I| is the number of levels at or below DLN
    const int16_t* dqln;           // RECONST: log2 of the normalised quantizer output, 1/128 units
    const int16_t* wi;             // FUNCTW: scale factor multiplier W, 1/16 units
    const uint8_t* fi;             // FUNCTF: rate of change F
};

// The tables for codeBits 2 to 5; null for any other size.
const G726RateTables* G726TablesForCodeBits(int codeBits);
