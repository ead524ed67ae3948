/*
 * Keeps the history of one tracked object as a list of boxes with a time and an id, and derives
 * from it a start, a predicted box, average sizes, a moved test and a person or vehicle class.
 * Points live in a free-list pool owned by the trace; m_points holds pointers into it, so each
 * removal goes through ErasePoints or RemoveAll to return the slot. AddPoint pushes a point, runs
 * UpdateStats (jump cut, centre bounds, sizes, Classify) and trims to kMaxPoints. Predict then
 * extrapolates the newest box and calls Compact, which folds an old raw run into one merged point.
 * The merged flag marks run boundaries for CheckJumps and Compact.
 */
#include "analytics/model/va_trace.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/xml_element.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace {

// Times are in ticks, 10000 to the millisecond, so a difference of 25,000,000 ticks is 2500 ms.
constexpr LONGLONG kTicksPerMs = 10000;
// The points a trace read from a document makes room for before its first one.
constexpr size_t kReadReserve = 32;

// a - b, saturated to the LONGLONG range, in milliseconds.
LONGLONG DifferenceMs(LONGLONG a, LONGLONG b)
{
    // The subtraction is checked so that times far apart saturate instead of wrapping; the
    // division then truncates toward zero, e.g. 35,000 - 20,000 ticks gives 1 ms, not 1.5.
    LONGLONG difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        difference = a < b ? LLONG_MIN : LLONG_MAX;
    }
    return difference / kTicksPerMs;
}

// Narrows 64-bit intermediate results back to int by clamping, so sums and differences of extreme
// LONG coordinates do not wrap.
int ClampInt(LONGLONG value)
{
    return static_cast<int>(std::clamp<LONGLONG>(value, INT_MIN, INT_MAX));
}

} // namespace

// A null box gives the empty box at the origin; a trace's predicted and start points begin this
// way.
CVATracePoint::CVATracePoint(CVAContext* context, LONGLONG time, int id, const RECT* box, BOOL merged)
    : m_context(context), m_time(time), m_id(id), m_merged(merged),
      m_box(box != nullptr ? *box : RECT{0, 0, 0, 0})
{
}

CVATracePoint::CVATracePoint(CVAContext* context, CXmlElement* element)
    : m_context(context), m_time(0), m_id(0), m_merged(TRUE), m_box{0, 0, 0, 0}
{
    // Reads "rt", "id" and "ts" from the element; the merged flag is not stored in a document.
    XmlExchange(FALSE, element);
    // Every point read from a document counts as merged, so CheckJumps stops at it and Compact
    // never folds it into a run.
    m_merged = TRUE;
}

int CVATracePoint::Width() const
{
    // Computed in 64 bits so right - left cannot overflow; an inverted box gives a negative width.
    return ClampInt(static_cast<LONGLONG>(m_box.right) - m_box.left);
}

int CVATracePoint::Height() const
{
    return ClampInt(static_cast<LONGLONG>(m_box.bottom) - m_box.top);
}

LONGLONG CVATracePoint::Area() const
{
    return static_cast<LONGLONG>(Width()) * Height();
}

BOOL CVATracePoint::IsEmpty() const
{
    return IsRectEmptyLRTB(m_box);
}

POINT CVATracePoint::GetCentre() const
{
    // Integer halving truncates, so a box from 10 to 15 has its centre x at 12.
    return POINT{ClampInt(static_cast<LONGLONG>(m_box.left) + Width() / 2),
                 ClampInt(static_cast<LONGLONG>(m_box.top) + Height() / 2)};
}

namespace {

LONGLONG RectArea(const RECT& rect)
{
    return (static_cast<LONGLONG>(rect.right) - rect.left) * (static_cast<LONGLONG>(rect.bottom) - rect.top);
}

// The intersection of the boxes, or FALSE when it is empty.
BOOL Intersection(const RECT& a, const RECT& b, RECT* out)
{
    // The output rectangle is written even when empty; callers use it only when TRUE comes back.
    IntersectRectLRTB(out, a, b);
    return !IsRectEmptyLRTB(*out);
}

// Returns whichever edge displacement has the smaller magnitude, with its sign; on a tie the near
// edge wins. Right edges 100 to 110 (d1 = 10) and left edges 50 to 47 (d2 = -3) give -3.
int NearerShift(LONG farA, LONG farB, LONG nearA, LONG nearB)
{
    const LONGLONG d1 = static_cast<LONGLONG>(farB) - farA;
    const LONGLONG d2 = static_cast<LONGLONG>(nearB) - nearA;
    return ClampInt(std::llabs(d1) < std::llabs(d2) ? d1 : d2);
}

// The space between two intervals on one axis, 0 when they overlap or touch: [10, 20] against [25,
// 40] gives before = -30, after = 5, so 5.
int Gap(LONG low, LONG high, LONG otherLow, LONG otherHigh)
{
    const LONGLONG before = static_cast<LONGLONG>(low) - otherHigh;
    if (before > 0) {
        return ClampInt(before);
    }
    const LONGLONG after = static_cast<LONGLONG>(otherLow) - high;
    return after > 0 ? ClampInt(after) : 0;
}

} // namespace

int CVATracePoint::EdgeShiftX(const CVATracePoint& other) const
{
    return NearerShift(m_box.right, other.m_box.right, m_box.left, other.m_box.left);
}

int CVATracePoint::EdgeShiftY(const CVATracePoint& other) const
{
    return NearerShift(m_box.bottom, other.m_box.bottom, m_box.top, other.m_box.top);
}

int CVATracePoint::GapX(const CVATracePoint& other) const
{
    return Gap(m_box.left, m_box.right, other.m_box.left, other.m_box.right);
}

int CVATracePoint::GapY(const CVATracePoint& other) const
{
    return Gap(m_box.top, m_box.bottom, other.m_box.top, other.m_box.bottom);
}

double CVATracePoint::GapRatio(const CVATracePoint& other) const
{
    // Gaps on both axes over the larger width plus the larger height. Gaps 5 and 0, widths 20 and
    // 30, heights 40 and 50 give 5 / 80 = 0.0625; two zero-size boxes give 0.
    const double divisor = static_cast<double>(std::max(Width(), other.Width())) +
                           static_cast<double>(std::max(Height(), other.Height()));
    if (divisor == 0.0) {
        return 0.0;
    }
    return (static_cast<double>(GapX(other)) + GapY(other)) / divisor;
}

double CVATracePoint::CentreDistance(const CVATracePoint& other, int* dx, int* dy) const
{
    const POINT a = GetCentre();
    const POINT b = other.GetCentre();
    // Absolute differences, so dx and dy are never negative; both out-parameters are optional.
    const LONGLONG x = std::llabs(static_cast<LONGLONG>(a.x) - b.x);
    const LONGLONG y = std::llabs(static_cast<LONGLONG>(a.y) - b.y);
    if (dx != nullptr) {
        *dx = ClampInt(x);
    }
    if (dy != nullptr) {
        *dy = ClampInt(y);
    }
    return Hypot(static_cast<double>(x), static_cast<double>(y));
}

double CVATracePoint::BoxDistance(const CVATracePoint& other) const
{
    const POINT a = GetCentre();
    const POINT b = other.GetCentre();
    const double centres = Hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
    const double sizes =
        Hypot(static_cast<double>(Width()) - other.Width(), static_cast<double>(Height()) - other.Height());
    // Centre offset and size difference count alike before the fixed scale factor is applied.
    return (centres + sizes) * 0.3536067892503536;
}

double CVATracePoint::MatchScore(const CVATracePoint& other, int tolerance) const
{
    // Overlap is the fraction of other's box that is covered, so any overlap returns a score above
    // 10000 without looking at edges.
    const double score = Overlap(other) + 10000.0;
    if (score > 10000.0) {
        return score;
    }
    const int dx = EdgeShiftX(other);
    const int dy = EdgeShiftY(other);
    // Without overlap, a nearer-edge shift beyond tolerance on either axis returns exactly 10000.
    if (std::llabs(dx) > tolerance || std::llabs(dy) > tolerance) {
        return score;
    }
    return 10000.0 - Hypot(dx, dy);
}

double CVATracePoint::Overlap(const CVATracePoint& other) const
{
    RECT common;
    const LONGLONG area = other.Area();
    if (!Intersection(m_box, other.m_box, &common) || area == 0) {
        return 0.0;
    }
    return static_cast<double>(RectArea(common)) / static_cast<double>(area);
}

// Divides by the smaller area, so a box wholly inside the other scores 1 whichever way it is
// asked.
double CVATracePoint::OverlapOfSmaller(const CVATracePoint& other) const
{
    RECT common;
    const LONGLONG area = std::min(Area(), other.Area());
    if (!Intersection(m_box, other.m_box, &common) || area == 0) {
        return 0.0;
    }
    return static_cast<double>(RectArea(common)) / static_cast<double>(area);
}

BOOL CVATracePoint::Intersects(const CVATracePoint& other) const
{
    RECT common;
    return Intersection(m_box, other.m_box, &common);
}

// TRUE when the intersection equals the own box, i.e. this box lies within other; an empty own box
// gives FALSE because its intersection is empty.
BOOL CVATracePoint::IsInside(const CVATracePoint& other) const
{
    RECT common;
    return Intersection(m_box, other.m_box, &common) && common.left == m_box.left &&
           common.top == m_box.top && common.right == m_box.right && common.bottom == m_box.bottom;
}

void CVATracePoint::MakeUnion(const CVATracePoint& other, CVATracePoint* out) const
{
    RECT box;
    UnionRectLRTB(&box, m_box, other.m_box);
    // The union takes the later time and, as id, the context's processed-frame count (0 without a
    // context), and is never marked merged.
    const int frame = m_context != nullptr ? m_context->GetProcessedFrames() : 0;
    *out = CVATracePoint(m_context, std::max(m_time, other.m_time), frame, &box, FALSE);
}

// Only the box grows; time, id and merged flag stay as they were.
void CVATracePoint::ExtendBy(const CVATracePoint& other)
{
    UnionRectLRTB(&m_box, m_box, other.m_box);
}

void CVATracePoint::SetUnion(const CVATracePoint& a, const CVATracePoint& b)
{
    UnionRectLRTB(&m_box, a.m_box, b.m_box);
}

BOOL CVATracePoint::IsCentreInRegion(HRGN region) const
{
    const POINT centre = GetCentre();
    return PtInRegion(region, centre.x, centre.y);
}

// Each edge moves percent of the way toward other's edge, the +50 rounding the quotient: own 10,
// target 20, percent 25 give (500 + 750 + 50) / 100 = 13.
void CVATracePoint::BlendTowards(const CVATracePoint& other, int percent)
{
    const LONGLONG p = percent;
    auto blend = [p](LONG own, LONG target) {
        return static_cast<LONG>(ClampInt((p * target + (100 - p) * own + 50) / 100));
    };
    m_box.left = blend(m_box.left, other.m_box.left);
    m_box.top = blend(m_box.top, other.m_box.top);
    m_box.right = blend(m_box.right, other.m_box.right);
    m_box.bottom = blend(m_box.bottom, other.m_box.bottom);
}

// Grows each side by margin but keeps the box in [0, maxX] x [0, maxY]: left 3 with margin 5
// becomes 0.
void CVATracePoint::Inflate(int margin, int maxX, int maxY)
{
    m_box.left = ClampInt(std::max<LONGLONG>(0, static_cast<LONGLONG>(m_box.left) - margin));
    m_box.right = ClampInt(std::min<LONGLONG>(maxX, static_cast<LONGLONG>(m_box.right) + margin));
    m_box.top = ClampInt(std::max<LONGLONG>(0, static_cast<LONGLONG>(m_box.top) - margin));
    m_box.bottom = ClampInt(std::min<LONGLONG>(maxY, static_cast<LONGLONG>(m_box.bottom) + margin));
}

RECT CVATracePoint::MapRect(const RECT& display, int frameWidth, int frameHeight) const
{
    RECT mapped;
    const int displayWidth = ClampInt(static_cast<LONGLONG>(display.right) - display.left);
    const int displayHeight = ClampInt(static_cast<LONGLONG>(display.bottom) - display.top);
    // ScaleRect gets the display origin and size together with the frame size, so the box moves
    // from frame pixels into the display rectangle.
    ScaleRect(&mapped, m_box, display.left, display.top, displayWidth, displayHeight, frameWidth,
              frameHeight);
    return mapped;
}

POINT CVATracePoint::MapCentre(const RECT& display, int frameWidth, int frameHeight) const
{
    const POINT centre = GetCentre();
    const int displayWidth = ClampInt(static_cast<LONGLONG>(display.right) - display.left);
    const int displayHeight = ClampInt(static_cast<LONGLONG>(display.bottom) - display.top);
    // Each axis of the centre is scaled from frame size to display size and offset by the display
    // origin.
    return POINT{ScaleValue(display.left, centre.x, displayWidth, frameWidth),
                 ScaleValue(display.top, centre.y, displayHeight, frameHeight)};
}

CVADetectSize* CVATracePoint::GetDetectSize() const
{
    // Without a context there is no size window, and every size-based score and tolerance below
    // falls back to its default.
    if (m_context == nullptr) {
        return nullptr;
    }
    const POINT centre = GetCentre();
    return m_context->GetDetectSizeAt(centre.x, centre.y);
}

namespace {

// reference x size / here in 64-bit integer arithmetic, saturated; size without both windows.
int Normalise(int size, int reference, int here)
{
    // Rescales a size seen where the expected size is `here` to the reference window: size 20 with
    // reference 40 and here 80 gives 10. A non-positive `here` leaves the size unchanged.
    if (here <= 0) {
        return size;
    }
    return ClampInt(static_cast<LONGLONG>(reference) * size / here);
}

} // namespace

int CVATracePoint::GetNormalisedWidth(const CVADetectSize* reference) const
{
    const CVADetectSize* here = GetDetectSize();
    if (reference == nullptr || here == nullptr) {
        // Either window missing leaves the raw width.
        return Width();
    }
    return Normalise(Width(), reference->GetExpectedWidth(), here->GetExpectedWidth());
}

int CVATracePoint::GetNormalisedHeight(const CVADetectSize* reference) const
{
    const CVADetectSize* here = GetDetectSize();
    if (reference == nullptr || here == nullptr) {
        return Height();
    }
    return Normalise(Height(), reference->GetExpectedHeight(), here->GetExpectedHeight());
}

double CVATracePoint::GetSizeScore() const
{
    const CVADetectSize* cell = GetDetectSize();
    return cell != nullptr ? cell->MatchScore(Width(), Height()) : 0.0;
}

double CVATracePoint::GetGroupScore() const
{
    const CVADetectSize* cell = GetDetectSize();
    return cell != nullptr ? cell->GroupScore(Width(), Height()) : 0.0;
}

int CVATracePoint::GetTolerance() const
{
    CVADetectSize* cell = GetDetectSize();
    // The window's step tolerance, or 5 pixels when the centre has no window.
    return cell != nullptr ? cell->GetStepTolerance() : 5;
}

int CVATracePoint::GetToleranceFor(int ms) const
{
    const CVADetectSize* cell = GetDetectSize();
    if (cell == nullptr) {
        return 5;
    }
    // -1 asks for the context's frame interval; a non-null window implies a context, since
    // GetDetectSize returns null without one.
    if (ms == -1) {
        ms = m_context->GetInterval();
    }
    const LONGLONG frameWidth = m_context->GetFrameWidth();
    // The distance the window's speed factor allows in ms: 40 ms at factor 250 gives 10.
    const LONGLONG step = static_cast<LONGLONG>(ms) * cell->GetSpeedFactor() / 1000;
    const CVAConfig* config = m_context->GetConfig();
    const BOOL cars = config != nullptr && (config->m_detectionType & 2) != 0;
    // With car detection (bit 2 of m_detectionType) and a box that scores as a group, five steps
    // are allowed up to a fifth of the frame: step 10 on a 640-wide frame gives min(128, 50) = 50.
    if (cars && cell->GroupScore(Width(), Height()) >= 1) {
        return ClampInt(std::min<LONGLONG>(frameWidth / 5, step > 0 ? 5 * step : 5));
    }
    // Otherwise at least 5 and at most a twentieth of the frame: the same step gives min(32, 10) =
    // 10.
    return ClampInt(std::min<LONGLONG>(frameWidth / 20, std::max<LONGLONG>(step, 5)));
}

std::unique_ptr<CXmlElement> CVATracePoint::XmlExchange(BOOL save, CXmlElement* element, const char* name)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        // Writing makes a new element named `name`, or "pos" without one, and hands it to the
        // caller; reading fills from the given element without checking its name and returns null.
        created = std::make_unique<CXmlElement>(name != nullptr ? name : "pos");
        element = created.get();
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeRect(save, "rt", m_box);
    element->ExchangeInt(save, "id", m_id);
    element->ExchangeTime(save, "ts", m_time);
    return created;
}

// Points are copied into the pool's raw slots and never need their destructor run.
static_assert(std::is_trivially_copyable_v<CVATracePoint> && std::is_trivially_destructible_v<CVATracePoint>);

void CVATracePointPool::PushFree(Slot* slot)
{
    // A free slot's first bytes hold the pointer to the next free slot, so the free list needs no
    // storage of its own.
    std::memcpy(slot->bytes, &m_freeList, sizeof m_freeList);
    m_freeList = slot;
    ++m_freeCount;
}

void CVATracePointPool::AddBlock(size_t count)
{
    // Room in m_blocks comes first so that the push_back below cannot fail after the block's slots
    // are already on the free list.
    m_blocks.reserve(m_blocks.size() + 1);
    // Left uninitialised: a slot is written when it is handed out.
    std::unique_ptr<Slot[]> block(new Slot[count]);
    // The first slot is handed out first.
    for (size_t i = count; i-- > 0;) {
        // Pushed from the back so that block[0] ends at the head of the list.
        PushFree(&block[i]);
    }
    m_blocks.push_back(std::move(block));
    m_capacity += count;
}

void CVATracePointPool::Reserve(size_t count)
{
    if (m_freeCount < count) {
        // Adds just the shortfall as one block: 5 free slots and a request for 32 add a block of
        // 27.
        AddBlock(count - m_freeCount);
    }
}

CVATracePoint* CVATracePointPool::New(const CVATracePoint& point)
{
    if (m_freeList == nullptr) {
        // Blocks double the room so that a growing trace makes few of them.
        AddBlock(std::max<size_t>(8, m_capacity));
    }
    Slot* slot = m_freeList;
    std::memcpy(&m_freeList, slot->bytes, sizeof m_freeList);
    --m_freeCount;
    // The head slot leaves the list and the point is copied into it in place.
    return new (slot->bytes) CVATracePoint(point);
}

void CVATracePointPool::Delete(CVATracePoint* point)
{
    // The slot goes back to the head of the list with no destructor run; the point must have come
    // from this pool.
    PushFree(reinterpret_cast<Slot*>(point));
}

void CVAPointBounds::Extend(const POINT& point)
{
    if (m_empty) {
        // The first point sets a zero-size rectangle; later points widen it.
        m_rect = RECT{point.x, point.y, point.x, point.y};
        m_empty = FALSE;
        return;
    }
    m_rect.left = std::min(m_rect.left, point.x);
    m_rect.top = std::min(m_rect.top, point.y);
    m_rect.right = std::max(m_rect.right, point.x);
    m_rect.bottom = std::max(m_rect.bottom, point.y);
}

double CVAPointBounds::GetDiagonal() const
{
    return Hypot(static_cast<double>(m_rect.right) - m_rect.left,
                 static_cast<double>(m_rect.bottom) - m_rect.top);
}

// Predicted and start points begin empty at time 0 with id 0.
CVATrace::CVATrace(CVAContext* context)
    : CVAComponent(context), m_predicted(context, 0, 0, nullptr, FALSE),
      m_start(context, 0, 0, nullptr, FALSE)
{
}

CVATrace::~CVATrace() = default;

void CVATrace::RemoveAll()
{
    // Slots go back to the pool; its blocks are kept for reuse.
    ErasePoints(0, m_points.size());
}

void CVATrace::PushPoint(const CVATracePoint& point)
{
    // Room in the list first: a point made is never left out of it.
    if (m_points.size() == m_points.capacity()) {
        // Grows 8, 16, 32 and on, so the push_back below does not reallocate.
        m_points.reserve(std::max<size_t>(8, 2 * m_points.size()));
    }
    m_points.push_back(m_pool.New(point));
}

void CVATrace::ErasePoints(size_t first, size_t last)
{
    for (size_t i = first; i < last; ++i) {
        // Slots of [first, last) return to the pool before their pointers leave the list.
        m_pool.Delete(m_points[i]);
    }
    m_points.erase(m_points.begin() + static_cast<ptrdiff_t>(first),
                   m_points.begin() + static_cast<ptrdiff_t>(last));
}

void CVATrace::SetStart(const CVATracePoint* point)
{
    // A null point leaves the start unchanged; otherwise the start is a copy.
    if (point != nullptr) {
        m_start = *point;
    }
}

LONGLONG CVATrace::GetAgeMs() const
{
    // Without a context "now" is 0, so the age comes out negative for any later start.
    const LONGLONG now = m_context != nullptr ? m_context->GetFrameTime() : 0;
    return DifferenceMs(now, m_start.GetTime());
}

LONGLONG CVATrace::GetDurationMs() const
{
    if (m_points.empty()) {
        return 0;
    }
    // Newest time less oldest time; points are appended in arrival order.
    return DifferenceMs(m_points.back()->GetTime(), m_points.front()->GetTime());
}

int CVATrace::GetRecentExtent(int ms) const
{
    if (m_points.size() < 2) {
        // Fewer than two points count as an unbounded extent.
        return INT_MAX;
    }
    const LONGLONG newest = m_points.back()->GetTime();
    LONGLONG from = 0;
    if (__builtin_sub_overflow(newest, static_cast<LONGLONG>(ms) * kTicksPerMs, &from)) {
        from = LLONG_MIN;
    }
    CVAPointBounds bounds;
    // Walks from the newest point back and stops at the first point older than the window, e.g. ms
    // 1000 with the newest at 50,000,000 ticks keeps points from 40,000,000 on.
    for (auto it = m_points.rbegin(); it != m_points.rend() && (*it)->GetTime() >= from; ++it) {
        bounds.Extend((*it)->GetCentre());
    }
    const double diagonal = bounds.GetDiagonal();
    return diagonal >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(diagonal);
}

double CVATrace::GetGrowthRatio() const
{
    const int fps = m_context != nullptr ? m_context->GetFps() : 1;
    // n is half the frame rate, at least 3: 25 fps gives 12, so 24 points are needed.
    const int n = fps / 2 > 2 ? fps / 2 : 3;
    const size_t count = m_points.size();
    if (count < 2 * static_cast<size_t>(n)) {
        return 1.0;
    }
    LONGLONG newer = 0;
    LONGLONG older = 0;
    for (int i = 0; i < n; ++i) {
        // The mean area of the newest n points over the mean of the n before them; both means are
        // truncated integers, and a zero older mean gives 1.
        newer += m_points[count - 1 - i]->Area();
        older += m_points[count - 1 - n - i]->Area();
    }
    newer /= n;
    older /= n;
    if (older == 0) {
        return 1.0;
    }
    return static_cast<double>(newer) / static_cast<double>(older);
}

BOOL CVATrace::PrefersTrace(const CVATrace& other) const
{
    const int mature = m_context != nullptr ? m_context->GetFps() : 1;
    // A trace shorter than one second of frames prefers a longer one and never the reverse;
    // between traces on the same side the one with the larger GetBoxArea is preferred.
    if (GetCount() < mature && other.GetCount() >= mature) {
        return TRUE;
    }
    if (GetCount() >= mature && other.GetCount() < mature) {
        return FALSE;
    }
    return GetBoxArea() < other.GetBoxArea();
}

namespace {

constexpr LONGLONG kTicksPerSecond = 10000000;

int Fps(CVAContext* context)
{
    // At least 1, so divisions by the frame rate cannot divide by zero.
    return context != nullptr ? std::max(1, context->GetFps()) : 1;
}

int MatureTimeMs(const CVAConfig* config)
{
    return config != nullptr ? config->m_matureTimeMs : 0;
}

} // namespace

void CVATrace::TrimToLimit()
{
    if (GetCount() > kMaxPoints) {
        // Drops the oldest points beyond kMaxPoints.
        ErasePoints(0, m_points.size() - kMaxPoints);
    }
}

void CVATrace::AddPoint(const CVATracePoint& point)
{
    // The first point of a trace also becomes its start; stats run before the trim.
    PushPoint(point);
    if (GetCount() == 1) {
        m_start = point;
    }
    UpdateStats(&point);
    TrimToLimit();
}

void CVATrace::RebuildBounds()
{
    // Recomputes the centre bounds from every point, used after points were cut or replaced.
    m_bounds = std::make_unique<CVAPointBounds>();
    for (const auto& point : m_points) {
        m_bounds->Extend(point->GetCentre());
    }
}

void CVATrace::UpdateStats(const CVATracePoint* point)
{
    // Without strict checking only the last-second size averages are updated; bounds and classes
    // are left alone.
    if (m_config == nullptr || m_config->m_strictTraceCheck == 0) {
        UpdateSizeStats(FALSE);
        return;
    }
    // A jump cut or a call without a new point (AdoptHistory) needs the bounds rebuilt; otherwise
    // the new centre just widens them.
    if (CheckJumps() || point == nullptr) {
        RebuildBounds();
    } else {
        if (m_bounds == nullptr) {
            m_bounds = std::make_unique<CVAPointBounds>();
        }
        m_bounds->Extend(point->GetCentre());
    }
    UpdateSizeStats(TRUE);
    Classify();
}

BOOL CVATrace::CheckJumps()
{
    // Walks pairs from the newest back and stops at the first pair whose older point is merged, so
    // merged history is never cut.
    for (int b = GetCount() - 1; b >= 1; --b) {
        const CVATracePoint& older = *m_points[b - 1];
        const CVATracePoint& newer = *m_points[b];
        if (older.IsMerged()) {
            break;
        }
        const double distance = std::round(older.CentreDistance(newer));
        const LONGLONG dw = static_cast<LONGLONG>(older.Width()) - newer.Width();
        const LONGLONG dh = static_cast<LONGLONG>(older.Height()) - newer.Height();
        // A pair is consistent when the rounded centre distance is within the older point's
        // tolerance for one frame interval and width and height change by at most 16 pixels.
        const BOOL consistent =
            distance <= older.GetToleranceFor(-1) && std::llabs(dw) <= 16 && std::llabs(dh) <= 16;
        if (!consistent) {
            // Every point before the newer one of the first bad pair goes and that point becomes
            // the start: with 5 points and a bad pair at 2 and 3, points 0 to 2 go and the old 3
            // and 4 remain.
            ErasePoints(0, static_cast<size_t>(b));
            m_start = *m_points.front();
            RebuildBounds();
            return TRUE;
        }
    }
    return FALSE;
}

void CVATrace::UpdateSizeStats(BOOL wholeTrace)
{
    if (m_points.empty()) {
        return;
    }
    // Every size is normalised to the size window of the newest point.
    const CVADetectSize* reference = m_points.back()->GetDetectSize();
    const LONGLONG newest = m_points.back()->GetTime();
    LONGLONG secondAgo = 0;
    if (__builtin_sub_overflow(newest, kTicksPerSecond, &secondAgo)) {
        secondAgo = LLONG_MIN;
    }
    LONGLONG sumWidth = 0;
    LONGLONG sumHeight = 0;
    LONGLONG count = 0;
    BOOL secondMet = FALSE;
    for (auto it = m_points.rbegin(); it != m_points.rend(); ++it) {
        // One size-window lookup a point for both sides (GetNormalisedWidth and -Height each look
        // it up).
        const CVATracePoint& point = **it;
        const CVADetectSize* here = reference != nullptr ? point.GetDetectSize() : nullptr;
        if (here != nullptr) {
            sumWidth += Normalise(point.Width(), reference->GetExpectedWidth(), here->GetExpectedWidth());
            sumHeight += Normalise(point.Height(), reference->GetExpectedHeight(), here->GetExpectedHeight());
        } else {
            sumWidth += point.Width();
            sumHeight += point.Height();
        }
        ++count;
        // m_width and m_height average the points back through the first one more than a second
        // older than the newest, including it: points at 0, 0.4, 0.8 and 1.2 s back give a mean of
        // four.
        if (!secondMet && (*it)->GetTime() < secondAgo) {
            secondMet = TRUE;
            m_width = ClampInt(sumWidth / count);
            m_height = ClampInt(sumHeight / count);
            // Without the whole trace the full averages copy the last-second ones and the walk
            // ends early.
            if (!wholeTrace) {
                m_fullWidth = m_width;
                m_fullHeight = m_height;
                return;
            }
        }
    }
    m_fullWidth = ClampInt(sumWidth / count);
    m_fullHeight = ClampInt(sumHeight / count);
    // No point older than a second makes both averages the whole-trace mean.
    if (!secondMet) {
        m_width = m_fullWidth;
        m_height = m_fullHeight;
    }
}

BOOL CVATrace::HasMoved() const
{
    // With no bounds or no points the trace counts as moved.
    if (m_bounds == nullptr || m_points.empty()) {
        return TRUE;
    }
    const RECT& area = m_bounds->GetRect();
    int base = INT_MAX;
    const POINT corners[4] = {
        {area.left, area.top}, {area.right, area.top}, {area.left, area.bottom}, {area.right, area.bottom}};
    for (const POINT& corner : corners) {
        const CVADetectSize* cell =
            m_context != nullptr ? m_context->GetDetectSizeAt(corner.x, corner.y) : nullptr;
        if (cell != nullptr) {
            // Base is the smallest expected width among the windows at the four corners of the
            // centre bounds, 0 when none has a window.
            base = std::min(base, cell->GetExpectedWidth());
        }
    }
    if (base == INT_MAX) {
        base = 0;
    }
    // The frame height: m_height of the trace is its typical box height.
    const int frameHeight = m_context != nullptr ? m_context->GetFrameHeight() : 0;
    // With a frame 480 high the base is at least 12.
    base = std::max(base, frameHeight / 40);
    const CVATracePoint& newest = *m_points.back();
    const LONGLONG tx = std::max(base, newest.Width() / 4);
    const LONGLONG ty = std::max(base, newest.Height() / 4);
    const LONGLONG width = static_cast<LONGLONG>(area.right) - area.left;
    const LONGLONG height = static_cast<LONGLONG>(area.bottom) - area.top;
    // Moved unless both extents stay under their thresholds: a newest box of 60 x 160 gives tx 15
    // and ty 40, so bounds of 10 x 30 count as not moved.
    return !(width < tx && height < ty);
}

void CVATrace::Classify()
{
    // Both classes reset on each call, so a trace that loses its window or stops moving drops its
    // class.
    m_personClass = 0;
    m_vehicleFlag = 0;
    if (m_points.empty()) {
        return;
    }
    // The mature point count: 2000 ms at 25 fps needs 50 points.
    const LONGLONG mature = static_cast<LONGLONG>(MatureTimeMs(m_config)) * Fps(m_context) / 1000;
    if (GetCount() < mature || !HasMoved()) {
        return;
    }
    const CVATracePoint& newest = *m_points.back();
    const CVADetectSize* cell = newest.GetDetectSize();
    if (cell == nullptr) {
        return;
    }
    // The larger of the whole-trace average and the newest box is scored.
    const int w = std::max(m_fullWidth, newest.Width());
    const int h = std::max(m_fullHeight, newest.Height());
    // A vehicle result returns before the person score, so a trace never gets both.
    if (m_config != nullptr && (m_config->m_detectionType & 2) != 0 && cell->GroupScore(w, h) >= 1) {
        m_vehicleFlag = 1;
        return;
    }
    const double score = cell->MatchScore(w, h);
    if (score >= 2) {
        m_personClass = 2;
    } else if (score >= 1) {
        m_personClass = 1;
    }
}

void CVATrace::Predict()
{
    if (m_points.empty()) {
        return;
    }
    // Without enough points the prediction is the newest box unchanged.
    m_predicted = *m_points.back();
    const int fps = Fps(m_context);
    const int count = GetCount();
    if (count > std::max(4, fps / 4)) {
        const int k = std::min(30, fps);
        // The step is averaged over the newest min(30, fps) centres: 40 points at 25 fps give
        // first = 15 and 24 pairs, so 48 pixels of x movement give dx = 2.
        const int first = std::max(0, count - k);
        // The sum of the steps between neighbouring centres from point `first` on is the newest
        // centre less that point's centre.
        const LONGLONG pairs = count - 1 - first;
        const POINT oldest = m_points[first]->GetCentre();
        const POINT newest = m_points[count - 1]->GetCentre();
        const LONGLONG sumX = static_cast<LONGLONG>(newest.x) - oldest.x;
        const LONGLONG sumY = static_cast<LONGLONG>(newest.y) - oldest.y;
        if (pairs > 0) {
            LONGLONG dx = sumX / pairs;
            LONGLONG dy = sumY / pairs;
            RECT box = m_predicted.GetRect();
            // A step up or left that would put the top or left at 0 or less is dropped on that
            // axis.
            if (dy < 0 && box.top + dy <= 0) {
                dy = 0;
            }
            if (dx < 0 && box.left + dx <= 0) {
                dx = 0;
            }
            box = RECT{ClampInt(box.left + dx), ClampInt(box.top + dy), ClampInt(box.right + dx),
                       ClampInt(box.bottom + dy)};
            // The shifted box keeps the newest point's time, id and merged flag.
            m_predicted = CVATracePoint(m_context, m_predicted.GetTime(), m_predicted.GetId(), &box,
                                        m_predicted.IsMerged());
        }
    }
    Compact();
}

void CVATrace::Compact()
{
    const LONGLONG fps = Fps(m_context);
    // n is the index just before the newest mature window (at least one second of frames): 80
    // points at 25 fps with no mature time give n = 80 - 25 - 1 = 54.
    const LONGLONG n = GetCount() - fps * std::max(MatureTimeMs(m_config), 1000) / 1000 - 1;
    if (fps <= 0 || n <= fps) {
        return;
    }
    // The raw run from the point at n back to the newest merged point before it (or the oldest).
    int oldest = static_cast<int>(n);
    while (oldest > 0 && !m_points[oldest - 1]->IsMerged()) {
        --oldest;
    }
    // Nothing folds when point n is already merged or the raw run is shorter than one second of
    // frames.
    if (m_points[n]->IsMerged() || n - oldest + 1 < fps) {
        return;
    }
    LONGLONG sums[4] = {0, 0, 0, 0};
    for (int i = oldest; i <= n; ++i) {
        const RECT& box = m_points[i]->GetRect();
        sums[0] += box.left;
        sums[1] += box.top;
        sums[2] += box.right;
        sums[3] += box.bottom;
    }
    const LONGLONG removed = n - oldest + 1;
    // The merged box is the mean of each edge over the run, truncated.
    const RECT box = {ClampInt(sums[0] / removed), ClampInt(sums[1] / removed), ClampInt(sums[2] / removed),
                      ClampInt(sums[3] / removed)};
    // The merged point takes point n's time and id.
    const CVATracePoint merged(m_context, m_points[n]->GetTime(), m_points[n]->GetId(), &box, TRUE);
    // Points oldest to n - 1 go, so point n moves to index oldest.
    ErasePoints(static_cast<size_t>(oldest), static_cast<size_t>(n));
    // The run's last point becomes the merged one in place.
    *m_points[oldest] = merged;
}

int CVATrace::AdoptHistory(const CVATrace& other)
{
    // Self-adoption is skipped, and so is any trace of more than one point (or none) that does not
    // prefer other. Every path returns 0.
    if (&other == this || (GetCount() != 1 && !PrefersTrace(other))) {
        return 0;
    }
    std::vector<CVATracePoint*> points;
    points.reserve(other.m_points.size() + 1);
    // The newest point stays where it is; the others go before other's copies come in.
    CVATracePoint* newest = nullptr;
    if (!m_points.empty()) {
        // The newest point is taken off the list first so RemoveAll does not return its slot to
        // the pool.
        newest = m_points.back();
        m_points.pop_back();
    }
    RemoveAll();
    // One reservation gives room for all copies; other's points stay in other's pool.
    m_pool.Reserve(other.m_points.size());
    for (const CVATracePoint* point : other.m_points) {
        points.push_back(m_pool.New(*point));
    }
    if (newest != nullptr) {
        points.push_back(newest);
    }
    // Other's history, in its order, followed by this trace's newest point.
    m_points = std::move(points);
    m_start = other.m_start;
    TrimToLimit();
    // With no new point, UpdateStats rebuilds the bounds from the adopted history.
    UpdateStats(nullptr);
    return 0;
}

template <class Visit>
void CVATrace::ForEachDrawStep(const RECT& display, int frameWidth, int frameHeight, Visit visit) const
{
    const CVATracePoint* previous = nullptr;
    for (const CVATracePoint* point : m_points) {
        // The first point is always a move; a point older than the one before it also starts a new
        // run instead of a line back in time.
        const BOOL line = previous != nullptr && point->GetTime() >= previous->GetTime();
        visit(DrawStep{point->MapCentre(display, frameWidth, frameHeight), line});
        previous = point;
    }
}

std::vector<CVATrace::DrawStep> CVATrace::GetDrawSteps(const RECT& display, int frameWidth,
                                                       int frameHeight) const
{
    std::vector<DrawStep> steps;
    steps.reserve(m_points.size());
    // The same steps Draw uses, collected for callers that paint them another way.
    ForEachDrawStep(display, frameWidth, frameHeight, [&](const DrawStep& step) { steps.push_back(step); });
    return steps;
}

void CVATrace::Draw(HDC dc, const RECT& display, int frameWidth, int frameHeight) const
{
    // Each run of lines goes to the DC as one polyline (one paint instead of one a segment); the
    // current position ends where the last line or move left it, as with LineTo.
    std::vector<POINT> run;
    run.reserve(m_points.size() + 1);
    const auto flush = [&] {
        // A run of one point draws nothing.
        if (run.size() >= 2)
            Polyline(dc, run.data(), static_cast<int>(run.size()));
    };
    bool moved = false;
    POINT last = {0, 0};
    ForEachDrawStep(display, frameWidth, frameHeight, [&](const DrawStep& step) {
        if (!step.line) {
            flush();
            run.assign(1, step.at);
        } else {
            if (run.empty()) {
                POINT from = {0, 0};
                GetCurrentPositionEx(dc, &from);
                run.push_back(from);
            }
            run.push_back(step.at);
        }
        last = step.at;
        moved = true;
    });
    flush();
    if (moved)
        MoveToEx(dc, last.x, last.y, nullptr);
}

std::unique_ptr<CXmlElement> CVATrace::XmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        created = std::make_unique<CXmlElement>("Trace");
        element = created.get();
    }
    if (element == nullptr) {
        return nullptr;
    }
    // The classes and averages are stored as computed and, on reading, taken as stored without
    // recomputation.
    element->ExchangeInt(save, "P", m_personClass);
    element->ExchangeInt(save, "C", m_vehicleFlag);
    element->ExchangeInt(save, "W", m_width);
    element->ExchangeInt(save, "H", m_height);
    element->ExchangeInt(save, "FW", m_fullWidth);
    element->ExchangeInt(save, "FH", m_fullHeight);
    if (save) {
        // The start goes first under the name "start", then each point as "pos", oldest first.
        element->AddChild(m_start.XmlExchange(TRUE, nullptr, "start"));
        for (const auto& point : m_points) {
            element->AddChild(point->XmlExchange(TRUE, nullptr));
        }
        return created;
    }
    std::unique_ptr<CXmlElement> child = element->FirstChild();
    // An element with no children leaves the current points untouched.
    if (child == nullptr) {
        return nullptr;
    }
    RemoveAll();
    // Room for a recorded trace's usual length at once; a longer one grows as points come.
    m_points.reserve(kReadReserve);
    m_pool.Reserve(kReadReserve);
    // Only the first child can be the start point.
    if (child->IsNamed("start")) {
        m_start = CVATracePoint(m_context, child.get());
        // A document with only a start leaves the trace empty.
        if (!child->NextSibling()) {
            return nullptr;
        }
    }
    do {
        if (child->IsNamed("pos")) {
            // A document longer than kMaxPoints keeps its newest points by dropping the oldest one
            // for each extra.
            if (GetCount() == kMaxPoints) {
                ErasePoints(0, 1);
            }
            // Children with any other name are skipped; every point read is marked merged by its
            // constructor.
            PushPoint(CVATracePoint(m_context, child.get()));
        }
    } while (child->NextSibling());
    return nullptr;
}
