// The seed writers of the targets whose seeds need an encoder library of their own
// (*_fuzz_seeds_main.cpp): the folder named on the command line, and one file per seed in it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace reelo::fuzz {

// The folder of `program <folder>`, made when missing; empty (after a usage line) without one.
inline std::filesystem::path SeedFolder(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return {};
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

// False (with a line saying so) for no bytes, or when the file cannot be written.
inline bool WriteSeed(const std::filesystem::path& folder, const std::string& name,
                      const std::vector<unsigned char>& bytes)
{
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: not made\n", name.c_str());
        return false;
    }
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace reelo::fuzz
