// Automation strings (BSTR) and the COM error exception.
//
// A BSTR points at UTF-16 text that is preceded by a 32-bit byte length (not counting the
// terminator) and followed by a 16-bit zero; the null BSTR is the empty string. BstrHolder is the
// reference-counted holder of one BSTR in the manner of the compiler's COM support string: copies
// share the string, the last one frees it, and a narrow (ANSI code page) copy is made on first
// request and kept alongside.
#pragma once

#include "platform/win32/win_types.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;

// The automation truth value.
typedef short VARIANT_BOOL;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))
typedef const OLECHAR* LPCOLESTR;

BSTR SysAllocString(LPCOLESTR text);
// A string of length characters copied from text, or left zeroed when text is null.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// A string of length bytes copied from text (or zeroed when text is null), followed by a zero
// character; its length in characters is length / 2.
BSTR SysAllocStringByteLen(LPCSTR text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// The exception that the COM support code raises for a failing HRESULT.
class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT Error() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

// Throws _com_error for the HRESULT.
[[noreturn]] void _com_issue_error(HRESULT hr);

class BstrHolder {
public:
    // The empty holder (no string).
    BstrHolder() noexcept = default;
    // A holder of the text converted from the ANSI code page; a null text gives the empty holder.
    // Throws _com_error(E_OUTOFMEMORY) when the string cannot be allocated.
    explicit BstrHolder(const char* text);
    // A holder of a copy of the wide text; a null text gives the empty holder.
    explicit BstrHolder(const WCHAR* text);
    BstrHolder(const BstrHolder& other) noexcept;
    BstrHolder& operator=(const BstrHolder& other) noexcept;
    BstrHolder(BstrHolder&& other) noexcept;
    BstrHolder& operator=(BstrHolder&& other) noexcept;
    ~BstrHolder();

    // The BSTR; null for the empty holder. It stays owned by the holder.
    BSTR GetBSTR() const noexcept;
    // The text in the ANSI code page ("" for the empty holder), made on first use and kept.
    // Throws _com_error(E_OUTOFMEMORY) when the copy cannot be allocated.
    const char* GetNarrow() const;
    // The length in characters.
    UINT Length() const noexcept;
    // How many holders share the string (0 for the empty holder).
    unsigned long RefCount() const noexcept;

private:
    struct Data;
    void Release() noexcept;

    Data* m_data = nullptr;
};
