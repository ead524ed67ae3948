#include "player/playback/player_preferences.h"

#include "core/registry_key.h"
#include "platform/registry/registry.h"
#include "player/playback/read_only_key.h"

#include <cstdlib>

namespace {

// The recorder's root key: id 2 of the key-path table of CRegistryKey.
constexpr int kRecorderRootKeyId = 2;
constexpr int kExaminedColumns = 10;

CString ColumnValueName(const char* stem, int column, BOOL rawTimeGroup)
{
    CString name;
    name.Format("%s%s%d", stem, rawTimeGroup ? kRawTimeColumnGroup : "", column);
    return name;
}

} // namespace

DWORD GetPlayerSettingInt(LPCSTR name, DWORD defaultValue)
{
    return CReadOnlyKey(HKEY_CURRENT_USER, kPlayerSettingsKey).ReadDWord(name, defaultValue);
}

CString GetPlayerSettingString(LPCSTR name, LPCSTR defaultValue)
{
    return CReadOnlyKey(HKEY_CURRENT_USER, kPlayerSettingsKey).ReadString(name, defaultValue);
}

void SetPlayerSettingInt(LPCSTR name, DWORD value)
{
    CRegistryKey key(kPlayerSettingsKey, KEY_WRITE, HKEY_CURRENT_USER);
    key.WriteDWord(name, value);
}

void SetPlayerSettingString(LPCSTR name, LPCSTR text)
{
    CRegistryKey key(kPlayerSettingsKey, KEY_WRITE, HKEY_CURRENT_USER);
    key.WriteString(name, text ? text : "");
}

DWORD GetOSDEnabled()
{
    return GetPlayerSettingInt("OSDEnabled", 1);
}
void SetOSDEnabled(DWORD on)
{
    SetPlayerSettingInt("OSDEnabled", on);
}
DWORD GetOSDFontSize()
{
    return GetPlayerSettingInt("OSDFontSize", 8);
}
void SetOSDFontSize(DWORD size)
{
    SetPlayerSettingInt("OSDFontSize", size);
}
DWORD GetOSDNumLines()
{
    return GetPlayerSettingInt("OSDNumLines", 8);
}
void SetOSDNumLines(DWORD lines)
{
    SetPlayerSettingInt("OSDNumLines", lines);
}
DWORD GetOSDDwell()
{
    return GetPlayerSettingInt("OSDDwell", kOSDDwellInfinite);
}
void SetOSDDwell(DWORD milliseconds)
{
    SetPlayerSettingInt("OSDDwell", milliseconds);
}

DWORD GetOSDColumnVisible(int column, BOOL rawTimeGroup)
{
    return GetPlayerSettingInt(ColumnValueName("OSDColumnVisible", column, rawTimeGroup), 1);
}

void SetOSDColumnVisible(int column, DWORD visible, BOOL rawTimeGroup)
{
    SetPlayerSettingInt(ColumnValueName("OSDColumnVisible", column, rawTimeGroup), visible);
}

DWORD GetOSDColumnWidth(int column, DWORD defaultWidth, BOOL rawTimeGroup)
{
    return GetPlayerSettingInt(ColumnValueName("OSDColumnWidth", column, rawTimeGroup), defaultWidth);
}

void SetOSDColumnWidth(int column, DWORD width, BOOL rawTimeGroup)
{
    SetPlayerSettingInt(ColumnValueName("OSDColumnWidth", column, rawTimeGroup), width);
}

DWORD GetCFGFileSettings()
{
    return GetPlayerSettingInt("CFGFileSettings", 0);
}
void SetCFGFileSettings(DWORD fromSideFile)
{
    SetPlayerSettingInt("CFGFileSettings", fromSideFile);
}
CString GetLastOpenFolder()
{
    return GetPlayerSettingString("LastOpenFolder", "");
}
void SetLastOpenFolder(LPCSTR folder)
{
    SetPlayerSettingString("LastOpenFolder", folder);
}
DWORD GetRealTimeAuthEnabled()
{
    return GetPlayerSettingInt("RealTimeAuthEnabled", 1);
}
void SetRealTimeAuthEnabled(DWORD on)
{
    SetPlayerSettingInt("RealTimeAuthEnabled", on);
}
DWORD GetDirectDrawEnabled()
{
    return GetPlayerSettingInt("DirectDrawEnabled", 1);
}
void SetDirectDrawEnabled(DWORD on)
{
    SetPlayerSettingInt("DirectDrawEnabled", on);
}
DWORD GetMotionTrackEnabled()
{
    return GetPlayerSettingInt("MotionTrackEnabled", 0);
}
void SetMotionTrackEnabled(DWORD on)
{
    SetPlayerSettingInt("MotionTrackEnabled", on);
}
DWORD GetDefaultSynchronizedPlayback()
{
    return GetPlayerSettingInt("DefaultSynchronizedPlayback", 1);
}
void SetDefaultSynchronizedPlayback(DWORD on)
{
    SetPlayerSettingInt("DefaultSynchronizedPlayback", on);
}
DWORD GetMaxFullFPSMultiscreenChannels()
{
    return GetPlayerSettingInt("MaxFullFPSMultiscreenChannels", 1);
}
void SetMaxFullFPSMultiscreenChannels(DWORD channels)
{
    SetPlayerSettingInt("MaxFullFPSMultiscreenChannels", channels);
}
DWORD GetAllowStaleMode()
{
    return GetPlayerSettingInt("AllowStaleMode", 1);
}
CString GetAudioAlignmentMilliSec()
{
    return GetPlayerSettingString("AudioAlignmentMilliSec", "0");
}
void SetAudioAlignmentMilliSec(LPCSTR milliseconds)
{
    SetPlayerSettingString("AudioAlignmentMilliSec", milliseconds);
}

LONG GetAudioAlignmentMs()
{
    return static_cast<LONG>(std::atol(GetAudioAlignmentMilliSec().GetString()));
}

BOOL IsKioskModeEnabled()
{
    const NString path = CRegistryKey::GetKeyPath(kRecorderRootKeyId);
    return CReadOnlyKey(HKEY_LOCAL_MACHINE, path.GetString()).ReadDWord("KioskModeEnabled", 0) != 0;
}

BOOL HasStoredOSDColumnSettings(BOOL rawTimeGroup)
{
    for (int column = 0; column < kExaminedColumns; ++column) {
        if (GetPlayerSettingInt(ColumnValueName("OSDColumnVisible", column, rawTimeGroup), 100) != 100) {
            return TRUE;
        }
    }
    return FALSE;
}

void ResetOSDColumnSettings()
{
    CRegistryKey key(kPlayerSettingsKey, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
    for (int column = 0; column < kExaminedColumns; ++column) {
        key.DeleteValue(ColumnValueName("OSDColumnVisible", column, FALSE));
        key.DeleteValue(ColumnValueName("OSDColumnWidth", column, FALSE));
    }
    key.DeleteValue("CFGFileSettings");
}
