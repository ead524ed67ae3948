/*
 * Checks the little-endian load and store helpers. One table-driven test stores each integer or
 * double at every offset from 0 to 7 of a buffer sized exactly offset plus width. It compares the
 * written bytes with the expected little-endian image, checks that no byte in front of the field
 * changed, and loads the value back from the same address. A second test round-trips special
 * doubles and compares bit patterns rather than values. The static_assert also requires the 32-bit
 * load to be usable at compile time, since only a constant expression can appear there.
 */
#include "core/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// The stored bytes are fixed by the little-endian rule, lowest byte first, whatever the host.
static_assert(LoadUInt32LE(std::array<BYTE, 4>{0x78, 0x56, 0x34, 0x12}.data()) == 0x12345678u);

// Each value is stored at every offset of an exact-size buffer (so that the sanitizer catches a
// byte read or written past the field, and unaligned addresses are covered), compared with its
// stored bytes, and loaded back.
TEST(ByteOrderTest, StoredBytesAndLoadsAtEveryAlignment)
{
    // Each case pairs a width and its expected bytes with a store function and a check function;
    // captureless lambdas convert to these plain function pointers, so the value under test
    // appears once in each lambda.
    struct Case {
        const char* name;
        int width;
        // Only the first width bytes are compared; the rest are zero-filled by aggregate
        // initialisation and never read.
        BYTE bytes[8];
        void (*store)(BYTE*);
        bool (*loadsBack)(const BYTE*);
    };
    const Case cases[] = {
        {"uint16",
         2,
         {0x34, 0x12},
         [](BYTE* p) { StoreUInt16LE(p, 0x1234); },
         [](const BYTE* p) { return LoadUInt16LE(p) == 0x1234; }},
        {"uint16 top bit",
         2,
         {0xFF, 0xFE},
         [](BYTE* p) { StoreUInt16LE(p, 0xFEFF); },
         [](const BYTE* p) { return LoadUInt16LE(p) == 0xFEFF; }},
        {"uint32",
         4,
         {0x78, 0x56, 0x34, 0x12},
         [](BYTE* p) { StoreUInt32LE(p, 0x12345678u); },
         [](const BYTE* p) { return LoadUInt32LE(p) == 0x12345678u; }},
        {"uint32 top bit",
         4,
         {0x01, 0x00, 0x00, 0x80},
         [](BYTE* p) { StoreUInt32LE(p, 0x80000001u); },
         [](const BYTE* p) { return LoadUInt32LE(p) == 0x80000001u; }},
        {"int32 -2",
         4,
         {0xFE, 0xFF, 0xFF, 0xFF},
         [](BYTE* p) { StoreInt32LE(p, -2); },
         [](const BYTE* p) { return LoadInt32LE(p) == -2; }},
        {"int32 min",
         4,
         {0x00, 0x00, 0x00, 0x80},
         [](BYTE* p) { StoreInt32LE(p, std::numeric_limits<LONG>::min()); },
         [](const BYTE* p) { return LoadInt32LE(p) == std::numeric_limits<LONG>::min(); }},
        {"uint64",
         8,
         {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01},
         [](BYTE* p) { StoreUInt64LE(p, 0x0123456789ABCDEFull); },
         [](const BYTE* p) { return LoadUInt64LE(p) == 0x0123456789ABCDEFull; }},
        {"int64 -2",
         8,
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](BYTE* p) { StoreInt64LE(p, -2); },
         [](const BYTE* p) { return LoadInt64LE(p) == -2; }},
        {"int64 high word only",
         8,
         {0, 0, 0, 0, 0x01, 0, 0, 0},
         [](BYTE* p) { StoreInt64LE(p, 1LL << 32); },
         [](const BYTE* p) { return LoadInt64LE(p) == (1LL << 32); }},
        {"double 1.0",
         8,
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         [](BYTE* p) { StoreDoubleLE(p, 1.0); },
         [](const BYTE* p) { return LoadDoubleLE(p) == 1.0; }},
        {"double -29.97",
         8,
         {0xB8, 0x1E, 0x85, 0xEB, 0x51, 0xF8, 0x3D, 0xC0},
         [](BYTE* p) { StoreDoubleLE(p, -29.97); },
         [](const BYTE* p) { return LoadDoubleLE(p) == -29.97; }},
        {"double -0.0",
         8,
         {0, 0, 0, 0, 0, 0, 0, 0x80},
         [](BYTE* p) { StoreDoubleLE(p, -0.0); },
         [](const BYTE* p) { return std::signbit(LoadDoubleLE(p)) && LoadDoubleLE(p) == 0.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(offset);
            // The buffer ends exactly at the field's last byte, so any access beyond width bytes
            // leaves the heap block; for example offset 3 and width 4 allocate 7 bytes, with the
            // field in bytes 3 to 6.
            const size_t size = static_cast<size_t>(offset + c.width);
            auto buffer = std::make_unique<BYTE[]>(size);
            // The marker fill makes a stray write in front of the field show up as a changed byte;
            // nothing lies after the field, so only the front needs checking.
            std::memset(buffer.get(), 0xA5, size);
            c.store(buffer.get() + offset);
            EXPECT_EQ(std::memcmp(buffer.get() + offset, c.bytes, static_cast<size_t>(c.width)), 0);
            for (int i = 0; i < offset; ++i) {
                EXPECT_EQ(buffer[static_cast<size_t>(i)], 0xA5) << "a byte in front of the field changed";
            }
            // Loading from the same possibly unaligned address shows that the load, and not only
            // the store, accepts any alignment.
            EXPECT_TRUE(c.loadsBack(buffer.get() + offset));
        }
    }
}

TEST(ByteOrderTest, DoublesKeepEveryBit)
{
    // These values could lose bits through a lossy conversion path: NaN, infinity and the smallest
    // subnormal, plus one ordinary value.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::denorm_min(), 46000.5};
    for (const double value : values) {
        BYTE bytes[8];
        StoreDoubleLE(bytes, value);
        const double back = LoadDoubleLE(bytes);
        // The bit patterns are compared with memcmp because NaN never compares equal to itself
        // with ==, and a changed NaN payload would also show up here.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << value;
    }
}

} // namespace
