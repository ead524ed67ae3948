// Little-endian loads and stores of the integers and doubles that files and network replies hold.
//
// Each takes or puts its bytes one at a time, lowest first, so it is right on any host and at any
// alignment, and never casts a structure over foreign bytes; compilers turn the byte pattern into one
// load or store where the host allows. The caller guarantees that the bytes are there: these are the
// primitives under the bounds-checked readers (CRecordCursor, CBufferedReader), not readers of their
// own. A double is stored as the little-endian bits of its IEEE 754 binary64 form.
#pragma once

#include "platform/win32/win_types.h"

#include <bit>

static_assert(sizeof(WORD) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(LONGLONG) == 8 &&
                  sizeof(ULONGLONG) == 8 && sizeof(double) == 8,
              "the stored widths of the integer types");

constexpr WORD LoadUInt16LE(const BYTE* bytes) noexcept
{
    return static_cast<WORD>(static_cast<WORD>(bytes[0]) | (static_cast<WORD>(bytes[1]) << 8));
}

constexpr DWORD LoadUInt32LE(const BYTE* bytes) noexcept
{
    return static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
           (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
}

constexpr LONG LoadInt32LE(const BYTE* bytes) noexcept
{
    return static_cast<LONG>(LoadUInt32LE(bytes));
}

constexpr ULONGLONG LoadUInt64LE(const BYTE* bytes) noexcept
{
    return static_cast<ULONGLONG>(LoadUInt32LE(bytes)) |
           (static_cast<ULONGLONG>(LoadUInt32LE(bytes + 4)) << 32);
}

constexpr LONGLONG LoadInt64LE(const BYTE* bytes) noexcept
{
    return static_cast<LONGLONG>(LoadUInt64LE(bytes));
}

constexpr double LoadDoubleLE(const BYTE* bytes) noexcept
{
    return std::bit_cast<double>(LoadUInt64LE(bytes));
}

constexpr void StoreUInt16LE(BYTE* bytes, WORD value) noexcept
{
    bytes[0] = static_cast<BYTE>(value);
    bytes[1] = static_cast<BYTE>(value >> 8);
}

constexpr void StoreUInt32LE(BYTE* bytes, DWORD value) noexcept
{
    bytes[0] = static_cast<BYTE>(value);
    bytes[1] = static_cast<BYTE>(value >> 8);
    bytes[2] = static_cast<BYTE>(value >> 16);
    bytes[3] = static_cast<BYTE>(value >> 24);
}

constexpr void StoreInt32LE(BYTE* bytes, LONG value) noexcept
{
    StoreUInt32LE(bytes, static_cast<DWORD>(value));
}

constexpr void StoreUInt64LE(BYTE* bytes, ULONGLONG value) noexcept
{
    StoreUInt32LE(bytes, static_cast<DWORD>(value));
    StoreUInt32LE(bytes + 4, static_cast<DWORD>(value >> 32));
}

constexpr void StoreInt64LE(BYTE* bytes, LONGLONG value) noexcept
{
    StoreUInt64LE(bytes, static_cast<ULONGLONG>(value));
}

constexpr void StoreDoubleLE(BYTE* bytes, double value) noexcept
{
    StoreUInt64LE(bytes, std::bit_cast<ULONGLONG>(value));
}
