/*
 * Holds the main window's key table and the small rules its command handlers use: the range-marker
 * cycle with its texts and icons, Goto bounds, wheel zoom steps, the full-rate plan, digital zoom
 * levels and the slider clamp. The key table is a fixed array that MainWindowKeys exposes as a
 * span and CreateMainWindowAccelerators turns into a Win32 accelerator table. NextMarkerAction
 * picks the marker action from the feed's marks, and the action just done is then passed to
 * MarkerNextText, MarkerNextIcon and MarkerMenuText. BuildZoomLevels produces the levels that
 * ZoomRectAround reads.
 */
#include "player/window/main_window_commands.h"

#include "player/window/player_resources.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr BYTE kCtrl = FVIRTKEY | FCONTROL;
constexpr BYTE kCtrlShift = FVIRTKEY | FCONTROL | FSHIFT;

// The array's size must equal the number of entries, and their order is the order MainWindowKeys
// returns.
constexpr std::array<MainWindowKey, 24> kKeys = {{
    {kCtrl, '1', 1027},
    {kCtrl, '2', 1028},
    {kCtrl, '3', 1029},
    {kCtrl, '4', 1030},
    {kCtrl, '5', 1031},
    {kCtrlShift, '1', ID_FIELD_A},
    {kCtrlShift, '2', ID_FIELD_B},
    {kCtrlShift, 'F', ID_FIELD_FULL},
    {kCtrl, 'A', IDC_AUTHENTICATE},
    {kCtrl, 'F', IDC_FULL_SCREEN},
    {FVIRTKEY | FALT, VK_RETURN, kFullScreenKeyCommand},
    {kCtrl, 'L', ID_FILE_OPEN_FOLDER},
    {kCtrlShift, 'L', ID_FILE_ADD_FOLDER},
    {kCtrl, 'M', IDC_MARKERS},
    {kCtrl, 'O', ID_FILE_OPEN},
    {kCtrlShift, 'O', ID_FILE_ADD},
    {kCtrl, 'P', IDC_START},
    {kCtrl, 'S', IDC_STOP},
    {kCtrl, 'T', ID_VISUAL_TRACKING},
    {FVIRTKEY, VK_HOME, IDC_REWIND_FIRST},
    {FVIRTKEY, VK_END, IDC_FORWARD_END},
    {kCtrl, 'W', ID_FILE_CLOSE},
    {kCtrlShift, 'W', ID_FILE_CLOSE_ALL},
    {kCtrl, 'X', ID_FILE_EXIT},
}};

} // namespace

std::span<const MainWindowKey> MainWindowKeys()
{
    return kKeys;
}

HACCEL CreateMainWindowAccelerators()
{
    std::vector<ACCEL> table;
    table.reserve(kKeys.size());
    for (const MainWindowKey& key : kKeys) {
        ACCEL entry{};
        entry.fVirt = key.flags;
        entry.key = key.key;
        // ACCEL::cmd holds a WORD, so each command id is narrowed to 16 bits.
        entry.cmd = static_cast<WORD>(key.command);
        table.push_back(entry);
    }
    // Returns null when CreateAcceleratorTableA fails.
    return CreateAcceleratorTableA(table.data(), static_cast<int>(table.size()));
}

int NextMarkerAction(LONG startMark, LONG endMark)
{
    // An end mark means a full range exists, so the next action clears both marks. Without an end
    // mark, a missing start (-1) means "set the start", else "set the end". Example: start 10, end
    // -1 gives 2.
    if (endMark >= 0) {
        return 0;
    }
    return startMark < 0 ? 1 : 2;
}

TextId MarkerNextText(int lastAction)
{
    // The text describes the action after lastAction: after setting the start (1) comes the end,
    // after setting the end (2) comes clearing, and after clearing or any other value comes the
    // start.
    switch (lastAction) {
    case 1:
        return TextId::EndRangeTip;
    case 2:
        return TextId::ClearRangeTip;
    default:
        return TextId::StartRangeTip;
    }
}

int MarkerNextIcon(int lastAction)
{
    // Follows the same cycle as MarkerNextText. The default 184 is the markers button's starting
    // icon in the button icon table.
    switch (lastAction) {
    case 1:
        return 185;
    case 2:
        return 183;
    default:
        return 184;
    }
}

std::string MarkerMenuText(int lastAction)
{
    // Example: lastAction 1 gives the Marker text, " -> ", the end-range tip, then a tab before
    // Ctrl+M, which Win32 menus show as the right-aligned shortcut.
    return std::string(static_cast<LPCSTR>(LoadLangStringDefault(TextId::Marker))) + " -> " +
           static_cast<LPCSTR>(LoadLangStringDefault(MarkerNextText(lastAction))) + "\tCtrl+M";
}

bool GotoFrameInRange(long long number, LONG frameCount)
{
    // Taking a long long lets a long typed number compare without overflow. Because numbering is
    // 1-based, both 0 and frameCount + 1 are rejected.
    return number >= 1 && number <= frameCount;
}

int WheelZoomLevel(int level, bool towardsUser)
{
    // Example: level 100 towards the user gives 101, clamped to 100; level 1 away from the user
    // gives 0, clamped to 1.
    const int next = towardsUser ? level + 1 : level - 1;
    if (next < kMinWheelZoom) {
        return kMinWheelZoom;
    }
    return next > kMaxWheelZoom ? kMaxWheelZoom : next;
}

FullRatePlan PlanFullRate(int limit, int feedCount, bool currentAlone)
{
    // Equal counts keep the full rate: a limit of 8 with 8 feeds gives keyFramesOnly false and a
    // repeat rate of 30.
    const bool limited = feedCount > limit && !currentAlone;
    return FullRatePlan{limited, limited ? 1 : 30};
}

ZoomLevels BuildZoomLevels(int windowWidth, int windowHeight, int pictureWidth, int pictureHeight,
                           std::span<const double> table, double inUse)
{
    ZoomLevels levels;
    // Level 0 is always 1.0, so degenerate sizes still return one level with current 0.
    levels.factors.push_back(1.0);
    if (pictureWidth <= 0 || windowWidth <= 0 || windowHeight <= 0) {
        return levels;
    }
    double width = pictureWidth;
    // A window relatively wider than the picture: the picture is widened to the window's aspect.
    if (pictureHeight > 0 &&
        static_cast<double>(windowWidth) * pictureHeight > static_cast<double>(pictureWidth) * windowHeight) {
        width = static_cast<double>(pictureHeight) * windowWidth / windowHeight;
    }
    // Example: window 1600x900, picture 800x600. Since 1600*600 > 800*900, width becomes
    // 600*1600/900 ≈ 1066.7, so scale is 1.5.
    const double scale = windowWidth / width;
    size_t first = table.size();
    for (size_t i = 0; i < table.size(); ++i) {
        // Entries no more than 10% above the fitted scale are skipped. Each kept entry is divided
        // by scale to give a factor relative to the fitted picture. Example: scale 1.5 with table
        // {1, 2, 4} keeps 2 and 4, giving factors {1.0, 1.33, 2.67}.
        if (table[i] > 1.1 * scale) {
            first = i;
            break;
        }
    }
    for (size_t i = first; i < table.size(); ++i) {
        levels.factors.push_back(table[i] / scale);
    }
    // Current ends at the last level not above inUse. If inUse is below 1.0, current stays 0.
    for (size_t i = 0; i < levels.factors.size(); ++i) {
        if (levels.factors[i] <= inUse) {
            levels.current = static_cast<int>(i);
        }
    }
    return levels;
}

RECT ZoomRectAround(POINT cursor, int windowWidth, int windowHeight, const ZoomLevels& levels)
{
    const size_t current = static_cast<size_t>(levels.current);
    double ratio = 1.0;
    // At the last level, or when the next factor is not positive, ratio stays 1 and the rectangle
    // is the whole window. Example: factors {1, 2} at level 0 in an 800x600 window give a 400x300
    // rectangle.
    if (current + 1 < levels.factors.size() && levels.factors[current + 1] > 0.0) {
        ratio = levels.factors[current] / levels.factors[current + 1];
    }
    const LONG width = static_cast<LONG>(windowWidth * ratio);
    const LONG height = static_cast<LONG>(windowHeight * ratio);
    LONG left = cursor.x - width / 2;
    LONG top = cursor.y - height / 2;
    // Clamping first against the window size minus the rectangle size and then against 0 keeps the
    // rectangle inside the window. Example: a cursor at (10, 10) gives left 0 and top 0.
    left = std::max<LONG>(0, std::min<LONG>(left, windowWidth - width));
    top = std::max<LONG>(0, std::min<LONG>(top, windowHeight - height));
    return RECT{left, top, left + width, top + height};
}

LONG ClampControlBarPosition(LONG position, bool hasFeed, LONG rangeStart, LONG rangeEnd, LONG sliderMax)
{
    // The upper bound is applied first, so if low exceeds high the result is low.
    const LONG low = hasFeed ? rangeStart : 0;
    const LONG high = hasFeed ? rangeEnd : sliderMax;
    if (position > high) {
        position = high;
    }
    return position < low ? low : position;
}
