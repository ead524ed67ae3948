#include "platform/win32/module.h"

#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

#include <cstring>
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

// Native paths or bare names to try for a library name, in order. `flags` is passed to dlopen.
std::vector<std::string> SearchList(const std::string& name)
{
    std::vector<std::string> list;
    size_t separator = name.find_last_of("\\/");
    if (separator != std::string::npos) {
        std::string folder = name.substr(0, separator);
        std::string fileName = name.substr(separator + 1);
        for (const std::string& candidate : CandidateNames(fileName)) {
            std::string native;
            if (MapPath((folder + "\\" + candidate).c_str(), native) && IsRegularFile(native)) {
                list.push_back(native);
            }
        }
        return list;
    }
    std::string programFolder = ProgramFolder();
    std::vector<std::string> candidates = CandidateNames(name);
    if (!programFolder.empty()) {
        for (const std::string& candidate : candidates) {
            std::string native;
            if (MapPath((programFolder + "/" + candidate).c_str(), native) && IsRegularFile(native)) {
                list.push_back(native);
            }
        }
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
