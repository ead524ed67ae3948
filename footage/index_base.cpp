/*
 * Keeps an index kind and a version number, read and written under a critical section that lives
 * exactly as long as the object.
 */
#include "footage/index_base.h"

#include "core/scoped_lock.h"

CIndexBase::CIndexBase(LONG kind, LONG version) : m_nKind(kind), m_lock{}, m_nVersion(version)
{
    InitializeCriticalSection(&m_lock);
}

CIndexBase::~CIndexBase()
{
    DeleteCriticalSection(&m_lock);
}

LONG CIndexBase::GetVersion() const
{
    CScopedLock lock(&m_lock);
    return m_nVersion;
}

void CIndexBase::SetVersion(LONG version)
{
    CScopedLock lock(&m_lock);
    m_nVersion = version;
}
