// Reading a registry value whole, for the key classes.
#pragma once

#include "platform/registry/registry.h"
#include "platform/win32/win_types.h"

#include <vector>

// Reads the type and data of a value. The size is asked first and the data read into a buffer of
// that size; when the value grew in between, the read starts over (a few times, then
// ERROR_MORE_DATA). Returns the Win32 result; data and type are set only on success.
LONG QueryRegistryValue(HKEY key, LPCSTR valueName, DWORD& type, std::vector<BYTE>& data);

// Deletes the values of an open key one by one, always the first of the enumeration (names of up
// to 255 characters). Returns the result that ended the loop: ERROR_NO_MORE_ITEMS when all are
// gone, ERROR_MORE_DATA at a value whose name is longer (it stays), another enumeration error, or
// the error of a delete that failed (a value that cannot be deleted would otherwise come back first
// for ever).
LONG DeleteAllRegistryValues(HKEY key);
