/*
 * Converts CDateTimeMs values to and from their stored little-endian form: bytes 0 to 7 hold the
 * bits of the date's double, bytes 8 to 11 the status, bytes 12 to 15 the milliseconds, and the
 * short form stops after the status. MakeTime and SplitTime move the three fields through a byte
 * image of the object at the layout offsets instead of through its members. This way every bit, an
 * unknown status included, comes back unchanged. The short encoder reuses the full one.
 */
#include "footage/readers/record_time_stamp.h"

#include "core/byte_order.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// The in-memory image of a CDateTimeMs built from its three stored fields (the layout is fixed by
// the static checks of the class), so that a status outside the named values survives unchanged.
CDateTimeMs MakeTime(ULONGLONG dateBits, DWORD status, DWORD milliseconds) noexcept
{
    std::array<BYTE, sizeof(CDateTimeMs)> image{};
    // The date passes through as raw bits in both directions, so no floating-point conversion can
    // alter it.
    const double date = std::bit_cast<double>(dateBits);
    std::memcpy(image.data() + CDateTimeMsLayout::kDateOffset, &date, sizeof(date));
    std::memcpy(image.data() + CDateTimeMsLayout::kStatusOffset, &status, sizeof(status));
    std::memcpy(image.data() + CDateTimeMsLayout::kMillisecondsOffset, &milliseconds, sizeof(milliseconds));
    return std::bit_cast<CDateTimeMs>(image);
}

void SplitTime(const CDateTimeMs& time, ULONGLONG* dateBits, DWORD* status, DWORD* milliseconds) noexcept
{
    // The reverse of MakeTime: the fields are taken from the object's bytes at the same offsets.
    const auto image = std::bit_cast<std::array<BYTE, sizeof(CDateTimeMs)>>(time);
    double date = 0;
    std::memcpy(&date, image.data() + CDateTimeMsLayout::kDateOffset, sizeof(date));
    std::memcpy(status, image.data() + CDateTimeMsLayout::kStatusOffset, sizeof(*status));
    std::memcpy(milliseconds, image.data() + CDateTimeMsLayout::kMillisecondsOffset, sizeof(*milliseconds));
    *dateBits = std::bit_cast<ULONGLONG>(date);
}

} // namespace

CDateTimeMs DecodeTimeStamp(const BYTE* bytes) noexcept
{
    // The 64-bit date bits are reinterpreted as unsigned, so the sign of the stored integer plays
    // no part.
    return MakeTime(static_cast<ULONGLONG>(LoadInt64LE(bytes)), LoadUInt32LE(bytes + 8),
                    LoadUInt32LE(bytes + 12));
}

void EncodeTimeStamp(const CDateTimeMs& time, BYTE* bytes) noexcept
{
    ULONGLONG dateBits = 0;
    DWORD status = 0;
    DWORD milliseconds = 0;
    SplitTime(time, &dateBits, &status, &milliseconds);
    StoreInt64LE(bytes, static_cast<LONGLONG>(dateBits));
    StoreUInt32LE(bytes + 8, status);
    StoreUInt32LE(bytes + 12, milliseconds);
}

CDateTimeMs DecodeShortTimeStamp(const BYTE* bytes) noexcept
{
    return MakeTime(static_cast<ULONGLONG>(LoadInt64LE(bytes)), LoadUInt32LE(bytes + 8), 0);
}

void EncodeShortTimeStamp(const CDateTimeMs& time, BYTE* bytes) noexcept
{
    // Encodes the full 16 bytes and keeps the first 12, which drops the milliseconds; the caller's
    // buffer needs only 12 bytes.
    BYTE full[kTimeStampSize];
    EncodeTimeStamp(time, full);
    std::memcpy(bytes, full, kShortTimeStampSize);
}
