// The choice between the audio output and the silent device, and one smoke test of the audio
// output that runs only where the machine has one.
#include "platform/dsound/dsound.h"

#include "platform/ui/window_api.h"
#include "platform/win32/sync.h"
#include "tests/support/qt_app.h"
#include "tests/support/sound_buffer_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using platform::dsound::Backend;

// Sets or removes REELO_AUDIO for one test and puts the old value back.
class ScopedAudioChoice {
public:
    explicit ScopedAudioChoice(const char* value)
    {
        if (const char* old = std::getenv("REELO_AUDIO")) {
            m_old = old;
        }
        Apply(value);
    }
    ~ScopedAudioChoice() { Apply(m_old ? m_old->c_str() : nullptr); }
    ScopedAudioChoice(const ScopedAudioChoice&) = delete;
    ScopedAudioChoice& operator=(const ScopedAudioChoice&) = delete;

private:
    static void Apply(const char* value)
    {
        if (value == nullptr) {
            unsetenv("REELO_AUDIO");
        } else {
            setenv("REELO_AUDIO", value, 1);
        }
    }
    std::optional<std::string> m_old;
};

TEST(DirectSoundBackendTest, FollowsTheEnvironmentAndTheListOfOutputs)
{
    reelo::test::EnsureQtApp();
    struct Case {
        const char* audio; // REELO_AUDIO, null for unset
        int outputs;
        Backend expected;
    };
    const Case cases[] = {
        {nullptr, 0, Backend::Silent},      {nullptr, 1, Backend::AudioOutput},
        {nullptr, 3, Backend::AudioOutput}, {"silent", 1, Backend::Silent},
        {"silent", 0, Backend::Silent},     {"", 1, Backend::AudioOutput},
        {"loud", 1, Backend::AudioOutput},  {"loud", 0, Backend::Silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("REELO_AUDIO=") + (c.audio ? c.audio : "(unset)") +
                     " outputs=" + std::to_string(c.outputs));
        ScopedAudioChoice choice(c.audio);
        platform::dsound::PretendAudioOutputs(c.outputs);
        EXPECT_EQ(platform::dsound::ChooseBackend(), c.expected);
    }
    platform::dsound::PretendAudioOutputs(-1);
    ScopedAudioChoice silent("silent");
    EXPECT_EQ(platform::dsound::ChooseBackend(), Backend::Silent);
}

// A sound device on a host window and a buffer on it with position notifications and volume, as
// the player's sound output makes them.
struct SoundOutput {
    HWND window = nullptr;
    LPDIRECTSOUND ds = nullptr;
    LPDIRECTSOUNDBUFFER buffer = nullptr;

    // Releases the buffer and the device, then destroys the window.
    void Close()
    {
        buffer->Release();
        ds->Release();
        DestroyWindow(window);
    }
};

void OpenSoundOutput(DWORD bytes, WAVEFORMATEX& format, SoundOutput& output)
{
    output.window =
        CreateWindowExA(0, "DSoundHost", "sound", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(output.window, nullptr);
    ASSERT_EQ(DirectSoundCreate(nullptr, &output.ds, nullptr), DS_OK);
    ASSERT_EQ(output.ds->SetCooperativeLevel(output.window, DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &format;
    ASSERT_EQ(output.ds->CreateSoundBuffer(&desc, &output.buffer, nullptr), DS_OK);
}

// The buffer of OpenOnFailedOutput with its notifications: half (auto-reset) when the play cursor
// passes the middle, stopped (manual reset) when it stops.
struct NotifiedOutput {
    SoundOutput output;
    LPDIRECTSOUNDNOTIFY notify = nullptr;
    HANDLE half = nullptr;
    HANDLE stopped = nullptr;

    void Close()
    {
        notify->Release();
        output.Close();
        CloseHandle(half);
        CloseHandle(stopped);
    }
};

// A tenth of a second of 8 kHz mono on an output whose sink cannot open (the system is made to
// list one that is not there); the caller skips where the machine has a real output.
void OpenOnFailedOutput(NotifiedOutput& notified)
{
    platform::dsound::PretendAudioOutputs(1);
    WAVEFORMATEX format = reelo::test::PcmFormat(8000, 1, 8);
    ASSERT_NO_FATAL_FAILURE(OpenSoundOutput(800, format, notified.output));
    ASSERT_EQ(notified.output.buffer->QueryInterface(IID_IDirectSoundNotify,
                                                     reinterpret_cast<LPVOID*>(&notified.notify)),
              DS_OK);
    notified.half = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    notified.stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DSBPOSITIONNOTIFY notes[] = {{400, notified.half}, {DSBPN_OFFSETSTOP, notified.stopped}};
    ASSERT_EQ(notified.notify->SetNotificationPositions(2, notes), DS_OK);
}

// A buffer on an output whose sink cannot open (the system listed an output but it is gone) still
// plays: its cursor goes on with the clock and its notifications fire, so a feed paced by it moves.
TEST(DirectSoundBackendTest, BufferOnAFailedOutputKeepsPlaying)
{
    reelo::test::EnsureQtApp();
    ScopedAudioChoice choice(nullptr);
    if (platform::dsound::ChooseBackend() == Backend::AudioOutput) {
        GTEST_SKIP() << "this machine has an audio output";
    }
    NotifiedOutput notified;
    ASSERT_NO_FATAL_FAILURE(OpenOnFailedOutput(notified));
    LPDIRECTSOUNDBUFFER buffer = notified.output.buffer;
    HANDLE half = notified.half;
    HANDLE stopped = notified.stopped;

    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(buffer->SetVolume(-500), DS_OK);
    // Twice round the buffer: the cursor passes the middle again after a lap.
    EXPECT_EQ(WaitForSingleObject(half, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(half, 10000), WAIT_OBJECT_0);
    DWORD status = 0;
    EXPECT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    EXPECT_EQ(buffer->Stop(), DS_OK);
    EXPECT_EQ(WaitForSingleObject(stopped, 10000), WAIT_OBJECT_0);
    DWORD first = 0;
    DWORD second = 1;
    EXPECT_EQ(buffer->GetCurrentPosition(&first, nullptr), DS_OK);
    EXPECT_EQ(buffer->GetCurrentPosition(&second, nullptr), DS_OK);
    EXPECT_EQ(first, second); // a stopped buffer's cursor stands still

    // Played again and released while playing: the sink is closed behind it.
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    notified.Close();
}

// Played and stopped many times in a row on the audio output (one whose sink fails): every stop
// hands its stream over to the audio thread, which closes it while the next one starts, and the
// buffer still plays and stops as before. Under the race checker this is the stream's hand-over.
TEST(DirectSoundBackendTest, ManyPlaysAndStopsHandTheirStreamsOver)
{
    reelo::test::EnsureQtApp();
    ScopedAudioChoice choice(nullptr);
    if (platform::dsound::ChooseBackend() == Backend::AudioOutput) {
        GTEST_SKIP() << "this machine has an audio output";
    }
    NotifiedOutput notified;
    ASSERT_NO_FATAL_FAILURE(OpenOnFailedOutput(notified));
    LPDIRECTSOUNDBUFFER buffer = notified.output.buffer;
    HANDLE half = notified.half;
    HANDLE stopped = notified.stopped;

    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        if (round % 2 == 1) {
            ASSERT_EQ(buffer->SetVolume(-100 * (round % 20)), DS_OK);
        }
        ASSERT_EQ(buffer->Stop(), DS_OK);
    }
    EXPECT_EQ(WaitForSingleObject(stopped, 10000), WAIT_OBJECT_0);
    ResetEvent(stopped);
    ResetEvent(half);
    ASSERT_EQ(buffer->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(WaitForSingleObject(half, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(buffer->Stop(), DS_OK);
    EXPECT_EQ(WaitForSingleObject(stopped, 10000), WAIT_OBJECT_0);
    notified.Close();
}

// Plays a tone on the real output: the play cursor moves and the notifications fire from the
// output's progress.
TEST(DirectSoundBackendTest, PlaysOnTheAudioOutputWhenOneExists)
{
    reelo::test::EnsureQtApp();
    ScopedAudioChoice choice(nullptr);
    if (platform::dsound::ChooseBackend() != Backend::AudioOutput) {
        GTEST_SKIP() << "no audio output device";
    }

    WAVEFORMATEX format = reelo::test::PcmFormat(44100, 2, 16);
    const DWORD size = format.nAvgBytesPerSec / 2; // half a second
    SoundOutput output;
    ASSERT_NO_FATAL_FAILURE(OpenSoundOutput(size, format, output));
    LPDIRECTSOUNDBUFFER buffer = output.buffer;

    // A quiet square wave at about 440 Hz.
    LPVOID part = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &part, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    auto* samples = static_cast<SHORT*>(part);
    for (DWORD frame = 0; frame < bytes / 4; ++frame) {
        const SHORT value = (frame / 50) % 2 == 0 ? 600 : -600;
        samples[2 * frame] = value;
        samples[2 * frame + 1] = value;
    }
    ASSERT_EQ(buffer->Unlock(part, bytes, nullptr, 0), DS_OK);
    ASSERT_EQ(buffer->SetVolume(-1000), DS_OK);

    LPDIRECTSOUNDNOTIFY notify = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<LPVOID*>(&notify)), DS_OK);
    HANDLE half = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE stopped = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const DSBPOSITIONNOTIFY notes[] = {{size / 2, half}, {DSBPN_OFFSETSTOP, stopped}};
    ASSERT_EQ(notify->SetNotificationPositions(2, notes), DS_OK);

    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(WaitForSingleObject(half, 10000), WAIT_OBJECT_0);
    DWORD play = 0xFFFFFFFFu;
    EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_LT(play, size);
    EXPECT_EQ(play % format.nBlockAlign, 0u);
    EXPECT_EQ(buffer->Stop(), DS_OK);
    EXPECT_EQ(WaitForSingleObject(stopped, 10000), WAIT_OBJECT_0);

    notify->Release();
    output.Close();
    CloseHandle(half);
    CloseHandle(stopped);
}

} // namespace
