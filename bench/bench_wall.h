// The wall the presentation benchmarks measure: sixteen feeds of recorder-format pictures
// (704 x 480), each shown in a window of a 4 x 4 wall's cell (480 x 360).
#pragma once

namespace reelo::bench {

inline constexpr int kFeeds = 16;
inline constexpr int kPictureWidth = 704;
inline constexpr int kPictureHeight = 480;
inline constexpr int kWindowWidth = 480;
inline constexpr int kWindowHeight = 360;

} // namespace reelo::bench
