// The automation VARIANT of database values: a type tag (VARTYPE) and the value.
//
// VariantValue is a value type (copies are deep) in place of the VARIANT structure and its
// VariantInit/VariantCopy/VariantClear calls. Scalar values live in one zero-filled 8-byte store, so
// that reading "the 32-bit data" of a value of another scalar type yields its low bytes as a
// VARIANT's union would, never memory outside the value. Texts (VT_BSTR) are kept as narrow text in
// the ANSI code page, byte arrays (VT_ARRAY | VT_UI1) as bytes.
#pragma once

#include "platform/win32/bstr.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

typedef USHORT VARTYPE;

// The variant types (VARENUM) that database values take.
enum VariantTypes : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_ARRAY = 0x2000,
};

// The 96-bit scaled decimal: value = (Hi32:Lo64) / 10^scale, negative when sign is DECIMAL_NEG.
struct DECIMAL {
    USHORT wReserved = 0;
    BYTE scale = 0; // 0 to 28
    BYTE sign = 0;  // 0 or DECIMAL_NEG
    ULONG Hi32 = 0;
    ULONGLONG Lo64 = 0;
};
inline constexpr BYTE DECIMAL_NEG = 0x80;

// The currency type: a 64-bit count of ten-thousandths.
struct CY {
    LONGLONG int64 = 0;
};

// HRESULTs of the conversions.
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005u)
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000Au)

class VariantValue {
public:
    VariantValue() noexcept = default;

    static VariantValue Null();
    static VariantValue I2(SHORT value);
    static VariantValue I4(LONG value);
    static VariantValue I8(LONGLONG value);
    static VariantValue R4(FLOAT value);
    static VariantValue R8(DOUBLE value);
    static VariantValue Bool(bool value);
    static VariantValue Currency(CY value);
    static VariantValue Date(DATE value);
    static VariantValue Decimal(const DECIMAL& value);
    static VariantValue Text(std::string text);
    static VariantValue Bytes(std::vector<BYTE> bytes);
    // VT_ERROR with the code.
    static VariantValue Error(HRESULT code);

    VARTYPE GetType() const noexcept { return m_vt; }
    bool IsNull() const noexcept { return m_vt == VT_NULL; }

    // The scalar store read as each member of a VARIANT's union, without conversion.
    LONG GetI4Data() const noexcept;
    SHORT GetI2Data() const noexcept;
    LONGLONG GetI8Data() const noexcept;
    FLOAT GetR4Data() const noexcept;
    DOUBLE GetR8Data() const noexcept;
    DATE GetDateData() const noexcept { return GetR8Data(); }
    CY GetCurrencyData() const noexcept { return CY{GetI8Data()}; }
    VARIANT_BOOL GetBoolData() const noexcept { return GetI2Data(); }
    HRESULT GetErrorData() const noexcept { return GetI4Data(); }
    // The decimal of a VT_DECIMAL value; zero for any other.
    const DECIMAL& GetDecimalData() const noexcept { return m_decimal; }
    // The text of a VT_BSTR value; empty for any other.
    const std::string& GetTextData() const noexcept { return m_text; }
    // The bytes of a VT_ARRAY | VT_UI1 value; empty for any other.
    const std::vector<BYTE>& GetBytesData() const noexcept { return m_bytes; }

    bool operator==(const VariantValue& other) const noexcept;

private:
    // A value of a scalar type, kept in the scalar store as a VARIANT's union keeps it.
    template <typename Scalar> static VariantValue OfScalar(VARTYPE vt, Scalar data) noexcept;
    template <typename Scalar> Scalar ReadScalar() const noexcept;

    VARTYPE m_vt = VT_EMPTY;
    unsigned char m_scalar[8] = {};
    DECIMAL m_decimal;
    std::string m_text;
    std::vector<BYTE> m_bytes;
};

// Converts source to the type vt into destination (which may be source). Served: VT_BOOL (from the
// numeric types, VT_EMPTY and texts "true"/"false" or numbers, ignoring case and blanks) and VT_BSTR
// (from the numeric types, VT_BOOL as "True"/"False", VT_DATE as "YYYY-MM-DD hh:mm:ss", VT_EMPTY as
// the empty text). VT_NULL and anything else give DISP_E_TYPEMISMATCH; destination is unchanged
// on failure. flags are accepted and ignored.
HRESULT VariantChangeType(VariantValue& destination, const VariantValue& source, USHORT flags, VARTYPE vt);

// The decimal's text in plain notation ("-12.50").
std::string DecimalToText(const DECIMAL& value);
// Parses plain or exponent notation ("12.5", "-3", "1.5e3") into a decimal; false when the text is
// not a number or does not fit 96 bits with a scale of at most 28.
bool DecimalFromText(const std::string& text, DECIMAL& value);
