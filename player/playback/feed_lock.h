// The lock of a playback feed as the feed's own code holds it.
#pragma once

#include "platform/win32/sync.h"

class CPlaybackFeed;

// Holds a feed's lock. When this thread leaves the last feed lock it holds, the window messages it
// asked for meanwhile are sent: a feed never sends to a window while it holds its lock.
class CFeedLockScope {
public:
    explicit CFeedLockScope(const CPlaybackFeed* feed);
    ~CFeedLockScope();
    CFeedLockScope(const CFeedLockScope&) = delete;
    CFeedLockScope& operator=(const CFeedLockScope&) = delete;

    void Enter();
    void Leave();
    bool IsHeld() const { return m_held; }

private:
    CRITICAL_SECTION* m_section;
    bool m_held = false;
};
