/*
 * Wraps one Win32 registry key handle. The constructors and both open methods go through
 * CreateOrOpen, which creates the key when it is missing and stores the handle only on success;
 * the destructor or the next open closes it. Reads fetch the value's type and bytes in one
 * QueryRegistryValue call, and the helpers in the anonymous namespace turn those bytes into
 * numbers or terminated text. When the query fails, each read falls back to the caller's default.
 * Writes hand their bytes to RegSetValueExA on the held handle, and the delete, flush, save and
 * restore calls report the Win32 result either directly or as a boolean.
 */
#include "core/registry_key.h"

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/key_path_tables.h"
#include "core/registry_value.h"
#include "platform/win32/bstr.h"
#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// A REG_DWORD printed as "%lu" needs at most 10 digits and the terminating zero.
constexpr DWORD kDWordTextLength = 11;

bool IsTableId(int id)
{
    // Negative ids are rejected here too, before any table lookup.
    return id >= 0 && id < kRegistryKeyPathCount;
}

DWORD LittleEndianNumber(const std::vector<BYTE>& data)
{
    DWORD value = 0;
    // Byte 0 is the least significant. Shorter data fills only the low bytes: bytes 0x34 0x12 give
    // 0x1234, and empty data gives 0.
    for (size_t i = 0; i < data.size() && i < 4; ++i) {
        value |= static_cast<DWORD>(data[i]) << (8 * i);
    }
    return value;
}

// The text's leading decimal number as a 32-bit atol reads it: leading blanks and a sign allowed,
// 0 without digits, out-of-range numbers held at the nearest limit.
DWORD LeadingNumber(const char* text)
{
    // strtoll reads past 32 bits so that the clamp below can hold large numbers at the limit. For
    // example, "5000000000" becomes INT32_MAX, and "-1" becomes 0xFFFFFFFF after the cast to
    // DWORD.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    return static_cast<DWORD>(static_cast<int32_t>(value));
}

// The length of the data up to its first zero (all of it when it holds none).
size_t TextLength(const std::vector<BYTE>& data)
{
    // memchr is skipped for empty data, whose data() may be null.
    const void* zero = data.empty() ? nullptr : std::memchr(data.data(), 0, data.size());
    return zero != nullptr ? static_cast<size_t>(static_cast<const BYTE*>(zero) - data.data()) : data.size();
}

// ReadString's length of a value that is not a 4-byte REG_DWORD: the data with a terminating zero
// appended when it does not end in one.
DWORD TerminatedLength(const std::vector<BYTE>& data)
{
    // For example, bytes "ab" give 3, "ab" followed by a zero also gives 3, and empty data gives
    // 1.
    const bool terminated = !data.empty() && data.back() == 0;
    return static_cast<DWORD>(data.size() + (terminated ? 0 : 1));
}

bool IsDWordValue(DWORD type, const std::vector<BYTE>& data)
{
    return type == REG_DWORD && data.size() == 4;
}

} // namespace

CRegistryKey::CRegistryKey(int id, REGSAM accessMask, HKEY root)
{
    // An id outside the table leaves m_key null without any registry call.
    if (IsTableId(id)) {
        CreateOrOpen(root, GetRegistryKeyPathById(id), nullptr, REG_OPTION_NON_VOLATILE, accessMask);
    }
}

CRegistryKey::CRegistryKey(LPCSTR path, REGSAM accessMask, HKEY root)
{
    CreateOrOpen(root, path, nullptr, REG_OPTION_NON_VOLATILE, accessMask);
}

CRegistryKey::~CRegistryKey()
{
    Close();
}

NString CRegistryKey::GetKeyPath(int id)
{
    return NString(GetRegistryKeyPathById(id));
}

void CRegistryKey::Close()
{
    if (m_key != nullptr) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
}

BOOL CRegistryKey::CreateOrOpen(HKEY root, LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options,
                                REGSAM accessMask)
{
    HKEY key = nullptr;
    // RegCreateKeyExA opens an existing key or creates it. On failure m_key is left untouched, and
    // after Close in the open methods that means null.
    if (RegCreateKeyExA(root, path, 0, nullptr, options, accessMask, attributes, &key, nullptr) !=
        ERROR_SUCCESS) {
        return FALSE;
    }
    m_key = key;
    return TRUE;
}

BOOL CRegistryKey::OpenById(int id, LPSECURITY_ATTRIBUTES attributes, LPCSTR subPath, DWORD options,
                            REGSAM accessMask)
{
    // Closing first means a failed open never leaves the previous handle in place.
    Close();
    if (!IsTableId(id)) {
        return FALSE;
    }
    const NString path = NString::Concat(GetRegistryKeyPathById(id), subPath != nullptr ? subPath : "");
    // A null string from Concat means the joined path could not be allocated.
    if (path.GetString() == nullptr) {
        return FALSE;
    }
    return CreateOrOpen(HKEY_LOCAL_MACHINE, path.GetString(), attributes, options, accessMask);
}

BOOL CRegistryKey::Open(LPCSTR path, LPSECURITY_ATTRIBUTES attributes, DWORD options, REGSAM accessMask,
                        HKEY root)
{
    Close();
    return CreateOrOpen(root, path, attributes, options, accessMask);
}

LONG CRegistryKey::WriteDWord(LPCSTR valueName, DWORD value)
{
    BYTE bytes[4];
    // The bytes are stored little-endian explicitly, which is the REG_DWORD layout whatever the
    // host order.
    StoreUInt32LE(bytes, value);
    return RegSetValueExA(m_key, valueName, 0, REG_DWORD, bytes, sizeof(bytes));
}

LONG CRegistryKey::WriteString(LPCSTR valueName, LPCSTR text)
{
    if (text == nullptr) {
        text = "";
    }
    // strlen excludes the terminator, so the stored REG_SZ has none; ReadString and ReadNString
    // add it back when reading.
    return RegSetValueExA(m_key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text)));
}

LONG CRegistryKey::WriteBstr(LPCSTR valueName, LPCWSTR text)
{
    size_t count = 0;
    while (text != nullptr && text[count] != 0) {
        ++count;
    }
    // WideCharToMultiByte takes an int count, so longer text is reported as out of memory.
    if (count > static_cast<size_t>(INT_MAX)) {
        _com_issue_error(E_OUTOFMEMORY);
    }
    std::string converted;
    if (count > 0) {
        const int wideCount = static_cast<int>(count);
        // This first call has no output buffer and only measures the converted size; the second
        // call writes into a buffer of exactly that size.
        const int needed = WideCharToMultiByte(CP_ACP, 0, text, wideCount, nullptr, 0, nullptr, nullptr);
        if (needed <= 0) {
            return static_cast<LONG>(GetLastError());
        }
        try {
            converted.resize(static_cast<size_t>(needed));
        } catch (const std::bad_alloc&) {
            _com_issue_error(E_OUTOFMEMORY);
        }
        const int written =
            WideCharToMultiByte(CP_ACP, 0, text, wideCount, converted.data(), needed, nullptr, nullptr);
        if (written <= 0) {
            return static_cast<LONG>(GetLastError());
        }
        // The text is trimmed to what was actually written, in case that is less than measured.
        converted.resize(static_cast<size_t>(written));
    }
    // The ANSI code pages are single-byte, so this is the wide text's character count.
    return RegSetValueExA(m_key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(converted.data()),
                          static_cast<DWORD>(converted.size()));
}

LONG CRegistryKey::WriteMultiString(LPCSTR valueName, const BYTE* data, DWORD length)
{
    return RegSetValueExA(m_key, valueName, 0, REG_MULTI_SZ, data, length);
}

DWORD CRegistryKey::ReadDWord(LPCSTR valueName, DWORD defaultValue)
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (QueryRegistryValue(m_key, valueName, type, data) != ERROR_SUCCESS) {
        return defaultValue;
    }
    switch (type) {
    case REG_SZ: {
        // The text is cut at its first zero, so a REG_SZ stored without a terminator still parses:
        // "42abc" gives 42 and "abc" gives 0.
        const std::string text(reinterpret_cast<const char*>(data.data()), TextLength(data));
        return LeadingNumber(text.c_str());
    }
    case REG_BINARY:
    case REG_DWORD:
        // Longer data does not fit the 4-byte number: the read fails.
        return data.size() <= 4 ? LittleEndianNumber(data) : defaultValue;
    default:
        return defaultValue;
    }
}

DWORD CRegistryKey::ReadString(LPCSTR valueName, LPCSTR defaultValue, LPSTR buffer, DWORD bufferSize)
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (QueryRegistryValue(m_key, valueName, type, data) == ERROR_SUCCESS) {
        // Only a REG_DWORD of exactly 4 bytes is formatted as a number. A shorter REG_DWORD is
        // copied as text by the else branch.
        if (IsDWordValue(type, data)) {
            if (buffer == nullptr) {
                // Without a buffer the fixed 11 is returned, the most any DWORD can need, not the
                // actual digit count.
                return kDWordTextLength;
            }
            // A buffer under 4 bytes falls through to the default. With 4 or more, snprintf cuts
            // the digits to fit, and the returned length is that of what was written: 123456 in a
            // 4-byte buffer gives "123" and 4.
            if (bufferSize >= 4) {
                std::snprintf(buffer, bufferSize, "%lu",
                              static_cast<unsigned long>(LittleEndianNumber(data)));
                return static_cast<DWORD>(std::strlen(buffer) + 1);
            }
        } else {
            const DWORD length = TerminatedLength(data);
            if (buffer == nullptr) {
                return length;
            }
            if (length <= bufferSize) {
                if (!data.empty()) {
                    // Only data.size() bytes are copied. When no terminator was stored, length is
                    // one larger, and the next line writes the zero into that extra byte.
                    std::memcpy(buffer, data.data(), data.size());
                }
                buffer[length - 1] = '\0';
                return length;
            }
        }
    }
    // Missing, unreadable, or too long for the buffer.
    if (defaultValue == nullptr) {
        if (buffer != nullptr && bufferSize > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    const size_t defaultLength = std::strlen(defaultValue);
    if (buffer != nullptr && bufferSize > 0) {
        // The default is cut to bufferSize - 1 characters, yet its full length + 1 is returned:
        // "hello" in a 4-byte buffer gives "hel" and 6, so a result above bufferSize shows the
        // cut.
        const size_t copied = defaultLength < bufferSize ? defaultLength : bufferSize - 1;
        std::memcpy(buffer, defaultValue, copied);
        buffer[copied] = '\0';
    }
    return static_cast<DWORD>(defaultLength + 1);
}

NString CRegistryKey::ReadNString(LPCSTR valueName, LPCSTR defaultValue)
{
    // One read of the value, so that a value changing meanwhile cannot outgrow the result.
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (QueryRegistryValue(m_key, valueName, type, data) != ERROR_SUCCESS) {
        return NString(defaultValue);
    }
    if (IsDWordValue(type, data)) {
        // The 12 bytes leave room for the 10 digits and the terminator.
        char text[kDWordTextLength + 1];
        std::snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(LittleEndianNumber(data)));
        return NString(text);
    }
    // A length of 1 means empty data or a single zero byte, and both give the default.
    if (TerminatedLength(data) <= 1) {
        return NString(defaultValue);
    }
    const std::string text(reinterpret_cast<const char*>(data.data()), TextLength(data));
    return NString(text.c_str());
}

DWORD CRegistryKey::ReadMultiString(LPCSTR valueName, void** block)
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (QueryRegistryValue(m_key, valueName, type, data) != ERROR_SUCCESS || type != REG_MULTI_SZ) {
        return 0;
    }
    // Two zeros behind the data end the list even when the stored data lacks them.
    const size_t needed = data.size() + 2;
    MemEnsureSize(block, needed, TRUE);
    if (*block == nullptr) {
        return 0;
    }
    if (MemBlockSize(*block) < needed) {
        // Not a heap block: its size is unknown, so nothing is written into it.
        return 0;
    }
    // The list's two closing zeros are not copied. They come from the zeroed block, since only
    // data.size() bytes are written here.
    MemCopy(*block, data.data(), data.size());
    return static_cast<DWORD>(data.size());
}

BOOL CRegistryKey::DeleteKey(LPCSTR subKey)
{
    return RegDeleteKeyA(m_key, subKey) == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CRegistryKey::DeleteValue(LPCSTR valueName)
{
    return RegDeleteValueA(m_key, valueName) == ERROR_SUCCESS ? TRUE : FALSE;
}

LONG CRegistryKey::Flush()
{
    return RegFlushKey(m_key);
}

BOOL CRegistryKey::Save(LPCSTR file, LPSECURITY_ATTRIBUTES attributes)
{
    return RegSaveKeyA(m_key, file, attributes) == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CRegistryKey::Restore(LPCSTR file)
{
    return RegRestoreKeyA(m_key, file, REG_FORCE_RESTORE) == ERROR_SUCCESS ? TRUE : FALSE;
}

LONG CRegistryKey::DeleteAllValues()
{
    return DeleteAllRegistryValues(m_key);
}

LONG CRegistryKey::ResetKey(int id)
{
    // Closing first means an invalid id or a failed create leaves the object closed.
    Close();
    if (!IsTableId(id)) {
        return ERROR_INVALID_PARAMETER;
    }
    HKEY key = nullptr;
    // Unlike OpenById, the access and security are fixed here, and the create error comes back as
    // a Win32 code rather than a boolean.
    const LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, GetRegistryKeyPathById(id), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    m_key = key;
    // The key stays open after its values are deleted, even when the deletion reports an error.
    return DeleteAllValues();
}

BOOL CRegistryKey::GrantFullAccess(BOOL /*currentKey*/, BOOL /*inherit*/)
{
    return TRUE;
}
