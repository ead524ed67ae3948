/*
 * Holds the main window's keyboard table and small pure rules for the marker button, Go To Frame,
 * wheel zoom and full-rate playback. MainWindowKeys exposes the same table that
 * CreateMainWindowAccelerators turns into a Win32 accelerator table, so the two cannot drift
 * apart.
 */
#include "player/main_window_commands.h"

#include "player/player_resources.h"

#include <array>
#include <vector>

namespace {

constexpr BYTE kCtrl = FVIRTKEY | FCONTROL;
constexpr BYTE kCtrlShift = FVIRTKEY | FCONTROL | FSHIFT;

// Each entry is the ACCEL flags, the virtual key and the command id, in that order.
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
    {FVIRTKEY | FALT, VK_RETURN, 32802},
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
        // ACCEL holds a WORD, so every command id in the table must fit in 16 bits.
        entry.cmd = static_cast<WORD>(key.command);
        table.push_back(entry);
    }
    // The returned handle belongs to the caller, who releases it with DestroyAcceleratorTable.
    return CreateAcceleratorTableA(table.data(), static_cast<int>(table.size()));
}

int NextMarkerAction(LONG startMark, LONG endMark)
{
    // Marks below 0 are unset. Example: startMark 10 and endMark -1 give 2, and startMark -1 gives
    // 1. Any endMark of 0 or more gives 0, whatever the start.
    if (endMark >= 0) {
        return 0;
    }
    return startMark < 0 ? 1 : 2;
}

TextId MarkerNextText(int lastAction)
{
    // The tip names what the next press does after the given action, so action 1 leads to the
    // end-range tip.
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
    // The icon ids follow the same three cases as MarkerNextText.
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
    // The tab makes the menu show Ctrl+M as the item's shortcut text.
    return std::string(static_cast<LPCSTR>(LoadLangStringDefault(TextId::Marker))) + " -> " +
           static_cast<LPCSTR>(LoadLangStringDefault(MarkerNextText(lastAction))) + "\tCtrl+M";
}

bool GotoFrameInRange(long long number, LONG frameCount)
{
    // Frame numbers typed by the operator are 1-based. The long long argument lets an oversized
    // entry be rejected instead of wrapping into range.
    return number >= 1 && number <= frameCount;
}

int WheelZoomLevel(int level, bool towardsUser)
{
    // Example: at kMaxWheelZoom, a step towards the user stays at kMaxWheelZoom.
    const int next = towardsUser ? level + 1 : level - 1;
    if (next < kMinWheelZoom) {
        return kMinWheelZoom;
    }
    return next > kMaxWheelZoom ? kMaxWheelZoom : next;
}

FullRatePlan PlanFullRate(int limit, int feedCount, bool currentAlone)
{
    // Example: limit 4 with 6 feeds, not shown alone, gives {true, 1}; at 4 feeds, or with the
    // current feed alone, the result is {false, 30}.
    const bool limited = feedCount > limit && !currentAlone;
    return FullRatePlan{limited, limited ? 1 : 30};
}
