/*
 * Reads back what an export wrote: a file's whole contents as bytes, and the entry names of a
 * folder in sorted order.
 */
#include "tests/support/player_export_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace reelo::test {

std::vector<BYTE> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that failed to open leaves the iterator at end-of-stream at once, so the vector is
    // empty.
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> SortedNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorting makes the result independent of the order the directory iteration yields.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace reelo::test
