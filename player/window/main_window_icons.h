// The icons of the main window: its own icon and the icon each button shows.
#pragma once

#include "player/window/player_resources.h"

#include <array>

inline constexpr UINT kMainWindowIcon = 128;
inline constexpr UINT kSyncLinkedIcon = 226;
inline constexpr UINT kSyncUnlinkedIcon = 227;

struct ButtonIcon {
    UINT control;
    UINT icon;
};

// The buttons that show an icon in place of their caption from the start. The sync button's icon
// follows the current feed (SyncIconId); the markers button's follows the next range action.
inline constexpr std::array<ButtonIcon, 19> kMainWindowButtonIcons = {{
    {IDC_ZOOM, 193},
    {IDC_START, 139},
    {IDC_STOP, 150},
    {IDC_ANALYTICS, 198},
    {IDC_EXPORT, 154},
    {IDC_PRINT, 166},
    {IDC_REWIND_FIRST, 151},
    {IDC_FORWARD_END, 152},
    {IDC_AUTHENTICATE, 165},
    {IDC_FULL_SCREEN, 161},
    {IDC_MARKERS, 184},
    {IDC_ROTATE_ANTICLOCKWISE, 201},
    {IDC_ROTATE_CLOCKWISE, 202},
    {IDC_POS_SEARCH, 230},
    {1027, 168},
    {1028, 169},
    {1029, 170},
    {1030, 171},
    {1031, 172},
}};
