/*
 * Checks the BSTR helpers: the hidden four-byte length prefix before the text, the terminator
 * after it, null and oversized inputs, the reference-counted BstrHolder that shares one string and
 * keeps a narrow copy, and that _com_issue_error throws a _com_error carrying its HRESULT.
 */
#include "platform/win32/bstr.h"

#include "platform/win32/code_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BstrTest, LengthPrefixAndTerminator)
{
    BSTR text = SysAllocString(u"hello");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(5u, SysStringLen(text));
    EXPECT_EQ(10u, SysStringByteLen(text));
    uint32_t prefix = 0;
    // The byte count sits in the four bytes just before the returned pointer, and memcpy reads it
    // without an unaligned load; "hello" is 5 UTF-16 units, so the prefix holds 10.
    std::memcpy(&prefix, reinterpret_cast<const char*>(text) - 4, 4);
    EXPECT_EQ(10u, prefix);
    EXPECT_EQ(text[5], u'\0');
    SysFreeString(text);

    // Byte-length strings keep odd lengths and stay terminated.
    BSTR bytes = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(3u, SysStringByteLen(bytes));
    // Three bytes hold one whole UTF-16 unit, so SysStringLen leaves out the odd byte.
    EXPECT_EQ(1u, SysStringLen(bytes));
    EXPECT_EQ(0, std::memcmp(bytes, "abc\0\0", 5));
    SysFreeString(bytes);

    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(4u, SysStringLen(zeroed));
    EXPECT_EQ(zeroed[0], u'\0');
    SysFreeString(zeroed);

    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    EXPECT_EQ(0u, SysStringLen(nullptr));
    SysFreeString(nullptr);
    // A length that cannot be represented fails instead of wrapping.
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0x80000000u));
}

TEST(BstrTest, HolderSharesOneStringAndKeepsANarrowCopy)
{
    BstrHolder empty;
    EXPECT_EQ(nullptr, empty.GetBSTR());
    EXPECT_STREQ("", empty.GetNarrow());
    EXPECT_EQ(0ul, empty.RefCount());

    // The narrow copy of "caf\xE9" depends on the ANSI code page, so the page is pinned to 1252
    // here and restored after the block.
    UINT saved = GetACP();
    platform::win32::SetAnsiCodePage(1252);
    {
        BstrHolder holder("caf\xE9");
        EXPECT_EQ(1ul, holder.RefCount());
        ASSERT_NE(holder.GetBSTR(), nullptr);
        EXPECT_EQ(std::u16string(holder.GetBSTR()), u"caf\u00E9");
        BstrHolder copy = holder;
        EXPECT_EQ(2ul, holder.RefCount());
        EXPECT_EQ(copy.GetBSTR(), holder.GetBSTR());
        EXPECT_STREQ("caf\xE9", copy.GetNarrow());
        EXPECT_EQ(copy.GetNarrow(), holder.GetNarrow());
        BstrHolder moved = std::move(copy);
        EXPECT_EQ(2ul, moved.RefCount());
        // Assigning a new holder drops moved's share of the old string, so holder's count falls
        // back from 2 to 1.
        moved = BstrHolder(u"x");
        EXPECT_EQ(1ul, holder.RefCount());
        EXPECT_EQ(1u, moved.Length());
    }
    platform::win32::SetAnsiCodePage(saved);
}

TEST(BstrTest, ComErrorCarriesTheResult)
{
    try {
        _com_issue_error(E_OUTOFMEMORY);
        FAIL() << "no exception";
    } catch (const _com_error& error) {
        EXPECT_EQ(E_OUTOFMEMORY, error.Error());
    }
}

} // namespace
