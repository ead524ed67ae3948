/*
 * Tests CDigitalPTZSettings, the state behind digital pan, tilt, zoom and rotation of a picture:
 * zoom sizing, pointer steering in single and quad views, pan limits, presets, rescaling, a text
 * form and registry storage. Settings are built through SetDisplayMode, SetRotateEnable and
 * SetZoom, and drags run as SetPointerPressed(TRUE), then SteerTo calls, then
 * SetPointerPressed(FALSE); public members are read directly. SteerTo takes the pointer in percent
 * of the window. Offsets come out in frame pixels, or in percent for the panorama control type.
 */
#include "decode/digital_ptz_settings.h"

#include "core/registry_key.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Frame size used as both picture and window in most tests, so steering percentages map onto the
// frame with no letterboxing.
constexpr int kFw = 704;
constexpr int kFh = 480;

// With window and frame the same size, the zoom window is simply zoom percent of 704 x 480.
CDigitalPTZSettings SingleView(int zoom, BOOL rotate)
{
    CDigitalPTZSettings s;
    s.SetDisplayMode(kDigitalPTZModeSingle);
    s.SetRotateEnable(rotate);
    s.SetZoom(zoom, kFw, kFh, kFw, kFh);
    return s;
}

} // namespace

TEST(DigitalPTZSettings, DefaultsAndZoom)
{
    CDigitalPTZSettings s;
    EXPECT_EQ(s.GetDisplayMode(), kDigitalPTZModeOff);
    // The three sub-views start a third of a turn apart.
    EXPECT_EQ(s.m_subViews[0].angle, 0);
    EXPECT_EQ(s.m_subViews[1].angle, 120);
    EXPECT_EQ(s.m_subViews[2].angle, 240);
    EXPECT_EQ(s.m_centerlizeEnable, 1);
    EXPECT_EQ(s.m_selectedSubView, 2);

    s.m_sourceView.zoom = 40;
    EXPECT_EQ(s.GetZoom(), 100) << "mode 3 reports 100 whatever the source zoom";

    s.SetDisplayMode(kDigitalPTZModeSingle);
    s.m_blankAreaWidth = 8;
    // Zoom 150 of 704 x 480 gives 1056 x 720, and the blank width set just before is cleared.
    s.SetZoom(150, 704, 480, 640, 480);
    EXPECT_EQ(s.m_sourceView.zoomWidth, 1056);
    EXPECT_EQ(s.m_sourceView.zoomHeight, 720);
    EXPECT_EQ(s.m_blankAreaWidth, 0);
    EXPECT_EQ(s.GetZoom(), 150);
    s.SetZoom(33, 704, 480, 640, 480);
    EXPECT_EQ(s.m_sourceView.zoomWidth, 232) << "33 * 704 / 100 = 232.32, a multiple of 4 already";
    EXPECT_EQ(s.m_sourceView.zoomHeight, 156) << "158 rounded down to a multiple of 4";

    // Any size of 0 changes nothing.
    const int sizes[][4] = {{0, 480, 640, 480}, {704, 0, 640, 480}, {704, 480, 0, 480}, {704, 480, 640, 0}};
    // Zoom is read back as 33 from the previous call, so each call must return before storing 77.
    for (const auto& size : sizes) {
        s.SetZoom(77, size[0], size[1], size[2], size[3]);
        EXPECT_EQ(s.m_sourceView.zoom, 33);
    }

    s.SetDisplayMode(kDigitalPTZModeQuad);
    // Selection 3 addresses m_subViews[1], so in quad mode SetZoom and GetZoom work on the
    // selected sub-view.
    s.m_selectedSubView = 3;
    s.SetZoom(60, 704, 480, 640, 480);
    EXPECT_EQ(s.m_subViews[1].zoom, 60);
    EXPECT_EQ(s.GetZoom(), 60);
    // Any selection outside the sub-views makes GetZoom fall back to 100.
    s.m_selectedSubView = 7;
    EXPECT_EQ(s.GetZoom(), 100);
}

TEST(DigitalPTZSettings, DragPansUntilTheRightLimit)
{
    CDigitalPTZSettings s = SingleView(50, FALSE);
    s.SetPointerPressed(TRUE, kFw, kFh);
    int previous = 0;
    int moves = 0;
    for (int call = 0; call < 20; ++call) {
        // x = 90 is right of centre, so each moving call lowers leftRightOffset by 40 per mille of
        // the width: 40 * 704 / 1000 = 28 pixels.
        s.SteerTo(90, 50, kFw, kFh, kFw, kFh);
        const int offset = s.m_sourceView.leftRightOffset;
        if (offset != previous) {
            EXPECT_EQ(previous - offset, 40 * kFw / 1000) << "call " << call;
            ++moves;
        }
        previous = offset;
    }
    // zoom 50 of 704: the window may move 176 pixels either way; it stops at the first offset past it.
    EXPECT_EQ(moves, 7);
    // Six steps reach -168, still inside the 176 limit, so a seventh goes to -196; from there
    // AtRightLimit holds it still.
    EXPECT_EQ(previous, -196);
    EXPECT_TRUE(s.AtRightLimit(kFw, 50, previous));
    EXPECT_EQ(s.m_sourceView.upDownOffset, 0) << "y = 50 does not move vertically";

    // And back to the left limit.
    for (int call = 0; call < 40; ++call) {
        s.SteerTo(10, 50, kFw, kFh, kFw, kFh);
    }
    EXPECT_TRUE(s.AtLeftLimit(kFw, 50, s.m_sourceView.leftRightOffset));
    // A bound, not an exact value, because 28-pixel steps from -196 need not land on 176.
    EXPECT_GE(s.m_sourceView.leftRightOffset, 176);
}

TEST(DigitalPTZSettings, RotationThrottleActsOnEverySixthCallNearTheCentre)
{
    CDigitalPTZSettings s = SingleView(100, TRUE);
    s.SetPointerPressed(TRUE, kFw, kFh);
    s.SteerTo(60, 50, kFw, kFh, kFw, kFh); // the first call of the drag places the view
    // The placing call neither turns nor counts as a rotation by drag.
    EXPECT_EQ(s.m_rotatedByDrag, 0);
    std::vector<int> turnedAt;
    for (int call = 1; call <= 18; ++call) {
        const int before = s.m_sourceView.angle;
        // Near the centre only every sixth drag call turns, by 10 degrees; right of centre the
        // angle rises and wraps at 360.
        s.SteerTo(60, 50, kFw, kFh, kFw, kFh);
        if (s.m_sourceView.angle != before) {
            EXPECT_EQ(s.m_sourceView.angle, (before + 10) % 360);
            turnedAt.push_back(call);
        }
    }
    EXPECT_EQ(turnedAt, (std::vector<int>{6, 12, 18}));
    EXPECT_EQ(s.m_rotatedByDrag, 1);

    // Far from the centre every call turns; left of it the angle goes down (and wraps).
    CDigitalPTZSettings far = SingleView(100, TRUE);
    far.SetPointerPressed(TRUE, kFw, kFh);
    // The placing call first, then three turning calls of 10 degrees each toward lower angles.
    far.SteerTo(0, 50, kFw, kFh, kFw, kFh);
    for (int call = 0; call < 3; ++call) {
        far.SteerTo(0, 50, kFw, kFh, kFw, kFh);
    }
    EXPECT_EQ(far.m_sourceView.angle, 330);
}

TEST(DigitalPTZSettings, FirstSteerCentresTheView)
{
    struct Case {
        BOOL rotate;
        int x, y, ww, wh;
        int leftRight, upDown;
    };
    const auto radius = [](int x, int y) {
        // Pointer distance from the frame centre in pixels. At (80, 30): dx = 563 - 352 = 211, dy
        // = 144 - 240 = -96, so sqrt(53737) truncates to 231. With rotation on, the first steer
        // stores this in upDownOffset.
        const int dx = x * kFw / 100 - kFw / 2, dy = y * kFh / 100 - kFh / 2;
        return static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    };
    // Without rotation the offsets point away from the pointer: (50 - 80) * 704 / 100 = -211 and
    // (50 - 30) * 480 / 100 = 96. Odd windows rescale one axis, e.g. 1200 x 400 gives 120 * -30 *
    // 1200 / 10000 = -432.
    const Case cases[] = {
        {TRUE, 80, 30, kFw, kFh, 0, radius(80, 30)},
        {FALSE, 80, 30, kFw, kFh, (50 - 80) * kFw / 100, (50 - 30) * kFh / 100},
        // Narrower window: the picture is letterboxed above and below.
        {FALSE, 80, 30, 400, 600, (50 - 80) * kFw / 100, (kFw * 100 / 400) * (50 - 30) * 600 / 10000},
        // Wider window: pillarboxed left and right.
        {FALSE, 80, 30, 1200, 400, (kFh * 100 / 400) * (50 - 80) * 1200 / 10000, (50 - 30) * kFh / 100},
    };
    for (const Case& c : cases) {
        CDigitalPTZSettings s = SingleView(100, c.rotate);
        s.SetPointerPressed(TRUE, kFw, kFh);
        s.SteerTo(c.x, c.y, kFw, kFh, c.ww, c.wh);
        EXPECT_EQ(s.m_sourceView.leftRightOffset, c.leftRight) << c.ww << "x" << c.wh;
        EXPECT_EQ(s.m_sourceView.upDownOffset, c.upDown) << c.ww << "x" << c.wh;
        // The pointer is kept in percent, as given.
        EXPECT_EQ(s.m_lastPointerX, c.x);
        EXPECT_EQ(s.m_lastPointerY, c.y);
    }
}

TEST(DigitalPTZSettings, ReleaseTurnsTowardTheLastPointer)
{
    CDigitalPTZSettings s = SingleView(100, TRUE);
    s.SetPointerPressed(TRUE, kFw, kFh);
    s.SteerTo(75, 25, kFw, kFh, kFw, kFh);
    s.SetPointerPressed(FALSE, kFw, kFh);
    // At (75, 25) the pointer is dx = 176, dy = 120 from centre with y up; atan2 gives 34.3,
    // truncated to 34, and release sets the angle to 90 - 34 = 56.
    const int a =
        static_cast<int>(std::atan2(kFh / 2 - 25 * kFh / 100, 75 * kFw / 100 - kFw / 2) * 180.0 / M_PI);
    EXPECT_EQ(a, 34);
    EXPECT_EQ(s.m_sourceView.angle, 90 - a);
    EXPECT_EQ(s.m_rotatedByDrag, 1);
    // A second release does not turn again.
    s.SetPointerPressed(FALSE, kFw, kFh);
    EXPECT_EQ(s.m_sourceView.angle, 90 - a);

    // Below and right of the centre the result wraps into 0..359.
    CDigitalPTZSettings t = SingleView(100, TRUE);
    t.SetPointerPressed(TRUE, kFw, kFh);
    // Straight below the centre atan2 gives -90, so the turn is 90 - (-90) = 180, added to 300 and
    // wrapped: 480 % 360 = 120.
    t.SteerTo(50, 90, kFw, kFh, kFw, kFh);
    t.m_sourceView.angle = 300;
    t.SetPointerPressed(FALSE, kFw, kFh);
    EXPECT_EQ(t.m_sourceView.angle, (300 + 90 + 90) % 360);
}

TEST(DigitalPTZSettings, QuadPanesSelectAndAim)
{
    // Type 38: aiming from the source pane turns and places the selected sub-view.
    CDigitalPTZSettings s;
    s.SetDisplayMode(kDigitalPTZModeQuad);
    s.m_cameraControlType = kPTZControlTypeStrip;
    // No press is needed in quad mode; (10, 10) lies in the top-left source pane, whose centre is
    // (25, 25) percent.
    s.SteerTo(10, 10, kFw, kFh, kFw, kFh);
    const int a =
        static_cast<int>(std::atan2(kFh / 4 - 10 * kFh / 100, 10 * kFw / 100 - kFw / 4) * 180.0 / M_PI);
    // atan2(72, -106) truncates to 145; 90 - 145 = -55 wraps to 305.
    EXPECT_EQ(s.m_subViews[0].angle, ((90 - a) % 360 + 360) % 360);
    const int dx = (25 - 10) * kFw / 100, dy = (25 - 10) * kFh / 100;
    // The pane distance is sqrt(105 * 105 + 72 * 72) = 127, doubled to 254.
    EXPECT_EQ(s.m_subViews[0].upDownOffset, 2 * static_cast<int>(std::sqrt(double(dx * dx + dy * dy))));

    struct Pane {
        int x, y, selected;
    };
    // The other panes select 2, 3 and 4; the exact centre counts as bottom-right.
    const Pane panes[] = {{80, 20, 2}, {20, 80, 3}, {80, 80, 4}, {50, 50, 4}};
    for (const Pane& p : panes) {
        s.SteerTo(p.x, p.y, kFw, kFh, kFw, kFh);
        EXPECT_EQ(s.m_selectedSubView, p.selected) << p.x << "," << p.y;
    }
    // Near the lower edge of the bottom-left pane the steer also sets a vertical step of 20 and no
    // horizontal step.
    s.SteerTo(25, 95, kFw, kFh, kFw, kFh);
    EXPECT_EQ(s.m_selectedSubView, 3);
    EXPECT_EQ(s.m_verticalStep, 20);
    EXPECT_EQ(s.m_horizontalStep, 0);

    // Type 54: percentages, kept within 0..100.
    CDigitalPTZSettings p;
    p.SetDisplayMode(kDigitalPTZModeQuad);
    p.m_cameraControlType = kPTZControlTypePanorama;
    // In the top-left pane (30, 40) is 60 and 80 percent of that pane, stored as they stand.
    p.SteerTo(30, 40, kFw, kFh, kFw, kFh);
    EXPECT_EQ(p.m_subViews[0].leftRightOffset, 60);
    EXPECT_EQ(p.m_subViews[0].upDownOffset, 80);
    p.SteerTo(100, 0, kFw, kFh, kFw, kFh); // right-top pane, right of and above its centre
    // The pointer is 25 percent from the pane centre (75, 25) on each axis; each call moves 25 / 5
    // + 1 = 6 points.
    EXPECT_EQ(p.m_subViews[0].leftRightOffset, 60 + 25 / 5 + 1);
    EXPECT_EQ(p.m_subViews[0].upDownOffset, 80 - (25 / 5 + 1));
    for (int i = 0; i < 30; ++i) {
        p.SteerTo(100, 0, kFw, kFh, kFw, kFh);
    }
    // Thirty more calls would pass the ends, so the values hold at 100 and 0.
    EXPECT_EQ(p.m_subViews[0].leftRightOffset, 100);
    EXPECT_EQ(p.m_subViews[0].upDownOffset, 0);
}

TEST(DigitalPTZSettings, TinyWindowsAndPicturesDoNotDivideByZero)
{
    // Windows so small that the letterboxed picture has no rows or columns, and zero sizes.
    const int sizes[][4] = {{704, 480, 1, 1000}, {704, 480, 1000, 1}, {2, 1000, 1000, 1},
                            {1000, 2, 1, 1000},  {0, 480, 640, 480},  {704, 480, 0, 0}};
    for (const auto& size : sizes) {
        for (int mode : {kDigitalPTZModeSingle, kDigitalPTZModeQuad}) {
            CDigitalPTZSettings s;
            s.SetDisplayMode(mode);
            // Only completion is checked: every steer and the release must run without a division
            // by zero on these sizes.
            s.SetPointerPressed(TRUE, size[0], size[1]);
            for (int x = 0; x <= 100; x += 25) {
                s.SteerTo(x, 100 - x, size[0], size[1], size[2], size[3]);
            }
            s.SetPointerPressed(FALSE, size[0], size[1]);
        }
    }
    CDigitalPTZSettings r;
    r.RescaleToSource(0, 0, 704, 480); // never-recorded size: nothing to scale from
    // The new size is still recorded, so a later rescale has a size to scale from.
    EXPECT_EQ(r.m_lastFrameWidth, 704);
}

TEST(DigitalPTZSettings, LimitsTable)
{
    struct Case {
        int rotate, controlType, zoom, offset;
        BOOL left, right, top, bottom;
    };
    // fw 704, fh 480, no blank area. At zoom 50 the window may move 176 (horizontal) or 120
    // (vertical) pixels from the middle.
    const Case cases[] = {
        {0, 0, 100, 0, TRUE, TRUE, TRUE, TRUE},     {0, 0, 50, 0, FALSE, FALSE, FALSE, FALSE},
        {0, 0, 50, 176, TRUE, FALSE, TRUE, FALSE},  {0, 0, 50, -176, FALSE, TRUE, FALSE, TRUE},
        {0, 0, 50, 120, FALSE, FALSE, TRUE, FALSE}, {0, 0, 50, -120, FALSE, FALSE, FALSE, TRUE},
        {1, 0, 50, 0, FALSE, FALSE, FALSE, TRUE},   {1, 54, 50, -200, FALSE, TRUE, FALSE, TRUE},
        {1, 54, 50, 200, TRUE, FALSE, TRUE, FALSE}, {1, 54, 50, 150, FALSE, FALSE, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        CDigitalPTZSettings s;
        // With rotation on and type 54, 200 from the middle is a limit on either side while 150 is
        // not; with rotation on and type 0, bottom is reported reached already at offset 0.
        s.m_rotateEnable = c.rotate;
        s.m_cameraControlType = c.controlType;
        // Positive offsets meet the left and top limits, negative ones the right and bottom; one
        // offset serves both axes in a case.
        EXPECT_EQ(s.AtLeftLimit(kFw, c.zoom, c.offset), c.left) << c.zoom << " " << c.offset;
        EXPECT_EQ(s.AtRightLimit(kFw, c.zoom, c.offset), c.right) << c.zoom << " " << c.offset;
        EXPECT_EQ(s.AtTopLimit(kFh, c.zoom, c.offset), c.top) << c.zoom << " " << c.offset;
        EXPECT_EQ(s.AtBottomLimit(kFh, c.zoom, c.offset), c.bottom) << c.zoom << " " << c.offset;
    }
}

TEST(DigitalPTZSettings, PresetsResetRescaleAndText)
{
    CDigitalPTZSettings s = SingleView(50, FALSE);
    s.m_sourceView.angle = 45;
    s.m_sourceView.leftRightOffset = 100;
    s.m_sourceView.upDownOffset = -40;
    // Preset numbers count from 1, so preset 3 fills m_presets[2].
    s.StorePreset(3);
    EXPECT_EQ(s.m_presets[2].enable, 1);
    // Reset brings the zoom back to 100 and leaves no view active.
    s.ResetViews();
    EXPECT_FALSE(s.IsViewActive());
    s.RecallPreset(4); // not enabled: nothing
    EXPECT_EQ(s.m_sourceView.zoom, 100);
    s.RecallPreset(3);
    EXPECT_EQ(s.m_sourceView.angle, 45);
    EXPECT_EQ(s.m_sourceView.zoom, 50);
    EXPECT_TRUE(s.IsViewActive());
    s.StorePreset(0);
    s.StorePreset(11); // out of range: ignored

    // Fields are angle, upDown, leftRight, zoom, zoomWidth and zoomHeight; 50 percent of 704 x 480
    // gives 352 x 240.
    EXPECT_STREQ(static_cast<LPCSTR>(s.FormatSourceView()), "45,-40,100,50,352,240");

    s.m_lastFrameWidth = 704;
    s.m_lastFrameHeight = 480;
    // A rescale acts only when its old size equals m_lastFrameWidth x m_lastFrameHeight.
    s.RescaleToSource(352, 240, 704, 480); // not the last size: nothing
    EXPECT_EQ(s.m_sourceView.leftRightOffset, 100);
    // Halving the frame halves the offsets, 100 to 50 and -40 to -20, presets included, and
    // records the new size.
    s.RescaleToSource(704, 480, 352, 240);
    EXPECT_EQ(s.m_sourceView.leftRightOffset, 50);
    EXPECT_EQ(s.m_sourceView.upDownOffset, -20);
    EXPECT_EQ(s.m_presets[2].leftRight, 50);
    EXPECT_EQ(s.m_lastFrameWidth, 352);

    CDigitalPTZSettings t;
    // Two fields beyond the six written by FormatSourceView set the last frame size.
    t.ParseSourceView("12,3,-4,80,560,384,720,576");
    EXPECT_EQ(t.m_sourceView.angle, 12);
    EXPECT_EQ(t.m_sourceView.upDownOffset, 3);
    EXPECT_EQ(t.m_sourceView.leftRightOffset, -4);
    EXPECT_EQ(t.m_sourceView.zoom, 80);
    EXPECT_EQ(t.m_sourceView.zoomWidth, 560);
    EXPECT_EQ(t.m_sourceView.zoomHeight, 384);
    EXPECT_EQ(t.m_lastFrameWidth, 720);
    EXPECT_EQ(t.m_lastFrameHeight, 576);
    t.ParseSourceView("99"); // no comma: nothing
    EXPECT_EQ(t.m_sourceView.angle, 12);
}

TEST(DigitalPTZSettings, RegistryRoundTrip)
{
    CDigitalPTZSettings saved;
    saved.m_cameraControlType = kPTZControlTypePanorama;
    saved.m_displayMode = kDigitalPTZModeQuad;
    saved.m_sourceView.leftRightOffset = -12;
    saved.m_subViews[1].leftRightOffset = 33;
    saved.m_presets[9].zoom = 70;
    saved.m_rotateEnable = 1;
    ASSERT_TRUE(saved.Save(2, FALSE, "SiteA", TRUE));
    // Channel index 2 is written under Channel3, and with these arguments the path ends in the
    // Playback subkey.
    EXPECT_STREQ(static_cast<LPCSTR>(CDigitalPTZSettings::GetKeyPath(2, FALSE, "SiteA", TRUE)),
                 "SOFTWARE\\QRD Tech\\Novik Client\\DigitalPTZ\\SiteA\\Channel3\\Playback");

    CDigitalPTZSettings loaded;
    ASSERT_TRUE(loaded.Load(2, FALSE, "SiteA", TRUE));
    EXPECT_EQ(loaded.m_cameraControlType, kPTZControlTypePanorama);
    EXPECT_EQ(loaded.m_displayMode, kDigitalPTZModeQuad);
    EXPECT_EQ(loaded.m_sourceView.leftRightOffset, -12);
    EXPECT_EQ(loaded.m_subViews[1].leftRightOffset, 33);
    EXPECT_EQ(loaded.m_presets[9].zoom, 70);
    EXPECT_EQ(loaded.m_rotateEnable, 1);
    {
        CRegistryKey key("SOFTWARE\\QRD Tech\\Novik Client\\DigitalPTZ\\SiteA\\Channel3\\Playback");
        // The rotate flag is read under this value name as it stands; the default 7 would show if
        // it were absent.
        EXPECT_EQ(key.ReadDWord("DigitalPTZRoateEnable", 7), 1u);
    }

    EXPECT_TRUE(CDigitalPTZSettings::WriteQuadViewMode(2, FALSE, "SiteA", TRUE, 2));
    EXPECT_EQ(CDigitalPTZSettings::ReadQuadViewMode(2, FALSE, "SiteA", TRUE), 2u);
    // A channel never written reads back 0.
    EXPECT_EQ(CDigitalPTZSettings::ReadQuadViewMode(5, FALSE, "SiteA", TRUE), 0u);

    // Recorder: control type 0 selects the single view and reads nothing more; type 54 gives the
    // sub-views their panorama defaults.
    {
        CRegistryKey channel("SOFTWARE\\QRD Tech\\Novik DVR\\Channel1");
        channel.WriteDWord("CameraControlType", 0);
        CRegistryKey channel2("SOFTWARE\\QRD Tech\\Novik DVR\\Channel2");
        channel2.WriteDWord("CameraControlType", 54);
    }
    CDigitalPTZSettings recorder;
    // Recorder channel 0 reads Channel1, where control type 0 switches to the single view.
    ASSERT_TRUE(recorder.Load(0, TRUE, nullptr, FALSE));
    EXPECT_EQ(recorder.m_displayMode, kDigitalPTZModeSingle);
    CDigitalPTZSettings panorama;
    ASSERT_TRUE(panorama.Load(1, TRUE, nullptr, FALSE));
    EXPECT_EQ(panorama.m_cameraControlType, 54);
    // The panorama defaults spread the sub-views at 25, 50 and 75 percent down, while the display
    // mode stays off.
    EXPECT_EQ(panorama.m_subViews[0].upDownOffset, 50);
    EXPECT_EQ(panorama.m_subViews[1].upDownOffset, 25);
    EXPECT_EQ(panorama.m_subViews[2].upDownOffset, 75);
    EXPECT_EQ(panorama.m_subViews[2].leftRightOffset, 50);
    EXPECT_EQ(panorama.m_displayMode, kDigitalPTZModeOff);
}
