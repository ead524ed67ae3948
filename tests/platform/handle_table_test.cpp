/*
 * Exercises the handle table: each RegisterHandle call gives a fresh non-null handle, even for an
 * object already registered, and LookupHandle returns the object until UnregisterHandle removes
 * that one handle. Stale, null and INVALID_HANDLE_VALUE handles all look up as null.
 */
#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"

#include <gtest/gtest.h>

using namespace platform::win32;

namespace {
// A minimal KernelObject so the table has something concrete to hold.
struct Dummy : KernelObject {
    KernelObjectKind GetKind() const override { return KernelObjectKind::Other; }
};
} // namespace

TEST(HandleTable, RegisterLookupCloseAndStaleHandles)
{
    auto object = std::make_shared<Dummy>();
    HANDLE a = RegisterHandle(object);
    HANDLE b = RegisterHandle(object);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    EXPECT_EQ(LookupHandle(a), object);
    EXPECT_EQ(UnregisterHandle(a), object);
    // The closed handle is stale and is never handed out again; the duplicate still works.
    SetLastError(0);
    EXPECT_EQ(LookupHandle(a), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LookupHandle(b), object);
    HANDLE c = RegisterHandle(object);
    EXPECT_NE(c, a);
    EXPECT_EQ(LookupHandle(INVALID_HANDLE_VALUE), nullptr);
    EXPECT_EQ(LookupHandle(nullptr), nullptr);
    EXPECT_EQ(RegisterHandle(nullptr), nullptr);
    UnregisterHandle(b);
    UnregisterHandle(c);
}
