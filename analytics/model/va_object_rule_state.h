// CVAObjectRuleState: what one rule remembers about one detected object: when it last looked at
// it, a start mark (the dwell rule's entry or last alarm), the side of a line or the region state,
// and the newest trace point already matched to point-of-sale regions. Times are frame times in
// 100 ns.
#pragma once

#include "platform/win32/win_types.h"

class CVAObjectRuleState {
public:
    static constexpr int kNoState = -1;

    CVAObjectRuleState() = default;
    CVAObjectRuleState(const CVAObjectRuleState&) = default;
    CVAObjectRuleState& operator=(const CVAObjectRuleState&) = default;

    void CopyFrom(const CVAObjectRuleState& other) { *this = other; }
    void ClearState() { m_state = kNoState; }

    LONGLONG m_lastSeenTime = 0; // 0: never examined
    LONGLONG m_startTime = 0;
    int m_state = kNoState; // the tripwire's side (0 or 1); 1 while inside for the dwell rule
    LONGLONG m_posMark = 0;
};
