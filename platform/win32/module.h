// Dynamic libraries by their Windows names.
//
// A library name "X.dll" (or "X", which means "X.dll") is looked for as "libX.so", then "X.so",
// first in the program's folder (names matched ignoring case) and then on the system's library
// paths (as given, then in lower case). A name that already ends in ".so" or ".so.N" is used as
// it is; a name with a folder is mapped through MapPath and looked for in that folder only. The
// current folder is never searched. Module handles are dlopen handles, not kernel objects.
//
// "kernel32.dll" is built in: it resolves the entry points of this layer that callers look up
// by name (SetFilePointerEx), and further ones registered with RegisterBuiltinExport.
#pragma once

#include "platform/win32/win_types.h"

#include <string>

typedef INT_PTR (*FARPROC)();

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u

HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Loading a library as a data file (for its resources) is not available: ERROR_NOT_SUPPORTED.
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
// A module already loaded by this process (no reference is added); null is the program itself.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);

namespace platform::win32 {

// Adds an entry point to a built-in module ("kernel32.dll"); later lookups by name find it.
void RegisterBuiltinExport(const char* moduleName, const char* procName, FARPROC address);

// The file a module was loaded from (null: the executable). False (ERROR_MOD_NOT_FOUND) for an
// unknown handle.
bool ModuleFilePath(HMODULE module, std::string& path);

// The executable's folder, without a trailing separator.
std::string ProgramFolder();

} // namespace platform::win32
