// The numbers of the footage file types (see footage_file_type.h for what each type is). They sit
// apart so that the record layouts, which differ by type, can name them without the detection.
#pragma once

inline constexpr int kFootageTypeNone = 0;
inline constexpr int kFootageTypeRawFrames = 1;
inline constexpr int kFootageTypeFrameInfo = 2;
inline constexpr int kFootageTypeMjim = 3;
inline constexpr int kFootageTypeMpegStream = 4;
inline constexpr int kFootageTypeMphf = 5;
inline constexpr int kFootageTypeMpim = 6;
inline constexpr int kFootageTypeMlhf = 7;
inline constexpr int kFootageTypeMph2 = 8;
inline constexpr int kFootageTypeIndexedRawFrames = 9;
inline constexpr int kFootageTypeIndexedMpegStream = 10;
inline constexpr int kFootageTypeM430 = 11;
inline constexpr int kFootageTypeQjx1 = 12;
inline constexpr int kFootageTypeQjx2 = 13;
inline constexpr int kFootageTypeLast = 13;
