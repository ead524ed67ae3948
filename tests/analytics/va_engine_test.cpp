// The recorder's per-channel analytics engine: the pace of analysed frames, the metadata blocks of
// analysed frames, rebuilding on a new picture size, the debug picture (in a copy, never in the
// frame), the switches, the alarm path and the rule-type names; and end to end, frames of two people
// walking analysed into blocks that the player's overlay reads and draws.
#include "analytics/detect/va_segmenter.h"
#include "analytics/engine/va_engine.h"
#include "analytics/model/va_component.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/va_trace.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_rule.h"
#include "analytics/rules/va_rule_set.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "tests/link/fake_ado_connection.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_frames.h"
#include "tests/support/va_overlay_probe.h"
#include "tests/support/va_pedestrians.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"
#include "tests/support/va_track_rig.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace va_engine_test {

using reelo::test::ClearTestChannelRules;
using reelo::test::RuleKeySpec;
using reelo::test::ScopedTestChannelSettings;
using reelo::test::SharedPicture;
using reelo::test::WriteTestRule;

constexpr int kChannel = -1; // the test channel
constexpr char kWholePlane[] = "0,0;704,0;704,480;0,480";

CDateTimeMs StartTime()
{
    return CDateTimeMs(2025, 6, 2, 10, 0, 0, 0);
}

CDateTimeMs At(int ms)
{
    return StartTime().AddMs(ms);
}

// The settings every engine test starts from: segmentation by frame difference, the frame analysed
// as it is, no metadata unless asked; then the given values.
std::vector<std::pair<std::string, DWORD>> Settings(std::vector<std::pair<std::string, DWORD>> values)
{
    std::vector<std::pair<std::string, DWORD>> all = {
        {"Predefine", 0},  {"KernelResolution", 1},     {"SegmentationMethod", 1},
        {"Threshold", 15}, {"LightChangeThreshold", 0}, {"MaxAnalyzeFPS", 10},
        {"SaveMeta", 0},   {"MetaInterval", 0}};
    all.insert(all.end(), values.begin(), values.end());
    return all;
}

// The walking people's settings: segmentation method 2 at 10 frames a second, people confirmed
// after half a second and kept through three seconds unseen, metadata on every frame; then the
// given values.
std::vector<std::pair<std::string, DWORD>> WalkerSettings(std::vector<std::pair<std::string, DWORD>> values)
{
    std::vector<std::pair<std::string, DWORD>> walkers = {
        {"SegmentationMethod", 2}, {"OverrideFPS", 10},  {"MatureTime", 500},
        {"MissThresholdMS", 3000}, {"DetectionType", 1}, {"ObjectSizeThreshold", 50},
        {"RecountObject", 0},      {"SaveMeta", 1},      {"MetaInterval", 0}};
    walkers.insert(walkers.end(), values.begin(), values.end());
    return Settings(std::move(walkers));
}

// An enabled area rule over the whole picture (an object rule, so that objects are drawn).
void WriteAreaRule(int index = 0, int id = 0, int type = 11)
{
    RuleKeySpec spec;
    spec.type = type;
    spec.numbers = {{"Enabled", 1}, {"ID", static_cast<DWORD>(id)}};
    spec.regions = {kWholePlane};
    WriteTestRule(index, spec);
}

// A frame of a bright box moving over a flat background.
CSharedImage* MovingFrame(int width, int height, int frame)
{
    reelo::test::MovingBoxScene scene;
    scene.width = width;
    scene.height = height;
    return reelo::test::MakeSharedYV12(scene.FrameAt(frame), width, height);
}

// The engine's tick count: each reading advances it by step milliseconds, so that every analysed
// frame takes step milliseconds (the engine reads it once before and once after the analysis).
struct SteppingTicks {
    DWORD now = 100000;
    DWORD step = 0;
    CVAEngine::TickSource Source()
    {
        return [this] {
            const DWORD value = now;
            now += step;
            return value;
        };
    }
};

class VAEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ClearTestChannelRules(); }
    void TearDown() override { ClearTestChannelRules(); }
};

// Frames closer to the last analysed one than max(average processing + 10 ms, 1000 / "MaxAnalyzeFPS"
// - 10 ms) are skipped. (The processing-time meter counts an interval as at least 33 ms.)
TEST_F(VAEngineTest, FramesCloserThanTheDueIntervalAreSkipped)
{
    struct Case {
        const char* name;
        DWORD maxFps;
        DWORD processingMs;
        int dueMs;
        std::vector<std::pair<int, bool>> frames; // time (ms), analysed
    };
    const Case cases[] = {
        {"10 fps, 20 ms processing",
         10,
         20,
         90,
         {{0, true}, {50, false}, {89, false}, {90, true}, {140, false}, {179, false}, {180, true}}},
        {"10 fps, 200 ms processing",
         10,
         200,
         210,
         {{0, true}, {100, false}, {209, false}, {210, true}, {419, false}, {420, true}}},
        // No division by zero: a rate of 0 paces as one frame a second.
        {"\"MaxAnalyzeFPS\" 0", 0, 20, 990, {{0, true}, {500, false}, {989, false}, {990, true}}},
        // Times before the last analysed frame count by their distance.
        {"backwards", 10, 20, 90, {{1000, true}, {950, false}, {910, true}}},
    };
    WriteAreaRule();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestChannelSettings settings(Settings({{"MaxAnalyzeFPS", c.maxFps}, {"OverrideFPS", 0}}));
        CVAEngine engine(kChannel);
        SteppingTicks ticks;
        ticks.step = c.processingMs;
        engine.SetTickSource(ticks.Source());
        int n = 0;
        for (const auto& [ms, analysed] : c.frames) {
            SharedPicture picture(MovingFrame(352, 240, n++));
            EXPECT_EQ(engine.ProcessFrame(picture.image, At(ms)) != FALSE, analysed) << "frame at " << ms;
        }
        EXPECT_EQ(engine.GetDueInterval(), c.dueMs);
    }
}

// With "OverrideFPS" every frame handed over is analysed.
TEST_F(VAEngineTest, OverrideAnalysesEveryFrame)
{
    WriteAreaRule();
    ScopedTestChannelSettings settings(Settings({{"OverrideFPS", 5}}));
    CVAEngine engine(kChannel);
    for (int n = 0; n < 5; ++n) {
        SharedPicture picture(MovingFrame(352, 240, n));
        EXPECT_TRUE(engine.ProcessFrame(picture.image, At(n * 10)));
    }
}

// "MetaInterval" 0 gives a new frame block for every analysed frame and none for a skipped one; a
// longer interval skips blocks until it has passed. The header block holds the bare root.
TEST_F(VAEngineTest, MetadataBlocksFollowTheAnalysedFrames)
{
    struct Case {
        DWORD interval;
        std::vector<bool> blocks; // per frame of kTimes
    };
    const std::vector<int> times = {0, 50, 100, 150, 200, 300, 400, 500};
    const std::vector<bool> analysed = {true, false, true, false, true, true, true, true};
    // The tick count runs with the frame times here.
    const Case cases[] = {{0, analysed}, {250, {true, false, false, false, false, true, false, false}}};
    WriteAreaRule();
    for (const Case& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval));
        ScopedTestChannelSettings settings(Settings({{"SaveMeta", 1}, {"MetaInterval", c.interval}}));
        CVAEngine engine(kChannel);
        DWORD tick = 0;
        engine.SetTickSource([&tick] { return tick; });
        for (size_t i = 0; i < times.size(); ++i) {
            tick = 100000 + static_cast<DWORD>(times[i]);
            SharedPicture picture(MovingFrame(352, 240, static_cast<int>(i)));
            EXPECT_EQ(engine.ProcessFrame(picture.image, At(times[i])) != FALSE, analysed[i]) << times[i];
            SharedPicture block(engine.GetMetadataBlock(0));
            EXPECT_EQ(block.image != nullptr, c.blocks[i]) << "frame at " << times[i];
        }

        SharedPicture header(engine.GetMetadataBlock(1));
        ASSERT_NE(header.image, nullptr);
        EXPECT_EQ(reelo::test::BlockAnalyticsText(header.image), "<VA v=\"0\" />");
        EXPECT_EQ(engine.GetMetadataBlock(2), nullptr);
    }
}

// The document of a frame block: "VA" (v 0) with the configuration, the rules, the state, the
// objects and the perspective model, in this order.
std::vector<std::string> ChildNames(const std::string& text)
{
    std::vector<std::string> names;
    CXmlDocument document;
    if (!document.Parse(text.c_str())) {
        return names;
    }
    if (std::unique_ptr<CXmlElement> root = document.FindElement("/VA")) {
        root->ForEachChild([&names](const CXmlElement& child) {
            names.push_back(child.GetElement()->Value());
            return true;
        });
    }
    return names;
}

TEST_F(VAEngineTest, FrameBlockHoldsTheWholeDocument)
{
    WriteAreaRule();
    ScopedTestChannelSettings settings(Settings({{"SaveMeta", 1}}));
    CVAEngine engine(kChannel);
    SharedPicture picture(MovingFrame(352, 240, 0));
    ASSERT_TRUE(engine.ProcessFrame(picture.image, At(0)));
    SharedPicture block(engine.GetMetadataBlock(0));
    ASSERT_NE(block.image, nullptr);
    const std::string text = reelo::test::BlockAnalyticsText(block.image);
    EXPECT_EQ(ChildNames(text),
              (std::vector<std::string>{"Config", "RuleSet", "State", "RegionSet", "Landscape"}))
        << text;
    EXPECT_NE(text.find("<VA v=\"0\">"), std::string::npos) << text;

    // "SaveMeta" 0: no blocks at all.
    ScopedTestChannelSettings off(Settings({{"SaveMeta", 0}}));
    CVAEngine quiet(kChannel);
    ASSERT_TRUE(quiet.ProcessFrame(picture.image, At(0)));
    EXPECT_EQ(quiet.GetMetadataBlock(0), nullptr);
    EXPECT_EQ(quiet.GetMetadataBlock(1), nullptr);
}

// A new picture size frees the whole pipeline and builds it anew for the new size before the frame
// is analysed; frames of the same size keep it.
TEST_F(VAEngineTest, NewPictureSizeRebuildsThePipeline)
{
    WriteAreaRule();
    ScopedTestChannelSettings settings(Settings({{"OverrideFPS", 10}}));
    CVAEngine engine(kChannel);
    const std::vector<std::pair<int, int>> sizes = {
        {352, 240}, {352, 240}, {320, 240}, {320, 240}, {352, 288}};
    const std::vector<int> framesOfContext = {1, 2, 1, 2, 1};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [width, height] = sizes[i];
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        SharedPicture picture(MovingFrame(width, height, static_cast<int>(i)));
        ASSERT_TRUE(engine.ProcessFrame(picture.image, At(static_cast<int>(i) * 100)));
        CVAContext* context = engine.GetContext();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetFrameWidth(), width);
        EXPECT_EQ(context->GetFrameHeight(), height);
        EXPECT_EQ(context->GetProcessedFrames(), framesOfContext[i]);
        ASSERT_NE(engine.GetSegmenter(), nullptr);
        ASSERT_NE(engine.GetSegmenter()->GetOutputMask(), nullptr);
        EXPECT_EQ(engine.GetSegmenter()->GetOutputMask()->GetWidth(), width);
    }
}

// Debug picture selector 3 shows the segmenter's mask: in grey with neutral chroma, scaled to the
// frame when the analysis picture is smaller. It goes into a copy; the frame keeps its own pixels.
TEST_F(VAEngineTest, DebugMaskGoesIntoACopyOfTheFrame)
{
    struct Case {
        int width, height;
        DWORD kernelResolution; // 0: analysed at most 352 x 288, 1: as it is
    };
    WriteAreaRule();
    for (const Case& c : {Case{352, 240, 1}, Case{704, 480, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ScopedTestChannelSettings settings(
            Settings({{"OverrideFPS", 10}, {"KernelResolution", c.kernelResolution}}));
        CVAEngine engine(kChannel);
        VADisplayFlags flags;
        flags.debugPicture = 3;
        engine.SetDisplayFlags(flags);
        EXPECT_FALSE(engine.IsDebugPictureOff());
        for (int n = 0; n < 4; ++n) {
            SharedPicture picture(MovingFrame(c.width, c.height, n * 3));
            const std::vector<BYTE> before(picture.image->GetBits(),
                                           picture.image->GetBits() + picture.image->GetSize());
            ASSERT_TRUE(engine.ProcessFrame(picture.image, At(n * 100)));
            EXPECT_TRUE(std::equal(before.begin(), before.end(), picture.image->GetBits()))
                << "the frame's own pixels changed";

            const CVAImage* mask = engine.GetSegmenter()->GetOutputMask();
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(mask->GetFormat(), CVAImage::FormatGrey);
            EXPECT_EQ(mask->GetWidth() == c.width, c.kernelResolution == 1);
            SharedPicture debug(engine.GetDebugPicture());
            ASSERT_NE(debug.image, nullptr);
            ASSERT_NE(debug.image, picture.image);
            ASSERT_EQ(debug.image->GetSize(), before.size());
            ASSERT_NE(debug.image->GetHeader(), nullptr);
            EXPECT_EQ(debug.image->GetHeader()->biWidth, c.width);

            const size_t luma = static_cast<size_t>(c.width) * c.height;
            std::vector<BYTE> expected(luma * 3 / 2, 128);
            ResizeYV12(mask->GetBuffer(), mask->GetWidth(), mask->GetHeight(), expected.data(), c.width,
                       c.height, FALSE);
            const BYTE* bits = debug.image->GetBits();
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(luma), bits))
                << "the luma is not the mask";
            EXPECT_TRUE(std::all_of(bits + luma, bits + luma * 3 / 2, [](BYTE b) { return b == 128; }))
                << "the chroma is not neutral";
            if (n > 0) {
                EXPECT_GT(std::count(bits, bits + luma, BYTE{255}), 0) << "the moving box left no mask";
            }
        }
        // Selector 0 shows nothing.
        engine.SetDisplayFlags(VADisplayFlags());
        EXPECT_TRUE(engine.IsDebugPictureOff());
        SharedPicture picture(MovingFrame(c.width, c.height, 20));
        ASSERT_TRUE(engine.ProcessFrame(picture.image, At(1000)));
        EXPECT_EQ(engine.GetDebugPicture(), nullptr);
    }
}

// A missing picture, a picture without header and a channel without rules leave the pipeline
// alone; with the depth method, too, a missing picture leaves the frame pair as it was.
TEST_F(VAEngineTest, NothingToAnalyseLeavesThePipelineAlone)
{
    {
        ScopedTestChannelSettings settings(Settings({{"OverrideFPS", 10}}));
        CVAEngine engine(kChannel);
        EXPECT_FALSE(engine.IsEnabled());
        EXPECT_TRUE(engine.IsTrackingUnneeded());
        SharedPicture picture(MovingFrame(352, 240, 0));
        EXPECT_FALSE(engine.ProcessFrame(picture.image, At(0)));
        EXPECT_EQ(engine.GetContext(), nullptr);
        EXPECT_EQ(engine.TickRules(), 0);
        CVAEngine::AlarmFlags flags{};
        EXPECT_FALSE(engine.GetAlarmFlags(&flags));
    }

    WriteAreaRule();
    ScopedTestChannelSettings settings(Settings({{"OverrideFPS", 10}, {"SegmentationMethod", 9}}));
    CVAEngine engine(kChannel);
    EXPECT_TRUE(engine.IsEnabled());
    EXPECT_FALSE(engine.ProcessFrame(nullptr, At(0)));
    SharedPicture headerless;
    AcquireSharedImage(headerless.image, 352 * 240 * 3 / 2, nullptr);
    EXPECT_FALSE(engine.ProcessFrame(headerless.image, At(0)));
    EXPECT_EQ(engine.GetContext(), nullptr);

    SharedPicture first(MovingFrame(352, 240, 0));
    ASSERT_TRUE(engine.ProcessFrame(first.image, At(0)));
    ASSERT_NE(engine.GetContext(), nullptr);
    const CVAImage* current = engine.GetContext()->GetCurrentImage();
    ASSERT_NE(current, nullptr);
    const std::vector<BYTE> kept(current->GetBuffer(), current->GetBuffer() + current->GetSize());
    EXPECT_FALSE(engine.ProcessFrame(nullptr, At(100)));
    EXPECT_FALSE(engine.ProcessFrame(headerless.image, At(200)));
    current = engine.GetContext()->GetCurrentImage();
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), current->GetBuffer())) << "the frame pair moved on";
    // A picture keeps the frame pair current (the sensor brings the depth frames).
    SharedPicture next(MovingFrame(352, 240, 10));
    EXPECT_TRUE(engine.ProcessFrame(next.image, At(300)));
    current = engine.GetContext()->GetCurrentImage();
    EXPECT_FALSE(std::equal(kept.begin(), kept.end(), current->GetBuffer()));
}

// The switches: common settings enable a channel without rules and build its context for the common
// settings; drawing is needed with a visible rule or a display flag; rules can be switched off.
TEST_F(VAEngineTest, SwitchesFollowTheRegistryAndTheCaller)
{
    ScopedTestChannelSettings settings(Settings({{"OverrideFPS", 10}}));
    constexpr int kOtherChannel = 5;
    CVAEngine engine(kOtherChannel);
    EXPECT_FALSE(engine.IsEnabled());
    EXPECT_FALSE(engine.NeedsDrawing());
    EXPECT_FALSE(engine.IsHeatmapEnabled());
    engine.SetCommonSettings(TRUE);
    EXPECT_TRUE(engine.IsEnabled());
    EXPECT_FALSE(engine.IsTrackingUnneeded());
    WriteAreaRule();
    SharedPicture picture(MovingFrame(352, 240, 0));
    ASSERT_TRUE(engine.ProcessFrame(picture.image, At(0)));
    ASSERT_NE(engine.GetContext(), nullptr);
    EXPECT_EQ(engine.GetContext()->GetChannel(), -1);
    ASSERT_NE(engine.GetRuleSet(), nullptr);
    EXPECT_EQ(engine.GetRuleSet()->GetCount(), 1);
    EXPECT_TRUE(engine.NeedsDrawing()); // the area rule is visible

    VADisplayFlags flags;
    flags.showStatus = 1;
    engine.SetDisplayFlags(flags);
    EXPECT_EQ(engine.GetContext()->m_displayFlags.showStatus, 1);
    VADisplayFlags read;
    engine.GetDisplayFlags(&read);
    EXPECT_EQ(read.showStatus, 1);

    engine.SetCommonSettings(FALSE);
    EXPECT_FALSE(engine.IsEnabled());
    EXPECT_EQ(engine.GetContext(), nullptr);
    EXPECT_TRUE(engine.IsTrackingUnneeded());
}

// A rule's alarm reaches the callback given to the engine through the context; TickRules and the
// alarm flags report it by rule ID; a database given later reaches the live context.
TEST_F(VAEngineTest, AlarmsReachTheCallbackAndTheFlags)
{
    constexpr int kRuleId = 3;
    constexpr int kType = 4;
    WriteAreaRule(0, kRuleId, kType);
    ScopedTestChannelSettings settings(Settings({{"OverrideFPS", 10}}));
    reelo::test::AlarmRecorder alarms;
    // The database outlives the engine, whose rules may write to it while they go.
    reelo::test::RecordingDatabase database;
    CVAEngine engine(kChannel);
    engine.SetAlarmCallback(&reelo::test::AlarmRecorder::Callback);
    SharedPicture picture(MovingFrame(352, 240, 0));
    ASSERT_TRUE(engine.ProcessFrame(picture.image, At(0)));
    ASSERT_NE(engine.GetContext(), nullptr);
    EXPECT_EQ(engine.GetContext()->GetAlarmCallback(), &reelo::test::AlarmRecorder::Callback);
    engine.SetDatabase(database.Get());
    EXPECT_EQ(engine.GetDatabase(), database.Get());
    EXPECT_EQ(engine.GetContext()->GetDatabase(), database.Get());

    EXPECT_EQ(engine.TickRules(), 0);
    CVARule* rule = engine.GetRuleSet()->GetAt(0);
    rule->SetAlarmState(TRUE, 1, 0);
    ASSERT_EQ(alarms.calls.size(), 1u);
    EXPECT_TRUE(alarms.calls[0].raised);
    EXPECT_EQ(alarms.calls[0].channel, kChannel);
    EXPECT_EQ(alarms.calls[0].ruleId, kRuleId);

    EXPECT_EQ(engine.TickRules(), 1 << (kType + 15));
    CVAEngine::AlarmFlags flags{};
    ASSERT_TRUE(engine.GetAlarmFlags(&flags));
    for (int id = 0; id < 16; ++id) {
        EXPECT_EQ(flags[static_cast<size_t>(id)], id == kRuleId ? 1 : 0) << "rule ID " << id;
    }
}

// The rule-type names go to the analytics database one statement per type, with the type and its
// name as parameters; a database that does not open gets nothing.
TEST(VAEngineRuleTypes, NamesAreRegisteredWithParameters)
{
    reelo::test::RecordingDatabase database;
    CVAEngine::UpdateRuleTypeNames(database.Get());
    const std::vector<reelo::test::RecordingDatabase::Call> calls = database.WaitForCalls(18);
    ASSERT_EQ(calls.size(), 18u);
    for (int type = 0; type < 18; ++type) {
        const auto& call = calls[static_cast<size_t>(type)];
        EXPECT_EQ(call.sql, "exec sp_va_update_rule_type ?, ?");
        ASSERT_EQ(call.parameters.size(), 2u);
        EXPECT_EQ(call.parameters[0].GetI4Data(), type);
        EXPECT_EQ(call.parameters[1].GetTextData(), GetRuleTypeName(type).GetString());
    }
    EXPECT_EQ(calls[1].parameters[1].GetTextData(), "Tripwire");

    auto shared = std::make_shared<reelo::test::FakeAdoConnection::Shared>();
    shared->openFails = true;
    CDBConnection closed(TRUE, 3, FALSE);
    closed.SetClientFactory([shared] { return std::make_shared<reelo::test::FakeAdoConnection>(shared); });
    CVAEngine::UpdateRuleTypeNames(&closed);
    EXPECT_TRUE(shared->executed.empty());
}

// The depth sensor library's helpers give 0 and touch nothing when the library lacks them (the
// stand-in library beside the tests has none); a skeleton frame that is missing leaves no person.
TEST_F(VAEngineTest, DepthSensorPartsReportNotAvailable)
{
    int angle = -5, x = -1, y = -1, height = -1, width = -1;
    EXPECT_EQ(GetKinectTiltAngle(0, &angle), 0);
    EXPECT_EQ(SetKinectTiltAngle(0, 10), 0);
    EXPECT_EQ(GetKinectSkeletonPoints(0, nullptr, 0), 0);
    EXPECT_EQ(MapKinectDepthToColor(0, 1, 2, 3, &x, &y), 0);
    GetKinectDepthSize(0, &height, &width);
    GetKinectColorSize(0, &height, &width);
    EXPECT_EQ(angle, -5);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(width, -1);

    WriteAreaRule();
    ScopedTestChannelSettings settings(Settings({{"SegmentationMethod", 10}}));
    CVAEngine engine(kChannel);
    EXPECT_TRUE(engine.ProcessSkeletonFrame(nullptr));
    ASSERT_NE(engine.GetContext(), nullptr);
    EXPECT_EQ(engine.GetSegmenter(), nullptr);
    EXPECT_EQ(engine.GetContext()->GetCurrentObjects()->GetCount(), 0);
}

// End to end: two people walking towards each other, analysed by the engine frame by frame; the
// block of the last frame, read by the player's overlay, draws each tracked person's box where the
// person is and the trace of its walk.
constexpr int kWalkWidth = reelo::test::kPedestrianSceneWidth;
constexpr int kWalkHeight = reelo::test::kPedestrianSceneHeight;
constexpr int kWalkFrames = 30;
const RECT kWalkWindow{10, 20, 10 + 2 * kWalkWidth, 20 + 2 * kWalkHeight};

std::vector<GdiRecord> DrawBlockInOverlay(CSharedImage* block)
{
    reelo::test::EnsureQtApp();
    std::vector<BYTE> frame = va_frames::MakeChunk(64, 0x11, kWalkWidth);
    va_frames::AppendBlock(frame, std::vector<BYTE>(block->GetBits(), block->GetBits() + block->GetSize()));
    CVAOverlay overlay;
    EXPECT_TRUE(
        overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), kWalkWidth, kWalkHeight));
    reelo::test::ShowOverlayObjects(overlay);
    return reelo::test::RecordDrawing(kWalkWindow.right + 10, kWalkWindow.bottom + 20,
                                      [&overlay](HDC dc) { overlay.Draw(dc, &kWalkWindow); });
}

bool DrawsRectangle(const std::vector<GdiRecord>& records, const RECT& box, COLORREF colour)
{
    const RECT mapped{kWalkWindow.left + 2 * box.left, kWalkWindow.top + 2 * box.top,
                      kWalkWindow.left + 2 * box.right, kWalkWindow.top + 2 * box.bottom};
    return std::any_of(records.begin(), records.end(), [&](const GdiRecord& record) {
        return record.call == "Rectangle" && EqualRect(&record.rect, &mapped) && record.colour == colour;
    });
}

size_t PolylinePointCount(const std::vector<GdiRecord>& records, COLORREF colour)
{
    size_t count = 0;
    for (const GdiRecord& record : records) {
        if (record.call == "Polyline" && record.colour == colour) {
            count += record.points.size();
        }
    }
    return count;
}

TEST_F(VAEngineTest, WalkingPeopleReachTheOverlayThroughTheBlocks)
{
    WriteAreaRule();
    ScopedTestChannelSettings settings(WalkerSettings({{"ShowTrace", 1}}));
    settings.SetRegionMaxBox(0, 0, 40, 80);
    CVAEngine engine(kChannel);
    for (int frame = -1; frame < kWalkFrames; ++frame) {
        SharedPicture picture(
            reelo::test::MakeSharedYV12(reelo::test::PedestrianFrame(frame), kWalkWidth, kWalkHeight));
        ASSERT_TRUE(engine.ProcessFrame(picture.image, At((frame + 1) * 100)));
    }
    EXPECT_TRUE(engine.NeedsDrawing());
    const CVAObjectSet& tracked = *engine.GetContext()->GetCurrentObjects();
    ASSERT_EQ(tracked.GetCount(), 2) << reelo::test::DescribeObjects(tracked);
    for (int i = 0; i < tracked.GetCount(); ++i) {
        const CVAObject& object = tracked.GetAt(i);
        const reelo::test::Pedestrian& walker =
            reelo::test::kPedestrians[reelo::test::PedestrianRowOf(object.GetBox())];
        RECT expected = reelo::test::PedestrianBox(walker, kWalkFrames - 1);
        InflateRect(&expected, -1, -1); // the segmentation's erosion
        const RECT box = object.GetBox();
        EXPECT_TRUE(EqualRect(&box, &expected)) << reelo::test::DescribeObjects(tracked);
        EXPECT_EQ(object.GetClassification(), CVAObject::Confirmed);
    }

    SharedPicture block(engine.GetMetadataBlock(0));
    ASSERT_NE(block.image, nullptr);
    const std::vector<GdiRecord> records = DrawBlockInOverlay(block.image);
    for (int i = 0; i < tracked.GetCount(); ++i) {
        const CVAObject& object = tracked.GetAt(i);
        const COLORREF colour = kObjectColours[object.GetColourIndex()];
        EXPECT_TRUE(DrawsRectangle(records, object.GetBox(), colour)) << "object " << i;
        EXPECT_EQ(PolylinePointCount(records, colour), static_cast<size_t>(object.GetTrace().GetCount()));
    }

    // The engine draws the same boxes itself.
    const std::vector<GdiRecord> own = reelo::test::RecordDrawing(
        kWalkWindow.right + 10, kWalkWindow.bottom + 20, [&engine](HDC dc) { engine.Draw(dc, kWalkWindow); });
    for (int i = 0; i < tracked.GetCount(); ++i) {
        const CVAObject& object = tracked.GetAt(i);
        EXPECT_TRUE(DrawsRectangle(own, object.GetBox(), kObjectColours[object.GetColourIndex()])) << i;
    }
}

// End to end with a rule: the two people walk on across a tripwire down the middle of the picture,
// one each way. Every frame's block carries the tripwire's running totals, and the block of the
// last frame, drawn by the player's overlay, shows one crossing in each direction.
TEST_F(VAEngineTest, WalkersCrossingATripwireAreCountedInTheBlocks)
{
    RuleKeySpec tripwire;
    tripwire.type = 1;
    tripwire.numbers = {{"Enabled", 1}, {"ID", 1}};
    tripwire.texts = {{"Name", "Middle"}};
    tripwire.regions = {"352,0;352,480"};
    WriteTestRule(0, tripwire);
    ScopedTestChannelSettings settings(WalkerSettings({}));
    settings.SetRegionMaxBox(0, 0, 40, 80);
    CVAEngine engine(kChannel);
    // The walkers' centres pass the middle (x 176) at about frame 31; by frame 69 both are far past.
    constexpr int kFrames = 70;
    int blocksWithTotals = 0;
    for (int frame = -1; frame < kFrames; ++frame) {
        SharedPicture picture(
            reelo::test::MakeSharedYV12(reelo::test::PedestrianFrame(frame), kWalkWidth, kWalkHeight));
        ASSERT_TRUE(engine.ProcessFrame(picture.image, At((frame + 1) * 100)));
        SharedPicture block(engine.GetMetadataBlock(0));
        ASSERT_NE(block.image, nullptr) << frame;
        const std::string text = reelo::test::BlockAnalyticsText(block.image);
        if (frame < 25) {
            EXPECT_NE(text.find("0 in 0 out"), std::string::npos) << frame << text;
        }
        blocksWithTotals += text.find("1 in 1 out") != std::string::npos ? 1 : 0;
    }
    ASSERT_NE(engine.GetRuleSet(), nullptr);
    ASSERT_EQ(engine.GetRuleSet()->GetCount(), 1);
    const auto* rule = dynamic_cast<const CVATripwireRule*>(engine.GetRuleSet()->GetAt(0));
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->GetInTotal(), 1);
    EXPECT_EQ(rule->GetOutTotal(), 1);
    EXPECT_GT(blocksWithTotals, 20); // from the evaluation after the crossings to the end

    SharedPicture block(engine.GetMetadataBlock(0));
    const std::vector<GdiRecord> records = DrawBlockInOverlay(block.image);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const GdiRecord& record) {
        return record.text.find("[Middle - Active] 1 in 1 out") != std::string::npos;
    }));
}

} // namespace va_engine_test
