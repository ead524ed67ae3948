/*
 * Holds a critical section through a counted record: Enter adds one entry, Release leaves once per
 * counted entry, and the destructor releases, so leaves match entries.
 */
#include "core/scoped_lock.h"

#include <cassert>

CScopedLock::CScopedLock(CRITICAL_SECTION* section)
{
    Enter(section);
}

CScopedLock::~CScopedLock()
{
    Release();
}

void CScopedLock::Enter(CRITICAL_SECTION* section)
{
    // Example: Enter(a) twice gives depth 2; a later Enter(b) leaves a twice, then enters b once.
    if (m_section != section) {
        Release();
        m_section = section;
        m_depth = 0;
    }
    EnterCriticalSection(m_section);
    ++m_depth;
}

void CScopedLock::LeaveForWait()
{
    assert(m_depth == 1 && "a lock is left for a wait only when held once");
    m_depth = 0;
    LeaveCriticalSection(m_section);
}

void CScopedLock::EnterAgain()
{
    assert(m_depth == 0 && m_section != nullptr);
    EnterCriticalSection(m_section);
    m_depth = 1;
}

void CScopedLock::Release()
{
    while (m_depth != 0) {
        --m_depth;
        LeaveCriticalSection(m_section);
    }
}

void DeleteLock(CRITICAL_SECTION* section)
{
    DeleteCriticalSection(section);
}
