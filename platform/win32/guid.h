// Globally unique identifiers.
#pragma once

#include "platform/win32/win_types.h"

// A new random (version 4, RFC 4122 variant) GUID from the kernel's random source. Fails with
// E_FAIL only when the random source cannot be read; a null out argument gives E_INVALIDARG.
HRESULT CoCreateGuid(GUID* guid);
