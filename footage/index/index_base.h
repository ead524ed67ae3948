// CIndexBase: what the frame index and the audio clip index have in common: the kind of index, the
// lock that every operation of a derived index takes, and the format version of what it holds.
#pragma once

#include "core/scoped_lock.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

class CIndexBase {
public:
    // The kinds of index.
    static constexpr LONG kFrameIndex = 0;
    static constexpr LONG kClipIndex = 1;

    // A new base: kind and version as given, the lock initialised (the same thread may enter it
    // again).
    CIndexBase(LONG kind, LONG version);
    // Deletes the lock.
    virtual ~CIndexBase();

    CIndexBase(const CIndexBase&) = delete;
    CIndexBase& operator=(const CIndexBase&) = delete;

    LONG GetKind() const noexcept { return m_nKind; }
    LONG GetVersion() const { return ReadLocked(&m_lock, m_nVersion); }
    void SetVersion(LONG version) { WriteLocked(&m_lock, m_nVersion, version); }

    // The index lock; hold it through CScopedLock.
    CRITICAL_SECTION* GetLock() const noexcept { return &m_lock; }

protected:
    LONG m_nKind;
    mutable CRITICAL_SECTION m_lock;
    LONG m_nVersion;
};
