/*
 * Constructs each index's kind and version, initialising its critical section at construction and
 * deleting it at destruction.
 */
#include "footage/index/index_base.h"

#include "core/scoped_lock.h"

CIndexBase::CIndexBase(LONG kind, LONG version) : m_nKind(kind), m_lock{}, m_nVersion(version)
{
    InitializeCriticalSection(&m_lock);
}

CIndexBase::~CIndexBase()
{
    DeleteCriticalSection(&m_lock);
}
