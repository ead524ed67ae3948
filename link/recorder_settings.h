// The recorder's configuration: registry values under the recorder root key and its sub-keys,
// each read with its default, the storage destinations and current recording roots, the caption
// settings, the hardware profile of the capture board and the client settings file.
//
// Every getter reopens the object's key on the value's key and reads one value; a key or value
// that is missing or cannot be opened yields the default. Numbers are the first four bytes of a
// value's data, texts its data up to the first zero.
//
// Storage destinations are the sub-keys of "Destinations\", each with a "Type" (0 video data,
// 1 audio, 2 a second data kind addressed by negative root indexes; 4, 5 and 6 other storage) and a
// "Path". Lists of destination paths are upper-cased, end in a backslash and are sorted ignoring
// case.
#pragma once

#include "core/settings_key.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/bstr.h"
#include "platform/win32/win_types.h"


// Destination kinds.
inline constexpr int kDestinationData = 0;
inline constexpr int kDestinationAudio = 1;
inline constexpr int kDestinationData2 = 2;

// Current recording root kinds.
inline constexpr int kRootData = 0;
inline constexpr int kRootAlarm = 1;
inline constexpr int kRootPos = 2;

class CRecorderSettings {
public:
    CRecorderSettings();
    CRecorderSettings(const CRecorderSettings&) = delete;
    CRecorderSettings& operator=(const CRecorderSettings&) = delete;
    virtual ~CRecorderSettings();

    // The number or text of a value of the key with the first table's id.
    DWORD ReadNumber(int keyId, LPCSTR valueName, DWORD defaultValue);
    CString ReadText(int keyId, LPCSTR valueName, LPCSTR defaultValue);

    // Recorder root switches.
    DWORD GetACCameras();
    DWORD GetDebug();
    DWORD GetNTSCCameras();
    DWORD GetPerformanceMonitor();
    DWORD GetDisplayPOSDataOSD();
    DWORD GetRealTimeAuthentication();
    DWORD GetResolveClientName();
    DWORD GetWatchdog();
    DWORD GetUseSoftwareLiveOverlay();
    VARIANT_BOOL GetShowLiveCaptions();
    // The destination number of the current audio root ("CurrentRootAudioPath").
    DWORD GetCurrentRootAudioPath();
    CString GetSiteName();

    // Services ("IPPorts\").
    DWORD GetCameraControlEnabled();
    DWORD GetDataEnabled();
    DWORD GetLiveEnabled();
    DWORD GetPlaybackEnabled();
    DWORD GetRemoteUpdatesEnabled();
    DWORD GetRemoteRegistrationEnabled();
    DWORD GetSmartSearchEnabled();
    DWORD GetChatEnabled();
    DWORD GetHTTPEnabled();
    DWORD GetWebBrowserEnabled();
    DWORD GetDataPort();
    DWORD GetLivePort();
    DWORD GetPlaybackPort();
    DWORD GetRemoteUpdatesPort();
    DWORD GetCameraControlPort();
    DWORD GetRemoteRegistrationPort();
    DWORD GetSmartSearchPort();
    DWORD GetChatPort();
    DWORD GetHTTPPort();
    DWORD GetWebBrowserPort();
    DWORD GetDiagnosticPort();

    // Off-site alarms ("OffsiteAlarmSettings\") and the custom help entry ("CustomHelp\").
    DWORD GetOffsiteAlarmEnabled();
    DWORD GetOffsiteAlarmPostTimer();
    DWORD GetOffsiteAlarmPreTimer();
    CString GetOffsiteAlarmPath();
    DWORD GetCustomHelpEnabled();
    CString GetCustomHelpAction();
    CString GetCustomHelpMenuText();

    // Serial ports ("COMSettings\"), by port number.
    DWORD GetCOMBaud(LONG port);
    DWORD GetCOMDataBit(LONG port);
    DWORD GetCOMStopBits(LONG port);
    DWORD GetCOMParity(LONG port);
    DWORD GetCOMFlowControl(LONG port);

    // Channel settings, the channel counted from 0. A channel without a key of its own reads as
    // defaults.
    DWORD GetRecordResolution(int channel); // 2 or 3, else 0
    DWORD GetIPCameraEnabled(int channel);
    DWORD GetIPCameraSubStream(int channel);
    CString GetCameraName(int channel);
    // The record speed of the record mode (0 constant, 1 motion, 2 alarm, any other the general one).
    double GetRecordSpeed(int channel, int recordMode);
    // True when the channel's general record speed is above 0.
    BOOL IsRecordSpeedSet(int channel);
    // The fixed record speed code of the recorder family.
    DWORD GetRecordSpeedCode();

    // Destinations.
    void GetDestinationPaths(CStringList& list, int kind, BOOL withDefault);
    void GetAudioPaths(CStringList& list);
    void GetDataPaths(CStringList& list);
    void GetKind2Paths(CStringList& list);
    // The position-th (from 1) destination path of the kind; the kind's default path when there is
    // none. Never empty.
    CString GetDestinationPath(LONG position, int kind);
    int CountDestinations(int kind);
    static CString GetDefaultDestinationPath(int kind);

    // Current recording roots.
    LONG GetCurrentRootIndex(int rootKind);
    CString GetCurrentRootPath(int rootKind);
    CString GetCurrentAudioRootPath();

private:
    BOOL Reopen(int keyId);
    static bool IsValidChannel(int channel);

    CSettingsKey m_key;
    CString m_valueName;
};

// The address and dial-up texts of the motion alarm clients.
struct MotionAlarmClients {
    BstrHolder addresses;
    BstrHolder dialupEntries;
};

// Reads "Count" clients of "MotionAlarmClients\" ("IPAddress_%ld", "DialupEntry_%ld" from 1) and
// stores each list joined with "," in the target; nothing without a target. At most
// kMaxMotionAlarmClients clients are read.
inline constexpr LONG kMaxMotionAlarmClients = 1024;
void GetMotionAlarmClients(CRecorderSettings& settings, MotionAlarmClients* target);

struct HikCaptionSettings {
    VARIANT_BOOL showName = VARIANT_FALSE;
    VARIANT_BOOL showTimestamp = VARIANT_FALSE;
    VARIANT_BOOL transparent = VARIANT_FALSE;
    VARIANT_BOOL invertColor = VARIANT_TRUE;
    LONG fontSize = 2;
    LONG nameOffsetX = 2;
    LONG nameOffsetY = 84;
    LONG timestampOffsetX = 2;
    LONG timestampOffsetY = 78;
};

// Reads the caption settings of the recorder root, with offsets and font size kept in range.
void LoadHikCaptionSettings(HikCaptionSettings& caption);

DWORD GetMaxLockedFootagePercent();

// The capture board's profile. Its values are process-wide; before Load they hold the NTSC
// defaults.
class CRecorderHardwareProfile {
public:
    CRecorderHardwareProfile() = default;
    virtual ~CRecorderHardwareProfile() = default;

    // Reads "MaxCameraChannels", "NTSCCameras", "SupportRecording" and "BoardType" of the recorder
    // root and works out the video standard's figures and the capture layout.
    void Load();

    static DWORD GetMaxCameraChannels();
    static BOOL IsNTSC();
    static DWORD GetSupportRecording();
    static LONG GetBoardType();
    // Picture lines (240 or 288), their 16-line block rows (15 or 18), blocks per row (22) and
    // block count (330 or 396).
    static int GetPictureLines();
    static int GetBlockRows();
    static int GetBlocksPerRow();
    static int GetBlockCount();
    // Frames per second of one channel (30 or 25; 120 or 100 for board type 15).
    static int GetChannelFrameRate();
    // The capture layout: two figures whose product is the number of capture inputs (both 0 for
    // a board type without a layout).
    static int GetLayoutFirst();
    static int GetLayoutSecond();
    static int GetCaptureInputs();
    // Board type 19 only (else 0): the total frame rate of all channels and half of it.
    static int GetTotalFrameRate();
    static int GetHalfTotalFrameRate();
};

// True when "Client\ClientSettings.dat" in the application folder has "UseDirectDraw" in its
// "Admin" section set to exactly "TRUE" (also when the file or the entry is missing).
BOOL UseDirectDrawFromClientSettings();

namespace recorder_settings_detail {

// The application folder with a trailing backslash, or empty: "DevelopmentAppPath" or "AppPath"
// of the recorder root, else the "Novik" folder under the program files folder when it exists.
CString GetSettingsAppFolder();

// GetPrivateProfileString over one INI file: the value of key in section (both compared ignoring
// case), trimmed and without enclosing quotes, cut to bufferChars - 1 characters; the default when
// the file, the section or the key is missing. Only the first kMaxProfileFileBytes of the file
// are read, and lines longer than kMaxProfileLineChars are skipped.
inline constexpr size_t kMaxProfileFileBytes = 1 << 20;
inline constexpr size_t kMaxProfileLineChars = 4096;
CString ReadProfileString(LPCSTR filePath, LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                          DWORD bufferChars);

} // namespace recorder_settings_detail
