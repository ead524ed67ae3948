/*
 * CVASkeleton holds one skeleton record with its centre and joints mapped, x mirrored, from a
 * 640x480 frame into the component's m_width by m_height. For a record in state 1 or 2 it also
 * holds a trace point around the centre and a distance. GetFigures turns the record into bones,
 * joint circles, a centre marker and texts in display coordinates, and Draw renders those.
 * CVASkeletonTrace keeps skeletons oldest first: each AddSkeleton thins long runs of unkept ones
 * and caps the count at kMaxSkeletons. IsStationary measures how far the positions spread over a
 * configured window, and the XML exchange writes and reads the newest skeleton first.
 */
#include "analytics/model/va_skeleton.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>

// Each pair holds two indices into a record's joints and jointStates, and GetFigures joins them
// with a line; the largest index, 19, needs kSkeletonJointCount of at least 20.
const std::array<std::array<int, 2>, kSkeletonBoneCount> kSkeletonBones = {{{3, 2},
                                                                            {2, 4},
                                                                            {2, 8},
                                                                            {2, 1},
                                                                            {1, 0},
                                                                            {0, 12},
                                                                            {0, 16},
                                                                            {4, 5},
                                                                            {5, 6},
                                                                            {6, 7},
                                                                            {8, 9},
                                                                            {9, 10},
                                                                            {10, 11},
                                                                            {12, 13},
                                                                            {13, 14},
                                                                            {14, 15},
                                                                            {16, 17},
                                                                            {17, 18},
                                                                            {18, 19}}};

namespace {

// COLORREF is 0x00BBGGRR, so the marker is green, bones and status text yellow, tracked joints
// blue and the distance magenta.
constexpr COLORREF kMarkerColour = 0x00FF00;
constexpr COLORREF kBoneColour = 0x00FFFF;
constexpr COLORREF kTrackedJointColour = 0xFF0000;
constexpr COLORREF kDistanceColour = 0xFF00FF;
constexpr COLORREF kStatusColour = 0x00FFFF;
constexpr int kMarkerRadius = 6;
constexpr int kJointRadius = 3;

// The display's width and height are taken in 64 bits and clamped into int before ScaleValue, so a
// rectangle wider than INT_MAX cannot overflow the subtraction.
POINT MapPoint(const POINT& point, const RECT& display, int pictureWidth, int pictureHeight)
{
    const LONGLONG width = static_cast<LONGLONG>(display.right) - display.left;
    const LONGLONG height = static_cast<LONGLONG>(display.bottom) - display.top;
    return POINT{ScaleValue(display.left, point.x,
                            static_cast<int>(std::clamp<LONGLONG>(width, INT_MIN, INT_MAX)), pictureWidth),
                 ScaleValue(display.top, point.y,
                            static_cast<int>(std::clamp<LONGLONG>(height, INT_MIN, INT_MAX)), pictureHeight)};
}

int Saturate(LONGLONG value)
{
    return static_cast<int>(std::clamp<LONGLONG>(value, INT_MIN, INT_MAX));
}

} // namespace

CVASkeleton::CVASkeleton(CVAContext* context)
    : CVAComponent(context), m_time(context != nullptr ? context->GetFrameTime() : 0)
{
}

// The old marker and distance are cleared first, so a record in any state but 1 or 2 leaves
// neither. Otherwise the marker is a 10-by-10 box around the already mapped centre: a centre of
// (100, 50) gives (95, 45, 105, 55).
void CVASkeleton::MakeMarker()
{
    m_marker.reset();
    m_distance = 0;
    if (m_record.state != 1 && m_record.state != 2) {
        return;
    }
    const int cx = m_record.centreX;
    const int cy = m_record.centreY;
    // Saturate keeps a centre near INT_MAX or INT_MIN from wrapping when 5 is added or taken away.
    const RECT box = {Saturate(static_cast<LONGLONG>(cx) - 5), Saturate(static_cast<LONGLONG>(cy) - 5),
                      Saturate(static_cast<LONGLONG>(cx) + 5), Saturate(static_cast<LONGLONG>(cy) + 5)};
    const LONGLONG time = m_context != nullptr ? m_context->GetFrameTime() : 0;
    const int frame = m_context != nullptr ? m_context->GetProcessedFrames() : 0;
    m_marker = std::make_unique<CVATracePoint>(m_context, time, frame, &box, FALSE);
    m_distance = m_record.positionZ;
}

// Restamps the skeleton with the current frame time on each call, so the trace's times follow the
// arrival of records.
void CVASkeleton::SetFromRecord(const SkeletonRecord& record)
{
    m_time = m_context != nullptr ? m_context->GetFrameTime() : 0;
    m_record = record;
    const LONGLONG width = m_width;
    const LONGLONG height = m_height;
    // Adding half the divisor rounds to the nearest pixel, and x is mirrored. For width 320, x 160
    // gives (480 * 320 + 320) / 640 = 240, and x 0 gives 320, the right edge. For height 240, y
    // 120 gives (28800 + 240) / 480 = 60.
    const auto mapX = [width](LONG x) {
        return Saturate(((640 - static_cast<LONGLONG>(x)) * width + 320) / 640);
    };
    const auto mapY = [height](LONG y) { return Saturate((static_cast<LONGLONG>(y) * height + 240) / 480); };
    // The whole record was copied first, so positions, states and status keep their values; only
    // the centre and joints are remapped.
    m_record.centreX = mapX(record.centreX);
    m_record.centreY = mapY(record.centreY);
    for (int i = 0; i < kSkeletonJointCount; ++i) {
        m_record.joints[i] = POINT{mapX(record.joints[i].x), mapY(record.joints[i].y)};
    }
    // Runs after the mapping, so the marker box lies in picture coordinates.
    MakeMarker();
}

std::vector<CVASkeleton::Figure> CVASkeleton::GetFigures(const RECT& display, int pictureWidth,
                                                         int pictureHeight) const
{
    std::vector<Figure> figures;
    // Without a config the skeleton lines are never drawn; only the centre marker and the texts
    // are.
    const BOOL showSkeleton = m_config != nullptr && m_config->m_showSkeleton != 0;
    const POINT centre =
        MapPoint(POINT{m_record.centreX, m_record.centreY}, display, pictureWidth, pictureHeight);
    // State 2 with skeletons shown draws bones and joints and no centre circle. State 1, or state
    // 2 with skeletons hidden, draws only the centre circle.
    if (m_record.state == 2 && showSkeleton) {
        std::array<POINT, kSkeletonJointCount> points;
        for (int i = 0; i < kSkeletonJointCount; ++i) {
            points[i] = MapPoint(m_record.joints[i], display, pictureWidth, pictureHeight);
        }
        for (const auto& bone : kSkeletonBones) {
            const int a = m_record.jointStates[bone[0]];
            const int b = m_record.jointStates[bone[1]];
            // A bone needs both joints in a non-zero state and at least one of them not in state
            // 1. States (1, 2) draw a bone, while (1, 1) and (0, 2) do not.
            if (a != 0 && b != 0 && !(a == 1 && b == 1)) {
                figures.push_back(
                    {Figure::Bone, points[bone[0]], points[bone[1]], 0, kBoneColour, CString()});
            }
        }
        for (int i = 0; i < kSkeletonJointCount; ++i) {
            const int state = m_record.jointStates[i];
            if (state == 1 || state == 2) {
                figures.push_back({Figure::Circle, points[i], points[i], kJointRadius,
                                   state == 1 ? kBoneColour : kTrackedJointColour, CString()});
            }
        }
    } else if (m_record.state == 1 || m_record.state == 2) {
        figures.push_back({Figure::Circle, centre, centre, kMarkerRadius, kMarkerColour, CString()});
    }
    // The marker exists only for states 1 and 2, so no text is drawn for other states.
    if (m_marker != nullptr) {
        const POINT at = m_marker->MapCentre(display, pictureWidth, pictureHeight);
        // A distance of 0 gives no text; 2.5 gives "2.50 m".
        if (m_distance != 0) {
            CString text;
            text.Format("%0.2f m", static_cast<double>(m_distance));
            figures.push_back({Figure::Text, at, at, 0, kDistanceColour, text});
        }
        if (m_record.status != 0) {
            CString text;
            text.Format("%d S", m_record.status);
            const POINT below = {at.x, Saturate(static_cast<LONGLONG>(at.y) + 20)};
            figures.push_back({Figure::Text, below, below, 0, kStatusColour, text});
        }
    }
    return figures;
}

// Each line or circle gets its own dashed pen. The previous pen is selected back before
// DeleteObject, because GDI does not delete a pen that is still selected into a DC.
void CVASkeleton::Draw(HDC dc, const RECT& display, int pictureWidth, int pictureHeight) const
{
    for (const Figure& figure : GetFigures(display, pictureWidth, pictureHeight)) {
        if (figure.kind == Figure::Text) {
            DrawOutlinedTextAt(dc, figure.from, figure.text, figure.colour, -1);
            continue;
        }
        HPEN pen = CreatePen(PS_DASHDOTDOT, 2, figure.colour);
        HGDIOBJ previous = SelectObject(dc, pen);
        if (figure.kind == Figure::Bone) {
            MoveToEx(dc, figure.from.x, figure.from.y, nullptr);
            LineTo(dc, figure.to.x, figure.to.y);
        } else {
            const LONGLONG x = figure.from.x;
            const LONGLONG y = figure.from.y;
            Ellipse(dc, Saturate(x - figure.radius), Saturate(y - figure.radius), Saturate(x + figure.radius),
                    Saturate(y + figure.radius));
        }
        SelectObject(dc, previous);
        DeleteObject(pen);
    }
}

// Saving ignores the given element: it builds and returns a new "ske" element. Loading reads the
// given element and returns null, and an element that is null or has another name returns null and
// changes nothing.
std::unique_ptr<CXmlElement> CVASkeleton::XmlExchange(BOOL save, CXmlElement* element, BOOL withJoints)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        created = std::make_unique<CXmlElement>("ske");
        element = created.get();
    }
    if (element == nullptr || !element->IsNamed("ske")) {
        return nullptr;
    }
    // state and trackingId go through int copies, which are written back after the exchange
    // whether saving or loading.
    int state = static_cast<int>(m_record.state);
    int id = static_cast<int>(m_record.trackingId);
    element->ExchangeInt(save, "s", state);
    element->ExchangeInt(save, "i", id);
    element->ExchangeInt(save, "cx", m_record.centreX);
    element->ExchangeInt(save, "cy", m_record.centreY);
    m_record.state = static_cast<UINT>(state);
    m_record.trackingId = static_cast<UINT>(id);
    // Without joints a load keeps whatever joints and joint states the record already held. With
    // joints the names run c0x, c0y, ts0, and so on.
    if (withJoints) {
        for (int i = 0; i < kSkeletonJointCount; ++i) {
            char name[16];
            int x = m_record.joints[i].x;
            int y = m_record.joints[i].y;
            snprintf(name, sizeof(name), "c%dx", i);
            element->ExchangeInt(save, name, x);
            snprintf(name, sizeof(name), "c%dy", i);
            element->ExchangeInt(save, name, y);
            snprintf(name, sizeof(name), "ts%d", i);
            element->ExchangeInt(save, name, m_record.jointStates[i]);
            m_record.joints[i] = POINT{x, y};
        }
    }
    // A loaded centre is used as picture coordinates, with no 640x480 mapping. positionZ is not
    // exchanged, so the distance comes from the record's existing value.
    if (!save) {
        MakeMarker();
    }
    return created;
}

CVASkeletonTrace::CVASkeletonTrace(CVAContext* context) : m_context(context) {}

// The newest skeleton goes at the back. After thinning, the oldest are dropped from the front
// until kMaxSkeletons remain.
void CVASkeletonTrace::AddSkeleton(const SkeletonRecord& record)
{
    auto skeleton = std::make_unique<CVASkeleton>(m_context);
    skeleton->SetFromRecord(record);
    m_skeletons.push_back(std::move(skeleton));
    Thin();
    while (GetCount() > kMaxSkeletons) {
        m_skeletons.erase(m_skeletons.begin());
    }
}

// Only thins when the newest run of unkept skeletons is longer than the frame rate, which is at
// least 1, or 1 without a context. With fps 2, a kept skeleton followed by three unkept ones
// becomes the kept one plus the newest, which is now marked kept. Earlier runs of unkept skeletons
// shrink the same way.
void CVASkeletonTrace::Thin()
{
    const int fps = m_context != nullptr ? std::max(1, m_context->GetFps()) : 1;
    int unkept = 0;
    for (auto it = m_skeletons.rbegin(); it != m_skeletons.rend() && !(*it)->IsKept(); ++it) {
        ++unkept;
    }
    if (unkept <= fps) {
        return;
    }
    // From the newest backwards: an unkept skeleton is kept, and the unkept ones right before it
    // (up to the next kept one) go.
    std::vector<std::unique_ptr<CVASkeleton>> newestFirst;
    BOOL dropping = FALSE;
    for (auto it = m_skeletons.rbegin(); it != m_skeletons.rend(); ++it) {
        if ((*it)->IsKept()) {
            dropping = FALSE;
        } else if (dropping) {
            continue;
        } else {
            (*it)->SetKept();
            dropping = TRUE;
        }
        newestFirst.push_back(std::move(*it));
    }
    // Reverses the list back to oldest first.
    m_skeletons.assign(std::make_move_iterator(newestFirst.rbegin()),
                       std::make_move_iterator(newestFirst.rend()));
}

// Returns the last answer unchanged with 10 or fewer skeletons, with no context, or within 2 s of
// the last check.
BOOL CVASkeletonTrace::IsStationary()
{
    constexpr LONGLONG kTicksPerSecond = 10000000;
    if (GetCount() <= 10 || m_context == nullptr) {
        return m_stationary;
    }
    const LONGLONG now = m_context->GetFrameTime();
    LONGLONG sinceCheck = 0;
    // A clock that has gone back keeps the cached answer; a difference that overflows counts as
    // more than two seconds and triggers a check.
    if (now < m_lastStationaryCheck || (!__builtin_sub_overflow(now, m_lastStationaryCheck, &sinceCheck) &&
                                        sinceCheck <= 2 * kTicksPerSecond)) {
        return m_stationary;
    }
    const CVAConfig* config = m_context->GetConfig();
    // The window is clamped to 5 to 1200 seconds and the distance to 5 to 2000, so a missing or
    // zero config uses 5 and 5.
    const LONGLONG seconds = std::clamp(config != nullptr ? config->m_stationaryObjectSeconds : 0, 5, 1200);
    const int distance = std::clamp(config != nullptr ? config->m_stationaryObjectDistance : 0, 5, 2000);
    LONGLONG windowStart = 0;
    // On overflow no skeleton can be older than LLONG_MIN, so nothing is recomputed.
    if (__builtin_sub_overflow(GetNewest().GetTime(), seconds * kTicksPerSecond, &windowStart)) {
        windowStart = LLONG_MIN;
    }
    // Recomputes only once the trace reaches back past the window start.
    if (m_skeletons.front()->GetTime() < windowStart) {
        float minimum[3] = {10000, 10000, 10000};
        float maximum[3] = {-10000, -10000, -10000};
        for (auto it = m_skeletons.rbegin(); it != m_skeletons.rend(); ++it) {
            const SkeletonRecord& record = (*it)->GetRecord();
            const float position[3] = {record.positionX, record.positionY, record.positionZ};
            for (int axis = 0; axis < 3; ++axis) {
                minimum[axis] = std::min(minimum[axis], position[axis]);
                maximum[axis] = std::max(maximum[axis], position[axis]);
            }
            // The break comes after the bounds are updated, so the first skeleton older than the
            // window is still counted.
            if ((*it)->GetTime() < windowStart) {
                break;
            }
        }
        double sum = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const double extent = static_cast<double>(maximum[axis]) - minimum[axis];
            sum += extent * extent;
        }
        // Extents of 0.03, 0.04 and 0 give a diagonal of 0.05, and 100 times that is 5. A distance
        // of 5 is then not stationary, while 6 is.
        m_stationary = distance > 100 * std::sqrt(sum) ? TRUE : FALSE;
    }
    // Set even when nothing was recomputed, so the next check waits another 2 s.
    m_lastStationaryCheck = now;
    return m_stationary;
}

// Marker centres from oldest to newest; skeletons without a marker add no point.
std::vector<POINT> CVASkeletonTrace::GetPath(const RECT& display, int pictureWidth, int pictureHeight) const
{
    std::vector<POINT> path;
    for (const auto& skeleton : m_skeletons) {
        if (skeleton->GetMarker() != nullptr) {
            path.push_back(skeleton->GetMarker()->MapCentre(display, pictureWidth, pictureHeight));
        }
    }
    return path;
}

// Uses the DC's current pen. An empty path draws nothing, and one point only moves the pen.
void CVASkeletonTrace::DrawPath(HDC dc, const RECT& display, int pictureWidth, int pictureHeight) const
{
    const std::vector<POINT> path = GetPath(display, pictureWidth, pictureHeight);
    for (size_t i = 0; i < path.size(); ++i) {
        if (i == 0) {
            MoveToEx(dc, path[i].x, path[i].y, nullptr);
        } else {
            LineTo(dc, path[i].x, path[i].y);
        }
    }
}

// Saving writes children from the newest skeleton to the oldest, and only the newest carries its
// joints. Loading always returns null.
std::unique_ptr<CXmlElement> CVASkeletonTrace::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("SkeTrace");
        BOOL first = TRUE;
        for (auto it = m_skeletons.rbegin(); it != m_skeletons.rend(); ++it) {
            created->AddChild((*it)->XmlExchange(TRUE, nullptr, first));
            first = FALSE;
        }
        return created;
    }
    if (element == nullptr) {
        return nullptr;
    }
    m_skeletons.clear();
    // The document lists the newest first; past kMaxSkeletons the older ones are left out.
    std::vector<std::unique_ptr<CVASkeleton>> newestFirst;
    element->ForEachChild([&](CXmlElement& child) {
        // Children with other names are skipped without counting towards the limit.
        if (child.IsNamed("ske") && static_cast<int>(newestFirst.size()) < kMaxSkeletons) {
            auto skeleton = std::make_unique<CVASkeleton>(m_context);
            // Only the first child read, the newest, loads joints, which matches how saving writes
            // them.
            skeleton->XmlExchange(FALSE, &child, newestFirst.empty());
            newestFirst.push_back(std::move(skeleton));
        }
        return true;
    });
    // Reversed into the trace's oldest-first order.
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        m_skeletons.push_back(std::move(*it));
    }
    return nullptr;
}
