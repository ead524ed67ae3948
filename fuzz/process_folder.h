// A folder of the fuzz process's own, for the files a target writes and for the registry and the
// drive prefix the code under test reads and writes, so that no input touches the user's own
// settings or waits on another process holding them. It lies in $TMPDIR, else in /dev/shm (memory:
// the registry's flushes to disk cost nothing there), else in /tmp, and goes when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace reelo::fuzz {

// The folder `<base>/<name>_<pid>`, made on the first call; REELO_REGISTRY_DIR and REELO_PREFIX
// point into it unless they are set already. Call it before anything reads the registry.
inline const std::filesystem::path& ProcessFolder(const char* name)
{
    namespace fs = std::filesystem;
    static const fs::path folder = [name] {
        std::error_code error;
        const char* tmp = std::getenv("TMPDIR");
        fs::path base = tmp != nullptr && tmp[0] != '\0' ? fs::path(tmp) : fs::path("/dev/shm");
        if (!fs::is_directory(base, error) || access(base.c_str(), W_OK) != 0) {
            base = "/tmp";
        }
        const fs::path made = base / (std::string(name) + "_" + std::to_string(getpid()));
        fs::create_directories(made / "registry", error);
        fs::create_directories(made / "prefix", error);
        setenv("REELO_REGISTRY_DIR", (made / "registry").c_str(), 0);
        setenv("REELO_PREFIX", (made / "prefix").c_str(), 0);
        return made;
    }();
    static const bool removed = [] {
        // Registered after the folder's path is made, so that the path outlives the handler.
        std::atexit([] {
            std::error_code error;
            fs::remove_all(folder, error);
        });
        return true;
    }();
    (void)removed;
    return folder;
}

} // namespace reelo::fuzz
