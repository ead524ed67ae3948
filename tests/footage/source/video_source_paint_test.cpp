// CVideoSource drawing: the red cross, the fitted caption, the dimmed caption text, when the
// analytics are drawn, and the frame-rate estimate.
#include "footage/source/video_source.h"

#include "decode/frame_decoder.h"
#include "footage/readers/footage_file_type.h"
#include "platform/gdi/gdi.h"
#include "tests/support/footage_offscreen_surface.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::OffscreenSurface;

// Red means the red channel above 200 with green and blue below 60. A pixel partly shaded (say red
// 150) counts as neither red nor black, so the samples below sit well inside or well outside a
// line.
bool IsRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}
// Undrawn pixels of the offscreen surface are expected to read as black, with every channel below
// 30.
bool IsBlack(QRgb pixel)
{
    return qRed(pixel) < 30 && qGreen(pixel) < 30 && qBlue(pixel) < 30;
}

TEST(VideoSourcePaintTest, RedCrossLinesAreOneSixteenthOfTheWidth)
{
    reelo::test::EnsureQtApp();
    // 320 wide: lines 20 pixels thick, from (40, 40) to (280, 280) and from (40, 280) to (280, 40).
    OffscreenSurface surface(320, 320);
    DrawRedCross(surface.dc(), 0, 0, 320, 320);
    const QImage image = surface.image();
    // (160, 160) is where the diagonals cross, (100, 100) lies on the first one (y equals x), and
    // (100, 220) lies on the second one (x plus y equals 320).
    EXPECT_TRUE(IsRed(image.pixel(160, 160)));
    EXPECT_TRUE(IsRed(image.pixel(100, 100)));
    EXPECT_TRUE(IsRed(image.pixel(100, 220)));
    // Across the first line at (100, 100): red within half the width (10 px), black beyond it.
    const double step = 1.0 / std::sqrt(2.0);
    // Multiplying d by step moves d pixels along the perpendicular (1, -1). For d = 8 each axis
    // moves about 5.66, giving (105, 94) and (94, 105) after truncation, still inside the 10-pixel
    // half width.
    for (double d : {0.0, 4.0, 8.0}) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(IsRed(image.pixel(static_cast<int>(100 + d * step), static_cast<int>(100 - d * step))));
        EXPECT_TRUE(IsRed(image.pixel(static_cast<int>(100 - d * step), static_cast<int>(100 + d * step))));
    }
    // 13 and 18 pixels from the centre line are past the 10-pixel half width. For d = 13 the
    // samples are (109, 90) and (90, 109), kept clear of the line's edge.
    for (double d : {13.0, 18.0}) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(IsBlack(image.pixel(static_cast<int>(100 + d * step), static_cast<int>(100 - d * step))));
        EXPECT_TRUE(IsBlack(image.pixel(static_cast<int>(100 - d * step), static_cast<int>(100 + d * step))));
    }
    // The ends reach half the width past (40, 40), no further.
    EXPECT_TRUE(IsRed(image.pixel(34, 34)));
    // (34, 34) is about 8.5 pixels before the end at (40, 40), inside the reach. (24, 24) is about
    // 22.6 pixels past it, outside. (160, 20) is far from both diagonals.
    EXPECT_TRUE(IsBlack(image.pixel(24, 24)));
    EXPECT_TRUE(IsBlack(image.pixel(5, 5)));
    EXPECT_TRUE(IsBlack(image.pixel(160, 20)));
}

TEST(VideoSourcePaintTest, FittedCaptionIsCentredAndSkippedOnNarrowRectangles)
{
    reelo::test::EnsureQtApp();
    struct Case {
        int width;
        bool drawn;
    };
    // 39 and 40 straddle the width below which nothing is drawn, and 400 checks the placement.
    for (const Case& c : {Case{39, false}, Case{40, true}, Case{400, true}}) {
        SCOPED_TRACE(c.width);
        OffscreenSurface surface(c.width, 60);
        const RECT rect = {0, 0, c.width, 60};
        DrawFittedCaption(surface.dc(), &rect, "Image at: 02:05:09 PM", RGB(255, 255, 255));
        const QImage image = surface.image();
        // Only the green channel is tested, which white text lights. The column bounds start at
        // width and -1, so they stay there if nothing is lit.
        int lit = 0;
        int firstColumn = c.width;
        int lastColumn = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGreen(image.pixel(x, y)) > 128) {
                    ++lit;
                    firstColumn = std::min(firstColumn, x);
                    lastColumn = std::max(lastColumn, x);
                }
            }
        }
        EXPECT_EQ(lit > 0, c.drawn);
        // The margins are checked only at 400, where width / 40 is 10 pixels a side. At 40 the
        // margin would be a single pixel.
        if (c.width == 400) {
            // Wide enough: the text keeps its margins and sits in the middle.
            EXPECT_GE(firstColumn, 400 / 40);
            EXPECT_LE(lastColumn, 400 - 400 / 40);
            EXPECT_NEAR((firstColumn + lastColumn) / 2.0, 200.0, 12.0);
        }
    }
}

TEST(VideoSourcePaintTest, DimmedCaptionText)
{
    // A 12-hour clock with AM or PM: hour 14 shows as 02 PM, and hour 0 shows as 12 AM. An empty
    // time gives an empty string.
    EXPECT_STREQ(CVideoSource::FormatDimmedCaption(CDateTimeMs(2024, 3, 5, 14, 5, 9, 0)),
                 "Image at: 02:05:09 PM");
    EXPECT_STREQ(CVideoSource::FormatDimmedCaption(CDateTimeMs(2024, 3, 5, 0, 30, 0, 0)),
                 "Image at: 12:30:00 AM");
    CDateTimeMs empty;
    empty.SetEmpty();
    EXPECT_STREQ(CVideoSource::FormatDimmedCaption(empty), "");
}

TEST(VideoSourcePaintTest, AnalyticsAreDrawnOnlyOverThePictureAsRecorded)
{
    struct Case {
        const char* name;
        int zoom;
        int displayMode;
        int rotate;
        bool controlFlag;
        bool zoomed;
        bool drawn;
    };
    // Each case changes one thing from the first row. Only the recorded framing and the mode with
    // zoom off allow analytics.
    const Case cases[] = {
        {"recorded framing", 100, kDigitalPTZModeSingle, 0, false, false, true},
        {"zoom off", 100, kDigitalPTZModeOff, 0, false, false, true},
        {"zoom 200 percent", 200, kDigitalPTZModeSingle, 0, false, false, false},
        {"quad view", 100, kDigitalPTZModeQuad, 0, false, false, false},
        {"rotated", 100, kDigitalPTZModeSingle, 1, false, false, false},
        {"control flag", 100, kDigitalPTZModeSingle, 0, true, false, false},
        {"zoom rectangle", 100, kDigitalPTZModeSingle, 0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVideoSource source;
        // The flag is set before the settings are read and applied, so this case shows it still
        // blocks drawing after ApplyDigitalPtzSettings.
        if (c.controlFlag)
            source.SetDigitalPtzDispMode(c.displayMode, 0, TRUE);
        // Starting from the source's own settings leaves everything but zoom, display mode and
        // rotation as they were.
        CDigitalPTZSettings settings = source.GetDigitalPtzSettings();
        settings.m_sourceView.zoom = c.zoom;
        settings.SetDisplayMode(c.displayMode);
        settings.SetRotateEnable(c.rotate);
        source.ApplyDigitalPtzSettings(settings);
        // The argument says whether a zoom rectangle is shown, and TRUE on its own blocks drawing.
        EXPECT_EQ(source.CanDrawAnalytics(c.zoomed ? TRUE : FALSE) != FALSE, c.drawn);
    }
}

// A source whose index is filled from a table: sequence numbers and millisecond offsets.
class CRateSource : public CVideoSource {
public:
    // Records are written straight into the first video index, and the count is set only after all
    // are filled. Every record carries the same stored rate, the value the fall-back cases expect
    // back.
    void Fill(const std::vector<std::pair<LONGLONG, int>>& frames, double storedRate)
    {
        CVideoIndex* index = GetVideoIndex(0);
        const CDateTimeMs start(2024, 3, 5, 14, 5, 9, 0);
        for (size_t i = 0; i < frames.size(); ++i) {
            CVideoFrameRecord* record = index->GetRecordForWrite(static_cast<LONG>(i));
            record->m_llSequence = frames[i].first;
            record->SetTime(start.AddMs(frames[i].second));
            record->m_dFrameRate = storedRate;
        }
        index->SetCount(static_cast<LONG>(frames.size()));
    }
};

// Gives count frames with consecutive sequence numbers from firstSequence, the i-th at i *
// intervalMs. For example, FrameRun(3, 40, 10) gives (10, 0), (11, 40), (12, 80). A negative
// interval makes time run backwards.
std::vector<std::pair<LONGLONG, int>> FrameRun(int count, int intervalMs, LONGLONG firstSequence = 1)
{
    std::vector<std::pair<LONGLONG, int>> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back({firstSequence + i, i * intervalMs});
    return frames;
}

TEST(VideoSourcePaintTest, FrameRateEstimate)
{
    // Two runs of 3 frames separated by a gap in the sequence numbers.
    std::vector<std::pair<LONGLONG, int>> shortRuns = FrameRun(3, 40, 1);
    // The second run has sequence numbers 10 to 12, 500 ms later, so neither run reaches 6
    // consecutive frames.
    for (const auto& frame : FrameRun(3, 40, 10))
        shortRuns.push_back({frame.first, frame.second + 500});
    // Ten frames within 4 ms: 0 < d < k, so d / k is 0.
    std::vector<std::pair<LONGLONG, int>> crowded;
    // Integer division gives the offsets 0, 0, 1, 1, 2, 2, 3, 3, 4, 4.
    for (int i = 0; i < 10; ++i)
        crowded.push_back({i + 1, i / 2});

    struct Case {
        const char* name;
        int fileType;
        std::vector<std::pair<LONGLONG, int>> frames;
        LONG frame;
        double expected;
    };
    // A 40 ms interval gives 1000 / 40 = 25 fps and a 100 ms interval gives 10. A 5 ms interval
    // would be 200 fps and is capped at 60, while equal stamps give 30. Only the Mlhf type
    // estimates; the others return the stored 7.5.
    const Case cases[] = {
        {"25 fps consecutive", kFootageTypeMlhf, FrameRun(40, 40), 20, 25.0},
        {"estimate near the start", kFootageTypeMlhf, FrameRun(40, 40), 0, 25.0},
        {"estimate at the end", kFootageTypeMlhf, FrameRun(40, 40), 39, 25.0},
        {"10 fps", kFootageTypeMlhf, FrameRun(40, 100), 5, 10.0},
        {"capped at 60", kFootageTypeMlhf, FrameRun(40, 5), 5, 60.0},
        {"equal time stamps", kFootageTypeMlhf, FrameRun(20, 0), 10, 30.0},
        {"run shorter than 6 frames keeps the stored rate", kFootageTypeMlhf, shortRuns, 1, 7.5},
        {"less than a millisecond per frame", kFootageTypeMlhf, crowded, 4, 60.0},
        {"time running backwards keeps the stored rate", kFootageTypeMlhf, FrameRun(20, -40), 10, 7.5},
        {"3 frames keep the stored rate", kFootageTypeMlhf, FrameRun(3, 40), 1, 7.5},
        {"MPEG footage keeps the stored rate", kFootageTypeMph2, FrameRun(40, 40), 20, 7.5},
        {"program streams keep the stored rate", kFootageTypeQjx1, FrameRun(40, 40), 20, 7.5},
        {"no frame times keeps the stored rate", kFootageTypeFrameInfo, FrameRun(40, 40), 20, 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh source for each case, so no index is left over from the one before.
        CRateSource source;
        source.SetFileType(c.fileType);
        source.Fill(c.frames, 7.5);
        EXPECT_DOUBLE_EQ(source.EstimateFrameRate(source.GetVideoIndex(0), c.frame), c.expected);
    }
    CRateSource empty;
    // With no index there is nothing to estimate from, and the result is 1.0 rather than the
    // stored rate.
    EXPECT_DOUBLE_EQ(empty.EstimateFrameRate(nullptr, 0), 1.0);
}

TEST(VideoSourcePaintTest, FrameRateIsOneUntilTheSourceIsReady)
{
    // The source is filled but never opened, and GetFrameRate gives 1.0 instead of the 25 the
    // estimate would find.
    CRateSource source;
    source.SetFileType(kFootageTypeMlhf);
    source.Fill(FrameRun(40, 40), 7.5);
    EXPECT_DOUBLE_EQ(source.GetFrameRate(0), 1.0);
}

} // namespace
