/*
 * Implements the ANSI registry calls on in-memory key trees, with one CHive per predefined root
 * name, made on first use. A handle is a number that maps to a COpenKey holding the hive, the
 * folded path below its root, the serial of the key it opened and its normalized rights. Each call
 * looks up the handle and checks its rights. It then resolves the path under the hive's Read or
 * Modify lock, so a handle whose key was deleted or replaced yields ERROR_KEY_DELETED. Save and
 * restore turn a subtree into the .reg text of reg_file.h and back.
 */
#include "platform/registry/registry.h"

#include "platform/registry/hive_store.h"
#include "platform/registry/reg_file.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace platform::registry;

namespace {

constexpr char kLocalMachine[] = "HKEY_LOCAL_MACHINE";
constexpr char kCurrentUser[] = "HKEY_CURRENT_USER";
// Byte size of the fixed descriptor that RegGetKeySecurity copies out and RegQueryInfoKeyA
// reports.
constexpr DWORD kSecurityDescriptorSize = 20;
// Files larger than 64 MiB are refused by ReadWholeFile as corrupt before any byte is read.
constexpr off_t kMaxRestoreFileSize = 64 * 1024 * 1024;
// DeleteKey and RegDeleteTreeA need only one of these rights, since LookupKeyWith accepts any
// overlap.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;

// What a handle stands for, copied out of g_keys so that no map lock is held while a hive is read
// or changed. path holds FoldName forms, which match the keys of CRegNode::subKeys. serial pins
// the exact key that was opened.
struct COpenKey {
    std::shared_ptr<CHive> hive;
    std::vector<std::string> path; // folded names below the hive root
    uint64_t serial = 0;
    REGSAM access = 0;
};

// The open hives and keys are made before main and never destroyed: a worker thread may still read
// or write a setting while the process's static destructors run.
std::mutex g_hivesMutex;
std::map<std::string, std::shared_ptr<CHive>>& g_hives = *new std::map<std::string, std::shared_ptr<CHive>>;

std::mutex g_keysMutex;
// Guarded by g_keysMutex together with g_nextKey; the predefined root handles are never entered
// here.
std::unordered_map<uintptr_t, COpenKey>& g_keys = *new std::unordered_map<uintptr_t, COpenKey>;
// Grows by 4 per handle, so a closed handle's number is not handed to a later key.
uintptr_t g_nextKey = 0x1000;

// The map slot is made null by operator[] and filled under the same lock, so concurrent callers
// share one CHive per root name.
std::shared_ptr<CHive> GetHive(const char* rootName)
{
    std::lock_guard<std::mutex> guard(g_hivesMutex);
    std::shared_ptr<CHive>& hive = g_hives[rootName];
    if (hive == nullptr) {
        hive = std::make_shared<CHive>(rootName, RegistryFolder());
    }
    return hive;
}

// Generic rights map to the key rights; the registry-view flags have no meaning here.
REGSAM NormalizeAccess(REGSAM sam)
{
    // Strips the view flags and generic bits, then adds their key-right equivalents. For example
    // GENERIC_READ alone becomes KEY_READ, and MAXIMUM_ALLOWED becomes KEY_ALL_ACCESS.
    REGSAM access = sam & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY | GENERIC_READ | GENERIC_WRITE |
                            GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (sam & (GENERIC_READ | GENERIC_EXECUTE)) {
        access |= KEY_READ;
    }
    if (sam & GENERIC_WRITE) {
        access |= KEY_WRITE;
    }
    if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) {
        access |= KEY_ALL_ACCESS;
    }
    return access;
}

// Predefined roots need no registration: each lookup builds a fresh COpenKey with an empty path,
// kRootSerial and full access.
bool LookupKey(HKEY hKey, COpenKey& key)
{
    const char* rootName = nullptr;
    if (hKey == HKEY_LOCAL_MACHINE) {
        rootName = kLocalMachine;
    } else if (hKey == HKEY_CURRENT_USER) {
        rootName = kCurrentUser;
    }
    if (rootName != nullptr) {
        key.hive = GetHive(rootName);
        key.path.clear();
        key.serial = kRootSerial;
        key.access = KEY_ALL_ACCESS;
        return true;
    }
    std::lock_guard<std::mutex> guard(g_keysMutex);
    auto it = g_keys.find(reinterpret_cast<uintptr_t>(hKey));
    if (it == g_keys.end()) {
        return false;
    }
    key = it->second;
    return true;
}

// The handle is only a counter value cast to HKEY; it is not a pointer and must never be
// dereferenced.
HKEY RegisterKey(COpenKey key)
{
    std::lock_guard<std::mutex> guard(g_keysMutex);
    uintptr_t value = g_nextKey;
    g_nextKey += 4;
    g_keys.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

// The node an open key stands for; ERROR_KEY_DELETED when the key is gone (also when a key of the
// same path was created after it was deleted).
LONG ResolveKey(const CRegNode& root, const COpenKey& key, CRegNode*& node,
                std::string* displayPath = nullptr)
{
    // The const_cast lets ModifyNode reuse this walk; under Read the node is only read.
    node = const_cast<CRegNode*>(&root);
    if (displayPath != nullptr) {
        *displayPath = root.name;
    }
    for (const std::string& folded : key.path) {
        auto it = node->subKeys.find(folded);
        if (it == node->subKeys.end()) {
            return ERROR_KEY_DELETED;
        }
        node = it->second.get();
        if (displayPath != nullptr) {
            *displayPath += "\\" + node->name;
        }
    }
    // Each step matches the folded name, and the final serial check catches a recreated key. For
    // example, a handle opened on A\B with serial 7 finds a new A\B with serial 9 and gets
    // ERROR_KEY_DELETED.
    return node->serial == key.serial ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Looks up an open key that grants at least one of `rights`.
LONG LookupKeyWith(HKEY hKey, REGSAM rights, COpenKey& key)
{
    if (!LookupKey(hKey, key)) {
        return ERROR_INVALID_HANDLE;
    }
    // Any one bit of rights is enough: a handle with only KEY_SET_VALUE passes a check against
    // kWriteRights.
    return (key.access & rights) != 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Runs `body(node)` on the node of an open key under the hive's read lock.
template <typename Body> LONG ReadNode(const COpenKey& key, Body body)
{
    // The body runs only once the handle's key has resolved; a resolve error is returned without
    // calling it.
    return key.hive->Read([&](const CRegNode& root) {
        CRegNode* node = nullptr;
        LONG result = ResolveKey(root, key, node);
        return result != ERROR_SUCCESS ? result : body(*node);
    });
}

// Runs `body(node, changed)` on the node of an open key under the hive's write lock.
template <typename Body> LONG ModifyNode(const COpenKey& key, Body body)
{
    // body must set changed only when it really alters the node, because that flag is Modify's
    // only sign of a change.
    return key.hive->Modify([&](CRegNode& root, bool& changed) {
        CRegNode* node = nullptr;
        LONG result = ResolveKey(root, key, node);
        return result != ERROR_SUCCESS ? result : body(*node, changed);
    });
}

bool SplitSubKey(LPCSTR lpSubKey, std::vector<std::string>& components)
{
    // A null sub-key is split as an empty path.
    return SplitKeyPath(lpSubKey != nullptr ? std::string_view(lpSubKey) : std::string_view(), components);
}

// BuildTree leaves serials at zero, so every node below the given one gets a fresh serial. The
// given node keeps its own, so handles on it stay valid.
void AssignSerials(CRegNode& node)
{
    for (auto& [folded, child] : node.subKeys) {
        child->serial = NewKeySerial();
        AssignSerials(*child);
    }
}

// Copies a name with its terminating zero into a buffer of *size characters.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size)
{
    // Name "Run" with *size 3 needs 4 bytes, so *size becomes 4 and ERROR_MORE_DATA is returned.
    // With *size 4 the name is copied and *size becomes 3, the length without the zero.
    if (name.size() + 1 > *size) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Reports a value's type and data by the rules of RegQueryValueExA.
LONG CopyData(const CRegValue& value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    // With no size pointer only the type is reported; the callers reject data without a size
    // beforehand.
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    DWORD size = static_cast<DWORD>(value.data.size());
    // A null lpData is a size query: *lpcbData gets the data size and the result is ERROR_SUCCESS.
    // A buffer that is too small gets the needed size and ERROR_MORE_DATA, and nothing is copied.
    if (lpData != nullptr) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size > 0) {
            std::memcpy(lpData, value.data.data(), size);
        }
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Opens or creates the key at lpSubKey below hKey and registers a new handle for it. Rights come
// from samDesired, and *lpdwDisposition tells whether any key was created.
LONG OpenOrCreate(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, bool create, PHKEY phkResult,
                  LPDWORD lpdwDisposition)
{
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    COpenKey base;
    if (!LookupKey(hKey, base)) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::string> components;
    if (!SplitSubKey(lpSubKey, components)) {
        return ERROR_BAD_PATHNAME;
    }
    COpenKey opened;
    opened.hive = base.hive;
    opened.path = base.path;
    opened.access = NormalizeAccess(samDesired);
    bool created = false;
    // A null changed marks the read-only pass, where a missing component ends the walk. Under
    // Modify the missing keys are created with the caller's spelling, stored under the folded
    // name.
    auto walk = [&](const CRegNode& root, bool* changed) -> LONG {
        CRegNode* node = nullptr;
        LONG result = ResolveKey(root, base, node);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        for (const std::string& component : components) {
            std::string folded = FoldName(component);
            auto it = node->subKeys.find(folded);
            if (it == node->subKeys.end()) {
                if (changed == nullptr) {
                    return ERROR_FILE_NOT_FOUND;
                }
                // Creating needs KEY_CREATE_SUB_KEY on the handle the path starts from; the rights
                // asked for the new key do not matter here.
                if ((base.access & KEY_CREATE_SUB_KEY) == 0) {
                    return ERROR_ACCESS_DENIED;
                }
                auto child = std::make_unique<CRegNode>();
                child->name = component;
                child->serial = NewKeySerial();
                it = node->subKeys.emplace(folded, std::move(child)).first;
                *changed = true;
                created = true;
            }
            node = it->second.get();
            opened.path.push_back(std::move(folded));
        }
        opened.serial = node->serial;
        return ERROR_SUCCESS;
    };
    // A key that exists already is opened under the shared lock: creating takes the exclusive lock
    // and copies the tree, which opening an existing key has no need of.
    LONG result = base.hive->Read([&](const CRegNode& root) { return walk(root, nullptr); });
    if (create && result != ERROR_SUCCESS) {
        // The failed read pass may already have appended components, so the path is reset before
        // the walk runs again.
        opened.path = base.path;
        // The read pass can fail with ERROR_KEY_DELETED too; the write pass then resolves base
        // again and returns that same error.
        result = base.hive->Modify([&](CRegNode& root, bool& changed) { return walk(root, &changed); });
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *phkResult = RegisterKey(std::move(opened));
    return ERROR_SUCCESS;
}

// RegCreateKeyA and RegOpenKeyA: full access, and no sub-key gives back the key itself.
LONG OpenOrCreateAll(HKEY hKey, LPCSTR lpSubKey, bool create, PHKEY phkResult)
{
    // With no sub-key, hKey itself is handed back rather than a new handle, after checking that it
    // is valid.
    if (phkResult != nullptr && (lpSubKey == nullptr || *lpSubKey == '\0')) {
        COpenKey key;
        if (!LookupKey(hKey, key)) {
            return ERROR_INVALID_HANDLE;
        }
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return OpenOrCreate(hKey, lpSubKey, KEY_ALL_ACCESS, create, phkResult, nullptr);
}

// The native path of a hive file named by the caller.
LONG MapFilePath(LPCSTR lpFile, std::string& nativePath)
{
    nativePath = platform::win32::ToNativePath(lpFile);
    // An empty native path counts as a failed mapping and is reported with the thread's last
    // error.
    return nativePath.empty() ? static_cast<LONG>(GetLastError()) : ERROR_SUCCESS;
}

bool ReadWholeFile(const char* path, std::string& text, LONG& result)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result = static_cast<LONG>(Win32ErrorFromErrno(errno));
        return false;
    }
    struct stat st {};
    // Only regular files within kMaxRestoreFileSize are read; anything else fails with
    // ERROR_REGISTRY_CORRUPT.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxRestoreFileSize;
    if (!ok) {
        result = ERROR_REGISTRY_CORRUPT;
    }
    char buffer[65536];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        // A read cut short by a signal is retried, not treated as an error.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result = static_cast<LONG>(Win32ErrorFromErrno(errno));
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    // The descriptor is closed on every path that got past a successful open.
    close(fd);
    return ok;
}

// Writes a new file whole: a temporary file is completed and flushed, then linked under the final
// name, which fails when that name exists.
LONG WriteNewFile(const std::string& path, const std::string& text)
{
    std::string tempPath = path + ".tmp.XXXXXX";
    // mkostemp fills in the six X characters, making a unique name beside the target.
    int fd = mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
        return static_cast<LONG>(Win32ErrorFromErrno(errno));
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns zero ends the loop as a failure, so the loop cannot spin.
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    // errno is saved before close, which may change it.
    int err = errno;
    close(fd);
    LONG result = ERROR_SUCCESS;
    if (!ok) {
        result = static_cast<LONG>(Win32ErrorFromErrno(err));
    } else if (link(tempPath.c_str(), path.c_str()) != 0) {
        result = errno == EEXIST ? ERROR_ALREADY_EXISTS : static_cast<LONG>(Win32ErrorFromErrno(errno));
    }
    // The temporary name is removed in every case; after a successful link only the final name
    // remains.
    unlink(tempPath.c_str());
    return result;
}

} // namespace

namespace platform::registry {

// Open handles keep their hives alive through their shared pointers. Only later root lookups get
// fresh CHive objects.
void ForgetCachedHives()
{
    std::lock_guard<std::mutex> guard(g_hivesMutex);
    g_hives.clear();
}

} // namespace platform::registry

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                     LPDWORD lpdwDisposition)
{
    // Only non-volatile keys are supported.
    if (dwOptions != REG_OPTION_NON_VOLATILE) {
        return ERROR_INVALID_PARAMETER;
    }
    return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    return OpenOrCreateAll(hKey, lpSubKey, true, phkResult);
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    // REG_OPTION_OPEN_LINK is accepted and has no effect.
    if ((ulOptions & ~REG_OPTION_OPEN_LINK) != 0) {
        if (phkResult != nullptr) {
            *phkResult = nullptr;
        }
        return ERROR_INVALID_PARAMETER;
    }
    return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    return OpenOrCreateAll(hKey, lpSubKey, false, phkResult);
}

LONG RegCloseKey(HKEY hKey)
{
    // Closing a predefined root succeeds and changes nothing.
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) {
        return ERROR_SUCCESS;
    }
    std::lock_guard<std::mutex> guard(g_keysMutex);
    return g_keys.erase(reinterpret_cast<uintptr_t>(hKey)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData)
{
    // A data buffer without a size pointer is rejected before the handle is looked up.
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, KEY_QUERY_VALUE, key); found != ERROR_SUCCESS) {
        return found;
    }
    // A null value name selects the default value, stored under the name "".
    std::string_view name = lpValueName != nullptr ? lpValueName : "";
    return ReadNode(key, [&](const CRegNode& node) -> LONG {
        const CRegValue* value = node.FindValue(name);
        if (value == nullptr) {
            return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        }
        return CopyData(*value, lpType, lpData, lpcbData);
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                    DWORD cbData)
{
    // A null data pointer is allowed only with a zero size, which stores an empty value.
    if (lpData == nullptr && cbData != 0) {
        return ERROR_NOACCESS;
    }
    std::string_view name = lpValueName != nullptr ? lpValueName : "";
    // The name is checked before the handle, so a bad name gives ERROR_INVALID_PARAMETER even on a
    // bad handle.
    if (name.size() > kMaxValueNameLength || !IsStorableName(name)) {
        return ERROR_INVALID_PARAMETER;
    }
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, KEY_SET_VALUE, key); found != ERROR_SUCCESS) {
        return found;
    }
    // The bytes are copied before the hive lock is taken.
    std::vector<BYTE> data(lpData, lpData + cbData);
    return ModifyNode(key, [&](CRegNode& node, bool& changed) -> LONG {
        CRegValue* value = node.FindValue(name);
        if (value == nullptr) {
            // New values go at the end, which is where RegEnumValueA lists them.
            node.values.push_back(CRegValue{std::string(name), dwType, std::move(data)});
            changed = true;
        } else if (value->type != dwType || value->data != data) {
            // The value keeps its place in the enumeration order and the case of its name.
            value->type = dwType;
            value->data = std::move(data);
            changed = true;
        }
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, KEY_SET_VALUE, key); found != ERROR_SUCCESS) {
        return found;
    }
    std::string_view name = lpValueName != nullptr ? lpValueName : "";
    return ModifyNode(key, [&](CRegNode& node, bool& changed) -> LONG {
        for (auto it = node.values.begin(); it != node.values.end(); ++it) {
            // Only the first value whose name matches without regard to case is removed; the
            // others keep their order.
            if (NamesEqual(it->name, name)) {
                node.values.erase(it);
                changed = true;
                return static_cast<LONG>(ERROR_SUCCESS);
            }
        }
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
}

namespace {

// Deletes the key at the sub-key path below an open key: whole subtrees with wholeTree, else only a
// key without sub-keys.
LONG DeleteKey(HKEY hKey, LPCSTR lpSubKey, bool wholeTree)
{
    // Deletes a key, or a whole subtree with wholeTree. With an empty sub-key path the target is
    // the open key itself.
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, kWriteRights, key); found != ERROR_SUCCESS) {
        return found;
    }
    std::vector<std::string> components;
    if (!SplitSubKey(lpSubKey, components)) {
        return ERROR_BAD_PATHNAME;
    }
    return key.hive->Modify([&](CRegNode& root, bool& changed) {
        CRegNode* node = nullptr;
        LONG result = ResolveKey(root, key, node);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        if (components.empty()) {
            // The open key itself: a root cannot be deleted.
            if (key.path.empty()) {
                return static_cast<LONG>(ERROR_ACCESS_DENIED);
            }
            if (!wholeTree && !node->subKeys.empty()) {
                return static_cast<LONG>(ERROR_ACCESS_DENIED);
            }
            CRegNode* parent = &root;
            for (size_t i = 0; i + 1 < key.path.size(); ++i) {
                // ResolveKey has just walked this same path under the same lock, so each find here
                // succeeds.
                parent = parent->subKeys.find(key.path[i])->second.get();
            }
            // Removing the node makes later lookups of the path through any handle fail, with
            // ERROR_KEY_DELETED or ERROR_FILE_NOT_FOUND.
            parent->subKeys.erase(key.path.back());
            changed = true;
            return static_cast<LONG>(ERROR_SUCCESS);
        }
        for (size_t i = 0; i + 1 < components.size(); ++i) {
            node = node->FindSubKey(components[i]);
            if (node == nullptr) {
                return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
            }
        }
        // The last component is found through the map itself, so the iterator can be erased
        // directly.
        auto it = node->subKeys.find(FoldName(components.back()));
        if (it == node->subKeys.end()) {
            return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        }
        if (!wholeTree && !it->second->subKeys.empty()) {
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        }
        node->subKeys.erase(it);
        changed = true;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

} // namespace

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    // A null sub-key is rejected, while an empty one targets the open key itself through
    // DeleteKey.
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return DeleteKey(hKey, lpSubKey, false);
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    if (lpSubKey != nullptr && *lpSubKey != '\0') {
        return DeleteKey(hKey, lpSubKey, true);
    }
    // No sub-key: empty the open key, which itself stays.
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, kWriteRights, key); found != ERROR_SUCCESS) {
        return found;
    }
    // Clearing subKeys drops the whole subtree, so handles below this key resolve as deleted while
    // this key's handle stays valid.
    return ModifyNode(key, [&](CRegNode& node, bool& changed) -> LONG {
        if (!node.values.empty() || !node.subKeys.empty()) {
            node.values.clear();
            node.subKeys.clear();
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, KEY_ENUMERATE_SUB_KEYS, key); found != ERROR_SUCCESS) {
        return found;
    }
    return ReadNode(key, [&](const CRegNode& node) -> LONG {
        // Sub-keys are listed in the map's order of folded names, so "b" comes after "A" whatever
        // the case. Adding or removing a key shifts the index of the keys after it.
        if (dwIndex >= node.subKeys.size()) {
            return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        }
        // std::next walks dwIndex steps, so enumerating all keys takes quadratic time.
        LONG result = CopyName(std::next(node.subKeys.begin(), dwIndex)->second->name, lpName, lpcchName);
        if (result == ERROR_SUCCESS) {
            // Keys have no class and no write time: an empty class string and a zero FILETIME are
            // given back.
            if (lpClass != nullptr && *lpcchClass > 0) {
                lpClass[0] = '\0';
            }
            if (lpcchClass != nullptr) {
                *lpcchClass = 0;
            }
            if (lpftLastWriteTime != nullptr) {
                *lpftLastWriteTime = FILETIME{0, 0};
            }
        }
        return result;
    });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, KEY_QUERY_VALUE, key); found != ERROR_SUCCESS) {
        return found;
    }
    return ReadNode(key, [&](const CRegNode& node) -> LONG {
        if (dwIndex >= node.values.size()) {
            return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        }
        const CRegValue& value = node.values[dwIndex];
        // The name is copied first; if its buffer is too small, the value's type and data are not
        // reported.
        LONG result = CopyName(value.name, lpValueName, lpcchValueName);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        return CopyData(value, lpType, lpData, lpcbData);
    });
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime)
{
    if (lpReserved != nullptr || (lpClass != nullptr && lpcchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, KEY_QUERY_VALUE, key); found != ERROR_SUCCESS) {
        return found;
    }
    // The maxima are in bytes without a terminating zero, taken from the names as stored.
    return ReadNode(key, [&](const CRegNode& node) -> LONG {
        size_t maxKeyName = 0;
        for (const auto& [folded, child] : node.subKeys) {
            maxKeyName = std::max(maxKeyName, child->name.size());
        }
        size_t maxValueName = 0;
        size_t maxValueData = 0;
        for (const CRegValue& value : node.values) {
            maxValueName = std::max(maxValueName, value.name.size());
            maxValueData = std::max(maxValueData, value.data.size());
        }
        if (lpClass != nullptr && *lpcchClass > 0) {
            lpClass[0] = '\0';
        }
        if (lpcchClass != nullptr) {
            *lpcchClass = 0;
        }
        auto set = [](LPDWORD out, size_t number) {
            if (out != nullptr) {
                *out = static_cast<DWORD>(number);
            }
        };
        set(lpcSubKeys, node.subKeys.size());
        set(lpcbMaxSubKeyLen, maxKeyName);
        set(lpcbMaxClassLen, 0);
        set(lpcValues, node.values.size());
        set(lpcbMaxValueNameLen, maxValueName);
        set(lpcbMaxValueLen, maxValueData);
        set(lpcbSecurityDescriptor, kSecurityDescriptorSize);
        if (lpftLastWriteTime != nullptr) {
            *lpftLastWriteTime = FILETIME{0, 0};
        }
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegFlushKey(HKEY hKey)
{
    // Every change is already on disk.
    COpenKey key;
    // The handle is only checked; nothing is written.
    return LookupKey(hKey, key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Needs only a valid handle, with no rights check. The text is built under the read lock and
// written after the lock is released.
LONG RegSaveKeyA(HKEY hKey, LPCSTR lpFile, const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/)
{
    if (lpFile == nullptr || *lpFile == '\0') {
        return ERROR_INVALID_PARAMETER;
    }
    COpenKey key;
    if (!LookupKey(hKey, key)) {
        return ERROR_INVALID_HANDLE;
    }
    std::string nativePath;
    if (LONG mapped = MapFilePath(lpFile, nativePath); mapped != ERROR_SUCCESS) {
        return mapped;
    }
    std::string text;
    LONG result = key.hive->Read([&](const CRegNode& root) {
        CRegNode* node = nullptr;
        std::string path;
        // path joins the stored names from the root down to the key and becomes the key's section
        // name in the file.
        LONG resolved = ResolveKey(root, key, node, &path);
        if (resolved == ERROR_SUCCESS) {
            text = WriteRegText(*node, path);
        }
        return resolved;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The file must not exist yet: WriteNewFile links to the final name, which fails on an
    // existing one.
    return WriteNewFile(nativePath, text);
}

// The file replaces all values and sub-keys of the open key. Parsing and checks finish before the
// hive lock is taken, so a bad file changes nothing.
LONG RegRestoreKeyA(HKEY hKey, LPCSTR lpFile, DWORD dwFlags)
{
    if (lpFile == nullptr || (dwFlags & ~REG_FORCE_RESTORE) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    COpenKey key;
    if (LONG found = LookupKeyWith(hKey, KEY_SET_VALUE, key); found != ERROR_SUCCESS) {
        return found;
    }
    std::string nativePath;
    if (LONG mapped = MapFilePath(lpFile, nativePath); mapped != ERROR_SUCCESS) {
        return mapped;
    }
    std::string text;
    LONG result = ERROR_SUCCESS;
    if (!ReadWholeFile(nativePath.c_str(), text, result)) {
        return result;
    }
    std::vector<CRegSection> sections;
    std::string error;
    auto saved = std::make_unique<CRegNode>();
    // The empty root path makes the file's first section the restored key, whatever its name.
    if (!ParseRegText(text, sections, error) || !BuildTree(sections, {}, *saved, error)) {
        std::fprintf(stderr, "registry: %s: %s; nothing was restored\n", lpFile, error.c_str());
        return ERROR_REGISTRY_CORRUPT;
    }
    // Fresh serials make handles opened on the old sub-keys resolve as deleted, even where a
    // restored key has the same path.
    AssignSerials(*saved);
    return ModifyNode(key, [&](CRegNode& node, bool& changed) -> LONG {
        // The key keeps its name and identity; its sub-keys are new keys.
        node.values = std::move(saved->values);
        node.subKeys = std::move(saved->subKeys);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION /*SecurityInformation*/,
                       PSECURITY_DESCRIPTOR /*pSecurityDescriptor*/)
{
    COpenKey key;
    // The descriptor is accepted and not kept; only the handle is checked.
    return LookupKey(hKey, key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION /*SecurityInformation*/,
                       PSECURITY_DESCRIPTOR pSecurityDescriptor, LPDWORD lpcbSecurityDescriptor)
{
    if (lpcbSecurityDescriptor == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    COpenKey key;
    if (!LookupKey(hKey, key)) {
        return ERROR_INVALID_HANDLE;
    }
    // A null buffer or one under 20 bytes gets ERROR_INSUFFICIENT_BUFFER with
    // *lpcbSecurityDescriptor set to 20, so a second call with that size succeeds.
    if (pSecurityDescriptor == nullptr || *lpcbSecurityDescriptor < kSecurityDescriptorSize) {
        *lpcbSecurityDescriptor = kSecurityDescriptorSize;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // Revision 1, control SE_SELF_RELATIVE, no owner, group or access lists.
    BYTE descriptor[kSecurityDescriptorSize] = {1, 0, 0x00, 0x80};
    // The bytes not listed in the initializer are zero, which leaves the owner, group and
    // access-list offsets empty.
    std::memcpy(pSecurityDescriptor, descriptor, sizeof(descriptor));
    *lpcbSecurityDescriptor = kSecurityDescriptorSize;
    return ERROR_SUCCESS;
}
