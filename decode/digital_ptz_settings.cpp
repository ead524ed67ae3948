/*
 * Holds the digital pan, tilt and zoom state of one channel's picture: a source view for single
 * mode, a set of sub-views for quad mode, and presets of the source view. Each view has an angle,
 * a zoom percent and up/down and left/right offsets. Pointer positions arrive as percent of the
 * window. SteerTo records step sizes, rescales offsets when the frame size changes, and passes the
 * position to SteerSingle or SteerQuad. Those move offsets by steps checked against the limit
 * tests, or turn angles at a rate set by Throttle. Load and Save move every field through one
 * list, AccessValues, under the registry key from GetKeyPath, so both directions use the same
 * names and defaults.
 */
#include "decode/digital_ptz_settings.h"

#include "core/registry_key.h"
#include "core/string_tokenizer.h"
#include "platform/mfc/collections.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kRadiansToDegrees = 180.0 / 3.14159265358979323846;

// Angles are kept in 0..359.
int32_t NormaliseAngle(int64_t angle)
{
    // Works for negative input as well; for example -30 gives 330, and 725 gives 5.
    return static_cast<int32_t>(((angle % 360) + 360) % 360);
}

// atan2 in whole degrees, truncated toward zero.
int32_t WholeDegrees(double y, double x)
{
    // For example, atan2(1, 1) gives 45.
    return static_cast<int32_t>(std::atan2(y, x) * kRadiansToDegrees);
}

int32_t Clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// The pane of the quad view's sub-view number (2..4): its centre column and row in percent.
struct PaneCentre {
    int32_t x;
    int32_t y;
};

// Indexed by sub-view number minus kSubViewRightTop, the same mapping GetSubView uses.
const char* const kSubViewNames[kDigitalPTZSubViewCount] = {"RightTop", "LeftDown", "RightDown"};
const int32_t kSubViewDefaultAngles[kDigitalPTZSubViewCount] = {0, 120, 240};
// Up/down defaults of the sub-views under control type 54 (percent of the picture).
const int32_t kPanoramaUpDownDefaults[kDigitalPTZSubViewCount] = {50, 25, 75};

} // namespace

CDigitalPTZSettings::CDigitalPTZSettings()
{
    for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
        m_subViews[i].angle = kSubViewDefaultAngles[i];
    }
}

CDigitalPTZSettings::~CDigitalPTZSettings() = default;

DigitalPTZViewValues* CDigitalPTZSettings::GetSubView(int32_t number)
{
    // Any number outside the sub-view range gives null; callers fall back to zoom 100 or do
    // nothing.
    if (number < kSubViewRightTop || number > kSubViewRightDown) {
        return nullptr;
    }
    return &m_subViews[number - kSubViewRightTop];
}

const DigitalPTZViewValues* CDigitalPTZSettings::GetSubView(int32_t number) const
{
    // Reuses the non-const lookup; nothing is changed through the pointer.
    return const_cast<CDigitalPTZSettings*>(this)->GetSubView(number);
}

int32_t CDigitalPTZSettings::GetZoom() const
{
    // Off mode, and any other mode, report zoom 100.
    if (m_displayMode == kDigitalPTZModeSingle) {
        return m_sourceView.zoom;
    }
    if (m_displayMode == kDigitalPTZModeQuad) {
        const DigitalPTZViewValues* view = GetSubView(m_selectedSubView);
        return view != nullptr ? view->zoom : 100;
    }
    return 100;
}

void CDigitalPTZSettings::SetZoom(int32_t zoom, int32_t frameWidth, int32_t frameHeight, int32_t windowWidth,
                                  int32_t windowHeight)
{
    // A zero or negative size would make the sizes meaningless, so nothing changes.
    if (frameWidth <= 0 || frameHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) {
        return;
    }
    if (m_displayMode == kDigitalPTZModeSingle) {
        m_sourceView.zoom = zoom;
        m_blankAreaWidth = 0;
        m_blankAreaHeight = 0;
        // The zoom percent of the frame size, rounded down to a multiple of 4 by clearing the two
        // low bits. For example, zoom 150 at width 703 gives 1054, then 1052.
        m_sourceView.zoomWidth = static_cast<int32_t>((int64_t{zoom} * frameWidth / 100) & ~int64_t{3});
        m_sourceView.zoomHeight = static_cast<int32_t>((int64_t{zoom} * frameHeight / 100) & ~int64_t{3});
    } else if (m_displayMode == kDigitalPTZModeQuad) {
        if (DigitalPTZViewValues* view = GetSubView(m_selectedSubView)) {
            view->zoom = zoom;
        }
        m_blankAreaWidth = 0;
        m_blankAreaHeight = 0;
    }
}

void CDigitalPTZSettings::SetPointerPressed(BOOL pressed, int32_t frameWidth, int32_t frameHeight)
{
    m_pointerPressed = pressed ? 1 : 0;
    m_firstSteerPending = pressed ? 1 : 0;
    // Pressing, or releasing outside single mode at zoom 100, only updates the flags. The turn
    // below runs once, until SteerSingle clears m_rotatedByDrag on the first steer of a later
    // press.
    if (pressed || m_displayMode != kDigitalPTZModeSingle || m_sourceView.zoom != 100 || m_rotatedByDrag) {
        return;
    }
    m_rotatedByDrag = 1;
    // The row is flipped so up is positive. For a 400x300 frame and a last pointer at (100, 50): y
    // = 150 - 150 = 0 and x = 400 - 200 = 200. Then a = 0, and the angle grows by 90.
    const int32_t y = frameHeight / 2 - m_lastPointerY * frameHeight / 100;
    const int32_t x = m_lastPointerX * frameWidth / 100 - frameWidth / 2;
    const int32_t a = WholeDegrees(y, x);
    m_sourceView.angle = NormaliseAngle(int64_t{m_sourceView.angle} - a + 90);
}

// Returns TRUE once every period calls, where the period comes from the distance to the centre.
// With the single-view centre 50 and x = 60 (distance 10), the period is 6, so five calls return
// FALSE and the sixth returns TRUE and restarts the count at 1. Pane centres use narrower bands
// (16 and 9 instead of 33 and 17).
BOOL CDigitalPTZSettings::Throttle(int32_t x, int32_t centre)
{
    const int32_t d = std::abs(x - centre);
    int32_t period = 1;
    if (centre == 50) {
        period = d > 33 ? 1 : (d >= 17 ? 4 : (d >= 1 ? 6 : 1));
    } else {
        period = d > 16 ? 1 : (d >= 9 ? 4 : (d >= 1 ? 6 : 1));
    }
    if (period == 1 || m_throttleCount >= period) {
        m_throttleCount = 1;
        return TRUE;
    }
    ++m_throttleCount;
    return FALSE;
}

namespace {

BOOL LeftLimit(int32_t fw, int32_t z, int32_t o, int32_t bw)
{
    // The offset may go up to half of (blank width + frame width - zoomed width). For width 400,
    // zoom 50 and no blank, the left limit is reached at offset 100 or more.
    return (bw + fw - fw * z / 100) / 2 - o <= 0;
}

BOOL RightLimit(int32_t fw, int32_t z, int32_t o, int32_t bw)
{
    const int32_t e = fw + bw - fw * z / 100;
    // The mirror of the left test: with the same numbers, e = 200, and the limit is reached once
    // 100 - o >= 200, that is at offset -100 or less.
    return e / 2 - o >= e;
}

BOOL TopLimit(int32_t fh, int32_t z, int32_t o, int32_t bh, int32_t controlType)
{
    // Under panorama control the upper bound is raised by fh*z/300; otherwise it is half the spare
    // height, as on the left.
    const int32_t low = controlType == kPTZControlTypePanorama ? fh * z / -300 : 0;
    return low >= (bh + fh - fh * z / 100) / 2 - o;
}

BOOL BottomLimit(int32_t fh, int32_t z, int32_t o, int32_t bh, int32_t controlType, int32_t rotate)
{
    const int32_t e = bh + fh - fh * z / 100;
    int32_t limit = e / 2;
    // Without rotation the lower bound is minus half the spare height. With rotation and no
    // panorama it is 0, so the view cannot move below its start. With rotation and panorama it
    // goes a further fh*z/300 down.
    if (!rotate) {
        limit = e;
    } else if (controlType == kPTZControlTypePanorama) {
        limit = e + fh * z / 300;
    }
    return e / 2 - o >= limit;
}

} // namespace

BOOL CDigitalPTZSettings::AtLeftLimit(int32_t frameWidth, int32_t zoom, int32_t offset) const
{
    return LeftLimit(frameWidth, zoom, offset, m_blankAreaWidth);
}

BOOL CDigitalPTZSettings::AtRightLimit(int32_t frameWidth, int32_t zoom, int32_t offset) const
{
    return RightLimit(frameWidth, zoom, offset, m_blankAreaWidth);
}

BOOL CDigitalPTZSettings::AtTopLimit(int32_t frameHeight, int32_t zoom, int32_t offset) const
{
    return TopLimit(frameHeight, zoom, offset, m_blankAreaHeight, m_cameraControlType);
}

BOOL CDigitalPTZSettings::AtBottomLimit(int32_t frameHeight, int32_t zoom, int32_t offset) const
{
    return BottomLimit(frameHeight, zoom, offset, m_blankAreaHeight, m_cameraControlType, m_rotateEnable);
}

void CDigitalPTZSettings::SteerTo(int32_t x, int32_t y, int32_t frameWidth, int32_t frameHeight,
                                  int32_t windowWidth, int32_t windowHeight)
{
    const int32_t fw = frameWidth;
    const int32_t fh = frameHeight;
    // Steps are a thousandth of the frame size per percent away from the centre. For x = 80 and
    // width 640: 30 * 640 * 0.001 = 19. They are stored even when the checks below return early.
    if (fw != 0) {
        m_horizontalStep = static_cast<int32_t>(std::abs(50 - x) * static_cast<double>(fw) * 0.001);
    }
    if (fh != 0) {
        m_verticalStep = static_cast<int32_t>(std::abs(50 - y) * static_cast<double>(fh) * 0.001);
    }
    if (fw <= 0 || fh <= 0 || windowWidth <= 0 || windowHeight <= 0) {
        return;
    }
    // Offsets follow a change of frame size in proportion; for example, offset 100 becomes 200
    // when the width goes from 640 to 1280.
    if (fw != m_lastFrameWidth && m_lastFrameWidth > 0) {
        m_sourceView.leftRightOffset =
            static_cast<int32_t>(int64_t{m_sourceView.leftRightOffset} * fw / m_lastFrameWidth);
    }
    if (fh != m_lastFrameHeight && m_lastFrameHeight > 0) {
        m_sourceView.upDownOffset =
            static_cast<int32_t>(int64_t{m_sourceView.upDownOffset} * fh / m_lastFrameHeight);
    }
    m_lastFrameWidth = fw;
    m_lastFrameHeight = fh;
    // The new frame size is already recorded; a pointer outside the window neither steers nor
    // becomes the last pointer.
    if (x < 0 || x > 100 || y < 0 || y > 100) {
        return;
    }
    if (m_displayMode == kDigitalPTZModeSingle) {
        SteerSingle(x, y, fw, fh, windowWidth, windowHeight);
    } else if (m_displayMode == kDigitalPTZModeQuad) {
        SteerQuad(x, y, fw, fh, windowWidth, windowHeight);
    }
    m_lastPointerX = x;
    m_lastPointerY = y;
}

void CDigitalPTZSettings::SteerSingle(int32_t x, int32_t y, int32_t fw, int32_t fh, int32_t ww, int32_t wh)
{
    DigitalPTZViewValues& view = m_sourceView;
    const bool first = m_firstSteerPending != 0;
    m_firstSteerPending = 0;
    // The first steer after a press, at zoom 100 and outside panorama control, jumps to the
    // pointer instead of stepping.
    if (first && view.zoom == 100 && m_cameraControlType != kPTZControlTypePanorama) {
        if (m_rotateEnable) {
            // With rotation, the pointer's distance from the picture centre becomes the up/down
            // offset, and left/right goes back to 0.
            const int64_t dx = x * fw / 100 - fw / 2;
            const int64_t dy = y * fh / 100 - fh / 2;
            view.upDownOffset = static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
            view.leftRightOffset = 0;
            m_rotatedByDrag = 0;
            return;
        }
        // Centres the clicked point; for example, width 640 and x = 75 give (50 - 75) * 640 / 100
        // = -160.
        view.leftRightOffset = (50 - x) * fw / 100;
        view.upDownOffset = (50 - y) * fh / 100;
        const int32_t windowAspect = ww * 100 / wh;
        const int32_t pictureAspect = fw * 100 / fh;
        // A window narrower than the picture has bars above and below, so the vertical offset is
        // taken from the window scale instead. For width 640, a 320x320 window and y = 25: 640 *
        // 100 / 320 = 200, and 200 * 25 * 320 / 10000 = 160.
        if (windowAspect < pictureAspect) {
            view.upDownOffset = static_cast<int32_t>(int64_t{fw * 100 / ww} * (50 - y) * wh / 10000);
        } else if (windowAspect > pictureAspect) {
            view.leftRightOffset = static_cast<int32_t>(int64_t{fh * 100 / wh} * (50 - x) * ww / 10000);
        }
        return;
    }
    // With rotation on (not panorama), horizontal motion turns the angle instead of panning.
    // Throttle runs even at x = 50, where its period of 1 resets the count.
    if (m_rotateEnable && m_cameraControlType != kPTZControlTypePanorama) {
        if (Throttle(x, 50) && x != 50) {
            view.angle = NormaliseAngle(int64_t{view.angle} + (x < 50 ? -m_rotationStep : m_rotationStep));
            m_rotatedByDrag = 1;
        }
    } else if (x < 50) {
        if (!AtLeftLimit(fw, view.zoom, view.leftRightOffset)) {
            view.leftRightOffset += m_horizontalStep;
        }
    } else if (x > 50) {
        if (!AtRightLimit(fw, view.zoom, view.leftRightOffset)) {
            view.leftRightOffset -= m_horizontalStep;
        }
    }
    // Vertical motion pans in every case, within the top and bottom limits.
    if (y < 50) {
        if (!AtTopLimit(fh, view.zoom, view.upDownOffset)) {
            view.upDownOffset += m_verticalStep;
        }
    } else if (y > 50) {
        if (!AtBottomLimit(fh, view.zoom, view.upDownOffset)) {
            view.upDownOffset -= m_verticalStep;
        }
    }
}

void CDigitalPTZSettings::SteerQuad(int32_t x, int32_t y, int32_t fw, int32_t fh, int32_t ww, int32_t wh)
{
    // Letterboxing: map the pointer from the window onto the picture. A window too small to hold a
    // single picture row or column leaves the pointer as it is.
    const int32_t windowAspect = ww * 100 / wh;
    const int32_t pictureAspect = fw * 100 / fh;
    if (windowAspect < pictureAspect) {
        const int64_t shown = int64_t{fh} * ww / fw;
        if (shown > 0) {
            // Pointers in the bars map outside 0..100 and are dropped by the pane tests. For a
            // 640x480 picture in an 800x400 window, shown is 533: x = 50 stays 50, while x = 0
            // becomes -25.
            y = static_cast<int32_t>((int64_t{y} * wh + (shown - wh) * 50) / shown);
        }
    } else if (windowAspect > pictureAspect) {
        const int64_t shown = int64_t{fw} * wh / fh;
        if (shown > 0) {
            x = static_cast<int32_t>((int64_t{x} * ww + (shown - ww) * 50) / shown);
        }
    }

    // The top-left quadrant places the selected sub-view. The overlapping bounds send x = 50 here,
    // while the point (50, 50) matches no pane and is ignored.
    if (x >= 0 && x <= 50 && y >= 0 && y <= 49) {
        DigitalPTZViewValues* view = GetSubView(m_selectedSubView);
        if (view == nullptr) {
            return;
        }
        if (m_cameraControlType == kPTZControlTypePanorama) {
            // Doubles the quadrant's 0..50 range onto the full 0..100 range.
            view->leftRightOffset = 2 * x;
            view->upDownOffset = 2 * y;
        } else {
            // The angle is measured around the quadrant centre, with up as 0. At (25, 0) in a
            // 640x480 picture, atan2(120, 0) = 90 gives angle 0, and dy = 120 gives an up/down
            // offset of 240.
            const int32_t a = WholeDegrees(fh / 4 - y * fh / 100, x * fw / 100 - fw / 4);
            view->angle = NormaliseAngle(90 - a);
            const int64_t dx = (25 - x) * fw / 100;
            const int64_t dy = (25 - y) * fh / 100;
            view->upDownOffset = 2 * static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        }
        return;
    }

    int32_t pane = 0;
    PaneCentre centre{};
    if (x >= 51 && x <= 100 && y >= 0 && y <= 50) {
        pane = kSubViewRightTop;
        centre = {75, 25};
    } else if (x >= 50 && x <= 100 && y >= 51 && y <= 100) {
        pane = kSubViewRightDown;
        centre = {75, 75};
    } else if (x >= 0 && x <= 49 && y >= 51 && y <= 100) {
        pane = kSubViewLeftDown;
        centre = {25, 75};
    } else {
        return;
    }
    // Pointing in a pane also selects it. Its steps become percent distances from the pane centre,
    // replacing the pixel steps SteerTo computed.
    m_selectedSubView = pane;
    DigitalPTZViewValues& view = *GetSubView(pane);
    const int32_t distanceX = std::abs(x - centre.x);
    const int32_t distanceY = std::abs(y - centre.y);
    m_horizontalStep = distanceX;
    m_verticalStep = distanceY;
    if (m_cameraControlType == kPTZControlTypePanorama) {
        // Moves one more than a fifth of the distance; x = 90 against centre 75 moves 15 / 5 + 1 =
        // 4.
        const int32_t moveX = distanceX / 5 + 1;
        const int32_t moveY = distanceY / 5 + 1;
        if (x < centre.x) {
            view.leftRightOffset -= moveX;
        } else if (x > centre.x) {
            view.leftRightOffset += moveX;
        }
        if (y < centre.y) {
            view.upDownOffset -= moveY;
        } else if (y > centre.y) {
            view.upDownOffset += moveY;
        }
        view.leftRightOffset = Clamp(view.leftRightOffset, 0, 100);
        view.upDownOffset = Clamp(view.upDownOffset, 0, 100);
        return;
    }
    if (Throttle(x, centre.x) && x != centre.x) {
        view.angle = NormaliseAngle(int64_t{view.angle} + (x < centre.x ? -m_rotationStep : m_rotationStep));
    }
    // A quarter of the frame height stands in for the blank area in the sub-view limits;
    // m_blankAreaHeight is not used here.
    const int32_t margin = fh / 4;
    if (y < centre.y) {
        if (!TopLimit(fh, view.zoom, view.upDownOffset, margin, m_cameraControlType)) {
            view.upDownOffset += m_verticalStep;
        }
    } else if (y > centre.y) {
        if (!BottomLimit(fh, view.zoom, view.upDownOffset, margin, m_cameraControlType, m_rotateEnable)) {
            view.upDownOffset -= m_verticalStep;
        }
    }
}

void CDigitalPTZSettings::StorePreset(int index)
{
    // Presets are numbered from 1; they store the source view only.
    if (index < 1 || index > kDigitalPTZPresetCount) {
        return;
    }
    DigitalPTZPreset& preset = m_presets[index - 1];
    preset.angle = m_sourceView.angle;
    preset.zoom = m_sourceView.zoom;
    preset.upDown = m_sourceView.upDownOffset;
    preset.leftRight = m_sourceView.leftRightOffset;
    preset.zoomWidth = m_sourceView.zoomWidth;
    preset.zoomHeight = m_sourceView.zoomHeight;
    preset.enable = 1;
}

void CDigitalPTZSettings::RecallPreset(int index)
{
    // A slot that was never stored is skipped, leaving the view unchanged.
    if (index < 1 || index > kDigitalPTZPresetCount || !m_presets[index - 1].enable) {
        return;
    }
    const DigitalPTZPreset& preset = m_presets[index - 1];
    m_sourceView.angle = preset.angle;
    m_sourceView.zoom = preset.zoom;
    m_sourceView.upDownOffset = preset.upDown;
    m_sourceView.leftRightOffset = preset.leftRight;
    m_sourceView.zoomWidth = preset.zoomWidth;
    m_sourceView.zoomHeight = preset.zoomHeight;
}

void CDigitalPTZSettings::ResetViews()
{
    // Zoomed sizes, presets and the display mode are left as they are.
    m_sourceView.angle = 0;
    m_sourceView.zoom = 100;
    m_sourceView.upDownOffset = 0;
    m_sourceView.leftRightOffset = 0;
    for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
        m_subViews[i].angle = kSubViewDefaultAngles[i];
        m_subViews[i].zoom = 100;
        m_subViews[i].upDownOffset = 0;
        m_subViews[i].leftRightOffset = 0;
    }
}

BOOL CDigitalPTZSettings::IsViewActive() const
{
    if (m_displayMode == kDigitalPTZModeOff) {
        return FALSE;
    }
    // In single mode at zoom 100, the view counts as active only when rotation is on and the angle
    // is not 0.
    return m_displayMode != kDigitalPTZModeSingle || m_sourceView.zoom != 100 ||
           (m_rotateEnable && m_sourceView.angle != 0);
}

void CDigitalPTZSettings::RescaleToSource(int32_t oldWidth, int32_t oldHeight, int32_t newWidth,
                                          int32_t newHeight)
{
    // Applies only when the old size is the one last recorded; otherwise nothing changes,
    // including the recorded size.
    if (oldWidth != m_lastFrameWidth || oldHeight != m_lastFrameHeight) {
        return;
    }
    m_lastFrameWidth = newWidth;
    m_lastFrameHeight = newHeight;
    // A size never recorded (0) gives nothing to scale from.
    auto scale = [](int32_t value, int32_t to, int32_t from) {
        return from != 0 ? static_cast<int32_t>(int64_t{value} * to / from) : value;
    };
    // Scales the source view and every preset, including disabled ones; sub-views are not scaled.
    m_sourceView.leftRightOffset = scale(m_sourceView.leftRightOffset, newWidth, oldWidth);
    m_sourceView.upDownOffset = scale(m_sourceView.upDownOffset, newHeight, oldHeight);
    for (DigitalPTZPreset& preset : m_presets) {
        preset.leftRight = scale(preset.leftRight, newWidth, oldWidth);
        preset.upDown = scale(preset.upDown, newHeight, oldHeight);
    }
}

CString CDigitalPTZSettings::FormatSourceView() const
{
    CString text;
    // Writes six fields. ParseSourceView reads up to eight, the last two being the recorded frame
    // size, so parsing this text leaves that size as it was.
    text.Format("%ld,%ld,%ld,%ld,%ld,%ld", static_cast<long>(m_sourceView.angle),
                static_cast<long>(m_sourceView.upDownOffset), static_cast<long>(m_sourceView.leftRightOffset),
                static_cast<long>(m_sourceView.zoom), static_cast<long>(m_sourceView.zoomWidth),
                static_cast<long>(m_sourceView.zoomHeight));
    return text;
}

void CDigitalPTZSettings::ParseSourceView(LPCSTR text)
{
    // Needs at least one comma. Fields that are missing keep their values, and a field that is not
    // a number reads as 0 through atol.
    if (text == nullptr || std::strchr(text, ',') == nullptr) {
        return;
    }
    CStringList parts;
    if (!SplitString(parts, CString(text), ",", TRUE, FALSE)) {
        return;
    }
    int32_t* const targets[] = {
        &m_sourceView.angle, &m_sourceView.upDownOffset, &m_sourceView.leftRightOffset,
        &m_sourceView.zoom,  &m_sourceView.zoomWidth,    &m_sourceView.zoomHeight,
        &m_lastFrameWidth,   &m_lastFrameHeight};
    int index = 0;
    for (POSITION pos = parts.GetHeadPosition(); pos != nullptr && index < 8; ++index) {
        const CString& part = parts.GetNext(pos);
        *targets[index] = static_cast<int32_t>(std::atol(static_cast<LPCSTR>(part)));
    }
}

CString CDigitalPTZSettings::GetKeyPath(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback)
{
    CString path;
    if (recorder) {
        // Channel numbers in the path start at 1, so channelIndex 0 gives Channel1. A null server
        // name becomes an empty path part.
        path.Format("SOFTWARE\\QRD Tech\\Novik DVR\\Channel%d\\DigitalPTZ", channelIndex + 1);
    } else {
        path.Format("SOFTWARE\\QRD Tech\\Novik Client\\DigitalPTZ\\%s\\Channel%d",
                    serverName != nullptr ? serverName : "", channelIndex + 1);
    }
    // Playback settings live in a subkey of the live ones.
    if (playback) {
        path += "\\Playback";
    }
    return path;
}

namespace {

// One DWORD value of the record: read with its default, or written.
struct ValueAccess {
    // One functor serves both directions, so reading and writing always use the same names and
    // defaults.
    CRegistryKey& key;
    bool write;
    void operator()(const char* name, int32_t& field, int32_t defaultValue) const
    {
        if (write) {
            key.WriteDWord(name, static_cast<DWORD>(field));
        } else {
            field = static_cast<int32_t>(key.ReadDWord(name, static_cast<DWORD>(defaultValue)));
        }
    }
};

void AccessValues(CDigitalPTZSettings& s, const ValueAccess& value)
{
    // Large enough for the longest generated name, such as DigitalPTZRightDownLeftRightOffset.
    char name[64];
    value("DigitalPTZSourceAngle", s.m_sourceView.angle, 0);
    value("DigitalPTZSourceZoom", s.m_sourceView.zoom, 100);
    value("DigitalPTZSourceUpDownOffset", s.m_sourceView.upDownOffset, 0);
    value("DigitalPTZSourceLeftRightOffset", s.m_sourceView.leftRightOffset, 0);
    value("DigitalPTZSourceZoomWidth", s.m_sourceView.zoomWidth, 0);
    value("DigitalPTZSourceZoomHeight", s.m_sourceView.zoomHeight, 0);
    const bool panorama = s.m_cameraControlType == kPTZControlTypePanorama;
    for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
        DigitalPTZViewValues& view = s.m_subViews[i];
        std::snprintf(name, sizeof(name), "DigitalPTZ%sAngle", kSubViewNames[i]);
        value(name, view.angle, kSubViewDefaultAngles[i]);
        std::snprintf(name, sizeof(name), "DigitalPTZ%sZoom", kSubViewNames[i]);
        value(name, view.zoom, 100);
        std::snprintf(name, sizeof(name), "DigitalPTZ%sUpDownOffset", kSubViewNames[i]);
        // Panorama sub-views have their own defaults and a left/right value. Outside panorama
        // control, left/right is neither read nor written, so it keeps its current value.
        value(name, view.upDownOffset, panorama ? kPanoramaUpDownDefaults[i] : 0);
        if (panorama) {
            std::snprintf(name, sizeof(name), "DigitalPTZ%sLeftRightOffset", kSubViewNames[i]);
            value(name, view.leftRightOffset, 50);
        }
    }
    value("DigitalPTZDisplayMode", s.m_displayMode, kDigitalPTZModeOff);
    // The names are spelled as they are stored; a corrected spelling would stop finding values
    // already saved.
    value("DigitalPTZRoateEnable", s.m_rotateEnable, 0);
    value("DigitalPTZBlankAreaWidth", s.m_blankAreaWidth, 0);
    value("DigitalPTZBlankAreaHeight", s.m_blankAreaHeight, 0);
    value("DigitalPTZCenterlizeEnable", s.m_centerlizeEnable, 1);
    for (int i = 0; i < kDigitalPTZPresetCount; ++i) {
        DigitalPTZPreset& preset = s.m_presets[i];
        const int n = i + 1;
        std::snprintf(name, sizeof(name), "DigitalPTZPreset%dAngle", n);
        value(name, preset.angle, 0);
        std::snprintf(name, sizeof(name), "DigitalPTZPreset%dZoom", n);
        value(name, preset.zoom, 100);
        std::snprintf(name, sizeof(name), "DigitalPTZPreset%dUpDown", n);
        value(name, preset.upDown, 0);
        std::snprintf(name, sizeof(name), "DigitalPTZPreset%dLeftRight", n);
        value(name, preset.leftRight, 0);
        std::snprintf(name, sizeof(name), "DigitalPTZPreset%dZoomWidth", n);
        value(name, preset.zoomWidth, 0);
        std::snprintf(name, sizeof(name), "DigitalPTZPreset%dZoomHeight", n);
        value(name, preset.zoomHeight, 0);
        std::snprintf(name, sizeof(name), "DigitalPTZPreset%dEnable", n);
        value(name, preset.enable, 0);
    }
    value("DigitalPTZSourceLastWidth", s.m_lastFrameWidth, 0);
    value("DigitalPTZSourceLastHeight", s.m_lastFrameHeight, 0);
}

} // namespace

BOOL CDigitalPTZSettings::Load(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback)
{
    // On the recorder, the control type comes from the channel key. No control means plain single
    // mode, without reading the record, and an unsupported type returns TRUE with all fields left
    // as they were.
    if (recorder) {
        CString channelPath;
        channelPath.Format("SOFTWARE\\QRD Tech\\Novik DVR\\Channel%d", channelIndex + 1);
        CRegistryKey channelKey(static_cast<LPCSTR>(channelPath), KEY_READ);
        if (channelKey.GetKey() == nullptr) {
            return FALSE;
        }
        m_cameraControlType = static_cast<int32_t>(channelKey.ReadDWord("CameraControlType", 0));
        if (m_cameraControlType == kPTZControlTypeNone) {
            m_displayMode = kDigitalPTZModeSingle;
            return TRUE;
        }
        if (m_cameraControlType != kPTZControlType37 && m_cameraControlType != kPTZControlTypeStrip &&
            m_cameraControlType != kPTZControlTypePanorama) {
            return TRUE;
        }
    }
    const CString path = GetKeyPath(channelIndex, recorder, serverName, playback);
    CRegistryKey key(static_cast<LPCSTR>(path), KEY_READ);
    if (key.GetKey() == nullptr) {
        // A missing record key gives FALSE, and the fields keep their values.
        return FALSE;
    }
    if (!recorder) {
        // Clients keep the control type inside the record itself, as Save writes it.
        m_cameraControlType = static_cast<int32_t>(key.ReadDWord("CameraControlType", 0));
    }
    AccessValues(*this, ValueAccess{key, false});
    return TRUE;
}

BOOL CDigitalPTZSettings::Save(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback) const
{
    const CString path = GetKeyPath(channelIndex, recorder, serverName, playback);
    CRegistryKey key(static_cast<LPCSTR>(path));
    if (key.GetKey() == nullptr) {
        return FALSE;
    }
    // AccessValues takes a non-const object, so it works on a copy; writing only reads the fields.
    CDigitalPTZSettings copy(*this);
    key.WriteDWord("CameraControlType", static_cast<DWORD>(copy.m_cameraControlType));
    AccessValues(copy, ValueAccess{key, true});
    return TRUE;
}

DWORD CDigitalPTZSettings::ReadQuadViewMode(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback)
{
    const CString path = GetKeyPath(channelIndex, recorder, serverName, playback);
    CRegistryKey key(static_cast<LPCSTR>(path), KEY_READ);
    // Gives 0 when the value or the key is missing, as the default passed here.
    return key.ReadDWord("QuadViewMode", 0);
}

BOOL CDigitalPTZSettings::WriteQuadViewMode(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback,
                                            DWORD mode)
{
    const CString path = GetKeyPath(channelIndex, recorder, serverName, playback);
    CRegistryKey key(static_cast<LPCSTR>(path));
    // TRUE only when the key opened and WriteDWord returned 0.
    return key.GetKey() != nullptr && key.WriteDWord("QuadViewMode", mode) == 0;
}
