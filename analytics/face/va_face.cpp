/*
 * Keeps the per-face state of the face rule and the lists that hold it. A face merges detections:
 * AddAge and AddScore accumulate last values and sums, AddSample counts the detections, and SetBox
 * records the box and its predecessor so that Predict and GetSearchRegion can place the next
 * search. Faces draw themselves through pens they own and are exchanged with XML. A list owns its
 * faces outright, so ArchiveFace stores clones in the watch and done lists, never the face itself.
 */
#include "analytics/face/va_face.h"

#include "analytics/model/va_component.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

// How long a watched face must go unseen, in milliseconds, before it counts as done.
constexpr LONGLONG kArchiveDoneMs = 5000;

int ClampToInt(long long value)
{
    // Widened arithmetic is pulled back into int range instead of wrapping.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The integer part of a coordinate; coordinates may come from recorded documents, where a float
// need not have an integer value (NaN counts as 0, larger magnitudes stop at the int range).
long long TruncateCoordinate(float value)
{
    // Conversion to an integer truncates toward zero, so -2.7 gives -2 and 10.9 gives 10.
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<long long>(
        std::clamp(static_cast<double>(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

void DeletePen(HPEN pen)
{
    if (pen != nullptr) {
        DeleteObject(pen);
    }
}

} // namespace

CVAFace::CVAFace(CVAContext* context, int frameWidth, int frameHeight)
    : m_context(context), m_frameWidth(frameWidth), m_frameHeight(frameHeight)
{
    // Each face creates its own three pens and deletes them in the destructor, which is why Clone
    // builds a new face instead of copying handles.
    m_labelledPen = CreatePen(PS_SOLID, 2, kLabelledColor);
    m_searchPen = CreatePen(PS_SOLID, 2, kSearchColor);
    m_whitePen = CreatePen(PS_SOLID, 2, kWhiteColor);
    Reset();
}

CVAFace::~CVAFace()
{
    DeletePen(m_labelledPen);
    DeletePen(m_searchPen);
    DeletePen(m_whitePen);
}

void CVAFace::Reset()
{
    m_id = 0;
    m_gender = -1;
    for (AveragedValue& value : m_values) {
        value = AveragedValue();
    }
    m_leftEyeX = m_leftEyeY = m_rightEyeX = m_rightEyeY = 0.0f;
    m_box = m_previousBox = RECT{0, 0, 0, 0};
    m_centre = POINT{0, 0};
    m_samples = 0;
    m_ageSamples = 0;
}

std::unique_ptr<CVAFace> CVAFace::Clone() const
{
    auto clone = std::make_unique<CVAFace>(m_context, m_frameWidth, m_frameHeight);
    clone->m_id = m_id;
    clone->m_gender = m_gender;
    std::copy(std::begin(m_values), std::end(m_values), std::begin(clone->m_values));
    clone->m_leftEyeX = m_leftEyeX;
    clone->m_leftEyeY = m_leftEyeY;
    clone->m_rightEyeX = m_rightEyeX;
    clone->m_rightEyeY = m_rightEyeY;
    clone->m_box = m_box;
    clone->m_previousBox = m_previousBox;
    clone->m_centre = m_centre;
    clone->m_samples = m_samples;
    clone->m_ageSamples = m_ageSamples;
    clone->m_firstSeen = m_firstSeen;
    clone->m_lastSeen = m_lastSeen;
    clone->m_listed = m_listed;
    clone->m_headRegion = m_headRegion;
    return clone;
}

void CVAFace::AddAge(float v)
{
    if (IsKnownAge(v)) {
        m_values[0].Add(v);
        ++m_ageSamples;
    } else if (m_ageSamples == 0) {
        // Only the last value is stored, not the sum, so IsAgeKnown stays false until a known age
        // arrives. A later unknown age leaves the known last value in place.
        m_values[0].last = v;
    }
}

float CVAFace::GetAverageAge() const
{
    // The sum holds known ages only, so it is divided by m_ageSamples: known ages 30 and 34 over
    // three samples average 32.
    return m_samples > 0 && m_ageSamples > 0 ? m_values[0].sum / static_cast<float>(m_ageSamples) : 0.0f;
}

void CVAFace::AddScore(int score, float v)
{
    if (score >= 1 && score <= 5) {
        m_values[score].Add(v);
    }
}

float CVAFace::GetAverageScore(int score) const
{
    return score >= 1 && score <= 5 ? Average(score) : 0.0f;
}

float CVAFace::Average(int index) const
{
    // Scores are added once per sample, so the divisor is m_samples.
    return m_samples > 0 ? m_values[index].sum / static_cast<float>(m_samples) : 0.0f;
}

void CVAFace::SetEyes(float leftX, float leftY, float rightX, float rightY)
{
    m_leftEyeX = leftX;
    m_leftEyeY = leftY;
    m_rightEyeX = rightX;
    m_rightEyeY = rightY;
}

int CVAFace::GetEyeDistance() const
{
    // For example, left x 10.9 and right x 40.2 give |10 - 40| = 30.
    return ClampToInt(std::llabs(TruncateCoordinate(m_leftEyeX) - TruncateCoordinate(m_rightEyeX)));
}

void CVAFace::SetBox(const RECT& box)
{
    // Without samples there is no earlier position, so the previous box equals the new one and
    // Predict then moves the centre by nothing.
    m_previousBox = m_samples > 0 ? m_box : box;
    m_box = box;
    m_centre.x = ClampToInt((static_cast<long long>(box.left) + box.right) / 2);
    m_centre.y = ClampToInt((static_cast<long long>(box.top) + box.bottom) / 2);
}

RECT CVAFace::GetSearchRegion() const
{
    // Worked through: box {100, 50, 140, 100} has centre (120, 75), w3 = 120 and h3 = 150, which
    // gives the region {60, 0, 180, 225}.
    const long long w3 = std::llabs(static_cast<long long>(m_box.right) - m_box.left) * 3;
    const long long h3 = std::llabs(static_cast<long long>(m_box.bottom) - m_box.top) * 3;
    return RECT{ClampToInt(m_centre.x - w3 / 2), ClampToInt(m_centre.y - h3 / 2),
                ClampToInt(m_centre.x + w3 / 2), ClampToInt(m_centre.y + h3)};
}

void CVAFace::Predict()
{
    // The centre moves by the difference of the two boxes' centres. For example, a move from (100,
    // 60) to (110, 70) moves it by (10, 15).
    const long long dx = (static_cast<long long>(m_box.left) + m_box.right) / 2 -
                         (static_cast<long long>(m_previousBox.left) + m_previousBox.right) / 2;
    const long long dy = (static_cast<long long>(m_box.top) + m_box.bottom) / 2 -
                         (static_cast<long long>(m_previousBox.top) + m_previousBox.bottom) / 2;
    m_centre.x = ClampToInt(m_centre.x + dx);
    m_centre.y = ClampToInt(m_centre.y + dy * 3 / 2);
}

CString CVAFace::GetLabel() const
{
    CString age = kUnknownText;
    if (IsAgeKnown()) {
        // Prints the last age, not the average.
        age.Format("%.2f", static_cast<double>(m_values[0].last));
    }
    const char* gender = m_gender > 0 ? "Male" : m_gender < 0 ? "Female" : kUnknownText;
    CString label;
    label.Format("ID:%ld Gender:%s Age:%s Eyes Distance:%d", static_cast<long>(m_id), gender, age.GetString(),
                 GetEyeDistance());
    return label;
}

BOOL CVAFace::MapToWindow(const RECT& frameRect, const RECT* window, RECT* out) const
{
    // Without a window or a frame size there is nothing to scale against, so the caller draws
    // nothing.
    if (window == nullptr || m_frameWidth == 0 || m_frameHeight == 0) {
        return FALSE;
    }
    const int width = window->right - window->left;
    const int height = window->bottom - window->top;
    out->left = ScaleValue(window->left, frameRect.left, width, m_frameWidth);
    out->top = ScaleValue(window->top, frameRect.top, height, m_frameHeight);
    out->right = ScaleValue(window->left, frameRect.right, width, m_frameWidth);
    out->bottom = ScaleValue(window->top, frameRect.bottom, height, m_frameHeight);
    return TRUE;
}

void CVAFace::DrawRect(HDC dc, const RECT* window, const RECT& frameRect, HPEN pen,
                       const COLORREF* labelColor) const
{
    RECT mapped;
    if (!MapToWindow(frameRect, window, &mapped)) {
        return;
    }
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Rectangle(dc, mapped.left, mapped.top, mapped.right, mapped.bottom);
    // The old pen is restored, so that the face's pen is not left selected in the DC when the
    // destructor deletes it.
    SelectObject(dc, oldPen);
    if (labelColor != nullptr) {
        DrawOutlinedText(dc, mapped.left, mapped.top, GetLabel(), *labelColor, -1);
    }
}

void CVAFace::DrawLabelled(HDC dc, const RECT* rect) const
{
    DrawRect(dc, rect, m_box, m_labelledPen, &kLabelledTextColor);
}

void CVAFace::DrawWhite(HDC dc, const RECT* rect) const
{
    DrawRect(dc, rect, m_box, m_whitePen, &kWhiteColor);
}

void CVAFace::DrawSearchRegion(HDC dc, const RECT* rect) const
{
    DrawRect(dc, rect, GetSearchRegion(), m_searchPen, nullptr);
}

void CVAFace::DrawHeadRegion(HDC dc, const RECT* rect) const
{
    DrawRect(dc, rect, m_headRegion, m_searchPen, nullptr);
}

std::unique_ptr<CXmlElement> CVAFace::XmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        // When saving, the element is created here and ownership goes to the caller. When reading,
        // created stays empty, so null is returned.
        created = std::make_unique<CXmlElement>("FaceData");
        element = created.get();
    } else if (element == nullptr || !element->IsNamed("FaceData")) {
        return nullptr;
    }
    // The same calls serve both directions, so saving and reading always use the same names.
    element->ExchangeInt(save, "ID", m_id);
    element->ExchangeInt(save, "Gender", m_gender);
    element->ExchangeFloat(save, "Age", m_values[0].last);
    element->ExchangeInt(save, "Left", m_box.left);
    element->ExchangeInt(save, "Top", m_box.top);
    element->ExchangeInt(save, "Right", m_box.right);
    element->ExchangeInt(save, "Bottom", m_box.bottom);
    element->ExchangeFloat(save, "LeftEyeX", m_leftEyeX);
    element->ExchangeFloat(save, "RightEyeX", m_rightEyeX);
    return created;
}

CVAFaceList::CVAFaceList(CVAContext* context, int frameWidth, int frameHeight)
    : m_context(context), m_frameWidth(frameWidth), m_frameHeight(frameHeight)
{
}

CVAFace* CVAFaceList::FindById(int id) const
{
    for (const auto& face : m_faces) {
        if (face->GetId() == id) {
            return face.get();
        }
    }
    return nullptr;
}

void CVAFaceList::RemoveById(int id)
{
    auto found =
        std::find_if(m_faces.begin(), m_faces.end(), [id](const auto& face) { return face->GetId() == id; });
    if (found != m_faces.end()) {
        m_faces.erase(found);
    }
}

std::unique_ptr<CVAFace> CVAFaceList::Detach(int index)
{
    // An out-of-range index yields null and leaves the list untouched; RemoveAt relies on this.
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    auto position = m_faces.begin() + index;
    std::unique_ptr<CVAFace> face = std::move(*position);
    m_faces.erase(position);
    return face;
}

void CVAFaceList::ArchiveMissing(const CVAFaceList& other, CVAFaceList& watchList,
                                 CVAFaceList& doneList) const
{
    for (const auto& face : m_faces) {
        // Each face here whose ID the other list lacks is handed to ArchiveFace on every call, so
        // a face keeps being checked until it is done.
        if (other.FindById(face->GetId()) == nullptr) {
            ArchiveFace(*face, watchList, doneList);
        }
    }
}

void CVAFaceList::ArchiveFace(CVAFace& face, CVAFaceList& watchList, CVAFaceList& doneList)
{
    const CDateTimeMs now(static_cast<ULONGLONG>(VALocalNowFileTime()));
    // An already watched face is only tested for age: last seen more than 5000 ms before now moves
    // a copy to the done list. Otherwise nothing changes.
    if (watchList.FindById(face.GetId()) != nullptr) {
        if (now.DiffMs(face.GetLastSeen(), false) > kArchiveDoneMs) {
            doneList.AddTail(face.Clone());
            watchList.RemoveById(face.GetId());
        }
        return;
    }
    // The watch list keeps a copy: each list owns its own faces.
    face.SetLastSeen(now);
    watchList.AddTail(face.Clone());
}

void CVAFaceList::DrawEach(void (CVAFace::*draw)(HDC, const RECT*) const, HDC dc, const RECT* rect) const
{
    // The pointer to member selects the drawing style, so that all four list drawings share this
    // loop.
    for (const auto& face : m_faces) {
        (face.get()->*draw)(dc, rect);
    }
}

void CVAFaceList::DrawLabelled(HDC dc, const RECT* rect) const
{
    DrawEach(&CVAFace::DrawLabelled, dc, rect);
}

void CVAFaceList::DrawWhite(HDC dc, const RECT* rect) const
{
    DrawEach(&CVAFace::DrawWhite, dc, rect);
}

void CVAFaceList::DrawSearchRegions(HDC dc, const RECT* rect) const
{
    DrawEach(&CVAFace::DrawSearchRegion, dc, rect);
}

void CVAFaceList::DrawHeadRegions(HDC dc, const RECT* rect) const
{
    DrawEach(&CVAFace::DrawHeadRegion, dc, rect);
}

std::unique_ptr<CXmlElement> CVAFaceList::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        return SaveEachAsChild("FaceDataSet", m_faces);
    }
    // Reading replaces the list, so a null element leaves it empty.
    RemoveAll();
    if (element == nullptr) {
        return nullptr;
    }
    element->ForEachChild([this](CXmlElement& child) {
        // Returning false once 256 faces are held keeps further children out of the list.
        if (GetCount() >= kMaxReadFaces) {
            return false;
        }
        if (child.IsNamed("FaceData")) {
            auto face = std::make_unique<CVAFace>(m_context, m_frameWidth, m_frameHeight);
            // A face read this way has no samples, so only its last values and box mean anything.
            face->XmlExchange(FALSE, &child);
            m_faces.push_back(std::move(face));
        }
        return true;
    });
    return nullptr;
}
