// CRegistryKey: one open registry key, named by an id of the second key-path table
// (core/key_path_tables.h) or by a path, with typed reads that fall back to defaults.
//
// Unlike CSettingsKey it writes REG_SZ without the terminating zero, reads REG_SZ numbers as
// decimal text, reads REG_DWORD values as decimal text where a string is asked for, and answers its
// delete operations with booleans. Texts it reads back are always terminated.
//
// Several subsystems keep long-lived objects of this class built at start-up on fixed ids; an
// object is used by one thread at a time.
#pragma once

#include "core/nstring.h"
#include "platform/registry/registry.h"
#include "platform/win32/win_types.h"

class CRegistryKey {
public:
    // Creates or opens the id's table path (ids 0 to 294; any other id opens nothing) or the given
    // path under root. On failure the key stays null and every read yields its default.
    explicit CRegistryKey(int id, REGSAM accessMask = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE);
    explicit CRegistryKey(LPCSTR path, REGSAM accessMask = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE);
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    virtual ~CRegistryKey();

    // The second table's path of the id; the empty string outside 0 to 294.
    static NString GetKeyPath(int id);

    HKEY GetKey() const noexcept { return m_key; }

    void Close();
    // Each open operation first closes the held key; a failed open leaves the object closed.
    // Table path + sub-path under HKEY_LOCAL_MACHINE, created when missing. False for an id outside
    // 0 to 294 and when the joined path cannot be allocated.
    BOOL OpenById(int id, LPSECURITY_ATTRIBUTES attributes, LPCSTR subPath, DWORD options, REGSAM accessMask);
    // The path under root, created when missing.
    BOOL Open(LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options, REGSAM accessMask,
              HKEY root = HKEY_LOCAL_MACHINE);

    // Writes return the Win32 result (0 on success).
    LONG WriteDWord(LPCSTR valueName, DWORD value);
    // REG_SZ of the text's bytes without the terminating zero.
    LONG WriteString(LPCSTR valueName, LPCSTR text);
    // The wide text converted to the ANSI code page, as REG_SZ without a terminating zero. Throws
    // _com_error(E_OUTOFMEMORY) when the converted text cannot be allocated.
    LONG WriteBstr(LPCSTR valueName, LPCWSTR text);
    // REG_MULTI_SZ of length bytes of data.
    LONG WriteMultiString(LPCSTR valueName, const BYTE* data, DWORD length);

    // By the value's type: REG_SZ as its leading decimal number (as atol reads it into a 32-bit
    // number; 0 without digits), REG_BINARY and REG_DWORD of up to 4 bytes as a little-endian
    // number; the default for a missing value, longer binary data and any other type.
    DWORD ReadDWord(LPCSTR valueName, DWORD defaultValue);
    // Copies the value's text into buffer (bufferSize bytes, always terminated) and returns its
    // length with the terminating zero; without a buffer only the length is returned. A REG_DWORD
    // reads as its decimal text (length 11 without a buffer). Data without a terminating zero gets
    // one, counted in the length. When the value cannot be read or does not fit: the default copied
    // into the buffer (cut to it) and the default's length + 1; 0 without a default.
    DWORD ReadString(LPCSTR valueName, LPCSTR defaultValue, LPSTR buffer, DWORD bufferSize);
    // The value's text as ReadString gives it, up to its first zero; the default when the value is
    // missing or its text is empty.
    NString ReadNString(LPCSTR valueName, LPCSTR defaultValue);
    // Reads a REG_MULTI_SZ into the heap block *block (made large enough, zeroed, with room for two
    // terminating zeros behind the data) and returns the data's size; 0 when the value is missing,
    // of another type or cannot be read, or when the block cannot be made.
    DWORD ReadMultiString(LPCSTR valueName, void** block);
    template <class T> DWORD ReadMultiString(LPCSTR valueName, T** block)
    {
        void* p = *block;
        const DWORD size = ReadMultiString(valueName, &p);
        *block = static_cast<T*>(p);
        return size;
    }

    BOOL DeleteKey(LPCSTR subKey);
    BOOL DeleteValue(LPCSTR valueName);
    LONG Flush();
    BOOL Save(LPCSTR file, LPSECURITY_ATTRIBUTES attributes);
    BOOL Restore(LPCSTR file);
    // Deletes the key's values; see DeleteAllRegistryValues (core/registry_value.h) for the result.
    LONG DeleteAllValues();
    // Closes, creates or opens the id's path under HKEY_LOCAL_MACHINE with full access and deletes
    // all its values. Returns the open error (ERROR_INVALID_PARAMETER for an id outside 0 to 294),
    // else the DeleteAllValues result.
    LONG ResetKey(int id);
    // Access rights are not widened: no key changes and no key is created. Always true.
    BOOL GrantFullAccess(BOOL currentKey, BOOL inherit);

private:
    BOOL CreateOrOpen(HKEY root, LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options,
                      REGSAM accessMask);

    HKEY m_key = nullptr;
};
