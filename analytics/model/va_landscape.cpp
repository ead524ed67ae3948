/*
 * Gives each cell of a grid over the picture the object size expected there and judges detected
 * boxes against it. CVALandscape reads a near and a far region box (x, y, width, height in
 * reference coordinates) from a document element or the registry and scales them to the picture.
 * It then models the expected size as growing linearly from one box's centre to the other's.
 * GetCell makes a cell's CVADetectSize on first use, sized by the model at the cell's top-left
 * corner. CVADetectSize turns that size into bounds, scores boxes against it and gives how far an
 * object may move between frames.
 */
#include "analytics/model/va_landscape.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context_view.h"
#include "analytics/model/va_object.h"
#include "core/registry_key.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Nearest integer, clamped to the int range (sizes come from recorded documents).
int RoundToInt(double value)
{
    // NaN is the only value unequal to itself; it becomes 0.
    if (!(value == value)) {
        return 0;
    }
    // Rounds halves up: 2.5 gives 3, -2.5 gives -2.
    const double rounded = std::floor(value + 0.5);
    // The clamp comes before the cast, since casting a double outside the int range is undefined.
    if (rounded >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (rounded <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(rounded);
}

int ClampToInt(LONGLONG value)
{
    return static_cast<int>(std::clamp<LONGLONG>(value, INT_MIN, INT_MAX));
}

// Limited to [low, high], where low wins when high is smaller.
int LimitSize(LONGLONG value, int low, int high)
{
    // The min comes first, so low wins: LimitSize(20, 8, 3) gives 8.
    return ClampToInt(std::max<LONGLONG>(std::min<LONGLONG>(value, high), low));
}

} // namespace

CVADetectSize::CVADetectSize(CVAContext* context, int expectedWidth, int expectedHeight, int noModel)
    : CVAComponent(context), m_noModel(noModel), m_expectedWidth(std::max(expectedWidth, 1)),
      m_expectedHeight(std::max(expectedHeight, 1))
{
    // p is a percentage either side of the expected size; 50 without a config.
    const LONGLONG p = m_config != nullptr ? m_config->m_objectSizeThreshold : 50;
    const LONGLONG w = m_expectedWidth;
    const LONGLONG h = m_expectedHeight;
    // Example: w 40 and p 50 give 20 to 60, each capped at half the picture's width; the min is at
    // least 4 and the max at least 8. A p above 100 makes the min negative, so it becomes 4.
    m_minWidth = LimitSize((100 - p) * w / 100, 4, m_width / 2);
    m_maxWidth = LimitSize(w * (100 + p) / 100, 8, m_width / 2);
    m_minHeight = LimitSize((100 - p) * h / 100, 4, m_height / 2);
    m_maxHeight = LimitSize(h * (100 + p) / 100, 8, m_height / 2);
    // IsTooSmall compares against these halves; they are at least 1 so a zero-sized box is always
    // too small.
    m_halfMinWidth = std::max(m_minWidth / 2, 1);
    m_halfMinHeight = std::max(m_minHeight / 2, 1);
    // Without a model the large size is square, twice the smaller expected side; with one it is
    // twice the width by three quarters of the height.
    if (noModel) {
        m_largeWidth = m_largeHeight = ClampToInt(std::min(2 * w, 2 * h));
    } else {
        m_largeWidth = ClampToInt(2 * w);
        m_largeHeight = ClampToInt(3 * h / 4);
    }
    // 300 / (50 / smaller side): the pixels an object is expected to move per second.
    const double speed = 300.0 / (50.0 / static_cast<double>(std::min(w, h)));
    // speed is six times the smaller side (40 gives 240), capped at INT_MAX and kept at least 1.
    m_speedFactor = speed >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(speed);
    if (m_speedFactor <= 0) {
        m_speedFactor = 1;
    }
}

void CVADetectSize::SetSizeFilter(int minWidth, int maxWidth, int minHeight, int maxHeight)
{
    m_minWidth = std::max(minWidth, 4);
    m_maxWidth = std::max(maxWidth, 8);
    m_minHeight = std::max(minHeight, 4);
    m_maxHeight = std::max(maxHeight, 8);
    // Large sizes equal to the picture's make GroupScore 0 for every box no larger than the
    // picture.
    m_largeWidth = m_width;
    m_largeHeight = m_height;
    // From now on FitsSize and MatchScore test only these bounds.
    m_sizeFilter = 1;
}

BOOL CVADetectSize::FitsSize(int width, int height) const
{
    if (m_sizeFilter) {
        return width >= m_minWidth && width <= m_maxWidth && height >= m_minHeight && height <= m_maxHeight;
    }
    if (width <= 0 || height <= 0) {
        return FALSE;
    }
    // ratio compares aspects: expected 40 x 80 and a box 40 x 40 give 1600 / 3200 = 0.5, which
    // passes if each side is under three times the expected one.
    const double ratio =
        static_cast<double>(m_expectedWidth) * height / (static_cast<double>(width) * m_expectedHeight);
    return ratio > 0.3 && ratio < 2 && static_cast<LONGLONG>(width) < 3LL * m_expectedWidth &&
           static_cast<LONGLONG>(height) < 3LL * m_expectedHeight;
}

BOOL CVADetectSize::IsTooSmall(int width, int height) const
{
    return width <= m_halfMinWidth || height <= m_halfMinHeight;
}

double CVADetectSize::MatchScore(int width, int height) const
{
    // Under a size filter the score is just 1 or 0.
    if (m_sizeFilter) {
        return FitsSize(width, height) ? 1 : 0;
    }
    if (m_config != nullptr && m_config->m_strictSizeCheck && !FitsSize(width, height)) {
        return 0;
    }
    const double w = width;
    const double h = height;
    // area is the box's area in expected areas: 80 x 80 against 40 x 40 gives 4.
    const double area = w * h / (static_cast<double>(m_expectedWidth) * m_expectedHeight);
    // The tests run in order, so a box twice the expected width and at least the min height scores
    // 2 before the later tests are reached.
    if (w >= 2.0 * m_expectedWidth && height >= m_minHeight) {
        return 2;
    }
    if (width >= m_minWidth && h >= 2.0 * m_expectedHeight) {
        return 2;
    }
    // Example: max width 60 lets a box wider than 72 with over twice the expected area score 2.
    if ((w > 1.2 * m_maxWidth || h > 1.2 * m_maxHeight) && area > 2) {
        return 2;
    }
    if (width >= m_maxWidth && height >= m_maxHeight) {
        return 1.5;
    }
    const bool wider = width > m_minWidth;
    const bool taller = height > m_minHeight;
    if (wider && taller) {
        return 1;
    }
    // 0.5 when exactly one side is above its minimum.
    return wider != taller ? 0.5 : 0;
}

double CVADetectSize::GroupScore(int width, int height) const
{
    // The height test also keeps the aspect below from dividing by zero.
    if (width <= m_largeWidth || height <= m_largeHeight || height <= 0) {
        return 0;
    }
    const double area =
        static_cast<double>(width) * height / (static_cast<double>(m_expectedWidth) * m_expectedHeight);
    const double aspect = static_cast<double>(width) / height;
    // A group is 4 to 40 expected areas with an aspect between 0.2 and 5.
    return area > 4 && area < 40 && aspect > 0.2 && aspect < 5 ? 1 : 0;
}

// Cached until the view's interval changes; without a view the interval is 1000 ms.
int CVADetectSize::GetStepTolerance()
{
    const IVAContextView* view = ContextView();
    const int interval = view != nullptr ? view->GetInterval() : 1000;
    if (interval != m_stepToleranceInterval) {
        // Example: interval 200 and speed 240 give 48 pixels; at least 5, but the tenth of the
        // width wins when smaller (640 wide caps it at 64).
        const LONGLONG step = static_cast<LONGLONG>(interval) * m_speedFactor / 1000;
        m_stepTolerance = ClampToInt(std::min<LONGLONG>(m_width / 10, std::max<LONGLONG>(5, step)));
        m_stepToleranceInterval = interval;
    }
    return m_stepTolerance;
}

int CVADetectSize::GetStepToleranceFor(const CVAObject* object, int interval)
{
    // -1 asks for the view's interval.
    if (interval == -1) {
        const IVAContextView* view = ContextView();
        interval = view != nullptr ? view->GetInterval() : 1000;
    }
    const LONGLONG step = static_cast<LONGLONG>(interval) * m_speedFactor / 1000;
    const CVATracePoint* point = object != nullptr ? object->GetCurrentPoint() : nullptr;
    const int detectionType = m_config != nullptr ? m_config->m_detectionType : 0;
    // Under bit 2 of the detection type, a current box that scores as a group may move five times
    // the step (5 when the step is 0), up to a fifth of the width.
    if ((detectionType & 2) != 0 && point != nullptr && GroupScore(point->Width(), point->Height()) >= 1) {
        return ClampToInt(std::min<LONGLONG>(m_width / 5, step > 0 ? 5 * step : 5));
    }
    // Any other object gets at least 5, capped at a twentieth of the width.
    return ClampToInt(std::min<LONGLONG>(m_width / 20, std::max<LONGLONG>(step, 5)));
}

double CVADetectSize::MatchObject(const CVAObject* object) const
{
    const CVATracePoint* point = object != nullptr ? object->GetCurrentPoint() : nullptr;
    return point != nullptr ? MatchScore(point->Width(), point->Height()) : 0;
}

CVALandscape::CVALandscape(CVAContext* context, CXmlElement* element)
    : CVAComponent(context), m_cellWidth(static_cast<double>(m_width) / kBlockColumns),
      m_cellHeight(static_cast<double>(m_height) / kBlockRows)
{
    const IVAContextView* view = ContextView();
    if (view != nullptr) {
        m_channel = view->GetChannel();
    }
    // A given element wins; the registry is read only for a live view, so a document's view
    // without an element keeps the zero boxes.
    if (element != nullptr) {
        XmlExchange(FALSE, element);
    } else if (view != nullptr && !view->IsFromDocument()) {
        LoadRegistry();
    }
    // The model is built before any cell is made, so every cell takes its size from it.
    BuildModel();
    // The overlay builds a landscape for every frame it draws, and a drawing reads the cells under
    // a few objects at most.
    if (view != nullptr && view->IsFromDocument() &&
        (m_config == nullptr || m_config->m_detectionType != 4)) {
        // Cells are then made by GetCell as they are asked for; detection type 4 needs them all at
        // once for the size filter.
        m_cellsOnDemand = TRUE;
    } else {
        CreateCells();
    }
}

CVALandscape::~CVALandscape() = default;

// Saving returns a new Landscape element holding Region and DetectSize, each with Max and Min;
// loading reads those children, ignores the others and returns null.
std::unique_ptr<CXmlElement> CVALandscape::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto landscape = std::make_unique<CXmlElement>("Landscape");
        auto region = std::make_unique<CXmlElement>("Region");
        region->ExchangeRect(TRUE, "Max", m_regionMax);
        region->ExchangeRect(TRUE, "Min", m_regionMin);
        landscape->AddChild(std::move(region));
        auto detect = std::make_unique<CXmlElement>("DetectSize");
        detect->ExchangeRect(TRUE, "Max", m_detectMax);
        detect->ExchangeRect(TRUE, "Min", m_detectMin);
        landscape->AddChild(std::move(detect));
        return landscape;
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ForEachChild([this](CXmlElement& child) {
        if (child.IsNamed("Region")) {
            child.ExchangeRect(FALSE, "Max", m_regionMax);
            child.ExchangeRect(FALSE, "Min", m_regionMin);
        } else if (child.IsNamed("DetectSize")) {
            child.ExchangeRect(FALSE, "Max", m_detectMax);
            child.ExchangeRect(FALSE, "Min", m_detectMin);
        }
        return true;
    });
    return nullptr;
}

namespace {

// Reads the eight box values of one sub-key; FALSE when "MaxWidth" or "MaxHeight" is 0.
BOOL ReadBoxes(const CString& path, RECT* maxBox, RECT* minBox)
{
    // A value missing from the key reads as 0.
    CRegistryKey key(path.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    const auto read = [&key](const char* name) { return static_cast<LONG>(key.ReadDWord(name, 0)); };
    *minBox = {read("MinX"), read("MinY"), read("MinWidth"), read("MinHeight")};
    *maxBox = {read("MaxX"), read("MaxY"), read("MaxWidth"), read("MaxHeight")};
    // right and bottom hold the width and height, so a zero max width or height means no usable
    // box was stored.
    return maxBox->right != 0 && maxBox->bottom != 0;
}

// "<path>\<name>" with every doubled backslash collapsed (the test channel's path ends in one).
CString SubKeyPath(const CString& path, const char* name)
{
    // Replace returns how many it replaced; the loop runs until no doubled backslash is left, so
    // runs of three or more collapse too.
    CString joined = path + "\\" + name;
    while (joined.Replace("\\\\", "\\") > 0) {
    }
    return joined;
}

} // namespace

void CVALandscape::LoadRegistry()
{
    // All four are cleared first, so a sub-key that yields no box leaves only the defaults below.
    m_regionMax = m_regionMin = m_detectMax = m_detectMin = RECT{};
    if (m_config != nullptr && m_config->m_segmentationMethod == 10) {
        // Segmentation method 10 takes a fixed 64 x 64 box and no near box, which leaves the model
        // invalid.
        m_regionMax = {0, 0, 64, 64};
        return;
    }
    const CString path = GetChannelAnalyticsKeyPath(m_channel);
    if (!ReadBoxes(SubKeyPath(path, "Region0"), &m_regionMax, &m_regionMin)) {
        // Defaults are in reference coordinates, like the stored boxes.
        m_regionMax = {312, 190, 100, 100};
    }
    if (!ReadBoxes(SubKeyPath(path, "DetectSize"), &m_detectMax, &m_detectMin)) {
        m_detectMax = {362, 180, 120, 120};
        m_detectMin = {292, 220, 40, 40};
    }
}

void CVALandscape::BuildModel()
{
    RECT minBox;
    RECT maxBox;
    // Both boxes go from the reference size kReferenceWidth by kReferenceHeight to the picture's
    // m_width by m_height.
    ScaleRect(&minBox, m_regionMin, 0, 0, m_width, m_height, kReferenceWidth, kReferenceHeight);
    ScaleRect(&maxBox, m_regionMax, 0, 0, m_width, m_height, kReferenceWidth, kReferenceHeight);
    SetupModel(minBox.left, minBox.top, minBox.right, minBox.bottom, maxBox.left, maxBox.top, maxBox.right,
               maxBox.bottom);
}

void CVALandscape::SetupModel(int minX, int minY, int minWidth, int minHeight, int maxX, int maxY,
                              int maxWidth, int maxHeight)
{
    // Cells still to be made on demand are made first, from the model as it stands, so that every
    // cell exists before the model changes.
    MakePendingCells();
    m_minWidth = minWidth;
    m_minHeight = minHeight;
    m_maxWidth = maxWidth;
    m_maxHeight = maxHeight;
    // A near box of zero width or height leaves the model invalid; ExpectedSize then gives the far
    // size everywhere and m_noModel keeps its value.
    m_modelValid = minWidth != 0 && minHeight != 0;
    if (!m_modelValid) {
        return;
    }
    m_minCentreX = minX + minWidth / 2.0;
    m_minCentreY = minY + minHeight / 2.0;
    m_maxCentreX = maxX + maxWidth / 2.0;
    m_maxCentreY = maxY + maxHeight / 2.0;
    m_dx = m_maxCentreX - m_minCentreX;
    m_dy = m_maxCentreY - m_minCentreY;
    // The length is kept at least 1 so coinciding centres don't divide by zero.
    m_length = std::max(1.0, std::sqrt(m_dx * m_dx + m_dy * m_dy));
    m_lengthSquared = m_length * m_length;
    m_noModel = 0;
}

void CVALandscape::ExpectedSize(double x, double y, double* width, double* height) const
{
    if (!m_modelValid) {
        *width = m_maxWidth;
        *height = m_maxHeight;
        return;
    }
    // t projects the point onto the line from the near centre to the far one, 0 at the near and 1
    // at the far: centres (100, 50) and (100, 250) give 0.5 at (100, 150), so the size lies
    // halfway.
    const double t = ((x - m_minCentreX) * m_dx + (y - m_minCentreY) * m_dy) / m_lengthSquared;
    if (t <= 0) {
        *width = m_minWidth;
        *height = m_minHeight;
    } else if (t >= 1) {
        *width = m_maxWidth;
        *height = m_maxHeight;
    } else {
        *width = m_minWidth + (static_cast<double>(m_maxWidth) - m_minWidth) * t;
        *height = m_minHeight + (static_cast<double>(m_maxHeight) - m_minHeight) * t;
    }
}

CVADetectSize* CVALandscape::GetCell(int index)
{
    if (index < 0 || index >= kBlockCount) {
        return nullptr;
    }
    if (m_cells[index] == nullptr) {
        // The cell's top-left corner, truncated to whole pixels, is where its expected size is
        // taken.
        const int x = static_cast<int>((index % kBlockColumns) * m_cellWidth);
        const int y = static_cast<int>((index / kBlockColumns) * m_cellHeight);
        double width = 0;
        double height = 0;
        ExpectedSize(x, y, &width, &height);
        m_cells[index] =
            std::make_unique<CVADetectSize>(m_context, RoundToInt(width), RoundToInt(height), m_noModel);
    }
    return m_cells[index].get();
}

void CVALandscape::MakeCells()
{
    // Without a model only cell 0 is made, and GetDetectSizeAt returns only that one.
    const int count = m_noModel ? 1 : kBlockCount;
    for (int i = 0; i < count; ++i) {
        GetCell(i);
    }
}

void CVALandscape::MakePendingCells()
{
    // Makes every cell at most once; afterwards GetCell no longer defers.
    if (m_cellsOnDemand) {
        m_cellsOnDemand = FALSE;
        MakeCells();
    }
}

void CVALandscape::CreateCells()
{
    m_cellsOnDemand = FALSE;
    MakeCells();
    // Detection type 4 sets every cell's bounds from the detect boxes right after the cells are
    // made.
    if (m_config != nullptr && m_config->m_detectionType == 4) {
        ApplyDetectSizeFilter();
    }
}

void CVALandscape::ApplyDetectSizeFilter()
{
    // Every cell must exist before the filter is set, or cells made later would lack it.
    MakePendingCells();
    RECT minBox;
    RECT maxBox;
    ScaleRect(&minBox, m_detectMin, 0, 0, m_width, m_height, kReferenceWidth, kReferenceHeight);
    ScaleRect(&maxBox, m_detectMax, 0, 0, m_width, m_height, kReferenceWidth, kReferenceHeight);
    double minExpectedWidth = 0;
    double minExpectedHeight = 0;
    double maxExpectedWidth = 0;
    double maxExpectedHeight = 0;
    if (!m_noModel) {
        // The model's size at each box's centre is the size that box was drawn for.
        ExpectedSize(minBox.left + minBox.right / 2.0, minBox.top + minBox.bottom / 2.0, &minExpectedWidth,
                     &minExpectedHeight);
        ExpectedSize(maxBox.left + maxBox.right / 2.0, maxBox.top + maxBox.bottom / 2.0, &maxExpectedWidth,
                     &maxExpectedHeight);
    }
    // Without a model, or where the model gives no size to scale by, every cell takes the boxes
    // as they are.
    if (m_noModel || minExpectedWidth < 1 || minExpectedHeight < 1 || maxExpectedWidth < 1 ||
        maxExpectedHeight < 1) {
        // Without a model only cell 0 exists; null cells are skipped.
        for (auto& cell : m_cells) {
            if (cell != nullptr) {
                cell->SetSizeFilter(minBox.right, maxBox.right, minBox.bottom, maxBox.bottom);
            }
        }
        return;
    }
    for (auto& cell : m_cells) {
        if (cell == nullptr) {
            continue;
        }
        const double w = cell->GetExpectedWidth();
        const double h = cell->GetExpectedHeight();
        // Each bound scales with the cell's expected size: a min width of 30 drawn where the model
        // gives 40 becomes 60 in a cell expecting 80.
        cell->SetSizeFilter(RoundToInt(minBox.right * w / minExpectedWidth),
                            RoundToInt(maxBox.right * w / maxExpectedWidth),
                            RoundToInt(minBox.bottom * h / minExpectedHeight),
                            RoundToInt(maxBox.bottom * h / maxExpectedHeight));
    }
}

CVADetectSize* CVALandscape::GetDetectSizeAt(int x, int y)
{
    if (m_noModel || m_cellWidth <= 0 || m_cellHeight <= 0) {
        return GetCell(0);
    }
    // Points off the picture are clamped to its edge cells.
    x = std::clamp(x, 0, std::max(m_width - 1, 0));
    y = std::clamp(y, 0, std::max(m_height - 1, 0));
    // The min keeps a point on the last pixel inside the last column despite rounding.
    const int column = std::min(static_cast<int>(x / m_cellWidth), kBlockColumns - 1);
    const int row = std::min(static_cast<int>(y / m_cellHeight), kBlockRows - 1);
    return GetCell(column + row * kBlockColumns);
}

void CVALandscape::Draw(HDC dc, const RECT& window) const
{
    if (dc == nullptr) {
        return;
    }
    const LONGLONG width = static_cast<LONGLONG>(window.right) - window.left;
    const LONGLONG height = static_cast<LONGLONG>(window.bottom) - window.top;
    // Sizes beyond int are skipped since ScaleValue takes int.
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
        return;
    }
    for (const RECT& box : {m_regionMax, m_regionMin}) {
        // x, y, width, height on the plane.
        if (box.right <= 0 || box.bottom <= 0) {
            continue;
        }
        // Sums are taken in LONGLONG so a box whose far edge overflows int is skipped rather than
        // wrapped.
        const LONGLONG right = static_cast<LONGLONG>(box.left) + box.right;
        const LONGLONG bottom = static_cast<LONGLONG>(box.top) + box.bottom;
        if (right > INT_MAX || bottom > INT_MAX) {
            continue;
        }
        Rectangle(
            dc, ScaleValue(window.left, box.left, static_cast<int>(width), kReferenceWidth),
            ScaleValue(window.top, box.top, static_cast<int>(height), kReferenceHeight),
            ScaleValue(window.left, static_cast<int>(right), static_cast<int>(width), kReferenceWidth),
            ScaleValue(window.top, static_cast<int>(bottom), static_cast<int>(height), kReferenceHeight));
    }
}
