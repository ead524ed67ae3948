// MFC synchronisation objects: a re-entrant critical section and the scoped lock that takes it.
#pragma once

#include <mutex>

#include "platform/win32/win_types.h"

class CSyncObject {
public:
    virtual ~CSyncObject() = default;
    virtual BOOL Lock(DWORD timeout = INFINITE) = 0;
    virtual BOOL Unlock() = 0;
};

// A critical section: the owning thread may lock it again; it is released after as many Unlocks.
class CCriticalSection : public CSyncObject {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    // Waits without limit whatever the time-out, as a critical section does.
    BOOL Lock(DWORD timeout = INFINITE) override;
    BOOL Unlock() override;

private:
    std::recursive_mutex m_mutex;
};

// Takes a synchronisation object for a scope: Lock and Unlock pair up, and the destructor releases
// the object when this lock still holds it.
class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    ~CSingleLock();

    // Locking twice through the same CSingleLock takes the object once.
    BOOL Lock(DWORD timeout = INFINITE);
    BOOL Unlock();
    BOOL IsLocked() const noexcept { return m_acquired; }

private:
    CSyncObject* m_object;
    BOOL m_acquired = FALSE;
};
