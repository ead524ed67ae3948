/*
 * Implements the value-type variant: the factories tag a value and pack any scalar into the
 * zero-filled 8-byte store, the getters read that store back as each union member, and equality
 * compares every field. VariantChangeType converts only to VT_BOOL or VT_BSTR. It reads any
 * numeric scalar as a double through NumericValue, and it formats decimals and currency through
 * DecimalToText. DecimalToText and DecimalFromText move between plain decimal text and the 96-bit
 * DECIMAL magnitude, which is held here in an unsigned 128-bit integer so that multiplying by ten
 * cannot wrap before the range check.
 */
#include "platform/db/variant.h"

#include "platform/mfc/ole_date_time.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using Uint128 = unsigned __int128;

// Magnitudes must stay strictly below 2^96, the width of Hi32 plus Lo64.
constexpr Uint128 kDecimalLimit = static_cast<Uint128>(1) << 96;
constexpr int kMaxDecimalScale = 28;

Uint128 MagnitudeOf(const DECIMAL& value)
{
    // Hi32 supplies bits 64 to 95 and Lo64 supplies bits 0 to 63. A DECIMAL built with Hi32 = 1
    // and Lo64 = 0 has the magnitude 2^64.
    return (static_cast<Uint128>(value.Hi32) << 64) | value.Lo64;
}

std::string Trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The cast to unsigned char keeps std::isspace defined for bytes above 127.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The value as a double, for the numeric scalar types; false for others.
bool NumericValue(const VariantValue& value, double& number)
{
    // VT_I1 and VT_I2 read the low 16 bits as signed. VT_UI1 and VT_UI2 mask the 32-bit read down
    // to 8 or 16 bits.
    switch (value.GetType()) {
    case VT_I1:
    case VT_I2:
        number = value.GetI2Data();
        return true;
    case VT_UI1:
        number = value.GetI4Data() & 0xFF;
        return true;
    case VT_UI2:
        number = value.GetI4Data() & 0xFFFF;
        return true;
    case VT_I4:
        number = value.GetI4Data();
        return true;
    case VT_UI4:
        // The cast reads the bits as unsigned, so a stored -1 becomes 4294967295.
        number = static_cast<ULONG>(value.GetI4Data());
        return true;
    case VT_I8:
        number = static_cast<double>(value.GetI8Data());
        return true;
    case VT_UI8:
        number = static_cast<double>(static_cast<ULONGLONG>(value.GetI8Data()));
        return true;
    case VT_R4:
        number = value.GetR4Data();
        return true;
    case VT_R8:
    case VT_DATE:
        number = value.GetR8Data();
        return true;
    case VT_CY:
        // Currency counts ten-thousandths, so a count of 12500 gives 1.25.
        number = static_cast<double>(value.GetI8Data()) / 10000.0;
        return true;
    case VT_DECIMAL: {
        const DECIMAL& decimal = value.GetDecimalData();
        // The magnitude is rounded to a double before the scale is divided out. For example, 1250
        // with scale 2 gives 12.5.
        number = static_cast<double>(MagnitudeOf(decimal)) / std::pow(10.0, decimal.scale);
        if (decimal.sign & DECIMAL_NEG) {
            number = -number;
        }
        return true;
    }
    case VT_BOOL:
        // A true VARIANT_BOOL counts as -1, and any other nonzero store value also counts as true.
        number = value.GetBoolData() != 0 ? -1 : 0;
        return true;
    default:
        return false;
    }
}

} // namespace

template <typename Scalar> VariantValue VariantValue::OfScalar(VARTYPE vt, Scalar data) noexcept
{
    static_assert(sizeof(Scalar) <= sizeof(m_scalar));
    VariantValue value;
    value.m_vt = vt;
    // The value goes into the first bytes of the store. The remaining bytes stay zero, so the
    // union-style getters and operator== see only defined bytes.
    std::memcpy(value.m_scalar, &data, sizeof(data));
    return value;
}

template <typename Scalar> Scalar VariantValue::ReadScalar() const noexcept
{
    Scalar data = 0;
    std::memcpy(&data, m_scalar, sizeof(data));
    return data;
}

VariantValue VariantValue::Null()
{
    VariantValue value;
    value.m_vt = VT_NULL;
    return value;
}

VariantValue VariantValue::I2(SHORT data)
{
    return OfScalar(VT_I2, data);
}

VariantValue VariantValue::I4(LONG data)
{
    return OfScalar(VT_I4, data);
}

VariantValue VariantValue::I8(LONGLONG data)
{
    return OfScalar(VT_I8, data);
}

VariantValue VariantValue::R4(FLOAT data)
{
    return OfScalar(VT_R4, data);
}

VariantValue VariantValue::R8(DOUBLE data)
{
    return OfScalar(VT_R8, data);
}

VariantValue VariantValue::Bool(bool data)
{
    // The flag is stored as a 16-bit VARIANT_BOOL, which GetBoolData reads back through GetI2Data.
    return OfScalar<VARIANT_BOOL>(VT_BOOL, data ? VARIANT_TRUE : VARIANT_FALSE);
}

VariantValue VariantValue::Currency(CY data)
{
    // Only the 64-bit count is stored. GetCurrencyData rebuilds the CY from GetI8Data.
    return OfScalar(VT_CY, data.int64);
}

VariantValue VariantValue::Date(DATE data)
{
    return OfScalar(VT_DATE, data);
}

VariantValue VariantValue::Decimal(const DECIMAL& data)
{
    VariantValue value;
    value.m_vt = VT_DECIMAL;
    value.m_decimal = data;
    return value;
}

VariantValue VariantValue::Text(std::string text)
{
    VariantValue value;
    value.m_vt = VT_BSTR;
    value.m_text = std::move(text);
    return value;
}

VariantValue VariantValue::Bytes(std::vector<BYTE> bytes)
{
    VariantValue value;
    // The tag combines the array flag with the element type, matching a byte SAFEARRAY.
    value.m_vt = VT_ARRAY | VT_UI1;
    value.m_bytes = std::move(bytes);
    return value;
}

VariantValue VariantValue::Error(HRESULT code)
{
    return OfScalar(VT_ERROR, code);
}

LONG VariantValue::GetI4Data() const noexcept
{
    return ReadScalar<LONG>();
}

SHORT VariantValue::GetI2Data() const noexcept
{
    return ReadScalar<SHORT>();
}

LONGLONG VariantValue::GetI8Data() const noexcept
{
    return ReadScalar<LONGLONG>();
}

FLOAT VariantValue::GetR4Data() const noexcept
{
    return ReadScalar<FLOAT>();
}

DOUBLE VariantValue::GetR8Data() const noexcept
{
    return ReadScalar<DOUBLE>();
}

bool VariantValue::operator==(const VariantValue& other) const noexcept
{
    // Every field is compared, including the unused ones. Two values of the same tag and payload
    // compare equal because the factories leave everything else at its default.
    return m_vt == other.m_vt && std::memcmp(m_scalar, other.m_scalar, sizeof(m_scalar)) == 0 &&
           m_decimal.scale == other.m_decimal.scale && m_decimal.sign == other.m_decimal.sign &&
           m_decimal.Hi32 == other.m_decimal.Hi32 && m_decimal.Lo64 == other.m_decimal.Lo64 &&
           m_text == other.m_text && m_bytes == other.m_bytes;
}

HRESULT VariantChangeType(VariantValue& destination, const VariantValue& source, USHORT /*flags*/, VARTYPE vt)
{
    double number = 0;
    // Every result is computed before destination is assigned, so passing the same object as
    // destination and source is allowed.
    if (vt == VT_BOOL) {
        if (source.GetType() == VT_EMPTY) {
            destination = VariantValue::Bool(false);
            return S_OK;
        }
        if (source.GetType() == VT_BSTR) {
            // The text is trimmed and lower-cased first, so " TRUE " and "#False#" match.
            std::string text = Lower(Trimmed(source.GetTextData()));
            if (text == "true" || text == "#true#") {
                destination = VariantValue::Bool(true);
                return S_OK;
            }
            if (text == "false" || text == "#false#") {
                destination = VariantValue::Bool(false);
                return S_OK;
            }
            char* end = nullptr;
            number = std::strtod(text.c_str(), &end);
            // The whole text must parse as a number. "2.5" gives true and "0" gives false, while
            // "", "abc" and "1x" give DISP_E_TYPEMISMATCH.
            if (text.empty() || end == nullptr || *end != '\0') {
                return DISP_E_TYPEMISMATCH;
            }
            destination = VariantValue::Bool(number != 0);
            return S_OK;
        }
        // VT_NULL, VT_ERROR and the non-scalar types fail here.
        if (!NumericValue(source, number)) {
            return DISP_E_TYPEMISMATCH;
        }
        destination = VariantValue::Bool(number != 0);
        return S_OK;
    }
    if (vt == VT_BSTR) {
        char buffer[64] = {};
        switch (source.GetType()) {
        case VT_EMPTY:
            destination = VariantValue::Text("");
            return S_OK;
        case VT_BSTR:
            destination = source;
            return S_OK;
        case VT_BOOL:
            destination = VariantValue::Text(source.GetBoolData() != 0 ? "True" : "False");
            return S_OK;
        case VT_DECIMAL:
            destination = VariantValue::Text(DecimalToText(source.GetDecimalData()));
            return S_OK;
        case VT_CY: {
            DECIMAL decimal;
            // The currency count becomes a DECIMAL with scale 4, so DecimalToText prints it
            // exactly, with no rounding through a double.
            LONGLONG count = source.GetI8Data();
            decimal.sign = count < 0 ? DECIMAL_NEG : 0;
            // The negation is done in unsigned arithmetic, so even the most negative count yields
            // its correct magnitude.
            decimal.Lo64 = count < 0 ? 0 - static_cast<ULONGLONG>(count) : static_cast<ULONGLONG>(count);
            decimal.scale = 4;
            std::string text = DecimalToText(decimal);
            // Currency text carries no trailing zeros of the fraction.
            if (text.find('.') != std::string::npos) {
                // A DecimalToText result with scale 4 always contains a '.', so this loop stops at
                // that point at the latest. For example, "-1.2500" becomes "-1.25" and "1.0000"
                // becomes "1".
                while (text.back() == '0') {
                    text.pop_back();
                }
                if (text.back() == '.') {
                    text.pop_back();
                }
            }
            destination = VariantValue::Text(text);
            return S_OK;
        }
        case VT_DATE: {
            COleDateTime date(source.GetDateData());
            std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", date.GetYear(),
                          date.GetMonth(), date.GetDay(), date.GetHour(), date.GetMinute(), date.GetSecond());
            destination = VariantValue::Text(buffer);
            return S_OK;
        }
        case VT_I8:
            std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(source.GetI8Data()));
            destination = VariantValue::Text(buffer);
            return S_OK;
        case VT_UI8:
            std::snprintf(buffer, sizeof(buffer), "%llu",
                          static_cast<unsigned long long>(static_cast<ULONGLONG>(source.GetI8Data())));
            destination = VariantValue::Text(buffer);
            return S_OK;
        case VT_R4:
        case VT_R8:
            NumericValue(source, number);
            // %.15g prints at most 15 significant digits and drops trailing zeros, so 0.5 prints
            // as "0.5".
            std::snprintf(buffer, sizeof(buffer), "%.15g", number);
            destination = VariantValue::Text(buffer);
            return S_OK;
        default:
            if (!NumericValue(source, number)) {
                return DISP_E_TYPEMISMATCH;
            }
            // The remaining numeric types are integers, VT_BOOL being handled above, so %.0f
            // prints them without a fraction. A VT_BOOL value reaching NumericValue would give -1.
            std::snprintf(buffer, sizeof(buffer), "%.0f", number);
            destination = VariantValue::Text(buffer);
            return S_OK;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

std::string DecimalToText(const DECIMAL& value)
{
    // Digits are produced least significant first. The do-while ensures that a zero magnitude
    // still yields "0".
    Uint128 magnitude = MagnitudeOf(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    size_t scale = value.scale;
    if (scale > 0) {
        // The digits are padded with zeros so at least one digit stays before the point. For
        // magnitude 5 with scale 3, "5" becomes "0005" and then "0.005".
        if (digits.size() <= scale) {
            digits.insert(0, scale + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - scale, 1, '.');
    }
    // A negative zero prints as "0", without a minus sign.
    if ((value.sign & DECIMAL_NEG) && MagnitudeOf(value) != 0) {
        digits.insert(digits.begin(), '-');
    }
    return digits;
}

bool DecimalFromText(const std::string& input, DECIMAL& value)
{
    std::string text = Trimmed(input);
    size_t i = 0;
    bool negative = false;
    // At most one leading sign is accepted. Blanks around the text were already trimmed.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    Uint128 magnitude = 0;
    int scale = 0;
    bool anyDigit = false;
    bool inFraction = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // Only the first '.' starts the fraction. A second '.' ends the digit loop and then fails
        // the end-of-text check.
        if (c == '.' && !inFraction) {
            inFraction = true;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        anyDigit = true;
        // The check runs before the multiply: a magnitude below 2^96, times 10 plus 9, still fits
        // in 128 bits, and the final check catches any overshoot.
        if (magnitude >= kDecimalLimit) {
            return false;
        }
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        if (inFraction) {
            ++scale;
        }
    }
    if (!anyDigit) {
        return false;
    }
    // The exponent moves the scale. For "1.5e3", the digits give magnitude 15 with scale 1, and
    // the exponent makes the scale -2.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        int exponent = 0;
        bool exponentDigit = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            exponentDigit = true;
            // The exponent is capped near four digits, which keeps the int from overflowing. Any
            // exponent this large would fail the range checks anyway.
            if (exponent > 1000) {
                return false;
            }
            exponent = exponent * 10 + (text[i] - '0');
        }
        if (!exponentDigit) {
            return false;
        }
        scale += negativeExponent ? exponent : -exponent;
    }
    // Trailing characters, such as "12abc" or a second '.', reject the whole text.
    if (i != text.size()) {
        return false;
    }
    // A negative scale is removed by multiplying. In the "1.5e3" example, 15 becomes 1500 with
    // scale 0.
    for (; scale < 0; ++scale) {
        if (magnitude >= kDecimalLimit) {
            return false;
        }
        magnitude *= 10;
    }
    // Digits beyond the largest scale are cut off.
    for (; scale > kMaxDecimalScale; --scale) {
        // Truncation drops these digits without rounding.
        magnitude /= 10;
    }
    if (magnitude >= kDecimalLimit) {
        return false;
    }
    value = DECIMAL{};
    value.scale = static_cast<BYTE>(scale);
    // A value that is zero after parsing or truncation is stored without the negative flag, so
    // "-0" and "0" give equal DECIMALs.
    value.sign = negative && magnitude != 0 ? DECIMAL_NEG : 0;
    value.Hi32 = static_cast<ULONG>(magnitude >> 64);
    value.Lo64 = static_cast<ULONGLONG>(magnitude);
    return true;
}
