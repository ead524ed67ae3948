// The player's preferences: values of one key of the current user, "SOFTWARE\QRD Tech\Reelo
// Player", and one value of the recorder's machine key ("KioskModeEnabled").
//
// Every accessor opens the key for its one access and closes it again; nothing is cached. A key or
// value that cannot be opened or read gives the default; a failed write is ignored. Reads open the
// key with read access only, writes with write access, deletions with full access.
//
// Column values are named "OSDColumnVisible%s%d" and "OSDColumnWidth%s%d": %s is the column group
// word ("Quillon" for a source whose point-of-sale times are shown as stored, else empty) and %d the
// column index from 0, so that the two kinds of point-of-sale data keep separate column settings.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

// The player's key under HKEY_CURRENT_USER.
inline constexpr const char* kPlayerSettingsKey = "SOFTWARE\\QRD Tech\\Reelo Player";
// The longest text a string preference keeps.
inline constexpr int kPlayerSettingMaxChars = 260;
// The column group word of sources whose point-of-sale times are shown as stored.
inline constexpr const char* kRawTimeColumnGroup = "Quillon";
// "OSDDwell" without a limit.
inline constexpr DWORD kOSDDwellInfinite = 2147483647;

// ---- Generic accessors ----

DWORD GetPlayerSettingInt(LPCSTR name, DWORD defaultValue);
// At most kPlayerSettingMaxChars characters, or the default.
CString GetPlayerSettingString(LPCSTR name, LPCSTR defaultValue);
void SetPlayerSettingInt(LPCSTR name, DWORD value);
void SetPlayerSettingString(LPCSTR name, LPCSTR text);

// ---- Named accessors (the getters' defaults in brackets) ----

DWORD GetOSDEnabled(); // 1
void SetOSDEnabled(DWORD on);
DWORD GetOSDFontSize(); // 8
void SetOSDFontSize(DWORD size);
DWORD GetOSDNumLines(); // 8
void SetOSDNumLines(DWORD lines);
DWORD GetOSDDwell(); // 2147483647 (kOSDDwellInfinite)
void SetOSDDwell(DWORD milliseconds);
// "OSDColumnVisible<group><column>" (1); the group is "Quillon" when rawTimeGroup is set.
DWORD GetOSDColumnVisible(int column, BOOL rawTimeGroup);
void SetOSDColumnVisible(int column, DWORD visible, BOOL rawTimeGroup);
// "OSDColumnWidth<group><column>" (the caller's default).
DWORD GetOSDColumnWidth(int column, DWORD defaultWidth, BOOL rawTimeGroup);
void SetOSDColumnWidth(int column, DWORD width, BOOL rawTimeGroup);
DWORD GetCFGFileSettings(); // 0
void SetCFGFileSettings(DWORD fromSideFile);
CString GetLastOpenFolder(); // ""
void SetLastOpenFolder(LPCSTR folder);
DWORD GetRealTimeAuthEnabled(); // 1
void SetRealTimeAuthEnabled(DWORD on);
DWORD GetDirectDrawEnabled(); // 1
void SetDirectDrawEnabled(DWORD on);
DWORD GetMotionTrackEnabled(); // 0
void SetMotionTrackEnabled(DWORD on);
DWORD GetDefaultSynchronizedPlayback(); // 1
void SetDefaultSynchronizedPlayback(DWORD on);
DWORD GetMaxFullFPSMultiscreenChannels(); // 1
void SetMaxFullFPSMultiscreenChannels(DWORD channels);
DWORD GetAllowStaleMode();           // 1; the player never writes it
CString GetAudioAlignmentMilliSec(); // "0"
void SetAudioAlignmentMilliSec(LPCSTR milliseconds);
// The alignment as a number of milliseconds (the stored text as atol reads it).
LONG GetAudioAlignmentMs();

// "KioskModeEnabled" of the recorder's machine key (0). Read with read access only, so that kiosk
// mode holds for an operator who may not change the machine's settings.
BOOL IsKioskModeEnabled();

// True when, for any column 0..9 of the group, "OSDColumnVisible" reads as something other than 100
// with 100 as the default: a stored 100 therefore counts as not stored.
BOOL HasStoredOSDColumnSettings(BOOL rawTimeGroup);
// Deletes "OSDColumnVisible%d" and "OSDColumnWidth%d" of columns 0..9 without a group word, and
// "CFGFileSettings".
void ResetOSDColumnSettings();
