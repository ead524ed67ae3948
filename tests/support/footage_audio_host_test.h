// The base of audio player tests: a fresh registry, the silent sound device on its manual clock, and
// a hidden window that hosts the players.
#pragma once

#include "footage/audio/audio_player.h"
#include "platform/dsound/dsound.h"
#include "platform/ui/window_api.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <memory>

namespace reelo::test {

class AudioHostTest : public FreshRegistryTest {
protected:
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        EnsureQtApp();
        platform::dsound::ResetTestHooks();
        platform::dsound::SetManualClock(true);
        m_window = CreateWindowExA(0, "AudioPlayerHost", "audio", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(m_window);
        platform::dsound::ResetTestHooks();
        FreshRegistryTest::TearDown();
    }

    // A player initialised on the host window.
    std::unique_ptr<CAudioPlayer> MakeHostedPlayer()
    {
        auto player = std::make_unique<CAudioPlayer>();
        EXPECT_TRUE(player->Initialize(m_window));
        return player;
    }

    HWND m_window = nullptr;
};

} // namespace reelo::test
