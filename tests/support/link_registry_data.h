#pragma once

#include "platform/win32/win_types.h"

#include <string>

namespace reelo::test {

// Registry value data as the recorder's settings store it: a DWORD's four bytes in the machine's
// order, a string with its terminating zero.
inline std::string DwordData(DWORD value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

inline std::string SzData(const std::string& text)
{
    return text + std::string(1, '\0');
}

} // namespace reelo::test
