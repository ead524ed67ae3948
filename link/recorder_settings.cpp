/*
 * Reads the recorder's configuration from registry keys named by ids of a key-path table, through
 * one member key that each read reopens, returning a fixed default whenever the key cannot be
 * opened. Destination folders are gathered from sub-keys of the destinations key, filtered by
 * their Type, upper-cased and sorted, and the current root paths pick one of them by a 1-based
 * position stored in the root key. The hardware profile copies board values into process-wide
 * atomics that keep their start values until Load runs. A small INI-style reader looks up the
 * client settings file to decide whether DirectDraw is used.
 */
#include "link/recorder_settings.h"

#include "core/general_utilities.h"
#include "core/key_path_tables.h"
#include "core/string_tokenizer.h"
#include "platform/registry/registry.h"
#include "platform/win32/file_api.h"
#include "platform/win32/sync.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Key ids of the first key-path table.
constexpr int kRecorderRootKey = 0;
// Key ids of the non-channel keys; channel keys lie below them, channel n at id n + 1.
constexpr int kCOMSettingsKey = 265;
constexpr int kOffsiteAlarmKey = 268;
constexpr int kIPPortsKey = 270;
constexpr int kDestinationsKey = 271;
constexpr int kCustomHelpKey = 273;
constexpr int kMotionAlarmClientsKey = 279;
// Channel keys are ids 1 to 264.
constexpr int kChannelKeyCount = 264;

// Destination sub-key names are read into a buffer of this size.
constexpr DWORD kDestinationNameChars = 261;

// Values above highest become highest + 1, not highest, so the result lies in 0 to highest + 1;
// e.g. with highest 20, 25 gives 21 and -3 gives 0.
LONG ClampCaptionOffset(LONG value, LONG highest)
{
    if (value > highest) {
        return highest + 1;
    }
    return value < 0 ? 0 : value;
}

VARIANT_BOOL ToVariantBool(DWORD value)
{
    return value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
}

// Turns a stored root index, whose sign chooses the destination kind, into a 1-based position;
// e.g. -2 gives 2.
LONG AbsoluteIndex(LONG value)
{
    // The most negative index has no positive counterpart; it names no destination anyway.
    return value == LONG(0x80000000) ? 0x7FFFFFFF : (value < 0 ? -value : value);
}

} // namespace

// m_key starts on the root key under HKEY_LOCAL_MACHINE with full access; each read moves it to
// the key it needs.
CRecorderSettings::CRecorderSettings() : m_key(kRecorderRootKey, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE) {}

CRecorderSettings::~CRecorderSettings() = default;

// Replaces whatever key m_key held, so after any read m_key stays on the key last opened.
BOOL CRecorderSettings::Reopen(int keyId)
{
    return m_key.OpenKey(keyId, nullptr, "", 0, KEY_ALL_ACCESS);
}

// Valid channels are 0 to 263, read from key ids 1 to 264.
bool CRecorderSettings::IsValidChannel(int channel)
{
    return channel >= 0 && channel < kChannelKeyCount;
}

// The default is returned as-is when the key cannot be opened, and is otherwise handed on to
// ReadDWord.
DWORD CRecorderSettings::ReadNumber(int keyId, LPCSTR valueName, DWORD defaultValue)
{
    if (!Reopen(keyId)) {
        return defaultValue;
    }
    return m_key.ReadDWord(valueName, defaultValue);
}

CString CRecorderSettings::ReadText(int keyId, LPCSTR valueName, LPCSTR defaultValue)
{
    if (!Reopen(keyId)) {
        return CString(defaultValue);
    }
    return m_key.ReadString(valueName, defaultValue);
}

// ---- Recorder root ----

DWORD CRecorderSettings::GetACCameras()
{
    return ReadNumber(kRecorderRootKey, "ACCameras", 1);
}
DWORD CRecorderSettings::GetDebug()
{
    return ReadNumber(kRecorderRootKey, "Debug", 0);
}
DWORD CRecorderSettings::GetNTSCCameras()
{
    return ReadNumber(kRecorderRootKey, "NTSCCameras", 1);
}
DWORD CRecorderSettings::GetPerformanceMonitor()
{
    return ReadNumber(kRecorderRootKey, "PerformanceMonitor", 0);
}
DWORD CRecorderSettings::GetDisplayPOSDataOSD()
{
    return ReadNumber(kRecorderRootKey, "DisplayPOSDataOSD", 1);
}
DWORD CRecorderSettings::GetRealTimeAuthentication()
{
    return ReadNumber(kRecorderRootKey, "RealTimeAuthentication", 1);
}
DWORD CRecorderSettings::GetResolveClientName()
{
    return ReadNumber(kRecorderRootKey, "ResolveClientName", 0);
}
DWORD CRecorderSettings::GetWatchdog()
{
    return ReadNumber(kRecorderRootKey, "Watchdog", 1);
}
DWORD CRecorderSettings::GetUseSoftwareLiveOverlay()
{
    return ReadNumber(kRecorderRootKey, "UseSoftwareLiveOverlay", 0);
}
// Any nonzero stored value counts as on; e.g. 2 gives VARIANT_TRUE.
VARIANT_BOOL CRecorderSettings::GetShowLiveCaptions()
{
    return ToVariantBool(ReadNumber(kRecorderRootKey, "ShowLiveCaptions", 1));
}
DWORD CRecorderSettings::GetCurrentRootAudioPath()
{
    return ReadNumber(kRecorderRootKey, "CurrentRootAudioPath", 1);
}
CString CRecorderSettings::GetSiteName()
{
    return ReadText(kRecorderRootKey, "SiteName", "NOVIK Server");
}

// ---- Services ----

DWORD CRecorderSettings::GetCameraControlEnabled()
{
    return ReadNumber(kIPPortsKey, "CameraControlEnabled", 1);
}
DWORD CRecorderSettings::GetDataEnabled()
{
    return ReadNumber(kIPPortsKey, "DataEnabled", 1);
}
DWORD CRecorderSettings::GetLiveEnabled()
{
    return ReadNumber(kIPPortsKey, "LiveEnabled", 1);
}
DWORD CRecorderSettings::GetPlaybackEnabled()
{
    return ReadNumber(kIPPortsKey, "PlaybackEnabled", 1);
}
DWORD CRecorderSettings::GetRemoteUpdatesEnabled()
{
    return ReadNumber(kIPPortsKey, "RemoteUpdatesEnabled", 1);
}
DWORD CRecorderSettings::GetRemoteRegistrationEnabled()
{
    return ReadNumber(kIPPortsKey, "RemoteRegistrationEnabled", 1);
}
DWORD CRecorderSettings::GetSmartSearchEnabled()
{
    return ReadNumber(kIPPortsKey, "SmartSearchEnabled", 1);
}
DWORD CRecorderSettings::GetChatEnabled()
{
    return ReadNumber(kIPPortsKey, "ChatEnabled", 1);
}
DWORD CRecorderSettings::GetHTTPEnabled()
{
    return ReadNumber(kIPPortsKey, "HTTPEnabled", 1);
}
DWORD CRecorderSettings::GetWebBrowserEnabled()
{
    return ReadNumber(kIPPortsKey, "WebBrowserEnabled", 1);
}
// Each port is the DWORD stored under the service's name, with its own fixed default when the key
// cannot be opened; e.g. 22801 for Data.
DWORD CRecorderSettings::GetDataPort()
{
    return ReadNumber(kIPPortsKey, "Data", 22801);
}
DWORD CRecorderSettings::GetLivePort()
{
    return ReadNumber(kIPPortsKey, "Live", 22802);
}
DWORD CRecorderSettings::GetPlaybackPort()
{
    return ReadNumber(kIPPortsKey, "Playback", 22803);
}
DWORD CRecorderSettings::GetRemoteUpdatesPort()
{
    return ReadNumber(kIPPortsKey, "RemoteUpdates", 22804);
}
DWORD CRecorderSettings::GetCameraControlPort()
{
    return ReadNumber(kIPPortsKey, "CameraControl", 22805);
}
DWORD CRecorderSettings::GetRemoteRegistrationPort()
{
    return ReadNumber(kIPPortsKey, "RemoteRegistration", 22806);
}
DWORD CRecorderSettings::GetSmartSearchPort()
{
    return ReadNumber(kIPPortsKey, "SmartSearch", 22807);
}
DWORD CRecorderSettings::GetChatPort()
{
    return ReadNumber(kIPPortsKey, "Chat", 22809);
}
DWORD CRecorderSettings::GetHTTPPort()
{
    return ReadNumber(kIPPortsKey, "HTTP", 22810);
}
DWORD CRecorderSettings::GetWebBrowserPort()
{
    return ReadNumber(kIPPortsKey, "WebBrowser", 22812);
}
DWORD CRecorderSettings::GetDiagnosticPort()
{
    return ReadNumber(kIPPortsKey, "Diagnostic", 22701);
}

// ---- Off-site alarms and custom help ----

DWORD CRecorderSettings::GetOffsiteAlarmEnabled()
{
    return ReadNumber(kOffsiteAlarmKey, "Enabled", 0);
}
DWORD CRecorderSettings::GetOffsiteAlarmPostTimer()
{
    return ReadNumber(kOffsiteAlarmKey, "PostTimer", 1);
}
DWORD CRecorderSettings::GetOffsiteAlarmPreTimer()
{
    return ReadNumber(kOffsiteAlarmKey, "PreTimer", 1);
}
CString CRecorderSettings::GetOffsiteAlarmPath()
{
    return ReadText(kOffsiteAlarmKey, "Path", "");
}
DWORD CRecorderSettings::GetCustomHelpEnabled()
{
    return ReadNumber(kCustomHelpKey, "Enabled", 0);
}
CString CRecorderSettings::GetCustomHelpAction()
{
    return ReadText(kCustomHelpKey, "Action", "");
}
CString CRecorderSettings::GetCustomHelpMenuText()
{
    return ReadText(kCustomHelpKey, "MenuText", "Custom");
}

// ---- Serial ports ----

DWORD CRecorderSettings::GetCOMBaud(LONG port)
{
    // The value name is built in the shared m_valueName member; port 1 reads "COM1Baud",
    // defaulting to 2400.
    m_valueName.Format("COM%ldBaud", static_cast<long>(port));
    return ReadNumber(kCOMSettingsKey, m_valueName, 2400);
}
DWORD CRecorderSettings::GetCOMDataBit(LONG port)
{
    m_valueName.Format("COM%ldDataBit", static_cast<long>(port));
    return ReadNumber(kCOMSettingsKey, m_valueName, 1);
}
DWORD CRecorderSettings::GetCOMStopBits(LONG port)
{
    m_valueName.Format("COM%ldStopBits", static_cast<long>(port));
    return ReadNumber(kCOMSettingsKey, m_valueName, 0);
}
DWORD CRecorderSettings::GetCOMParity(LONG port)
{
    m_valueName.Format("COM%ldParity", static_cast<long>(port));
    return ReadNumber(kCOMSettingsKey, m_valueName, 0);
}
DWORD CRecorderSettings::GetCOMFlowControl(LONG port)
{
    m_valueName.Format("COM%ldFlowControl", static_cast<long>(port));
    return ReadNumber(kCOMSettingsKey, m_valueName, 0);
}

// ---- Channels ----

DWORD CRecorderSettings::GetRecordResolution(int channel)
{
    // An invalid channel acts as a stored 3; only 2 and 3 pass, any other value, e.g. 1 or 4,
    // gives 0.
    const DWORD value = IsValidChannel(channel) ? ReadNumber(channel + 1, "RecordResolution", 3) : 3;
    return value == 2 || value == 3 ? value : 0;
}

DWORD CRecorderSettings::GetIPCameraEnabled(int channel)
{
    return IsValidChannel(channel) ? ReadNumber(channel + 1, "IPCameraEnabled", 0) : 0;
}

DWORD CRecorderSettings::GetIPCameraSubStream(int channel)
{
    return IsValidChannel(channel) ? ReadNumber(channel + 1, "IPCameraSubStream", 0) : 0;
}

CString CRecorderSettings::GetCameraName(int channel)
{
    CString defaultName;
    // The default name is 1-based and is also used for invalid channels; channel 0 gives "Cam1",
    // channel -1 "Cam0".
    defaultName.Format("Cam%ld", static_cast<long>(channel) + 1);
    return IsValidChannel(channel) ? ReadText(channel + 1, "CameraName", defaultName) : defaultName;
}

double CRecorderSettings::GetRecordSpeed(int channel, int recordMode)
{
    // Modes 0, 1 and 2 read their own value; any other mode reads the plain RecordSpeed.
    const char* name = recordMode == 0   ? "RecordSpeedConstant"
                       : recordMode == 1 ? "RecordSpeedMotion"
                       : recordMode == 2 ? "RecordSpeedAlarm"
                                         : "RecordSpeed";
    const CString text = IsValidChannel(channel) ? ReadText(channel + 1, name, "-1") : CString("-1");
    // A missing value gives "-1" and so -1.0; text that is not a number gives 0.0.
    return std::atof(text);
}

BOOL CRecorderSettings::IsRecordSpeedSet(int channel)
{
    const CString text = IsValidChannel(channel) ? ReadText(channel + 1, "RecordSpeed", "-1") : CString("-1");
    // Only a positive speed counts as set; "0", "-1" or text that is not a number give FALSE.
    return std::atof(text) > 0.0;
}

DWORD CRecorderSettings::GetRecordSpeedCode()
{
    return 249;
}

// ---- Destinations ----

CString CRecorderSettings::GetDefaultDestinationPath(int kind)
{
    // Kinds 1 and 3 share the audio folder, kind 2 has its own, every other kind falls back to the
    // F: data folder.
    switch (kind) {
    case 1:
    case 3:
        return "F:\\Audio\\";
    case 2:
        return "C:\\Data\\";
    default:
        return "F:\\Data\\";
    }
}

// Appends to the caller's list without clearing it, then sorts the whole list, earlier entries
// included.
void CRecorderSettings::GetDestinationPaths(CStringList& list, int kind, BOOL withDefault)
{
    const CString destinations = CSettingsKey::GetKeyPath(kDestinationsKey);
    for (DWORD index = 0;; ++index) {
        // The loop moves m_key to a destination sub-key, so the destinations key is reopened on
        // every pass before enumerating the next index; failing to open it ends the list.
        if (!m_key.OpenExisting(destinations, 0, KEY_READ)) {
            break;
        }
        char name[kDestinationNameChars] = {};
        DWORD nameChars = kDestinationNameChars;
        const LONG result =
            RegEnumKeyExA(m_key.GetKey(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_MORE_DATA) {
            continue; // a name longer than any destination's: not one of ours
        }
        if (result != ERROR_SUCCESS) {
            break;
        }
        // A sub-key that cannot be opened is skipped, and enumeration goes on with the next index.
        if (!m_key.OpenExisting(destinations + name, 0, KEY_READ)) {
            continue;
        }
        // Type is compared as signed; a destination without Type reads 0 and so matches only kind
        // 0.
        if (static_cast<LONG>(m_key.ReadDWord("Type", 0)) != kind) {
            continue;
        }
        // With withDefault a destination without Path is listed as F:\DATA\; without it the empty
        // text drops the destination below.
        CString path = m_key.ReadString("Path", withDefault ? "F:\\Data\\" : "");
        // A path Windows could not open is no destination.
        if (path.GetLength() >= MAX_PATH) {
            continue;
        }
        // Paths are upper-cased and duplicates are kept, so two destinations with the same path
        // both appear.
        path.MakeUpper();
        if (!path.IsEmpty()) {
            AppendBackslash(path);
            list.AddTail(path);
        }
    }
    SortStringListNoCase(list);
}

void CRecorderSettings::GetAudioPaths(CStringList& list)
{
    GetDestinationPaths(list, kDestinationAudio, TRUE);
}

void CRecorderSettings::GetDataPaths(CStringList& list)
{
    GetDestinationPaths(list, kDestinationData, TRUE);
}

void CRecorderSettings::GetKind2Paths(CStringList& list)
{
    GetDestinationPaths(list, kDestinationData2, TRUE);
}

CString CRecorderSettings::GetDestinationPath(LONG position, int kind)
{
    // The result is ignored; GetDestinationPaths opens its keys itself.
    Reopen(kDestinationsKey);
    CStringList list;
    GetDestinationPaths(list, kind, TRUE);
    CString path;
    if (position >= 1 && position <= list.GetCount()) {
        path = list.GetAt(list.FindIndex(position - 1));
    }
    if (path.IsEmpty()) {
        path = GetDefaultDestinationPath(kind);
    }
    return path;
}

int CRecorderSettings::CountDestinations(int kind)
{
    CStringList list;
    // FALSE so destinations without a Path are not counted.
    GetDestinationPaths(list, kind, FALSE);
    return static_cast<int>(list.GetCount());
}

// Each stored index defaults to 1, the first destination; any other rootKind is returned itself as
// the index.
LONG CRecorderSettings::GetCurrentRootIndex(int rootKind)
{
    switch (rootKind) {
    case kRootData:
        return static_cast<LONG>(ReadNumber(kRecorderRootKey, "CurrentRootDataPath", 1));
    case kRootAlarm:
        return static_cast<LONG>(ReadNumber(kRecorderRootKey, "CurrentRootAlarmPath", 1));
    case kRootPos:
        return static_cast<LONG>(ReadNumber(kRecorderRootKey, "CurrentRootPosPath", 1));
    default:
        return rootKind;
    }
}

CString CRecorderSettings::GetCurrentRootPath(int rootKind)
{
    LONG index = GetCurrentRootIndex(rootKind);
    if (index == 0 && (rootKind == kRootAlarm || rootKind == kRootPos)) {
        // Alarm and point-of-sale recordings without a root of their own go below the data root.
        index = GetCurrentRootIndex(kRootData);
    }
    // A negative index picks the second data kind by magnitude; e.g. a stored 0xFFFFFFFE reads as
    // -2 and gives the second such destination, and 0 is out of range and gives the default path.
    CString folder =
        GetDestinationPath(AbsoluteIndex(index), index < 0 ? kDestinationData2 : kDestinationData);
    AppendBackslash(folder);
    // Alarm and point-of-sale roots get their own subfolder below the chosen destination.
    if (rootKind == kRootAlarm) {
        folder += "ALARM\\";
    } else if (rootKind == kRootPos) {
        folder += "POS\\";
    }
    return folder;
}

CString CRecorderSettings::GetCurrentAudioRootPath()
{
    // The sign is dropped and audio destinations are always used, so -2 and 2 both give the second
    // one.
    const LONG index = static_cast<LONG>(GetCurrentRootAudioPath());
    CString folder = GetDestinationPath(AbsoluteIndex(index), kDestinationAudio);
    AppendBackslash(folder);
    return folder;
}

// ---- Free functions ----

void GetMotionAlarmClients(CRecorderSettings& settings, MotionAlarmClients* target)
{
    if (target == nullptr) {
        return;
    }
    // The count is capped at kMaxMotionAlarmClients; a stored value above 0x7FFFFFFF reads as
    // negative, the loop below then does not run and both lists are joined from nothing.
    LONG count = static_cast<LONG>(settings.ReadNumber(kMotionAlarmClientsKey, "Count", 0));
    if (count > kMaxMotionAlarmClients) {
        count = kMaxMotionAlarmClients;
    }
    CStringList addresses;
    CStringList dialupEntries;
    CString name;
    // Entries are numbered from 1, and missing values are kept as empty entries, so the i-th item
    // of both joined strings belongs to the same client.
    for (LONG i = 1; i <= count; ++i) {
        name.Format("IPAddress_%ld", static_cast<long>(i));
        addresses.AddTail(settings.ReadText(kMotionAlarmClientsKey, name, ""));
        name.Format("DialupEntry_%ld", static_cast<long>(i));
        dialupEntries.AddTail(settings.ReadText(kMotionAlarmClientsKey, name, ""));
    }
    target->addresses = BstrHolder(JoinStringList(addresses, ",").GetString());
    target->dialupEntries = BstrHolder(JoinStringList(dialupEntries, ",").GetString());
}

void LoadHikCaptionSettings(HikCaptionSettings& caption)
{
    // Uses its own settings object, leaving any caller's m_key where it was.
    CRecorderSettings settings;
    auto number = [&settings](const char* name, DWORD defaultValue) {
        return static_cast<LONG>(settings.ReadNumber(kRecorderRootKey, name, defaultValue));
    };
    caption.invertColor = ToVariantBool(static_cast<DWORD>(number("HikCaptionInvertColor", 1)));
    caption.transparent = ToVariantBool(static_cast<DWORD>(number("HikCaptionTransparent", 0)));
    caption.showName = ToVariantBool(static_cast<DWORD>(number("HikCaptionShowName", 0)));
    caption.showTimestamp = ToVariantBool(static_cast<DWORD>(number("HikCaptionShowTimestamp", 0)));
    // X offsets end up in 0 to 21 and Y offsets in 0 to 95; e.g. a stored Y of 100 gives 95.
    caption.nameOffsetX = ClampCaptionOffset(number("HikCaptionNameOffsetX", 2), 20);
    caption.nameOffsetY = ClampCaptionOffset(number("HikCaptionNameOffsetY", 84), 94);
    caption.timestampOffsetX = ClampCaptionOffset(number("HikCaptionTimestampOffsetX", 2), 20);
    caption.timestampOffsetY = ClampCaptionOffset(number("HikCaptionTimestampOffsetY", 78), 94);
    const LONG fontSize = number("HikCaptionFontSize", 2);
    // Only 1 or 2 result: above 1 gives 2, 0 or below gives 1; e.g. 5 gives 2.
    caption.fontSize = fontSize > 1 ? 2 : (fontSize <= 0 ? 1 : fontSize);
}

DWORD GetMaxLockedFootagePercent()
{
    CRecorderSettings settings;
    return settings.ReadNumber(kRecorderRootKey, "MaxLockedFootagePercent", 10);
}

// ---- Hardware profile ----

namespace {

// The profile's process-wide values; they start as an NTSC board without a layout.
struct HardwareProfileValues {
    // Each value is atomic on its own; a reader running while Load stores can see some fields
    // already new and others still old.
    std::atomic<DWORD> maxCameraChannels{256};
    std::atomic<BOOL> ntsc{TRUE};
    std::atomic<DWORD> supportRecording{1};
    std::atomic<LONG> boardType{-1};
    std::atomic<int> pictureLines{240};
    std::atomic<int> blockRows{15};
    std::atomic<int> channelFrameRate{30};
    std::atomic<int> layoutFirst{0};
    std::atomic<int> layoutSecond{0};
    std::atomic<int> totalFrameRate{0};
    std::atomic<int> halfTotalFrameRate{0};
};

// A function-local static, created once on first use under the language's thread-safe
// initialization.
HardwareProfileValues& Profile()
{
    static HardwareProfileValues values;
    return values;
}

// Picture lines are block rows times 16: 15 rows give 240 lines, 18 rows 288.
constexpr int kBlocksPerRow = 22;
constexpr int kLinesPerBlockRow = 16;

} // namespace

// Until this runs, getters return the start values; each call rereads the registry and overwrites
// every field.
void CRecorderHardwareProfile::Load()
{
    CRecorderSettings settings;
    HardwareProfileValues& profile = Profile();
    const DWORD maxChannels = settings.ReadNumber(kRecorderRootKey, "MaxCameraChannels", 256);
    const BOOL ntsc = settings.ReadNumber(kRecorderRootKey, "NTSCCameras", 1) != 0;
    // The default DWORD(-1) reads back as -1, which matches no board below and leaves a 0 by 0
    // layout.
    const LONG boardType = static_cast<LONG>(settings.ReadNumber(kRecorderRootKey, "BoardType", DWORD(-1)));
    profile.maxCameraChannels = maxChannels;
    profile.ntsc = ntsc;
    profile.supportRecording = settings.ReadNumber(kRecorderRootKey, "SupportRecording", 1);
    profile.boardType = boardType;

    // NTSC gives 15 block rows, 240 lines and 30 frames per second; anything else 18 rows, 288
    // lines and 25.
    const int blockRows = ntsc ? 15 : 18;
    profile.blockRows = blockRows;
    profile.pictureLines = blockRows * kLinesPerBlockRow;
    int channelFrameRate = ntsc ? 30 : 25;
    // Channel counts far beyond any board are kept from overflowing the layout figures.
    const int channels = maxChannels > 0x10000 ? 0x10000 : static_cast<int>(maxChannels);
    int first = 0;
    int second = 0;
    int total = 0;
    switch (boardType) {
    case 0:
        first = 2, second = 4;
        break;
    case 1:
    case 5:
    case 7:
    case 16:
        first = 4, second = 4;
        break;
    case 2:
        first = 8, second = 1;
        break;
    case 3:
    case 8:
        first = 16, second = 1;
        break;
    case 4:
    case 13:
        first = 8, second = 2;
        break;
    case 6:
    case 17:
        first = 2, second = 8;
        break;
    case 11:
        // Layouts derived from the channel count cut the fraction off; e.g. 32 channels give 4 by
        // 8 here and 8 by 4 for board 12.
        first = channels / 8, second = 8;
        break;
    case 12:
        first = channels / 4, second = 4;
        break;
    case 15:
        // e.g. 16 channels give 4 by 4 at 120 frames per channel with NTSC, 100 without.
        first = 4, second = channels / 4;
        channelFrameRate = ntsc ? 120 : 100;
        break;
    case 18:
        first = 1, second = 16;
        break;
    case 14:
        // A second figure of 0 makes the capture input count 0 for boards 14 and 19.
        first = channels, second = 0;
        break;
    case 19:
        first = channels, second = 0;
        // e.g. 16 NTSC channels give a total of 480 and a half of 240.
        total = channels * (ntsc ? 30 : 25);
        break;
    // Unknown boards keep 0 by 0 and no total frame rate.
    default:
        break;
    }
    profile.channelFrameRate = channelFrameRate;
    profile.layoutFirst = first;
    profile.layoutSecond = second;
    profile.totalFrameRate = total;
    // Integer halving; e.g. 5 channels at 25 give 125 and a half of 62.
    profile.halfTotalFrameRate = total / 2;
}

DWORD CRecorderHardwareProfile::GetMaxCameraChannels()
{
    return Profile().maxCameraChannels;
}
BOOL CRecorderHardwareProfile::IsNTSC()
{
    return Profile().ntsc;
}
DWORD CRecorderHardwareProfile::GetSupportRecording()
{
    return Profile().supportRecording;
}
LONG CRecorderHardwareProfile::GetBoardType()
{
    return Profile().boardType;
}
int CRecorderHardwareProfile::GetPictureLines()
{
    return Profile().pictureLines;
}
int CRecorderHardwareProfile::GetBlockRows()
{
    return Profile().blockRows;
}
int CRecorderHardwareProfile::GetBlocksPerRow()
{
    return kBlocksPerRow;
}
int CRecorderHardwareProfile::GetBlockCount()
{
    // 330 blocks with NTSC, 396 otherwise.
    return kBlocksPerRow * Profile().blockRows;
}
int CRecorderHardwareProfile::GetChannelFrameRate()
{
    return Profile().channelFrameRate;
}
int CRecorderHardwareProfile::GetLayoutFirst()
{
    return Profile().layoutFirst;
}
int CRecorderHardwareProfile::GetLayoutSecond()
{
    return Profile().layoutSecond;
}
int CRecorderHardwareProfile::GetCaptureInputs()
{
    // e.g. board 4 gives 8 by 2, 16 inputs; boards 14, 19 and unknown ones give 0.
    return Profile().layoutFirst * Profile().layoutSecond;
}
int CRecorderHardwareProfile::GetTotalFrameRate()
{
    return Profile().totalFrameRate;
}
int CRecorderHardwareProfile::GetHalfTotalFrameRate()
{
    return Profile().halfTotalFrameRate;
}

// ---- Client settings file ----

namespace recorder_settings_detail {

// Tries DevelopmentAppPath, then AppPath, then a fixed subfolder of the Windows program files
// folder if that folder exists; when all fail the folder stays empty.
CString GetSettingsAppFolder()
{
    CSettingsKey root(kRecorderRootKey, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    CString folder = root.ReadString("DevelopmentAppPath", "");
    if (folder.IsEmpty()) {
        folder = root.ReadString("AppPath", "");
    }
    if (folder.IsEmpty()) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            char buffer[1000] = {};
            // One byte is held back so the zeroed buffer stays terminated even if the stored text
            // has no terminator.
            DWORD size = sizeof(buffer) - 1;
            DWORD type = 0;
            if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                                 &size) == ERROR_SUCCESS &&
                buffer[0] != '\0') {
                CString candidate = CString(buffer) + "\\Novik";
                if (DirectoryExists(candidate)) {
                    folder = candidate;
                }
            }
            RegCloseKey(key);
        }
    }
    AppendBackslash(folder);
    return folder;
}

// Imitates reading into a buffer of bufferChars: every result, default included, is cut to
// bufferChars - 1 characters; e.g. 5 turns "Hello!" into "Hell", and 0 gives the empty text.
CString ReadProfileString(LPCSTR filePath, LPCSTR section, LPCSTR key, LPCSTR defaultValue, DWORD bufferChars)
{
    auto cut = [bufferChars](std::string_view text) {
        const size_t limit = bufferChars > 0 ? bufferChars - 1 : 0;
        return CString(text.substr(0, std::min(limit, text.size())));
    };
    const std::string_view fallback(defaultValue != nullptr ? defaultValue : "");
    // A null path, section or key gives the default; a null default counts as empty.
    if (filePath == nullptr || section == nullptr || key == nullptr) {
        return cut(fallback);
    }
    HANDLE file = CreateFileA(filePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return cut(fallback);
    }
    // Only the first kMaxProfileFileBytes bytes are read in one call; the rest of a longer file is
    // never searched.
    std::string content(kMaxProfileFileBytes, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok) {
        return cut(fallback);
    }
    content.resize(read);

    // Text made only of blanks trims to empty.
    auto trim = [](std::string_view text) {
        const char* blanks = " \t\r\n\f\v";
        const size_t begin = text.find_first_not_of(blanks);
        if (begin == std::string_view::npos) {
            return std::string_view();
        }
        return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
    };
    // Folds only ASCII A to Z; other bytes must match exactly.
    auto equalsNoCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i];
            char y = b[i];
            x = (x >= 'A' && x <= 'Z') ? static_cast<char>(x + 32) : x;
            y = (y >= 'A' && y <= 'Z') ? static_cast<char>(y + 32) : y;
            if (x != y) {
                return false;
            }
        }
        return true;
    };

    const std::string_view wantedSection = trim(section);
    const std::string_view wantedKey = trim(key);
    bool inSection = false;
    std::string_view rest(content);
    while (!rest.empty()) {
        // Lines split on '\n'; a '\r' before it is removed by trim.
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Overlong lines and lines holding a NUL are skipped whole, even section headers, which
        // then leave the current section unchanged.
        if (line.size() > kMaxProfileLineChars || line.find('\0') != std::string_view::npos) {
            continue;
        }
        line = trim(line);
        // Only ';' at the start of a trimmed line marks a comment.
        if (line.empty() || line[0] == ';') {
            continue;
        }
        // A header without ']' ends the current section; the name inside is trimmed, so "[ Admin
        // ]" matches "Admin", and text after ']' is ignored.
        if (line[0] == '[') {
            const size_t close = line.find(']');
            inSection = close != std::string_view::npos &&
                        equalsNoCase(trim(line.substr(1, close - 1)), wantedSection);
            continue;
        }
        if (!inSection) {
            continue;
        }
        // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c"; the first
        // matching key in any matching section wins.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || !equalsNoCase(trim(line.substr(0, equals)), wantedKey)) {
            continue;
        }
        std::string_view value = trim(line.substr(equals + 1));
        // One pair of matching quotes is removed after trimming; e.g. 'TRUE' gives TRUE, while a
        // value that only opens with " and ends with ' keeps both.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return cut(value);
    }
    return cut(fallback);
}

} // namespace recorder_settings_detail

BOOL UseDirectDrawFromClientSettings()
{
    CString path = recorder_settings_detail::GetSettingsAppFolder();
    AppendBackslash(path);
    path += "Client\\ClientSettings.dat";
    const CString text =
        recorder_settings_detail::ReadProfileString(path, "Admin", "UseDirectDraw", "TRUE", 256);
    // The comparison is case-sensitive, so "true" gives FALSE; a missing file, section or key
    // gives the default "TRUE" and so TRUE.
    return text.Compare("TRUE") == 0;
}
