#include "link/reset_for_tests.h"

#include "link/vfs.h"

#include <gtest/gtest.h>

// The file system's 64-bit seek entry is the one it looks up itself after the reset.
TEST(LinkResetForTests, RestoresTheSeekEntry)
{
    const vfs_detail::SetFilePointerExProc lookedUp = vfs_detail::GetSeekEntry();
    ASSERT_NE(lookedUp, nullptr);
    vfs_detail::SetSeekEntry(nullptr);

    recorder_link::ResetForTests();

    EXPECT_EQ(vfs_detail::GetSeekEntry(), lookedUp);
}
