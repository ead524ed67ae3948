// The clock from which the footage readers take the current local time, for frames that carry no
// time of their own (headerless files, bare program streams). A reader keeps its own clock, so a test
// can give one reader a fixed time without touching any other.
#pragma once

#include "core/date_time_ms.h"

#include <functional>

using FootageClock = std::function<CDateTimeMs()>;

// CDateTimeMs::GetLocalNow.
inline FootageClock SystemFootageClock()
{
    return [] { return CDateTimeMs::GetLocalNow(); };
}
