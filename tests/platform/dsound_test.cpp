/*
 * Tests the emulated DirectSound layer through its COM-style interfaces and the platform::dsound
 * test hooks. SetUp clears the hooks, switches to a manual clock and opens a device at priority
 * level on a small host window. Each test then builds buffers with MakeBuffer, moves time with
 * AdvanceClock, and reads cursors, status and events. Notification events are checked only after
 * SettleNotifications has delivered them. TearDown closes the events made by NewEvent, releases
 * the device, destroys the window and clears the hooks again, so a hook set in one test cannot
 * reach the next.
 */
#include "platform/dsound/dsound.h"

#include "platform/ui/window_api.h"
#include "platform/win32/sync.h"
#include "tests/support/qt_app.h"
#include "tests/support/sound_buffer_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using reelo::test::PcmFormat;

// Default flags for MakeBuffer; tests that need a missing control pass their own narrower set.
constexpr DWORD kAllControls = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS |
                               DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;

class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        // Clearing the hooks before choosing the clock means each test starts with the device
        // available and no pending restore failures, whatever the previous test set.
        platform::dsound::ResetTestHooks();
        // With the manual clock a playing cursor moves only by AdvanceClock, which is what lets
        // the tests below expect exact byte positions.
        platform::dsound::SetManualClock(true);
        m_window = CreateWindowExA(0, "DSoundHost", "sound", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
        // An ASSERT here ends SetUp early, so TearDown checks each member for null before
        // releasing it.
        ASSERT_NE(m_window, nullptr);
        ASSERT_EQ(DirectSoundCreate(nullptr, &m_ds, nullptr), DS_OK);
        ASSERT_EQ(m_ds->SetCooperativeLevel(m_window, DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override
    {
        for (HANDLE event : m_events) {
            CloseHandle(event);
        }
        if (m_ds != nullptr) {
            m_ds->Release();
        }
        if (m_window != nullptr) {
            DestroyWindow(m_window);
        }
        // Undoes hooks a test changed itself, such as SetDeviceAvailable(false) or
        // SetManualClock(false).
        platform::dsound::ResetTestHooks();
    }

    // A buffer of the size and format with every control; released by the caller.
    LPDIRECTSOUNDBUFFER MakeBuffer(DWORD bytes, WAVEFORMATEX format, DWORD flags = kAllControls)
    {
        // format is a by-value copy, and desc points at it only for the duration of
        // CreateSoundBuffer. EXPECT is used because a gtest ASSERT cannot appear in a function
        // that returns a value. On failure the caller gets null and checks it with ASSERT_NE.
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = flags;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &format;
        LPDIRECTSOUNDBUFFER buffer = nullptr;
        EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
        return buffer;
    }
    HANDLE NewEvent()
    {
        // Auto-reset and initially unsignalled; the fixture owns the handle and closes it in
        // TearDown.
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_events.push_back(event);
        return event;
    }
    static DWORD Cursor(LPDIRECTSOUNDBUFFER buffer)
    {
        // Both outputs are seeded with all ones so a call that writes nothing fails the checks.
        // These buffers report the write cursor equal to the play cursor.
        DWORD play = 0xFFFFFFFFu;
        DWORD write = 0xFFFFFFFFu;
        EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
        EXPECT_EQ(play, write);
        return play;
    }
    static DWORD Status(LPDIRECTSOUNDBUFFER buffer)
    {
        // Seeded non-zero so a status that was never written cannot pass for a stopped buffer's 0.
        DWORD status = 0xFFu;
        EXPECT_EQ(buffer->GetStatus(&status), DS_OK);
        return status;
    }
    // A zero timeout makes this a poll. On an auto-reset event from NewEvent a true result also
    // clears the event, so each call reports only signals since the previous check.
    static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    HWND m_window = nullptr;
    LPDIRECTSOUND m_ds = nullptr;
    std::vector<HANDLE> m_events;
};

TEST_F(DirectSoundTest, CreateSoundBufferChecksItsArguments)
{
    WAVEFORMATEX good = PcmFormat(16000, 1, 16);
    WAVEFORMATEX badAlign = good;
    badAlign.nBlockAlign = 4;
    WAVEFORMATEX notPcm = good;
    notPcm.wFormatTag = WAVE_FORMAT_ADPCM;
    WAVEFORMATEX threeChannels = PcmFormat(16000, 3, 16);
    // Every case except good breaks exactly one rule. Sizes are picked so nothing else fails:
    // 64002 is a whole number of 6-byte blocks for three 16-bit channels, and 64001 is half a
    // block past 64000 for the 2-byte good format.
    struct Case {
        const char* name;
        DWORD size;
        DWORD flags;
        DWORD bytes;
        WAVEFORMATEX* format;
        HRESULT expected;
    } cases[] = {
        {"good", sizeof(DSBUFFERDESC), kAllControls, 64000, &good, DS_OK},
        {"wrong record size", 20, kAllControls, 64000, &good, DSERR_INVALIDPARAM},
        {"no format", sizeof(DSBUFFERDESC), 0, 64000, nullptr, DSERR_INVALIDPARAM},
        {"block alignment", sizeof(DSBUFFERDESC), 0, 64000, &badAlign, DSERR_BADFORMAT},
        {"not PCM", sizeof(DSBUFFERDESC), 0, 64000, &notPcm, DSERR_BADFORMAT},
        {"three channels", sizeof(DSBUFFERDESC), 0, 64002, &threeChannels, DSERR_BADFORMAT},
        {"too small", sizeof(DSBUFFERDESC), 0, 2, &good, DSERR_INVALIDPARAM},
        {"too large", sizeof(DSBUFFERDESC), 0, DSBSIZE_MAX + 1, &good, DSERR_INVALIDPARAM},
        {"half a block", sizeof(DSBUFFERDESC), 0, 64001, &good, DSERR_INVALIDPARAM},
        {"primary", sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 64000, &good, DSERR_UNSUPPORTED},
        {"3D", sizeof(DSBUFFERDESC), DSBCAPS_CTRL3D, 64000, &good, DSERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DSBUFFERDESC desc{};
        desc.dwSize = c.size;
        desc.dwFlags = c.flags;
        desc.dwBufferBytes = c.bytes;
        desc.lpwfxFormat = c.format;
        // Seeded non-null so the next check proves that a refused call writes null.
        LPDIRECTSOUNDBUFFER buffer = reinterpret_cast<LPDIRECTSOUNDBUFFER>(1);
        EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &buffer, nullptr), c.expected);
        EXPECT_EQ(buffer != nullptr, c.expected == DS_OK);
        if (buffer != nullptr) {
            DSBCAPS caps{};
            caps.dwSize = sizeof(caps);
            EXPECT_EQ(buffer->GetCaps(&caps), DS_OK);
            // Only the good case gets here, so this is the fixed flag set and size reported for a
            // buffer made with kAllControls and 64000 bytes.
            EXPECT_EQ(caps.dwFlags, 0x181C0u);
            EXPECT_EQ(caps.dwBufferBytes, 64000u);
            buffer->Release();
        }
    }
}

TEST_F(DirectSoundTest, DeviceNeedsACooperativeLevelOnAWindow)
{
    LPDIRECTSOUND fresh = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &fresh, nullptr), DS_OK);
    WAVEFORMATEX format = PcmFormat(8000, 1, 16);
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0, 16000, 0, &format, {}};
    LPDIRECTSOUNDBUFFER buffer = nullptr;
    // Without SetCooperativeLevel the device refuses to make buffers.
    EXPECT_EQ(fresh->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_PRIOLEVELNEEDED);
    // A handle that is not a window is refused just like a null one.
    EXPECT_EQ(fresh->SetCooperativeLevel(reinterpret_cast<HWND>(0x7777), DSSCL_PRIORITY), DSERR_INVALIDPARAM);
    EXPECT_EQ(fresh->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
    // Of the levels tried, only priority is accepted.
    EXPECT_EQ(fresh->SetCooperativeLevel(m_window, DSSCL_EXCLUSIVE), DSERR_UNSUPPORTED);
    EXPECT_EQ(fresh->SetCooperativeLevel(m_window, DSSCL_PRIORITY), DS_OK);
    EXPECT_EQ(fresh->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    fresh->Release();
    // The buffer outlives its device object.
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    buffer->Release();

    // The hook is cleared again by TearDown. The output pointer is seeded non-null so the failure
    // can be seen to write null.
    platform::dsound::SetDeviceAvailable(false);
    LPDIRECTSOUND none = reinterpret_cast<LPDIRECTSOUND>(1);
    EXPECT_EQ(DirectSoundCreate(nullptr, &none, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(none, nullptr);
}

TEST_F(DirectSoundTest, LockWrapsInTwoPartsAndRefusesRegionsOutside)
{
    LPDIRECTSOUNDBUFFER buffer = MakeBuffer(1000, PcmFormat(8000, 1, 16));
    ASSERT_NE(buffer, nullptr);
    LPVOID p1 = nullptr;
    LPVOID p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    BYTE* start = static_cast<BYTE*>(p1);
    EXPECT_EQ(n1, 1000u);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);

    // A region that runs past the end splits: 996..999 is 4 bytes, and the other 6 of the 10 come
    // from the start of the buffer.
    ASSERT_EQ(buffer->Lock(996, 10, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(p1, start + 996);
    EXPECT_EQ(n1, 4u);
    EXPECT_EQ(p2, start);
    EXPECT_EQ(n2, 6u);
    EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);

    // Offset 1000 equals the size, 1002 bytes is more than the buffer, and a zero length without
    // DSBLOCK_ENTIREBUFFER is refused.
    EXPECT_EQ(buffer->Lock(1000, 2, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 1002, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    // Unlock takes back only what lies inside the buffer.
    EXPECT_EQ(buffer->Unlock(start + 996, 10, nullptr, 0), DSERR_INVALIDPARAM);
    // A stack array outside the buffer's memory.
    BYTE outside[4];
    EXPECT_EQ(buffer->Unlock(outside, 4, nullptr, 0), DSERR_INVALIDPARAM);
    buffer->Release();
}

TEST_F(DirectSoundTest, CursorAdvancesWithTheClockInWholeBlocksAndWraps)
{
    // 16000 Hz mono 16-bit: 32000 bytes a second, 2-byte blocks; the buffer holds 2 seconds.
    LPDIRECTSOUNDBUFFER buffer = MakeBuffer(64000, PcmFormat(16000, 1, 16));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(Status(buffer), 0u);
    platform::dsound::AdvanceClock(500000);
    EXPECT_EQ(Cursor(buffer), 0u) << "a stopped buffer does not move";

    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    platform::dsound::AdvanceClock(93); // 2.976 bytes: one whole block
    EXPECT_EQ(Cursor(buffer), 2u);
    // 1.5 s in total at 32000 bytes a second gives 48000.
    platform::dsound::AdvanceClock(1500000 - 93);
    EXPECT_EQ(Cursor(buffer), 48000u);
    // 2.5 s gives 80000 bytes, and 80000 − 64000 = 16000 after one wrap.
    platform::dsound::AdvanceClock(1000000);
    EXPECT_EQ(Cursor(buffer), 16000u) << "wrapped at the end";

    // Play while playing does not restart.
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(Cursor(buffer), 16000u);

    ASSERT_EQ(buffer->Stop(), DS_OK);
    // A second of clock while stopped leaves the cursor where Stop left it.
    platform::dsound::AdvanceClock(1000000);
    EXPECT_EQ(Cursor(buffer), 16000u);
    EXPECT_EQ(Status(buffer), 0u);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // 0.25 s is 8000 bytes, so 16000 + 8000.
    platform::dsound::AdvanceClock(250000);
    EXPECT_EQ(Cursor(buffer), 24000u) << "resumes where it stopped";

    EXPECT_EQ(buffer->SetCurrentPosition(40001), DS_OK);
    EXPECT_EQ(Cursor(buffer), 40000u) << "lowered to a whole block";
    // 125 ms is 4000 bytes, so 40000 + 4000.
    platform::dsound::AdvanceClock(125000);
    EXPECT_EQ(Cursor(buffer), 44000u);
    // 64000 equals the size and is out of range; the check after it shows the cursor is left
    // untouched.
    EXPECT_EQ(buffer->SetCurrentPosition(64000), DSERR_INVALIDPARAM);
    EXPECT_EQ(Cursor(buffer), 44000u);
    buffer->Release();
}

TEST_F(DirectSoundTest, BufferPlayedOnceStopsAtItsEnd)
{
    LPDIRECTSOUNDBUFFER buffer = MakeBuffer(64000, PcmFormat(16000, 1, 16));
    ASSERT_NE(buffer, nullptr);
    HANDLE stopped = NewEvent();
    LPDIRECTSOUNDNOTIFY notify = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<LPVOID*>(&notify)), DS_OK);
    DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, stopped};
    ASSERT_EQ(notify->SetNotificationPositions(1, &stop), DS_OK);
    notify->Release();

    // Without DSBPLAY_LOOPING the buffer plays its 64000 bytes, two seconds, once.
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING);
    // At 1.999 s it has not reached the end yet.
    platform::dsound::AdvanceClock(1999000);
    EXPECT_EQ(Status(buffer), DSBSTATUS_PLAYING);
    // At 2.001 s it has passed the end: the buffer stops on its own and its cursor reads 0.
    platform::dsound::AdvanceClock(2000);
    EXPECT_EQ(Status(buffer), 0u);
    EXPECT_EQ(Cursor(buffer), 0u);
    // The stop notification is only observed after the pending notifications have been delivered.
    platform::dsound::SettleNotifications();
    EXPECT_TRUE(Signalled(stopped));
    buffer->Release();
}

TEST_F(DirectSoundTest, NotificationsFireWhenTheCursorPassesThem)
{
    LPDIRECTSOUNDBUFFER buffer = MakeBuffer(64000, PcmFormat(16000, 1, 16));
    ASSERT_NE(buffer, nullptr);
    LPDIRECTSOUNDNOTIFY notify = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<LPVOID*>(&notify)), DS_OK);
    HANDLE events[5];
    DSBPOSITIONNOTIFY notes[5];
    const DWORD offsets[4] = {0, 16000, 32000, 48000};
    for (int i = 0; i < 4; ++i) {
        events[i] = NewEvent();
        notes[i] = {offsets[i], events[i]};
    }
    events[4] = NewEvent();
    notes[4] = {DSBPN_OFFSETSTOP, events[4]};
    ASSERT_EQ(notify->SetNotificationPositions(5, notes), DS_OK);
    // The offsets are kept in the order they were given, with the stop entry included.
    EXPECT_EQ(platform::dsound::GetNotificationOffsets(buffer),
              (std::vector<DWORD>{0, 16000, 32000, 48000, DSBPN_OFFSETSTOP}));

    auto signalled = [&] {
        platform::dsound::SettleNotifications();
        std::vector<int> which;
        for (int i = 0; i < 5; ++i) {
            if (Signalled(events[i])) {
                which.push_back(i);
            }
        }
        return which;
    };

    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(signalled(), std::vector<int>{}) << "the start position is not passed at the start";
    platform::dsound::AdvanceClock(499000);
    EXPECT_EQ(signalled(), std::vector<int>{});
    // Exactly 0.5 s puts the cursor at 16000.
    platform::dsound::AdvanceClock(1000);
    EXPECT_EQ(signalled(), std::vector<int>{1}) << "reaching an offset passes it";
    platform::dsound::AdvanceClock(1100000); // to 1.6 s: passes 32000 and 48000
    EXPECT_EQ(signalled(), (std::vector<int>{2, 3}));
    platform::dsound::AdvanceClock(500000); // to 2.1 s: wraps past 0
    EXPECT_EQ(signalled(), std::vector<int>{0});
    // Each passed offset is signalled, but an auto-reset event reports one signal however many
    // laps went by.
    platform::dsound::AdvanceClock(10000000); // more than a lap: every position
    EXPECT_EQ(signalled(), (std::vector<int>{0, 1, 2, 3}));

    // A jump passes nothing; a notification cannot be changed while the buffer plays.
    ASSERT_EQ(buffer->SetCurrentPosition(60000), DS_OK);
    EXPECT_EQ(signalled(), std::vector<int>{});
    EXPECT_EQ(notify->SetNotificationPositions(0, nullptr), DSERR_INVALIDCALL);
    ASSERT_EQ(buffer->Stop(), DS_OK);
    // Stopping fires the DSBPN_OFFSETSTOP entry, event 4.
    EXPECT_EQ(signalled(), std::vector<int>{4});

    // These run after Stop, so the refusals come from the values: 64000 is not inside the buffer,
    // and an entry needs an event.
    DSBPOSITIONNOTIFY outside{64000, events[0]};
    EXPECT_EQ(notify->SetNotificationPositions(1, &outside), DSERR_INVALIDPARAM);
    DSBPOSITIONNOTIFY noEvent{0, nullptr};
    EXPECT_EQ(notify->SetNotificationPositions(1, &noEvent), DSERR_INVALIDPARAM);
    notify->Release();
    buffer->Release();

    // Without DSBCAPS_CTRLPOSITIONNOTIFY there is no notify interface.
    LPDIRECTSOUNDBUFFER plain = MakeBuffer(64000, PcmFormat(16000, 1, 16), DSBCAPS_CTRLVOLUME);
    // Seeded non-null to show that the failed query writes null.
    LPVOID object = reinterpret_cast<LPVOID>(1);
    EXPECT_EQ(plain->QueryInterface(IID_IDirectSoundNotify, &object), DSERR_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    plain->Release();
}

TEST_F(DirectSoundTest, NotificationsFollowTheMonotonicClock)
{
    // Time now comes from the real clock, so the wait below is real: about 50 ms, with a 10 s
    // limit.
    platform::dsound::SetManualClock(false);
    // 8000 bytes a second; the notification at 400 is 50 ms in.
    LPDIRECTSOUNDBUFFER buffer = MakeBuffer(8000, PcmFormat(8000, 1, 8));
    ASSERT_NE(buffer, nullptr);
    LPDIRECTSOUNDNOTIFY notify = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<LPVOID*>(&notify)), DS_OK);
    HANDLE event = NewEvent();
    DSBPOSITIONNOTIFY note{400, event};
    ASSERT_EQ(notify->SetNotificationPositions(1, &note), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    // By the time the event is seen, the cursor has reached at least the notified offset.
    EXPECT_GE(Cursor(buffer), 400u);
    buffer->Stop();
    notify->Release();
    buffer->Release();
}

TEST_F(DirectSoundTest, LostBufferRefusesWorkUntilRestored)
{
    LPDIRECTSOUNDBUFFER buffer = MakeBuffer(1000, PcmFormat(8000, 1, 16));
    ASSERT_NE(buffer, nullptr);
    LPVOID p1 = nullptr;
    DWORD n1 = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    // A non-zero fill lets the check after Restore tell that the memory came back cleared.
    std::memset(p1, 0x5A, n1);
    buffer->Unlock(p1, n1, nullptr, 0);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    // The buffer was playing; once lost, its status shows only DSBSTATUS_BUFFERLOST, and Lock and
    // Play both refuse with DSERR_BUFFERLOST.
    platform::dsound::LoseAllBuffers();
    EXPECT_EQ(Status(buffer), DSBSTATUS_BUFFERLOST);
    EXPECT_EQ(buffer->Lock(0, 10, &p1, &n1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);

    // The next two Restore calls fail and the third succeeds.
    platform::dsound::SetRestoreFailures(2);
    EXPECT_EQ(buffer->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), DS_OK);
    EXPECT_EQ(Status(buffer), 0u) << "restored, not playing";
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(p1), static_cast<BYTE*>(p1) + n1),
              std::vector<BYTE>(1000, 0))
        << "the memory came back empty";
    buffer->Unlock(p1, n1, nullptr, 0);
    buffer->Release();
}

TEST_F(DirectSoundTest, VolumeAndPanNeedTheirControlsAndStayInRange)
{
    LPDIRECTSOUNDBUFFER buffer = MakeBuffer(1000, PcmFormat(8000, 1, 16));
    ASSERT_NE(buffer, nullptr);
    LONG value = 1;
    // Volume is accepted from −10000 to 0: −10001 and 1 are each one step outside that range.
    EXPECT_EQ(buffer->SetVolume(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(-2500), DS_OK);
    EXPECT_EQ(buffer->GetVolume(&value), DS_OK);
    EXPECT_EQ(value, -2500);
    // Pan is accepted from −10000 to 10000.
    EXPECT_EQ(buffer->SetPan(10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetPan(-10000), DS_OK);
    EXPECT_EQ(buffer->GetPan(&value), DS_OK);
    EXPECT_EQ(value, -10000);
    buffer->Release();

    // Made without DSBCAPS_CTRLVOLUME and DSBCAPS_CTRLPAN, so both setters report the control as
    // unavailable rather than checking the value.
    LPDIRECTSOUNDBUFFER bare = MakeBuffer(1000, PcmFormat(8000, 1, 16), DSBCAPS_GETCURRENTPOSITION2);
    EXPECT_EQ(bare->SetVolume(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(bare->SetPan(0), DSERR_CONTROLUNAVAIL);
    bare->Release();
}

} // namespace
