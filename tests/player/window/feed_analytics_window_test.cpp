// The recorded analytics over a feed in the main window: the rules and objects drawn over the
// picture, the feed's Analytics menu and each of its settings as the operator toggles them, the
// debug settings, saving the frame's analytics, and frames without analytics.
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_rule_set.h"
#include "core/registry_key.h"
#include "footage/source/video_source.h"
#include "platform/ui/menu.h"
#include "platform/ui/screenshot.h"
#include "player/playback/playback_feed.h"
#include "player/window/player_dlg.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/test_environment.h"
#include "tests/support/va_frames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::FootageFixtureOptions;
using reelo::test::kPlayerWindowWaitMs;

constexpr int kFrames = 10;
constexpr int kPictureWidth = 176;
constexpr int kPictureHeight = 144;

// What a recorder stored for a 176 x 144 picture: a tripwire across the middle (rule points are on
// the 704 x 480 plane), a loitering area over the right half, one object inside the area with a
// trace and a dwell time, one object outside every rule region, and a perspective model.
std::string RecordedDocument()
{
    return "<VA v=\"0\"><Config/><RuleSet>"
           "<Rule N=\"Door\" RT=\"1\" OT=\"1\" A=\"0\" D=\"in 3\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" "
           "Points=\"0,240;704,240\"/></Regions><Data Entry=\"3\" Exit=\"0\"/></Rule>"
           "<Rule N=\"Yard\" RT=\"3\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" "
           "Points=\"400,20;690,20;690,200;400,200\"/></Regions><Data C=\"1\"/></Rule>"
           "</RuleSet><State w=\"176\" h=\"144\" FPS=\"25\" ts=\"90000000\"/><RegionSet>"
           "<Region con=\"40\" T=\"1\" P=\"1\" C=\"0\" d=\"12\" clr=\"3\"><Trace P=\"1\"><start ts=\"0\"/>"
           "<pos rt=\"110,140,10,40\" ts=\"10000000\"/><pos rt=\"120,150,14,44\" ts=\"50000000\"/>"
           "<pos rt=\"130,160,18,48\" ts=\"90000000\"/></Trace></Region>"
           "<Region con=\"40\" T=\"1\" P=\"1\" C=\"0\" d=\"3\" clr=\"4\"><Trace P=\"1\"><start ts=\"0\"/>"
           "<pos rt=\"8,30,110,136\" ts=\"90000000\"/></Trace></Region>"
           "</RegionSet><Landscape><Region Max=\"60,40,60,80\" Min=\"10,6,20,10\"/></Landscape></VA>";
}

// Small H.264 footage whose even frames carry the document and odd frames carry nothing.
FootageFixtureOptions AnalyticsFootage()
{
    FootageFixtureOptions options = reelo::test::SmallH264Footage(kFrames, kPictureWidth, kPictureHeight);
    const std::vector<BYTE> block = va_frames::MakeBlock(RecordedDocument());
    options.frameMetadata = [block](int index) { return index % 2 == 0 ? block : std::vector<BYTE>(); };
    return options;
}

// Sets "VADebug" of the recorder's root key for the feeds opened while it lives.
class ScopedDebugValue {
public:
    explicit ScopedDebugValue(DWORD value) : m_path(CRegistryKey::GetKeyPath(2).GetString())
    {
        CRegistryKey(m_path.c_str()).WriteDWord("VADebug", value);
    }
    ~ScopedDebugValue() { CRegistryKey(m_path.c_str()).DeleteValue("VADebug"); }

private:
    std::string m_path;
};

class FeedAnalyticsWindowTest : public reelo::test::PlayerWindowTest {
protected:
    CPlayerDlg& OpenFootage(const std::string& name, const FootageFixtureOptions& options)
    {
        const std::vector<std::string> paths = reelo::test::MakeMlhfFiles(
            reelo::test::FreshScratchSubfolder("feed_analytics_" + name), name, 1, options);
        return Open(paths);
    }

    // The texts of the feed's Analytics popup, "*" after a checked one.
    std::vector<std::string> MenuTexts()
    {
        CMenu menu;
        EXPECT_TRUE(menu.CreatePopupMenu());
        m_dialog->GetSource(0)->AppendAnalyticsMenu(&menu);
        std::vector<std::string> texts;
        for (int i = 0; i < GetMenuItemCount(menu.GetSafeHmenu()); ++i) {
            platform::ui::MenuItemView item;
            platform::ui::GetMenuItemView(menu.GetSafeHmenu(), i, item);
            texts.push_back(std::string(item.text) + ((item.flags & MF_CHECKED) ? "*" : ""));
        }
        return texts;
    }

    void Toggle(int setting)
    {
        SendMessageA(m_dialog->m_hWnd, WM_COMMAND, CVideoSource::kAnalyticsMenuFirst + setting, 0);
        platform::ui::PumpPendingMessages();
    }

    platform::ui::WindowPicture Picture()
    {
        platform::ui::PumpPendingMessages();
        return platform::ui::GrabWindowPicture(m_dialog->GetVideoWindow(0)->GetSafeHwnd());
    }

    // Waits until the feed's picture differs from before (or, with differ false, equals it).
    bool PictureBecomes(const platform::ui::WindowPicture& before, bool differ)
    {
        return reelo::test::PumpUntil([&] { return (Picture().pixels != before.pixels) == differ; },
                                      differ ? kPlayerWindowWaitMs : 500);
    }

    void ShowFrame(LONG frame)
    {
        m_dialog->GetFeed(0)->SeekToFrame(frame);
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] {
                return m_dialog->GetFeed(0)->GetCurrentFrame() == frame && !m_dialog->GetFeed(0)->IsPlaying();
            },
            kPlayerWindowWaitMs));
        platform::ui::PumpPendingMessages();
    }
};

// Rows of the picture that hold at least a run of pixels of the colour: their first and last.
struct Rows {
    int first = -1, last = -1, count = 0;
};
Rows RowsOfColour(const platform::ui::WindowPicture& picture, COLORREF colour, int least)
{
    const uint32_t wanted = (static_cast<uint32_t>(GetRValue(colour)) << 16) |
                            (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
    Rows rows;
    for (int y = 0; y < picture.height; ++y) {
        int inRow = 0;
        for (int x = 0; x < picture.width; ++x)
            inRow += (picture.At(x, y) & 0xFFFFFFu) == wanted ? 1 : 0;
        if (inRow >= least) {
            rows.first = rows.first < 0 ? y : rows.first;
            rows.last = y;
            ++rows.count;
        }
    }
    return rows;
}

TEST_F(FeedAnalyticsWindowTest, TheRecordedRulesAndObjectsLieOverThePictureAndGoWithAFrameWithoutAnalytics)
{
    ASSERT_NO_FATAL_FAILURE(OpenFootage("drawn", AnalyticsFootage()));
    ASSERT_NO_FATAL_FAILURE(ShowFrame(0));
    ASSERT_TRUE(m_dialog->GetSource(0)->GetAnalyticsOverlay().HasAnalytics());
    platform::ui::WindowPicture shown = Picture();
    ASSERT_GT(shown.width, 100);
    // The tripwire crosses the picture at its middle in the first rule's colour (digital zoom off:
    // the picture fills the window's letterbox, centred).
    const Rows tripwire = RowsOfColour(shown, CVARuleSet::GetRuleColour(0), shown.width / 2);
    ASSERT_GT(tripwire.count, 0);
    EXPECT_NEAR((tripwire.first + tripwire.last) / 2.0, shown.height / 2.0, shown.height / 20.0);
    // The loitering area's frame in the second rule's colour, over the upper right part.
    const Rows area = RowsOfColour(shown, CVARuleSet::GetRuleColour(1), shown.width / 5);
    ASSERT_GT(area.count, 0);
    EXPECT_LT(area.last, shown.height / 2);

    // An odd frame carries nothing: the drawing goes, and the menu says so.
    ASSERT_NO_FATAL_FAILURE(ShowFrame(1));
    EXPECT_FALSE(m_dialog->GetSource(0)->GetAnalyticsOverlay().HasAnalytics());
    const platform::ui::WindowPicture plain = Picture();
    EXPECT_EQ(RowsOfColour(plain, CVARuleSet::GetRuleColour(0), plain.width / 2).count, 0);
    EXPECT_EQ(MenuTexts(), std::vector<std::string>{"No Analytics Information"});
    ASSERT_NO_FATAL_FAILURE(ShowFrame(2));
    EXPECT_GT(RowsOfColour(Picture(), CVARuleSet::GetRuleColour(0), shown.width / 2).count, 0);
}

TEST_F(FeedAnalyticsWindowTest, FootageWithoutAnalyticsOffersOnlyThatItHasNone)
{
    ASSERT_NO_FATAL_FAILURE(
        Open(reelo::test::MakeMlhfFiles(reelo::test::FreshScratchSubfolder("feed_analytics_none"), "none", 1,
                                        reelo::test::SmallH264Footage(kFrames))));
    EXPECT_EQ(MenuTexts(), std::vector<std::string>{"No Analytics Information"});
    const platform::ui::WindowPicture before = Picture();
    for (int i = 0; i < CVAOverlay::kSettingCount; ++i)
        Toggle(i);
    EXPECT_TRUE(PictureBecomes(before, false));
    EXPECT_EQ(MenuTexts(), std::vector<std::string>{"No Analytics Information"});
}

TEST_F(FeedAnalyticsWindowTest, EachDrawingSettingOfTheMenuChangesThePictureAtOnce)
{
    ScopedDebugValue debug(1);
    ASSERT_NO_FATAL_FAILURE(OpenFootage("settings", AnalyticsFootage()));
    ASSERT_NO_FATAL_FAILURE(ShowFrame(0));
    EXPECT_EQ(MenuTexts(), (std::vector<std::string>{
                               "Enabled*", "Show Rules*", "Show Objects*", "Show Trace*", "Show Dwell Time*",
                               "Show Status", "Show Object Information", "Show Object Min/Max Size",
                               "Show Invalid Region", "Show Landscape", "Save Meta Information"}));
    struct Case {
        int setting;
        std::vector<int> before; // toggled first, so that the setting alone decides what it shows
    };
    // Each setting changes the picture from the start values and with the other object parts off;
    // the invalid region widens which objects are drawn, so it needs their boxes.
    const Case cases[] = {
        {CVAOverlay::kSettingEnabled, {}},
        {CVAOverlay::kSettingShowRules, {}},
        {CVAOverlay::kSettingShowObjects, {}},
        {CVAOverlay::kSettingShowTrace, {}},
        {CVAOverlay::kSettingShowDwellTime, {}},
        {CVAOverlay::kSettingShowStatus, {}},
        {CVAOverlay::kSettingShowObjectInformation, {}},
        {CVAOverlay::kSettingShowObjectMinMaxSize, {}},
        {CVAOverlay::kSettingShowInvalidRegion, {}},
        {CVAOverlay::kSettingShowLandscape, {}},
        {CVAOverlay::kSettingShowObjects, {CVAOverlay::kSettingShowTrace, CVAOverlay::kSettingShowDwellTime}},
        {CVAOverlay::kSettingShowTrace, {CVAOverlay::kSettingShowObjects, CVAOverlay::kSettingShowDwellTime}},
        {CVAOverlay::kSettingShowDwellTime, {CVAOverlay::kSettingShowObjects, CVAOverlay::kSettingShowTrace}},
        {CVAOverlay::kSettingShowDwellTime, {CVAOverlay::kSettingShowObjectInformation}},
        {CVAOverlay::kSettingShowObjectMinMaxSize,
         {CVAOverlay::kSettingShowObjects, CVAOverlay::kSettingShowTrace, CVAOverlay::kSettingShowDwellTime}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        for (int setting : c.before)
            Toggle(setting);
        const platform::ui::WindowPicture before = Picture();
        Toggle(c.setting);
        EXPECT_TRUE(PictureBecomes(before, true));
        // Back again: the picture is the one before.
        Toggle(c.setting);
        EXPECT_TRUE(PictureBecomes(before, false));
        for (int setting : c.before)
            Toggle(setting);
    }
    // The menu shows each setting's state.
    Toggle(CVAOverlay::kSettingShowLandscape);
    EXPECT_EQ(MenuTexts()[CVAOverlay::kSettingShowLandscape], "Show Landscape*");
    Toggle(CVAOverlay::kSettingShowLandscape);
    EXPECT_EQ(MenuTexts()[CVAOverlay::kSettingShowLandscape], "Show Landscape");
}

TEST_F(FeedAnalyticsWindowTest, DebugSettingsNeedTheDebugValueAndSavingSaysWhereTheFileWent)
{
    {
        ASSERT_NO_FATAL_FAILURE(OpenFootage("nodebug", AnalyticsFootage()));
        ASSERT_NO_FATAL_FAILURE(ShowFrame(0));
        EXPECT_EQ(MenuTexts().size(), 8u);
        CloseWindow();
    }
    const std::string folder = reelo::test::UniqueScratchSubfolder("feed_analytics_save_") + "/reelo-player";
    // The data folder as the player's drive folders leave it: open to other users.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string saved = std::getenv("REELO_PREFIX");
    setenv("REELO_PREFIX", folder.c_str(), 1);
    ScopedDebugValue debug(1);
    ASSERT_NO_FATAL_FAILURE(OpenFootage("save", AnalyticsFootage()));
    ASSERT_NO_FATAL_FAILURE(ShowFrame(0));
    ASSERT_EQ(MenuTexts().size(), 11u);
    const auto statusLine = [&] {
        char text[512] = {};
        GetWindowTextA(m_dialog->GetStatusText(0)->GetSafeHwnd(), text, sizeof text);
        return std::string(text);
    };
    // The command, and the status line as the command left it (a status update of the feed's own
    // that was already on its way may replace it once messages are pumped).
    SendMessageA(m_dialog->m_hWnd, WM_COMMAND,
                 CVideoSource::kAnalyticsMenuFirst + CVAOverlay::kSettingSaveMetaInformation, 0);
    EXPECT_EQ(statusLine(), "Analytics of this frame saved to " + folder + "/va.xml");
    platform::ui::PumpPendingMessages();
    // An action: written, and not left checked.
    std::ifstream in(folder + "/va.xml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              RecordedDocument());
    EXPECT_EQ(MenuTexts().back(), "Save Meta Information");
    // The folder the file went into is now the user's alone.
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    setenv("REELO_PREFIX", saved.c_str(), 1);
}

} // namespace
