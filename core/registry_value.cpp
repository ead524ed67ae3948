/*
 * Two helpers over a raw key handle: QueryRegistryValue fetches a value's type and bytes by first
 * asking for the size and then reading, and DeleteAllRegistryValues empties a key one value at a
 * time.
 */
#include "core/registry_value.h"

LONG QueryRegistryValue(HKEY key, LPCSTR valueName, DWORD& type, std::vector<BYTE>& data)
{
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        DWORD size = 0;
        DWORD valueType = REG_NONE;
        LONG result = RegQueryValueExA(key, valueName, nullptr, &valueType, nullptr, &size);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        // One spare byte so that an empty value still has a buffer to read into.
        std::vector<BYTE> buffer(static_cast<size_t>(size) + 1);
        DWORD read = size;
        result = RegQueryValueExA(key, valueName, nullptr, &valueType, buffer.data(), &read);
        // The value can grow between the size query and the read. ERROR_MORE_DATA then restarts
        // with a fresh size, up to 8 attempts.
        if (result == ERROR_MORE_DATA) {
            continue;
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        buffer.resize(read);
        type = valueType;
        data = std::move(buffer);
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LONG DeleteAllRegistryValues(HKEY key)
{
    constexpr DWORD kNameBufferSize = 256;
    for (;;) {
        char name[kNameBufferSize];
        DWORD nameLength = kNameBufferSize;
        // Index 0 is used each time because deleting a value shifts the rest down. An emptied key
        // ends the loop with ERROR_NO_MORE_ITEMS, which is returned rather than ERROR_SUCCESS.
        LONG result = RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        result = RegDeleteValueA(key, name);
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
}
