// The size of a rectangle given by its edges, as Win32 keeps it: negative for an inverted one.
#pragma once

#include "platform/gdi/gdi_types.h"

namespace platform::gdi {

inline LONG Width(const RECT& r)
{
    return r.right - r.left;
}

inline LONG Height(const RECT& r)
{
    return r.bottom - r.top;
}

} // namespace platform::gdi
