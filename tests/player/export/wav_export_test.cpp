#include "player/export/wav_exporter.h"
#include "player/export/wav_writer.h"

#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "decode/audio_format.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_map.h"
#include "tests/player/export/wav_probe.h"
#include "tests/support/mpeg_audio_clips.h"
#include "tests/support/player_export_files.h"
#include "tests/support/test_environment.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using reelo::test::ProbeAudioFile;
using reelo::test::ReadWholeFile;
using reelo::test::SortedNamesIn;

// A 16-bit tone of the given length in bytes.
std::vector<BYTE> WavTestTone(DWORD bytes, DWORD rate, WORD channels, double hz)
{
    std::vector<BYTE> pcm(bytes);
    const DWORD frames = bytes / (2u * channels);
    for (DWORD i = 0; i < frames; ++i) {
        const auto value = static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * hz * i / rate));
        for (WORD c = 0; c < channels; ++c) {
            StoreUInt16LE(pcm.data() + (static_cast<size_t>(i) * channels + c) * 2, static_cast<WORD>(value));
        }
    }
    return pcm;
}

struct WavHeaderCase {
    WORD tag;
    DWORD headerLength;
    DWORD formatLength;
    bool fact;
};

TEST(WavWriter, HeaderLayoutPerFormatTag)
{
    const WavHeaderCase cases[] = {
        {WAVE_FORMAT_PCM, 44, 16, false},
        {WAVE_FORMAT_GSM610, 60, 20, true},
        {WAVE_FORMAT_ADPCM, 90, 50, true},
        {WAVE_FORMAT_MSAUDIO2, 68, 28, true},
    };
    const std::string folder = reelo::test::FreshScratchSubfolder("wav_header");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        std::vector<BYTE> block(64, 0);
        auto* format = reinterpret_cast<WAVEFORMATEX*>(block.data());
        InitFormatForTag(format, c.tag, 8000, 1, 0, static_cast<DWORD>(block.size()));
        if (c.tag == WAVE_FORMAT_MSAUDIO2) {
            format->wFormatTag = WAVE_FORMAT_MSAUDIO2;
            format->cbSize = 10;
            for (int i = 0; i < 10; ++i) {
                block[18 + i] = static_cast<BYTE>(0xA0 + i);
            }
        }
        const std::string path = folder + "/tag" + std::to_string(c.tag) + ".wav";
        CWAVWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), format));
        EXPECT_EQ(writer.GetHeaderLength(), c.headerLength);
        EXPECT_EQ(GetWavHeaderSize(c.tag) == c.headerLength || c.tag == WAVE_FORMAT_MSAUDIO2, true);
        // Nothing under the final name until the file is complete.
        EXPECT_FALSE(fs::exists(path));
        const std::vector<BYTE> data(1000, 0x11);
        ASSERT_TRUE(writer.Write(data.data(), 600, 1234));
        ASSERT_TRUE(writer.Write(data.data() + 600, 400, 1000));
        EXPECT_EQ(writer.GetDataSize(), 1000u);
        ASSERT_TRUE(writer.Close());
        const std::vector<BYTE> file = ReadWholeFile(path);
        ASSERT_EQ(file.size(), c.headerLength + 1000);
        const DWORD F = c.formatLength;
        const DWORD K = c.fact ? 12 : 0;
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        EXPECT_EQ(LoadUInt32LE(file.data() + 4), K + 1000 + F + 20);
        EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(LoadUInt32LE(file.data() + 16), F);
        EXPECT_EQ(std::memcmp(file.data() + 20, block.data(), F), 0);
        if (c.fact) {
            EXPECT_EQ(std::string(file.begin() + 20 + F, file.begin() + 24 + F), "fact");
            EXPECT_EQ(LoadUInt32LE(file.data() + 24 + F), 4u);
            // The sample length per channel, as the WAVE format defines the fact chunk.
            EXPECT_EQ(LoadUInt32LE(file.data() + 28 + F), 2234u);
        }
        EXPECT_EQ(std::string(file.begin() + 20 + F + K, file.begin() + 24 + F + K), "data");
        EXPECT_EQ(LoadUInt32LE(file.data() + 24 + F + K), 1000u);
    }
    // Only the finished files are left: no temporary names.
    EXPECT_EQ(SortedNamesIn(folder).size(), std::size(cases));
}

TEST(WavWriter, AFailedWriterLeavesNoFile)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("wav_writer_fail");
    const std::string path = folder + "/out.wav";
    WAVEFORMATEX format{};
    InitPcmFormat(&format, 8000, 1);
    {
        CWAVWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), &format));
        const BYTE sample[2] = {1, 2};
        ASSERT_TRUE(writer.Write(sample, 2, 1));
        writer.Discard();
    }
    EXPECT_TRUE(SortedNamesIn(folder).empty());
    // A file in the way of the folder: the open fails and nothing is made.
    std::ofstream(folder + "/blocker") << "x";
    CWAVWriter blocked;
    EXPECT_FALSE(blocked.Open((folder + "/blocker/out.wav").c_str(), &format));
    const BYTE sample[2] = {1, 2};
    EXPECT_FALSE(blocked.Write(sample, 2, 1));
    EXPECT_FALSE(blocked.Close());
    EXPECT_EQ(SortedNamesIn(folder), std::vector<std::string>{"blocker"});
}

// Clips of PCM (tag 1) given to an exporter that writes PCM.
struct PcmClip {
    DWORD rate;
    WORD channels;
    DWORD bytes;
};

void WritePcmClips(CWAVExporter& exporter, const std::vector<PcmClip>& clips, bool expectOk = true)
{
    for (const auto& clip : clips) {
        const std::vector<BYTE> pcm = WavTestTone(clip.bytes, clip.rate, clip.channels, 440);
        EXPECT_EQ(exporter.WriteClip(pcm.data(), clip.bytes, clip.bytes, clip.bytes, WAVE_FORMAT_PCM,
                                     clip.channels, clip.rate) != FALSE,
                  expectOk);
    }
}

TEST(WavExporter, PcmExportIsOneFileOfTheClipsPcm)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("wav_pcm");
    const std::string path = folder + "/audio.WAV";
    CWAVExporter exporter;
    exporter.SetTargetTag(WAVE_FORMAT_PCM);
    exporter.SetDestination(path.c_str());
    WritePcmClips(exporter, {{16000, 1, 32000}, {16000, 1, 32000}, {16000, 1, 16000}});
    // A clip that does not decode (an unknown tag) adds nothing.
    const BYTE junk[16] = {};
    EXPECT_TRUE(exporter.WriteClip(junk, sizeof(junk), sizeof(junk), 16, 0x7777, 1, 16000));
    exporter.CloseAll(TRUE);
    EXPECT_EQ(exporter.GetBlocksWritten(), 3);
    EXPECT_FALSE(exporter.HasError());
    EXPECT_EQ(SortedNamesIn(folder), std::vector<std::string>{"audio.WAV"});
    const std::vector<BYTE> file = ReadWholeFile(path);
    ASSERT_EQ(file.size(), 44u + 80000u);
    EXPECT_EQ(LoadUInt32LE(file.data() + 40), 80000u);
    const auto probed = ProbeAudioFile(path);
    ASSERT_TRUE(probed.opened);
    EXPECT_EQ(probed.sampleRate, 16000);
    EXPECT_EQ(probed.channels, 1);
    EXPECT_EQ(probed.decodedSamples, 40000);
    EXPECT_NEAR(probed.durationSeconds, 2.5, 0.01);
}

// The clips are given as the feed reads them: an MPEG clip together with the bytes read behind it
// (the start of the next clip), which only complete the frame that straddles its end. Every frame
// is in the file once. A PCM clip of an odd length gives its whole samples, so the clip after it
// stays on sample boundaries.
TEST(WavExporter, EachClipIsWrittenOnceInWholeSamples)
{
    const std::vector<BYTE> stream = reelo::test::EncodeRecorderMp2(20);
    if (stream.empty()) {
        GTEST_SKIP() << "libavcodec has no mp2 encoder";
    }
    const size_t frames = stream.size() / reelo::test::kRecorderMp2FrameLength;
    const std::vector<BYTE> packed = reelo::test::PackAudioPes(stream, 1000);
    const DWORD clip0 = 5 * (1000 + 16); // ends inside the stream's ninth frame
    const DWORD clip1 = static_cast<DWORD>(packed.size()) - clip0;
    const DWORD readExtra = 102400; // what the feed reads behind an MPEG clip
    const std::string folder = reelo::test::FreshScratchSubfolder("wav_once");
    {
        CWAVExporter exporter;
        exporter.SetTargetTag(WAVE_FORMAT_PCM);
        exporter.SetDestination((folder + "/mpeg.wav").c_str());
        const DWORD read0 = std::min<DWORD>(clip0 + readExtra, static_cast<DWORD>(packed.size()));
        EXPECT_TRUE(exporter.WriteClip(packed.data(), clip0, read0, 9 * 4608, WAVE_FORMAT_MPEG, 2, 48000));
        EXPECT_TRUE(exporter.WriteClip(packed.data() + clip0, clip1, clip1,
                                       static_cast<DWORD>(frames - 9) * 4608, WAVE_FORMAT_MPEG, 2, 48000));
        exporter.CloseAll(TRUE);
        EXPECT_FALSE(exporter.HasError());
    }
    const auto probed = ProbeAudioFile(folder + "/mpeg.wav");
    ASSERT_TRUE(probed.opened);
    EXPECT_EQ(probed.sampleRate, 48000);
    EXPECT_EQ(probed.channels, 2);
    EXPECT_EQ(probed.decodedSamples, static_cast<long long>(frames) * 1152);

    const std::vector<BYTE> first = WavTestTone(21334, 8000, 1, 440);
    const std::vector<BYTE> second = WavTestTone(21334, 8000, 1, 700);
    {
        CWAVExporter exporter;
        exporter.SetTargetTag(WAVE_FORMAT_PCM);
        exporter.SetDestination((folder + "/odd.wav").c_str());
        EXPECT_TRUE(exporter.WriteClip(first.data(), 21333, 21333, 21333, WAVE_FORMAT_PCM, 1, 8000));
        EXPECT_TRUE(exporter.WriteClip(second.data(), 21333, 21333, 21333, WAVE_FORMAT_PCM, 1, 8000));
        exporter.CloseAll(TRUE);
    }
    const std::vector<BYTE> file = ReadWholeFile(folder + "/odd.wav");
    ASSERT_EQ(file.size(), 44u + 2 * 21332u);
    EXPECT_EQ(LoadUInt32LE(file.data() + 40), 2 * 21332u);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 21332, file.begin() + 44));
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 21332, file.begin() + 44 + 21332));
}

TEST(WavExporter, ARateChangeStartsTheNextFreeNumberedFile)
{
    struct Case {
        std::string destination; // relative to the case's folder
        std::vector<std::string> existing;
        std::vector<std::string> expected;
        std::string second; // the file holding the 8 kHz part
    };
    const Case cases[] = {
        {"out.wav", {}, {"out.wav", "out_1.wav"}, "out_1.wav"},
        {"noext", {}, {"noext", "noext_1.wav"}, "noext_1.wav"},
        // A dot in a folder name is not an extension.
        {"a.b/noext", {}, {"a.b"}, "a.b/noext_1.wav"},
        // A roll-over never replaces a file the operator has.
        {"out.wav", {"out_1.wav"}, {"out.wav", "out_1.wav", "out_2.wav"}, "out_2.wav"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        const std::string folder = reelo::test::FreshScratchSubfolder("wav_rate_" + std::to_string(n++));
        for (const auto& name : c.existing) {
            std::ofstream(folder + "/" + name) << "keep";
        }
        const std::string destination = folder + "/" + c.destination;
        {
            CWAVExporter exporter;
            exporter.SetTargetTag(WAVE_FORMAT_PCM);
            exporter.SetDestination(destination.c_str());
            WritePcmClips(exporter, {{16000, 1, 32000}, {8000, 1, 16000}, {8000, 1, 16000}});
            exporter.CloseAll(TRUE);
            EXPECT_FALSE(exporter.HasError());
        }
        EXPECT_EQ(SortedNamesIn(folder), c.expected);
        for (const auto& name : c.existing) {
            EXPECT_EQ(ReadWholeFile(folder + "/" + name).size(), 4u);
        }
        const auto first = ProbeAudioFile(destination);
        const auto second = ProbeAudioFile(folder + "/" + c.second);
        ASSERT_TRUE(first.opened && second.opened);
        EXPECT_EQ(first.sampleRate, 16000);
        EXPECT_EQ(first.decodedSamples, 16000);
        EXPECT_EQ(second.sampleRate, 8000);
        EXPECT_EQ(second.decodedSamples, 16000);
    }
}

TEST(WavExporter, AFailingDestinationIsDroppedAndTheOtherGetsEveryBlock)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("wav_two");
    std::ofstream(folder + "/blocker") << "x";
    CStringArray paths;
    paths.Add(CString((folder + "/blocker/first.wav").c_str()));
    paths.Add(CString((folder + "/second.wav").c_str()));
    CWAVExporter exporter;
    exporter.SetTargetTag(WAVE_FORMAT_PCM);
    exporter.SetDestinations(paths);
    WritePcmClips(exporter, {{8000, 1, 8000}, {8000, 1, 8000}, {8000, 1, 8000}});
    exporter.CloseAll(TRUE);
    EXPECT_TRUE(exporter.HasError());
    EXPECT_EQ(exporter.GetBlocksWritten(), 3);
    EXPECT_EQ(SortedNamesIn(folder), (std::vector<std::string>{"blocker", "second.wav"}));
    EXPECT_EQ(ProbeAudioFile(folder + "/second.wav").decodedSamples, 12000);
    ASSERT_EQ(exporter.GetCreatedFiles().GetSize(), 1) << "the destination that failed made no file";
    EXPECT_EQ(std::filesystem::path(platform::win32::ToNativePath(exporter.GetCreatedFiles()[0])).filename(),
              "second.wav");

    // With the only destination failing, the clip reports failure.
    CWAVExporter lone;
    lone.SetTargetTag(WAVE_FORMAT_PCM);
    lone.SetDestination((folder + "/blocker/only.wav").c_str());
    WritePcmClips(lone, {{8000, 1, 8000}}, false);
    WritePcmClips(lone, {{8000, 1, 8000}}, false);
    lone.CloseAll(TRUE);
    EXPECT_TRUE(lone.HasError());
}

TEST(WavExporter, TheSizeLimitStartsANewSetAfterTheFileThatPassesIt)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("wav_limit");
    const std::string path = folder + "/cut.wav";
    CWAVExporter exporter;
    exporter.SetTargetTag(WAVE_FORMAT_PCM);
    exporter.SetMaxFileBytes(20000);
    exporter.SetDestination(path.c_str());
    // A file is continued while its data does not exceed the limit: at exactly the limit (20000
    // bytes) it takes one more block; the block after that starts the next set.
    WritePcmClips(exporter, {{8000, 1, 10000}, {8000, 1, 10000}, {8000, 1, 10000}, {8000, 1, 6000}});
    exporter.CloseAll(TRUE);
    EXPECT_EQ(SortedNamesIn(folder), (std::vector<std::string>{"cut.wav", "cut_1.wav"}));
    EXPECT_EQ(ProbeAudioFile(path).decodedSamples, 15000);
    EXPECT_EQ(ProbeAudioFile(folder + "/cut_1.wav").decodedSamples, 3000);
    // Both files are listed as created, in the order they were opened.
    const CStringArray& created = exporter.GetCreatedFiles();
    ASSERT_EQ(created.GetSize(), 2);
    EXPECT_EQ(std::filesystem::path(platform::win32::ToNativePath(created[0])).filename(), "cut.wav");
    EXPECT_EQ(std::filesystem::path(platform::win32::ToNativePath(created[1])).filename(), "cut_1.wav");
}

TEST(WavExporter, AMissingEncoderFallsBackToPcm)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("wav_fallback");
    const std::string path = folder + "/fallback.wav";
    CWAVExporter exporter;
    exporter.SetTargetTag(0x55); // MPEG Layer 3: no encoder is installed for it
    exporter.SetDestination(path.c_str());
    WritePcmClips(exporter, {{8000, 1, 16000}, {8000, 1, 16000}});
    exporter.CloseAll(TRUE);
    EXPECT_EQ(exporter.GetTargetTag(), WAVE_FORMAT_PCM);
    EXPECT_EQ(SortedNamesIn(folder), std::vector<std::string>{"fallback.wav"});
    const auto probed = ProbeAudioFile(path);
    EXPECT_EQ(probed.codecName, "pcm_s16le");
    EXPECT_EQ(probed.decodedSamples, 16000);
}

// An export that spans two sets of files (a rate change) into a file that exists: while it runs,
// the earlier file stays as it was and no WAV file is named; at its end, complete names every file
// (replacing the earlier one), cancelled keeps them under partial names, failed deletes them. No
// temporary file is left.
TEST(WavExporter, AnEarlierFileIsReplacedOnlyWhenTheExportIsComplete)
{
    enum class Ending { Complete, Cancelled, Failed };
    struct Case {
        const char* name;
        Ending ending;
        std::vector<std::string> names; // the folder afterwards
    };
    const Case cases[] = {
        {"complete", Ending::Complete, {"out.wav", "out_1.wav"}},
        {"cancelled", Ending::Cancelled, {"out (partial).wav", "out.wav", "out_1 (partial).wav"}},
        {"failed", Ending::Failed, {"out.wav"}},
    };
    const std::string earlier = "an earlier export";
    auto holdsEarlier = [&](const std::string& path) {
        const std::vector<BYTE> bytes = ReadWholeFile(path);
        return std::string(bytes.begin(), bytes.end()) == earlier;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = reelo::test::FreshScratchSubfolder(std::string("wav_replace_") + c.name);
        const std::string path = folder + "/out.wav";
        std::ofstream(path, std::ios::binary) << earlier;
        CWAVExporter exporter;
        exporter.SetTargetTag(WAVE_FORMAT_PCM);
        exporter.SetDestination(path.c_str());
        // The rate change closes the first set; the export goes on into the second.
        WritePcmClips(exporter, {{16000, 1, 32000}, {8000, 1, 16000}});
        std::vector<std::string> wavs;
        for (const std::string& name : SortedNamesIn(folder)) {
            if (fs::path(name).extension() == ".wav") {
                wavs.push_back(name);
            }
        }
        EXPECT_EQ(wavs, std::vector<std::string>{"out.wav"});
        EXPECT_TRUE(holdsEarlier(path));
        CStringArray kept;
        switch (c.ending) {
        case Ending::Complete:
            exporter.CloseAll(TRUE);
            EXPECT_FALSE(exporter.HasError());
            break;
        case Ending::Cancelled:
            EXPECT_EQ(exporter.KeepAsPartial(kept), 0);
            EXPECT_EQ(kept.GetSize(), 2);
            break;
        case Ending::Failed:
            exporter.Discard();
            break;
        }
        EXPECT_EQ(SortedNamesIn(folder), c.names);
        EXPECT_EQ(holdsEarlier(path), c.ending != Ending::Complete);
        if (c.ending == Ending::Complete) {
            EXPECT_EQ(ProbeAudioFile(path).decodedSamples, 16000);
        } else if (c.ending == Ending::Cancelled) {
            EXPECT_EQ(ProbeAudioFile(folder + "/out (partial).wav").decodedSamples, 16000);
            EXPECT_EQ(ProbeAudioFile(folder + "/out_1 (partial).wav").decodedSamples, 8000);
        }
    }
}

// The disk fills while an export of two sets (a rate change) is written over an earlier file: the
// set finished before the failure is kept under its partial name, as a cancel keeps it; the set
// being written goes; the earlier file stays byte for byte. No temporary file is left.
TEST(WavExporter, AFailedExportKeepsTheSetsItFinished)
{
    struct Case {
        const char* name;
        const char* failing;            // the file whose writes fail
        std::vector<std::string> names; // the folder afterwards
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"in the second set", "out_1.wav", {"out (partial).wav", "out.wav"}, {"out (partial).wav"}},
        {"in the first set", "out.wav", {"out.wav"}, {}},
    };
    const std::string earlier = "an earlier export";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = reelo::test::UniqueScratchSubfolder("wav_disk_full");
        const std::string path = folder + "/out.wav";
        std::ofstream(path, std::ios::binary) << earlier;
        // The header (44 bytes) goes in; the first block of sound does not.
        platform::win32::FailFileWritesPastForTests(folder + "/" + c.failing, 100);
        CWAVExporter exporter;
        exporter.SetTargetTag(WAVE_FORMAT_PCM);
        exporter.SetDestination(path.c_str());
        const std::vector<BYTE> first = WavTestTone(32000, 16000, 1, 440);
        const std::vector<BYTE> second = WavTestTone(16000, 8000, 1, 440);
        const bool firstOk =
            exporter.WriteClip(first.data(), 32000, 32000, 32000, WAVE_FORMAT_PCM, 1, 16000) != FALSE;
        const bool secondOk = firstOk && exporter.WriteClip(second.data(), 16000, 16000, 16000,
                                                            WAVE_FORMAT_PCM, 1, 8000) != FALSE;
        platform::win32::FailFileWritesPastForTests("", 0);
        EXPECT_FALSE(secondOk);
        CStringArray kept;
        exporter.KeepFinishedAsPartial(kept);
        EXPECT_EQ(SortedNamesIn(folder), c.names);
        const std::vector<BYTE> bytes = ReadWholeFile(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), earlier);
        ASSERT_EQ(kept.GetSize(), static_cast<INT_PTR>(c.kept.size()));
        for (size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(std::string(kept[static_cast<INT_PTR>(i)].GetString()), folder + "/" + c.kept[i]);
            EXPECT_EQ(ProbeAudioFile(folder + "/" + c.kept[i]).decodedSamples, 16000);
        }
    }
}

bool HasWma2Encoder(DWORD rate)
{
    CAudioEncoder probe;
    return probe.Open(rate, 16, WAVE_FORMAT_MSAUDIO2, 1, FALSE, 0) != FALSE;
}

// The largest WMA 2 frame, in samples: the codec fills out its own last frame with silence.
constexpr long long kWma2FrameSamples = 2048;

TEST(WavExporter, Wma2ExportEncodesEveryPendingSample)
{
    if (!HasWma2Encoder(22050)) {
        GTEST_SKIP() << "no WMA 2 encoder";
    }
    const std::string folder = reelo::test::FreshScratchSubfolder("wav_wma");
    const std::string path = folder + "/wma.wav";
    CWAVExporter exporter;
    exporter.SetDestination(path.c_str());
    // One clip of more than three blocks, then a short one: 1000000 bytes of PCM in all, three
    // blocks of 262144 bytes and a last one of what is left.
    WritePcmClips(exporter, {{22050, 1, 900000}, {22050, 1, 100000}});
    exporter.CloseAll(TRUE);
    EXPECT_FALSE(exporter.HasError());
    EXPECT_EQ(exporter.GetTargetTag(), WAVE_FORMAT_MSAUDIO2);
    EXPECT_EQ(SortedNamesIn(folder), std::vector<std::string>{"wma.wav"});
    const std::vector<BYTE> file = ReadWholeFile(path);
    ASSERT_GE(file.size(), 68u);
    EXPECT_EQ(LoadUInt16LE(file.data() + 20), WAVE_FORMAT_MSAUDIO2);
    // The samples given, 500000, not the four whole blocks' 524288.
    EXPECT_EQ(std::string(file.begin() + 48, file.begin() + 52), "fact");
    EXPECT_EQ(LoadUInt32LE(file.data() + 56), 1000000u / 2u);
    const auto probed = ProbeAudioFile(path);
    ASSERT_TRUE(probed.opened);
    EXPECT_EQ(probed.codecName, "wmav2");
    EXPECT_EQ(probed.decodeErrors, 0);
    // Every sample given came out of the codec, the last block's too (a decoder gives out all but
    // the overlap of the last frame), and no more than the codec's last frame beyond them.
    EXPECT_GE(probed.decodedSamples + kWma2FrameSamples, 500000);
    EXPECT_LE(probed.decodedSamples, 500000 + kWma2FrameSamples);
    EXPECT_NEAR(probed.durationSeconds, 500000.0 / 22050.0, 0.001);
}

// The file of a range holds that range's sound, as long as the range (within one frame of the
// codec), however the range's length falls against the encoder's blocks of 262,144 bytes.
TEST(WavExporter, AWma2ExportLastsAsLongAsTheRange)
{
    if (!HasWma2Encoder(8000)) {
        GTEST_SKIP() << "no WMA 2 encoder";
    }
    for (int seconds : {10, 40, 1}) {
        SCOPED_TRACE(testing::Message() << seconds << " s of one-second 8 kHz clips");
        const std::string folder = reelo::test::FreshScratchSubfolder("wav_wma_range");
        const std::string path = folder + "/range.wav";
        CWAVExporter exporter;
        exporter.SetDestination(path.c_str());
        WritePcmClips(exporter, std::vector<PcmClip>(static_cast<size_t>(seconds), PcmClip{8000, 1, 16000}));
        exporter.CloseAll(TRUE);
        EXPECT_FALSE(exporter.HasError());
        const auto probed = ProbeAudioFile(path);
        ASSERT_TRUE(probed.opened);
        EXPECT_EQ(probed.codecName, "wmav2");
        EXPECT_EQ(probed.decodeErrors, 0);
        const long long samples = 8000LL * seconds;
        EXPECT_NEAR(probed.durationSeconds, seconds, 0.001);
        EXPECT_GE(probed.decodedSamples + kWma2FrameSamples, samples);
        EXPECT_LE(probed.decodedSamples, samples + kWma2FrameSamples);
    }
}

} // namespace
