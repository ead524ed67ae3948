/*
 * Wraps a recursive mutex as a critical section, and has each CSingleLock remember whether it
 * holds its object, so its destructor releases only what it took.
 */
#include "platform/mfc/sync_objects.h"

BOOL CCriticalSection::Lock(DWORD /*timeout*/)
{
    m_mutex.lock();
    return TRUE;
}

BOOL CCriticalSection::Unlock()
{
    m_mutex.unlock();
    return TRUE;
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : m_object(object)
{
    if (initialLock) {
        Lock();
    }
}

CSingleLock::~CSingleLock()
{
    Unlock();
}

BOOL CSingleLock::Lock(DWORD timeout)
{
    if (m_object == nullptr) {
        return FALSE;
    }
    if (!m_acquired) {
        m_acquired = m_object->Lock(timeout);
    }
    return m_acquired;
}

BOOL CSingleLock::Unlock()
{
    if (m_object != nullptr && m_acquired) {
        // A failed Unlock leaves the lock marked as held.
        m_acquired = !m_object->Unlock();
    }
    return !m_acquired;
}
