/*
 * Checks that a GPTR block from GlobalAlloc keeps its requested size and reads as zeros while
 * locked, and that a null handle frees to null and sizes to zero.
 */
#include "platform/win32/global_memory.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobalMemory, ZeroFilledBlocksAndTheirSize)
{
    HGLOBAL block = GlobalAlloc(GPTR, 50);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 50u);
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(block));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(GlobalSize(nullptr), 0u);
}

} // namespace
