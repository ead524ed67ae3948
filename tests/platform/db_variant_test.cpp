/*
 * Tests cover DECIMAL text parsing and printing, VariantChangeType into VT_BOOL and VT_BSTR, and
 * reading a VariantValue's scalar store through a different accessor. DecimalFromText yields a
 * 96-bit magnitude split into Hi32 and Lo64, plus a scale and a DECIMAL_NEG sign bit.
 * DecimalToText must print that back in the expected form.
 */
#include "platform/db/variant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DbVariant, DecimalTextRoundTrips)
{
    struct Case {
        const char* text;
        bool ok;
        BYTE scale;
        bool negative;
        ULONG hi;
        ULONGLONG lo;
        const char* back;
    };
    // "12.50" gives magnitude 1250 with scale 2, so the trailing zero survives. "1.5e3" folds the
    // exponent into 1500 with scale 0, and "2.5E-2" gives 25 with scale 3, printed as "0.025".
    // 2^96 - 1 fills both halves, one more overflows and fails, and "-0" loses its sign.
    const Case cases[] = {
        {"12.50", true, 2, false, 0, 1250, "12.50"},
        {"-123.4567", true, 4, true, 0, 1234567, "-123.4567"},
        {" 42 ", true, 0, false, 0, 42, "42"},
        {"-0.001", true, 3, true, 0, 1, "-0.001"},
        {"1.5e3", true, 0, false, 0, 1500, "1500"},
        {"2.5E-2", true, 3, false, 0, 25, "0.025"},
        {"79228162514264337593543950335", true, 0, false, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull,
         "79228162514264337593543950335"},
        {"79228162514264337593543950336", false, 0, false, 0, 0, ""},
        {"-0", true, 0, false, 0, 0, "0"},
        {"", false, 0, false, 0, 0, ""},
        {"abc", false, 0, false, 0, 0, ""},
        {"1.2.3", false, 0, false, 0, 0, ""},
        {"1e", false, 0, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        DECIMAL value;
        ASSERT_EQ(DecimalFromText(c.text, value), c.ok) << c.text;
        if (!c.ok) {
            // Failed parses leave the DECIMAL's fields unchecked.
            continue;
        }
        EXPECT_EQ(value.scale, c.scale) << c.text;
        EXPECT_EQ((value.sign & DECIMAL_NEG) != 0, c.negative) << c.text;
        EXPECT_EQ(value.Hi32, c.hi) << c.text;
        EXPECT_EQ(value.Lo64, c.lo) << c.text;
        EXPECT_EQ(DecimalToText(value), c.back) << c.text;
    }
}

TEST(DbVariant, ChangesTypeToBoolAndText)
{
    struct Case {
        VariantValue source;
        HRESULT boolResult;
        bool flag;
        const char* text; // null: no text conversion
    };
    DECIMAL decimal;
    ASSERT_TRUE(DecimalFromText("-1.25", decimal));
    // Any nonzero number becomes true. Text "true" or "false" matches without regard to case or
    // surrounding blanks, while "yes" is a mismatch. Text conversion keeps the source text
    // unchanged. CY{123456} prints as 12.3456 and CY{-50000} as "-5", without trailing zeros. An
    // empty VariantValue gives false and "", while Null and Bytes convert to neither type.
    const Case cases[] = {
        {VariantValue::I4(0), S_OK, false, "0"},
        {VariantValue::I4(-5), S_OK, true, "-5"},
        {VariantValue::I2(1), S_OK, true, "1"},
        {VariantValue::R8(0.5), S_OK, true, "0.5"},
        {VariantValue::Text(" TRUE "), S_OK, true, " TRUE "},
        {VariantValue::Text("false"), S_OK, false, "false"},
        {VariantValue::Text("0"), S_OK, false, "0"},
        {VariantValue::Text("yes"), DISP_E_TYPEMISMATCH, false, "yes"},
        {VariantValue::Decimal(decimal), S_OK, true, "-1.25"},
        {VariantValue::Currency(CY{123456}), S_OK, true, "12.3456"},
        {VariantValue::Currency(CY{-50000}), S_OK, true, "-5"},
        {VariantValue::Bool(true), S_OK, true, "True"},
        {VariantValue::I8(-9000000000LL), S_OK, true, "-9000000000"},
        {VariantValue(), S_OK, false, ""},
        {VariantValue::Null(), DISP_E_TYPEMISMATCH, false, nullptr},
        {VariantValue::Bytes({1, 2}), DISP_E_TYPEMISMATCH, false, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The destination starts as I4 77 so a failed conversion can be shown to leave it
        // untouched.
        VariantValue flag = VariantValue::I4(77);
        EXPECT_EQ(VariantChangeType(flag, c.source, 0, VT_BOOL), c.boolResult) << i;
        if (c.boolResult == S_OK) {
            EXPECT_EQ(flag.GetType(), VT_BOOL) << i;
            EXPECT_EQ(flag.GetBoolData(), c.flag ? VARIANT_TRUE : VARIANT_FALSE) << i;
        } else {
            EXPECT_EQ(flag, VariantValue::I4(77)) << "unchanged on failure " << i;
        }
        VariantValue text;
        HRESULT textResult = VariantChangeType(text, c.source, 0, VT_BSTR);
        if (c.text == nullptr) {
            EXPECT_EQ(textResult, DISP_E_TYPEMISMATCH) << i;
        } else {
            EXPECT_EQ(textResult, S_OK) << i;
            EXPECT_EQ(text.GetTextData(), c.text) << i;
        }
    }
}

// Reading another member of the scalar store gives the low bytes, never bytes outside the value.
TEST(DbVariant, ScalarDataReadsAsTheUnionWould)
{
    VariantValue value = VariantValue::I2(-2);
    // I2 -2 occupies only the low 16 bits as 0xFFFE, and the upper bytes read as zero, so the
    // result is 65534, not -2.
    EXPECT_EQ(value.GetI4Data(), 0xFFFE);
    EXPECT_EQ(VariantValue::Null().GetI4Data(), 0);
    EXPECT_EQ(VariantValue::Text("12").GetI4Data(), 0);
    // Only the low 32 bits of the I8 appear: 0x55667788.
    EXPECT_EQ(VariantValue::I8(0x1122334455667788LL).GetI4Data(), 0x55667788);
}

} // namespace
