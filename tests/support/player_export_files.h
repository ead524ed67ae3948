// Reading back what an export wrote: a file's bytes and the names a folder holds.
#pragma once

#include "platform/win32/win_types.h"

#include <string>
#include <vector>

namespace reelo::test {

// The bytes of the file; none when it cannot be read.
std::vector<BYTE> ReadWholeFile(const std::string& path);

// The names of the entries of the folder, sorted.
std::vector<std::string> SortedNamesIn(const std::string& folder);

} // namespace reelo::test
