// Language module files found beside the program or named in the settings: parse the string table
// and, when it is accepted, write it back and parse that again to the same table.
#include "core/language_module.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<UINT, std::string> table;
    if (!language_module_detail::ParseStringTable(data, size, table)) {
        return 0;
    }
    std::string image;
    if (!language_module_detail::BuildStringTable(table, 1252, image)) {
        std::abort(); // every accepted table can be written again
    }
    std::map<UINT, std::string> again;
    if (!language_module_detail::ParseStringTable(image.data(), image.size(), again) || again != table) {
        std::abort();
    }
    return 0;
}
