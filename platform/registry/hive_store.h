// One hive (the key tree of a predefined root) kept in a text file shared between processes.
//
// The file "<root name>.reg" lives in the registry folder (RegistryFolder()). Every change is made
// under an exclusive flock on "<root name>.reg.lock" to the hive as currently on disk, written to a
// temporary file in the same folder, flushed, and renamed over the hive, so concurrent writers never
// lose each other's changes and an interrupted writer leaves the previous hive intact. Readers take a
// shared lock and reload the file whenever its identity (device, inode, size, modification time)
// changed. The last file read stays open so that its inode number cannot be reused by a later hive.
#pragma once

#include "platform/registry/reg_file.h"
#include "platform/win32/win_types.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::registry {

// The registry folder: $REELO_REGISTRY_DIR, else $XDG_CONFIG_HOME/reelo-player, else
// ~/.config/reelo-player. Empty when none can be determined.
std::string RegistryFolder();

// Serial of every hive root; other keys get fresh serials from NewKeySerial().
constexpr uint64_t kRootSerial = 1;
uint64_t NewKeySerial();

class CHive {
public:
    CHive(std::string rootName, std::string folder);
    ~CHive();
    CHive(const CHive&) = delete;
    CHive& operator=(const CHive&) = delete;

    const std::string& GetRootName() const { return m_rootName; }
    const std::string& GetFilePath() const { return m_filePath; }

    // Runs fn on the current tree under a shared lock. Fails with ERROR_REGISTRY_CORRUPT when the
    // file cannot be parsed (the reason goes to standard error).
    LONG Read(const std::function<LONG(const CRegNode& root)>& fn);

    // Runs fn on a copy of the current tree under an exclusive lock. When fn succeeds and sets
    // changed, the copy is written to the file and becomes the current tree; otherwise nothing
    // changes. Fails with ERROR_REGISTRY_CORRUPT (file left untouched) when the hive on disk cannot
    // be parsed, with ERROR_ACCESS_DENIED when the folder cannot be written.
    LONG Modify(const std::function<LONG(CRegNode& root, bool& changed)>& fn);

private:
    struct FileIdentity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    LONG Refresh();
    LONG WriteTree(const CRegNode& root);
    void RemoveStaleTemporaries();

    std::string m_rootName;
    std::string m_folder;
    std::string m_filePath;
    std::string m_lockPath;
    std::mutex m_mutex;
    std::unique_ptr<CRegNode> m_root; // null until first read
    FileIdentity m_identity;          // of the file m_root was read from (or written to)
    int m_heldFd = -1;                // that file, kept open
    bool m_corrupt = false;           // m_badIdentity could not be parsed
    FileIdentity m_badIdentity;
};

} // namespace platform::registry
