// Footage opened from a recorder ("||host:port\...") plays its sound: the slot's audio player asks
// the recorder for the clips, as the recorder's own audio requests give them.
#include "player/window/player_dlg.h"

#include "footage/audio/audio_player.h"
#include "footage/source/video_source.h"
#include "link/vfs_remote.h"
#include "platform/dsound/dsound.h"
#include "player/playback/playback_feed.h"
#include "player/playback/recorder_audio_player.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_ahead_clock.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/sound_buffer_bytes.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;
using reelo::test::RecorderFileServer;

constexpr DWORD kRecorderAudioWaitMs = 60000;

std::vector<BYTE> RingBytes(CAudioPlayer& player)
{
    return reelo::test::SoundBufferBytes(player.GetOutput().GetSoundBuffer());
}

class PlayerDlgRecorderAudioTest : public reelo::test::PlayerWindowTest {
protected:
    PlayerDlgRecorderAudioTest() : PlayerWindowTest(false, "PlayerRecorderAudio") {}

    void SetUp() override
    {
        PlayerWindowTest::SetUp();
        platform::dsound::ResetTestHooks();
        platform::dsound::SetManualClock(true);
        FootageFixtureOptions options;
        options.frameCount = 20;
        options.withAudio = true; // four 1 s clips of 8000 Hz mono PCM
        m_fixture = reelo::test::MakeMlhfFootage(m_folder + "/CAM01.MJP", options);
        ASSERT_TRUE(m_fixture.ok);
        ASSERT_EQ(m_fixture.audioClips.size(), 4u);
        m_server = std::make_unique<RecorderFileServer>(m_folder);
        ASSERT_TRUE(m_server->Start());
    }
    void TearDown() override
    {
        PlayerWindowTest::TearDown();
        if (m_server) {
            m_server->Stop();
        }
        platform::dsound::ResetTestHooks();
    }

    FootageFixture m_fixture;
    std::unique_ptr<RecorderFileServer> m_server;
};

TEST_F(PlayerDlgRecorderAudioTest, RecorderFootagePlaysItsSoundFromTheRecorder)
{
    reelo::test::ModalRecorder boxes;
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    // The end of the clip, which its one block showed, answers every read of the open however long
    // the open takes.
    reelo::test::ManualReadAheadClock clock;
    m_dialog->OpenFiles({m_server->PathPrefix() + "CAM01.MJP"}, FALSE);
    ASSERT_EQ(m_dialog->GetFeedCount(), 1);
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] {
            // The feed has also taken the pause its opening sent (handling it resets the audio).
            return !m_dialog->GetSource(0)->IsIndexLoading() && m_dialog->HasCurrentFeed(TRUE) &&
                   !m_dialog->GetFeed(0)->IsPlaying();
        },
        kRecorderAudioWaitMs));
    // The window's open opens the recorder's file once: the type detection opens it, and the
    // source's steps (header, index, audio clip records, playback) take that handle over. The clip
    // is small enough to come in one read.
    size_t opens = 0;
    size_t reads = 0;
    for (const std::string& function : m_server->Functions()) {
        opens += function == "CreateFile" ? 1 : 0;
        reads += function.rfind("Read", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(opens, 1u);
    EXPECT_EQ(reads, 1u);
    // The clips are there and channel 1 is chosen.
    EXPECT_EQ(m_dialog->GetSlot(0).audioChannel, 0);
    CAudioPlayer* audio = m_dialog->GetFeed(0)->GetAudioPlayer();
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(audio->GetIndex(), nullptr);
    ASSERT_EQ(audio->GetIndex()->GetCount(), 4);

    // Sound for the first two seconds: the clips' own samples, asked of the recorder with its audio
    // requests on one connection of the player's (reading the footage through the file-system calls
    // would connect once for every clip).
    const size_t requestsBefore = m_server->Requests().size();
    const int connectionsBefore = m_server->ConnectionCount();
    const CDateTimeMs start = m_fixture.audioClips[0].start;
    audio->SetChannel(0, &start);
    const std::vector<BYTE> ring = RingBytes(*audio);
    size_t offset = 0;
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<BYTE>& clip = m_fixture.audioClips[i].bytes;
        ASSERT_GE(ring.size(), offset + clip.size());
        EXPECT_EQ(std::vector<BYTE>(ring.begin() + static_cast<ptrdiff_t>(offset),
                                    ring.begin() + static_cast<ptrdiff_t>(offset + clip.size())),
                  clip)
            << "clip " << i;
        offset += clip.size();
    }
    const std::vector<std::string> requests = m_server->Requests();
    ASSERT_EQ(requests.size(), requestsBefore + m_fixture.audioClips.size());
    for (size_t i = requestsBefore; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].substr(0, 12), "[AUDIOCLIPS]") << i;
    }
    EXPECT_LE(m_server->ConnectionCount() - connectionsBefore, 1);
    EXPECT_TRUE(boxes.empty());
}

// The recorder address a path names; local paths name none.
TEST(RecorderAudioPlayer, AddressOfAPath)
{
    const struct {
        const char* path;
        const char* address;
    } cases[] = {
        {"||127.0.0.1:22808\\rec\\CAM01.MJP", "127.0.0.1:22808"},
        {"||dvr\\CAM01.MJP", "dvr"},
        {"||dvr", "dvr"},
        {"/tmp/footage/CAM01.MJP", ""},
        {"C:\\footage\\CAM01.MJP", ""},
        {"|single\\CAM01.MJP", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecorderAddressOfPath(c.path), c.address) << c.path;
    }
}

} // namespace
