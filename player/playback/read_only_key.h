// A registry key opened for reading only: a read never creates the key and never needs the right
// to change it, so a setting an operator may not change still applies to that operator.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/registry/registry.h"
#include "platform/win32/win_types.h"

#include <cstdlib>

class CReadOnlyKey {
public:
    // The longest text read.
    static constexpr int kMaxChars = 260;

    CReadOnlyKey(HKEY root, LPCSTR path)
    {
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &m_key) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~CReadOnlyKey()
    {
        if (m_key) {
            RegCloseKey(m_key);
        }
    }
    CReadOnlyKey(const CReadOnlyKey&) = delete;
    CReadOnlyKey& operator=(const CReadOnlyKey&) = delete;

    // A REG_DWORD (or up to 4 bytes of binary data) as a little-endian number, a REG_SZ as its
    // leading decimal number; the default otherwise.
    DWORD ReadDWord(LPCSTR name, DWORD defaultValue) const
    {
        if (!m_key) {
            return defaultValue;
        }
        BYTE data[kMaxChars + 1] = {};
        DWORD type = 0;
        DWORD size = sizeof(data) - 1;
        if (RegQueryValueExA(m_key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) {
            return defaultValue;
        }
        if (type == REG_SZ) {
            data[size < sizeof(data) ? size : sizeof(data) - 1] = 0;
            return static_cast<DWORD>(std::atol(reinterpret_cast<const char*>(data)));
        }
        if ((type == REG_DWORD || type == REG_BINARY) && size <= 4) {
            DWORD value = 0;
            for (DWORD i = 0; i < size; ++i) {
                value |= static_cast<DWORD>(data[i]) << (8 * i);
            }
            return value;
        }
        return defaultValue;
    }

    CString ReadString(LPCSTR name, LPCSTR defaultValue) const
    {
        if (!m_key) {
            return CString(defaultValue);
        }
        char data[kMaxChars + 1] = {};
        DWORD type = 0;
        DWORD size = kMaxChars;
        if (RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return CString(defaultValue);
        }
        data[size <= kMaxChars ? size : kMaxChars] = 0;
        return CString(data);
    }

private:
    HKEY m_key = nullptr;
};
