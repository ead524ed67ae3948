// A person walking across the picture, with the analytics a recorder stores for each picture: a
// bright box moving kWalkerStep pixels a picture over a flat background, and a document holding
// that box as the one detected object. A box taken from another picture than the one shown lies
// a multiple of kWalkerStep beside the walker.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

class CVAOverlay;

namespace reelo::test {

inline constexpr int kWalkerStep = 5;
inline constexpr int kWalkerWidth = 10;
inline constexpr int kWalkerHeight = 20;

// The walker's box in picture p (left, top inside; right, bottom outside).
RECT WalkerBox(int p);

// The analytics document of picture p of a width x height recording: the walker as one object.
std::string WalkerDocument(int p, int width, int height);
// Its metadata block, to be stored with the frame that carries picture p.
std::vector<BYTE> WalkerBlock(int p, int width, int height);

// Paints picture p into 8-bit 4:2:0 planes of width x height: luma 64 with the walker at 220,
// neutral chroma (the shape of TestEncoding::painter).
void PaintWalker(int p, int width, int height, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride);

// The boxes of the objects the overlay holds once a paint of picture (width x height at 0, 0) into
// dc has read its analytics, as BoxesText gives them; "none" without analytics.
std::string PaintedOverlayBoxes(CVAOverlay& overlay, HDC dc, int width, int height);

} // namespace reelo::test
