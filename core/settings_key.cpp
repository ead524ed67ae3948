/*
 * Wraps one registry key handle with the typed reads and writes that the settings use. The
 * constructor and the Open calls go through CreateOrOpen, which keeps the new handle and applies
 * the access descriptor to a newly created key; OpenKey and OpenPath also keep the path with a
 * trailing backslash. Strings come in through ReadStoredText and go out through WriteString, which
 * is where a channel's camera password is unscrambled or scrambled. Enciphered strings wrap the
 * setting cipher around that: enciphering comes before scrambling on write, and unscrambling
 * before deciphering on read. A value that cannot be read gives the caller's default.
 */
#include "core/settings_key.h"

#include "core/byte_order.h"
#include "core/general_utilities.h"
#include "core/key_path_tables.h"
#include "core/registry_value.h"
#include "core/setting_cipher.h"

#include <strings.h>

#include <cstring>
#include <vector>

namespace {

constexpr char kCameraPasswordValue[] = "IPCameraPassword";
constexpr char kScrambledPrefix[] = "[V2]";
constexpr int kLastPasswordChannelId = 256;

// The data up to its first zero (all of it when it holds none).
CString TextOfData(const std::vector<BYTE>& data)
{
    const char* text = reinterpret_cast<const char*>(data.data());
    // The empty check keeps memchr away from an empty vector's data pointer. Example: the bytes
    // 'a', 'b', 0, 'c' give "ab".
    const void* zero = data.empty() ? nullptr : std::memchr(text, 0, data.size());
    const size_t length =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : data.size();
    return CString(std::string_view(text, length));
}

// The text of a stored value, a scrambled channel password unscrambled; false when there is no
// such value.
bool ReadStoredText(HKEY key, LPCSTR valueName, bool channelPassword, CString& text)
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (QueryRegistryValue(key, valueName, type, data) != ERROR_SUCCESS) {
        return false;
    }
    text = TextOfData(data);
    // Only a channel key's password value is unscrambled, and only when it starts with the four
    // characters of "[V2]"; other text is returned as stored.
    if (channelPassword && std::strncmp(text, kScrambledPrefix, 4) == 0) {
        text = UnscrambleText(text);
    }
    return true;
}

} // namespace

// ---- CWorldAccessDescriptor ----

CWorldAccessDescriptor::CWorldAccessDescriptor() noexcept
{
    m_attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    // Without a security descriptor, a key gets the default access of its place in the registry;
    // bInheritHandle TRUE lets child processes inherit the handle.
    m_attributes.lpSecurityDescriptor = nullptr;
    m_attributes.bInheritHandle = TRUE;
}

BOOL CWorldAccessDescriptor::ApplyToKey(HKEY key) const noexcept
{
    // Changes nothing on the key; it only reports whether a key was given.
    return key != nullptr ? TRUE : FALSE;
}

// ---- CSettingsKey ----

CSettingsKey::CSettingsKey(int id, REGSAM accessMask, HKEY root)
    : m_channelKey(id >= 1 && id <= kLastPasswordChannelId ? 1 : 0), m_path(GetSettingsKeyPathById(id))
{
    // The result is not kept: a failed open leaves m_key null, as initialised, and the path is
    // kept anyway.
    CreateOrOpen(root, m_path, m_descriptor.GetSecurityAttributes(), REG_OPTION_NON_VOLATILE, accessMask);
}

CSettingsKey::~CSettingsKey()
{
    if (m_key != nullptr) {
        RegCloseKey(m_key);
    }
}

CString CSettingsKey::GetKeyPath(int id)
{
    return CString(GetSettingsKeyPathById(id));
}

LONG CSettingsKey::Close()
{
    if (m_key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const LONG result = RegCloseKey(m_key);
    // Cleared even when the close fails, so the same handle is never closed twice.
    m_key = nullptr;
    return result;
}

BOOL CSettingsKey::CreateOrOpen(HKEY root, LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options,
                                REGSAM accessMask)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    // A held key is not closed here: the constructor starts with none, and the Open calls close
    // first.
    if (RegCreateKeyExA(root, path, 0, nullptr, options, accessMask, attributes, &key, &disposition) !=
        ERROR_SUCCESS) {
        return FALSE;
    }
    m_key = key;
    // A new key is secured where it was created, with the access it was opened with, so a key made
    // under HKEY_CURRENT_USER stays the caller's.
    if (disposition == REG_CREATED_NEW_KEY) {
        m_descriptor.ApplyToKey(m_key);
    }
    return TRUE;
}

void CSettingsKey::KeepPath(LPCSTR path)
{
    m_path = path;
    // Example: "SOFTWARE\A" becomes "SOFTWARE\A\", a path already ending in a backslash is kept as
    // it is, and an empty path becomes a single backslash.
    if (m_path.IsEmpty() || m_path[m_path.GetLength() - 1] != '\\') {
        m_path += '\\';
    }
}

BOOL CSettingsKey::OpenKey(int id, LPSECURITY_ATTRIBUTES attributes, LPCSTR subPath, DWORD options,
                           REGSAM accessMask)
{
    Close();
    CString path(GetSettingsKeyPathById(id));
    // A null sub-path opens the table path itself.
    if (subPath != nullptr) {
        path += subPath;
    }
    if (!CreateOrOpen(HKEY_LOCAL_MACHINE, path, attributes, options, accessMask)) {
        return FALSE;
    }
    KeepPath(path);
    return TRUE;
}

BOOL CSettingsKey::OpenPath(LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options, REGSAM accessMask)
{
    Close();
    // The path may be the object's own kept path.
    const CString copy(path);
    if (!CreateOrOpen(HKEY_LOCAL_MACHINE, copy, attributes, options, accessMask)) {
        return FALSE;
    }
    KeepPath(copy);
    return TRUE;
}

BOOL CSettingsKey::OpenUserPath(LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options,
                                REGSAM accessMask)
{
    Close();
    // There is no KeepPath here, so GetPath keeps its earlier value.
    return CreateOrOpen(HKEY_CURRENT_USER, path, attributes, options, accessMask);
}

BOOL CSettingsKey::OpenExisting(LPCSTR path, DWORD options, REGSAM accessMask)
{
    Close();
    HKEY key = nullptr;
    // Open only; options go to RegOpenKeyExA, and the kept path is not changed.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, options, accessMask, &key) != ERROR_SUCCESS) {
        return FALSE;
    }
    m_key = key;
    return TRUE;
}

BOOL CSettingsKey::CreateSecured(LPCSTR path, HKEY root)
{
    if (!m_descriptor.IsValid()) {
        return FALSE;
    }
    const CString copy(path);
    Close();
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, copy, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        m_descriptor.GetSecurityAttributes(), &key, nullptr) != ERROR_SUCCESS) {
        return FALSE;
    }
    m_key = key;
    // Unlike CreateOrOpen, the descriptor is applied whether or not the key is new, its answer is
    // the call's result, and the path is not kept.
    return m_descriptor.ApplyToKey(m_key);
}

bool CSettingsKey::IsChannelPassword(LPCSTR valueName) const noexcept
{
    // The comparison ignores case, so "ipcamerapassword" matches too, but only on a key built for
    // ids 1 to 256.
    return m_channelKey != 0 && valueName != nullptr && strcasecmp(valueName, kCameraPasswordValue) == 0;
}

LONG CSettingsKey::WriteDWord(LPCSTR valueName, DWORD value)
{
    BYTE bytes[4];
    // StoreUInt32LE fixes the byte order: 0x01020304 is written as 04 03 02 01.
    StoreUInt32LE(bytes, value);
    return RegSetValueExA(m_key, valueName, 0, REG_DWORD, bytes, sizeof(bytes));
}

LONG CSettingsKey::WriteString(LPCSTR valueName, LPCSTR text, BOOL binary)
{
    CString stored(text);
    if (IsChannelPassword(valueName)) {
        // Scrambling replaces the text before its length is taken, so the stored length is that of
        // the scrambled text.
        stored = ScrambleText(stored);
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(stored.GetString());
    const DWORD length = static_cast<DWORD>(stored.GetLength());
    if (binary) {
        return RegSetValueExA(m_key, valueName, 0, REG_BINARY, bytes, length);
    }
    // The REG_SZ form includes the terminating zero: "abc" is stored as 4 bytes, and as 3 in the
    // binary form.
    return RegSetValueExA(m_key, valueName, 0, REG_SZ, bytes, length + 1);
}

LONG CSettingsKey::WriteEncryptedString(LPCSTR valueName, LPCSTR text)
{
    CSettingCipher cipher;
    // base64 FALSE gives the "QRDHEX4" hexadecimal form under the installation's pass phrase; the
    // result then goes through WriteString, so a channel password is scrambled on top of it.
    const CString enciphered = cipher.Encrypt(text, GetSettingCipherPassPhrase(), FALSE);
    return settings_key_detail::StoreEncipheredText(*this, valueName, enciphered);
}

DWORD CSettingsKey::ReadDWord(LPCSTR valueName, DWORD defaultValue)
{
    BYTE bytes[4] = {0, 0, 0, 0};
    DWORD size = sizeof(bytes);
    // The type is not checked. Data longer than 4 bytes makes the query fail and gives the
    // default; shorter data leaves the remaining bytes 0, so the 2 bytes 34 12 read as 0x1234.
    if (RegQueryValueExA(m_key, valueName, nullptr, nullptr, bytes, &size) != ERROR_SUCCESS) {
        return defaultValue;
    }
    return LoadUInt32LE(bytes);
}

CString CSettingsKey::ReadString(LPCSTR valueName, LPCSTR defaultValue)
{
    CString text;
    // Any failed read, such as a missing value or no open key, gives the default.
    return ReadStoredText(m_key, valueName, IsChannelPassword(valueName), text) ? text
                                                                                : CString(defaultValue);
}

CString CSettingsKey::ReadEncryptedString(LPCSTR valueName, LPCSTR defaultValue)
{
    CString stored;
    if (!ReadStoredText(m_key, valueName, IsChannelPassword(valueName), stored)) {
        return CString(defaultValue);
    }
    CSettingCipher cipher;
    // A value that is present but does not decipher gives the empty string, not the default.
    return cipher.Decrypt(stored, GetSettingCipherPassPhrase());
}

LONG CSettingsKey::DeleteKey(LPCSTR subKey)
{
    return RegDeleteKeyA(m_key, subKey);
}

LONG CSettingsKey::DeleteValue(LPCSTR valueName)
{
    return RegDeleteValueA(m_key, valueName);
}

LONG CSettingsKey::Flush()
{
    return RegFlushKey(m_key);
}

BOOL CSettingsKey::SaveKey(LPCSTR file, LPSECURITY_ATTRIBUTES attributes)
{
    return RegSaveKeyA(m_key, file, attributes) == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CSettingsKey::RestoreKey(LPCSTR file)
{
    return RegRestoreKeyA(m_key, file, REG_FORCE_RESTORE) == ERROR_SUCCESS ? TRUE : FALSE;
}

LONG CSettingsKey::DeleteAllValues()
{
    return DeleteAllRegistryValues(m_key);
}

LONG CSettingsKey::ClearValues(int id)
{
    Close();
    HKEY key = nullptr;
    const LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, GetSettingsKeyPathById(id), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, m_descriptor.GetSecurityAttributes(), &key, nullptr);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    m_key = key;
    return DeleteAllValues();
}

LONG CSettingsKey::SecureAllKeys()
{
    // Returns 1 and changes nothing.
    return 1;
}

void CSettingsKey::SecureSubKeys() {}

void CSettingsKey::SecureSubKeys64() {}

namespace settings_key_detail {

LONG StoreEncipheredText(CSettingsKey& key, LPCSTR valueName, const CString& enciphered)
{
    if (enciphered.IsEmpty()) {
        // An empty enciphered text is never written, so an existing value stays as it was.
        return ERROR_ENCRYPTION_FAILED;
    }
    // Written as REG_SZ through WriteString, so the channel-password scrambling applies here too.
    return key.WriteString(valueName, enciphered, FALSE);
}

} // namespace settings_key_detail
