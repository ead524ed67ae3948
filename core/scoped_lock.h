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
#include <utility>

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

// Accessors whose whole work is one read or one store of a guarded member go through these, so
// that every such accessor reads the same way. Name the member itself as the argument: ReadLocked
// copies it with the section held (the copy is made before the section is left), WriteLocked
// assigns to it with the section held. Anything computed in an argument (an index into a guarded
// container, a value derived from another guarded member) is computed before the section is
// entered, so such an accessor keeps a CScopedLock of its own instead. The section is re-entrant:
// a holder may call these on a section it already holds.
template <class T> T ReadLocked(CRITICAL_SECTION* section, const T& member)
{
    CScopedLock lock(section);
    return member;
}

template <class T, class V> void WriteLocked(CRITICAL_SECTION* section, T& member, V&& value)
{
    CScopedLock lock(section);
    member = std::forward<V>(value);
}

// Deletes a critical section (the lock of an object being cleaned up).
void DeleteLock(CRITICAL_SECTION* section);
