#include "platform/win32/module.h"

#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::win32 {
namespace {

struct BuiltinModule {
    std::string name; // without ".dll", lower case
    std::map<std::string, FARPROC> exports;
};

struct ModuleTable {
    std::mutex lock;
    std::map<void*, int> references; // dlopen handles loaded through LoadLibrary, and their counts
    std::set<void*> known;           // every handle given out (also by GetModuleHandle)
    std::vector<std::unique_ptr<BuiltinModule>> builtins;
    void* program = nullptr;
};

FARPROC AsProc(void* address)
{
    return reinterpret_cast<FARPROC>(address);
}

ModuleTable& Table()
{
    static ModuleTable* table = [] {
        auto* created = new ModuleTable; // lives for the whole process, also during exit
        auto kernel32 = std::make_unique<BuiltinModule>();
        kernel32->name = "kernel32";
        kernel32->exports["SetFilePointerEx"] = AsProc(reinterpret_cast<void*>(&SetFilePointerEx));
        created->builtins.push_back(std::move(kernel32));
        created->program = dlopen(nullptr, RTLD_LAZY);
        created->known.insert(created->program);
        return created;
    }();
    return *table;
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    size_t length = std::strlen(suffix);
    return text.size() >= length && EqualsNoCase(std::string_view(text).substr(text.size() - length), suffix);
}

// The library's base name as Windows sees it: "udt.dll" and "udt" are both "udt".
std::string BaseName(const std::string& fileName)
{
    if (EndsWithNoCase(fileName, ".dll")) {
        return fileName.substr(0, fileName.size() - 4);
    }
    if (!fileName.empty() && fileName.back() == '.') {
        return fileName.substr(0, fileName.size() - 1); // a trailing dot means "no extension"
    }
    return fileName;
}

bool IsSharedObjectName(const std::string& fileName)
{
    return EndsWithNoCase(fileName, ".so") || fileName.find(".so.") != std::string::npos;
}

// The file names a Windows library name stands for, in search order.
std::vector<std::string> CandidateNames(const std::string& fileName)
{
    if (IsSharedObjectName(fileName)) {
        return {fileName};
    }
    std::string base = BaseName(fileName);
    return {"lib" + base + ".so", base + ".so"};
}

BuiltinModule* FindBuiltin(ModuleTable& table, const std::string& fileName)
{
    if (fileName.find_first_of("\\/") != std::string::npos) {
        return nullptr;
    }
    std::string base = Lower(BaseName(fileName));
    for (auto& builtin : table.builtins) {
        if (builtin->name == base) {
            return builtin.get();
        }
    }
    return nullptr;
}

BuiltinModule* AsBuiltin(ModuleTable& table, HMODULE module)
{
    for (auto& builtin : table.builtins) {
        if (builtin.get() == module) {
            return builtin.get();
        }
    }
    return nullptr;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entry names of a folder, read once and used again while the folder is unchanged: the same
// folder (device and inode) with the same modification and change times. A listing read less
// than a second after the folder's last change is read again on its next use, since a change made
// within the same tick of the file system's clock may leave those times as they were.
struct FolderListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    timespec read{};
    std::vector<std::string> names;
};

struct ListingCache {
    std::mutex lock;
    std::map<std::string, FolderListing> folders; // by native folder path
};

ListingCache& Listings()
{
    static ListingCache* cache = new ListingCache; // lives for the whole process, also during exit
    return *cache;
}

constexpr size_t kMaxCachedFolders = 32;

bool ListingIsCurrent(const FolderListing& listing, const struct stat& st)
{
    return listing.device == st.st_dev && listing.inode == st.st_ino &&
           SameTime(listing.modified, st.st_mtim) && SameTime(listing.changed, st.st_ctim) &&
           listing.read.tv_sec > st.st_ctim.tv_sec + 1;
}

bool ReadListing(const std::string& folder, const struct stat& st, FolderListing& listing)
{
    listing = FolderListing{};
    listing.device = st.st_dev;
    listing.inode = st.st_ino;
    listing.modified = st.st_mtim;
    listing.changed = st.st_ctim;
    clock_gettime(CLOCK_REALTIME, &listing.read); // before reading: a later change is not in it
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    if (!dir) {
        return false;
    }
    while (dirent* entry = readdir(dir.get())) {
        listing.names.emplace_back(entry->d_name);
    }
    return true;
}

// The real name of each of `names` in the native folder, matched as MapPath matches a path's
// last component: the name itself when it exists, else the one entry equal to it ignoring case.
// An empty name where there is none (or more than one). One look at the folder per call.
std::vector<std::string> FolderEntries(const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> found(names.size());
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return found;
    }
    ListingCache& cache = Listings();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.folders.find(folder);
    if (it == cache.folders.end() || !ListingIsCurrent(it->second, st)) {
        if (it == cache.folders.end()) {
            if (cache.folders.size() >= kMaxCachedFolders) {
                cache.folders.clear();
            }
            it = cache.folders.emplace(folder, FolderListing{}).first;
        }
        if (!ReadListing(folder, st, it->second)) {
            cache.folders.erase(it);
            return found;
        }
    }
    const std::vector<std::string>& entries = it->second.names;
    for (size_t i = 0; i < names.size(); ++i) {
        int matches = 0;
        for (const std::string& entry : entries) {
            if (entry == names[i]) {
                found[i] = entry;
                matches = 1;
                break;
            }
            if (EqualsNoCase(entry, names[i])) {
                found[i] = entry;
                ++matches;
            }
        }
        if (matches != 1) {
            found[i].clear();
        }
    }
    return found;
}

// Appends to `list` the native path of each candidate file name present as a regular file in the
// folder (a Windows or native path, mapped through MapPath; empty for the root).
void AppendPresent(const std::string& folder, const std::vector<std::string>& candidates,
                   std::vector<std::string>& list)
{
    std::string nativeFolder;
    if (!MapPath((folder + "\\").c_str(), nativeFolder)) {
        return;
    }
    std::vector<std::string> names;
    for (const std::string& candidate : candidates) {
        std::string lexical; // a name Windows forbids is not looked for
        names.push_back(MapPath((folder + "\\" + candidate).c_str(), lexical, kMapPathLexical)
                            ? candidate
                            : std::string());
    }
    const std::vector<std::string> found = FolderEntries(nativeFolder, names);
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].empty()) {
            continue;
        }
        std::string native = nativeFolder;
        if (native.empty() || native.back() != '/') {
            native += '/';
        }
        native += found[i];
        if (IsRegularFile(native)) {
            list.push_back(native);
        }
    }
}

// Native paths or bare names to try for a library name, in order. A folder is looked at once per
// call, through its listing; no candidate that is not there costs a file system call.
std::vector<std::string> SearchList(const std::string& name)
{
    std::vector<std::string> list;
    size_t separator = name.find_last_of("\\/");
    if (separator != std::string::npos) {
        AppendPresent(name.substr(0, separator), CandidateNames(name.substr(separator + 1)), list);
        return list;
    }
    std::string programFolder = ProgramFolder();
    std::vector<std::string> candidates = CandidateNames(name);
    if (!programFolder.empty()) {
        AppendPresent(programFolder, candidates, list);
    }
    for (const std::string& candidate : candidates) {
        list.push_back(candidate);
        std::string lower = Lower(candidate);
        if (lower != candidate) {
            list.push_back(lower);
        }
    }
    return list;
}

} // namespace

void RegisterBuiltinExport(const char* moduleName, const char* procName, FARPROC address)
{
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::string base = Lower(BaseName(moduleName));
    for (auto& builtin : table.builtins) {
        if (builtin->name == base) {
            builtin->exports[procName] = address;
            return;
        }
    }
    auto created = std::make_unique<BuiltinModule>();
    created->name = base;
    created->exports[procName] = address;
    table.builtins.push_back(std::move(created));
}

std::string ProgramFolder()
{
    std::string path;
    if (!ModuleFilePath(nullptr, path)) {
        return std::string();
    }
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : (slash == 0 ? "/" : path.substr(0, slash));
}

bool ModuleFilePath(HMODULE module, std::string& path)
{
    ModuleTable& table = Table();
    if (module != nullptr && module != table.program) {
        {
            std::lock_guard<std::mutex> guard(table.lock);
            if (table.known.count(module) == 0 || AsBuiltin(table, module) != nullptr) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return false;
            }
        }
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return false;
        }
        if (map->l_name != nullptr && map->l_name[0] != '\0') {
            path = map->l_name;
            return true;
        }
    }
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            SetLastErrorFromErrno();
            return false;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace platform::win32

using namespace platform::win32;

HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    return LoadLibraryExA(lpLibFileName, nullptr, 0);
}

HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE, DWORD dwFlags)
{
    if (lpLibFileName == nullptr || lpLibFileName[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((dwFlags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                    LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::string name(lpLibFileName);
    ModuleTable& table = Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (BuiltinModule* builtin = FindBuiltin(table, name)) {
            return builtin;
        }
    }
    for (const std::string& candidate : SearchList(name)) {
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            std::lock_guard<std::mutex> guard(table.lock);
            ++table.references[handle];
            table.known.insert(handle);
            return handle;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (hModule == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND); // exports by ordinal do not exist here
        return nullptr;
    }
    ModuleTable& table = Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (BuiltinModule* builtin = AsBuiltin(table, hModule)) {
            auto it = builtin->exports.find(lpProcName);
            if (it == builtin->exports.end()) {
                SetLastError(ERROR_PROC_NOT_FOUND);
                return nullptr;
            }
            return it->second;
        }
        if (table.known.count(hModule) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    void* address = dlsym(hModule, lpProcName);
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return AsProc(address);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (AsBuiltin(table, hLibModule) != nullptr) {
        return TRUE;
    }
    auto it = table.references.find(hLibModule);
    if (it == table.references.end()) {
        if (table.known.count(hLibModule) != 0) {
            return TRUE; // a handle from GetModuleHandle holds no reference of ours
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--it->second == 0) {
        table.references.erase(it);
    }
    dlclose(hLibModule);
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName)
{
    ModuleTable& table = Table();
    if (lpModuleName == nullptr) {
        return table.program;
    }
    std::string name(lpModuleName);
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (BuiltinModule* builtin = FindBuiltin(table, name)) {
            return builtin;
        }
    }
    for (const std::string& candidate : SearchList(name)) {
        void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr) {
            dlclose(handle); // RTLD_NOLOAD counted a reference; the module stays loaded
            std::lock_guard<std::mutex> guard(table.lock);
            table.known.insert(handle);
            return handle;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
