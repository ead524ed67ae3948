/*
 * Reads and writes the player's settings as values under the player settings key of the current
 * user. Each fixed preference pairs a value name with the default its getter returns when no value
 * is stored. Reads open the key through CReadOnlyKey and writes open a CRegistryKey with write
 * access, both afresh on every call, so a value set is seen by the next get. Per-column OSD
 * settings use names built from a stem, an optional raw-time group text and the column number.
 * Kiosk mode alone is read from a machine-wide key rather than the user's.
 */
#include "player/playback/player_preferences.h"

#include "core/registry_key.h"
#include "platform/registry/registry.h"
#include "player/playback/read_only_key.h"

#include <cstdlib>

namespace {

// The recorder's root key: id 2 of the key-path table of CRegistryKey.
constexpr int kRecorderRootKeyId = 2;
// Only columns 0 to 9 are probed by HasStoredOSDColumnSettings and cleared by
// ResetOSDColumnSettings.
constexpr int kExaminedColumns = 10;

// Builds a per-column value name: stem "OSDColumnWidth", column 3 and rawTimeGroup FALSE give
// "OSDColumnWidth3"; with TRUE, the text of kRawTimeColumnGroup goes between the stem and the
// number, so the two groups are stored under separate names.
CString ColumnValueName(const char* stem, int column, BOOL rawTimeGroup)
{
    CString name;
    name.Format("%s%s%d", stem, rawTimeGroup ? kRawTimeColumnGroup : "", column);
    return name;
}

// The preferences of a fixed value name: the name and the default its getter gives.
template <typename Default> struct Preference {
    LPCSTR name;
    Default defaultValue;
};
using IntPreference = Preference<DWORD>;
using StringPreference = Preference<LPCSTR>;

constexpr IntPreference kOSDEnabledPreference{"OSDEnabled", 1};
constexpr IntPreference kOSDFontSizePreference{"OSDFontSize", 8};
constexpr IntPreference kOSDNumLinesPreference{"OSDNumLines", 8};
constexpr IntPreference kOSDDwellPreference{"OSDDwell", kOSDDwellInfinite};
constexpr IntPreference kCFGFileSettingsPreference{"CFGFileSettings", 0};
constexpr IntPreference kRealTimeAuthEnabledPreference{"RealTimeAuthEnabled", 1};
constexpr IntPreference kDirectDrawEnabledPreference{"DirectDrawEnabled", 1};
constexpr IntPreference kMotionTrackEnabledPreference{"MotionTrackEnabled", 0};
constexpr IntPreference kDefaultSynchronizedPlaybackPreference{"DefaultSynchronizedPlayback", 1};
constexpr IntPreference kMaxFullFPSMultiscreenChannelsPreference{"MaxFullFPSMultiscreenChannels", 1};
constexpr IntPreference kAllowStaleModePreference{"AllowStaleMode", 1};
constexpr StringPreference kLastOpenFolderPreference{"LastOpenFolder", ""};
// Kept as text; GetAudioAlignmentMs turns it into a number of milliseconds.
constexpr StringPreference kAudioAlignmentMilliSecPreference{"AudioAlignmentMilliSec", "0"};

DWORD ReadPreference(const IntPreference& preference)
{
    return GetPlayerSettingInt(preference.name, preference.defaultValue);
}

CString ReadPreference(const StringPreference& preference)
{
    return GetPlayerSettingString(preference.name, preference.defaultValue);
}

void WritePreference(const IntPreference& preference, DWORD value)
{
    SetPlayerSettingInt(preference.name, value);
}

void WritePreference(const StringPreference& preference, LPCSTR text)
{
    SetPlayerSettingString(preference.name, text);
}

} // namespace

DWORD GetPlayerSettingInt(LPCSTR name, DWORD defaultValue)
{
    // The default comes back whenever the value is absent, so a getter never tells a stored
    // default from a missing one.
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
    // A null text is written as an empty string rather than passed on.
    key.WriteString(name, text ? text : "");
}

DWORD GetOSDEnabled()
{
    return ReadPreference(kOSDEnabledPreference);
}
void SetOSDEnabled(DWORD on)
{
    WritePreference(kOSDEnabledPreference, on);
}
DWORD GetOSDFontSize()
{
    return ReadPreference(kOSDFontSizePreference);
}
void SetOSDFontSize(DWORD size)
{
    WritePreference(kOSDFontSizePreference, size);
}
DWORD GetOSDNumLines()
{
    return ReadPreference(kOSDNumLinesPreference);
}
void SetOSDNumLines(DWORD lines)
{
    WritePreference(kOSDNumLinesPreference, lines);
}
DWORD GetOSDDwell()
{
    return ReadPreference(kOSDDwellPreference);
}
void SetOSDDwell(DWORD milliseconds)
{
    WritePreference(kOSDDwellPreference, milliseconds);
}

DWORD GetOSDColumnVisible(int column, BOOL rawTimeGroup)
{
    // A column with no stored value counts as visible (1).
    return GetPlayerSettingInt(ColumnValueName("OSDColumnVisible", column, rawTimeGroup), 1);
}

void SetOSDColumnVisible(int column, DWORD visible, BOOL rawTimeGroup)
{
    SetPlayerSettingInt(ColumnValueName("OSDColumnVisible", column, rawTimeGroup), visible);
}

DWORD GetOSDColumnWidth(int column, DWORD defaultWidth, BOOL rawTimeGroup)
{
    // The caller supplies the width default, since it differs by column.
    return GetPlayerSettingInt(ColumnValueName("OSDColumnWidth", column, rawTimeGroup), defaultWidth);
}

void SetOSDColumnWidth(int column, DWORD width, BOOL rawTimeGroup)
{
    SetPlayerSettingInt(ColumnValueName("OSDColumnWidth", column, rawTimeGroup), width);
}

DWORD GetCFGFileSettings()
{
    return ReadPreference(kCFGFileSettingsPreference);
}
void SetCFGFileSettings(DWORD fromSideFile)
{
    WritePreference(kCFGFileSettingsPreference, fromSideFile);
}
CString GetLastOpenFolder()
{
    return ReadPreference(kLastOpenFolderPreference);
}
void SetLastOpenFolder(LPCSTR folder)
{
    WritePreference(kLastOpenFolderPreference, folder);
}
DWORD GetRealTimeAuthEnabled()
{
    return ReadPreference(kRealTimeAuthEnabledPreference);
}
void SetRealTimeAuthEnabled(DWORD on)
{
    WritePreference(kRealTimeAuthEnabledPreference, on);
}
DWORD GetDirectDrawEnabled()
{
    return ReadPreference(kDirectDrawEnabledPreference);
}
void SetDirectDrawEnabled(DWORD on)
{
    WritePreference(kDirectDrawEnabledPreference, on);
}
DWORD GetMotionTrackEnabled()
{
    return ReadPreference(kMotionTrackEnabledPreference);
}
void SetMotionTrackEnabled(DWORD on)
{
    WritePreference(kMotionTrackEnabledPreference, on);
}
DWORD GetDefaultSynchronizedPlayback()
{
    return ReadPreference(kDefaultSynchronizedPlaybackPreference);
}
void SetDefaultSynchronizedPlayback(DWORD on)
{
    WritePreference(kDefaultSynchronizedPlaybackPreference, on);
}
DWORD GetMaxFullFPSMultiscreenChannels()
{
    return ReadPreference(kMaxFullFPSMultiscreenChannelsPreference);
}
void SetMaxFullFPSMultiscreenChannels(DWORD channels)
{
    WritePreference(kMaxFullFPSMultiscreenChannelsPreference, channels);
}
DWORD GetAllowStaleMode()
{
    return ReadPreference(kAllowStaleModePreference);
}
CString GetAudioAlignmentMilliSec()
{
    return ReadPreference(kAudioAlignmentMilliSecPreference);
}
void SetAudioAlignmentMilliSec(LPCSTR milliseconds)
{
    WritePreference(kAudioAlignmentMilliSecPreference, milliseconds);
}

LONG GetAudioAlignmentMs()
{
    // atol reads leading digits with an optional sign: "-40" gives -40, "25ms" gives 25, and text
    // with no leading number gives 0.
    return static_cast<LONG>(std::atol(GetAudioAlignmentMilliSec().GetString()));
}

BOOL IsKioskModeEnabled()
{
    // The key path comes from CRegistryKey's table under HKEY_LOCAL_MACHINE; with no
    // KioskModeEnabled value the read yields 0 and the result is FALSE.
    const NString path = CRegistryKey::GetKeyPath(kRecorderRootKeyId);
    return CReadOnlyKey(HKEY_LOCAL_MACHINE, path.GetString()).ReadDWord("KioskModeEnabled", 0) != 0;
}

BOOL HasStoredOSDColumnSettings(BOOL rawTimeGroup)
{
    for (int column = 0; column < kExaminedColumns; ++column) {
        // 100 serves as a sentinel: a missing value reads back as 100, so only a stored value
        // other than 100 in any of the ten columns makes the result TRUE.
        if (GetPlayerSettingInt(ColumnValueName("OSDColumnVisible", column, rawTimeGroup), 100) != 100) {
            return TRUE;
        }
    }
    return FALSE;
}

void ResetOSDColumnSettings()
{
    // Deleting values needs more than KEY_WRITE, hence full access here.
    CRegistryKey key(kPlayerSettingsKey, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
    for (int column = 0; column < kExaminedColumns; ++column) {
        // Only names without the raw-time group text are removed, so afterwards the getters with
        // rawTimeGroup FALSE fall back to visible (1) and the caller's default width.
        key.DeleteValue(ColumnValueName("OSDColumnVisible", column, FALSE));
        key.DeleteValue(ColumnValueName("OSDColumnWidth", column, FALSE));
    }
    // Removing this value makes GetCFGFileSettings return its default of 0 again.
    key.DeleteValue("CFGFileSettings");
}
