// What an operator sees of a feed's drawings in the main window: the recorded analytics laid over
// the picture where the picture is shown (whatever height the picture is shown at), rule labels
// that stay inside their feed's picture when sixteen feeds share the window, the feeds' status
// lines at every grid the window makes, and the point-of-sale text in full screen. Over the sample's
// feeds: each rule's label drawn whole (or shortened) inside its feed's picture at a readable size
// and clear of the other labels, the objects' texts and the tills' point-of-sale text, which lies
// whole inside its picture, at every grid from one feed to sixteen (at the window's starting size
// and a large one) and while sixteen feeds play; and the tripwire's count running "since" a time of
// the footage, not the day the sample was written.
#include "analytics/model/va_painter.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_rule_set.h"
#include "core/date_time_ms.h"
#include "footage/source/video_source.h"
#include "platform/mfc/user_locale.h"
#include "platform/ui/screenshot.h"
#include "player/playback/playback_feed.h"
#include "player/window/main_window_layout.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/sample_footage_paths.h"
#include "tests/support/test_environment.h"
#include "tests/support/va_frames.h"
#include "tests/support/window_text_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace feed_overlay_layout_test {

using reelo::test::FootageFixtureOptions;
using reelo::test::kPlayerWindowWaitMs;

constexpr int kFrames = 4;
constexpr int kWalkerColour = 3; // the recorded object's colour index

// A person's box in a picture of width x height (left, top, right, bottom).
RECT WalkerBox(int width, int height)
{
    return RECT{width * 60 / 352, height * 150 / 288, width * 90 / 352, height * 230 / 288};
}

// What a recorder stored for a picture of width x height: a tripwire right across the middle of
// the 704 x 480 plane, a loitering area in the lower left where a person walks, two areas side by
// side at the top right whose labels start near the picture's right edge, and the person.
std::string RecordedDocument(int width, int height)
{
    const RECT walker = WalkerBox(width, height);
    return "<VA v=\"0\"><Config/><RuleSet>"
           "<Rule N=\"Door\" RT=\"1\" OT=\"1\" A=\"0\" D=\"in 3\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" "
           "Points=\"0,240;704,240\"/></Regions><Data Entry=\"3\" Exit=\"0\"/></Rule>"
           "<Rule N=\"Yard\" RT=\"3\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" "
           "Points=\"20,260;340,260;340,460;20,460\"/></Regions><Data C=\"1\"/></Rule>"
           "<Rule N=\"Till\" RT=\"3\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" "
           "Points=\"600,30;700,30;700,200;600,200\"/></Regions><Data C=\"0\"/></Rule>"
           "<Rule N=\"Queue\" RT=\"3\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" "
           "Points=\"560,40;640,40;640,200;560,200\"/></Regions><Data C=\"0\"/></Rule>"
           "</RuleSet><State w=\"" +
           std::to_string(width) + "\" h=\"" + std::to_string(height) +
           "\" FPS=\"25\" ts=\"9000\"/><RegionSet>"
           "<Region con=\"40\" T=\"1\" P=\"1\" C=\"0\" d=\"12\" clr=\"" +
           std::to_string(kWalkerColour) + "\"><Trace P=\"1\"><start ts=\"0\"/><pos rt=\"" +
           std::to_string(walker.left) + "," + std::to_string(walker.right) + "," +
           std::to_string(walker.top) + "," + std::to_string(walker.bottom) +
           "\" ts=\"9000\"/></Trace></Region>"
           "</RegionSet><Landscape><Region Max=\"60,40,60,80\" Min=\"10,6,20,10\"/></Landscape></VA>";
}

// H.264 footage of a grey scene with a white person standing at WalkerBox, each frame carrying the
// recorded analytics.
FootageFixtureOptions AnalyticsFootage(int width, int height)
{
    FootageFixtureOptions options = reelo::test::SmallH264Footage(kFrames, width, height);
    options.picture = [width, height](int, BYTE* y, int yStride, BYTE* u, BYTE* v, int uvStride) {
        const RECT walker = WalkerBox(width, height);
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                const bool person =
                    x >= walker.left && x < walker.right && row >= walker.top && row < walker.bottom;
                y[row * yStride + x] = person ? 235 : 128;
            }
        }
        for (int row = 0; row < height / 2; ++row) {
            for (int x = 0; x < width / 2; ++x) {
                u[row * uvStride + x] = 128;
                v[row * uvStride + x] = 128;
            }
        }
    };
    const std::vector<BYTE> block = va_frames::MakeBlock(RecordedDocument(width, height));
    options.frameMetadata = [block](int) { return block; };
    return options;
}

uint32_t Rgb(COLORREF colour)
{
    return (static_cast<uint32_t>(GetRValue(colour)) << 16) |
           (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
}

bool IsGrey(uint32_t pixel, int level, int tolerance)
{
    const int r = static_cast<int>((pixel >> 16) & 0xFF);
    const int g = static_cast<int>((pixel >> 8) & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    return std::abs(r - level) <= tolerance && std::abs(g - level) <= tolerance &&
           std::abs(b - level) <= tolerance;
}

// The box of the pixels that pass the test (right and bottom outside); empty when none does.
template <class Test> RECT BoxOf(const platform::ui::WindowPicture& picture, const RECT& within, Test test)
{
    RECT box{within.right, within.bottom, within.left, within.top};
    for (int y = std::max<LONG>(0, within.top); y < std::min<LONG>(picture.height, within.bottom); ++y) {
        for (int x = std::max<LONG>(0, within.left); x < std::min<LONG>(picture.width, within.right); ++x) {
            if (test(picture.At(x, y) & 0xFFFFFFu)) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
        }
    }
    if (box.right <= box.left)
        return RECT{0, 0, 0, 0};
    return box;
}

RECT Whole(const platform::ui::WindowPicture& picture)
{
    return RECT{0, 0, picture.width, picture.height};
}

// Where the picture lies in a video window: the box of the scene's grey background (the window's
// bars are black; the drawings cover too little of the grey to move its box).
RECT PictureBox(const platform::ui::WindowPicture& picture)
{
    return BoxOf(picture, Whole(picture), [](uint32_t p) { return IsGrey(p, 128, 12); });
}

std::string Describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) +
           ", " + std::to_string(r.bottom) + ")";
}

class FeedOverlayLayoutTest : public reelo::test::PlayerWindowTest {
protected:
    CPlayerDlg& OpenFeeds(const std::string& name, int count, const FootageFixtureOptions& options)
    {
        const std::string folder = reelo::test::FreshScratchSubfolder("feed_overlay_" + name);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::vector<std::string> one =
                reelo::test::MakeMlhfFiles(folder, name + std::to_string(i) + "_", 1, options);
            paths.insert(paths.end(), one.begin(), one.end());
        }
        return Open(paths);
    }

    // Waits until every feed has drawn frame 0 with its analytics parsed.
    void ShowFirstFrames()
    {
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
            CPlaybackFeed* feed = m_dialog->GetFeed(i);
            feed->SeekToFrame(0);
            ASSERT_TRUE(reelo::test::PumpUntil(
                [&] { return feed->GetRenderedFrame() == 0 && !feed->IsPlaying(); }, kPlayerWindowWaitMs))
                << i;
        }
        platform::ui::PumpPendingMessages();
    }

    platform::ui::WindowPicture Picture(int slot)
    {
        platform::ui::PumpPendingMessages();
        return platform::ui::GrabWindowPicture(m_dialog->GetVideoWindow(slot)->GetSafeHwnd());
    }

    void ResizeClient(int width, int height)
    {
        RECT window{};
        RECT client{};
        GetWindowRect(m_dialog->m_hWnd, &window);
        GetClientRect(m_dialog->m_hWnd, &client);
        const int extraWidth = (window.right - window.left) - client.right;
        const int extraHeight = (window.bottom - window.top) - client.bottom;
        MoveWindow(m_dialog->m_hWnd, window.left, window.top, width + extraWidth, height + extraHeight, TRUE);
        platform::ui::PumpPendingMessages();
    }
};

TEST_F(FeedOverlayLayoutTest, TheAnalyticsPlaneCoversThePictureWhereverAndHoweverHighItIsShown)
{
    struct Case {
        int width, height;
    };
    // 352 x 288 and 704 x 576 pictures are shown at the 352 x 240 and 704 x 480 shapes; 176 x 144
    // at its own.
    const Case cases[] = {{352, 288}, {704, 576}, {176, 144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_NO_FATAL_FAILURE(
            OpenFeeds("plane" + std::to_string(c.width), 1, AnalyticsFootage(c.width, c.height)));
        ASSERT_NO_FATAL_FAILURE(ShowFirstFrames());
        ASSERT_TRUE(m_dialog->GetSource(0)->GetAnalyticsOverlay().HasAnalytics());
        const platform::ui::WindowPicture shown = Picture(0);
        EXPECT_TRUE(platform::ui::SaveWindowPicture(
            m_dialog->GetVideoWindow(0)->GetSafeHwnd(),
            reelo::test::TestPicturePath("plane_" + std::to_string(c.width) + ".png").c_str()));
        const RECT picture = PictureBox(shown);
        ASSERT_GT(picture.right - picture.left, 100) << Describe(picture);

        // The tripwire runs from the picture's left edge to its right edge.
        const uint32_t door = Rgb(CVARuleSet::GetRuleColour(0));
        const RECT band{picture.left - 40, (picture.top + picture.bottom) / 2 - 8, picture.right + 40,
                        (picture.top + picture.bottom) / 2 + 8};
        const RECT tripwire = BoxOf(shown, band, [door](uint32_t p) { return p == door; });
        EXPECT_NEAR(tripwire.left, picture.left, 3) << Describe(tripwire) << " over " << Describe(picture);
        EXPECT_NEAR(tripwire.right, picture.right, 3) << Describe(tripwire) << " over " << Describe(picture);

        // The person's box frames the person as shown.
        const RECT person = BoxOf(shown, picture, [](uint32_t p) { return IsGrey(p, 235, 24); });
        const uint32_t pen = Rgb(kObjectColours[kWalkerColour]);
        const RECT frame = BoxOf(shown, Whole(shown), [pen](uint32_t p) { return p == pen; });
        ASSERT_GT(person.right - person.left, 4) << Describe(person);
        EXPECT_NEAR(frame.left, person.left, 4) << Describe(frame) << " around " << Describe(person);
        EXPECT_NEAR(frame.right, person.right, 4) << Describe(frame) << " around " << Describe(person);
        EXPECT_NEAR(frame.top, person.top, 4) << Describe(frame) << " around " << Describe(person);
        EXPECT_NEAR(frame.bottom, person.bottom, 4) << Describe(frame) << " around " << Describe(person);
        CloseWindow();
    }
}

TEST_F(FeedOverlayLayoutTest, SixteenFeedsKeepEveryRuleDrawingInsideTheirPictures)
{
    ASSERT_NO_FATAL_FAILURE(OpenFeeds("sixteen", 16, AnalyticsFootage(352, 288)));
    ASSERT_NO_FATAL_FAILURE(ShowFirstFrames());
    EXPECT_TRUE(platform::ui::SaveWindowPicture(m_dialog->m_hWnd,
                                                reelo::test::TestPicturePath("sixteen.png").c_str()));
    for (int slot = 0; slot < 16; ++slot) {
        SCOPED_TRACE(slot);
        const platform::ui::WindowPicture shown = Picture(slot);
        const RECT picture = PictureBox(shown);
        ASSERT_GT(picture.right - picture.left, 40) << Describe(picture);
        for (int rule = 0; rule < 4; ++rule) {
            const uint32_t colour = Rgb(CVARuleSet::GetRuleColour(rule));
            const RECT drawn = BoxOf(shown, Whole(shown), [colour](uint32_t p) { return p == colour; });
            ASSERT_GT(drawn.right, drawn.left) << rule;
            EXPECT_GE(drawn.left, picture.left - 1)
                << rule << ": " << Describe(drawn) << " in " << Describe(picture);
            EXPECT_GE(drawn.top, picture.top - 1)
                << rule << ": " << Describe(drawn) << " in " << Describe(picture);
            EXPECT_LE(drawn.right, picture.right + 1)
                << rule << ": " << Describe(drawn) << " in " << Describe(picture);
            EXPECT_LE(drawn.bottom, picture.bottom + 1)
                << rule << ": " << Describe(drawn) << " in " << Describe(picture);
        }
    }
}

TEST_F(FeedOverlayLayoutTest, EveryFeedsStatusLineFitsItsPlaceAtEveryGrid)
{
    ASSERT_NO_FATAL_FAILURE(OpenFeeds("status", 16, AnalyticsFootage(176, 144)));
    ASSERT_NO_FATAL_FAILURE(ShowFirstFrames());
    // A status line of long footage as the feeds write it.
    const std::string longest = "Playing: 12345 of 12345 Frames (12345 Loaded)";
    struct Size {
        int width, height;
    };
    // The smallest window (six, six and four feeds), a tall one and a large one.
    for (const Size size : {Size{1000, 700}, Size{1000, 1400}, Size{1600, 1000}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ResizeClient(size.width, size.height);
        m_dialog->LayoutFeeds(TRUE, FALSE);
        platform::ui::PumpPendingMessages();
        const auto statusRooms = [&] {
            std::vector<reelo::test::ControlTextRoom> rooms;
            for (const reelo::test::ControlTextRoom& room :
                 reelo::test::MeasureControlTexts(m_dialog->m_hWnd)) {
                if (std::find(kStatusTextIds.begin(), kStatusTextIds.end(), static_cast<UINT>(room.id)) !=
                    kStatusTextIds.end())
                    rooms.push_back(room);
            }
            return rooms;
        };
        std::vector<reelo::test::ControlTextRoom> rooms = statusRooms();
        ASSERT_EQ(rooms.size(), 16u);
        EXPECT_EQ(reelo::test::DescribeCutOffTexts(rooms), "");
        for (UINT id : kStatusTextIds)
            SetWindowTextA(::GetDlgItem(m_dialog->m_hWnd, static_cast<int>(id)), longest.c_str());
        rooms = statusRooms();
        EXPECT_EQ(reelo::test::DescribeCutOffTexts(rooms), "");
        if (size.width == 1000 && size.height == 700) {
            EXPECT_TRUE(platform::ui::SaveWindowPicture(
                m_dialog->m_hWnd, reelo::test::TestPicturePath("status_lines.png").c_str()));
        }
    }
}

TEST_F(FeedOverlayLayoutTest, FullScreenShowsThePointOfSaleTextAsTheWindowDoesScaledToItsPicture)
{
    FootageFixtureOptions options = AnalyticsFootage(352, 288);
    options.frameCount = 75;
    options.frameMetadata = nullptr;
    options.withPosText = true;
    // A plain grey scene: nothing in it is as white as the text.
    options.picture = [](int, BYTE* y, int yStride, BYTE* u, BYTE* v, int uvStride) {
        for (int row = 0; row < 288; ++row)
            std::fill_n(y + row * yStride, 352, BYTE{128});
        for (int row = 0; row < 144; ++row) {
            std::fill_n(u + row * uvStride, 176, BYTE{128});
            std::fill_n(v + row * uvStride, 176, BYTE{128});
        }
    };
    ASSERT_NO_FATAL_FAILURE(OpenFeeds("pos", 1, options));
    CPlaybackFeed* feed = m_dialog->GetFeed(0);
    // Every row is due at frame 70 (2.8 seconds in).
    const auto show = [&] {
        feed->SeekToFrame(70);
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] { return feed->GetRenderedFrame() == 70 && !feed->IsPlaying(); }, kPlayerWindowWaitMs));
        feed->RenderFrame(FALSE, FALSE, nullptr);
        platform::ui::PumpPendingMessages();
    };
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_NE(m_dialog->GetSource(0)->GetPosOverlayText().Find("Total"), -1);
    const auto textBox = [](const platform::ui::WindowPicture& shown) {
        return BoxOf(shown, Whole(shown), [](uint32_t p) { return p == 0xFFFFFFu; });
    };
    const platform::ui::WindowPicture windowed = Picture(0);
    EXPECT_TRUE(platform::ui::SaveWindowPicture(m_dialog->m_hWnd,
                                                reelo::test::TestPicturePath("window_pos.png").c_str()));
    const RECT windowPicture = PictureBox(windowed);
    const RECT windowText = textBox(windowed);
    ASSERT_GT(windowText.bottom - windowText.top, 10) << Describe(windowText);

    SendMessageA(m_dialog->m_hWnd, WM_COMMAND, IDC_FULL_SCREEN, 0);
    platform::ui::PumpPendingMessages();
    ASSERT_TRUE(m_dialog->IsFullScreen());
    ASSERT_NO_FATAL_FAILURE(show());
    const platform::ui::WindowPicture full = Picture(0);
    EXPECT_TRUE(platform::ui::SaveWindowPicture(m_dialog->m_hWnd,
                                                reelo::test::TestPicturePath("full_screen_pos.png").c_str()));
    const RECT fullPicture = PictureBox(full);
    const RECT fullText = textBox(full);
    const double scale = static_cast<double>(fullPicture.right - fullPicture.left) /
                         static_cast<double>(windowPicture.right - windowPicture.left);
    ASSERT_GT(std::abs(scale - 1.0), 0.2) << "full screen shows the picture at another size";
    // The text block is as large against the picture as in the window, and as far from the
    // picture's corner.
    const auto near = [](double actual, double expected) {
        return std::abs(actual - expected) <= 0.1 * expected + 3;
    };
    const double windowWidth = windowText.right - windowText.left;
    const double windowHeight = windowText.bottom - windowText.top;
    EXPECT_TRUE(near(fullText.right - fullText.left, windowWidth * scale))
        << Describe(fullText) << " against " << Describe(windowText) << " times " << scale;
    EXPECT_TRUE(near(fullText.bottom - fullText.top, windowHeight * scale))
        << Describe(fullText) << " against " << Describe(windowText) << " times " << scale;
    EXPECT_NEAR(fullText.left - fullPicture.left, (windowText.left - windowPicture.left) * scale, 4 * scale)
        << Describe(fullText) << " in " << Describe(fullPicture);
    EXPECT_NEAR(fullText.top - fullPicture.top, (windowText.top - windowPicture.top) * scale, 4 * scale)
        << Describe(fullText) << " in " << Describe(fullPicture);

    // Back in the window, the text is drawn as before.
    SendMessageA(m_dialog->m_hWnd, WM_COMMAND, IDC_FULL_SCREEN, 0);
    platform::ui::PumpPendingMessages();
    ASSERT_FALSE(m_dialog->IsFullScreen());
    ASSERT_NO_FATAL_FAILURE(show());
    const platform::ui::WindowPicture again = Picture(0);
    const RECT againText = textBox(again);
    EXPECT_EQ(againText.bottom - againText.top, windowText.bottom - windowText.top) << Describe(againText);
}

// The sample's own feeds. Half a minute into the sample: people on the shop floor and in the car park, with
// dwell times.
constexpr LONG kSampleShownFrame = 300;
// The sample's rules: a tripwire, a motion area and a dwell area in every view.
constexpr int kRulesPerFeed = 3;
// The smallest character height, in pixels, at which a label's letters and digits stay apart on a
// screen.
constexpr int kReadableLabelPixels = 10;

bool SampleInside(const RECT& box, const RECT& bounds)
{
    return box.left >= bounds.left && box.top >= bounds.top && box.right <= bounds.right &&
           box.bottom <= bounds.bottom;
}

bool SampleOverlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

class SampleAnalyticsLabelsTest : public FeedOverlayLayoutTest {
protected:
    // A window with count feeds of the sample, its four cameras in turn.
    void OpenSampleFeeds(int count)
    {
        const std::vector<std::string>& sample = reelo::test::SampleFootagePaths();
        ASSERT_EQ(sample.size(), 4u);
        const std::string folder = reelo::test::FreshScratchSubfolder("sample_labels");
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/feed%02d.mjp", i);
            std::error_code error;
            std::filesystem::create_symlink(sample[static_cast<size_t>(i % 4)], folder + name, error);
            ASSERT_FALSE(error) << error.message();
            paths.push_back(folder + name);
        }
        platform::mfc::SetUserLocaleName("en_US.UTF-8");
        Open(paths);
        ASSERT_EQ(m_dialog->GetFeedCount(), count);
        // Each feed goes to its own frames.
        for (int i = 0; i < count; ++i)
            m_dialog->GetFeed(i)->SetSynchronized(FALSE, FALSE);
    }

    // Every feed paused at frame, drawn.
    void ShowFrame(LONG frame)
    {
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i)
            m_dialog->GetFeed(i)->SeekToFrame(frame);
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
            CPlaybackFeed* feed = m_dialog->GetFeed(i);
            ASSERT_TRUE(reelo::test::PumpUntil(
                [&] { return feed->GetRenderedFrame() == frame && !feed->IsPlaying(); }, kPlayerWindowWaitMs))
                << i << " shows " << feed->GetRenderedFrame();
        }
        platform::ui::PumpPendingMessages();
    }

    // Lays the feeds out for the window's size and draws each one's frame again.
    void Redraw()
    {
        m_dialog->LayoutFeeds(TRUE, FALSE);
        platform::ui::PumpPendingMessages();
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i)
            m_dialog->GetFeed(i)->RenderFrame(FALSE, FALSE, nullptr);
        platform::ui::PumpPendingMessages();
    }

    // What is wrong with the labels the feeds' last paints drew; empty when nothing is. Each feed
    // draws its three rules' labels inside its picture, which lies inside its video window, at a
    // readable size, and no rule's label covers another text.
    std::string LabelFaults()
    {
        std::string faults;
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
            const VAPaintLabels drawn = m_dialog->GetSource(i)->GetAnalyticsOverlay().GetLastDrawnLabels();
            const std::string feed = "feed " + std::to_string(i) + ": ";
            RECT client{};
            GetClientRect(m_dialog->GetVideoWindow(i)->GetSafeHwnd(), &client);
            if (!SampleInside(drawn.picture, client))
                faults += feed + "picture " + Describe(drawn.picture) + " outside " + Describe(client) + "\n";
            const auto rules = std::count_if(drawn.labels.begin(), drawn.labels.end(),
                                             [](const VADrawnLabel& label) { return label.ruleLabel; });
            if (rules != kRulesPerFeed)
                faults += feed + std::to_string(rules) + " rule labels drawn\n";
            for (size_t a = 0; a < drawn.labels.size(); ++a) {
                const VADrawnLabel& label = drawn.labels[a];
                if (!label.ruleLabel)
                    continue;
                const std::string name = "\"" + std::string(label.text.GetString()) + "\" ";
                if (label.fontSize < kReadableLabelPixels)
                    faults += feed + name + "drawn " + std::to_string(label.fontSize) + " pixels high\n";
                if (!SampleInside(label.box, drawn.picture))
                    faults +=
                        feed + name + Describe(label.box) + " outside " + Describe(drawn.picture) + "\n";
                for (size_t b = 0; b < drawn.labels.size(); ++b) {
                    if (b != a && (b > a || !drawn.labels[b].ruleLabel) &&
                        SampleOverlap(label.box, drawn.labels[b].box)) {
                        faults += feed + name + Describe(label.box) + " over \"" +
                                  drawn.labels[b].text.GetString() + "\" " + Describe(drawn.labels[b].box) +
                                  "\n";
                    }
                }
            }
        }
        return faults;
    }

    // What is wrong with the point-of-sale text of the feeds that carry one (the tills); empty when
    // nothing is. It is drawn whole inside the feed's picture, none of its white reaches the black
    // bars beside the picture, and no rule's label lies on it.
    std::string PosTextFaults()
    {
        std::string faults;
        int tills = 0;
        platform::ui::PumpPendingMessages();
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
            CVideoSource* source = m_dialog->GetSource(i);
            if (!source->HasPosData())
                continue;
            ++tills;
            const std::string feed = "feed " + std::to_string(i) + ": ";
            const RECT text = source->GetPosTextBox();
            const VAPaintLabels drawn = source->GetAnalyticsOverlay().GetLastDrawnLabels();
            const RECT picture = source->GetPictureRect();
            if (text.right <= text.left)
                faults += feed + "no point-of-sale text drawn\n";
            else if (!SampleInside(text, picture))
                faults +=
                    feed + "point-of-sale text " + Describe(text) + " outside " + Describe(picture) + "\n";
            for (const VADrawnLabel& label : drawn.labels) {
                if (label.ruleLabel && SampleOverlap(label.box, text)) {
                    faults += feed + "\"" + label.text.GetString() + "\" " + Describe(label.box) +
                              " over the point-of-sale text " + Describe(text) + "\n";
                }
            }
            const platform::ui::WindowPicture shown =
                platform::ui::GrabWindowPicture(m_dialog->GetVideoWindow(i)->GetSafeHwnd());
            const RECT white = BoxOf(shown, RECT{0, 0, shown.width, shown.height - 24},
                                     [&](uint32_t p) { return p == 0xFFFFFFu; });
            if (white.right > white.left && !SampleInside(white, picture))
                faults += feed + "white text " + Describe(white) + " beside the picture " +
                          Describe(picture) + "\n";
        }
        if (tills == 0)
            faults += "no feed shows a till\n";
        return faults;
    }

    // Pixels of the rules' colours in the feeds' black bars beside their pictures (the state icons
    // in the bottom right corner left out): a label running off its picture.
    std::string PixelsBesidePictures()
    {
        std::vector<uint32_t> colours{Rgb(0x0100FF)};
        for (int rule = 0; rule < kRulesPerFeed; ++rule)
            colours.push_back(Rgb(CVARuleSet::GetRuleColour(rule)));
        std::string faults;
        platform::ui::PumpPendingMessages();
        for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
            const RECT picture = m_dialog->GetSource(i)->GetAnalyticsOverlay().GetLastDrawnLabels().picture;
            const platform::ui::WindowPicture shown =
                platform::ui::GrabWindowPicture(m_dialog->GetVideoWindow(i)->GetSafeHwnd());
            int found = 0;
            RECT box{shown.width, shown.height, 0, 0};
            for (int y = 0; y < shown.height - 24; ++y) {
                for (int x = 0; x < shown.width; ++x) {
                    if (SampleInside(RECT{x, y, x + 1, y + 1}, picture))
                        continue;
                    const uint32_t pixel = shown.At(x, y) & 0xFFFFFFu;
                    if (std::find(colours.begin(), colours.end(), pixel) != colours.end()) {
                        ++found;
                        box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                                   std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
                    }
                }
            }
            if (found > 0) {
                faults += "feed " + std::to_string(i) + ": " + std::to_string(found) + " pixels in " +
                          Describe(box) + " beside the picture " + Describe(picture) + "\n";
            }
        }
        return faults;
    }
};

TEST_F(SampleAnalyticsLabelsTest,
       EveryLabelLiesWholeInItsPictureAndClearOfTheOthersAtEveryGridAndWhilePlaying)
{
    ASSERT_NO_FATAL_FAILURE(OpenSampleFeeds(16));
    ASSERT_NO_FATAL_FAILURE(ShowFrame(kSampleShownFrame));

    // Sixteen feeds playing: the labels of the paints seen until four feeds have moved on (with
    // this many feeds they may show only key frames, two seconds apart in the sample).
    std::string playing;
    for (int i = 0; i < m_dialog->GetFeedCount(); ++i)
        m_dialog->GetFeed(i)->SetPlaying(TRUE);
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] {
            if (playing.empty())
                playing = LabelFaults();
            int moved = 0;
            for (int i = 0; i < m_dialog->GetFeedCount(); ++i)
                moved += m_dialog->GetFeed(i)->GetRenderedFrame() > kSampleShownFrame ? 1 : 0;
            return moved >= 4;
        },
        kPlayerWindowWaitMs));
    for (int i = 0; i < m_dialog->GetFeedCount(); ++i)
        m_dialog->GetFeed(i)->Pause();
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] {
            for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
                if (m_dialog->GetFeed(i)->IsPlaying())
                    return false;
            }
            return true;
        },
        kPlayerWindowWaitMs));
    EXPECT_EQ(playing, "") << "while playing";
    ASSERT_NO_FATAL_FAILURE(ShowFrame(kSampleShownFrame));

    // Paused, at every grid at the window's starting size, and at the larger grids in a large
    // window as well.
    RECT start{};
    GetWindowRect(m_dialog->m_hWnd, &start);
    for (int count = 16; count >= 1; --count) {
        while (m_dialog->GetFeedCount() > count)
            m_dialog->CloseFeed(m_dialog->GetFeedCount() - 1);
        const bool alsoLarge = count == 16 || count == 12 || count == 9;
        for (const bool large : {false, true}) {
            if (large && !alsoLarge)
                continue;
            SCOPED_TRACE(std::to_string(count) + (large ? " feeds, large window" : " feeds"));
            if (large)
                ResizeClient(1580, 960);
            Redraw();
            EXPECT_EQ(LabelFaults(), "");
            EXPECT_EQ(PixelsBesidePictures(), "");
            // The second feed on shows a till.
            if (count >= 2) {
                EXPECT_EQ(PosTextFaults(), "");
            }
            if (large) {
                MoveWindow(m_dialog->m_hWnd, start.left, start.top, start.right - start.left,
                           start.bottom - start.top, TRUE);
            } else if (count == 4 || count == 6 || count == 9 || count == 16) {
                EXPECT_TRUE(platform::ui::SaveWindowPicture(
                    m_dialog->m_hWnd,
                    reelo::test::TestPicturePath("sample_labels_" + std::to_string(count) + ".png").c_str()));
            }
        }
    }
}

TEST_F(SampleAnalyticsLabelsTest, TheTripwireCountsSinceATimeOfTheFootage)
{
    ASSERT_NO_FATAL_FAILURE(OpenSampleFeeds(1));
    ASSERT_NO_FATAL_FAILURE(ShowFrame(kSampleShownFrame));
    const VAPaintLabels drawn = m_dialog->GetSource(0)->GetAnalyticsOverlay().GetLastDrawnLabels();
    std::string tripwire;
    for (const VADrawnLabel& label : drawn.labels) {
        if (std::string(label.text.GetString()).rfind("[Doorway Line", 0) == 0)
            tripwire = label.text.GetString();
    }
    const size_t since = tripwire.find(" since ");
    ASSERT_NE(since, std::string::npos) << tripwire;
    CDateTimeMs start;
    ASSERT_TRUE(start.ParseDateTimeSafe(tripwire.substr(since + 7, 19).c_str())) << tripwire;
    // The sample's engine was running a second before the recording started (its still view); the
    // shown frame is half a minute in.
    const CDateTimeMs recording = reelo::test::SampleStartTime();
    EXPECT_GE(start.ToUtcFileTime(), recording.AddMs(-10000).ToUtcFileTime()) << tripwire;
    EXPECT_LE(start.ToUtcFileTime(), recording.AddMs(kSampleShownFrame * 100).ToUtcFileTime()) << tripwire;
}

} // namespace feed_overlay_layout_test
