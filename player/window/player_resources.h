// Resource ids of the player's main window: the dialog, its controls and the commands of its menu.
#pragma once

#include "platform/win32/win_types.h"

#include <array>

// The product caption of the main window's title and message boxes.
inline constexpr char kPlayerProductCaption[] = "Korvane Inc. NOVIK ReeloPlayer - NOVIK ReeloPlayer";

// The dialog template of the main window and the resource of its menu bar.
inline constexpr UINT IDD_PLAYER_DIALOG = 102;
inline constexpr UINT IDR_MAINMENU = 132;

// Controls.
inline constexpr UINT IDC_START = 1000;
// The control ids are not one run, and 1000 to 1076 leaves gaps, so a new id must be checked
// against the whole list and the per-slot arrays below.
inline constexpr UINT IDC_WINDOW_STATUS = 1006;
inline constexpr UINT IDC_STEP_BACK = 1007;
inline constexpr UINT IDC_STEP_FORWARD = 1008;
inline constexpr UINT IDC_SHUTTLE_BACK = 1014;
inline constexpr UINT IDC_EXPORT = 1015;
inline constexpr UINT IDC_REWIND_FIRST = 1016;
inline constexpr UINT IDC_FORWARD_END = 1017;
inline constexpr UINT IDC_AUTHENTICATE = 1018;
inline constexpr UINT IDC_MARKERS = 1019;
inline constexpr UINT IDC_STOP = 1020;
inline constexpr UINT IDC_GOTO = 1021;
inline constexpr UINT IDC_FRAME_NUMBER = 1022;
inline constexpr UINT IDC_FEED_FRAME = 1023;
inline constexpr UINT IDC_FULL_SCREEN = 1024;
inline constexpr UINT IDC_PRINT = 1025;
inline constexpr UINT IDC_SHUTTLE_FORWARD = 1026;
inline constexpr UINT IDC_STOP_LOADING = 1037;
inline constexpr UINT IDC_ANALYTICS = 1038;
inline constexpr UINT IDC_ZOOM = 1055;
inline constexpr UINT IDC_ROTATE_ANTICLOCKWISE = 1063;
inline constexpr UINT IDC_ROTATE_CLOCKWISE = 1064;
inline constexpr UINT IDC_SYNC = 1076;
inline constexpr UINT IDC_POS_SEARCH = 1077;

// Per-slot controls, by slot.
inline constexpr std::array<UINT, 5> kChannelButtonIds = {1027, 1028, 1029, 1030, 1031};
// Slot i's controls sit at index i of each array. For example, slot 4 has slider 1042, status text
// 1048, video window 1005 and loading bar 1122. Only the loading bars are consecutive, so the
// others must be looked up, not computed.
inline constexpr std::array<UINT, 16> kSliderIds = {1009, 1010, 1011, 1012, 1042, 1043, 1044, 1045,
                                                    1046, 1059, 1060, 1061, 1062, 1065, 1067, 1068};
inline constexpr std::array<UINT, 16> kStatusTextIds = {1032, 1033, 1034, 1035, 1048, 1049, 1050, 1051,
                                                        1052, 1069, 1070, 1071, 1072, 1073, 1074, 1075};
inline constexpr std::array<UINT, 16> kVideoWindowIds = {1001, 1002, 1003, 1004, 1005, 1013, 1036, 1039,
                                                         1040, 1041, 1047, 1053, 1054, 1056, 1057, 1058};
// Here kLoadingBarIds[i] is 1118 + i for each of the sixteen slots.
inline constexpr std::array<UINT, 16> kLoadingBarIds = {1118, 1119, 1120, 1121, 1122, 1123, 1124, 1125,
                                                        1126, 1127, 1128, 1129, 1130, 1131, 1132, 1133};

// Menu commands.
inline constexpr UINT ID_FILE_OPEN = 32771;
inline constexpr UINT ID_HELP_ABOUT = 32772;
inline constexpr UINT ID_FILE_EXIT = 32773;
inline constexpr UINT ID_FPS_RECORDING = 32779;
inline constexpr UINT ID_FPS_USER = 32780;
inline constexpr UINT ID_REALTIME_AUTH = 32782;
inline constexpr UINT ID_USE_VGA_ACCELERATION = 32790;
inline constexpr UINT ID_REWIND_FRAME = 32791;
inline constexpr UINT ID_FORWARD_FRAME = 32792;
inline constexpr UINT ID_EXPORT_BMP_FULL = 32793;
inline constexpr UINT ID_EXPORT_JPG_FULL = 32794;
inline constexpr UINT ID_EXPORT_AVI = 32795;
inline constexpr UINT ID_VISUAL_TRACKING = 32798;
inline constexpr UINT ID_VISUAL_TRACKING_SETTINGS = 32800;
inline constexpr UINT ID_FIELD_FULL = 32809;
inline constexpr UINT ID_FIELD_A = 32810;
inline constexpr UINT ID_FIELD_B = 32811;
inline constexpr UINT ID_AUDIO_SILENT = 32816;
// Channel n is ID_AUDIO_CHANNEL_1 + n - 1, so channel 16 is 32832, just below ID_EXPORT_AUDIO.
inline constexpr UINT ID_AUDIO_CHANNEL_1 = 32817; // channels 1..16: 32817..32832
inline constexpr UINT ID_EXPORT_AUDIO = 32833;
inline constexpr UINT ID_EXPORT_AUTHENTIC = 32834;
inline constexpr UINT ID_TOGGLE_OSD = 32838;
// The three Data runs are five commands each and follow one another. For example, 32842 is the
// third line count, 15, and 32847 is font size 10.
inline constexpr UINT ID_LINES_FIRST = 32840;     // 1, 8, 15, 25, 50
inline constexpr UINT ID_FONT_SIZE_FIRST = 32845; // 6, 8, 10, 12, 14
inline constexpr UINT ID_DWELL_FIRST = 32850;     // 2, 5, 10, 20 s, infinite
// The dwell run's fifth command, ID_DWELL_FIRST + 4.
inline constexpr UINT ID_DWELL_INFINITE = 32854;
inline constexpr UINT ID_EXPORT_FILE_STREAM = 32855;
inline constexpr UINT ID_DATA_POS_EXPORT = 32868;
inline constexpr UINT ID_FILE_ADD = 32869;
inline constexpr UINT ID_FILE_OPEN_FOLDER = 32870;
inline constexpr UINT ID_FILE_ADD_FOLDER = 32871;
inline constexpr UINT ID_FILE_CLOSE_ALL = 32872;
inline constexpr UINT ID_SYNC_ALL = 32873;
inline constexpr UINT ID_UNSYNC_ALL = 32874;
inline constexpr UINT ID_SYNC_AND_SET_TIMESTAMP = 32875;
inline constexpr UINT ID_UNSYNC_PLAYBACK = 32876;
inline constexpr UINT ID_SYNC_THIS_PLAYBACK = 32877;
inline constexpr UINT ID_EXPORT_BMP_CURRENT = 32878;
inline constexpr UINT ID_EXPORT_JPG_CURRENT = 32879;
inline constexpr UINT ID_360_PANORAMA = 32880;
inline constexpr UINT ID_360_SOURCE_ROTATE = 32881;
inline constexpr UINT ID_360_SOURCE_NO_ROTATE = 32882;
inline constexpr UINT ID_360_VIEW_AND_SOURCE = 32884;
inline constexpr UINT ID_DEFAULT_SYNC = 32885;
inline constexpr UINT ID_DATA_POS_SEARCH = 32887;
inline constexpr UINT ID_FILE_CLOSE = 32889;
// 32906 to 32913 belong to kShuttleSpeedFirstCommand's range, so the next free command is 32914.
inline constexpr UINT ID_MAX_FULL_FPS_FIRST = 32890; // "1".."16": 32890..32905
// 32906..32913 are the shuttle buttons' speed menu (shuttle_button.h).
inline constexpr UINT ID_AUDIO_ALIGNMENT = 32914;
// It lies apart from the control ids (1000 to 1133) and the menu commands (32771 and up).
inline constexpr UINT ID_COLUMN_FIRST = 2000;

// Top-level menu positions.
enum MainMenuPosition : UINT {
    // These are zero-based positions in the order of the menu bar, so a top-level menu added or
    // moved in IDR_MAINMENU shifts every later value.
    kMenuFile = 0,
    kMenuVideo = 1,
    kMenuFps = 2,
    kMenu360 = 3,
    kMenuChannel = 4,
    kMenuAudio = 5,
    kMenuData = 6,
    kMenuSync = 7,
    kMenuHelp = 8,
};
// The Export popup's position within Video.
inline constexpr UINT kVideoExportPosition = 7;
