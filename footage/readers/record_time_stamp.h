// The stored time stamps of footage records: 16 bytes (the date as a little-endian double's bits,
// the status word, the milliseconds) or the 12-byte short form without the milliseconds.
#pragma once

#include "core/date_time_ms.h"
#include "platform/win32/win_types.h"

#include <cstddef>

inline constexpr size_t kTimeStampSize = 16;
inline constexpr size_t kShortTimeStampSize = 12;

// The 16-byte stored time stamp. Every bit of the three fields is kept (a status outside the known
// values included), so that a record read and written again is unchanged.
CDateTimeMs DecodeTimeStamp(const BYTE* bytes) noexcept;
void EncodeTimeStamp(const CDateTimeMs& time, BYTE* bytes) noexcept;
// The short form: date and status, milliseconds 0.
CDateTimeMs DecodeShortTimeStamp(const BYTE* bytes) noexcept;
void EncodeShortTimeStamp(const CDateTimeMs& time, BYTE* bytes) noexcept;
