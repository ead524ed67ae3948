// The operator texts the code asks the language module for, each under one name.
//
// A text is named by a TextId. Its row in the table of language_texts.cpp gives the module's
// numeric text id and the built-in English default shown when the module or the text is missing,
// so a call site names the text and never spells its id or its default.
//
// Adding a text: put its name into TextId and its row into the table, both at the place where its
// numeric id sorts. The build rejects a table whose rows do not follow TextId one to one, whose ids
// do not ascend (so no id is given twice), or that holds an empty default.
//
// A row without a default is a text the code asks for with LoadLangString only: without the module
// or the text it shows the module's error text, as LoadLangString(UINT) does.
//
// A module text that is asked for with two different defaults gets two names: the second row
// follows the first, carries the same id and is marked as sharing it.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <span>

// The names of the texts, in the order of their ids.
enum class TextId {
    Ok,
    OkButton,
    ServerProductName,
    About,
    Cancel,
    ExportAviCaption,
    ProgressLabel,
    FileNameLabel,
    ImageSizeLabel,
    OriginalSize,
    UserDefineSize,
    HeightLabel,
    WidthLabel,
    SelectFileName,
    WidthRange,
    HeightRange,
    ExportSucceeded,
    ExportComplete,
    QualityLabel,
    ExportStatus,
    TimestampLabel,
    CameraLabel,
    MenuAuthenticVideo,
    MenuStop,
    EventConstant,
    EventMotion,
    EventAlarm,
    EventSchedule,
    Fps,
    MenuFpsTop,
    Frames,
    FullScreenTip,
    MenuRewindToBegin,
    MenuRewindFrame,
    MenuForwardFrame,
    MenuForwardToEnd,
    ExportTip,
    LaterDateToNeeded,
    Playing,
    LoadingIndexFile,
    SaveError,
    MenuExit,
    MenuFile,
    MenuHelp,
    MenuStart,
    AddTitle,
    LanguageModuleCheck,
    LevelLow,
    LevelMedium,
    LevelHigh,
    CueButton,
    ExportCancelled,
    ExportError,
    Description,
    ClientProductName,
    MenuPosSearch,
    MenuChannel,
    SiteNameLabel,
    ExportBitmapFail,
    DatabaseError,
    Error,
    PleaseWaitOrCancel,
    FrameCountProblem,
    AudioClipCountProblem,
    SiteNameProblem,
    CameraNameProblem,
    Unknown,
    UnknownFilter,
    Paused,
    FramesAt,
    Of,
    FrameNumberRange,
    MenuPlayAtRecordingFps,
    MenuPlayAtUserFps,
    MenuVideo,
    AuthenticateVideo,
    MenuRealTimeAuthentication,
    AuthenticationOk,
    AuthenticationErrorAtFrame,
    AuthenticationProgress,
    FpsPrompt,
    FpsSetting,
    AuthenticationComplete,
    WarningCaption,
    ErrorCaption,
    CodecLabel,
    InstalledCodecLabel,
    ConfigButton,
    ChooseCodecCaption,
    PrintCaption,
    PrintDocumentName,
    PrinterInitFailed,
    PrintPageFailed,
    StillSentToPrinter,
    ClearRangeTip,
    ZoomTip,
    MenuToggleOsd,
    MenuData,
    DestinationsFailed,
    Sensitivity,
    LevelVeryLow,
    LevelVeryHigh,
    MenuVisualTracking,
    VisualTrackingSettings,
    KeyRight,
    KeyLeft,
    EventNone,
    AlarmFlagBit1,
    OffsiteBackupFootage,
    ComError,
    MenuFullField,
    MenuAField,
    MenuBField,
    MenuAudio,
    Marker,
    StartRangeTip,
    EndRangeTip,
    ExportCompleteCaption,
    ZposProductName,
    LoadVideoIndex,
    LoadAudioIndex,
    QjxProductName,
    NowExportingAudio,
    PrintError,
    WavCreationFailed,
    ZjProductName,
    WardstoneProductName,
    StopLoadingButton,
    KzwProductName,
    AlarmFlagBit3,
    AnalyticsTip,
    AlarmLoitering,
    MenuPanoramaView,
    MenuSourceVideoOnly,
    Menu360AndSource,
    Menu360Dewarping,
    WardstoneJxProductName,
    MenuFileStream,
    AlarmTripwire,
    AlarmOccupancyCount,
    AlarmAdvancedMotion,
    AlarmDensity,
    AlarmAppearingObject,
    AlarmDisappearingObject,
    AlarmSceneChange,
    AlarmFlagBit0,
    AlarmMultipleTripwire,
    FrameConversionFailed,
    AlarmOverheadPersonCounting,
    AlarmAdvancedDwell,
    FilterPersonOnly,
    FilterCarOnly,
    FilterPersonAndCar,
    FilterObjectBySize,
    NoAnalyticsInformation,
    RotateAnticlockwiseTip,
    RotateClockwiseTip,
    MenuInfinite,
    MenuUseVgaAcceleration,
    OsdLabel,
    PosSearchCaption,
    AlarmExternal,
    AlarmHeatmap,
    ScandeskProductName,
    AlarmFaceRecognition,
    MenuOpenFile,
    MenuOpenFolder,
    MenuAddFile,
    MenuAddFolder,
    Loaded,
    MaxFeedsReached,
    MenuDefaultSynchronizedPlayback,
    MenuUnsyncPlayback,
    MenuUnsyncAll,
    PopupUnsyncAllPlaybacks,
    MenuSyncThisPlayback,
    MenuSyncAndSetTimestamp,
    PopupSyncThisAndSetTimestamp,
    MenuSyncAllAndSetTimestamp,
    ImageAt,
    AlarmEdgeAnalytics,
    IndexLoadFailed,
    MenuBmpFullImage,
    MenuJpgFullImage,
    MenuBmpCurrentImage,
    MenuJpgCurrentImage,
    UnableToOpenFile,
    AlarmCustomerNotPresent,
    AlarmHybrid,
    MenuCloseFile,
    MenuCloseAllFiles,
    MenuMaxFullFpsChannels,
    CopyFromDiscQuestion,
    CopyFromDiscCaption,
    FilesNotCopied,
    FilesNotCopiedCaption,
    TempFolderFull,
    NotEnoughSpace,
    NotEnoughSpaceCaption,
    AddBurnedInOsd,
    MenuSync,
    Count,
};

inline constexpr size_t kLanguageTextCount = static_cast<size_t>(TextId::Count);

// One row of the table.
struct LanguageText {
    TextId name;
    UINT id;               // the module's text id
    LPCSTR defaultText;    // the built-in English text; null when the code gives none
    bool sharesId = false; // the id of the row before, asked for with a default of its own
};

// The row of a text. A value outside TextId is a fault (asserted); without assertions it gets a row
// of id 0 without a default.
const LanguageText& GetLanguageText(TextId text) noexcept;
// The module's id of a text.
UINT GetLanguageTextId(TextId text) noexcept;
// The table: one row per TextId, in that order.
std::span<const LanguageText> GetLanguageTexts() noexcept;

// The text functions of language_module.h, by name. A text without a default answers as
// LoadLangString in all three.
//
// The module's text, or the error text of CLanguageModule::LoadString; the default is not used.
CString LoadLangString(TextId text);
// The module's text, or the default when it cannot be loaded.
CString LoadLangStringDefault(TextId text);
// The module's text when it loads and does not contain "LoadString error", else the default.
CString GetLangString(TextId text);
