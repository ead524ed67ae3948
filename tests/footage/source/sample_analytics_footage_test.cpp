// Footage that carries recorded analytics, as the sample set has it: every stored frame ends with the
// metadata block the recorder's analytics engine made for it, whose document reads back into the
// rules and the objects recorded for the frame (the objects on the shapes of the picture), and a
// frame decodes to the same picture with its block as without it.
#include "analytics/model/va_context.h"
#include "analytics/model/va_metadata.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/rules/va_dwell_rules.h"
#include "analytics/rules/va_rule_set.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "decode/frame_decoder.h"
#include "footage/readers/mlhf_file_reader.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/va_overlay_probe.h"
#include "tests/support/va_sample_analytics.h"
#include "tests/support/va_sample_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::FixtureFrames;
using reelo::test::FixturePath;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;
using reelo::test::SampleAnalytics;
using reelo::test::SampleScene;
using reelo::test::SampleSceneKind;
using reelo::test::SampleSceneShape;

REELO_TEST_USES_FFMPEG_INSTALLATION();

constexpr double kRate = 10.0;

FootageFixtureOptions SceneOptions(FixtureFrames frames, int width, int height, int count)
{
    FootageFixtureOptions options;
    options.frames = frames;
    options.width = width;
    options.height = height;
    options.frameRate = kRate;
    options.frameCount = count;
    options.keyInterval = 20;
    return options;
}

bool SameBox(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The pictures a scene paints differ from its still background only inside the boxes it returns,
// and every box is tight: each of its four edges holds a painted pixel.
TEST(SampleSceneTest, ShapesBoxesHoldExactlyThePaintedShapes)
{
    for (SampleSceneKind kind : {SampleSceneKind::Indoor, SampleSceneKind::Outdoor}) {
        const SampleScene scene(kind, 320, 240, kRate);
        const SampleScene still(kind, 320, 240, kRate);
        std::vector<BYTE> y(320 * 240), u(160 * 120), v(160 * 120);
        int shapesSeen = 0;
        for (int index = 0; index < 600; index += 37) {
            SCOPED_TRACE("frame " + std::to_string(index));
            const std::vector<SampleSceneShape> shapes =
                scene.Paint(index, y.data(), 320, u.data(), v.data(), 160);
            const std::vector<SampleSceneShape> listed = scene.ShapesAt(index);
            ASSERT_EQ(shapes.size(), listed.size());
            const std::vector<BYTE>& back = scene.GetBackgroundLuma();
            auto painted = [&](int x, int row) { return y[row * 320 + x] != back[row * 320 + x]; };
            for (int row = 0; row < 240; ++row) {
                for (int x = 0; x < 320; ++x) {
                    bool inBox = false;
                    for (const SampleSceneShape& shape : shapes) {
                        inBox = inBox || (x >= shape.box.left && x < shape.box.right &&
                                          row >= shape.box.top && row < shape.box.bottom);
                    }
                    ASSERT_TRUE(inBox || !painted(x, row))
                        << "painted outside every box at " << x << "," << row;
                }
            }
            // A shape's colour may match the background's luma here and there: each edge needs a
            // painted pixel within two pixels of it.
            for (const SampleSceneShape& shape : shapes) {
                ++shapesSeen;
                const RECT& b = shape.box;
                bool top = false, bottom = false, left = false, right = false;
                for (int d = 0; d < 2; ++d) {
                    for (int x = b.left; x < b.right; ++x) {
                        top = top || painted(x, std::min<int>(b.top + d, b.bottom - 1));
                        bottom = bottom || painted(x, std::max<int>(b.bottom - 1 - d, b.top));
                    }
                    for (int row = b.top; row < b.bottom; ++row) {
                        left = left || painted(std::min<int>(b.left + d, b.right - 1), row);
                        right = right || painted(std::max<int>(b.right - 1 - d, b.left), row);
                    }
                }
                EXPECT_TRUE(top) << "shape " << shape.id << ": nothing painted along the top";
                EXPECT_TRUE(bottom) << "shape " << shape.id << ": nothing painted along the bottom";
                EXPECT_TRUE(left) << "shape " << shape.id << ": nothing painted along the left";
                EXPECT_TRUE(right) << "shape " << shape.id << ": nothing painted along the right";
            }
        }
        EXPECT_GT(shapesSeen, 10);
        // Two scenes of the same kind and size paint the same pictures.
        std::vector<BYTE> y2(y.size()), u2(u.size()), v2(v.size());
        scene.Paint(123, y.data(), 320, u.data(), v.data(), 160);
        still.Paint(123, y2.data(), 320, u2.data(), v2.data(), 160);
        EXPECT_EQ(y, y2);
        EXPECT_EQ(u, u2);
    }
}

// A document of a metadata block, read back as the player reads it: the context of the frame, its
// rule set and its objects.
struct SampleDocument {
    std::unique_ptr<CXmlDocument> document;
    std::unique_ptr<CVAContext> context;
    std::unique_ptr<CVARuleSet> rules;
};

// The document of an analytics text; an empty context when there is none.
SampleDocument ReadSampleDocument(const std::string& text)
{
    SampleDocument read;
    read.document = std::make_unique<CXmlDocument>();
    if (text.empty() || !read.document->Parse(text.c_str())) {
        return read;
    }
    read.context = CreateContextFromDocument(*read.document);
    if (read.context == nullptr) {
        return read;
    }
    if (std::unique_ptr<CXmlElement> ruleSet = read.document->FindElement("/VA/RuleSet")) {
        read.rules = std::make_unique<CVARuleSet>(read.context.get(), ruleSet.get());
    }
    if (std::unique_ptr<CXmlElement> regionSet = read.document->FindElement("/VA/RegionSet")) {
        read.context->GetCurrentObjects()->XmlExchange(FALSE, regionSet.get());
    }
    return read;
}

// Whether the object's current box centre lies on one of the shapes (their boxes grown by a margin
// of a tenth of their size, for the segmentation's edges and the tracker's smoothing).
bool OnASampleShape(const CVAObject& object, const std::vector<SampleSceneShape>& shapes)
{
    if (object.GetCurrentPoint() == nullptr) {
        return false;
    }
    const RECT box = object.GetCurrentPoint()->GetRect();
    const LONG x = (box.left + box.right) / 2;
    const LONG y = (box.top + box.bottom) / 2;
    return std::any_of(shapes.begin(), shapes.end(), [&](const SampleSceneShape& shape) {
        const LONG mx = (shape.box.right - shape.box.left) / 10 + 2;
        const LONG my = (shape.box.bottom - shape.box.top) / 10 + 2;
        return x >= shape.box.left - mx && x < shape.box.right + mx && y >= shape.box.top - my &&
               y < shape.box.bottom + my;
    });
}

// The recorder's engine finds the shapes of the scene: nearly every object it records lies on a
// shape (or where one was in the last two seconds), its rules count and time them, and most frames
// with a shape wholly in the picture have an object. Asking for an earlier frame again starts the
// engine anew and gives the same objects.
TEST(SampleAnalyticsTest, TheEngineRecordsObjectsOnTheShapes)
{
    constexpr int kMissFrames = 20;
    for (SampleSceneKind kind : {SampleSceneKind::Indoor, SampleSceneKind::Outdoor}) {
        SCOPED_TRACE(kind == SampleSceneKind::Indoor ? "indoor" : "outdoor");
        const SampleScene scene(kind, 352, 240, kRate);
        SampleAnalytics analytics(scene, reelo::test::FixtureStartTime());
        int objects = 0, onShapes = 0, framesWithShapes = 0, framesSeen = 0;
        int crossings = 0, motionAlarms = 0, longestDwell = 0;
        std::vector<RECT> boxesOfFrame5;
        for (int index = 0; index < 300; ++index) {
            SCOPED_TRACE("frame " + std::to_string(index));
            const std::vector<BYTE> block = analytics.BuildBlock(index);
            ASSERT_FALSE(block.empty());
            SampleDocument read = ReadSampleDocument(reelo::test::BlockAnalyticsText(block));
            ASSERT_NE(read.context, nullptr);
            const CVAObjectSet& set = *read.context->GetCurrentObjects();
            const std::vector<SampleSceneShape> shapes = scene.ShapesAt(index);
            // The tracker keeps an object it lost (a shape that left the picture) for its miss
            // time: the shapes of the last two seconds count.
            std::vector<SampleSceneShape> recent;
            for (int then = std::max(0, index - kMissFrames); then <= index; ++then) {
                const std::vector<SampleSceneShape> shapesThen = scene.ShapesAt(then);
                recent.insert(recent.end(), shapesThen.begin(), shapesThen.end());
            }
            for (int o = 0; o < set.GetCount(); ++o) {
                ++objects;
                onShapes += OnASampleShape(set.GetAt(o), recent) ? 1 : 0;
                if (index == 5 && set.GetAt(o).GetCurrentPoint() != nullptr) {
                    boxesOfFrame5.push_back(set.GetAt(o).GetCurrentPoint()->GetRect());
                }
            }
            // The rules' results as the engine evaluated them.
            ASSERT_NE(read.rules, nullptr);
            ASSERT_EQ(read.rules->GetCount(), 3);
            auto* tripwire = dynamic_cast<CVATripwireRule*>(read.rules->GetAt(0));
            auto* motion = dynamic_cast<CVAAdvancedMotionRule*>(read.rules->GetAt(1));
            auto* dwell = dynamic_cast<CVADwellRule*>(read.rules->GetAt(2));
            ASSERT_TRUE(tripwire != nullptr && motion != nullptr && dwell != nullptr);
            crossings += tripwire->GetEntryCount() + tripwire->GetExitCount();
            motionAlarms += motion->IsAlarmed() ? 1 : 0;
            longestDwell = std::max(longestDwell, dwell->GetMaximumDwell());
            const bool whole = std::any_of(shapes.begin(), shapes.end(), [](const SampleSceneShape& shape) {
                return shape.box.left > 0 && shape.box.right < 352;
            });
            if (whole) {
                ++framesWithShapes;
                framesSeen += set.GetCount() > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(objects, 100);
        // The rules saw the shapes: crossings counted, stays measured, and indoors the motion area's
        // alarm raised and dropped again.
        EXPECT_GT(crossings, 0);
        EXPECT_GT(longestDwell, 0);
        if (kind == SampleSceneKind::Indoor) {
            EXPECT_GT(motionAlarms, 0);
            EXPECT_LT(motionAlarms, 300);
        }
        EXPECT_GE(onShapes * 10, objects * 9) << onShapes << " of " << objects << " objects on the shapes";
        EXPECT_GE(framesSeen * 10, framesWithShapes * 8) << framesSeen << " of " << framesWithShapes;

        SampleDocument again = ReadSampleDocument(reelo::test::BlockAnalyticsText(analytics.BuildBlock(5)));
        ASSERT_NE(again.context, nullptr);
        const CVAObjectSet& set = *again.context->GetCurrentObjects();
        ASSERT_EQ(static_cast<size_t>(set.GetCount()), boxesOfFrame5.size());
        for (int o = 0; o < set.GetCount(); ++o) {
            ASSERT_NE(set.GetAt(o).GetCurrentPoint(), nullptr);
            EXPECT_TRUE(
                SameBox(set.GetAt(o).GetCurrentPoint()->GetRect(), boxesOfFrame5[static_cast<size_t>(o)]));
        }
    }
}

// Every frame of type 7 footage made with the sample scene carries a block; its document gives a
// context of the frame's size, rate and time, the three rules of the sample with their regions, and
// the rules' results and objects the engine recorded for that frame.
TEST(SampleAnalyticsFootageTest, FramesCarryDocumentsThatReadBackIntoTheRulesAndObjects)
{
    constexpr int kFrames = 140;
    FootageFixtureOptions options = SceneOptions(FixtureFrames::Jpeg, 352, 240, kFrames);
    reelo::test::UseSampleScene(options, SampleSceneKind::Indoor);
    const FootageFixture fixture = reelo::test::MakeMlhfFootage(FixturePath("analytics.mjp"), options);
    ASSERT_TRUE(fixture.ok);
    ASSERT_EQ(fixture.frames.size(), static_cast<size_t>(kFrames));
    const std::vector<BYTE> file = reelo::test::ReadFileBytes(fixture.path);

    const SampleScene scene(SampleSceneKind::Indoor, 352, 240, kRate);
    SampleAnalytics expected(scene, options.startTime);
    int objects = 0;
    for (int index = 0; index < kFrames; ++index) {
        SCOPED_TRACE("frame " + std::to_string(index));
        const reelo::test::FixtureFrame& frame = fixture.frames[static_cast<size_t>(index)];
        ASSERT_LE(static_cast<size_t>(frame.dataOffset + frame.length), file.size());
        SampleDocument read =
            ReadSampleDocument(reelo::test::FrameAnalyticsText(file.data() + frame.dataOffset, frame.length));
        ASSERT_NE(read.context, nullptr);
        EXPECT_EQ(read.context->GetFrameWidth(), 352);
        EXPECT_EQ(read.context->GetFrameHeight(), 240);
        EXPECT_EQ(read.context->GetFps(), 10);
        EXPECT_EQ(read.context->GetFrameTime(), expected.FrameTime(index));
        ASSERT_NE(read.document->FindElement("/VA/Config"), nullptr);
        ASSERT_NE(read.document->FindElement("/VA/Landscape"), nullptr);

        ASSERT_NE(read.rules, nullptr);
        const CVARuleSet& rules = *read.rules;
        ASSERT_EQ(rules.GetCount(), 3);
        const auto& regions = expected.GetRuleRegions();
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(rules.GetAt(r)->GetType(), regions[static_cast<size_t>(r)].type);
            EXPECT_STREQ(rules.GetAt(r)->GetName().GetString(), regions[static_cast<size_t>(r)].name.c_str());
            EXPECT_TRUE(rules.GetAt(r)->IsEnabled());
            EXPECT_EQ(rules.GetAt(r)->GetRegionSet()->GetCount(), 1);
        }

        // The engine's own results for the frame, made again.
        SampleDocument made = ReadSampleDocument(reelo::test::BlockAnalyticsText(expected.BuildBlock(index)));
        ASSERT_NE(made.rules, nullptr);
        auto* tripwire = dynamic_cast<CVATripwireRule*>(rules.GetAt(0));
        auto* motion = dynamic_cast<CVAAdvancedMotionRule*>(rules.GetAt(1));
        auto* dwell = dynamic_cast<CVADwellRule*>(rules.GetAt(2));
        auto* madeTripwire = dynamic_cast<CVATripwireRule*>(made.rules->GetAt(0));
        auto* madeMotion = dynamic_cast<CVAAdvancedMotionRule*>(made.rules->GetAt(1));
        auto* madeDwell = dynamic_cast<CVADwellRule*>(made.rules->GetAt(2));
        ASSERT_TRUE(tripwire != nullptr && motion != nullptr && dwell != nullptr);
        ASSERT_TRUE(madeTripwire != nullptr && madeMotion != nullptr && madeDwell != nullptr);
        EXPECT_EQ(tripwire->GetEntryCount(), madeTripwire->GetEntryCount());
        EXPECT_EQ(tripwire->GetExitCount(), madeTripwire->GetExitCount());
        EXPECT_EQ(tripwire->IsAlarmed(), madeTripwire->IsAlarmed());
        EXPECT_EQ(motion->GetCount(), madeMotion->GetCount());
        EXPECT_EQ(motion->IsAlarmed(), madeMotion->IsAlarmed());
        EXPECT_EQ(dwell->GetAverageDwell(), madeDwell->GetAverageDwell());
        EXPECT_EQ(dwell->GetMaximumDwell(), madeDwell->GetMaximumDwell());

        const CVAObjectSet& readObjects = *read.context->GetCurrentObjects();
        const CVAObjectSet& madeObjects = *made.context->GetCurrentObjects();
        ASSERT_EQ(readObjects.GetCount(), madeObjects.GetCount());
        for (int o = 0; o < readObjects.GetCount(); ++o) {
            const CVAObject& object = readObjects.GetAt(o);
            ASSERT_NE(object.GetCurrentPoint(), nullptr);
            ASSERT_NE(madeObjects.GetAt(o).GetCurrentPoint(), nullptr);
            EXPECT_TRUE(SameBox(object.GetCurrentPoint()->GetRect(),
                                madeObjects.GetAt(o).GetCurrentPoint()->GetRect()))
                << "object " << o;
            EXPECT_EQ(object.GetKind(), madeObjects.GetAt(o).GetKind());
            EXPECT_GE(object.GetTrace().GetCount(), 1);
            ++objects;
        }
    }
    EXPECT_GT(objects, kFrames / 2);
}

// The sample's option is off by default, and type 8 footage (raw MPEG frames, without chunks to
// carry a block) ignores it.
TEST(SampleAnalyticsFootageTest, FramesCarryNoBlockUnlessAsked)
{
    FootageFixtureOptions plain = SceneOptions(FixtureFrames::Opaque, 352, 240, 5);
    FootageFixtureOptions mpeg = plain;
    mpeg.frameMetadata = [](int) { return std::vector<BYTE>(64, 0x5A); };
    for (const auto& [fixture, name] :
         {std::pair(reelo::test::MakeMlhfFootage(FixturePath("plain.mjp"), plain), "plain type 7"),
          std::pair(reelo::test::MakeMph2Footage(FixturePath("mpeg.mjp"), mpeg),
                    "type 8 with blocks asked")}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fixture.ok);
        const std::vector<BYTE> file = reelo::test::ReadFileBytes(fixture.path);
        for (const reelo::test::FixtureFrame& frame : fixture.frames) {
            CVAMetadataReader reader;
            EXPECT_FALSE(reader.ReadFrame(file.data() + frame.dataOffset, frame.length));
        }
    }
}

// A frame with its block decodes, through the footage reader and the channel's decoder, to exactly
// the picture the same frame gives without it.
class SampleAnalyticsPictureTest : public ::testing::TestWithParam<FixtureFrames> {};

TEST_P(SampleAnalyticsPictureTest, FramesDecodeTheSameWithAndWithoutTheirBlocks)
{
    if (!reelo::test::IsFixtureFramesAvailable(GetParam())) {
        GTEST_SKIP() << "no encoder for these frames";
    }
    constexpr int kFrames = 24;
    FootageFixtureOptions without = SceneOptions(GetParam(), 320, 240, kFrames);
    without.keyInterval = 8;
    FootageFixtureOptions with = without;
    reelo::test::UseSampleScene(with, SampleSceneKind::Outdoor);
    without.picture = with.picture;
    const FootageFixture plain = reelo::test::MakeMlhfFootage(FixturePath("plain.mjp"), without);
    const FootageFixture carrying = reelo::test::MakeMlhfFootage(FixturePath("blocks.mjp"), with);
    ASSERT_TRUE(plain.ok && carrying.ok);
    ASSERT_EQ(carrying.frames.size(), plain.frames.size());
    EXPECT_GT(carrying.frames[3].length, plain.frames[3].length + 200);

    auto open = [](const FootageFixture& fixture) {
        auto reader = std::make_unique<CMlhfFileReader>(FALSE);
        reader->SetNoWindowMode(TRUE);
        EXPECT_TRUE(reader->Open(fixture.path.c_str()));
        return reader;
    };
    auto show = [](CMlhfFileReader& reader, LONG n) {
        reader.GetChannelState(0)->currentFrame = n;
        reader.DecodeCurrentFrame(0);
        CFrameDecoder* decoder = reader.GetChannelDecoder(0);
        std::vector<BYTE> picture;
        if (decoder == nullptr) {
            return picture;
        }
        CSingleLock hold(&decoder->GetLock(), TRUE);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder->GetFrame(&header, kOutputFormatYV12);
        if (pixels != nullptr) {
            picture.assign(pixels, pixels + header->biSizeImage);
        }
        return picture;
    };
    std::unique_ptr<CMlhfFileReader> a = open(plain);
    std::unique_ptr<CMlhfFileReader> b = open(carrying);
    for (LONG n = 0; n < kFrames; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const std::vector<BYTE> expected = show(*a, n);
        ASSERT_EQ(expected.size(), 320u * 240u * 3u / 2u);
        EXPECT_TRUE(show(*b, n) == expected) << "the frame with its block decodes to another picture";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, SampleAnalyticsPictureTest,
                         ::testing::Values(FixtureFrames::H264, FixtureFrames::Jpeg, FixtureFrames::Mpeg4),
                         [](const ::testing::TestParamInfo<FixtureFrames>& info) {
                             return info.param == FixtureFrames::H264   ? std::string("H264")
                                    : info.param == FixtureFrames::Jpeg ? std::string("Jpeg")
                                                                        : std::string("Mpeg4");
                         });

} // namespace
