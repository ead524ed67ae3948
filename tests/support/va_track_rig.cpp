/*
 * Builds a tracker test channel and steps it through frames of detection boxes. The constructor
 * writes the fixed settings and then extra into the test channel, adds a maximum region box of
 * twice the expected size, creates the context for channel -1 and sets two frame times. BeginFrame
 * then moves the frame time on by one interval and appends one new object per box to the detection
 * set, and RunFrame has the tracker process it. The destructor drops the context before clearing
 * the settings.
 */
#include "tests/support/va_track_rig.h"

#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/track/va_tracker.h"

#include <sstream>

namespace reelo::test {

TrackRig::TrackRig(int fps, int expectedWidth, int expectedHeight,
                   const std::vector<std::pair<std::string, DWORD>>& extra)
    : m_interval(10000000LL / (fps > 0 ? fps : 1))
{
    std::vector<std::pair<std::string, DWORD>> values = {
        {"Predefine", 0},
        {"SegmentationMethod", 1},
        {"OverrideFPS", static_cast<DWORD>(fps)},
        {"MatureTime", 500},
        {"MissThresholdMS", 3000},
        {"DetectionType", 1},
        {"ObjectSizeThreshold", 50},
        {"StrictTraceCheck", 0},
        {"StrictSizeCheck", 0},
        {"RecountObject", 0},
    };
    // extra goes last, so a name it repeats is written again over the default.
    values.insert(values.end(), extra.begin(), extra.end());
    m_settings = std::make_unique<ScopedTestChannelSettings>(values);
    // The perspective calibration lives on the 704 x 480 plane: twice the analysis frame.
    m_settings->SetRegionMaxBox(0, 0, expectedWidth * 2, expectedHeight * 2);
    m_context = std::make_unique<CVAContext>(-1, nullptr, nullptr);
    // The frame-rate meter gives the fixed rate from the second frame on.
    m_context->SetFrameTime(m_interval);
    // After this the frame time is two intervals, so the first BeginFrame runs at three.
    m_context->SetFrameTime(2 * m_interval);
}

TrackRig::~TrackRig()
{
    m_context.reset();
    m_settings.reset();
}

CVAObjectSet& TrackRig::Current() const
{
    return *m_context->GetCurrentObjects();
}

CVAObjectSet& TrackRig::Detections() const
{
    return *m_context->GetSecondObjects();
}

CVAObjectSet& TrackRig::Missing() const
{
    return *m_context->GetMissingObjects();
}

void TrackRig::Tick()
{
    m_context->SetFrameTime(m_context->GetFrameTime() + m_interval);
}

void TrackRig::BeginFrame(const std::vector<RECT>& boxes)
{
    Tick();
    for (const RECT& box : boxes) {
        Detections().Append(MakeObject(box));
    }
}

void TrackRig::RunFrame(CVATracker& tracker, const std::vector<RECT>& boxes)
{
    BeginFrame(boxes);
    tracker.Process();
}

std::unique_ptr<CVAObject> TrackRig::MakeObject(const RECT& box)
{
    return std::make_unique<CVAObject>(m_context.get(), box);
}

RECT BoxAt(int left, int top, int width, int height)
{
    // BoxAt(10, 20, 20, 40) gives left 10, top 20, right 30 and bottom 60.
    return RECT{left, top, left + width, top + height};
}

std::string DescribeObjects(const CVAObjectSet& set)
{
    std::ostringstream text;
    for (int i = 0; i < set.GetCount(); ++i) {
        const CVAObject& o = set.GetAt(i);
        const RECT box = o.GetBox();
        text << "clr=" << o.GetColourIndex() << " kind=" << o.GetKind() << " P=" << o.GetPersonCount()
             << " cls=" << o.GetClassification() << " life=" << o.GetLife()
             << " pts=" << o.GetTrace().GetCount() << " members=" << o.GetGroupMembers().GetCount()
             << " box=(" << box.left << "," << box.top << "," << box.right << "," << box.bottom << ")\n";
    }
    return text.str();
}

int ConfirmedPersons(const CVAObjectSet& set)
{
    int persons = 0;
    for (int i = 0; i < set.GetCount(); ++i) {
        const CVAObject& o = set.GetAt(i);
        // Only confirmed person objects count, each with its person count, so a confirmed group of
        // three adds 3.
        if (o.GetClassification() == CVAObject::Confirmed && o.GetKind() == CVAObject::KindPersons) {
            persons += o.GetPersonCount();
        }
    }
    return persons;
}

} // namespace reelo::test
