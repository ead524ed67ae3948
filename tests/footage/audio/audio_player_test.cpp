#include "footage/audio/audio_player.h"

#include "core/checksum.h"
#include "decode/audio_format.h"
#include "footage/audio/audio_index_loader.h"
#include "platform/dsound/dsound.h"
#include "platform/ui/window_api.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/audio_index_writers.h"
#include "tests/support/footage_audio_host_test.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/mpeg_audio_clips.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/sound_buffer_bytes.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace audio_player_test {

const CDateTimeMs kT0(2024, 3, 5, 10, 20, 30, 0);

// Clip bytes that are never 0, so that a clip in the ring is told from silence.
std::vector<BYTE> ClipBytes(size_t length, size_t seed)
{
    return reelo::test::NonZeroBytes(length, seed, 3, 17);
}

std::vector<BYTE> Slice(const std::vector<BYTE>& bytes, size_t from, size_t count)
{
    return std::vector<BYTE>(bytes.begin() + static_cast<ptrdiff_t>(from),
                             bytes.begin() + static_cast<ptrdiff_t>(from + count));
}

bool IsSilent(const std::vector<BYTE>& bytes, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// What the sound buffer of the player's ring holds.
std::vector<BYTE> RingBytes(CAudioPlayer& player)
{
    return reelo::test::SoundBufferBytes(player.GetOutput().GetSoundBuffer());
}

// Appends the entry and widens the index's first and last time to it.
void AddEntry(CAudioIndex& index, const CAudioClipEntry& entry)
{
    const LONG n = index.GetCount();
    *index.GetEntry(n) = entry;
    index.SetCount(n + 1);
    if (n == 0 || entry.m_start < index.GetFirstTime()) {
        index.SetFirstTime(entry.m_start);
    }
    if (n == 0 || entry.m_end > index.GetLastTime()) {
        index.SetLastTime(entry.m_end);
    }
}

// An entry for the bytes at offset: PCM (codec 0) or another codec, with the bytes' checksum.
CAudioClipEntry EntryFor(const std::vector<BYTE>& bytes, ULONGLONG offset, const CDateTimeMs& start,
                         int lengthMs, DWORD rate, DWORD codec = 0)
{
    CAudioClipEntry entry(start);
    entry.m_end = start.AddMs(lengthMs);
    entry.m_dwSampleRate = rate;
    entry.m_dwCodec = codec;
    entry.m_qwOffset = offset;
    entry.m_dwSize = static_cast<DWORD>(bytes.size());
    entry.m_dwPcmLength = static_cast<DWORD>(bytes.size());
    entry.m_dwChecksum = static_cast<DWORD>(ByteSum(bytes.data(), bytes.size()));
    return entry;
}

// A data file of clips stored one after another from offset 100 (file positions, as in footage),
// and the index over them.
struct ClipSource {
    std::string path;
    std::vector<BYTE> file;
    std::vector<std::vector<BYTE>> clips;
    std::unique_ptr<CAudioIndex> index = std::make_unique<CAudioIndex>();

    // A PCM clip of 8000 Hz mono lasting lengthMs from start.
    CAudioClipEntry& AddPcm(const CDateTimeMs& start, int lengthMs, DWORD rate = 8000)
    {
        return Add(ClipBytes(static_cast<size_t>(lengthMs) * rate * 2 / 1000, clips.size()), start, lengthMs,
                   rate);
    }
    // count clips of one second each, back to back from kT0.
    void AddSecondClips(int count)
    {
        for (int i = 0; i < count; ++i) {
            AddPcm(kT0.AddMs(i * 1000), 1000);
        }
    }
    CAudioClipEntry& Add(const std::vector<BYTE>& bytes, const CDateTimeMs& start, int lengthMs, DWORD rate,
                         DWORD codec = 0)
    {
        if (file.empty()) {
            file.assign(100, 0xEE);
        }
        const ULONGLONG offset = file.size();
        file.insert(file.end(), bytes.begin(), bytes.end());
        clips.push_back(bytes);
        AddEntry(*index, EntryFor(bytes, offset, start, lengthMs, rate, codec));
        return *index->GetEntry(index->GetCount() - 1);
    }
    void Write()
    {
        path = reelo::test::UniqueScratchSubfolder("player-") + "/clips.bin";
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, file));
    }
};

// The sound device runs on the manual clock; the registry is empty for each test (no recorder
// audio paths unless a test adds them).
class AudioPlayerTest : public reelo::test::AudioHostTest {
protected:
    std::unique_ptr<CAudioPlayer> MakePlayer() { return MakeHostedPlayer(); }

    // A player reading the source as a fixed source (mode 1) with the source's index.
    std::unique_ptr<CAudioPlayer> MakeFixedPlayer(ClipSource& source)
    {
        auto player = MakePlayer();
        player->SetIndex(source.index.get());
        EXPECT_TRUE(player->Open(source.path.c_str(), 1));
        return player;
    }

    void AddAudioDestination(const std::string& name, const std::string& path)
    {
        const std::string key = std::string("SOFTWARE\\QRD Tech\\Novik DVR\\Destinations\\") + name;
        const DWORD audio = 1;
        SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Type", REG_DWORD,
                    std::string(reinterpret_cast<const char*>(&audio), sizeof(audio)));
        SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Path", REG_SZ, path + std::string(1, '\0'));
    }
};

// A wave container of the recorder's audio folder: a 44-byte WAV header, then the clip's bytes, and
// its "Mem File" clip index in the Index folder beside it. The clip is 16000 Hz PCM.
void WriteWaveContainer(const std::string& folder, const std::string& name, const CDateTimeMs& clipStart,
                        int clipMs, const CDateTimeMs& lastTime, const std::vector<BYTE>& clip)
{
    std::vector<BYTE> file(44, 0x77);
    file.insert(file.end(), clip.begin(), clip.end());
    std::filesystem::create_directories(folder + "/Index");
    ASSERT_TRUE(reelo::test::WriteBytesToFile(folder + "/" + name + ".wav", file));
    reelo::test::MemFileContents contents;
    contents.first = clipStart;
    contents.last = lastTime;
    contents.entries.push_back(EntryFor(clip, 0, clipStart, clipMs, 16000));
    ASSERT_TRUE(reelo::test::WriteBytesToFile(folder + "/Index/" + name + ".Idx",
                                              reelo::test::BuildMemFileImage(contents)));
}

bool EndsWithNoCase(const CString& text, const std::string& suffix)
{
    const std::string s = text.ToStdString();
    if (s.size() < suffix.size()) {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

TEST_F(AudioPlayerTest, PlayInsideAClipDecodesTheWholeClipAndPlacesTheCursorOnTheMoment)
{
    ClipSource source;
    source.AddSecondClips(3);
    source.Write();
    auto player = MakeFixedPlayer(source);

    // 1.5 s in: clip 1 whole, clip 2, then silence up to 10:20:42.000 (the time + 10,999 ms with
    // its milliseconds dropped); 8000 Hz mono is 16 bytes a millisecond.
    const CDateTimeMs at = kT0.AddMs(1500);
    ASSERT_TRUE(player->Play(1, &at));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(player->GetChannel(), 1);
    const WAVEFORMATEX format = player->GetOutputFormat();
    EXPECT_EQ(format.nSamplesPerSec, 8000u);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(player->GetOutput().GetBufferSize(), 960000u);
    EXPECT_EQ(player->GetRestartTime(), at);
    EXPECT_EQ(player->GetFillTime(), kT0.AddMs(12000));
    EXPECT_EQ(player->GetWriteOffset(), 32000u + 9 * 16000u);

    const std::vector<BYTE> ring = RingBytes(*player);
    ASSERT_EQ(ring.size(), 960000u);
    EXPECT_EQ(Slice(ring, 0, 16000), source.clips[1]);
    EXPECT_EQ(Slice(ring, 16000, 16000), source.clips[2]);
    EXPECT_TRUE(IsSilent(ring, 32000, 9 * 16000));

    // The cursor lies half a second into clip 1, and that moment is what is heard.
    EXPECT_EQ(player->GetOutput().GetPlayPosition(), 8000u);
    EXPECT_EQ(player->GetPlayTime(), at);
}

TEST_F(AudioPlayerTest, RequestsWithinTheRunContinueFillingOthersRestart)
{
    // Silence only (an empty index), at the initial 16000 Hz mono: 32 bytes a millisecond, a ring
    // of 1,920,000 bytes. Requests every 9 s from kT0 extend the run to kT0 + 9k + 10 s.
    struct Case {
        const char* name;
        int buildUps; // requests kT0, kT0 + 9 s, ... made first
        LONGLONG requestMs;
        bool restarts;
    } cases[] = {
        {"30 s before the fill time", 9, 52000, false},
        {"70 s before the fill time", 9, 12000, true},
        {"exactly 60 s before the fill time", 9, 22000, true},
        {"59.999 s before the fill time", 9, 22001, false},
        {"at the fill time", 9, 82000, true},
        {"within 60 s but before the run's start", 2, -1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipSource source;
        source.Write();
        auto player = MakeFixedPlayer(source);
        for (int k = 0; k < c.buildUps; ++k) {
            const CDateTimeMs t = kT0.AddMs(9000 * k);
            player->FillBuffer(&t, FALSE);
        }
        const CDateTimeMs fillTime = kT0.AddMs(9000 * (c.buildUps - 1) + 10000);
        ASSERT_EQ(player->GetFillTime(), fillTime);
        ASSERT_EQ(player->GetRestartTime(), kT0);
        const DWORD writeOffset = player->GetWriteOffset();
        ASSERT_EQ(writeOffset, static_cast<DWORD>((fillTime.DiffMs(kT0, false) * 32) % 1920000));

        const CDateTimeMs request = kT0.AddMs64(c.requestMs);
        player->SetChannel(2, &request);
        if (c.restarts) {
            EXPECT_EQ(player->GetRestartTime(), request);
            CDateTimeMs end = request.AddMs(10999);
            end.SetMilliseconds(0);
            EXPECT_EQ(player->GetFillTime(), end);
            EXPECT_EQ(player->GetWriteOffset(),
                      static_cast<DWORD>((writeOffset + end.DiffMs(request, false) * 32) % 1920000));
        } else {
            // Nothing new to fill: the run and the ring stay, only the cursor moves.
            EXPECT_EQ(player->GetRestartTime(), kT0);
            EXPECT_EQ(player->GetFillTime(), fillTime);
            EXPECT_EQ(player->GetWriteOffset(), writeOffset);
        }
        EXPECT_EQ(player->GetPlayTime(), request);
    }
}

TEST_F(AudioPlayerTest, ClipsThatCannotBeReadOrDecodedBecomeSilenceOfTheirLength)
{
    // Two good clips, then the damaged one from kT0 + 2 s; a play request at kT0 fills to kT0 + 10 s.
    struct Case {
        const char* name;
        DWORD codec;
        int damage; // 0 checksum, 1 offset past the file, 2 larger than the read buffer,
                    // 3 garbage for the codec, 4 PCM length beyond the staging buffer
        DWORD pcmLength;
        WORD channelsAfter;
        DWORD writeOffset;
        DWORD fillAdvanceMs; // fill time - kT0
    } cases[] = {
        {"a wrong checksum", 0, 0, 16000, 1, 32000 + 16000 + 7 * 16000, 10000},
        {"a clip past the end of the file", 0, 1, 16000, 1, 32000 + 16000 + 7 * 16000, 10000},
        {"a clip larger than the read buffer", 0, 2, 16000, 1, 32000 + 16000 + 7 * 16000, 10000},
        // A failed MPEG audio clip also makes the output stereo: the silence behind it counts 32
        // bytes a millisecond, and the ring is made again for the new format.
        {"MPEG audio that does not decode", kAudioCodecMpeg, 3, 16000, 2, 32000 + 16000 + 7 * 32000, 10000},
        {"MPEG audio larger than the read buffer", kAudioCodecMpeg, 2, 16000, 2, 32000 + 16000 + 7 * 32000,
         10000},
        // Its silence is cut at the staging buffer's end (5,292,000 bytes), where the fill ends.
        {"a PCM length beyond the staging buffer", 0, 4, 6000000, 1, 5292000 % 960000, 2000 + 5260000 / 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipSource source;
        source.AddPcm(kT0, 1000);
        source.AddPcm(kT0.AddMs(1000), 1000);
        CAudioClipEntry& bad = source.Add(ClipBytes(16000, 9), kT0.AddMs(2000), 1000, 8000, c.codec);
        bad.m_dwPcmLength = c.pcmLength;
        switch (c.damage) {
        case 0:
            bad.m_dwChecksum += 1;
            break;
        case 1:
            bad.m_qwOffset = 10000000;
            break;
        case 2:
            bad.m_dwSize = CAudioPlayer::kBufferSize + 1;
            break;
        default:
            break;
        }
        source.Write();
        auto player = MakeFixedPlayer(source);
        ASSERT_TRUE(player->Play(1, &kT0));

        const WAVEFORMATEX format = player->GetOutputFormat();
        EXPECT_EQ(format.nChannels, c.channelsAfter);
        EXPECT_EQ(format.nSamplesPerSec, 8000u);
        EXPECT_EQ(player->GetWriteOffset(), c.writeOffset);
        EXPECT_EQ(player->GetFillTime(), kT0.AddMs(c.fillAdvanceMs));
        const std::vector<BYTE> ring = RingBytes(*player);
        ASSERT_GE(ring.size(), 48000u);
        // The good clips as staged (a new format's ring is made and silenced first), then silence.
        EXPECT_EQ(Slice(ring, 0, 16000), source.clips[0]);
        EXPECT_EQ(Slice(ring, 16000, 16000), source.clips[1]);
        EXPECT_TRUE(IsSilent(ring, 32000, std::min<size_t>(ring.size(), c.writeOffset) - 32000));
    }
}

TEST_F(AudioPlayerTest, MpegClipsAreCompletedFromTheBytesBehindThem)
{
    const std::vector<BYTE> stream = reelo::test::EncodeRecorderMp2(20);
    if (stream.empty()) {
        GTEST_SKIP() << "libavcodec has no mp2 encoder";
    }
    const size_t frame = reelo::test::kRecorderMp2FrameLength;
    const size_t pcm = reelo::test::kRecorderMp2FramePcmBytes;
    // Packets of 1000 payload bytes; clip 0 is 5 packets, ending inside frame 8 (5,000 bytes of
    // frames): that frame is completed from clip 1's first packet. Clip 1 is the rest.
    const std::vector<BYTE> packed = reelo::test::PackAudioPes(stream, 1000);
    const size_t clip0 = 5 * (1000 + 16);
    const size_t framesInClip0 = (5000 + frame - 1) / frame; // 9
    const size_t frames = stream.size() / frame;

    ClipSource source;
    // MPEG audio entries of one index lie 1001 ms apart.
    source.Add(Slice(packed, 0, clip0), kT0, 1001, 48000, kAudioCodecMpeg).m_dwPcmLength =
        framesInClip0 * pcm;
    source.Add(Slice(packed, clip0, packed.size() - clip0), kT0.AddMs(1001), 1001, 48000, kAudioCodecMpeg)
        .m_dwPcmLength = (frames - framesInClip0) * pcm;
    source.Write();
    auto player = MakeFixedPlayer(source);
    ASSERT_TRUE(player->Play(1, &kT0));

    const WAVEFORMATEX format = player->GetOutputFormat();
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.nChannels, 2);
    // Every frame once, in order: the two clips' PCM back to back, then silence from kT0 + 2,002 ms
    // to kT0 + 10 s at 192 bytes a millisecond.
    EXPECT_EQ(player->GetWriteOffset(), frames * pcm + 7998 * 192);
    const std::vector<BYTE> ring = RingBytes(*player);
    ASSERT_GE(ring.size(), frames * pcm);
    const std::vector<int16_t> reference = reelo::test::DecodeMp2WithLibavcodec(stream);
    ASSERT_EQ(reference.size() * 2, frames * pcm);
    int worst = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        int16_t ours = 0;
        std::memcpy(&ours, ring.data() + 2 * i, 2);
        worst = std::max(worst, std::abs(ours - reference[i]));
    }
    EXPECT_LE(worst, 1); // the two decoders round their synthesis differently
}

TEST_F(AudioPlayerTest, ClipStartNearAnswersUpTo999MillisecondsIntoAClip)
{
    CAudioIndex index;
    CAudioClipEntry first(kT0.AddMs(5000));
    first.m_end = kT0.AddMs(7000);
    AddEntry(index, first);
    CAudioClipEntry second(kT0.AddMs(7000));
    second.m_end = kT0.AddMs(8000);
    AddEntry(index, second);

    auto player = MakePlayer();
    EXPECT_TRUE(player->GetClipStartNear(kT0).IsEmpty()); // its own index is empty
    player->SetIndex(&index);
    EXPECT_EQ(player->GetIndex(), &index);
    struct Case {
        int atMs;
        int startMs; // -1: empty
        LONG clip;
    } cases[] = {
        {5000, 5000, 0},
        {5999, 5000, 0},
        {6000, -1, 0},
        {6999, -1, 0},
        {7000, 7000, 1},
        {7999, 7000, 1},
        // Before the first clip: its start, as the clip that FindAudioClipAt gives.
        {1000, 5000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atMs);
        const CDateTimeMs near = player->GetClipStartNear(kT0.AddMs(c.atMs));
        if (c.startMs < 0) {
            EXPECT_TRUE(near.IsEmpty());
        } else {
            EXPECT_EQ(near, kT0.AddMs(c.startMs));
        }
        EXPECT_EQ(player->FindClip(kT0.AddMs(c.atMs)), c.clip);
    }
    // Back to an index of its own.
    player->SetIndex(nullptr);
    EXPECT_NE(player->GetIndex(), &index);
    EXPECT_EQ(player->GetIndex()->GetCount(), 0);
}

TEST_F(AudioPlayerTest, FolderModePicksTheLatestFileOfTheMinuteAcrossTheAudioPaths)
{
    // <root>\20240305\13\<channel 2 digits><minute><second>....wav
    const reelo::test::DriveFolder root1 = reelo::test::FreshDriveFolderForTest("audio1");
    const reelo::test::DriveFolder root2 = reelo::test::FreshDriveFolderForTest("audio2");
    const std::string hour1 = root1.native + "/20240305/13";
    const std::string hour2 = root2.native + "/20240305/13";
    const CDateTimeMs minute(2024, 3, 5, 13, 7, 0, 0);
    const std::vector<BYTE> clip = ClipBytes(32000, 1);
    WriteWaveContainer(hour1, "030715", minute.AddMs(15000), 1000, minute.AddMs(45000), clip);
    WriteWaveContainer(hour1, "030745", minute.AddMs(45000), 1000, minute.AddMs(75000), clip);
    std::filesystem::create_directories(hour1 + "/030725.wav"); // a folder, not a file
    WriteWaveContainer(hour1, "040720", minute.AddMs(20000), 1000, minute.AddMs(50000), clip);
    WriteWaveContainer(hour1, "050700", minute, 1000, minute.AddMs(10000), clip); // ends before 13:07:30
    WriteWaveContainer(hour2, "040722", minute.AddMs(22000), 1000, minute.AddMs(52000), clip);
    AddAudioDestination("A1", root1.windows);
    AddAudioDestination("A2", root2.windows);

    struct Case {
        LONG channel;
        int secondOfMinute;
        const char* expected; // "" for none
    } cases[] = {
        {3, 30, "\\20240305\\13\\030715.wav"}, // 45 lies after 30; 25 is a folder
        {3, 50, "\\20240305\\13\\030745.wav"},
        {3, 10, ""},                           // no file starts by 13:07:10
        {4, 30, "\\20240305\\13\\040722.wav"}, // the later second wins, across the roots
        {5, 30, ""},                           // its index ends before the time
        {6, 30, ""},                           // no file of the channel
    };
    auto player = MakePlayer();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " second " << c.secondOfMinute);
        const CString found = player->FindWaveFile(minute.AddMs(c.secondOfMinute * 1000), c.channel);
        if (c.expected[0] == '\0') {
            EXPECT_TRUE(found.IsEmpty()) << found.ToStdString();
        } else {
            EXPECT_TRUE(EndsWithNoCase(found, c.expected)) << found.ToStdString();
            EXPECT_EQ(player->GetMode(), 0u);
            EXPECT_EQ(player->GetIndex()->GetCount(), 1);
        }
    }
}

TEST_F(AudioPlayerTest, FolderModeFillsAMinuteWithoutAFileWithSilenceAndSearchesAgainAtTheNext)
{
    const reelo::test::DriveFolder root = reelo::test::FreshDriveFolderForTest("audio");
    const CDateTimeMs minute8(2024, 3, 5, 13, 8, 0, 0);
    const std::vector<BYTE> clip = ClipBytes(32000, 4); // 1 s of 16000 Hz mono
    WriteWaveContainer(root.native + "/20240305/13", "030800", minute8, 1000, minute8.AddMs(30000), clip);
    AddAudioDestination("A", root.windows);

    auto player = MakePlayer();
    ASSERT_EQ(player->GetMode(), 0u);
    // From 13:07:55 to 13:08:05: silence to the minute, the clip, silence; 32 bytes a millisecond.
    const CDateTimeMs at = minute8.AddMs(-5000);
    ASSERT_TRUE(player->Play(3, &at));
    EXPECT_TRUE(EndsWithNoCase(player->GetCurrentFile(), "\\20240305\\13\\030800.wav"));
    EXPECT_EQ(player->GetWriteOffset(), 160000u + 32000u + 128000u);
    EXPECT_EQ(player->GetFillTime(), minute8.AddMs(5000));
    const std::vector<BYTE> ring = RingBytes(*player);
    ASSERT_GE(ring.size(), 320000u);
    EXPECT_TRUE(IsSilent(ring, 0, 160000));
    EXPECT_EQ(Slice(ring, 160000, 32000), clip);
    EXPECT_TRUE(IsSilent(ring, 192000, 128000));
    EXPECT_EQ(player->GetPlayTime(), at);

    // Reset forgets the folder-mode file with the fill.
    player->Reset();
    EXPECT_TRUE(player->GetCurrentFile().IsEmpty());
    EXPECT_TRUE(player->GetPlayTime().IsEmpty());
    EXPECT_EQ(player->GetWriteOffset(), 0u);
}

TEST_F(AudioPlayerTest, PlaysTheEmbeddedAudioOfAFootageFileInStepWithTheClock)
{
    // Four 1 s clips of 8000 Hz mono PCM (16,000 bytes each) embedded in an export file.
    reelo::test::FootageFixtureOptions options;
    options.withAudio = true;
    const std::string path = reelo::test::UniqueScratchSubfolder("embedded-") + "/export.mlhf";
    const reelo::test::FootageFixture fixture = reelo::test::MakeMlhfFootage(path, options);
    ASSERT_TRUE(fixture.ok);
    ASSERT_EQ(fixture.audioClips.size(), 4u);

    CAudioIndex index;
    SourceChannelInfo channel;
    CAudioIndexLoader loader;
    ASSERT_TRUE(loader.ReadAudioSettings(path.c_str(), &channel, 0, 0));
    ASSERT_TRUE(loader.Load(path.c_str(), &index, &channel, nullptr));
    ASSERT_EQ(index.GetCount(), 4);

    auto player = MakePlayer();
    player->SetIndex(&index);
    ASSERT_TRUE(player->Open(path.c_str(), 1));
    const CDateTimeMs start = fixture.audioClips[0].start;
    ASSERT_TRUE(player->Play(1, &start));

    // The clips' PCM from the ring's start, silence behind them to start + 10 s.
    std::vector<BYTE> ring = RingBytes(*player);
    ASSERT_EQ(ring.size(), 960000u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Slice(ring, i * 16000, 16000), fixture.audioClips[i].bytes) << i;
    }
    EXPECT_TRUE(IsSilent(ring, 64000, 6 * 16000));
    EXPECT_EQ(player->GetWriteOffset(), 160000u);
    EXPECT_EQ(player->GetPlayTime(), start);

    // Each second of the clock moves the cursor by a second of audio; the ring's notification
    // wakes the player's thread, which fills one more second ahead.
    for (int second = 1; second <= 3; ++second) {
        SCOPED_TRACE(second);
        platform::dsound::AdvanceClock(1000000);
        platform::dsound::SettleNotifications();
        EXPECT_EQ(player->GetOutput().GetPlayPosition(), static_cast<DWORD>(second * 16000));
        EXPECT_EQ(player->GetPlayTime(), start.AddMs(second * 1000));
        const DWORD expected = 160000u + static_cast<DWORD>(second) * 16000u;
        EXPECT_TRUE(reelo::test::PumpUntil([&] { return player->GetWriteOffset() == expected; }))
            << player->GetWriteOffset();
        EXPECT_EQ(player->GetFillTime(), start.AddMs(10000 + second * 1000));
    }
    ring = RingBytes(*player);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Slice(ring, i * 16000, 16000), fixture.audioClips[i].bytes) << i;
    }
    EXPECT_TRUE(IsSilent(ring, 64000, 160000 + 3 * 16000 - 64000));
    EXPECT_TRUE(player->IsPlaying());
    player->Stop();
    EXPECT_FALSE(player->IsPlaying());
}

TEST_F(AudioPlayerTest, FillsWhileALoaderGrowsTheIndex)
{
    // Another thread appends clips to the index the player reads (each append may move the entry
    // array); the player copies entries under the index's lock, so the sanitizer build sees no
    // access to a freed array.
    ClipSource source;
    source.AddSecondClips(4);
    source.Write();
    auto player = MakeFixedPlayer(source);

    std::atomic<bool> done{false};
    std::thread loader([&] {
        CAudioIndex more;
        for (int round = 0; round < 200 && !done; ++round) {
            more.Reset();
            CAudioClipEntry entry(kT0.AddMs(100000 + round * 1000));
            entry.m_end = kT0.AddMs(100000 + round * 1000 + 1000);
            AddEntry(more, entry);
            source.index->Append(more);
        }
    });
    for (int i = 0; i < 100; ++i) {
        const CDateTimeMs t = kT0.AddMs((i % 4) * 1000);
        player->SetChannel(1, &t);
    }
    done = true;
    loader.join();
    const std::vector<BYTE> ring = RingBytes(*player);
    ASSERT_GE(ring.size(), 16000u);
    EXPECT_GE(source.index->GetCount(), 4);
}

TEST_F(AudioPlayerTest, AFixedSourceStaysInUseOutsideItsClips)
{
    // Footage with embedded audio is a fixed source: a request before its first clip gets silence
    // up to the clip and then the clip, and the source is still in use for a request after its last
    // clip. The clips are 16000 Hz mono, the player's initial format: 32 bytes a millisecond.
    ClipSource source;
    source.AddPcm(kT0.AddMs(2000), 1000, 16000);
    source.AddPcm(kT0.AddMs(3000), 1000, 16000);
    source.Write();
    auto player = MakeFixedPlayer(source);
    ASSERT_TRUE(player->Play(1, &kT0));
    EXPECT_EQ(player->GetWriteOffset(), 320000u);
    std::vector<BYTE> ring = RingBytes(*player);
    ASSERT_EQ(ring.size(), 1920000u);
    EXPECT_TRUE(IsSilent(ring, 0, 64000));
    EXPECT_EQ(Slice(ring, 64000, 32000), source.clips[0]);
    EXPECT_EQ(Slice(ring, 96000, 32000), source.clips[1]);
    EXPECT_TRUE(IsSilent(ring, 128000, 192000));
    EXPECT_STREQ(player->GetCurrentFile(), source.path.c_str());

    // 30 s later (a new run, past the last clip: 10 s of silence), then back to the first clip.
    const CDateTimeMs later = kT0.AddMs(30000);
    player->SetChannel(1, &later);
    EXPECT_EQ(player->GetWriteOffset(), 640000u);
    EXPECT_STREQ(player->GetCurrentFile(), source.path.c_str());
    const CDateTimeMs back = kT0.AddMs(2000);
    player->SetChannel(1, &back);
    EXPECT_EQ(player->GetWriteOffset(), 640000u + 64000u + 8 * 32000u);
    ring = RingBytes(*player);
    EXPECT_EQ(Slice(ring, 640000, 32000), source.clips[0]);
    EXPECT_EQ(Slice(ring, 672000, 32000), source.clips[1]);
    EXPECT_EQ(player->GetPlayTime(), back);
}

TEST_F(AudioPlayerTest, ADecodeShorterThanThePcmLengthEndsInSilence)
{
    // Clip B stores 8,000 bytes but takes a PCM length of 16,000: the second half of its place is
    // silence, not what an earlier fill left in the staging buffer (clip A).
    ClipSource source;
    source.AddPcm(kT0, 1000);
    source.Add(ClipBytes(8000, 5), kT0.AddMs(20000), 1000, 8000).m_dwPcmLength = 16000;
    source.Write();
    auto player = MakeFixedPlayer(source);
    ASSERT_TRUE(player->Play(1, &kT0));
    const DWORD first = player->GetWriteOffset();
    ASSERT_EQ(first, 160000u);
    const CDateTimeMs at = kT0.AddMs(20000);
    player->SetChannel(1, &at);
    EXPECT_EQ(player->GetWriteOffset(), first + 160000u);
    const std::vector<BYTE> ring = RingBytes(*player);
    ASSERT_EQ(ring.size(), 960000u);
    EXPECT_EQ(Slice(ring, first, 8000), source.clips[1]);
    EXPECT_TRUE(IsSilent(ring, first + 8000, 8000));
}

TEST_F(AudioPlayerTest, SilenceKeepsWholeStereoSamples)
{
    // A failed MPEG audio clip at 44,100 Hz makes the output stereo (176.4 bytes a millisecond); the
    // 8,997 ms of silence behind it would be 1,587,070 bytes, which is rounded up to whole 4-byte
    // samples so that the channels stay in place.
    ClipSource source;
    source.Add(ClipBytes(4000, 3), kT0, 1003, 44100, kAudioCodecMpeg).m_dwPcmLength = 4000;
    source.Write();
    auto player = MakeFixedPlayer(source);
    ASSERT_TRUE(player->Play(1, &kT0));
    const WAVEFORMATEX format = player->GetOutputFormat();
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(player->GetWriteOffset(), 4000u + 1587072u);
    EXPECT_EQ(player->GetOutput().GetPlayPosition() % 4, 0u);
}

} // namespace audio_player_test
