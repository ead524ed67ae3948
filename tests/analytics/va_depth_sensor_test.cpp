// The depth-sensor binding over the stand-in sensor library built beside the tests: the grey
// picture of a depth picture, the registration calls and their order, a second Close, and end to
// end, depth frames with heads and skeleton frames pushed from the library's thread reaching the
// engine's metadata blocks and the player's overlay.
#include "analytics/engine/va_engine.h"
#include "analytics/engine/va_kinect_sensor.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/overlay/va_overlay.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "platform/win32/module.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_frames.h"
#include "tests/support/va_overlay_probe.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_skeleton_frames.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace va_depth_sensor_test {

using reelo::test::ScopedTestChannelSettings;

// Timeout handed to every waitIdle call; each test asserts that waitIdle returns 1 before it
// checks results, so the frames pushed onto the library's thread have been handled by then.
constexpr int kWaitMs = 20000;

// The stand-in library's test entry points.
class FakeKinectLibrary {
public:
    FakeKinectLibrary() : m_module(LoadLibraryA("NovikKinect.dll"))
    {
        if (m_module == nullptr) {
            return;
        }
        // Each entry point is looked up by its exported name and cast to the pointer type declared
        // below; a missing export leaves that pointer null.
        pushDepth = reinterpret_cast<decltype(pushDepth)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "FakeKinectPushDepth")));
        pushSkeleton = reinterpret_cast<decltype(pushSkeleton)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "FakeKinectPushSkeleton")));
        waitIdle = reinterpret_cast<decltype(waitIdle)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "FakeKinectWaitIdle")));
        callLog = reinterpret_cast<decltype(callLog)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "FakeKinectCallLog")));
        clearLog = reinterpret_cast<decltype(clearLog)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "FakeKinectClearLog")));
    }
    // Unloads the library only if it was loaded; copying is deleted, so the module is freed
    // exactly once.
    ~FakeKinectLibrary()
    {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }
    FakeKinectLibrary(const FakeKinectLibrary&) = delete;
    FakeKinectLibrary& operator=(const FakeKinectLibrary&) = delete;

    // All five entry points must be found; if even one is missing, the tests skip.
    bool Usable() const
    {
        return pushDepth != nullptr && pushSkeleton != nullptr && waitIdle != nullptr && callLog != nullptr &&
               clearLog != nullptr;
    }
    // The buffer starts zeroed, so whatever callLog writes is read up to its first NUL; an empty
    // log gives an empty string, which the registration test compares against after a second
    // Close.
    std::string Log() const
    {
        std::vector<char> text(4096);
        callLog(text.data(), static_cast<int>(text.size()));
        return text.data();
    }

    void (*pushDepth)(int, const uint16_t*, int, int) = nullptr;
    void (*pushSkeleton)(int, const uint8_t*) = nullptr;
    int (*waitIdle)(int) = nullptr;
    int (*callLog)(char*, int) = nullptr;
    void (*clearLog)() = nullptr;

private:
    HMODULE m_module;
};

// Used at the top of each test that pushes frames or reads the call log; when any entry point is
// missing, it leaves the test as skipped.
#define REQUIRE_FAKE_KINECT(fake)                                                                            \
    if (!(fake).Usable()) {                                                                                  \
        GTEST_SKIP() << "the stand-in sensor library libNovikKinect.so is not beside the tests";             \
    }

// Wraps 16-bit samples in a shared image whose header carries the depth format at two bytes per
// sample; the caller holds the returned reference and releases it.
CSharedImage* MakeDepthPicture(const std::vector<uint16_t>& samples, int width, int height)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 16;
    header.biCompression = kDepthFourCC;
    header.biSizeImage = static_cast<DWORD>(samples.size() * 2);
    CSharedImage* image = nullptr;
    AcquireSharedImage(image, samples.size() * 2, nullptr);
    image->CopyBits(samples.data(), samples.size() * 2);
    image->SetHeader(&header);
    return image;
}

TEST(VADepthToGrey, NearerIsBrighterAndFarOrMissingIsBlack)
{
    struct Case {
        uint16_t sample;
        BYTE luma;
    };
    // Each case pairs a sample with the luma DepthToGrey must give: samples below 8 and from 63240
    // up give 0, 8 gives 255, and larger samples give darker values, down to 1 at 63232.
    const Case cases[] = {{0, 0},        {7, 0},     {8, 255},   {248, 254}, {255, 254},
                          {8 * 62, 253}, {63232, 1}, {63240, 0}, {65535, 0}};
    std::vector<uint16_t> samples;
    for (const Case& c : cases) {
        samples.push_back(c.sample);
    }
    // The nine cases fill the first nine samples; the other three are padded with 8, making the 12
    // samples of a 4 x 3 picture.
    samples.resize(12, 8); // a 4 x 3 picture
    CSharedImage* depth = MakeDepthPicture(samples, 4, 3);
    CSharedImage* grey = DepthToGrey(depth);
    ASSERT_NE(grey, nullptr);
    const BITMAPINFOHEADER* header = grey->GetHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biCompression, kYV12FourCC);
    // A 4 x 3 YV12 picture holds 12 luma bytes and 6 chroma bytes, 18 in all, that is width x
    // height x 3 / 2.
    EXPECT_EQ(header->biSizeImage, 18u);
    EXPECT_EQ(header->biWidth, 4);
    EXPECT_EQ(header->biBitCount, 16); // the rest of the header is the depth picture's
    ASSERT_EQ(grey->GetSize(), 18u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(grey->GetBits()[i], cases[i].luma) << cases[i].sample;
    }
    // Bytes 12 to 17 are the chroma planes, expected at the neutral 128 so that the picture stays
    // grey.
    for (size_t i = 12; i < 18; ++i) {
        EXPECT_EQ(grey->GetBits()[i], 128) << i;
    }

    // A grey picture is itself, with one more reference.
    const LONG references = grey->GetRefCount();
    CSharedImage* same = DepthToGrey(grey);
    EXPECT_EQ(same, grey);
    EXPECT_EQ(grey->GetRefCount(), references + 1);
    ReleaseSharedImage(same);
    ReleaseSharedImage(grey);

    // Any other format, no header, or a header claiming more samples than the picture holds: none.
    BITMAPINFOHEADER other = *depth->GetHeader();
    other.biCompression = 0;
    depth->SetHeader(&other);
    EXPECT_EQ(DepthToGrey(depth), nullptr);
    other.biCompression = kDepthFourCC;
    // A height of 4 claims 16 samples while the image holds only 12, so the conversion must refuse
    // it.
    other.biHeight = 4;
    depth->SetHeader(&other);
    EXPECT_EQ(DepthToGrey(depth), nullptr);
    depth->SetHeader(nullptr);
    EXPECT_EQ(DepthToGrey(depth), nullptr);
    EXPECT_EQ(DepthToGrey(nullptr), nullptr);
    ReleaseSharedImage(depth);

    // A full sensor frame.
    CSharedImage* full = MakeDepthPicture(std::vector<uint16_t>(640 * 480, 8000), 640, 480);
    // 640 x 480 samples at two bytes each make 614400 bytes; the grey picture is 640 x 480 x 3 / 2
    // = 460800 bytes.
    EXPECT_EQ(full->GetSize(), 614400u);
    CSharedImage* fullGrey = DepthToGrey(full);
    ASSERT_NE(fullGrey, nullptr);
    EXPECT_EQ(fullGrey->GetSize(), 460800u);
    ReleaseSharedImage(fullGrey);
    ReleaseSharedImage(full);
}

TEST(VAKinectSensor, RegistersAndUnregistersInOrder)
{
    FakeKinectLibrary fake;
    REQUIRE_FAKE_KINECT(fake);
    struct Case {
        int index, trackingMode;
        BOOL skeleton;
        const char* registered;
        const char* closed;
    };
    // In the expected logs, a sensor with skeletons registers the skeleton callback and makes a
    // mode call, and one without registers the depth callback. In every case, Close clears both
    // callbacks, skeleton first.
    const Case cases[] = {
        {3, 1, TRUE, "skeleton 3 set\nmode 3 4\n", "skeleton 3 null\ndepth 3 null 1\n"},
        {0, 0, TRUE, "skeleton 0 set\nmode 0 0\n", "skeleton 0 null\ndepth 0 null 1\n"},
        {2, 1, FALSE, "depth 2 set 1\n", "skeleton 2 null\ndepth 2 null 1\n"},
    };
    for (const Case& c : cases) {
        // The log is cleared before each step, so each comparison sees only the calls that step
        // made.
        fake.clearLog();
        auto sensor = CKinectSensor::Create(c.index, c.trackingMode, c.skeleton);
        ASSERT_NE(sensor, nullptr);
        EXPECT_TRUE(sensor->IsLoaded());
        EXPECT_EQ(fake.Log(), c.registered);
        fake.clearLog();
        sensor->Close();
        EXPECT_FALSE(sensor->IsLoaded());
        EXPECT_EQ(fake.Log(), c.closed);
        // A second Close, and the destructor, call nothing.
        fake.clearLog();
        sensor->Close();
        sensor.reset();
        EXPECT_EQ(fake.Log(), "");
    }
}

TEST(VAKinectSensor, FramesWithoutAnEngineOrAfterCloseAreDropped)
{
    FakeKinectLibrary fake;
    REQUIRE_FAKE_KINECT(fake);
    // Sensor 1 with skeletons off; no engine is ever attached, so a pushed depth frame has nowhere
    // to go.
    auto sensor = CKinectSensor::Create(1, 0, FALSE);
    ASSERT_NE(sensor, nullptr);
    const std::vector<uint16_t> samples(16 * 12, 8000);
    fake.pushDepth(1, samples.data(), 16, 12); // no engine yet
    ASSERT_EQ(fake.waitIdle(kWaitMs), 1);
    // The second push, after Close, must also be dropped, and the sensor must still report no
    // engine.
    sensor->Close();
    fake.pushDepth(1, samples.data(), 16, 12);
    ASSERT_EQ(fake.waitIdle(kWaitMs), 1);
    EXPECT_EQ(sensor->GetEngine(), nullptr);
}

// The settings of a depth channel: the given method, metadata for every frame, objects drawn.
std::vector<std::pair<std::string, DWORD>> DepthSettings(int method)
{
    // A VASensorHeight of 290 matches the floor 290 cm below the sensor that HeadsFrame draws.
    return {{"Predefine", 0},
            {"KernelResolution", 1},
            {"SegmentationMethod", static_cast<DWORD>(method)},
            {"Threshold", 15},
            {"LightChangeThreshold", 0},
            {"MaxAnalyzeFPS", 10},
            {"SaveMeta", 1},
            {"MetaInterval", 0},
            {"ShowTrace", 1},
            {"IPCameraChannel", 0},
            {"VASensorHeight", 290}};
}

void WriteWholePictureAreaRule()
{
    reelo::test::RuleKeySpec spec;
    spec.type = 11;
    spec.numbers = {{"Enabled", 1}, {"ID", 0}};
    // The 704 x 480 region covers every picture these tests use (160 x 120, 640 x 480 and 64 x
    // 48), so every object lies inside it.
    spec.regions = {"0,0;704,0;704,480;0,480"};
    reelo::test::WriteTestRule(0, spec);
}

// Releases its shared image when the test ends, including on an early ASSERT return; copying is
// deleted so that no image is released twice.
struct HeldPicture {
    explicit HeldPicture(CSharedImage* picture) : image(picture) {}
    ~HeldPicture() { ReleaseSharedImage(image); }
    HeldPicture(const HeldPicture&) = delete;
    HeldPicture& operator=(const HeldPicture&) = delete;
    CSharedImage* image;
};

// Rebuilds the player's view of a stored frame: a chunk of the given width followed by the
// metadata block's bytes goes to an overlay, and its drawing into a window of the same size comes
// back as recorded GDI calls.
std::vector<GdiRecord> DrawInOverlay(CSharedImage* block, int width, int height)
{
    // The Qt application is ensured before any overlay is built or drawn.
    reelo::test::EnsureQtApp();
    std::vector<BYTE> frame = va_frames::MakeChunk(64, 0x11, width);
    va_frames::AppendBlock(frame, std::vector<BYTE>(block->GetBits(), block->GetBits() + block->GetSize()));
    CVAOverlay overlay;
    EXPECT_TRUE(overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), width, height));
    reelo::test::ShowOverlayObjects(overlay);
    const RECT window{0, 0, width, height};
    return reelo::test::RecordDrawing(width, height, [&](HDC dc) { overlay.Draw(dc, &window); });
}

// Test channel rules are cleared before and after each test, so the area rule one test writes
// never reaches another.
class VADepthEngineTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::ClearTestChannelRules(); }
    void TearDown() override { reelo::test::ClearTestChannelRules(); }
};

constexpr int kDepthWidth = 160;
constexpr int kDepthHeight = 120;

// A depth frame of the floor 290 cm below the sensor with round heads 120 cm below it.
std::vector<uint16_t> HeadsFrame(const std::vector<POINT>& centres)
{
    // Every sample starts at the floor, 2900 x 8 = 23200; each head disc is then set to 1200 x 8 =
    // 9600 on the same scale.
    std::vector<uint16_t> samples(static_cast<size_t>(kDepthWidth) * kDepthHeight, 2900 * 8);
    for (const POINT& centre : centres) {
        for (int y = 0; y < kDepthHeight; ++y) {
            for (int x = 0; x < kDepthWidth; ++x) {
                const int dx = x - centre.x;
                const int dy = y - centre.y;
                // A disc of radius 15 samples: a point counts when dx² + dy² ≤ 225.
                if (dx * dx + dy * dy <= 15 * 15) {
                    // The sensor's depth picture is 40 samples ahead of its colour picture.
                    const size_t at = static_cast<size_t>(y) * kDepthWidth + x + 40;
                    // Points shifted past the last sample are dropped.
                    if (at < samples.size()) {
                        samples[at] = 1200 * 8;
                    }
                }
            }
        }
    }
    return samples;
}

TEST_F(VADepthEngineTest, OverheadHeadsFromTheSensorThreadReachTheBlocksAndTheOverlay)
{
    FakeKinectLibrary fake;
    REQUIRE_FAKE_KINECT(fake);
    WriteWholePictureAreaRule();
    ScopedTestChannelSettings settings(DepthSettings(9));
    CVAEngine engine(-1);
    // A first video frame builds the pipeline, which registers the depth callback.
    HeldPicture video(reelo::test::MakeSharedYV12(std::vector<BYTE>(kDepthWidth * kDepthHeight * 3 / 2, 64),
                                                  kDepthWidth, kDepthHeight));
    // The 10:00:00 frame builds the pipeline; block mode 1 is asserted before any depth frame is
    // pushed.
    engine.ProcessFrame(video.image, CDateTimeMs(2025, 6, 2, 10, 0, 0, 0));
    ASSERT_NE(engine.GetContext(), nullptr);
    ASSERT_EQ(engine.GetContext()->GetBlockMode(), 1);

    const std::vector<POINT> heads = {{40, 60}, {110, 50}};
    // Twelve frames: a person is confirmed (and drawn) once seen over more than five frames.
    for (int i = 0; i < 12; ++i) {
        const std::vector<uint16_t> frame = HeadsFrame(heads);
        // A fresh buffer is built for each push, and all twelve go to sensor 0.
        fake.pushDepth(0, frame.data(), kDepthWidth, kDepthHeight);
    }
    // The thread must be idle before the next video frame, so all twelve depth frames have been
    // processed when the metadata is taken.
    ASSERT_EQ(fake.waitIdle(kWaitMs), 1);
    engine.ProcessFrame(video.image, CDateTimeMs(2025, 6, 2, 10, 0, 1, 0)); // the metadata step

    // One person-sized object round each head, followed by the tracker.
    const CVAObjectSet& tracked = *engine.GetContext()->GetCurrentObjects();
    ASSERT_EQ(tracked.GetCount(), 2);
    for (int i = 0; i < tracked.GetCount(); ++i) {
        const RECT box = tracked.GetAt(i).GetBox();
        // Each box centre must lie within 2 of a head centre given to HeadsFrame before its
        // 40-sample shift, so boxes are checked where the heads sit in the colour picture.
        const POINT centre{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
        EXPECT_TRUE(std::any_of(heads.begin(), heads.end(),
                                [&](const POINT& head) {
                                    return std::abs(head.x - centre.x) <= 2 &&
                                           std::abs(head.y - centre.y) <= 2;
                                }))
            << centre.x << "," << centre.y;
    }
    // HeldPicture releases the block reference returned here when the test ends.
    HeldPicture block(engine.GetMetadataBlock(0));
    ASSERT_NE(block.image, nullptr);
    const std::string text = reelo::test::BlockAnalyticsText(block.image);
    // The block's analytics text must contain Region; the whole text is printed on failure.
    EXPECT_NE(text.find("Region"), std::string::npos) << text;
    const std::vector<GdiRecord> records = DrawInOverlay(block.image, kDepthWidth, kDepthHeight);
    for (int i = 0; i < tracked.GetCount(); ++i) {
        const RECT box = tracked.GetAt(i).GetBox();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                [&](const GdiRecord& record) {
                                    // Each tracked box must be drawn as a Rectangle with exactly
                                    // the same corners in a window of the picture's own size.
                                    return record.call == "Rectangle" && EqualRect(&record.rect, &box);
                                }))
            << box.left << "," << box.top << " " << text;
    }
}

TEST_F(VADepthEngineTest, SkeletonsFromTheSensorThreadReachTheBlocksAndTheOverlay)
{
    FakeKinectLibrary fake;
    REQUIRE_FAKE_KINECT(fake);
    WriteWholePictureAreaRule();
    ScopedTestChannelSettings settings(DepthSettings(10));
    CVAEngine engine(-1);
    HeldPicture video(reelo::test::MakeSharedYV12(std::vector<BYTE>(640 * 480 * 3 / 2, 64), 640, 480));
    engine.ProcessFrame(video.image, CDateTimeMs(2025, 6, 2, 10, 0, 0, 0));
    ASSERT_NE(engine.GetContext(), nullptr);

    // Four frames: person 21 moves right by 10 per frame from x 200, and person 22 moves up by 5
    // per frame from y 300, both with state 2.
    for (int i = 0; i < 4; ++i) {
        const std::vector<BYTE> frame =
            reelo::test::MakeSkeletonFrame({{2, 21, 200 + 10 * i, 240}, {2, 22, 500, 300 - 5 * i}});
        fake.pushSkeleton(0, frame.data());
    }
    ASSERT_EQ(fake.waitIdle(kWaitMs), 1);
    const CVAObjectSet& people = *engine.GetContext()->GetCurrentObjects();
    // Both people are current as soon as the thread goes idle, before any further video frame.
    ASSERT_EQ(people.GetCount(), 2);
    // Matched by tracking id from frame to frame (the trace thins to about one skeleton a second).
    EXPECT_GE(people.GetAt(0).GetSkeletonTrace().GetCount(), 2);
    // The first object stays person 21, the first one reported in each frame.
    EXPECT_EQ(people.GetAt(0).GetSkeletonTrace().GetNewest().GetTrackingId(), 21u);

    engine.ProcessFrame(video.image, CDateTimeMs(2025, 6, 2, 10, 0, 1, 0)); // the metadata step
    HeldPicture block(engine.GetMetadataBlock(0));
    ASSERT_NE(block.image, nullptr);
    const std::string text = reelo::test::BlockAnalyticsText(block.image);
    EXPECT_NE(text.find("SkeTrace"), std::string::npos) << text;
    // Both tracking ids must appear in the block as i attributes.
    EXPECT_NE(text.find("i=\"21\""), std::string::npos) << text;
    EXPECT_NE(text.find("i=\"22\""), std::string::npos) << text;
    const std::vector<GdiRecord> records = DrawInOverlay(block.image, 640, 480);
    // At least one Polyline or Ellipse call must be recorded when the block is drawn.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const GdiRecord& record) {
        return record.call == "Polyline" || record.call == "Ellipse";
    }));
}

// The pipeline is rebuilt by a frame of the sensor's thread (closing its own sensor under the
// engine's lock) while frames keep arriving, and the engine goes while they still do.
TEST_F(VADepthEngineTest, TeardownWhileFramesArriveNeitherHangsNorCrashes)
{
    FakeKinectLibrary fake;
    REQUIRE_FAKE_KINECT(fake);
    WriteWholePictureAreaRule();
    ScopedTestChannelSettings settings(DepthSettings(10));
    // One tracked person, id 5, is pushed again and again.
    const std::vector<BYTE> frame = reelo::test::MakeSkeletonFrame({{2, 5}});
    HeldPicture video(reelo::test::MakeSharedYV12(std::vector<BYTE>(64 * 48 * 3 / 2, 64), 64, 48));
    // Five rounds, each with a fresh engine whose first video frame builds a new pipeline.
    for (int round = 0; round < 5; ++round) {
        auto engine = std::make_unique<CVAEngine>(-1);
        engine->ProcessFrame(video.image, CDateTimeMs(2025, 6, 2, 10, 0, 0, 0));
        for (int i = 0; i < 40; ++i) {
            fake.pushSkeleton(0, frame.data());
            // Each switch asks for a rebuild, which the next sensor frame makes.
            engine->SetCommonSettings((i % 2) == 0 ? TRUE : FALSE);
        }
        // The engine is destroyed while pushed frames may still be queued on the library's thread;
        // waiting for idle afterwards must still return 1 within kWaitMs.
        engine.reset();
        ASSERT_EQ(fake.waitIdle(kWaitMs), 1);
    }
}

} // namespace va_depth_sensor_test
