// Footage that carries recorded analytics, as the sample set has it: every stored frame ends with a
// metadata block whose document reads back into the rules and objects recorded for the frame (the
// objects' boxes on the shapes of the picture), and a frame decodes to the same picture with its
// block as without it.
#include "analytics/model/va_context.h"
#include "analytics/model/va_metadata.h"
#include "analytics/model/va_object_set.h"
#include "analytics/rules/va_dwell_rules.h"
#include "analytics/rules/va_rule_set.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "decode/frame_decoder.h"
#include "footage/readers/mlhf_file_reader.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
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
using reelo::test::SampleRuleState;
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

// The recorded rule states change as the shapes cross: entries and exits are counted, totals only
// grow, and the alarms are raised and dropped again.
TEST(SampleAnalyticsTest, RuleStatesChangeAsTheShapesCross)
{
    for (SampleSceneKind kind : {SampleSceneKind::Indoor, SampleSceneKind::Outdoor}) {
        SampleAnalytics analytics(SampleScene(kind, 352, 240, kRate), reelo::test::FixtureStartTime());
        int entries = 0, exits = 0, tripwireAlarms = 0, motionAlarms = 0, longest = 0;
        SampleRuleState last;
        for (int index = 0; index < 600; ++index) {
            const SampleRuleState state = analytics.StateAt(index);
            entries += state.entries;
            exits += state.exits;
            tripwireAlarms += state.tripwireAlarm ? 1 : 0;
            motionAlarms += state.motionAlarm ? 1 : 0;
            longest = std::max(longest, state.longestDwell);
            EXPECT_EQ(state.totalIn, last.totalIn + state.entries);
            EXPECT_EQ(state.totalOut, last.totalOut + state.exits);
            last = state;
        }
        EXPECT_GT(entries, 1);
        EXPECT_GT(exits, 1);
        EXPECT_GT(tripwireAlarms, 0);
        EXPECT_LT(tripwireAlarms, 600);
        EXPECT_GT(motionAlarms, 0);
        EXPECT_LT(motionAlarms, 600);
        EXPECT_GT(longest, 3);
        // Asking again, out of order, gives the same states.
        const SampleRuleState again = analytics.StateAt(599);
        EXPECT_EQ(again.totalIn, last.totalIn);
        EXPECT_EQ(again.totalOut, last.totalOut);
    }
}

// Every frame of type 7 footage made with the sample scene carries a block; its document gives a
// context of the frame's size, the three rules with the counts and alarms recorded for the frame,
// and one object per shape in the picture with the shape's box and lane colour.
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
    int crossings = 0;
    int objects = 0;
    for (int index = 0; index < kFrames; ++index) {
        SCOPED_TRACE("frame " + std::to_string(index));
        const reelo::test::FixtureFrame& frame = fixture.frames[static_cast<size_t>(index)];
        ASSERT_LE(static_cast<size_t>(frame.dataOffset + frame.length), file.size());
        const BYTE* bytes = file.data() + frame.dataOffset;

        CVAMetadataReader reader;
        ASSERT_TRUE(reader.ReadFrame(bytes, frame.length));
        const BYTE* data = nullptr;
        const DWORD length = reader.GetPayload(&data);
        ASSERT_NE(data, nullptr);
        CVAMetadataXml xml;
        ASSERT_TRUE(xml.SetBuffer(data, length));
        std::unique_ptr<CXmlDocument> document = xml.CreateDocument();
        ASSERT_NE(document, nullptr);

        std::unique_ptr<CVAContext> context = CreateContextFromDocument(*document);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetFrameWidth(), 352);
        EXPECT_EQ(context->GetFrameHeight(), 240);
        EXPECT_EQ(context->GetFps(), 10);
        EXPECT_EQ(context->GetFrameTime(), expected.FrameTime(index));
        ASSERT_NE(document->FindElement("/VA/Config"), nullptr);
        ASSERT_NE(document->FindElement("/VA/Landscape"), nullptr);

        const SampleRuleState state = expected.StateAt(index);
        std::unique_ptr<CXmlElement> ruleSet = document->FindElement("/VA/RuleSet");
        ASSERT_NE(ruleSet, nullptr);
        CVARuleSet rules(context.get(), ruleSet.get());
        ASSERT_EQ(rules.GetCount(), 3);
        const auto& regions = expected.GetRuleRegions();
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(rules.GetAt(r)->GetType(), regions[static_cast<size_t>(r)].type);
            EXPECT_STREQ(rules.GetAt(r)->GetName().GetString(), regions[static_cast<size_t>(r)].name.c_str());
            EXPECT_TRUE(rules.GetAt(r)->IsEnabled());
            EXPECT_EQ(rules.GetAt(r)->GetRegionSet()->GetCount(), 1);
        }
        auto* tripwire = dynamic_cast<CVATripwireRule*>(rules.GetAt(0));
        auto* motion = dynamic_cast<CVAAdvancedMotionRule*>(rules.GetAt(1));
        auto* dwell = dynamic_cast<CVADwellRule*>(rules.GetAt(2));
        ASSERT_TRUE(tripwire != nullptr && motion != nullptr && dwell != nullptr);
        EXPECT_EQ(tripwire->GetEntryCount(), state.entries);
        EXPECT_EQ(tripwire->GetExitCount(), state.exits);
        EXPECT_EQ(tripwire->IsAlarmed() != FALSE, state.tripwireAlarm);
        EXPECT_NE(std::string(tripwire->GetDescription().GetString())
                      .find(std::to_string(state.totalIn) + " in " + std::to_string(state.totalOut) + " out"),
                  std::string::npos);
        EXPECT_EQ(motion->GetCount(), state.inside);
        EXPECT_EQ(motion->IsAlarmed() != FALSE, state.motionAlarm);
        EXPECT_EQ(dwell->GetAverageDwell(), state.averageDwell);
        EXPECT_EQ(dwell->GetMaximumDwell(), state.longestDwell);
        crossings += state.entries + state.exits;

        std::unique_ptr<CXmlElement> regionSet = document->FindElement("/VA/RegionSet");
        ASSERT_NE(regionSet, nullptr);
        CVAObjectSet* read = context->GetCurrentObjects();
        read->XmlExchange(FALSE, regionSet.get());
        const std::vector<SampleSceneShape> shapes = scene.ShapesAt(index);
        ASSERT_EQ(read->GetCount(), static_cast<int>(shapes.size()));
        for (int o = 0; o < read->GetCount(); ++o) {
            const CVAObject& object = read->GetAt(o);
            const SampleSceneShape& shape = shapes[static_cast<size_t>(o)];
            ASSERT_NE(object.GetCurrentPoint(), nullptr);
            EXPECT_TRUE(SameBox(object.GetCurrentPoint()->GetRect(), shape.box)) << "object " << o;
            EXPECT_EQ(object.GetCurrentPoint()->GetId(), index);
            EXPECT_EQ(object.GetColourIndex(), shape.id);
            EXPECT_EQ(object.GetKind(), shape.vehicle ? CVAObject::KindVehicle : CVAObject::KindPersons);
            EXPECT_EQ(object.GetCount(3), 1);
            EXPECT_GE(object.GetTrace().GetCount(), 1);
            EXPECT_LE(object.GetTrace().GetCount(), 30);
            ++objects;
        }
    }
    EXPECT_GT(crossings, 0) << "no shape crossed the tripwire in the frames checked";
    EXPECT_GT(objects, kFrames);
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
