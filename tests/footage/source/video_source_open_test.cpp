// CVideoSource::Open through a real reader: what opening shows the operator. An index that fails to
// load is reported whatever the mode; the audio of the footage loads without a progress window of
// its own.
#include "footage/audio/audio_index_loader.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/mlhf_file_reader.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/wnd.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

// A clip loader that notes the window it is given before it loads as usual.
class WindowNotingLoader : public CAudioIndexLoader {
public:
    explicit WindowNotingLoader(std::vector<CWnd*>* windows) : m_windows(windows) {}
    bool Load(LPCSTR path, CAudioIndex* index, SourceChannelInfo* channel, CWnd* window) override
    {
        m_windows->push_back(window);
        return CAudioIndexLoader::Load(path, index, channel, window);
    }

private:
    std::vector<CWnd*>* m_windows;
};

// The export file reader with the noting loader.
class NotingMlhfReader : public CMlhfFileReader {
public:
    NotingMlhfReader() : CMlhfFileReader(FALSE) {}
    // The window given to each clip load.
    const std::vector<CWnd*>& LoadWindows() const { return m_loadWindows; }

protected:
    std::unique_ptr<CAudioIndexLoader> MakeAudioIndexLoader() const override
    {
        return std::make_unique<WindowNotingLoader>(&m_loadWindows);
    }

private:
    mutable std::vector<CWnd*> m_loadWindows;
};

class VideoSourceOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        ASSERT_TRUE(
            m_window.CreateEx(0, "VideoSourceOpenTest", "main", WS_POPUP, 0, 0, 120, 80, nullptr, nullptr));
    }
    void TearDown() override { m_window.DestroyWindow(); }

    CWnd m_window;
    reelo::test::ModalRecorder m_boxes{IDOK, IDCANCEL};
};

} // namespace

// The clip index of the footage's audio channel loads with no window, so that opening shows no
// progress window for it; the channel becomes the audio channel.
TEST_F(VideoSourceOpenTest, AudioLoadsWithoutAProgressWindow)
{
    FootageFixtureOptions options;
    options.frameCount = 8;
    options.withAudio = true;
    options.audioClipCount = 5;
    const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("open_audio.mjp"), options);
    ASSERT_TRUE(fixture.ok);

    NotingMlhfReader reader;
    reader.SetMainWindow(&m_window);
    ASSERT_TRUE(reader.Open(fixture.path.c_str()));
    ASSERT_EQ(reader.LoadWindows().size(), 1u);
    EXPECT_EQ(reader.LoadWindows()[0], nullptr);
    EXPECT_EQ(reader.GetAudioChannel(), 1);
    ASSERT_NE(reader.GetAudioIndex(), nullptr);
    EXPECT_EQ(reader.GetAudioIndex()->GetCount(), 5);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// A footage file whose index cannot be loaded fails to open with the message naming the file, in
// no-window mode as well as with windows.
TEST_F(VideoSourceOpenTest, IndexLoadFailureIsReportedInEveryMode)
{
    FootageFixtureOptions options;
    options.frameCount = 4;
    options.damageFrame = 0;
    const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("open_damaged.mjp"), options);
    ASSERT_TRUE(fixture.ok);

    for (BOOL noWindow : {TRUE, FALSE}) {
        SCOPED_TRACE(noWindow);
        const size_t before = m_boxes.Boxes().size();
        CMlhfFileReader reader(FALSE);
        reader.SetMainWindow(&m_window);
        reader.SetNoWindowMode(noWindow);
        EXPECT_FALSE(reader.Open(fixture.path.c_str()));
        ASSERT_EQ(m_boxes.Boxes().size(), before + 1);
        const platform::ui::ModalRequest& box = m_boxes.Boxes().back();
        EXPECT_NE(box.text.find(fixture.path), std::string::npos) << box.text;
        EXPECT_NE(box.type & MB_ICONWARNING, 0u);
    }
}
