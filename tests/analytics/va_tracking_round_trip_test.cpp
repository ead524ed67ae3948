// The recorder's analysis of a channel and the player's overlay, joined: synthetic frames go
// through segmentation, detection and the overlap tracker; the tracked objects are written into an
// analytics document as a recorded frame carries it; the player's overlay reads that document and
// draws each object's box and trace where the tracker left them.
#include "analytics/detect/va_detector_selector.h"
#include "analytics/detect/va_segmenter.h"
#include "analytics/detect/va_segmenter_factory.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/va_trace.h"
#include "analytics/model/xml_element.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/track/va_object_tracker.h"
#include "core/heap.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_overlay_probe.h"
#include "tests/support/va_pedestrians.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"
#include "tests/support/va_track_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace va_tracking_round_trip_test {

constexpr int kWidth = reelo::test::kPedestrianSceneWidth;
constexpr int kHeight = reelo::test::kPedestrianSceneHeight;
constexpr int kFrames = 30; // three seconds at 10 frames a second
// Segmentation by background difference with an eroded mask; its model has settled, and every
// detection is the person's own box, from the twelfth frame on.
constexpr DWORD kMethod = 2;
constexpr int kSettled = 12;
// The window the overlay draws into: twice the picture, at (10, 20).
const RECT kWindow{10, 20, 10 + 2 * kWidth, 20 + 2 * kHeight};

// 0 for the upper row, 1 for the lower.
int RowOf(const CVAObject& object)
{
    return reelo::test::PedestrianRowOf(object.GetBox());
}

// A zone over the whole picture (rule points are on the 704 x 480 plane): objects are drawn only
// where an object rule watches.
const char* const kRuleSet = "<RuleSet><Rule N=\"All\" RT=\"11\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions>"
                             "<Region PR=\"0\" PD=\"0\" Points=\"0,0;704,0;704,480;0,480\"/></Regions>"
                             "<Data C=\"0\" M=\"0\"/></Rule></RuleSet>";

// The analytics document of the context's current frame: state, configuration, landscape, the
// rule set above and the tracked objects.
std::string Document(CVAContext& context)
{
    CXmlElement root("VA");
    int version = 0;
    root.ExchangeInt(TRUE, "v", version);
    root.AddChild(context.ExchangeState(TRUE, nullptr));
    root.AddChild(context.GetConfig()->XmlExchange(TRUE, nullptr));
    root.AddChild(context.GetLandscape()->XmlExchange(TRUE, nullptr));
    CXmlDocument rules;
    EXPECT_TRUE(rules.Parse(kRuleSet));
    root.AddChild(rules.FindElement("/RuleSet"));
    root.AddChild(context.GetCurrentObjects()->XmlExchange(TRUE, nullptr));
    BYTE* block = nullptr;
    const int length = root.ToString(&block);
    std::string text(reinterpret_cast<const char*>(block), static_cast<size_t>(length > 0 ? length : 0));
    MemFree(block);
    return text;
}

std::vector<GdiRecord> DrawInOverlay(const std::string& xml)
{
    reelo::test::EnsureQtApp();
    CVAOverlay overlay;
    std::vector<BYTE> data = {0xFF, 0xFF, 0xFF, 0xFF};
    data.insert(data.end(), xml.begin(), xml.end());
    EXPECT_TRUE(overlay.SetFrameData(data.data(), static_cast<DWORD>(data.size()), kWidth, kHeight, TRUE));
    reelo::test::ShowOverlayObjects(overlay);
    return reelo::test::RecordDrawing(kWindow.right + 10, kWindow.bottom + 20,
                                      [&overlay](HDC dc) { overlay.Draw(dc, &kWindow); });
}

RECT Mapped(const RECT& box)
{
    return {kWindow.left + 2 * box.left, kWindow.top + 2 * box.top, kWindow.left + 2 * box.right,
            kWindow.top + 2 * box.bottom};
}

bool HasRectangle(const std::vector<GdiRecord>& records, const RECT& rect, COLORREF colour)
{
    for (const GdiRecord& record : records) {
        if (record.call == "Rectangle" && record.rect.left == rect.left && record.rect.top == rect.top &&
            record.rect.right == rect.right && record.rect.bottom == rect.bottom && record.colour == colour) {
            return true;
        }
    }
    return false;
}

// The points of every polyline drawn in the colour, joined.
std::vector<POINT> PolylinePoints(const std::vector<GdiRecord>& records, COLORREF colour)
{
    std::vector<POINT> points;
    for (const GdiRecord& record : records) {
        if (record.call == "Polyline" && record.colour == colour) {
            points.insert(points.end(), record.points.begin(), record.points.end());
        }
    }
    return points;
}

std::string Describe(const std::vector<GdiRecord>& records)
{
    std::string text;
    for (const GdiRecord& record : records) {
        text += record.call + " " + std::to_string(record.rect.left) + "," + std::to_string(record.rect.top) +
                "," + std::to_string(record.rect.right) + "," + std::to_string(record.rect.bottom) + " c" +
                std::to_string(record.colour) + " n" + std::to_string(record.points.size()) + "\n";
    }
    return text;
}

} // namespace va_tracking_round_trip_test

using namespace va_tracking_round_trip_test;

TEST(VATrackingRoundTrip, TrackedObjectsDrawInThePlayersOverlayAsRecorded)
{
    // The person size of the perspective model (on the 704 x 480 calibration plane) and the
    // tracker's settings, then the picture rig on the same test channel key.
    reelo::test::ScopedTestChannelSettings settings({});
    settings.SetRegionMaxBox(0, 0, 40, 80);
    reelo::test::VASegmentRig rig(kWidth, kHeight,
                                  {{"SegmentationMethod", kMethod},
                                   {"OverrideFPS", 10},
                                   {"MatureTime", 500},
                                   {"MissThresholdMS", 3000},
                                   {"DetectionType", 1},
                                   {"ObjectSizeThreshold", 50},
                                   {"RecountObject", 0},
                                   {"ShowTrace", 1}});
    CVAContext& context = *rig.Context();
    std::unique_ptr<CVASegmenter> segmenter(CreateSegmenter(&context, kMethod));
    ASSERT_NE(segmenter, nullptr);
    CVADetectorSelector selector(&context);
    selector.SetSegmenter(segmenter.get());
    CVAObjectTracker tracker(&context);

    int settledColours[2] = {-1, -1};

    for (int frame = 0; frame < kFrames; ++frame) {
        rig.Next(reelo::test::PedestrianFrame(frame));
        segmenter->Process();
        selector.DetectFrame();
        tracker.Process();
        if (frame == kSettled) {
            // Each person's identity once the background model has settled.
            const CVAObjectSet& now = *context.GetCurrentObjects();
            ASSERT_EQ(now.GetCount(), 2) << reelo::test::DescribeObjects(now);
            for (int i = 0; i < now.GetCount(); ++i) {
                settledColours[RowOf(now.GetAt(i))] = now.GetAt(i).GetColourIndex();
            }
        }
    }

    const CVAObjectSet& tracked = *context.GetCurrentObjects();
    ASSERT_EQ(tracked.GetCount(), 2) << reelo::test::DescribeObjects(tracked);
    for (int i = 0; i < tracked.GetCount(); ++i) {
        const CVAObject& object = tracked.GetAt(i);
        EXPECT_EQ(object.GetClassification(), CVAObject::Confirmed);
        EXPECT_EQ(object.GetPersonCount(), 1);
        EXPECT_EQ(object.GetColourIndex(), settledColours[RowOf(object)])
            << reelo::test::DescribeObjects(tracked);
        // The trace went on without a break: its recent raw points (older ones merge into one a
        // second) are one a frame, each on the person's box of its frame (eroded by a pixel).
        const CVATrace& trace = object.GetTrace();
        constexpr int kRecent = 10;
        ASSERT_GT(trace.GetCount(), kRecent);
        for (int k = 0; k < kRecent; ++k) {
            const int frame = kFrames - 1 - k;
            const CVATracePoint& point = trace.GetPoint(trace.GetCount() - 1 - k);
            RECT expected = reelo::test::PedestrianBox(reelo::test::kPedestrians[RowOf(object)], frame);
            InflateRect(&expected, -1, -1);
            EXPECT_TRUE(EqualRect(&point.GetRect(), &expected)) << "frame " << frame;
        }
    }

    const std::string xml = Document(context);
    const std::vector<GdiRecord> records = DrawInOverlay(xml);
    for (int i = 0; i < tracked.GetCount(); ++i) {
        const CVAObject& object = tracked.GetAt(i);
        const COLORREF colour = kObjectColours[object.GetColourIndex()];
        EXPECT_TRUE(HasRectangle(records, Mapped(object.GetBox()), colour)) << xml << "\n"
                                                                            << Describe(records);
        // The trace as one line through each of its points.
        EXPECT_EQ(PolylinePoints(records, colour).size(), static_cast<size_t>(object.GetTrace().GetCount()))
            << Describe(records);
    }
}
