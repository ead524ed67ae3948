#include "tests/support/va_sample_analytics.h"

#include "analytics/engine/va_engine.h"
#include "analytics/model/va_component.h"
#include "analytics/rules/va_rule_region.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "tests/support/va_synthetic_frames.h"

#include <algorithm>
#include <cmath>

namespace reelo::test {
namespace {

constexpr int kPlaneWidth = CVARuleRegion::kPlaneWidth;
constexpr int kPlaneHeight = CVARuleRegion::kPlaneHeight;
// Channels far above the test channels' and the recorders' usual ones, one per kind of scene.
constexpr int kIndoorChannel = 200;
constexpr int kOutdoorChannel = 201;

// A rectangle of the picture given in shares of its width and height.
struct Area {
    double left, top, right, bottom;
};

POINT PlanePoint(double fx, double fy)
{
    return POINT{static_cast<LONG>(std::lround(fx * kPlaneWidth)),
                 static_cast<LONG>(std::lround(fy * kPlaneHeight))};
}

std::vector<POINT> PlaneRectangle(const Area& a)
{
    return {PlanePoint(a.left, a.top), PlanePoint(a.right, a.top), PlanePoint(a.right, a.bottom),
            PlanePoint(a.left, a.bottom)};
}

std::string PointsText(const std::vector<POINT>& points)
{
    std::string text;
    for (const POINT& p : points) {
        text += (text.empty() ? "" : ";") + std::to_string(p.x) + "," + std::to_string(p.y);
    }
    return text;
}

// "<path>\<name>" (the path may end in a separator).
std::string SubKey(const std::string& path, const std::string& name)
{
    return (!path.empty() && path.back() == '\\' ? path : path + "\\") + name;
}

// A calibration box on the plane: the box of a person whose feet stand at footRow (share of the
// height), size tall (share of the height), at the picture's centre.
struct PlaneBox {
    DWORD x, y, width, height;
};

PlaneBox PersonBox(double footRow, double size)
{
    const double height = size * kPlaneHeight;
    const double width = height * 0.36;
    return PlaneBox{static_cast<DWORD>(std::lround(kPlaneWidth / 2.0 - width / 2.0)),
                    static_cast<DWORD>(std::lround(footRow * kPlaneHeight - height)),
                    static_cast<DWORD>(std::lround(width)), static_cast<DWORD>(std::lround(height))};
}

} // namespace

int SampleAnalytics::ChannelOf(SampleSceneKind kind)
{
    return kind == SampleSceneKind::Indoor ? kIndoorChannel : kOutdoorChannel;
}

SampleAnalytics::SampleAnalytics(const SampleScene& scene, const CDateTimeMs& start)
    : m_scene(scene), m_start(start)
{
    const bool indoor = scene.GetKind() == SampleSceneKind::Indoor;
    const double lineX = indoor ? 0.45 : 0.40;
    const Area motion = indoor ? Area{0.66, 0.45, 0.95, 1.0} : Area{0.62, 0.53, 0.92, 0.90};
    const Area ground = indoor ? Area{0.02, 0.43, 0.98, 1.0} : Area{0.0, 0.41, 1.0, 1.0};
    m_regions = {
        {kSampleTripwireType,
         indoor ? "Doorway Line" : "Barrier Line",
         {PlanePoint(lineX, indoor ? 0.48 : 0.51), PlanePoint(lineX, indoor ? 0.99 : 0.93)}},
        {kSampleMotionType, indoor ? "Restricted Area" : "No Parking Zone", PlaneRectangle(motion)},
        {kSampleDwellType, indoor ? "Shop Floor" : "Car Park Area", PlaneRectangle(ground)},
    };
    const size_t luma = static_cast<size_t>(scene.GetWidth()) * static_cast<size_t>(scene.GetHeight());
    m_picture.assign(luma * 3 / 2, 128);
    StartEngine();
}

SampleAnalytics::~SampleAnalytics() = default;

void SampleAnalytics::SeedRegistry() const
{
    const bool indoor = m_scene.GetKind() == SampleSceneKind::Indoor;
    const std::string path = GetChannelAnalyticsKeyPath(ChannelOf(m_scene.GetKind())).GetString();
    const DWORD fps = static_cast<DWORD>(std::max(1L, std::lround(m_scene.GetFrameRate())));
    {
        CRegistryKey key(path.c_str());
        const std::pair<const char*, DWORD> values[] = {
            {"Predefine", 0},
            {"SegmentationMethod", 0},
            {"KernelResolution", 1},
            {"Threshold", 15},
            {"LightChangeThreshold", 0},
            {"OverrideFPS", fps},
            {"MaxAnalyzeFPS", fps},
            {"MatureTime", 500},
            {"MissThresholdMS", 1000},
            {"DetectionType", indoor ? 1u : 3u},
            {"ObjectSizeThreshold", 50},
            {"RecountObject", 1},
            {"ShowTrace", 1},
            {"SaveMeta", 1},
            {"MetaInterval", 0},
            {"GenerateHeatmap", 0},
        };
        for (const auto& [name, value] : values) {
            key.WriteDWord(name, value);
        }
    }
    {
        // The perspective calibration: a person near the camera and one far from it. In the car
        // park the two persons stand beside the cars of the near and the far lane, a little taller
        // than the cars: the engine takes an object for a vehicle when it is more than two
        // calibrated persons wide and at least three quarters of one tall.
        const PlaneBox near = indoor ? PersonBox(0.95, 0.50) : PersonBox(0.89, 0.18);
        const PlaneBox far = indoor ? PersonBox(0.60, 0.30) : PersonBox(0.65, 0.116);
        CRegistryKey region(SubKey(path, "Region0").c_str());
        region.WriteDWord("MaxX", near.x);
        region.WriteDWord("MaxY", near.y);
        region.WriteDWord("MaxWidth", near.width);
        region.WriteDWord("MaxHeight", near.height);
        region.WriteDWord("MinX", far.x);
        region.WriteDWord("MinY", far.y);
        region.WriteDWord("MinWidth", far.width);
        region.WriteDWord("MinHeight", far.height);
    }
    for (size_t i = 0; i < m_regions.size(); ++i) {
        const std::string rulePath = SubKey(path, "Rule" + std::to_string(i));
        CRegistryKey rule(rulePath.c_str());
        rule.WriteDWord("Type", static_cast<DWORD>(m_regions[i].type));
        rule.WriteDWord("Enabled", 1);
        rule.WriteDWord("ID", static_cast<DWORD>(i));
        // Outdoors the barrier counts cars only; the other rules persons and cars.
        rule.WriteDWord("DetectionType", indoor ? 1u : (m_regions[i].type == kSampleTripwireType ? 2u : 3u));
        rule.WriteString("Name", m_regions[i].name.c_str());
        CRegistryKey region(SubKey(rulePath, "RuleRegion0").c_str());
        region.WriteString("Points", PointsText(m_regions[i].points).c_str());
    }
}

void SampleAnalytics::StartEngine()
{
    m_engine.reset();
    SeedRegistry();
    m_engine = std::make_unique<CVAEngine>(ChannelOf(m_scene.GetKind()));
    // A second of the still view before the recording starts.
    const int still = std::max(1, static_cast<int>(std::lround(m_scene.GetFrameRate())));
    for (int index = -still; index < 0; ++index) {
        Analyse(index);
    }
    m_lastIndex = -1;
}

LONGLONG SampleAnalytics::FrameTime(int index) const
{
    const LONGLONG ms = std::llround(index * 1000.0 / m_scene.GetFrameRate());
    return static_cast<LONGLONG>(m_start.AddMs64(ms).ToUtcFileTime());
}

void SampleAnalytics::Analyse(int index)
{
    const int width = m_scene.GetWidth();
    const int height = m_scene.GetHeight();
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Planar YV12: luma, then the V and the U plane.
    BYTE* y = m_picture.data();
    BYTE* v = y + luma;
    BYTE* u = v + luma / 4;
    if (index < 0) {
        m_scene.PaintStill(y, width, u, v, width / 2);
    } else {
        m_scene.Paint(index, y, width, u, v, width / 2);
    }
    CSharedImage* picture = MakeSharedYV12(m_picture, width, height);
    const LONGLONG ms = std::llround(index * 1000.0 / m_scene.GetFrameRate());
    m_engine->ProcessFrame(picture, m_start.AddMs64(ms));
    ReleaseSharedImage(picture);
}

std::vector<BYTE> SampleAnalytics::BuildBlock(int index)
{
    index = std::max(0, index);
    if (index < m_lastIndex) {
        StartEngine();
    }
    while (m_lastIndex < index) {
        Analyse(++m_lastIndex);
    }
    CSharedImage* block = m_engine->GetMetadataBlock(0);
    if (block == nullptr) {
        return {};
    }
    std::vector<BYTE> bytes;
    if (block->GetBits() != nullptr) {
        bytes.assign(block->GetBits(), block->GetBits() + block->GetSize());
    }
    ReleaseSharedImage(block);
    return bytes;
}

void UseSampleScene(FootageFixtureOptions& options, SampleSceneKind kind)
{
    auto scene = std::make_shared<const SampleScene>(kind, options.width, options.height, options.frameRate);
    auto analytics = std::make_shared<SampleAnalytics>(*scene, options.startTime);
    options.picture = [scene](int index, BYTE* y, int yStride, BYTE* u, BYTE* v, int uvStride) {
        scene->Paint(index, y, yStride, u, v, uvStride);
    };
    options.frameMetadata = [analytics](int index) { return analytics->BuildBlock(index); };
}

} // namespace reelo::test
