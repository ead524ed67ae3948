#include "tests/support/va_sample_analytics.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_metadata.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/rules/va_dwell_rules.h"
#include "analytics/rules/va_rule_data.h"
#include "analytics/rules/va_rule_region.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "core/heap.h"
#include "core/shared_image.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

namespace reelo::test {
namespace {

constexpr int kPlaneWidth = CVARuleRegion::kPlaneWidth;
constexpr int kPlaneHeight = CVARuleRegion::kPlaneHeight;
// The frames a rule's alarm holds after the evaluation that raised it (the rule's alarm dwell).
constexpr int kAlarmHoldFrames = 5;
constexpr int kTraceSeconds = 3;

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

// A rule whose state is set the way the recorder's analytics engine sets it after an evaluation,
// then written by the rule class itself.
template <typename Rule> class CSampleRule : public Rule {
public:
    CSampleRule(CVAContext* context, int type) : Rule(context, type) {}

    void Describe(const std::string& name, int detectionType, CXmlElement* regions)
    {
        this->m_name = name.c_str();
        this->m_detectionType = detectionType;
        this->m_enabled = TRUE;
        this->m_regions->Load(regions);
    }
    void Record(bool alarmed, const CString& description)
    {
        this->m_alarmed = alarmed ? TRUE : FALSE;
        this->m_description = description;
    }
};

class CSampleTripwireRule : public CSampleRule<CVATripwireRule> {
public:
    using CSampleRule::CSampleRule;
    void Count(int entries, int exits)
    {
        m_inLast = entries;
        m_outLast = exits;
    }
};

POINT Centre(const RECT& box)
{
    return POINT{box.left + (box.right - box.left) / 2, box.top + (box.bottom - box.top) / 2};
}

const SampleSceneShape* FindShape(const std::vector<SampleSceneShape>& shapes, int id)
{
    for (const SampleSceneShape& shape : shapes) {
        if (shape.id == id) {
            return &shape;
        }
    }
    return nullptr;
}

} // namespace

struct SampleAnalytics::Replay {
    int index = -1;
    SampleRuleState state;
    int tripwireHold = 0;
    int motionHold = 0;
    std::vector<SampleSceneShape> shapes;
    // The shapes of the last frames up to this one, oldest first, for the traces.
    std::deque<std::vector<SampleSceneShape>> recent;
    std::map<int, int> visibleSince; // shape id -> first frame of its current stay in the picture
    std::map<int, RECT> firstBox;    // shape id -> its box in that frame
    std::map<int, int> dwellSince;   // shape id -> first frame of its current stay in the dwell area
};

SampleAnalytics::SampleAnalytics(const SampleScene& scene, const CDateTimeMs& start)
    : m_scene(scene), m_start(start), m_replay(std::make_unique<Replay>())
{
    const bool indoor = scene.GetKind() == SampleSceneKind::Indoor;
    const double lineX = indoor ? 0.45 : 0.40;
    const Area motion = indoor ? Area{0.66, 0.45, 0.95, 1.0} : Area{0.62, 0.53, 0.92, 0.90};
    const Area ground = indoor ? Area{0.02, 0.43, 0.98, 1.0} : Area{0.0, 0.41, 1.0, 1.0};
    m_regions = {
        {kSampleTripwireType,
         indoor ? "Doorway Line" : "Barrier Line",
         {PlanePoint(lineX, indoor ? 0.48 : 0.42), PlanePoint(lineX, 0.99)}},
        {kSampleMotionType, indoor ? "Restricted Area" : "No Parking Zone", PlaneRectangle(motion)},
        {kSampleDwellType, indoor ? "Shop Floor" : "Car Park Area", PlaneRectangle(ground)},
    };

    // The recorder's context of the channel: its frame geometry and rate.
    const int fps = std::max(1, static_cast<int>(std::lround(scene.GetFrameRate())));
    auto state = std::make_unique<CXmlElement>("State");
    int width = scene.GetWidth();
    int height = scene.GetHeight();
    int interval = std::max(1, 1000 / fps);
    int rate = fps;
    state->ExchangeInt(TRUE, "w", width);
    state->ExchangeInt(TRUE, "h", height);
    state->ExchangeInt(TRUE, "FPS", rate);
    state->ExchangeInt(TRUE, "interval", interval);
    m_context = std::make_unique<CVAContext>(state.get(), nullptr, nullptr);

    const int detectionType = indoor ? 1 : 3; // persons; persons and vehicles
    for (const SampleRuleRegion& region : m_regions) {
        CVARuleRegion drawn(m_context.get(), region.type);
        drawn.SetPointsText(PointsText(region.points).c_str());
        auto regions = std::make_unique<CXmlElement>("Regions");
        regions->AddChild(drawn.XmlExchange(TRUE, nullptr));
        if (region.type == kSampleTripwireType) {
            auto rule = std::make_unique<CSampleTripwireRule>(m_context.get(), region.type);
            rule->Describe(region.name, detectionType, regions.get());
            rule->BuildZones();
            m_rules.push_back(std::move(rule));
        } else if (region.type == kSampleMotionType) {
            auto rule = std::make_unique<CSampleRule<CVAAdvancedMotionRule>>(m_context.get(), region.type);
            rule->Describe(region.name, detectionType, regions.get());
            m_rules.push_back(std::move(rule));
        } else {
            auto rule = std::make_unique<CSampleRule<CVADwellRule>>(m_context.get(), region.type);
            rule->Describe(region.name, detectionType, regions.get());
            m_rules.push_back(std::move(rule));
        }
    }
}

SampleAnalytics::~SampleAnalytics()
{
    // The rules reach the context's configuration while they go.
    m_rules.clear();
    m_context.reset();
}

LONGLONG SampleAnalytics::FrameTime(int index) const
{
    const LONGLONG ms = std::llround(index * 1000.0 / m_scene.GetFrameRate());
    return static_cast<LONGLONG>(m_start.AddMs64(ms).ToUtcFileTime());
}

bool SampleAnalytics::InArea(size_t rule, const RECT& box) const
{
    // The areas are rectangles on the plane: the box centre against the rectangle in picture pixels.
    const std::vector<POINT>& p = m_regions[rule].points;
    const POINT c = Centre(box);
    const double x = static_cast<double>(c.x) * kPlaneWidth / m_scene.GetWidth();
    const double y = static_cast<double>(c.y) * kPlaneHeight / m_scene.GetHeight();
    return x >= p[0].x && x < p[1].x && y >= p[0].y && y < p[2].y;
}

void SampleAnalytics::StepTo(int index)
{
    Replay& r = *m_replay;
    if (index < r.index) {
        r = Replay();
    }
    const double lineX = static_cast<double>(m_regions[0].points[0].x) * m_scene.GetWidth() / kPlaneWidth;
    while (r.index < index) {
        const int frame = ++r.index;
        std::vector<SampleSceneShape> shapes = m_scene.ShapesAt(frame);
        SampleRuleState next;
        next.totalIn = r.state.totalIn;
        next.totalOut = r.state.totalOut;
        std::map<int, int> visibleSince;
        std::map<int, RECT> firstBox;
        std::map<int, int> dwellSince;
        for (const SampleSceneShape& shape : shapes) {
            const auto seen = r.visibleSince.find(shape.id);
            visibleSince[shape.id] = seen != r.visibleSince.end() ? seen->second : frame;
            firstBox[shape.id] = seen != r.visibleSince.end() ? r.firstBox.at(shape.id) : shape.box;
            if (InArea(2, shape.box)) {
                const auto dwelling = r.dwellSince.find(shape.id);
                dwellSince[shape.id] = dwelling != r.dwellSince.end() ? dwelling->second : frame;
            }
            if (InArea(1, shape.box)) {
                ++next.inside;
            }
            if (const SampleSceneShape* before = FindShape(r.shapes, shape.id)) {
                const double was = Centre(before->box).x;
                const double now = Centre(shape.box).x;
                next.entries += was < lineX && now >= lineX ? 1 : 0;
                next.exits += was >= lineX && now < lineX ? 1 : 0;
            }
        }
        next.totalIn += next.entries;
        next.totalOut += next.exits;
        // An alarm holds for the rule's alarm frames after the last evaluation that raised it.
        r.tripwireHold = next.entries > 0 ? kAlarmHoldFrames + 1 : std::max(0, r.tripwireHold - 1);
        r.motionHold = next.inside > 0 ? kAlarmHoldFrames + 1 : std::max(0, r.motionHold - 1);
        next.tripwireAlarm = r.tripwireHold > 0;
        next.motionAlarm = r.motionHold > 0;
        int stays = 0;
        for (const auto& [id, since] : dwellSince) {
            const int seconds = static_cast<int>((frame - since) / m_scene.GetFrameRate());
            stays += seconds;
            next.longestDwell = std::max(next.longestDwell, seconds);
        }
        next.averageDwell = dwellSince.empty() ? 0 : stays / static_cast<int>(dwellSince.size());
        r.state = next;
        r.recent.push_back(shapes);
        if (r.recent.size() > static_cast<size_t>(CVATrace::kMaxPoints)) {
            r.recent.pop_front();
        }
        r.shapes = std::move(shapes);
        r.visibleSince = std::move(visibleSince);
        r.firstBox = std::move(firstBox);
        r.dwellSince = std::move(dwellSince);
    }
}

SampleRuleState SampleAnalytics::StateAt(int index)
{
    StepTo(std::max(0, index));
    return m_replay->state;
}

std::unique_ptr<CXmlElement> SampleAnalytics::BuildDocument(int index)
{
    index = std::max(0, index);
    StepTo(index);
    const Replay& r = *m_replay;
    const SampleRuleState& s = r.state;
    CVAContext* context = m_context.get();
    context->SetFrameTime(FrameTime(index));

    // The rules as the engine leaves them after evaluating the frame.
    auto* tripwire = static_cast<CSampleTripwireRule*>(m_rules[0].get());
    tripwire->Count(s.entries, s.exits);
    CString tripwireText;
    tripwireText.Format("%d in %d out  since %s %s", s.totalIn, s.totalOut,
                        m_start.FormatDateTime().GetString(),
                        s.tripwireAlarm ? "1 entered in last 60 seconds " : "");
    tripwire->Record(s.tripwireAlarm, tripwireText);

    auto* motion = static_cast<CSampleRule<CVAAdvancedMotionRule>*>(m_rules[1].get());
    int inside = s.inside;
    motion->DataXmlExchange(FALSE, ExchangeCountData(TRUE, nullptr, inside).get());
    motion->Record(s.motionAlarm, CString());

    auto* dwell = static_cast<CSampleRule<CVADwellRule>*>(m_rules[2].get());
    int average = s.averageDwell;
    int longest = s.longestDwell;
    std::unique_ptr<CXmlElement> dwellData = ExchangeCountData(TRUE, nullptr, average);
    dwellData->ExchangeInt(TRUE, "M", longest);
    dwell->DataXmlExchange(FALSE, dwellData.get());
    CString dwellText;
    dwellText.Format("Avg:%ds Max:%ds ", s.averageDwell, s.longestDwell);
    dwell->Record(false, dwellText);

    // The objects: one per shape in the picture, with the trace of its last seconds. An object is
    // written by its class; the class takes its state only from a "Region" element, so the recorded
    // state goes in through one.
    CVAObjectSet objects(context);
    const int fps = context->GetFps();
    for (const SampleSceneShape& shape : r.shapes) {
        const int since = r.visibleSince.at(shape.id);
        const int first =
            std::max({since, index - kTraceSeconds * fps + 1, index - CVATrace::kMaxPoints + 1});
        auto trace = std::make_unique<CXmlElement>("Trace");
        int personClass = shape.vehicle ? 0 : 1;
        int vehicleFlag = shape.vehicle ? 1 : 0;
        int boxWidth = shape.box.right - shape.box.left;
        int boxHeight = shape.box.bottom - shape.box.top;
        trace->ExchangeInt(TRUE, "P", personClass);
        trace->ExchangeInt(TRUE, "C", vehicleFlag);
        trace->ExchangeInt(TRUE, "W", boxWidth);
        trace->ExchangeInt(TRUE, "H", boxHeight);
        trace->ExchangeInt(TRUE, "FW", boxWidth);
        trace->ExchangeInt(TRUE, "FH", boxHeight);
        CVATracePoint start(context, FrameTime(since), since, &r.firstBox.at(shape.id), FALSE);
        trace->AddChild(start.XmlExchange(TRUE, nullptr, "start"));
        for (int frame = first; frame <= index; ++frame) {
            const std::vector<SampleSceneShape>& shapesThen =
                r.recent[r.recent.size() - 1 - static_cast<size_t>(index - frame)];
            const SampleSceneShape* then = FindShape(shapesThen, shape.id);
            if (then != nullptr) {
                CVATracePoint point(context, FrameTime(frame), frame, &then->box, FALSE);
                trace->AddChild(point.XmlExchange(TRUE, nullptr));
            }
        }
        auto region = std::make_unique<CXmlElement>("Region");
        int life = std::min(150, 10 + 10 * (index - since));
        int kind = shape.vehicle ? CVAObject::KindVehicle : CVAObject::KindPersons;
        int persons = shape.vehicle ? 0 : 1;
        int vehicles = shape.vehicle ? 1 : 0;
        int display = fps * 5 / 4;
        int missing = 0;
        int wait = 0;
        int colour = shape.id;
        region->ExchangeInt(TRUE, "con", life);
        region->ExchangeInt(TRUE, "T", kind);
        region->ExchangeInt(TRUE, "P", persons);
        region->ExchangeInt(TRUE, "C", vehicles);
        region->ExchangeInt(TRUE, "d", display);
        region->ExchangeInt(TRUE, "mt", missing);
        region->ExchangeInt(TRUE, "me", wait);
        region->ExchangeInt(TRUE, "clr", colour);
        region->AddChild(std::move(trace));
        objects.Append(std::make_unique<CVAObject>(context, region.get()));
    }

    auto document = std::make_unique<CXmlElement>("VA");
    int version = 0;
    document->ExchangeInt(TRUE, "v", version);
    document->AddChild(context->GetConfig()->XmlExchange(TRUE, nullptr));
    document->AddChild(SaveEachAsChild("RuleSet", m_rules));
    document->AddChild(context->ExchangeState(TRUE, nullptr));
    document->AddChild(objects.XmlExchange(TRUE, nullptr));
    document->AddChild(context->GetLandscape()->XmlExchange(TRUE, nullptr));
    return document;
}

std::string SampleAnalytics::BuildDocumentText(int index)
{
    std::unique_ptr<CXmlElement> document = BuildDocument(index);
    BYTE* block = nullptr;
    const int length = document->ToString(&block);
    std::string text(reinterpret_cast<const char*>(block), static_cast<size_t>(std::max(0, length)));
    MemFree(block);
    return text;
}

std::vector<BYTE> SampleAnalytics::BuildBlock(int index)
{
    CVAMetadataXml xml;
    DWORD length = 0;
    const BYTE* data = xml.BuildPayload(BuildDocument(index), &length);
    if (data == nullptr || length == 0) {
        return {};
    }
    CVAMetadataWriter writer;
    CSharedImage* image = writer.WriteBlock(kMetadataKindXml, data, length);
    if (image == nullptr) {
        return {};
    }
    std::vector<BYTE> block(image->GetBits(), image->GetBits() + image->GetSize());
    ReleaseSharedImage(image);
    return block;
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
