// The G.711 expansion tables: every 8-bit code's 16-bit linear value.
#pragma once

#include <array>
#include <cstdint>

extern const std::array<int16_t, 256> kG711ALawTable;
extern const std::array<int16_t, 256> kG711MuLawTable;
