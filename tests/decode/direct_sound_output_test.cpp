/*
 * Tests CDirectSoundOutput against a scripted DirectSound layer whose clock only moves when a test
 * advances it. Each test opens the output on a small popup window with an auto-reset event and 60
 * notification positions. The first Write builds a 60-second ring sized from the format. Tests
 * then check ring bytes, play cursor, notifications, volume, pan and level through test hooks. The
 * hooks are reset before and after every test, so device outages, lost buffers and restore
 * refusals set by one test do not carry into the next.
 */
#include "decode/direct_sound_output.h"

#include "decode/audio_format.h"
#include "platform/dsound/dsound.h"
#include "platform/ui/window_api.h"
#include "platform/win32/sync.h"
#include "tests/support/qt_app.h"
#include "tests/support/sound_buffer_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds the PCM format for the given rate and channel count. The byte counts in the tests assume
// two bytes per mono sample, so 16000 Hz mono makes 32000 bytes per second.
WAVEFORMATEX SoundOutputPcm(DWORD rate, WORD channels = 1)
{
    WAVEFORMATEX format{};
    InitPcmFormat(&format, rate, channels);
    return format;
}

// Bytes 1, 2, 3, ... (never 0, so that a written byte is told from silence).
std::vector<BYTE> SoundOutputPattern(size_t length, BYTE seed = 1)
{
    return reelo::test::NonZeroBytes(length, seed);
}

// True when the first length bytes are all zero; a length of 0 gives true.
bool AllZero(const BYTE* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// 16000 samples × 2 bytes × 60 s = 1,920,000; at 32000 bytes per second each notification step of
// a 60-position ring is one second.
constexpr DWORD kRing16k = 1920000; // 60 s of 16000 Hz mono 16-bit

class DirectSoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        platform::dsound::ResetTestHooks();
        // With the manual clock the play cursor moves only in Advance, so the expected positions
        // below are exact.
        platform::dsound::SetManualClock(true);
        m_window = CreateWindowExA(0, "SoundOutputHost", "sound", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        // Auto-reset event: a successful zero-timeout wait also clears it, which
        // SixtyNotificationsMakeOnePerSecond relies on.
        m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_TRUE(m_output.Open(m_window, m_event, 60));
    }
    void TearDown() override
    {
        m_output.Close();
        CloseHandle(m_event);
        DestroyWindow(m_window);
        platform::dsound::ResetTestHooks();
    }

    // Fills the 16000 Hz ring from offset 0 with the pattern of the given length.
    void Fill16k(DWORD length, BYTE seed = 1)
    {
        std::vector<BYTE> bytes = SoundOutputPattern(length, seed);
        WAVEFORMATEX format = SoundOutputPcm(16000);
        ASSERT_TRUE(m_output.Write(bytes.data(), length, &format, 0));
    }
    // Multiplies in 64-bit arithmetic, so a long span such as 61000 ms cannot overflow a DWORD.
    static void Advance(DWORD milliseconds) { platform::dsound::AdvanceClock(milliseconds * 1000ull); }

    HWND m_window = nullptr;
    HANDLE m_event = nullptr;
    CDirectSoundOutput m_output;
};

TEST_F(DirectSoundOutputTest, FirstWriteCreatesASixtySecondRing)
{
    struct Case {
        const char* name;
        bool withEvent;
        DWORD flags;
        size_t positions;
    } cases[] = {
        {"with a notify event", true, 0x181C0, 60},
        {"without one", false, 0x180C0, 0},
    };
    // Each case reopens the already open output, and the size and buffer read as empty afterwards,
    // so Open drops any earlier ring.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_output.Open(m_window, c.withEvent ? m_event : nullptr, 60));
        EXPECT_EQ(m_output.GetBufferSize(), 0u);
        EXPECT_EQ(m_output.GetSoundBuffer(), nullptr);
        Fill16k(100);
        EXPECT_EQ(m_output.GetBufferSize(), kRing16k);
        EXPECT_EQ(m_output.GetLengthMs(), 60000u);
        LPDIRECTSOUNDBUFFER buffer = m_output.GetSoundBuffer();
        ASSERT_NE(buffer, nullptr);
        DSBCAPS caps{};
        caps.dwSize = sizeof(caps);
        ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
        // The expected flags differ between the two cases, so the event passed to Open changes how
        // the buffer is created.
        EXPECT_EQ(caps.dwFlags, c.flags);
        EXPECT_EQ(caps.dwBufferBytes, kRing16k);
        std::vector<DWORD> offsets = platform::dsound::GetNotificationOffsets(buffer);
        ASSERT_EQ(offsets.size(), c.positions);
        for (size_t i = 0; i < offsets.size(); ++i) {
            // 1,920,000 / 60 = 32000, so position i lies at i seconds.
            EXPECT_EQ(offsets[i], i * 32000u) << i;
        }
    }
}

TEST_F(DirectSoundOutputTest, NotificationStepIsAWholeNumberOfBlocks)
{
    // 44100 Hz stereo: 10,584,000 bytes; / 7 = 1,512,000 exactly; / 64 = 165,375, lowered to
    // 165,372 (4-byte blocks).
    struct Case {
        DWORD count;
        DWORD step;
    } cases[] = {{7, 1512000}, {64, 165372}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_TRUE(m_output.Open(m_window, m_event, c.count));
        WAVEFORMATEX format = SoundOutputPcm(44100, 2);
        // A null data pointer is accepted here. Only the ring's creation matters to this test.
        ASSERT_TRUE(m_output.Write(nullptr, 4, &format, 0));
        std::vector<DWORD> offsets = platform::dsound::GetNotificationOffsets(m_output.GetSoundBuffer());
        ASSERT_EQ(offsets.size(), c.count);
        EXPECT_EQ(offsets.back(), (c.count - 1) * c.step);
    }
}

TEST_F(DirectSoundOutputTest, NotificationCountIsBoundedByTheDeviceLimitAndTheRingsBlocks)
{
    // A count far beyond what a ring can hold gets DirectSound's limit of 100,000 positions, or one
    // per block of a smaller ring; the positions stay distinct and block-aligned.
    struct Case {
        const char* name;
        DWORD count;
        DWORD rate;
        size_t positions;
        DWORD step;
    } cases[] = {
        {"the largest count, 16000 Hz", 0xFFFFFFFFu, 16000, 100000, 18}, // 1,920,000 / 100,000 = 19.2
        {"a count above the ring's blocks, 1000 Hz", 1000000, 1000, 60000, 2},
        {"a count within both", 6000, 1000, 6000, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_output.Open(m_window, m_event, c.count));
        WAVEFORMATEX format = SoundOutputPcm(c.rate);
        // 2 bytes is one mono block, which is enough to make the ring. At 1000 Hz the ring is
        // 120,000 bytes, or 60,000 blocks.
        ASSERT_TRUE(m_output.Write(nullptr, 2, &format, 0));
        std::vector<DWORD> offsets = platform::dsound::GetNotificationOffsets(m_output.GetSoundBuffer());
        ASSERT_EQ(offsets.size(), c.positions);
        // Offset 1 is the step itself. The largest count yields 19.2, lowered to 18 because a
        // block is 2 bytes.
        EXPECT_EQ(offsets[1], c.step);
        EXPECT_EQ(offsets.back(), (c.positions - 1) * c.step);
    }
}

TEST_F(DirectSoundOutputTest, WritesWrapAtTheRingsEndAndAreCutToTheRing)
{
    Fill16k(2); // makes the ring
    WAVEFORMATEX format = SoundOutputPcm(16000);
    const std::vector<BYTE> ten = SoundOutputPattern(10, 40);
    // 10 bytes at ring − 4: four land at the end and six wrap to offsets 0..5.
    ASSERT_TRUE(m_output.Write(ten.data(), 10, &format, kRing16k - 4));
    std::vector<BYTE> ring = reelo::test::SoundBufferBytes(m_output.GetSoundBuffer());
    ASSERT_EQ(ring.size(), kRing16k);
    EXPECT_EQ(std::vector<BYTE>(ring.end() - 4, ring.end()), std::vector<BYTE>(ten.begin(), ten.begin() + 4));
    EXPECT_EQ(std::vector<BYTE>(ring.begin(), ring.begin() + 6),
              std::vector<BYTE>(ten.begin() + 4, ten.end()));
    // Offsets 6 up to ring − 4 are untouched by the wrapped write and stay silent.
    EXPECT_TRUE(AllZero(ring.data() + 6, kRing16k - 10));

    // Longer than the ring, starting at 10: the ring's worth is written, the rest dropped.
    const std::vector<BYTE> longer = SoundOutputPattern(kRing16k + 1000, 7);
    ASSERT_TRUE(m_output.Write(longer.data(), static_cast<DWORD>(longer.size()), &format, 10));
    ring = reelo::test::SoundBufferBytes(m_output.GetSoundBuffer());
    // Bytes 10..end take the first ring − 10 pattern bytes, and the wrap puts the next 10 at
    // offsets 0..9. The last 1000 bytes are dropped.
    EXPECT_TRUE(std::equal(ring.begin() + 10, ring.end(), longer.begin()));
    EXPECT_TRUE(std::equal(ring.begin(), ring.begin() + 10, longer.begin() + (kRing16k - 10)));

    // Silence (no data) is written the same way.
    ASSERT_TRUE(m_output.Write(nullptr, 8, &format, kRing16k - 2));
    ring = reelo::test::SoundBufferBytes(m_output.GetSoundBuffer());
    EXPECT_TRUE(AllZero(ring.data() + kRing16k - 2, 2));
    EXPECT_TRUE(AllZero(ring.data(), 6));
    // The 8 silent bytes end at offset 5, so offset 6 still holds the previous write.
    EXPECT_EQ(ring[6], longer[kRing16k - 10 + 6]);
}

TEST_F(DirectSoundOutputTest, OffsetsOutsideTheRingAreRefused)
{
    WAVEFORMATEX format = SoundOutputPcm(16000);
    const std::vector<BYTE> data = SoundOutputPattern(10);
    // Without a ring and without a format the write has nothing to size a buffer from, so it
    // fails.
    EXPECT_FALSE(m_output.Write(data.data(), 10, nullptr, 0)) << "no ring yet";
    Fill16k(kRing16k);
    const std::vector<BYTE> before = reelo::test::SoundBufferBytes(m_output.GetSoundBuffer());
    // Offsets equal to or past the ring's size are refused both for writing and for moving the
    // cursor, including the largest DWORD.
    for (DWORD offset : {kRing16k, kRing16k + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(offset);
        EXPECT_FALSE(m_output.Write(data.data(), 10, &format, offset));
        EXPECT_FALSE(m_output.SetPlayPosition(offset));
    }
    // 60000 ms is 1,920,000 bytes, exactly the ring's size, so it is out of range.
    EXPECT_FALSE(m_output.SetPlayPositionMs(60000));
    EXPECT_EQ(reelo::test::SoundBufferBytes(m_output.GetSoundBuffer()), before);
    EXPECT_EQ(m_output.GetPlayPosition(), 0u);

    EXPECT_TRUE(m_output.SetPlayPositionMs(1500));
    // 1500 ms × 32 bytes per ms = 48000.
    EXPECT_EQ(m_output.GetPlayPosition(), 48000u);
}

TEST_F(DirectSoundOutputTest, WithoutAWindowNoRingIsMade)
{
    // Open accepts a null window, but any later Write fails, so there is never a buffer to play.
    ASSERT_TRUE(m_output.Open(nullptr, m_event, 60));
    WAVEFORMATEX format = SoundOutputPcm(16000);
    const std::vector<BYTE> data = SoundOutputPattern(10);
    EXPECT_FALSE(m_output.Write(data.data(), 10, &format, 0));
    EXPECT_EQ(m_output.GetBufferSize(), 0u);
    EXPECT_FALSE(m_output.Play());
    EXPECT_FALSE(m_output.IsPlaying());
    EXPECT_EQ(m_output.GetPlayPosition(), 0u);

    platform::dsound::SetDeviceAvailable(false);
    // With the device marked unavailable even a valid window cannot open.
    EXPECT_FALSE(m_output.Open(m_window, m_event, 60));
}

TEST_F(DirectSoundOutputTest, NewFormatSilencesTheRingAndStartsFromItsStart)
{
    Fill16k(kRing16k);
    ASSERT_TRUE(m_output.Play());
    Advance(2000);
    // Two seconds at 32000 bytes per second.
    EXPECT_EQ(m_output.GetPlayPosition(), 64000u);

    WAVEFORMATEX format8k = SoundOutputPcm(8000);
    const std::vector<BYTE> data = SoundOutputPattern(100);
    // A different format rebuilds the ring at 8000 × 2 × 60 = 960,000 bytes. Playback stops, the
    // cursor returns to 0, and only the new 100 bytes at 1000..1099 are non-zero.
    ASSERT_TRUE(m_output.Write(data.data(), 100, &format8k, 1000));
    EXPECT_EQ(m_output.GetBufferSize(), 960000u);
    EXPECT_EQ(m_output.GetFormat().nSamplesPerSec, 8000u);
    EXPECT_FALSE(m_output.IsPlaying());
    EXPECT_EQ(m_output.GetPlayPosition(), 0u);
    std::vector<BYTE> ring = reelo::test::SoundBufferBytes(m_output.GetSoundBuffer());
    ASSERT_EQ(ring.size(), 960000u);
    EXPECT_TRUE(AllZero(ring.data(), 1000));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), ring.begin() + 1000));
    EXPECT_TRUE(AllZero(ring.data() + 1100, ring.size() - 1100));

    // The same format again keeps the ring.
    LPDIRECTSOUNDBUFFER buffer = m_output.GetSoundBuffer();
    ASSERT_TRUE(m_output.Write(data.data(), 100, &format8k, 5000));
    EXPECT_EQ(m_output.GetSoundBuffer(), buffer);
    // Writing at 5000 leaves offset 1000 as it was, which shows the ring was not rebuilt or
    // silenced.
    EXPECT_EQ(reelo::test::SoundBufferBytes(buffer)[1000], data[0]);
}

TEST_F(DirectSoundOutputTest, PlayResetAndStop)
{
    Fill16k(kRing16k);
    ASSERT_TRUE(m_output.SetPlayPosition(1000));
    // Reset returns false on a stopped buffer and does not rewind it.
    EXPECT_FALSE(m_output.Reset()) << "a stopped buffer is left alone";
    EXPECT_EQ(m_output.GetPlayPosition(), 1000u);
    EXPECT_FALSE(m_output.IsPlaying());

    ASSERT_TRUE(m_output.Play());
    EXPECT_TRUE(m_output.IsPlaying());
    Advance(1000);
    // It started at 1000 and 1000 ms adds 32000.
    EXPECT_EQ(m_output.GetPlayPosition(), 33000u);
    EXPECT_TRUE(m_output.Play()) << "playing already";
    EXPECT_EQ(m_output.GetPlayPosition(), 33000u) << "not restarted";
    Advance(500);
    // 500 ms adds 16000 to 33000, which shows the second Play neither rewound nor restarted.
    EXPECT_EQ(m_output.GetPlayPosition(), 49000u);

    EXPECT_TRUE(m_output.Reset());
    EXPECT_FALSE(m_output.IsPlaying());
    EXPECT_EQ(m_output.GetPlayPosition(), 0u);

    ASSERT_TRUE(m_output.Play());
    Advance(61000); // past the ring's end: it loops
    EXPECT_TRUE(m_output.IsPlaying());
    // 61 s × 32000 = 1,952,000, which wraps past 1,920,000 to 32000.
    EXPECT_EQ(m_output.GetPlayPosition(), 32000u);
    EXPECT_TRUE(m_output.Stop());
    Advance(1000);
    // After Stop the clock moves but the cursor does not.
    EXPECT_EQ(m_output.GetPlayPosition(), 32000u);
}

TEST_F(DirectSoundOutputTest, LostBufferGetsTheWholeShadowRingBack)
{
    struct Case {
        const char* name;
        bool byPlay; // restored by Play, else by the next write
        // Number of times the hook refuses a restore before letting it succeed.
        DWORD restoreFailures;
    } cases[] = {
        {"play", true, 0},
        {"play after refusals", true, 2},
        {"write", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seeds are 1, 3 and 2, one per case, so the restored bytes cannot match the previous
        // case's fill by chance.
        Fill16k(kRing16k, static_cast<BYTE>(c.restoreFailures + (c.byPlay ? 1 : 2)));
        const std::vector<BYTE> written = reelo::test::SoundBufferBytes(m_output.GetSoundBuffer());
        ASSERT_TRUE(m_output.Play());
        platform::dsound::LoseAllBuffers();
        EXPECT_FALSE(m_output.IsPlaying());
        // While the buffer is lost, reading it yields no bytes at all.
        EXPECT_TRUE(reelo::test::SoundBufferBytes(m_output.GetSoundBuffer()).empty())
            << "a lost buffer cannot be locked";
        platform::dsound::SetRestoreFailures(c.restoreFailures);
        std::vector<BYTE> expected = written;
        if (c.byPlay) {
            ASSERT_TRUE(m_output.Play());
            EXPECT_TRUE(m_output.IsPlaying());
        } else {
            WAVEFORMATEX format = SoundOutputPcm(16000);
            const BYTE two[2] = {0, 0};
            // The write restores the whole ring from the kept copy and then applies its own two
            // bytes, so only offsets 500 and 501 differ from the earlier fill.
            ASSERT_TRUE(m_output.Write(two, 2, &format, 500));
            expected[500] = 0;
            expected[501] = 0;
        }
        EXPECT_TRUE(reelo::test::SoundBufferBytes(m_output.GetSoundBuffer()) == expected);
        // Stops and rewinds so the next case begins with a stopped buffer at offset 0.
        m_output.Reset();
    }
}

TEST_F(DirectSoundOutputTest, SixtyNotificationsMakeOnePerSecond)
{
    Fill16k(kRing16k);
    ASSERT_TRUE(m_output.Play());
    for (int second = 1; second <= 3; ++second) {
        SCOPED_TRACE(second);
        // At 999 ms the next one-second position has not been passed. The event is checked after
        // settling, and a timeout is expected.
        Advance(999);
        platform::dsound::SettleNotifications();
        EXPECT_EQ(WaitForSingleObject(m_event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        Advance(1);
        platform::dsound::SettleNotifications();
        // Crossing the position signals the event. The successful wait clears it again for the
        // next second.
        EXPECT_EQ(WaitForSingleObject(m_event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    }
}

TEST_F(DirectSoundOutputTest, VolumeIsClampedAndKeptForTheNextBuffer)
{
    // Volume is accepted before any buffer exists and is applied once the ring is made, clamped
    // here to −10000.
    EXPECT_TRUE(m_output.SetVolume(-20000));
    // Pan fails while there is no buffer.
    EXPECT_FALSE(m_output.SetPan(0)) << "no buffer yet";
    Fill16k(100);
    LONG value = 1;
    ASSERT_EQ(m_output.GetSoundBuffer()->GetVolume(&value), DS_OK);
    EXPECT_EQ(value, -10000);
    EXPECT_TRUE(m_output.SetVolume(300));
    ASSERT_EQ(m_output.GetSoundBuffer()->GetVolume(&value), DS_OK);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(m_output.SetVolume(-1234));
    WAVEFORMATEX format8k = SoundOutputPcm(8000);
    // The new format makes a new buffer, which receives the stored volume.
    ASSERT_TRUE(m_output.Write(nullptr, 2, &format8k, 0));
    ASSERT_EQ(m_output.GetSoundBuffer()->GetVolume(&value), DS_OK);
    EXPECT_EQ(value, -1234) << "applied to the new buffer";

    EXPECT_TRUE(m_output.SetPan(99999));
    ASSERT_EQ(m_output.GetSoundBuffer()->GetPan(&value), DS_OK);
    // 99999 is clamped to 10000.
    EXPECT_EQ(value, 10000);
}

TEST_F(DirectSoundOutputTest, LevelOfTheNextTenthOfASecond)
{
    // Samples of +-16384 (half scale): 8 sixteenths, 50 after scaling.
    std::vector<short> samples(kRing16k / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Alternating signs give full-level blocks with no DC offset.
        samples[i] = (i % 2 == 0) ? 16384 : -16384;
    }
    WAVEFORMATEX format = SoundOutputPcm(16000);
    ASSERT_TRUE(m_output.Write(reinterpret_cast<const BYTE*>(samples.data()), kRing16k, &format, 0));
    EXPECT_EQ(m_output.GetLevel(), 0) << "not playing";
    ASSERT_TRUE(m_output.Play());
    // The output is playing but reports 0 with the cursor at offset 0.
    EXPECT_EQ(m_output.GetLevel(), 0) << "cursor at 0";
    Advance(1000);
    EXPECT_EQ(m_output.GetLevel(), 50);
    // Silence over the first half of the span: sqrt(1/2) of the level, 35.36, truncated.
    ASSERT_TRUE(m_output.Write(nullptr, 1600, &format, 32000));
    EXPECT_EQ(m_output.GetLevel(), 35);
    // Near the ring's end the span is cut there.
    ASSERT_TRUE(m_output.SetPlayPosition(kRing16k - 2));
    // Only 2 bytes remain before the end. They hold one full-level sample, so the level is 50
    // again.
    EXPECT_EQ(m_output.GetLevel(), 50);
}

TEST_F(DirectSoundOutputTest, SilenceZeroesTheRing)
{
    Fill16k(kRing16k);
    // Overwrites all 1,920,000 pattern bytes with zeros.
    EXPECT_TRUE(m_output.Silence());
    std::vector<BYTE> ring = reelo::test::SoundBufferBytes(m_output.GetSoundBuffer());
    ASSERT_EQ(ring.size(), kRing16k);
    EXPECT_TRUE(AllZero(ring.data(), ring.size()));
}

} // namespace
