// The sample's car park as the recorder set up for it records it: the analytics engine over the car
// park's pictures takes each car for a vehicle (the kind the frames' documents carry to the player)
// and the person on the pavement for a person, and the barrier's tripwire, which counts cars only,
// counts every car that drives through it once, in its direction; the feed's overlay draws the
// cars' boxes.
#include "analytics/engine/va_engine.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/model/xml_element.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_rule_region.h"
#include "analytics/rules/va_rule_set.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/sample_footage.h"
#include "tests/support/va_frames.h"
#include "tests/support/va_overlay_probe.h"
#include "tests/support/va_sample_analytics.h"
#include "tests/support/va_sample_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using reelo::test::SampleAnalytics;
using reelo::test::SampleScene;
using reelo::test::SampleSceneKind;
using reelo::test::SampleSceneShape;

// The car park camera of the sample set.
const reelo::test::SampleCamera& CarParkCamera()
{
    const auto& cameras = reelo::test::SampleCameras();
    const auto found =
        std::find_if(cameras.begin(), cameras.end(), [](const reelo::test::SampleCamera& camera) {
            return camera.scene == SampleSceneKind::Outdoor;
        });
    EXPECT_NE(found, cameras.end());
    return *found;
}

// The shape an object's current box centre lies on (the shape's box grown by a tenth of its size),
// or null.
const SampleSceneShape* CarParkShapeUnder(const CVAObject& object,
                                          const std::vector<SampleSceneShape>& shapes)
{
    const CVATracePoint* point = object.GetCurrentPoint();
    if (point == nullptr) {
        return nullptr;
    }
    const POINT centre = point->GetCentre();
    for (const SampleSceneShape& shape : shapes) {
        const LONG mx = (shape.box.right - shape.box.left) / 10 + 2;
        const LONG my = (shape.box.bottom - shape.box.top) / 10 + 2;
        if (centre.x >= shape.box.left - mx && centre.x < shape.box.right + mx &&
            centre.y >= shape.box.top - my && centre.y < shape.box.bottom + my) {
            return &shape;
        }
    }
    return nullptr;
}

struct CarParkCrossings {
    int left = 0;  // cars whose centre passed the line driving left
    int right = 0; // and driving right
    int first = -1;
    int last = -1;
};

// The crossings of the cars' centres over the vertical line at x in frames 0 to count - 1.
CarParkCrossings CountCarCrossings(const SampleScene& scene, LONG x, int count)
{
    CarParkCrossings crossings;
    std::map<int, LONG> previous;
    for (int index = 0; index < count; ++index) {
        for (const SampleSceneShape& shape : scene.ShapesAt(index)) {
            if (!shape.vehicle) {
                continue;
            }
            const LONG centre = (shape.box.left + shape.box.right) / 2;
            const auto before = previous.find(shape.id);
            if (before != previous.end() && (before->second < x) != (centre < x)) {
                (centre < x ? crossings.left : crossings.right) += 1;
                crossings.first = crossings.first < 0 ? index : crossings.first;
                crossings.last = index;
            }
            previous[shape.id] = centre;
        }
    }
    return crossings;
}

// The drawing the feed's overlay makes of a stored frame carrying the block, in a window of the
// picture's own size (so that boxes keep their coordinates).
std::vector<GdiRecord> CarParkOverlayDrawing(const std::vector<BYTE>& block, int width, int height)
{
    std::vector<BYTE> frame = va_frames::MakeChunk(64, 0x11);
    va_frames::AppendBlock(frame, block);
    CVAOverlay overlay;
    EXPECT_TRUE(overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), width, height));
    reelo::test::ShowOverlayObjects(overlay);
    const RECT window = {0, 0, width, height};
    return reelo::test::RecordDrawing(width, height, [&](HDC dc) { overlay.Draw(dc, &window); });
}

// Whether the drawing holds a rectangle exactly on the box.
bool CarParkDrawsBox(const std::vector<GdiRecord>& drawing, const RECT& box)
{
    return std::any_of(drawing.begin(), drawing.end(), [&](const GdiRecord& record) {
        return record.call == "Rectangle" && record.rect.left == box.left && record.rect.top == box.top &&
               record.rect.right == box.right && record.rect.bottom == box.bottom;
    });
}

// Forty-five seconds of the car park at the sample's two frame rates (10 fps in H.264, 5 fps when a
// build writes JPEG frames).
TEST(CarParkAnalyticsTest, CarsAreTrackedAsVehiclesAndCountedOnceAtTheBarrier)
{
    const reelo::test::SampleCamera& camera = CarParkCamera();
    for (const double rate : {10.0, 5.0}) {
        SCOPED_TRACE(std::to_string(rate) + " fps");
        const int frames = static_cast<int>(45 * rate);
        const SampleScene scene(SampleSceneKind::Outdoor, camera.width, camera.height, rate);
        SampleAnalytics analytics(scene, reelo::test::FixtureStartTime());
        const reelo::test::SampleRuleRegion& barrier = analytics.GetRuleRegions().front();
        ASSERT_EQ(barrier.type, reelo::test::kSampleTripwireType);
        ASSERT_EQ(barrier.points.size(), 2u);
        ASSERT_EQ(barrier.points[0].x, barrier.points[1].x);
        const LONG lineX = barrier.points[0].x * camera.width / CVARuleRegion::kPlaneWidth;

        // The barrier sees every crossing within the footage: none in its first second, before the
        // engine has followed a car for long enough to know it, and none in its last two.
        const CarParkCrossings expected = CountCarCrossings(scene, lineX, frames);
        ASSERT_GE(expected.left, 3);
        ASSERT_GE(expected.right, 3);
        EXPECT_GE(expected.first, static_cast<int>(rate));
        EXPECT_LT(expected.last, frames - static_cast<int>(2 * rate));

        // The lanes whose shape is wholly in the picture, frame by frame.
        std::vector<std::set<int>> wholeAt(static_cast<size_t>(frames));
        for (int index = 0; index < frames; ++index) {
            for (const SampleSceneShape& shape : scene.ShapesAt(index)) {
                if (shape.box.left > 0 && shape.box.right < camera.width) {
                    wholeAt[static_cast<size_t>(index)].insert(shape.id);
                }
            }
        }

        int carFrames = 0, carsSeen = 0, personFrames = 0, personsSeen = 0, wrongKinds = 0, vehicles = 0;
        bool drawn = false;
        for (int index = 0; index < frames; ++index) {
            SCOPED_TRACE("frame " + std::to_string(index));
            // The frame's objects as the player reads them from the frame's document.
            const std::vector<BYTE> block = analytics.BuildBlock(index);
            const std::string text = reelo::test::BlockAnalyticsText(block);
            CXmlDocument document;
            ASSERT_TRUE(document.Parse(text.c_str()));
            const std::unique_ptr<CVAContext> context = CreateContextFromDocument(document);
            ASSERT_NE(context, nullptr);
            const std::unique_ptr<CXmlElement> regionSet = document.FindElement("/VA/RegionSet");
            ASSERT_NE(regionSet, nullptr);
            CVAObjectSet& objects = *context->GetCurrentObjects();
            objects.XmlExchange(FALSE, regionSet.get());

            const std::vector<SampleSceneShape> shapes = scene.ShapesAt(index);
            std::vector<int> kindsOn(shapes.size(), 0); // bit 1: a person on it, bit 2: a vehicle
            for (int o = 0; o < objects.GetCount(); ++o) {
                const CVAObject& object = objects.GetAt(o);
                vehicles += object.GetKind() == CVAObject::KindVehicle ? 1 : 0;
                const SampleSceneShape* shape = CarParkShapeUnder(object, shapes);
                if (shape == nullptr || object.GetKind() == CVAObject::KindNone) {
                    continue;
                }
                // A car partly out of the picture shows a part of itself, which may look like
                // persons; kinds are judged on whole shapes.
                const bool vehicle = object.GetKind() == CVAObject::KindVehicle;
                if (shape->box.left > 0 && shape->box.right < camera.width) {
                    wrongKinds += vehicle != shape->vehicle ? 1 : 0;
                }
                kindsOn[static_cast<size_t>(shape - shapes.data())] |= vehicle ? 2 : 1;
            }
            // Shapes wholly in the picture for the last two seconds: the engine has had time to
            // follow them.
            for (size_t s = 0; s < shapes.size(); ++s) {
                const int id = shapes[s].id;
                const int since = index - static_cast<int>(2 * rate);
                const bool settled =
                    since >= 0 &&
                    std::all_of(wholeAt.begin() + since, wholeAt.begin() + index + 1,
                                [id](const std::set<int>& whole) { return whole.count(id) > 0; });
                if (!settled) {
                    continue;
                }
                if (shapes[s].vehicle) {
                    ++carFrames;
                    carsSeen += (kindsOn[s] & 2) != 0 ? 1 : 0;
                    if ((kindsOn[s] & 2) != 0 && !drawn) {
                        // Where the operator sees it: the feed's overlay draws the car's box (in
                        // the object's own colour, as the player draws every object).
                        drawn = true;
                        const std::vector<GdiRecord> drawing =
                            CarParkOverlayDrawing(block, camera.width, camera.height);
                        for (int o = 0; o < objects.GetCount(); ++o) {
                            const CVAObject& object = objects.GetAt(o);
                            if (object.GetKind() != CVAObject::KindVehicle ||
                                CarParkShapeUnder(object, shapes) != &shapes[s]) {
                                continue;
                            }
                            EXPECT_TRUE(CarParkDrawsBox(drawing, object.GetCurrentPoint()->GetRect()))
                                << "no box drawn on the car";
                        }
                    }
                } else {
                    ++personFrames;
                    personsSeen += (kindsOn[s] & 1) != 0 ? 1 : 0;
                }
            }
        }
        EXPECT_GT(vehicles, 0);
        EXPECT_TRUE(drawn);
        EXPECT_EQ(wrongKinds, 0)
            << "objects on a whole car taken for persons, or on the person for a vehicle";
        EXPECT_GT(carFrames, frames / 4);
        EXPECT_GE(carsSeen * 10, carFrames * 9)
            << carsSeen << " of " << carFrames << " cars seen as vehicles";
        EXPECT_GT(personFrames, 0);
        EXPECT_GE(personsSeen * 10, personFrames * 9) << personsSeen << " of " << personFrames;

        // The barrier counted each car once, in its direction: the line is drawn from its top down,
        // so a car driving left goes in and one driving right comes out.
        auto* tripwire = dynamic_cast<CVATripwireRule*>(analytics.GetEngine().GetRuleSet()->GetAt(0));
        ASSERT_NE(tripwire, nullptr);
        EXPECT_EQ(tripwire->GetInTotal(), expected.left);
        EXPECT_EQ(tripwire->GetOutTotal(), expected.right);
    }
}

} // namespace
