// CSettingsKey: one open registry key of the recorder family's settings, named by an id of the first
// key-path table (core/key_path_tables.h) or by a path, with typed reads that fall back to defaults.
//
// Value conventions kept for the recorders that share these keys:
// - strings are REG_SZ with their terminating zero (REG_BINARY of the bytes without it on request);
// - ReadDWord takes the first 4 bytes of the data whatever its type (REG_SZ "1" reads as 49);
// - "IPCameraPassword" on a channel key (ids 1 to 256) is stored in the scrambled "[V2]" form;
// - enciphered values carry a scheme tag of the setting cipher (core/setting_cipher.h).
//
// Access: the hive files are private to the user, and keys are created with the store's default
// (owner-only) access. CWorldAccessDescriptor opens nothing to other users, and the "secure" calls
// change no access rights. A key created under HKEY_CURRENT_USER stays there.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/registry/registry.h"
#include "platform/win32/win_types.h"

// The security attributes CSettingsKey creates its keys with. They carry no security descriptor:
// every key gets the store's default access, private to the user who owns the hive files.
class CWorldAccessDescriptor {
public:
    CWorldAccessDescriptor() noexcept;
    CWorldAccessDescriptor(const CWorldAccessDescriptor&) = delete;
    CWorldAccessDescriptor& operator=(const CWorldAccessDescriptor&) = delete;

    // True when the security attributes exist (always here).
    BOOL IsValid() const noexcept { return TRUE; }
    LPSECURITY_ATTRIBUTES GetSecurityAttributes() noexcept { return &m_attributes; }
    // Keeps the key's default access; true when a key is given.
    BOOL ApplyToKey(HKEY key) const noexcept;

private:
    SECURITY_ATTRIBUTES m_attributes;
};

class CSettingsKey {
public:
    // Creates or opens the id's table path under root (an id outside 0 to 312 names the root key
    // itself) and keeps the path. On failure the key stays null and every read yields its default.
    explicit CSettingsKey(int id, REGSAM accessMask = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE);
    CSettingsKey(const CSettingsKey&) = delete;
    CSettingsKey& operator=(const CSettingsKey&) = delete;
    virtual ~CSettingsKey();

    // The first table's path of the id; the empty string outside 0 to 312.
    static CString GetKeyPath(int id);

    HKEY GetKey() const noexcept { return m_key; }
    // True when the id given to the constructor named a channel key (1 to 256).
    bool IsChannelKey() const noexcept { return m_channelKey != 0; }
    // The path of the key last opened through the constructor, OpenKey or OpenPath.
    const CString& GetPath() const noexcept { return m_path; }

    // Closes the key; ERROR_INVALID_HANDLE when none is open, else the close result.
    LONG Close();

    // Each open operation first closes the held key; a failed open leaves the object closed.
    // Table path + sub-path under HKEY_LOCAL_MACHINE, created when missing; the path is kept and
    // ends in a backslash.
    BOOL OpenKey(int id, LPSECURITY_ATTRIBUTES attributes, LPCSTR subPath, DWORD options, REGSAM accessMask);
    // A whole path under HKEY_LOCAL_MACHINE, created when missing; the path is kept as OpenKey does.
    BOOL OpenPath(LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options, REGSAM accessMask);
    // A path under HKEY_CURRENT_USER, created when missing; the kept path does not change.
    BOOL OpenUserPath(LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options, REGSAM accessMask);
    // An existing path under HKEY_LOCAL_MACHINE; nothing is created.
    BOOL OpenExisting(LPCSTR path, DWORD options, REGSAM accessMask);
    // Closes, creates or opens the path under root with full access and keeps that key. False when
    // the descriptor is not valid (nothing is closed then) or the key cannot be opened.
    BOOL CreateSecured(LPCSTR path, HKEY root = HKEY_LOCAL_MACHINE);

    // Writes return the Win32 result (0 on success).
    LONG WriteDWord(LPCSTR valueName, DWORD value);
    // REG_SZ with the terminating zero, or with binary set REG_BINARY of the text's bytes.
    LONG WriteString(LPCSTR valueName, LPCSTR text, BOOL binary = FALSE);
    // The text enciphered with the setting cipher, as REG_SZ. When the text cannot be enciphered
    // nothing is written and ERROR_ENCRYPTION_FAILED is returned.
    LONG WriteEncryptedString(LPCSTR valueName, LPCSTR text);

    // The first 4 bytes of the value's data (missing bytes 0); the default when the value is
    // missing or its data is longer than 4 bytes.
    DWORD ReadDWord(LPCSTR valueName, DWORD defaultValue);
    // The value's data up to its first zero; the default when it cannot be read.
    CString ReadString(LPCSTR valueName, LPCSTR defaultValue);
    // The stored text deciphered; the default when the value is missing.
    CString ReadEncryptedString(LPCSTR valueName, LPCSTR defaultValue);

    LONG DeleteKey(LPCSTR subKey);
    LONG DeleteValue(LPCSTR valueName);
    LONG Flush();
    BOOL SaveKey(LPCSTR file, LPSECURITY_ATTRIBUTES attributes);
    BOOL RestoreKey(LPCSTR file);

    // Deletes the key's values one by one, always the first; returns the result that ended the
    // loop: ERROR_NO_MORE_ITEMS when all are gone, ERROR_MORE_DATA at a value whose name does not
    // fit 256 bytes (it stays), or the error of a delete that failed.
    LONG DeleteAllValues();
    // Closes, creates or opens the id's table path under HKEY_LOCAL_MACHINE with full access and
    // deletes all its values. Returns the open error, else the DeleteAllValues result.
    LONG ClearValues(int id);

    // Access rights are not widened: these leave every key, and the object, as they are.
    LONG SecureAllKeys();
    void SecureSubKeys();
    void SecureSubKeys64();

private:
    // Creates or opens path under root; on success keeps the key and, when it is new, secures it
    // where it was created.
    BOOL CreateOrOpen(HKEY root, LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options,
                      REGSAM accessMask);
    void KeepPath(LPCSTR path);
    bool IsChannelPassword(LPCSTR valueName) const noexcept;

    HKEY m_key = nullptr;
    CWorldAccessDescriptor m_descriptor;
    int m_channelKey = 0;
    CString m_path;
};

namespace settings_key_detail {

// Stores an enciphered text as REG_SZ; an empty text means enciphering failed: nothing is written
// and ERROR_ENCRYPTION_FAILED is returned.
LONG StoreEncipheredText(CSettingsKey& key, LPCSTR valueName, const CString& enciphered);

} // namespace settings_key_detail
