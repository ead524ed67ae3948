// The names of the DirectDraw result codes, for diagnostics.
#pragma once

#include "platform/win32/win_types.h"

namespace platform::ddraw {

// The DDERR_ name of a code ("DD_OK", "DD_FALSE"), or "Unknown Error" for a code without one.
const char* DirectDrawErrorName(HRESULT hr);

} // namespace platform::ddraw
