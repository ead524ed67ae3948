/*
 * Tests that an allocation request that cannot be met stores the current tick count as a REG_DWORD
 * value under a fixed key in HKEY_LOCAL_MACHINE, that clearing it stores zero, and that the recent
 * check compares the stamp's age with a window in milliseconds. Each test starts from a fresh
 * registry with the stamp installed. Tests then either read the raw value back through ReadStamp
 * or plant a value directly.
 */
#include "core/mem_allocate_failed_stamp.h"

#include "core/heap.h"
#include "platform/win32/tick.h"
#include "tests/core/fresh_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

using reelo::test::FreshRegistryTest;

const char kMemAllocateRoot[] = "SOFTWARE\\QRD Tech\\Novik DVR\\";

class MemAllocateFailedStamp : public FreshRegistryTest {
protected:
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        InstallMemAllocateFailedStamp();
    }

    static bool ReadStamp(DWORD& value)
    {
        DWORD type = 0;
        std::string data;
        // Anything but a 4-byte REG_DWORD, including a missing value, counts as no stamp.
        if (!RawValue(HKEY_LOCAL_MACHINE, kMemAllocateRoot, "MemAllocateFailed", type, data) ||
            type != REG_DWORD || data.size() != 4) {
            return false;
        }
        std::memcpy(&value, data.data(), 4);
        return true;
    }
};

TEST_F(MemAllocateFailedStamp, AFailedAllocationStampsTheTickCount)
{
    DWORD value = 0;
    EXPECT_EQ(MemAllocate(0, FALSE), nullptr);
    // A zero-byte request returns null without counting as a failure, so no value is written.
    EXPECT_FALSE(ReadStamp(value)) << "a request of 0 bytes is no failure";
    EXPECT_FALSE(IsMemAllocateFailedRecent(0));

    const DWORD before = GetTickCount();
    EXPECT_EQ(MemAllocate(kMemBlockMaxSize + 1, FALSE), nullptr);
    const DWORD after = GetTickCount();
    ASSERT_TRUE(ReadStamp(value));
    // Unsigned subtraction keeps the check true across a tick wraparound: with before = 0xFFFFFFF0
    // and value = 5, value - before is 21, which is no more than after - before.
    EXPECT_LE(static_cast<DWORD>(value - before), static_cast<DWORD>(after - before));
    // Zero means a cleared stamp, so a failure stamped at tick 0 would read as no failure.
    if (value != 0) {
        EXPECT_TRUE(IsMemAllocateFailedRecent(0));
        EXPECT_TRUE(IsMemAllocateFailedRecent(60000));
    }

    ClearMemAllocateFailed();
    ASSERT_TRUE(ReadStamp(value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(IsMemAllocateFailedRecent(0));
    EXPECT_FALSE(IsMemAllocateFailedRecent(60000));
}

TEST_F(MemAllocateFailedStamp, AnOldStampIsNotRecent)
{
    const DWORD old = GetTickCount() - 120000;
    // Zero would read as a cleared stamp, so it is replaced by 1.
    const DWORD stored = old != 0 ? old : 1;
    SetRawValue(HKEY_LOCAL_MACHINE, kMemAllocateRoot, "MemAllocateFailed", REG_DWORD,
                std::string(reinterpret_cast<const char*>(&stored), 4));
    // A window of 0 accepts any nonzero stamp, however old, while 60000 rejects this one because
    // it is 120000 ms old.
    EXPECT_TRUE(IsMemAllocateFailedRecent(0));
    EXPECT_FALSE(IsMemAllocateFailedRecent(60000));
}

TEST_F(MemAllocateFailedStamp, ARegistryThatCannotBeWrittenIsNotReported)
{
    // A registry "folder" that is a plain file: no hive can be read or written.
    const std::string notAFolder = m_folder + "/not-a-folder";
    std::ofstream(notAFolder) << "x";
    // Failure stamping and clearing both fail silently here, so nothing reads back as recent.
    PointRegistryAt(notAFolder);
    EXPECT_EQ(MemAllocate(kMemBlockMaxSize + 1, FALSE), nullptr);
    ClearMemAllocateFailed();
    EXPECT_FALSE(IsMemAllocateFailedRecent(0));
    // Allocation itself goes on working.
    void* block = MemAllocate(64, TRUE);
    EXPECT_NE(block, nullptr);
    MemFree(block);
}

} // namespace
