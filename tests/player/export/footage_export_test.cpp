/*
 * Tests CFootageExporter's export of a frame range from a generated footage fixture. The cases
 * cover a copy that reopens and verifies with its audio clips shifted by an alignment, a range
 * with no audio, stream-mode output with its header and ".pos" text, failed or cancelled exports,
 * quiet exports with no path, and a cancelled save dialog. CRecordCopyExporter overrides only the
 * hooks that write frame bytes and the ".pos" file, so each test controls those bytes and the
 * result code while the rest of Export runs. Each test builds a fixture with MakeSource, opens it
 * with OpenFootage, calls Export, and then checks the output through the footage readers or its
 * raw bytes. ModalRecorder captures message boxes and dialogs, so their text and captions can be
 * checked without a screen.
 */
#include "player/export/footage_exporter.h"

#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "footage/index/video_index.h"
#include "footage/readers/compound_file_directory.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/readers/footage_records.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_export_files.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::ReadWholeFile;
using reelo::test::SortedNamesIn;

namespace fs = std::filesystem;

// Writes the range's frame records byte for byte from the fixture file, as a type 7 source copies
// them, and lets a test make the copy fail or be cancelled part way.
class CRecordCopyExporter : public CFootageExporter {
public:
    explicit CRecordCopyExporter(const reelo::test::FootageFixture& fixture) : m_fixture(fixture) {}

    // Returned by both frame hooks after their bytes are written, so a test can make a
    // complete-looking output end as cancelled or failed.
    int copyResult = kComplete;        // what the frame copy reports after writing its bytes
    std::vector<std::string> posPaths; // the ".pos" paths asked for

protected:
    // Reads the whole fixture file again on each call. For every frame from first to last
    // inclusive, it writes the span from the frame's record offset to the end of its data, so the
    // output holds whole records in their original order. A failed write returns kFailed at once.
    // Otherwise copyResult is returned after all bytes are written. frames.at throws for an index
    // past the fixture's 60 frames.
    int CopyFrames(CVFSHandle* output, LONG first, LONG last, CProgressReporter*) override
    {
        const std::vector<BYTE> file = ReadWholeFile(m_fixture.path);
        for (LONG i = first; i <= last; ++i) {
            const auto& frame = m_fixture.frames.at(static_cast<size_t>(i));
            const auto begin = static_cast<size_t>(frame.recordOffset);
            const auto end = static_cast<size_t>(frame.dataOffset) + frame.length;
            DWORD written = 0;
            if (!WriteFile(output, file.data() + begin, static_cast<DWORD>(end - begin), &written, nullptr)) {
                return kFailed;
            }
        }
        return copyResult;
    }
    // Stream-mode hook that writes one byte per frame, holding the frame index cast to BYTE, so a
    // test can see exactly which frames were asked for. Frames 3 to 7 give the bytes 3, 4, 5, 6
    // and 7 after the header. Write results are ignored.
    int ExportFrameBytes(CVFSHandle* output, LONG first, LONG last, CProgressReporter*) override
    {
        for (LONG i = first; i <= last; ++i) {
            const BYTE marker = static_cast<BYTE>(i);
            DWORD written = 0;
            WriteFile(output, &marker, 1, &written, nullptr);
        }
        return copyResult;
    }
    // Records each path and writes a small file there, so a test can check both the name that was
    // asked for and that the file exists. It always reports success.
    BOOL ExportPos(LPCSTR path) override
    {
        posPaths.emplace_back(path);
        std::ofstream(path) << "rows";
        return TRUE;
    }

private:
    // Held by reference, so the fixture must outlive the exporter; every test keeps it in scope
    // for the exporter's whole life.
    const reelo::test::FootageFixture& m_fixture;
};

class FootageExport : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }

    static reelo::test::FootageFixture MakeSource(const std::string& name, size_t clipSize, int clipCount)
    {
        reelo::test::FootageFixtureOptions options;
        options.frameCount = 60; // 25 per second: 2.4 seconds
        options.keyInterval = 10;
        options.withAudio = true;
        options.audioClipCount = clipCount;
        options.audioClipSize = clipSize; // lasting clipSize / 16 ms each
        options.withPosText = true;
        return reelo::test::MakeMlhfFootage(reelo::test::FixturePath(name), options);
    }

    // Without windows a source loads no audio: withAudio opens it as the player does.
    static std::unique_ptr<CVideoSource> OpenFootage(const std::string& path, bool withAudio = false)
    {
        // A type with no reader, or a file that fails to open, yields nullptr, which the tests
        // check with ASSERT_NE before using the source.
        const int type = DetectFootageFileType(path.c_str());
        std::unique_ptr<CVideoSource> source(CreateFootageReader(type));
        if (source == nullptr) {
            return nullptr;
        }
        source->SetNoWindowMode(withAudio ? FALSE : TRUE);
        if (!source->Open(path.c_str())) {
            return nullptr;
        }
        return source;
    }
};

TEST_F(FootageExport, AVerifiableCopyReopensVerifiesAndHasEveryClip)
{
    struct Case {
        size_t clipSize;
        int clipCount;
        LONG alignmentMs;
        bool sourceCopiesFrames; // the frames copied by the video source itself, not the test's copy
    };
    const Case cases[] = {
        {4000, 12, 0, false},    // 250 ms clips, copied unchanged
        {4000, 12, 250, false},  // moved later
        {4000, 12, -250, false}, // moved earlier, like a positive alignment the other way
        {80000, 2, 300, false},  // clips above 64 KiB are moved whole
        {4000, 12, 250, true},   // the whole chain as the player runs it
    };
    // Gives each case its own fixture file and scratch folder, so no case reads another case's
    // output.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clipSize) + " bytes, " + std::to_string(c.alignmentMs) + " ms" +
                     (c.sourceCopiesFrames ? ", frames copied by the source" : ""));
        const auto fixture = MakeSource("copy_source" + std::to_string(n) + ".mjp", c.clipSize, c.clipCount);
        ASSERT_TRUE(fixture.ok);
        auto source = OpenFootage(fixture.path, true);
        ASSERT_NE(source, nullptr);
        CAudioIndex* clips = source->GetAudioIndex();
        ASSERT_NE(clips, nullptr);
        ASSERT_EQ(clips->GetCount(), c.clipCount);
        // The fixture itself, opened read-only, is passed to Export as the audio store and closed
        // only after Export returns.
        CVFSHandle* store = CreateFile(fixture.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(store, reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE));

        const std::string folder = reelo::test::FreshScratchSubfolder("copy_" + std::to_string(n++));
        const std::string out = folder + "/copy.mjp";
        const LONG first = 10;
        // At 25 frames per second, frames 10 to 49 make 40 frames; the copy's index must hold
        // exactly last - first + 1 of them.
        const LONG last = 49; // 0.4 s to 1.96 s
        reelo::test::ModalRecorder boxes;
        // When sourceCopiesFrames is set, the base class runs its own frame copy instead of the
        // test's record copy.
        std::unique_ptr<CFootageExporter> exporter = c.sourceCopiesFrames
                                                         ? std::make_unique<CFootageExporter>()
                                                         : std::make_unique<CRecordCopyExporter>(fixture);
        ASSERT_TRUE(exporter->Export(source.get(), first, last, clips, store, "Audio 1", FALSE, 0.0, "mjp",
                                     FALSE, c.alignmentMs, out.c_str()));
        CloseHandle(store);
        // Exactly one message box is expected, since this export is not quiet.
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, "The selected footage has been successfully exported.");
        // Without a language module the success carries its own caption, not the module's error.
        EXPECT_EQ(boxes.Boxes()[0].caption, "Export Complete");
        EXPECT_EQ(SortedNamesIn(folder), std::vector<std::string>{"copy.mjp"});

        // The clips of the range: those covering the first and last frame's times, and all between.
        CDateTimeMs firstTime = source->GetVideoIndex(0)->GetRecord(first)->GetTime();
        CDateTimeMs lastTime = source->GetVideoIndex(0)->GetRecord(last)->GetTime();
        // FindAudioClipAt maps each end frame's time to the clip covering it; the copy must hold
        // these two clips and every clip between them.
        const LONG firstClip = FindAudioClipAt(firstTime, clips);
        const LONG lastClip = FindAudioClipAt(lastTime, clips);
        ASSERT_LE(firstClip, lastClip);

        auto copy = OpenFootage(out, true);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetFileType(), fixture.fileType);
        CVideoIndex* index = copy->GetVideoIndex(0);
        ASSERT_NE(index, nullptr);
        ASSERT_EQ(index->GetCount(), last - first + 1);
        std::vector<BYTE> buffer(1 << 20);
        for (LONG i = 0; i < index->GetCount(); ++i) {
            // Each copied frame must pass the reader's own check and keep the time it had in the
            // source, so frames are copied without being re-timed.
            EXPECT_TRUE(copy->VerifyFrame(i, index, buffer.data(), static_cast<DWORD>(buffer.size()))) << i;
            EXPECT_EQ(index->GetRecord(i)->GetTime(),
                      source->GetVideoIndex(0)->GetRecord(first + i)->GetTime());
        }
        CAudioIndex* copied = copy->GetAudioIndex();
        ASSERT_NE(copied, nullptr);
        ASSERT_EQ(copied->GetCount(), lastClip - firstClip + 1);
        for (LONG i = 0; i < copied->GetCount(); ++i) {
            CAudioClipEntry original;
            CAudioClipEntry exported;
            ASSERT_TRUE(clips->GetEntryCopy(firstClip + i, original));
            ASSERT_TRUE(copied->GetEntryCopy(i, exported));
            // Only the clip times move, by alignmentMs; for example, a clip starting at 500 ms
            // starts at 750 ms with 250 and at 250 ms with -250. Size and checksum must stay the
            // same, so the audio bytes are unchanged.
            EXPECT_EQ(exported.m_start, original.m_start.AddMs(c.alignmentMs)) << i;
            EXPECT_EQ(exported.m_end, original.m_end.AddMs(c.alignmentMs)) << i;
            EXPECT_EQ(exported.m_dwSize, original.m_dwSize);
            EXPECT_EQ(exported.m_dwChecksum, original.m_dwChecksum);
        }
        // The directory: the frames from the start, then the audio section at its header.
        CVFSHandle* file = CreateFile(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        CCompoundFileDirectory directory;
        ASSERT_TRUE(directory.Read(file));
        CloseHandle(file);
        // One section for the frames and one for the audio.
        ASSERT_EQ(directory.GetCount(), 2);
        CCompoundFileSection audio;
        ASSERT_TRUE(directory.GetSection(1, &audio));
        EXPECT_EQ(audio.m_nKind, 1);
        // The audio section must start on a 65536-byte boundary.
        EXPECT_EQ(audio.m_llOffset % 65536, 0);
        const std::vector<BYTE> bytes = ReadWholeFile(out);
        // The section begins with the 13-character tag "[[AUDIOINFO]]".
        EXPECT_EQ(std::string(bytes.begin() + audio.m_llOffset, bytes.begin() + audio.m_llOffset + 13),
                  "[[AUDIOINFO]]");
        // The little-endian 32-bit value at byte 53 of the section must equal the number of clips
        // copied.
        EXPECT_EQ(LoadInt32LE(bytes.data() + audio.m_llOffset + 53), lastClip - firstClip + 1);
    }
}

TEST_F(FootageExport, ARangeWithoutRecordedAudioEndsAfterItsFrames)
{
    // Two clips of 250 ms: the frames from 0.8 s on have no audio.
    const auto fixture = MakeSource("no_audio_source.mjp", 4000, 2);
    ASSERT_TRUE(fixture.ok);
    auto source = OpenFootage(fixture.path, true);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->GetAudioIndex(), nullptr);
    CVFSHandle* store = CreateFile(fixture.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string folder = reelo::test::FreshScratchSubfolder("no_audio");
    const std::string out = folder + "/copy.mjp";
    CRecordCopyExporter exporter(fixture);
    // The tenth argument is TRUE, as in the stream and no-path tests, where TRUE leaves no message
    // box. Frames 20 to 40 run from 0.8 s to 1.6 s, after all recorded audio.
    ASSERT_TRUE(exporter.Export(source.get(), 20, 40, source->GetAudioIndex(), store, "Audio 1", FALSE, 0.0,
                                "mjp", TRUE, 0, out.c_str()));
    CloseHandle(store);
    const std::vector<BYTE> bytes = ReadWholeFile(out);
    // Sums each frame's record span, from record offset to the end of its data, which is exactly
    // what CopyFrames writes.
    LONGLONG frames = 0;
    for (LONG i = 20; i <= 40; ++i) {
        frames += fixture.frames[i].dataOffset + fixture.frames[i].length - fixture.frames[i].recordOffset;
    }
    // The header and the frame records, and nothing after them.
    EXPECT_EQ(static_cast<LONGLONG>(bytes.size()), fixture.frames[0].recordOffset + frames);
    auto copy = OpenFootage(out);
    ASSERT_NE(copy, nullptr);
    // Frames 20 to 40 inclusive make 21.
    EXPECT_EQ(copy->GetVideoIndex(0)->GetCount(), 21);
}

TEST_F(FootageExport, AFailedOrCancelledExportLeavesNothingBehind)
{
    struct Case {
        int copyResult;
        const char* message;
        BOOL stream;
    };
    const Case cases[] = {
        {CFootageExporter::kCancelled, "Export Cancelled", FALSE},
        {CFootageExporter::kFailed,
         "A selected destination(s) could not be exported to.  Please check your settings.", FALSE},
        {CFootageExporter::kCancelled, "Export Cancelled", TRUE},
    };
    const auto fixture = MakeSource("cancel_source.mjp", 4000, 12);
    ASSERT_TRUE(fixture.ok);
    auto source = OpenFootage(fixture.path);
    ASSERT_NE(source, nullptr);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string folder = reelo::test::FreshScratchSubfolder("cancel_" + std::to_string(n++));
        // An earlier export of the same name stays as it was.
        std::ofstream(folder + "/out.mjp") << "earlier";
        reelo::test::ModalRecorder boxes;
        CRecordCopyExporter exporter(fixture);
        exporter.copyResult = c.copyResult;
        // The whole range 0 to 59 is exported, with no audio index or store; the stream flag
        // varies by case, so both output paths are checked.
        EXPECT_FALSE(exporter.Export(source.get(), 0, 59, nullptr, nullptr, "", c.stream, 25.0, "mjp", FALSE,
                                     0, (folder + "/out.mjp").c_str()));
        // The hook's code passes through as the result, and no exported path is reported for it.
        EXPECT_EQ(exporter.GetResult(), c.copyResult);
        EXPECT_TRUE(exporter.GetExportedPath().IsEmpty());
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, c.message);
        EXPECT_EQ(SortedNamesIn(folder), std::vector<std::string>{"out.mjp"});
        EXPECT_EQ(ReadWholeFile(folder + "/out.mjp").size(), 7u);
        // No ".pos" file is asked for, even in stream mode, when the frames do not finish.
        EXPECT_TRUE(exporter.posPaths.empty());
    }
}

TEST_F(FootageExport, StreamModeWritesTheHeaderFramesAndPosText)
{
    struct Case {
        double rate;
        // Rates come out in the header as 25 for 25, 60 for 75 and 1 for 0.5, so these inputs end
        // up held between 1 and 60.
        LONG headerRate;
        const char* name; // relative to the case folder
        const char* pos;
    };
    const Case cases[] = {
        {25.0, 25, "out.mjp", "out.pos"},
        {75.0, 60, "a.mjp.d/out.mjp", "a.mjp.d/out.pos"}, // a folder named like the file keeps its name
        {0.5, 1, "a.b/noext", "a.b/noext.pos"},
    };
    const auto fixture = MakeSource("stream_source.mjp", 4000, 12);
    ASSERT_TRUE(fixture.ok);
    auto source = OpenFootage(fixture.path);
    ASSERT_NE(source, nullptr);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = reelo::test::FreshScratchSubfolder("stream_" + std::to_string(n++));
        reelo::test::ModalRecorder boxes;
        CRecordCopyExporter exporter(fixture);
        const std::string out = folder + "/" + c.name;
        // Frames 3 to 7, with no audio, in stream mode and with the quiet flag set.
        ASSERT_TRUE(exporter.Export(source.get(), 3, 7, nullptr, nullptr, "", TRUE, c.rate, "mjp", TRUE, 0,
                                    out.c_str()));
        EXPECT_TRUE(boxes.empty()); // quiet
        const std::vector<BYTE> bytes = ReadWholeFile(out);
        // A 40-byte header followed by one byte for each of the 5 frames.
        ASSERT_EQ(bytes.size(), 45u);
        EXPECT_EQ(LoadInt32LE(bytes.data()), 0);
        // The rate sits as a little-endian 32-bit value at byte 4, after a zero 32-bit value at
        // byte 0; bytes 8 to 39 are all zero.
        EXPECT_EQ(LoadInt32LE(bytes.data() + 4), c.headerRate);
        EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 8, bytes.begin() + 40), std::vector<BYTE>(32, 0));
        EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 40, bytes.end()), (std::vector<BYTE>{3, 4, 5, 6, 7}));
        ASSERT_EQ(exporter.posPaths.size(), 1u);
        // The ".pos" name replaces the file's extension, or is appended when the file has none,
        // and a dot in the folder name is left alone.
        EXPECT_EQ(exporter.posPaths[0], folder + "/" + c.pos);
        EXPECT_TRUE(fs::exists(folder + "/" + c.pos));
    }
}

TEST_F(FootageExport, AQuietExportWithoutAPathUsesAPrivateFolderRemovedAfterUse)
{
    const auto fixture = MakeSource("quiet_source.mjp", 4000, 12);
    ASSERT_TRUE(fixture.ok);
    auto source = OpenFootage(fixture.path);
    ASSERT_NE(source, nullptr);
    reelo::test::ModalRecorder boxes;
    std::string first;
    std::string second;
    {
        CRecordCopyExporter a(fixture);
        CRecordCopyExporter b(fixture);
        ASSERT_TRUE(a.Export(source.get(), 0, 9, nullptr, nullptr, "", FALSE, 0.0, "mjp", TRUE));
        ASSERT_TRUE(b.Export(source.get(), 0, 9, nullptr, nullptr, "", FALSE, 0.0, "mjp", TRUE));
        first = a.GetOutputPath().ToStdString();
        EXPECT_EQ(a.GetExportedPath(), a.GetOutputPath());
        second = b.GetOutputPath().ToStdString();
        // Two exporters with no path each get a separate folder.
        EXPECT_NE(fs::path(first).parent_path(), fs::path(second).parent_path());
        EXPECT_EQ(fs::path(first).filename(), "tmpExportFile.tmp");
        EXPECT_TRUE(fs::exists(first));
        // Each such folder grants all access to its owner and none to anyone else.
        EXPECT_EQ(fs::status(fs::path(first).parent_path()).permissions() & fs::perms::all,
                  fs::perms::owner_all);
        EXPECT_TRUE(boxes.empty());
        auto copy = OpenFootage(first);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetVideoIndex(0)->GetCount(), 10);
    }
    // Both folders, along with their files, are gone once the exporters are destroyed.
    EXPECT_FALSE(fs::exists(fs::path(first).parent_path()));
    EXPECT_FALSE(fs::exists(fs::path(second).parent_path()));
}

TEST_F(FootageExport, CancellingTheSaveDialogWritesNothingAndSaysNothing)
{
    const auto fixture = MakeSource("dialog_source.mjp", 4000, 12);
    ASSERT_TRUE(fixture.ok);
    auto source = OpenFootage(fixture.path);
    ASSERT_NE(source, nullptr);
    // The recorder is given IDOK and IDCANCEL to answer with. The one request it sees is the save
    // dialog, and the export ends without writing, setting a path or showing a message box.
    reelo::test::ModalRecorder answers(IDOK, IDCANCEL);
    CRecordCopyExporter exporter(fixture);
    EXPECT_FALSE(exporter.Export(source.get(), 0, 9, nullptr, nullptr, "", FALSE, 0.0, "export.mjp", FALSE));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, platform::ui::ModalRequest::Kind::Dialog);
    EXPECT_TRUE(answers.Boxes().empty());
    EXPECT_TRUE(exporter.GetOutputPath().IsEmpty());
}

} // namespace
