// CScopedLock: the record through which a critical section is held, so that the section is left
// exactly as often as it was entered, also when an exception unwinds the holder.
//
// A holder keeps its record on its own stack; records are never shared between threads. To wait
// for something without holding the section, the holder leaves it with LeaveForWait (the depth
// drops to 0 before the section is left, so an exception thrown before EnterAgain leaves nothing)
// and takes it back with EnterAgain.
#pragma once

#include "platform/win32/sync.h"

#include <cstdint>

class CScopedLock {
public:
    CScopedLock() = default;
    // Enters the section: depth 1.
    explicit CScopedLock(CRITICAL_SECTION* section);
    ~CScopedLock();

    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

    // Enters the section through this record once more (depth + 1). A record that still holds
    // another section releases that one first.
    void Enter(CRITICAL_SECTION* section);

    // Leaves the section for a wait (depth 1 to 0) and takes it back (depth 0 to 1).
    void LeaveForWait();
    void EnterAgain();

    // Leaves the section as many times as this record entered it; depth 0 afterwards.
    void Release();

    CRITICAL_SECTION* GetSection() const { return m_section; }
    int32_t GetDepth() const { return m_depth; }

private:
    CRITICAL_SECTION* m_section = nullptr;
    int32_t m_depth = 0;
};

// Deletes a critical section (the lock of an object being cleaned up).
void DeleteLock(CRITICAL_SECTION* section);
