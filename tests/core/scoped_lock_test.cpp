#include "core/scoped_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

class ScopedLockTest : public ::testing::Test {
public:
    bool IsFreeForOthers() { return FreeForOthers(); }

protected:
    void SetUp() override { InitializeCriticalSection(&m_section); }
    void TearDown() override { DeleteLock(&m_section); }

    // Whether another thread can take the section now.
    bool FreeForOthers()
    {
        BOOL entered = FALSE;
        std::thread([&] {
            entered = TryEnterCriticalSection(&m_section);
            if (entered) {
                LeaveCriticalSection(&m_section);
            }
        }).join();
        return entered != FALSE;
    }

    CRITICAL_SECTION m_section;
};

} // namespace

TEST_F(ScopedLockTest, ReleaseLeavesAsOftenAsEntered)
{
    {
        CScopedLock lock(&m_section);
        lock.Enter(&m_section);
        EXPECT_EQ(lock.GetDepth(), 2);
        EXPECT_EQ(m_section.RecursionCount, 2);
        EXPECT_FALSE(FreeForOthers());
    }
    EXPECT_TRUE(FreeForOthers());

    CScopedLock lock(&m_section);
    lock.Release();
    EXPECT_EQ(lock.GetDepth(), 0);
    EXPECT_TRUE(FreeForOthers());
    lock.Release(); // nothing more to leave
    EXPECT_TRUE(FreeForOthers());
}

TEST_F(ScopedLockTest, ExceptionWhileTheSectionIsLeftLeavesNothing)
{
    // Leaving a section that is not held would stop the program (an assertion), so getting past
    // the catch shows the record left nothing.
    EXPECT_THROW(
        {
            CScopedLock lock(&m_section);
            lock.LeaveForWait();
            EXPECT_EQ(lock.GetDepth(), 0);
            EXPECT_TRUE(FreeForOthers());
            throw std::runtime_error("while waiting");
        },
        std::runtime_error);
    EXPECT_TRUE(FreeForOthers());
    EXPECT_EQ(m_section.RecursionCount, 0);

    // Re-entered after the wait, the record is released by the unwinding as usual.
    EXPECT_THROW(
        {
            CScopedLock lock(&m_section);
            lock.LeaveForWait();
            lock.EnterAgain();
            EXPECT_EQ(lock.GetDepth(), 1);
            EXPECT_FALSE(FreeForOthers());
            throw std::runtime_error("after the wait");
        },
        std::runtime_error);
    EXPECT_TRUE(FreeForOthers());
}

TEST_F(ScopedLockTest, EnteringAnotherSectionReleasesTheFirst)
{
    CRITICAL_SECTION other;
    InitializeCriticalSection(&other);
    {
        CScopedLock lock(&m_section);
        lock.Enter(&other);
        EXPECT_EQ(lock.GetSection(), &other);
        EXPECT_EQ(lock.GetDepth(), 1);
        EXPECT_TRUE(FreeForOthers());
    }
    EXPECT_EQ(other.RecursionCount, 0);
    DeleteLock(&other);
}

namespace {

// A value that notes, each time it is copied or assigned, whether another thread could have taken
// the section at that moment.
struct LockProbe {
    ScopedLockTest* test = nullptr;
    int value = 0;
    mutable bool copiedUnderLock = false;
    bool assignedUnderLock = false;

    LockProbe() = default;
    LockProbe(ScopedLockTest* owner, int v) : test(owner), value(v) {}
    LockProbe(const LockProbe& other) : test(other.test), value(other.value)
    {
        copiedUnderLock = test != nullptr && !test->IsFreeForOthers();
    }
    LockProbe& operator=(const LockProbe& other)
    {
        test = other.test;
        value = other.value;
        assignedUnderLock = test != nullptr && !test->IsFreeForOthers();
        return *this;
    }
};

} // namespace

TEST_F(ScopedLockTest, ReadAndWriteLockedHoldTheSectionForTheCopyOnly)
{
    LockProbe member(this, 1);

    // A caller that does not hold the section, and one that already does (the section is entered
    // once more and left back to the caller's own depth).
    for (const bool callerHolds : {false, true}) {
        SCOPED_TRACE(callerHolds ? "caller holds the section" : "caller does not hold it");
        CScopedLock outer;
        if (callerHolds) {
            outer.Enter(&m_section);
        }

        const LockProbe read = ReadLocked(&m_section, member);
        EXPECT_TRUE(read.copiedUnderLock);
        EXPECT_EQ(read.value, member.value);

        WriteLocked(&m_section, member, LockProbe(this, member.value + 1));
        EXPECT_TRUE(member.assignedUnderLock);
        EXPECT_EQ(member.value, read.value + 1);

        EXPECT_EQ(m_section.RecursionCount, callerHolds ? 1 : 0);
        EXPECT_EQ(FreeForOthers(), !callerHolds);
    }
    EXPECT_TRUE(FreeForOthers());
}
