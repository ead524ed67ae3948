/*
 * Maps each TextId to a row holding its language module id and built-in English default, and
 * passes that pair to the module's text functions in language_module.h. A row is found by using
 * the TextId value as an index, so the table must list rows in the enumeration's order;
 * compile-time checks enforce that and the id ordering. Several rows may ask for one module id,
 * each with its own default, when flagged kSharesId. Lookups go through GetLanguageText, which
 * gives kNoText for a value outside the table, and the three text functions at the end pick
 * between the module's answer and the row's default.
 */
#include "core/language_texts.h"

#include "core/language_module.h"

#include <cassert>
#include <iterator>

// The defaults are written out in full so that each can be searched for and read as it is shown.

namespace {

// Marks a row that asks for the module text of the row before under a default of its own.
constexpr bool kSharesId = true;

// Row i must be the row of the TextId whose value is i, since GetLanguageText indexes this array
// directly. Ids must rise strictly from row to row, except that a kSharesId row repeats the id of
// the row just before it. For example, MenuFpsTop repeats 10106 from Fps, so it carries kSharesId;
// without the flag, FirstInvalidRow would stop at it, because 10106 is not greater than 10106. A
// new text therefore needs its TextId placed at the matching position and an id between those of
// its neighbours.
constexpr LanguageText kLanguageTexts[] = {
    {TextId::Ok, 10003, "OK"},
    // The button texts ask for the same text with the accelerator mark.
    {TextId::OkButton, 10003, "&OK", kSharesId},
    {TextId::ServerProductName, 10005, "NOVIK"},
    {TextId::About, 10006, "About"},
    {TextId::Cancel, 10014, "Cancel"},
    {TextId::ExportAviCaption, 10016, "Export Video Footage to AVI File"},
    {TextId::ProgressLabel, 10017, "Progress"},
    {TextId::FileNameLabel, 10018, "File Name"},
    {TextId::ImageSizeLabel, 10019, "Image Size"},
    {TextId::OriginalSize, 10021, "Original Size"},
    {TextId::UserDefineSize, 10022, "User Define"},
    {TextId::HeightLabel, 10023, "Height"},
    {TextId::WidthLabel, 10024, "Width"},
    {TextId::SelectFileName, 10026, "Please select a file name."},
    {TextId::WidthRange, 10029, "Please ensure the width value is between 1 to 2048."},
    {TextId::HeightRange, 10030, "Please ensure the height value is between 1 to 2048."},
    {TextId::ExportSucceeded, 10031, "The selected footage has been successfully exported."},
    {TextId::ExportComplete, 10032, "Export Complete"},
    {TextId::QualityLabel, 10037, "Quality"},
    {TextId::ExportStatus, 10041, "Export Status"},
    {TextId::TimestampLabel, 10052, "Timestamp"},
    {TextId::CameraLabel, 10075, "Camera"},
    {TextId::MenuAuthenticVideo, 10088, "Authentic Video"},
    {TextId::MenuStop, 10089, "Stop"},
    {TextId::EventConstant, 10097, "Constant"},
    {TextId::EventMotion, 10098, "Motion"},
    {TextId::EventAlarm, 10100, "ALARM"},
    {TextId::EventSchedule, 10101, "Schedule"},
    {TextId::Fps, 10106, "Fps"},
    {TextId::MenuFpsTop, 10106, "FPS", kSharesId},
    {TextId::Frames, 10115, "Frames"},
    {TextId::FullScreenTip, 10117, "Full Screen"},
    {TextId::MenuRewindToBegin, 10118, "Rewind to Begin"},
    {TextId::MenuRewindFrame, 10119, "Rewind Frame"},
    {TextId::MenuForwardFrame, 10122, "Forward Frame"},
    {TextId::MenuForwardToEnd, 10123, "Forward to End"},
    {TextId::ExportTip, 10125, "Export"},
    {TextId::LaterDateToNeeded, 10126,
     "Please enter a later 'date-to' value than the 'date-from' value specified before searching."},
    {TextId::Playing, 10131, "Playing"},
    {TextId::LoadingIndexFile, 10132, "Now loading index File"},
    {TextId::SaveError, 10134, "Save Error"},
    {TextId::MenuExit, 10140, "Exit"},
    {TextId::MenuFile, 10157, "File"},
    {TextId::MenuHelp, 10171, "Help"},
    {TextId::MenuStart, 10246, "Start"},
    {TextId::VaEnabled, 10271, "Enabled"},
    {TextId::AddTitle, 10286, "Add"},
    {TextId::LanguageModuleCheck, 10390, "English"},
    {TextId::LevelLow, 10404, "Low"},
    {TextId::LevelMedium, 10405, "Medium"},
    {TextId::LevelHigh, 10406, "High"},
    {TextId::CueButton, 10416, "CUE"},
    {TextId::ExportCancelled, 10421, "Export Cancelled"},
    {TextId::ExportError, 10422, "Export Error"},
    {TextId::Description, 10438, "Description"},
    {TextId::ClientProductName, 10491, "NOVIK Client"},
    {TextId::MenuPosSearch, 10496, "POS/ATM Search"},
    {TextId::MenuChannel, 10505, "Channel"},
    {TextId::SiteNameLabel, 10559, "Site Name"},
    {TextId::ExportBitmapFail, 10573, "Export Bitmap Fail -- DrawDib Fail"},
    {TextId::DatabaseError, 10629, "Database Error"},
    {TextId::Error, 10630, "Error"},
    {TextId::PleaseWaitOrCancel, 10669, "Please wait or hit Cancel"},
    {TextId::FrameCountProblem, 10675, "Problem reading FrameCount setting from file."},
    // The clip count of an audio section asks for the frame-count text with its own default.
    {TextId::AudioClipCountProblem, 10675, "Problem reading audio clip count setting from file.", kSharesId},
    {TextId::SiteNameProblem, 10676, "Problem reading Site Name setting from file."},
    {TextId::CameraNameProblem, 10677, "Problem reading Camera Name setting from file."},
    {TextId::Unknown, 10678, "UnKnown"},
    // The object filter names ask for the same text with its usual spelling.
    {TextId::UnknownFilter, 10678, "Unknown", kSharesId},
    {TextId::Paused, 10679, "Paused"},
    {TextId::FramesAt, 10680, "frame(s) at"},
    {TextId::Of, 10681, "of"},
    {TextId::FrameNumberRange, 10682, "Frame Number must be from 1 to"},
    {TextId::MenuPlayAtRecordingFps, 10689, "Play at Recording FPS"},
    {TextId::MenuPlayAtUserFps, 10690, "Play at User Assigned FPS"},
    {TextId::MenuVideo, 10692, "Video"},
    {TextId::AuthenticateVideo, 10705, "Authenticate Video"},
    {TextId::MenuRealTimeAuthentication, 10706, "Real-Time Authentication"},
    {TextId::AuthenticationOk, 10707, "Authentication OK"},
    {TextId::AuthenticationErrorAtFrame, 10708, "Authentication Error at frame"},
    {TextId::AuthenticationProgress, 10709, "Authentication Progress"},
    {TextId::FpsPrompt, 10711,
     "Please enter the frames per second used during the recording process of this movie file."},
    {TextId::FpsSetting, 10712, "FPS Setting"},
    {TextId::AuthenticationComplete, 10766, "Authentication Complete"},
    {TextId::WarningCaption, 10848, "Warning"},
    {TextId::ErrorCaption, 10909, "Error"}, // the caption of most error boxes; 10630 is the other "Error"
    {TextId::CodecLabel, 10910, "CODEC"},
    {TextId::InstalledCodecLabel, 10911, "Installed Codec"},
    {TextId::ConfigButton, 10912, "Config"},
    {TextId::ChooseCodecCaption, 10913, "Choose Codec"},
    {TextId::PrintCaption, 10914, "Print"},
    {TextId::PrintDocumentName, 10916, "DVR Print"},
    {TextId::PrinterInitFailed, 10917, "Printer wouldn't initialize."},
    {TextId::PrintPageFailed, 10918, "Could not start page."},
    {TextId::StillSentToPrinter, 10919, "Selected still image has been sent to printer."},
    {TextId::ClearRangeTip, 10936, "Clear"},
    {TextId::ZoomTip, 10962, "Zoom"},
    {TextId::MenuToggleOsd, 11101, "Toggle On-Screen Display"},
    {TextId::MenuData, 11269, "Data"},
    {TextId::DestinationsFailed, 11313,
     "A selected destination(s) could not be exported to.  Please check your settings."},
    {TextId::Sensitivity, 11353, "Sensitivity"},
    {TextId::LevelVeryLow, 11368, "Very Low"},
    {TextId::LevelVeryHigh, 11369, "Very High"},
    {TextId::MenuVisualTracking, 11378, "Visual Tracking"},
    {TextId::VisualTrackingSettings, 11379, "Visual Tracking Settings"},
    {TextId::KeyRight, 11464, "Right"},
    {TextId::KeyLeft, 11465, "Left"},
    {TextId::EventNone, 11648, "----"},
    {TextId::AlarmFlagBit1, 11688, "ALARM"},
    {TextId::OffsiteBackupFootage, 11709, "Offsite Backup Footage"},
    {TextId::ComError, 11732, "COM Error"},
    {TextId::MenuFullField, 11892, "Full Field"},
    {TextId::MenuAField, 11893, "A Field"},
    {TextId::MenuBField, 11894, "B Field"},
    {TextId::MenuAudio, 11988, "Audio"},
    {TextId::Marker, 11992, "Marker"},
    {TextId::StartRangeTip, 12016, "Start Range"},
    {TextId::EndRangeTip, 12017, "End Range"},
    {TextId::ExportCompleteCaption, 12378, "Export Complete"},
    {TextId::ZposProductName, 12532, "NOVIK"},
    {TextId::LoadVideoIndex, 12739, "Load video index"},
    {TextId::LoadAudioIndex, 12740, "Load audio index"},
    {TextId::QjxProductName, 12748, "NOVIK"},
    {TextId::NowExportingAudio, 12863, "Now Exporting Audio"},
    {TextId::PrintError, 12864, "An error was encountered while printing."},
    {TextId::WavCreationFailed, 12883,
     "WAV file creation failed.  It is possible that the video file does not contain an audio track."},
    {TextId::ZjProductName, 12893, "NOVIK"},
    {TextId::WardstoneProductName, 12894, "NOVIK"},
    {TextId::StopLoadingButton, 12978, "Stop Loading"},
    {TextId::KzwProductName, 12990, "NOVIK"},
    {TextId::AlarmFlagBit3, 13069, "ALARM"},
    {TextId::AnalyticsTip, 13340, "Analytics"},
    {TextId::AlarmLoitering, 13344, "Loitering Alarm"},
    {TextId::MenuPanoramaView, 13448, "Panorama View"},
    {TextId::MenuSourceVideoOnly, 13452, "Source Video Only"},
    {TextId::Menu360AndSource, 13453, "360 View and Source Video"},
    {TextId::Menu360Dewarping, 13457, "360 Dewarping"},
    {TextId::WardstoneJxProductName, 13561, "NOVIK"},
    {TextId::MenuFileStream, 14600, "File Stream"},
    {TextId::AlarmTripwire, 14630, "Tripwire"},
    {TextId::AlarmOccupancyCount, 14631, "Occupancy Count"},
    {TextId::AlarmAdvancedMotion, 14632, "Advanced Motion Alarm"},
    {TextId::AlarmDensity, 14633, "Density Alarm"},
    {TextId::AlarmAppearingObject, 14634, "Appearing Object"},
    {TextId::AlarmDisappearingObject, 14635, "Disappearing Object"},
    {TextId::AlarmSceneChange, 14636, "Scene Change"},
    {TextId::AlarmFlagBit0, 14647, "ALARM"},
    {TextId::AlarmMultipleTripwire, 14651, "Multiple Tripwire"},
    {TextId::FrameConversionFailed, 14719,
     "The current frame cannot be converted. Would you like to convert the remaining frames?"},
    {TextId::AlarmOverheadPersonCounting, 14721, "Overhead Person Counting"},
    {TextId::AlarmAdvancedDwell, 14751, "Advanced Dwell/Loitering"},
    {TextId::FilterPersonOnly, 14817, "Person Only"},
    {TextId::FilterCarOnly, 14818, "Car Only"},
    {TextId::FilterPersonAndCar, 14819, "Person and Car"},
    {TextId::FilterObjectBySize, 14820, "Object by Size"},
    {TextId::VaDropObjectsAfterMissing, 14824, "Drop objects after missing"},
    {TextId::VaLightChangeThreshold, 14825, "Light change threshold"},
    {TextId::VaStrictSizeEstimation, 14827, "Strict size estimation"},
    {TextId::VaTwoPassObjectCount, 14828, "Two pass object count"},
    {TextId::VaMilliseconds, 14831, "ms"},
    {TextId::VaShowObjects, 14841, "Show Objects"},
    {TextId::VaShowTrace, 14842, "Show Trace"},
    {TextId::VaShowDwellTime, 14843, "Show Dwell Time"},
    {TextId::VaSaveMetaInformation, 14845, "Save Meta Information"},
    {TextId::VaShowInvalidRegion, 14848, "Show Invalid Region"},
    {TextId::VaShowObjectInformation, 14849, "Show Object Information"},
    {TextId::VaShowStatus, 14850, "Show Status"},
    {TextId::VaDetectionMethod, 14913, "Detection Method"},
    {TextId::SegAdvancedFast, 14932, "Advanced (Fast)"},
    {TextId::SegAdvancedFastBlock, 14933, "Advanced (Fast Block)"},
    {TextId::SegAdvancedMultipleBackground, 14934, "Advanced (Multiple background)"},
    {TextId::SegSimpleFast, 14935, "Simple (Fast)"},
    {TextId::SegSimpleNoiseRemoval, 14936, "Simple with noise removal (Fast)"},
    {TextId::SegAdvancedSlow, 14937, "Advanced (Slow)"},
    {TextId::SegAdvancedColorSlow, 14938, "Advanced with color (Slow)"},
    {TextId::SegAdvancedIntegerSlow, 14939, "Advanced Integer (Slow)"},
    {TextId::SegAdvancedColorFloatSlowest, 14940, "Advanced with color and float point precision (Slowest)"},
    {TextId::VaSegmentationMethod, 14941, "Segmentation Method"},
    {TextId::VaDetectObjectAfterExist, 14942, "Detect object after exist"},
    {TextId::VaObjectSizeThreshold, 14943, "Object size threshold"},
    {TextId::VaKernelResolution, 14944, "Kernel Resolution"},
    {TextId::VaCountByTrace, 14945, "Count by Trace"},
    {TextId::VaProcessedFps, 14946, "Processed FPS"},
    {TextId::VaFrameRateTooLow, 14947, " Frame rate is too low ..."},
    {TextId::VaDwell, 14948, "Dwell"},
    {TextId::VaCon, 14949, "Con"},
    {TextId::VaMiss, 14950, "Miss"},
    {TextId::VaShowRules, 14963, "Show Rules"},
    {TextId::VaShowLandscape, 14964, "Show Landscape"},
    {TextId::NoAnalyticsInformation, 14965, "No Analytics Information"},
    {TextId::RotateAnticlockwiseTip, 14991, "Rotate Anticlockwise"},
    {TextId::RotateClockwiseTip, 14992, "Rotate Clockwise"},
    {TextId::MenuInfinite, 15094, "Infinite"},
    {TextId::MenuUseVgaAcceleration, 15097, "Use VGA Hardware Acceleration"},
    {TextId::OsdLabel, 15103, "OSD"},
    {TextId::PosSearchCaption, 15576, "POS/ATM Search"},
    {TextId::StatusCaption, 15820, "No Video"},
    {TextId::SegDepthOverhead, 16726, "Kinect (Overhead depth stream)"},
    {TextId::SegDepthSkeleton, 16748, "Kinect (Skeleton Data)"},
    {TextId::AlarmExternal, 16931, "External"},
    {TextId::AlarmHeatmap, 16932, "Heatmap"},
    {TextId::ScandeskProductName, 17133, "NOVIK"},
    {TextId::AlarmFaceRecognition, 17237, "Face Recognition"},
    {TextId::FaceDetectionInitFailed, 17273, "Failed to initialize the face detection module."},
    {TextId::MenuOpenFile, 17321, "Open File"},
    {TextId::MenuOpenFolder, 17322, "Open Folder"},
    {TextId::MenuAddFile, 17323, "Add File"},
    {TextId::MenuAddFolder, 17324, "Add Folder"},
    {TextId::Loaded, 17327, "Loaded"},
    {TextId::MaxFeedsReached, 17329, "The maximum number of playback feeds has been reached."},
    {TextId::MenuDefaultSynchronizedPlayback, 17517, "Default Synchronized Playback"},
    {TextId::MenuUnsyncPlayback, 17518, "Unsync Playback"},
    {TextId::MenuUnsyncAll, 17519, "Unsync All"},
    {TextId::PopupUnsyncAllPlaybacks, 17519, "Unsync All Playbacks", kSharesId},
    {TextId::MenuSyncThisPlayback, 17520, "Sync this Playback"},
    {TextId::MenuSyncAndSetTimestamp, 17521, "Sync and Set Timestamp"},
    {TextId::PopupSyncThisAndSetTimestamp, 17521, "Sync this Playback and Set Camera Timestamp", kSharesId},
    {TextId::MenuSyncAllAndSetTimestamp, 17523, "Sync All Playbacks and Set Camera Timestamp"},
    {TextId::ImageAt, 17527, "Image at"},
    {TextId::AlarmEdgeAnalytics, 18025, "Edge Analytics"},
    {TextId::VaShowObjectMinMaxSize, 18138, "Show Object Min/Max Size"},
    {TextId::IndexLoadFailed, 18161, "Unable to load the video index of the file [XXX]."},
    {TextId::MenuBmpFullImage, 18207, "BMP Full Image"},
    {TextId::MenuJpgFullImage, 18208, "JPG Full Image"},
    {TextId::MenuBmpCurrentImage, 18209, "BMP Current Image"},
    {TextId::MenuJpgCurrentImage, 18210, "JPG Current Image"},
    {TextId::UnableToOpenFile, 18228, "Unable to open the file [XXX]."},
    {TextId::AlarmCustomerNotPresent, 18241, "Customer Not Present (Simple)"},
    {TextId::AlarmHybrid, 18338, "Hybrid Alarm"},
    {TextId::MenuCloseFile, 18349, "Close File"},
    {TextId::MenuCloseAllFiles, 18350, "Close All Files"},
    {TextId::MenuMaxFullFpsChannels, 18351, "Max Full FPS Channels"},
    {TextId::CopyFromDiscQuestion, 18486,
     "Copying files from CD/DVD to the hard drive will significantly improve playback performance. Copy "
     "files?"},
    {TextId::CopyFromDiscCaption, 18487, "Copy Files to Hard Drive"},
    {TextId::FilesNotCopied, 18488,
     "Files were not copied to the hard drive. Files will be loaded from the CD/DVD."},
    {TextId::FilesNotCopiedCaption, 18489, "Files Not Copied"},
    {TextId::TempFolderFull, 18508,
     "The Windows Temp folder may be full. Please delete some files from the Windows Temp folder and try "
     "again."},
    {TextId::NotEnoughSpace, 18510, "There is not enough space on %c:. An additional %d MB is required."},
    {TextId::NotEnoughSpaceCaption, 18511, "Not Enough Space on Drive"},
    {TextId::AddBurnedInOsd, 19087, "Add burned in OSD"},
    {TextId::MenuSync, 32877, "Sync"},
};

// The row a value outside TextId gets.
constexpr LanguageText kNoText = {TextId::Count, 0, nullptr};

// The index of the first row that breaks the rules of the table, or the row count when none does.
// A row breaks them when it is not the row of the name at its index, has an id of 0 (no module text
// has it), has no default or an empty one, or has an id that does not ascend from the row before; a
// row that shares the id of the row before must have that id.
constexpr size_t FirstInvalidRow()
{
    // Runs at compile time through the static_assert below, so a table that breaks a rule stops
    // the build instead of giving a wrong text at run time.
    for (size_t i = 0; i < std::size(kLanguageTexts); ++i) {
        const LanguageText& row = kLanguageTexts[i];
        // A row whose name does not equal its index means the table and the enumeration have
        // drifted apart, for example when a TextId was inserted without a row at the same place.
        // An id of 0 is refused because no module text has that id.
        if (static_cast<size_t>(row.name) != i || row.id == 0) {
            return i;
        }
        // A null or empty default is refused, so each lookup through a real row has a text to fall
        // back on and never needs the module's error text.
        if (row.defaultText == nullptr || row.defaultText[0] == '\0') {
            return i;
        }
        // A shared row must have a row before it and must repeat that row's id exactly. The first
        // row can therefore never share, and a shared row cannot point back past its direct
        // neighbour.
        if (row.sharesId) {
            if (i == 0 || row.id != kLanguageTexts[i - 1].id) {
                return i;
            }
        } else if (i > 0 && row.id <= kLanguageTexts[i - 1].id) {
            return i;
        }
    }
    // Answering the row count when every row passes is exactly the value the static_assert below
    // expects.
    return std::size(kLanguageTexts);
}

// The table must hold exactly kLanguageTextCount rows. A TextId without a row, or a row too many,
// fails here before the per-row rules are checked.
static_assert(std::size(kLanguageTexts) == kLanguageTextCount, "one row for each TextId");
// When this fails, FirstInvalidRow() gives the index of the first offending row. Evaluating it as
// a constant expression shows which entry to look at.
static_assert(FirstInvalidRow() == kLanguageTextCount, "the row at this index breaks the table's rules");
// The check row must use the same id the module loader requires of a module file, so the text
// loaded for TextId::LanguageModuleCheck is the one that decides whether a module is accepted.
static_assert(kLanguageTexts[static_cast<size_t>(TextId::LanguageModuleCheck)].id ==
              kLanguageModuleCheckTextId);

} // namespace

// The enum value is the array index. A debug build asserts on a value outside the table; otherwise
// that value gets kNoText, whose id is 0 and whose default is null, so no read goes past the
// array.
const LanguageText& GetLanguageText(TextId text) noexcept
{
    const size_t index = static_cast<size_t>(text);
    assert(index < kLanguageTextCount && "a TextId names a row");
    return index < kLanguageTextCount ? kLanguageTexts[index] : kNoText;
}

// Gives 0, the id of kNoText, for a value outside the table. No real row has id 0, so a 0 here
// means the value was out of range.
UINT GetLanguageTextId(TextId text) noexcept
{
    return GetLanguageText(text).id;
}

// Covers every row in TextId order, including the kSharesId rows, so a caller walking it may see
// the same module id twice in a row (as with 17519 for MenuUnsyncAll and PopupUnsyncAllPlaybacks).
std::span<const LanguageText> GetLanguageTexts() noexcept
{
    return kLanguageTexts;
}

// Where the UINT version would give "Loading Library Fail" or "LoadString error Resource ID:
// <id>", this gives the row's English default, because FirstInvalidRow guarantees each real row
// has a non-empty one.
CString LoadLangString(TextId text)
{
    // Every text has a default: no text of the player reads as the module's error text.
    return LoadLangStringDefault(text);
}

// Every real row takes the first branch and passes its id and default to
// LoadLangStringDefault(UINT, LPCSTR). Only kNoText, which has a null default, reaches
// LoadLangString(0). That call answers with the module's error text, because no module entry has
// id 0.
CString LoadLangStringDefault(TextId text)
{
    const LanguageText& row = GetLanguageText(text);
    return row.defaultText != nullptr ? LoadLangStringDefault(row.id, row.defaultText)
                                      : LoadLangString(row.id);
}

// Differs from LoadLangStringDefault in also falling back to the default when the module's answer
// is one of its error texts. For example, TextId::Cancel with no module loaded gives "Cancel". As
// above, the LoadLangString branch is reached only for kNoText.
CString GetLangString(TextId text)
{
    const LanguageText& row = GetLanguageText(text);
    return row.defaultText != nullptr ? GetLangString(row.id, row.defaultText) : LoadLangString(row.id);
}
