/*
 * Tests the aligned heap blocks and the process heap. MemAllocate places each block's data on a
 * 128-byte boundary and writes three header words just before it, which IsMemBlock, MemBlockSize
 * and MemFree read. When an allocation fails, the failure hooks record the tick count. Here the
 * hooks keep it in an atomic global and count how often it is written, so
 * IsMemAllocateFailedRecent and ClearMemAllocateFailed can be checked without a store. The fixture
 * installs the hooks again before each test, so the null hooks set by WithoutStoreNothingIsRecent
 * cannot reach the others. ProcessHeap checks the HeapAlloc family directly.
 */
#include "core/heap.h"

#include "platform/win32/heap.h"
#include "platform/win32/tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A stand-in for the registry value that the failure hooks write.
std::atomic<DWORD> g_stamp{0};
// The number of stamp writes, which shows how many failures were recorded.
std::atomic<int> g_stampWrites{0};

void StampHook(DWORD tickCount)
{
    g_stamp = tickCount;
    ++g_stampWrites;
}

DWORD ReadHook()
{
    return g_stamp;
}

void ClearHook()
{
    g_stamp = 0;
}

class HeapBlockTest : public ::testing::Test {
protected:
    // The global is reset before the hooks are installed, so a stamp left by an earlier test
    // cannot pass as a new failure.
    void SetUp() override
    {
        g_stamp = 0;
        g_stampWrites = 0;
        SetMemAllocateFailedHooks(&StampHook, &ReadHook, &ClearHook);
    }
};

// Reads the 32-bit word that lies back bytes before the data. memcpy avoids an unaligned read.
DWORD HeaderWord(const void* data, size_t back)
{
    DWORD value;
    std::memcpy(&value, static_cast<const BYTE*>(data) - back, sizeof(value));
    return value;
}

TEST(HeapBlockLayout, DataOffsetLeavesRoomForTheHeaderOnTheNextBoundary)
{
    struct Case {
        uintptr_t pastBoundary;
        size_t offset;
    };
    // An offset of at least 12 that lands on the next 128-byte boundary. At 100 past a boundary
    // the next one is 28 away, and 28 ≥ 12. At 117 it is only 11 away, so the one after is used:
    // 11 + 128 = 139. At 0, the offset is a full 128.
    const Case cases[] = {
        {0, 128}, {100, 28}, {117, 139}, {116, 12}, {1, 127}, {127, 129},
    };
    // A low boundary and a high one rounded down to a multiple of 128, so the results must not
    // depend on the absolute address.
    for (uintptr_t boundary : {uintptr_t{0x10000}, uintptr_t{0x7fff0000} & ~uintptr_t{127}}) {
        for (const Case& c : cases) {
            const uintptr_t start = boundary + c.pastBoundary;
            const size_t offset = MemBlockDataOffset(start);
            EXPECT_EQ(offset, c.offset) << "allocation " << c.pastBoundary << " bytes past a boundary";
            EXPECT_EQ((start + offset) % 128, 0u);
            // size + 139 bytes always hold the header and the data.
            EXPECT_GE(offset, 12u);
            EXPECT_LE(offset, 139u);
        }
    }
    // Rounds up to the next multiple of 128, leaving 0 and exact multiples unchanged.
    EXPECT_EQ(MemAlignUp(0), 0u);
    EXPECT_EQ(MemAlignUp(1), 128u);
    EXPECT_EQ(MemAlignUp(128), 128u);
    EXPECT_EQ(MemAlignUp(129), 256u);
}

TEST_F(HeapBlockTest, AllocateWritesTheHeaderAndAlignsTheData)
{
    for (size_t size : {size_t{1}, size_t{12}, size_t{100}, size_t{4096}, size_t{1} << 20}) {
        BYTE* data = static_cast<BYTE*>(MemAllocate(size, TRUE));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 128, 0u);
        // Counting back from the data: a fixed marker word at 12 bytes, the requested size at 8,
        // and at 4 a value in the same 12..139 range as the data offset.
        EXPECT_EQ(HeaderWord(data, 12), 0x12345678u);
        EXPECT_EQ(HeaderWord(data, 8), size);
        const LONG offset = static_cast<LONG>(HeaderWord(data, 4));
        EXPECT_GE(offset, 12);
        EXPECT_LE(offset, 139);
        EXPECT_TRUE(IsMemBlock(data));
        EXPECT_EQ(MemBlockSize(data), size);
        std::vector<BYTE> zeros(size, 0);
        // TRUE asks for zeroed memory, and all size bytes are checked.
        EXPECT_EQ(std::memcmp(data, zeros.data(), size), 0);
        data[size - 1] = 0x55; // the whole size is usable (the sanitizer build checks the bounds)
        EXPECT_NE(MemFree(data), 0);
    }
    // No successful allocation writes a failure stamp.
    EXPECT_EQ(g_stampWrites, 0);
}

TEST_F(HeapBlockTest, ZeroSizeGivesNullWithoutStamp)
{
    // Size 0 gives null but does not count as a failure.
    EXPECT_EQ(MemAllocate(0, TRUE), nullptr);
    EXPECT_EQ(MemAllocate(0, FALSE), nullptr);
    EXPECT_EQ(g_stampWrites, 0);
}

TEST_F(HeapBlockTest, OversizedRequestsFailWithNullAndStamp)
{
    // Sizes that would wrap size + 139, or that the 32-bit size field cannot hold, are refused:
    // never a block smaller than asked for.
    for (size_t size :
         {SIZE_MAX, SIZE_MAX - 138, SIZE_MAX - 139, size_t{0x100000000ull}, size_t{0x100000001ull}}) {
        g_stamp = 0;
        EXPECT_EQ(MemAllocate(size, FALSE), nullptr) << size;
        EXPECT_NE(g_stamp, 0u);
    }
    EXPECT_EQ(g_stampWrites, 5);
    // A limit of 0 accepts any stamp that has been recorded.
    EXPECT_TRUE(IsMemAllocateFailedRecent(0));
}

TEST_F(HeapBlockTest, FreeTellsBlocksFromPlainHeapMemory)
{
    void* plain = HeapAlloc(GetProcessHeap(), 0, 64);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(IsMemBlock(plain));
    // Memory without the header is still released, but MemFree reports 0 for it, as it does for
    // null.
    EXPECT_EQ(MemFree(plain), 0); // freed all the same (the leak checker of the sanitizer build)
    EXPECT_EQ(MemFree(nullptr), 0);
    void* block = MemAllocate(10, FALSE);
    EXPECT_NE(MemFree(block), 0);
}

TEST_F(HeapBlockTest, EnsureSizeAllocatesKeepsOrGrows)
{
    // Null: a new block of length + 1.
    BYTE* p = nullptr;
    // A null pointer gets a new block of length + 1 bytes, and zeroing reaches the extra last
    // byte.
    MemEnsureSize(&p, 100, TRUE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemBlockSize(p), 101u);
    EXPECT_EQ(p[100], 0);
    MemFreeAndClear(&p);

    // Large enough: the same block; zeroing covers length bytes only.
    p = static_cast<BYTE*>(MemAllocate(200, FALSE));
    ASSERT_NE(p, nullptr);
    MemFill(p, 0x77, 200);
    BYTE* before = p;
    // A block that is already large enough is kept, and its contents stay unless zeroing is asked
    // for.
    MemEnsureSize(&p, 100, FALSE);
    EXPECT_EQ(p, before);
    EXPECT_EQ(p[0], 0x77);
    MemEnsureSize(&p, 100, TRUE);
    EXPECT_EQ(p, before);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[99], 0);
    // Zeroing covers only the first length bytes, so byte 100 keeps its 0x77.
    EXPECT_EQ(p[100], 0x77);
    MemFreeAndClear(&p);

    // Too small: moved into a new block of exactly length bytes.
    p = static_cast<BYTE*>(MemAllocate(50, FALSE));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 50; ++i) {
        p[i] = static_cast<BYTE>(i + 1);
    }
    // A block that is too small is replaced by one of exactly length bytes, with the old contents
    // copied in.
    MemEnsureSize(&p, 100, FALSE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemBlockSize(p), 100u);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(p[i], i + 1);
    }
    // Growing with zero set clears the copied bytes too.
    MemEnsureSize(&p, 300, TRUE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemBlockSize(p), 300u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[299], 0);
    MemFreeAndClear(&p);
}

TEST_F(HeapBlockTest, EnsureSizeFailuresAndForeignPointers)
{
    // A foreign pointer is left alone.
    void* plain = HeapAlloc(GetProcessHeap(), 0, 8);
    void* q = plain;
    // A pointer without a block header keeps its value and is not resized.
    MemEnsureSize(&q, 1000, TRUE);
    EXPECT_EQ(q, plain);
    HeapFree(GetProcessHeap(), 0, plain);

    // A length that cannot be allocated: null, and the old block is freed.
    q = MemAllocate(16, FALSE);
    // A failed resize frees the old block and leaves null.
    MemEnsureSize(&q, size_t{1} << 33, FALSE);
    EXPECT_EQ(q, nullptr);
    q = nullptr;
    MemEnsureSize(&q, SIZE_MAX, FALSE); // length + 1 must not wrap to an empty request
    EXPECT_EQ(q, nullptr);
    // The two failures above each wrote one stamp.
    EXPECT_EQ(g_stampWrites, 2);
}

TEST_F(HeapBlockTest, FreeAndClear)
{
    void* q = nullptr;
    // A null pointer gives 0 and stays null. A real block gives a non-zero result and the pointer
    // is cleared.
    EXPECT_EQ(MemFreeAndClear(&q), 0);
    EXPECT_EQ(q, nullptr);
    q = MemAllocate(1, FALSE);
    EXPECT_NE(MemFreeAndClear(&q), 0);
    EXPECT_EQ(q, nullptr);
}

TEST_F(HeapBlockTest, CopyAndFill)
{
    BYTE buffer[8] = {};
    // Fills exactly the given count with 0xA3, so byte 4 keeps its 0.
    MemFillPattern(buffer, 4);
    EXPECT_EQ(buffer[3], 0xA3);
    EXPECT_EQ(buffer[4], 0);
    MemFill(buffer, 0x11, 2);
    const BYTE source[3] = {1, 2, 3};
    MemCopy(buffer + 5, source, 3);
    const BYTE expected[8] = {0x11, 0x11, 0xA3, 0xA3, 0, 1, 2, 3};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
    // A copy of zero bytes is accepted even with null pointers.
    MemCopy(nullptr, nullptr, 0);
}

TEST_F(HeapBlockTest, FailureStampAge)
{
    // With the stamp at 0, no failure is recorded whatever the limit.
    EXPECT_FALSE(IsMemAllocateFailedRecent(0));
    EXPECT_FALSE(IsMemAllocateFailedRecent(60000));

    g_stamp = GetTickCount();
    EXPECT_TRUE(IsMemAllocateFailedRecent(0));
    EXPECT_TRUE(IsMemAllocateFailedRecent(60000));

    // The subtraction wraps like the tick count. The adjustment below avoids 0, which would read
    // as no failure at all.
    g_stamp = GetTickCount() - 60000; // a minute ago (wraps like the tick count)
    if (g_stamp == 0) {
        g_stamp = 1;
    }
    EXPECT_TRUE(IsMemAllocateFailedRecent(0));
    // A stamp 60000 ticks old is already outside a 60000 limit.
    EXPECT_FALSE(IsMemAllocateFailedRecent(60000));

    // Clearing goes through the clear hook and sets the stored stamp back to 0.
    ClearMemAllocateFailed();
    EXPECT_EQ(g_stamp, 0u);
    EXPECT_FALSE(IsMemAllocateFailedRecent(0));
}

TEST(HeapBlockHooks, WithoutStoreNothingIsRecent)
{
    // With no hooks installed, a failure records nothing and clearing does nothing.
    SetMemAllocateFailedHooks(nullptr, nullptr, nullptr);
    EXPECT_EQ(MemAllocate(SIZE_MAX, FALSE), nullptr);
    ClearMemAllocateFailed();
    EXPECT_FALSE(IsMemAllocateFailedRecent(0));
}

TEST(ProcessHeap, SizesReallocationAndRefusals)
{
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    BYTE* p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, p), 10u);
    EXPECT_EQ(p[9], 0);
    MemFill(p, 0x5A, 10);
    // Growing keeps the old bytes, and HEAP_ZERO_MEMORY clears only the added ones from 10 on.
    p = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 1000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, p), 1000u);
    EXPECT_EQ(p[9], 0x5A);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(p[999], 0);
    // An in-place-only request that cannot grow where the block lies fails with null.
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 2000), nullptr);
    EXPECT_EQ(HeapReAlloc(heap, 0, p, SIZE_MAX), nullptr); // the old block stays valid
    EXPECT_EQ(p[9], 0x5A);
    EXPECT_TRUE(HeapFree(heap, 0, p));

    EXPECT_EQ(HeapAlloc(heap, 0, SIZE_MAX), nullptr);
    EXPECT_EQ(HeapAlloc(heap, 0, SIZE_MAX - 8), nullptr);
    EXPECT_EQ(HeapAlloc(nullptr, 0, 8), nullptr);
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    // Size on null gives (SIZE_T)-1, and freeing null succeeds.
    EXPECT_EQ(HeapSize(heap, 0, nullptr), static_cast<SIZE_T>(-1));

    // A zero-byte request still returns a real block, of size 0.
    void* empty = HeapAlloc(heap, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, empty), 0u);
    EXPECT_TRUE(HeapFree(heap, 0, empty));
}

} // namespace
