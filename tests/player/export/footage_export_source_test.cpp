#include "player/export/footage_export_source.h"

#include "footage/readers/mlhf_file_reader.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/window_api.h"
#include "player/export/avi_export_dlg.h"
#include "player/export/saved_codec.h"
#include "player/export/video_codec.h"
#include "tests/player/export/avi_export_responder.h"
#include "tests/player/export/avi_read_back.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

// Stored frames are decoded through the FFmpeg libraries the player installs at start.
REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using platform::ui::ModalRequest;

// The stored bytes of a clip, read from the footage file at the entry's offset; the clip starting
// at `unreadableMs` after the first cannot be read.
CFootageExportSource::ClipReader FileClipReader(const std::string& path, LONGLONG unreadableMs)
{
    return [path, unreadableMs](BYTE* buffer, DWORD capacity, const CAudioClipEntry& entry) -> DWORD {
        if (entry.m_start.DiffMs(reelo::test::FixtureStartTime(), false) == unreadableMs) {
            return 0;
        }
        std::ifstream in(path, std::ios::binary);
        const DWORD size = std::min(entry.m_dwSize, capacity);
        in.seekg(static_cast<std::streamoff>(entry.m_qwOffset));
        in.read(reinterpret_cast<char*>(buffer), size);
        return in ? size : 0;
    };
}

} // namespace

// A recorded range with H.264 frames and PCM clips, exported through the dialog as the feed runs
// it: every frame decoded and placed in step with the audio, the clips' audio (an unreadable clip
// as silence of its length), the captions of the recording's site and camera.
TEST(FootageExportSource, ExportsARecordedRangeWithItsAudio)
{
    if (!reelo::test::IsFixtureFramesAvailable(reelo::test::FixtureFrames::H264) ||
        GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')).IsEmpty()) {
        GTEST_SKIP() << "the H.264 fixture encoder or the huffyuv encoder is missing";
    }
    reelo::test::EnsureQtApp();
    SaveCodecChoice(GetVideoCodecName(mmioFOURCC('H', 'F', 'Y', 'U')), mmioFOURCC('H', 'F', 'Y', 'U'), 100,
                    FALSE);
    reelo::test::FootageFixtureOptions options = reelo::test::H264FootageOptions(20, 160, 120, 5);
    options.withAudio = true;
    options.audioClipCount = 4;
    options.audioClipSize = 16000; // 1 s each at 8 kHz, 16-bit
    const std::string folder = reelo::test::UniqueScratchSubfolder("footage");
    const reelo::test::FootageFixture fixture = reelo::test::MakeMlhfFootage(folder + "/range.mjp", options);
    ASSERT_TRUE(fixture.ok);
    CMlhfFileReader reader(false);
    ASSERT_TRUE(reader.Open(fixture.path.c_str()));
    CVideoIndex* index = reader.GetVideoIndex(0);
    CAudioIndex* clips = reader.GetAudioIndex();
    ASSERT_NE(index, nullptr);
    ASSERT_NE(clips, nullptr);
    ASSERT_EQ(index->GetCount(), 20);
    ASSERT_EQ(clips->GetCount(), 4);

    AVIExportRequest request;
    request.source = &reader;
    request.index = index;
    request.first = 0;
    request.last = 19;
    request.audioIndex = clips;
    // The third clip (2 s in) cannot be read: it becomes a second of silence.
    request.readClip = FileClipReader(fixture.path, 2000);
    request.firstClip = 0;
    request.lastClip = 3;
    request.width = 160;
    request.height = 120;
    ASSERT_TRUE(reelo::test::ExportedThroughAviDialog(request, folder, "range.avi"));
    const std::string path = folder + "/range.avi";

    const reelo::test::AviReadBack back = reelo::test::ReadAviBack(path);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.width, 160);
    EXPECT_EQ(back.height, 120);
    // The frames lie within the first clip: each goes where its time falls in that clip's audio.
    std::vector<int64_t> want;
    for (int i = 0; i < 20; ++i) {
        want.push_back(i);
    }
    EXPECT_EQ(back.videoPts, want);
    ASSERT_EQ(back.audio.size(), 4u * 16000u);
    const auto loud = [&](size_t from, size_t to) {
        return std::any_of(back.audio.begin() + static_cast<std::ptrdiff_t>(from),
                           back.audio.begin() + static_cast<std::ptrdiff_t>(to),
                           [](uint8_t b) { return b != 0; });
    };
    EXPECT_TRUE(loud(0, 32000));
    EXPECT_FALSE(loud(32000, 48000)); // the unreadable clip
    EXPECT_TRUE(loud(48000, 64000));
    ASSERT_FALSE(back.texts.empty());
    EXPECT_EQ(back.texts.front().rfind("[Site Name] Test Site      [Camera] Camera 1       [Timestamp] ", 0),
              0u);
    // The first picture is the decoded first frame: not empty, not flat.
    const std::vector<uint8_t> picture = reelo::test::DecodeAviPicture(path, 0);
    ASSERT_EQ(picture.size(), 160u * 120u * 3u);
    EXPECT_NE(*std::min_element(picture.begin(), picture.end()),
              *std::max_element(picture.begin(), picture.end()));
}
