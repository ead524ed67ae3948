// The registry calls (8-bit text), kept in per-user hive files.
//
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are each one ".reg" text file in the registry folder
// (see hive_store.h and README.md); the other predefined roots do not exist here and fail with
// ERROR_INVALID_HANDLE. An HKEY is an entry of this library's own table of open keys, never a
// kernel handle; values are not reused, so a closed key fails with ERROR_INVALID_HANDLE.
//
// Results are Win32 codes, as on Windows: ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_MORE_DATA when a buffer is short (the needed size is reported), ERROR_NO_MORE_ITEMS at the
// end of an enumeration, ERROR_KEY_DELETED for an open key that was deleted, ERROR_ACCESS_DENIED for
// a change through a key opened without write access or a key that still has sub-keys,
// ERROR_REGISTRY_CORRUPT when a hive file cannot be parsed (the file is left untouched).
// Key and value names compare without regard to case and keep the case they were created with.
// Every change is written through to the hive file at once; RegFlushKey has nothing left to do.
// Access control lists do not exist here: security attributes are accepted and ignored and the
// key-security calls succeed without effect.
#pragma once

#include "platform/win32/win_types.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;
typedef DWORD SECURITY_INFORMATION;
typedef PVOID PSECURITY_DESCRIPTOR;

// Predefined roots (sign-extended 32-bit values, as 64-bit Windows has them).
#define REELO_PREDEFINED_HKEY(value) (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(value))))
#define HKEY_CLASSES_ROOT REELO_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER REELO_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE REELO_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS REELO_PREDEFINED_HKEY(0x80000003u)
#define HKEY_PERFORMANCE_DATA REELO_PREDEFINED_HKEY(0x80000004u)
#define HKEY_CURRENT_CONFIG REELO_PREDEFINED_HKEY(0x80000005u)

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Access rights.
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000u
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003Fu

// Options and dispositions.
#define REG_OPTION_RESERVED 0x0000u
#define REG_OPTION_NON_VOLATILE 0x0000u
#define REG_OPTION_VOLATILE 0x0001u
#define REG_OPTION_CREATE_LINK 0x0002u
#define REG_OPTION_BACKUP_RESTORE 0x0004u
#define REG_OPTION_OPEN_LINK 0x0008u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u
#define REG_WHOLE_HIVE_VOLATILE 0x00000001u
#define REG_REFRESH_HIVE 0x00000002u
#define REG_NO_LAZY_FLUSH 0x00000004u
#define REG_FORCE_RESTORE 0x00000008u

// Security information flags (accepted and ignored).
#ifndef OWNER_SECURITY_INFORMATION
#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u
#define SACL_SECURITY_INFORMATION 0x00000008u
#endif

// Creates the sub-key path (every missing key on the way) or opens it when it exists. Only
// REG_OPTION_NON_VOLATILE (0) is supported; the class and the security attributes are ignored.
// An empty or null sub-key opens a new key on hKey's own key.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
// As RegCreateKeyExA with full access; an empty or null sub-key returns hKey itself.
LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// Opens an existing key; nothing is created. *phkResult is null on failure.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// As RegOpenKeyExA with full access; an empty or null sub-key returns hKey itself.
LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);

// A null or empty value name is the key's default value. With lpData null only the type and size
// are reported; a short buffer gives ERROR_MORE_DATA with the needed size in *lpcbData.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
// Stores exactly cbData bytes of lpData (a string need not carry its terminating zero).
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes the sub-key and its whole subtree; with a null sub-key, every value and sub-key of hKey.
LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);

// Sub-keys by index in case-insensitive alphabetical order. *lpcchName is the buffer size in
// characters; on success it is the name's length without the terminating zero; when the name and
// its zero do not fit, ERROR_MORE_DATA with the needed size (zero included) in *lpcchName.
// No class is kept (an empty class is returned); the last-write time is reported as zero.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// Values by index in creation order; the name follows the rules of RegEnumKeyExA, the data those of
// RegQueryValueExA.
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Counts and longest lengths (names without their terminating zero, data in bytes).
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime);
LONG RegFlushKey(HKEY hKey);

// Writes the key and its subtree to a new file in the hive text format (a Windows path, mapped as
// the file calls map it, or an absolute native path; the file must not exist: ERROR_ALREADY_EXISTS).
LONG RegSaveKeyA(HKEY hKey, LPCSTR lpFile, const LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Replaces the key's values and sub-keys with those of a file written by RegSaveKeyA (whose first
// section names the saved key; the path as for RegSaveKeyA). dwFlags 0 or REG_FORCE_RESTORE.
LONG RegRestoreKeyA(HKEY hKey, LPCSTR lpFile, DWORD dwFlags);

LONG RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                       PSECURITY_DESCRIPTOR pSecurityDescriptor);
// Reports an empty self-relative security descriptor (20 bytes).
LONG RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                       PSECURITY_DESCRIPTOR pSecurityDescriptor, LPDWORD lpcbSecurityDescriptor);

namespace platform::registry {

// Forgets the loaded hives, so that the next use reads the registry folder from the environment
// again. Keys still open keep working on the hive they were opened in.
void ForgetCachedHives();

} // namespace platform::registry
