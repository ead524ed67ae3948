// The byte input of the built-in MPEG-2 decoder: memory streams read in blocks with the zero bytes
// behind the data made rather than read, start codes found wherever they fall against the blocks.
#include "codecs/decore/decore_interface.h"
#include "codecs/decore/decore_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

bool KeepSliceCodes(int code)
{
    return code >= 0x01 && code <= 0xAF;
}

// An exact-size heap copy, so that a read past its end is caught by the sanitizer build.
std::unique_ptr<uint8_t[]> HeapCopy(const std::vector<uint8_t>& bytes)
{
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

// A start code placed at every offset around the first block boundary (and at the stream's very
// start and end): GatherUntil stops at it, and the bytes before it are all there.
TEST(DecoreStream, GatherFindsStartCodesAcrossBlockBoundaries)
{
    for (const size_t at : {size_t{0}, size_t{1}, size_t{10236}, size_t{10237}, size_t{10238}, size_t{10239},
                            size_t{10240}, size_t{10241}, size_t{15000}, size_t{20476}}) {
        SCOPED_TRACE("start code at " + std::to_string(at));
        std::vector<uint8_t> data(20480);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(0x40 + i % 64); // never 00 or 01
        }
        // A slice start code (kept) before it, and 00 00 runs that do not make a prefix.
        data[100] = 0;
        data[101] = 0;
        data[102] = 1;
        data[103] = 0x05;
        data[200] = 0;
        data[201] = 0;
        data[202] = 0;
        data[203] = 2;
        data[at] = 0;
        data[at + 1] = 0;
        data[at + 2] = 1;
        data[at + 3] = 0xB7;
        const auto heap = HeapCopy(data);
        CDecoreStream stream;
        stream.OpenMemory(heap.get(), static_cast<int64_t>(data.size()));
        stream.Reposition(0);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(stream.GatherUntil(bytes, KeepSliceCodes, 1 << 20));
        EXPECT_EQ(stream.HeldCode(), 0xB7);
        if (at > 103) {
            ASSERT_EQ(bytes.size(), at);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin()));
        } else {
            EXPECT_EQ(bytes.size(), at);
        }
        EXPECT_EQ(stream.NextStartCode(), 0xB7);
        EXPECT_EQ(stream.HeldCode(), -1);
    }
}

// A 100-byte stream is read as 100 bytes and the 10240 zero bytes behind them: first a block of
// 10240, then the last 100, then the end.
TEST(DecoreStream, MemoryStreamReadsTheZeroBytesBehindTheData)
{
    std::vector<uint8_t> data(100, 0x55);
    const auto heap = HeapCopy(data);
    CDecoreStream stream;
    stream.OpenMemory(heap.get(), 100);
    EXPECT_EQ(stream.Length(), 100);
    stream.Reposition(0);
    EXPECT_EQ(stream.Tell(), kDecoreBlockSize);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(stream.GatherUntil(bytes, KeepSliceCodes, 1 << 20)); // the data ended
    ASSERT_EQ(bytes.size(), size_t{100} + kDecoreStreamPadding);
    EXPECT_EQ(bytes[99], 0x55);
    EXPECT_EQ(bytes[100], 0);
    EXPECT_EQ(stream.Tell(), 100 + kDecoreStreamPadding);
    EXPECT_THROW(stream.ReadByte(), DecoreEndOfData);
    // Seeks stay inside the stream.
    EXPECT_EQ(stream.Seek(5000, 0), 100);
    EXPECT_EQ(stream.Seek(-5, 0), 0);
    EXPECT_EQ(stream.Seek(-10, 2), 90);
    EXPECT_EQ(stream.Seek(20, 1), 100);
}

} // namespace
