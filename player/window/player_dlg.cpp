/*
 * Runs the player's main dialog: it builds its own template, holds up to kMaxFeeds footage slots,
 * and sends menu, button and private messages to their handlers. One slot index ties together
 * parallel arrays: source, audio player, slot state, video window, loading bar, status text and
 * slider. m_feeds holds one playback feed per filled slot in the same order, so slots fill from 0
 * upward and closing one shifts the higher ones down. Opening pauses playback, vets and copies
 * paths, creates reader, audio and feed, then lays out and selects the newest slot; closing
 * removes feeds before the sources and audio players they use. LayoutFeeds stores its boxes in
 * m_lastLayout, which painting, the slot frame and index progress reuse, and RefreshControls
 * recomputes menus and buttons after any change.
 */
#include "player/window/player_dlg.h"
#include "platform/win32/last_error.h"

#include "player/pos/pos_list.h"

#include "core/language_texts.h"
#include "footage/audio/audio_index.h"
#include "footage/audio/audio_player.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_messages.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "link/vfs.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/termination_request.h"
#include "platform/win32/atomic_file.h"
#include "platform/win32/system_paths.h"
#include "platform/win32/tick.h"
#include "player/app/footage_paths.h"
#include "player/dialogs/about_dlg.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/playback/recorder_audio_player.h"
#include "player/window/main_menu.h"
#include "player/window/main_menu_rules.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Set to 100 ms in OnInitDialog; OnTimer writes the status file on every fifth tick, about every
// half second, and only when a status file path was given.
constexpr UINT_PTR kIdleTimer = 1;
// Runs only in a demonstration run, started when a screenshot path is set; OnTimer kills it after
// saving the picture and posts WM_CLOSE.
constexpr UINT_PTR kDemoTimer = 2;
// The system menu's About item; commands 16..31 of the system menu open the About box.
constexpr UINT kSystemAboutCommand = 16;
// The template's starting client size. After OnInitDialog the window rectangle at this size
// becomes m_minWidth and m_minHeight, so the window can never be dragged smaller than it starts.
constexpr int kInitialClientWidth = 1000;
constexpr int kInitialClientHeight = 700;
// The class of the video windows and loading bars: plain windows showing their backing image.
constexpr char kVideoWindowClass[] = "ReeloVideoWindow";

// The plain push buttons of the control bar by their labels, in the order of the template.
struct LabelledButton {
    const char* label;
    UINT id;
};
// Added to the template in this order by BuildTemplate; the "S" entry is the sync button, which
// OnInitDialog subclasses so its right click arrives as NM_RCLICK.
constexpr LabelledButton kTransportButtons[] = {
    {"<<", IDC_SHUTTLE_BACK}, {">>", IDC_SHUTTLE_FORWARD},
    {"|<", IDC_REWIND_FIRST}, {"<", IDC_STEP_BACK},
    {"[]", IDC_STOP},         {"|>", IDC_START},
    {">", IDC_STEP_FORWARD},  {">|", IDC_FORWARD_END},
    {"M", IDC_MARKERS},       {"S", IDC_SYNC},
};
// Added after the full-screen toggle, so they follow it in the template's tab order.
constexpr LabelledButton kToolButtons[] = {
    {"P", IDC_PRINT},        {"E", IDC_EXPORT},       {"A", IDC_ANALYTICS},
    {"V", IDC_AUTHENTICATE}, {"POS", IDC_POS_SEARCH},
};

// The plain "Tahoma" font of the height in which the window's title is drawn.
HFONT CreateTitleFont(int height)
{
    // Zeroed so every field not set below keeps its zero default.
    LOGFONTA font{};
    // A positive lfHeight asks for a font whose cell height is this many logical units.
    font.lfHeight = height;
    font.lfWeight = FW_NORMAL;
    // snprintf truncates to the face-name buffer and always terminates it.
    std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", "Tahoma");
    // The caller owns the returned font and must delete it, as FitFullScreenTextHeight and
    // OnDrawStatusText do after selecting the old font back.
    return CreateFontIndirectA(&font);
}

std::string Text(TextId id)
{
    // Copies the loaded language string into a std::string, so the text outlives the temporary
    // CString it came from.
    return std::string(static_cast<LPCSTR>(LoadLangStringDefault(id)));
}

// Moves the window (none: nothing) to the box, without repainting, and shows or hides it.
void PlaceWindow(HWND window, const ControlBox& box, bool show)
{
    // Controls absent from the template, or wrappers not yet subclassed, give a null handle and
    // are skipped.
    if (!window) {
        return;
    }
    // Boxes may come out with negative sizes when the client area is tiny; these clamp to zero. No
    // repaint here, since LayoutFeeds invalidates afterwards when it needs to.
    MoveWindow(window, box.x, box.y, std::max(0, box.cx), std::max(0, box.cy), FALSE);
    ShowWindow(window, show ? SW_SHOW : SW_HIDE);
}

void Place(CWnd& wnd, const ControlBox& box, bool show)
{
    // GetSafeHwnd gives null for a wrapper without a window, which PlaceWindow then ignores.
    PlaceWindow(wnd.GetSafeHwnd(), box, show);
}

void PlaceId(HWND dialog, UINT id, const ControlBox& box, bool show = true)
{
    PlaceWindow(GetDlgItem(dialog, static_cast<int>(id)), box, show);
}

void EnableId(HWND dialog, UINT id, bool enable)
{
    // Ids with no control in the dialog are ignored, so the same list can name controls the
    // template lacks.
    if (HWND control = GetDlgItem(dialog, static_cast<int>(id))) {
        EnableWindow(control, enable);
    }
}

// The id of the menu item of a run of five, from firstId on, whose value is value (0: none).
UINT MenuIdOfValue(const std::array<LONG, 5>& values, UINT firstId, LONG value)
{
    // Linear search over the five values; FontSizeMenuId(10) finds 10 at index 2 and returns
    // ID_FONT_SIZE_FIRST + 2.
    for (UINT i = 0; i < values.size(); ++i) {
        if (values[i] == value) {
            return firstId + i;
        }
    }
    // A value outside the run gives 0, which equals no menu id, so UpdateMenus then checks none of
    // the five items.
    return 0;
}

// Fills the window's client area with the brush at once and marks it for the next paint as well
// (nothing when the window gives no DC).
void FillClientArea(HWND window, HBRUSH brush)
{
    // Paints at once through a window DC rather than waiting for WM_PAINT, so the colour shows
    // immediately.
    HDC dc = ::GetDC(window);
    if (!dc) {
        return;
    }
    RECT rect{};
    ::GetClientRect(window, &rect);
    FillRect(dc, &rect, brush);
    ::ReleaseDC(window, dc);
    ::InvalidateRect(window, nullptr, FALSE);
}

// Enables the export commands that footage of the file type offers once its index is complete:
// "authentic" export where the type allows it, AVI and file-stream export for all but Qjx files.
void EnableExportMenuItems(HMENU menu, int type)
{
    // Only ever enables; UpdateChannelMenu greys these three items first and calls here only when
    // the current index is complete.
    if (FileTypeCanExportAuthentic(type)) {
        EnableMenuItem(menu, ID_EXPORT_AUTHENTIC, MF_BYCOMMAND | MF_ENABLED);
    }
    // AVI and file-stream export both hang on the same file-type test, so they are always enabled
    // or left grey together.
    if (!FileTypeIsQjx(type)) {
        EnableMenuItem(menu, ID_EXPORT_AVI, MF_BYCOMMAND | MF_ENABLED);
        EnableMenuItem(menu, ID_EXPORT_FILE_STREAM, MF_BYCOMMAND | MF_ENABLED);
    }
}

} // namespace

UINT FontSizeMenuId(LONG size)
{
    // Maps the stored font size to its menu item; a size not among these five gives 0 and no check
    // mark.
    return MenuIdOfValue({6, 8, 10, 12, 14}, ID_FONT_SIZE_FIRST, size);
}

UINT LineCountMenuId(LONG lines)
{
    // Maps the stored line count to its menu item; 1 gives ID_LINES_FIRST and 50 gives
    // ID_LINES_FIRST + 4.
    return MenuIdOfValue({1, 8, 15, 25, 50}, ID_LINES_FIRST, lines);
}

UINT DwellMenuId(LONG milliseconds)
{
    // The fifth value is the largest LONG, so only a dwell stored as exactly that number checks
    // the last item.
    return MenuIdOfValue({2000, 5000, 10000, 20000, 2147483647}, ID_DWELL_FIRST, milliseconds);
}

// Buttons and menu items that do the same thing share a handler, and each id range sends a whole
// family to one handler that tells items apart by id. NM_RCLICK from IDC_SYNC is the notification
// the subclassed sync button sends.
BEGIN_MESSAGE_MAP(CPlayerDlg, CRTLDialog)
ON_WM_DESTROY()
ON_WM_CLOSE()
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_SIZING()
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_WM_HSCROLL()
ON_MESSAGE(WM_SHUTTLE_STEP, OnShuttleStepMessage)
ON_MESSAGE(WM_SET_TITLE, OnSetTitleText)
ON_MESSAGE(WM_DRAW_STATUS, OnDrawStatusText)
ON_MESSAGE(WM_FRAME_SHOWN, OnFrameShown)
ON_MESSAGE(WM_STATUS_TEXT_ROOM, OnStatusTextRoom)
ON_MESSAGE(WM_INDEX_LOADING, OnIndexLoading)
ON_MESSAGE(WM_INDEX_PROGRESS, OnIndexProgress)
ON_MESSAGE(WM_USER_ACTIVITY, OnUserActivity)
ON_WM_QUERYDRAGICON()
ON_MESSAGE(WM_DWMCOMPOSITIONCHANGED, OnDwmCompositionChanged)
// Point-of-sale list hooks.
ON_BN_CLICKED(IDC_POS_SEARCH, OnPOSSearch)
ON_COMMAND(ID_DATA_POS_SEARCH, OnPOSSearch)
ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
ON_COMMAND(ID_FILE_ADD, OnFileAdd)
ON_COMMAND(ID_FILE_OPEN_FOLDER, OnFileOpenFolder)
ON_COMMAND(ID_FILE_ADD_FOLDER, OnFileAddFolder)
ON_COMMAND(ID_FILE_CLOSE, OnFileClose)
ON_COMMAND(ID_FILE_CLOSE_ALL, OnFileCloseAll)
ON_COMMAND(ID_FILE_EXIT, OnFileExit)
ON_COMMAND(ID_HELP_ABOUT, OnHelpAbout)
ON_COMMAND(IDC_START, OnStart)
ON_COMMAND(IDC_STOP, OnStop)
ON_COMMAND(IDC_FULL_SCREEN, OnToggleFullScreen)
ON_COMMAND(kFullScreenKeyCommand, OnToggleFullScreen)
ON_COMMAND(IDC_REWIND_FIRST, OnRewindFirst)
ON_COMMAND(IDC_FORWARD_END, OnForwardEnd)
ON_COMMAND(ID_REWIND_FRAME, OnRewindFrame)
ON_COMMAND(ID_FORWARD_FRAME, OnForwardFrame)
ON_COMMAND(IDC_MARKERS, OnMarkers)
ON_COMMAND(IDC_GOTO, OnGoto)
ON_COMMAND(IDC_SYNC, OnSyncButton)
ON_NOTIFY(NM_RCLICK, IDC_SYNC, OnSyncButtonRightClick)
ON_COMMAND(ID_SYNC_ALL, OnSyncAll)
ON_COMMAND(ID_UNSYNC_ALL, OnUnsyncAll)
ON_COMMAND(ID_SYNC_AND_SET_TIMESTAMP, OnSyncAndSetTimestamp)
ON_COMMAND(ID_UNSYNC_PLAYBACK, OnUnsyncPlayback)
ON_COMMAND(ID_SYNC_THIS_PLAYBACK, OnSyncThisPlayback)
ON_COMMAND_RANGE(ID_MAX_FULL_FPS_FIRST, ID_MAX_FULL_FPS_FIRST + 15, OnMaxFullFPS)
ON_COMMAND_RANGE(ID_FIELD_FULL, ID_FIELD_B, OnFieldMode)
ON_COMMAND_RANGE(ID_360_PANORAMA, ID_360_SOURCE_NO_ROTATE, OnViewMode)
ON_COMMAND_RANGE(ID_360_VIEW_AND_SOURCE, ID_360_VIEW_AND_SOURCE, OnViewMode)
ON_COMMAND(IDC_ROTATE_ANTICLOCKWISE, OnRotateAnticlockwise)
ON_COMMAND(IDC_ROTATE_CLOCKWISE, OnRotateClockwise)
ON_COMMAND_RANGE(ID_AUDIO_SILENT, ID_AUDIO_CHANNEL_1 + 15, OnAudioChannel)
ON_COMMAND_RANGE(ID_EXPORT_BMP_FULL, ID_EXPORT_JPG_FULL, OnSnapshot)
ON_COMMAND_RANGE(ID_EXPORT_BMP_CURRENT, ID_EXPORT_JPG_CURRENT, OnSnapshot)
ON_COMMAND(IDC_PRINT, OnPrint)
ON_COMMAND(ID_EXPORT_AVI, OnExportAVI)
ON_COMMAND(ID_EXPORT_AUTHENTIC, OnExportAuthentic)
ON_COMMAND(ID_EXPORT_FILE_STREAM, OnExportFileStream)
ON_COMMAND(ID_EXPORT_AUDIO, OnExportAudio)
ON_COMMAND(IDC_AUTHENTICATE, OnAuthenticate)
ON_COMMAND(IDC_STOP_LOADING, OnStopLoading)
// Zoom mode, the cursor over the feeds and camera selection.
ON_WM_SETCURSOR()
ON_COMMAND(IDC_ZOOM, OnZoomCheck)
ON_COMMAND_RANGE(1027, 1031, OnCameraSelect)
ON_COMMAND(IDC_EXPORT, OnExportButton)
ON_COMMAND(IDC_ANALYTICS, OnAnalyticsButton)
ON_COMMAND_RANGE(CVideoSource::kAnalyticsMenuFirst, CVideoSource::kAnalyticsMenuFirst + 11, OnAnalyticsItem)
ON_COMMAND(ID_DEFAULT_SYNC, OnDefaultSync)
ON_COMMAND(ID_FPS_RECORDING, OnPlayAtRecordingFPS)
ON_COMMAND(ID_FPS_USER, OnPlayAtUserFPS)
ON_COMMAND(ID_REALTIME_AUTH, OnRealTimeAuthentication)
ON_COMMAND(ID_USE_VGA_ACCELERATION, OnVgaAcceleration)
ON_COMMAND(ID_VISUAL_TRACKING, OnVisualTracking)
ON_COMMAND(ID_VISUAL_TRACKING_SETTINGS, OnVisualTrackingSettings)
ON_COMMAND(ID_TOGGLE_OSD, OnToggleOSD)
ON_COMMAND_RANGE(ID_COLUMN_FIRST, ID_COLUMN_FIRST + 1000, OnPosColumn)
ON_COMMAND_RANGE(ID_DWELL_FIRST, ID_DWELL_FIRST + 4, OnDwellTime)
ON_COMMAND_RANGE(ID_LINES_FIRST, ID_LINES_FIRST + 4, OnLineCount)
ON_COMMAND_RANGE(ID_FONT_SIZE_FIRST, ID_FONT_SIZE_FIRST + 4, OnFontSize)
ON_COMMAND(ID_DATA_POS_EXPORT, OnExportPosText)
ON_COMMAND(ID_AUDIO_ALIGNMENT, OnAudioAlignment)
ON_EN_SETFOCUS(IDC_FRAME_NUMBER, OnFrameNumberFocus)
END_MESSAGE_MAP()

CPlayerDlg::CPlayerDlg(CWnd* parent) : CRTLDialog(IDD_PLAYER_DIALOG, parent)
{
    // Every slot starts empty before any preference is read.
    for (FeedSlotState& slot : m_slots) {
        slot.Reset();
    }
    // These preferences are read once here; the opening code uses the cached values, not the
    // stored ones.
    m_directDraw = GetDirectDrawEnabled();
    m_motionTrack = GetMotionTrackEnabled();
    m_kiosk = IsKioskModeEnabled() != FALSE;
    SetAudioAlignmentMilliSec("0");
    m_title = kPlayerProductCaption;
    // The template is built in the constructor so it is ready before the window is created.
    BuildTemplate();
}

CPlayerDlg::~CPlayerDlg()
{
    // Normally empty already (WM_DESTROY closed every feed); a window never shown closes here.
    OnFileCloseAll();
    // The cfg-file flag is set by ApplyCfgSideFile when column settings came from a side file;
    // those column settings are reset when the dialog goes.
    if (GetCFGFileSettings()) {
        ResetOSDColumnSettings();
    }
    // Another dialog registered as the main one keeps its registration.
    if (GetPlayerMainDialog() == this) {
        SetPlayerMainDialog(nullptr);
    }
}

void CPlayerDlg::DoDataExchange(void*) {}

BOOL CPlayerDlg::ShouldSkipRTLControl(HWND window)
{
    // The first four video windows and the authenticate button keep their left-to-right layout.
    const int id = ::GetDlgCtrlID(window);
    return (id >= 1001 && id <= 1004) || id == static_cast<int>(IDC_AUTHENTICATE) ? TRUE : FALSE;
}

// Every item starts at a 10x10 box at the origin; LayoutFeeds gives the real positions and shows
// or hides the per-slot windows, which start hidden.
void CPlayerDlg::BuildTemplate()
{
    platform::ui::DialogTemplate t;
    t.caption = kPlayerProductCaption;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    t.cx = kInitialClientWidth;
    t.cy = kInitialClientHeight;
    t.defaultButton = 0;
    // Every item gets WS_CHILD, so callers pass only the extra styles.
    const auto add = [&t](const char* cls, const std::string& text, UINT id, DWORD style) {
        platform::ui::DialogItem item;
        item.className = cls;
        item.text = text;
        item.id = id;
        item.style = WS_CHILD | style;
        item.rect = {0, 0, 10, 10};
        t.items.push_back(item);
    };
    add("BUTTON", "", IDC_FEED_FRAME, WS_VISIBLE | BS_GROUPBOX);
    // Four items per slot, with ids from the per-slot tables that OnInitDialog later subclasses by
    // the same index.
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        add(kVideoWindowClass, "", kVideoWindowIds[i], 0);
        add(kVideoWindowClass, "", kLoadingBarIds[i], 0);
        // A feed's status text wraps onto a second line where its cell is narrow.
        add("STATIC", "", kStatusTextIds[i], SS_LEFT);
        // TBS_ENABLESELRANGE lets the slider show a selected range; CloseFeed copies that
        // selection when a slot moves.
        add(TRACKBAR_CLASSA, "", kSliderIds[i], TBS_HORZ | TBS_NOTICKS | TBS_ENABLESELRANGE);
    }
    // Generic lambda, so it takes either button table whatever its length.
    const auto addPushButtons = [&add](const auto& buttons) {
        for (const LabelledButton& button : buttons) {
            add("BUTTON", button.label, button.id, WS_VISIBLE);
        }
    };
    addPushButtons(kTransportButtons);
    add("BUTTON", "Z", IDC_ZOOM, WS_VISIBLE | BS_AUTOCHECKBOX | BS_PUSHLIKE);
    // Channel buttons are labelled "1" to "4", then "Q" from index 4 on; they start hidden and
    // UpdateChannelMenu shows them for quad-camera footage.
    for (size_t i = 0; i < kChannelButtonIds.size(); ++i) {
        add("BUTTON", i < 4 ? std::to_string(i + 1) : std::string("Q"), kChannelButtonIds[i], 0);
    }
    add("BUTTON", "FS", IDC_FULL_SCREEN, WS_VISIBLE | BS_AUTOCHECKBOX | BS_PUSHLIKE);
    addPushButtons(kToolButtons);
    // Starts at "1" and accepts digits only; OnFileCloseAll sets it back to "1".
    add("EDIT", "1", IDC_FRAME_NUMBER, WS_VISIBLE | WS_BORDER | ES_NUMBER);
    add("BUTTON", Text(TextId::CueButton), IDC_GOTO, WS_VISIBLE);
    // Hidden until LayoutFeeds shows it while the current slot's index is loading.
    add("BUTTON", Text(TextId::StopLoadingButton), IDC_STOP_LOADING, 0);
    add("STATIC", "", IDC_WINDOW_STATUS, WS_VISIBLE | SS_LEFTNOWORDWRAP);
    SetTemplate(std::move(t));
}

BOOL CPlayerDlg::OnInitDialog()
{
    // While m_bInitializing is set, a nested call returns at once, so the setup below runs only
    // once at a time.
    if (m_bInitializing) {
        return TRUE;
    }
    m_bInitializing = TRUE;
    // The base creates the controls, which must exist before they are subclassed and before tool
    // tips are attached.
    CRTLDialog::OnInitDialog();
    CreateToolTips();
    SetPlayerMainWindow(m_hWnd);
    SetupShuttleButtons();
    // Subclassing makes the sync button send NM_RCLICK to this dialog on a right click, which
    // OnSyncButtonRightClick handles.
    m_syncButton.SubclassDlgItem(IDC_SYNC, this);

    // Each slot's wrapper objects take over the windows by slot index, so m_video[i], m_status[i]
    // and so on always belong to slot i.
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        m_video[i].SubclassDlgItem(kVideoWindowIds[i], this);
        m_loadingBars[i].SubclassDlgItem(kLoadingBarIds[i], this);
        m_status[i].SubclassDlgItem(kStatusTextIds[i], this);
        m_sliders[i].SubclassDlgItem(kSliderIds[i], this);
    }

    // Point-of-sale list hook.
    CreatePOSList();

    m_menu.Attach(BuildMainMenu());
    TranslateMenu(m_menu.GetSafeHmenu());
    ::SetMenu(m_hWnd, m_menu.GetSafeHmenu());
    // Feed controls stay disabled until a feed starts; StartNewFeed enables them.
    EnableFeedControls(FALSE);
    if (HMENU system = ::GetSystemMenu(m_hWnd, FALSE)) {
        // The system menu sends its commands with the low four bits in use, so the About command
        // may arrive as any id from 16 to 31; OnSysCommand checks that range.
        AppendMenuA(system, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(system, MF_STRING, kSystemAboutCommand, "&About Reelo Player...");
    }
    BuildMaxFullFPSMenu(m_menu.GetSafeHmenu());
    SetupIcons();

    // Read before any resize or layout, so the minimum size is exactly the template's starting
    // size.
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    m_minWidth = window.right - window.left;
    m_minHeight = window.bottom - window.top;

    SetTimer(kIdleTimer, 100, nullptr);
    // Laid out before showing; slot 0's video window is shown even with no footage, to hold the
    // black picture area.
    LayoutFeeds(TRUE, FALSE);
    ::ShowWindow(m_video[0].GetSafeHwnd(), SW_SHOW);
    ShowWindow(SW_SHOW);
    CenterWindow();
    RefreshControls();

    // Command-line files win; otherwise, unless kiosk mode is on, footage beside the program
    // opens, and the file dialog appears only when that opened nothing.
    if (!m_commandLine.empty()) {
        OpenCommandLineFiles(m_commandLine);
    } else if (m_startupOpening && !m_kiosk && !OpenProgramFolderFootage()) {
        PromptOpenFiles(FALSE);
    }
    // Drag and drop is accepted only after the startup files are open.
    m_dropTarget.Register(this);
    if (GetPlayerMainDialog() == this) {
        // The program's window: a request to end the program closes it like the close box.
        platform::ui::PostMessageOnTerminationRequest(m_hWnd, WM_CLOSE);
    }
    if (m_playAtStart) {
        OnStart();
    }
    // SetDemonstration must run before this point; the demo timer then waits for frames before
    // timing the run.
    if (!m_screenshotPath.empty()) {
        m_demoPlaying = true;
        SetTimer(kDemoTimer, 100, nullptr);
    }
    m_bInitializing = FALSE;
    return TRUE;
}

void CPlayerDlg::CreateToolTips()
{
    // On failure m_toolTips stays null, which OnDestroy checks before destroying it.
    auto tips = std::make_unique<CToolTipCtrl>();
    if (!tips->Create(this)) {
        return; // no tool tips
    }
    const struct {
        UINT control;
        TextId text;
    } tools[] = {
        {IDC_ANALYTICS, TextId::AnalyticsTip},
        {IDC_EXPORT, TextId::ExportTip},
        {IDC_AUTHENTICATE, TextId::AuthenticateVideo},
        {IDC_PRINT, TextId::PrintCaption},
        {IDC_FULL_SCREEN, TextId::FullScreenTip},
        {IDC_MARKERS, TextId::StartRangeTip},
        {IDC_ROTATE_ANTICLOCKWISE, TextId::RotateAnticlockwiseTip},
        {IDC_ROTATE_CLOCKWISE, TextId::RotateClockwiseTip},
        {IDC_ZOOM, TextId::ZoomTip},
        {IDC_POS_SEARCH, TextId::MenuPosSearch},
        {IDC_SYNC, TextId::MenuSyncThisPlayback},
    };
    for (const auto& tool : tools) {
        // Controls missing from the template, such as the rotate buttons, give null here and get
        // no tip.
        if (CWnd* control = GetDlgItem(static_cast<int>(tool.control))) {
            tips->AddTool(control, static_cast<LPCSTR>(LoadLangStringDefault(tool.text)));
        }
    }
    tips->Activate(TRUE);
    m_toolTips = std::move(tips);
}

void CPlayerDlg::SetDemonstration(std::string screenshotPath, DWORD playMs)
{
    // Must be called before OnInitDialog, which starts the demo timer only when the path is not
    // empty.
    m_screenshotPath = std::move(screenshotPath);
    m_demoPlayMs = playMs;
}

void CPlayerDlg::OnCancel()
{
    // Esc does not close the player; the window's close box and File > Exit do.
}

void CPlayerDlg::OnClose()
{
    // EndDialog ends a modal run; a modeless window has to be destroyed itself.
    EndDialog(IDCANCEL);
    if (!IsModal()) {
        DestroyWindow();
    }
}

void CPlayerDlg::OnFileExit()
{
    OnClose();
}

void CPlayerDlg::OnDestroy()
{
    // Timers go first, so no idle or demo tick runs while the feeds are being torn down.
    KillTimer(kIdleTimer);
    KillTimer(kDemoTimer);
    m_dropTarget.Revoke();
    if (GetPlayerMainDialog() == this) {
        platform::ui::PostMessageOnTerminationRequest(nullptr, 0);
    }
    // Only the flag is cleared, without restoring the windowed layout, so LeaveFullScreenToClose
    // inside OnFileCloseAll does nothing.
    if (m_bFullScreen) {
        m_bFullScreen = FALSE;
    }
    // Every feed, source and audio player goes while the window still exists.
    OnFileCloseAll();
    SetPlayerMainWindow(nullptr);
    if (m_toolTips) {
        m_toolTips->DestroyWindow();
        m_toolTips.reset();
    }
    CWnd::OnDestroy();
}

// ---- Slots ----

CPlaybackFeed* CPlayerDlg::GetFeed(int slot) const
{
    // Bounded by the number of feeds, not by kMaxFeeds: only filled slots have a feed.
    if (slot < 0 || slot >= GetFeedCount()) {
        return nullptr;
    }
    return m_feeds[static_cast<size_t>(slot)].get();
}

CVideoSource* CPlayerDlg::GetSource(int slot) const
{
    // Bounded by kMaxFeeds because m_sources is a fixed array whose unfilled slots hold null.
    if (slot < 0 || slot >= kMaxFeeds) {
        return nullptr;
    }
    return m_sources[static_cast<size_t>(slot)].get();
}

const FeedSlotState& CPlayerDlg::GetSlot(int slot) const
{
    // An out-of-range slot, such as -1, falls back to the current slot.
    if (slot < 0 || slot >= kMaxFeeds) {
        slot = m_currentSlot;
    }
    return m_slots[static_cast<size_t>(slot)];
}

BOOL CPlayerDlg::HasCurrentFeed(BOOL ready) const
{
    const size_t slot = static_cast<size_t>(m_currentSlot);
    CVideoSource* source = m_sources[slot].get();
    // A zero file type counts as no footage; a slot also needs its source and audio player.
    if (!source || m_slots[slot].fileType == 0 || !m_audio[slot]) {
        return FALSE;
    }
    if (!source->IsReady(FALSE, source->GetCurrentChannel()) || !source->GetVideoIndex() ||
        !source->GetCurrentChannelInfo()) {
        return FALSE;
    }
    // With ready set, the current slot must also have a feed that has its index.
    if (ready) {
        CPlaybackFeed* feed = GetFeed(m_currentSlot);
        return feed && feed->GetIndex() ? TRUE : FALSE;
    }
    return TRUE;
}

void CPlayerDlg::SelectSlot(int slot)
{
    // With no feeds the current slot goes back to 0 so per-slot arrays stay in range.
    if (GetFeedCount() < 1) {
        m_currentSlot = 0;
        return;
    }
    // Reselecting the current slot that already owns the status window changes nothing; CloseFeed
    // sets the current slot to -1 first so that SelectSlot(0) always runs in full.
    if (slot < 0 || slot >= GetFeedCount() || (slot == m_currentSlot && GetFeed(slot)->GetStatusWindow())) {
        return;
    }
    // Every feed loses its status and main window, so only the newly current feed reports to the
    // dialog.
    for (const auto& feed : m_feeds) {
        feed->SetStatusWindow(nullptr);
        feed->SetMainWindow(nullptr);
    }
    m_currentSlot = slot;
    OnSlotSelected(); // zoom mode and the channel of a shared source follow the slot
    CPlaybackFeed* feed = GetFeed(slot);
    if (m_bCurrentAlone) {
        // Alone mode shows the current feed, off the bus; a feed that is no longer shown alone
        // (files added while alone make the last one current) goes back to its own state.
        for (const auto& each : m_feeds) {
            if (each.get() != feed) {
                each->ReleaseBusHold();
            }
        }
        // The new current feed goes off the bus after the others are released.
        feed->HoldOffBus();
    }
    feed->SetStatusWindow(::GetDlgItem(m_hWnd, IDC_WINDOW_STATUS));
    feed->SetMainWindow(m_hWnd);
    feed->UpdateStatusText(FALSE);
    SetTitleText(static_cast<LPCSTR>(feed->FormatTitle()));
    RefreshControls();
    UpdateFieldMenu();
    UpdateSyncIcon();
    // Relayout also moves the green frame to the new current slot.
    LayoutFeeds(FALSE, FALSE);
    Update360Menu();
    RequestPOSListRefresh(); // point-of-sale list hook
}

void CPlayerDlg::PauseAll()
{
    for (const auto& feed : m_feeds) {
        if (feed->IsPlaying()) {
            feed->Pause();
        }
    }
}

// ---- Opening ----

void CPlayerDlg::OpenCommandLineFiles(const std::string& line)
{
    // Folders and footage names open; every other piece is named to the operator with its reason,
    // in the order of the command line.
    const std::vector<std::string> pieces = SplitCommandLine(line);
    // An empty command line opens nothing; each piece is checked by the refusal callback before
    // opening.
    if (!pieces.empty()) {
        OpenFiles(pieces, FALSE,
                  [](const std::string& piece) { return CommandLineRefusal(piece, PathIsExistingFolder); });
    }
}

void CPlayerDlg::ReportUnopenedFile(const std::string& path, const std::string& reason)
{
    // The language string holds a "[XXX]" placeholder that is replaced by the path; a non-empty
    // reason follows on its own line.
    CString text = LoadLangStringDefault(TextId::UnableToOpenFile);
    text.Replace("[XXX]", path.c_str());
    std::string message = static_cast<LPCSTR>(text);
    if (!reason.empty()) {
        message += "\n";
        message += reason;
    }
    ::MessageBoxA(m_hWnd, message.c_str(), Text(TextId::ErrorCaption).c_str(), MB_ICONWARNING | MB_OK);
}

bool CPlayerDlg::OpenProgramFolderFootage()
{
    char program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    // A length of zero is a failure and MAX_PATH means the name was truncated; either way no
    // folder is scanned.
    if (length == 0 || length >= MAX_PATH) {
        return GetFeedCount() > 0;
    }
    std::string folder = program;
    // Cuts at the last slash or backslash, so the folder keeps no trailing separator.
    const size_t cut = folder.find_last_of("/\\");
    if (cut != std::string::npos) {
        folder.resize(cut);
        ScanFolder(folder, TRUE);
    }
    // True when any feed is open; OnInitDialog shows the file dialog only on false.
    return GetFeedCount() > 0;
}

void CPlayerDlg::ScanFolder(const std::string& folder, BOOL add)
{
    const std::vector<std::string> paths = ScanFolderFootage(folder);
    // A folder with no footage opens nothing and leaves the current feeds alone.
    if (!paths.empty()) {
        OpenFiles(paths, add);
    }
}

void CPlayerDlg::SetRemovableMediaOperations(std::unique_ptr<CRemovableMediaOperations> operations)
{
    m_removable = std::move(operations);
}

void CPlayerDlg::OpenFiles(std::vector<std::string> paths, BOOL add, const PathRefusal& refusal)
{
    // Every feed pauses before files change.
    PauseAll();
    // Without operations set through SetRemovableMediaOperations, plain file-system operations are
    // used.
    if (!m_removable) {
        m_removable = std::make_unique<CFileSystemMediaOperations>(m_hWnd);
    }
    // Kept aligned with paths: an empty entry means the path may open, any other text is the
    // reason it will not.
    std::vector<std::string> refused(paths.size());
    std::vector<std::string> accepted;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (refusal) {
            refused[i] = refusal(paths[i]);
        }
        if (refused[i].empty()) {
            accepted.push_back(paths[i]);
        }
    }
    // Only the paths to be opened are copied from removable media; a copy takes its path's place.
    CopyFromRemovableMedia(accepted, *m_removable, m_tempCopies);
    // Copies go back into the accepted paths' places in order: for a, b, c with b refused,
    // accepted a', c' gives a', b, c'.
    for (size_t i = 0, next = 0; i < paths.size() && next < accepted.size(); ++i) {
        if (refused[i].empty()) {
            paths[i] = accepted[next++];
        }
    }
    const unsigned startedBefore = m_feedsStarted;
    BOOL keepGoing = TRUE;
    for (size_t i = 0; i < paths.size() && keepGoing; ++i) {
        if (!refused[i].empty()) {
            ReportUnopenedFile(paths[i], refused[i]);
            continue;
        }
        // Adding to full slots ends the list: the operator is told once and the temporary copies
        // of this and every later path are deleted.
        if (add && GetFeedCount() >= kMaxFeeds) {
            ::MessageBoxA(m_hWnd, Text(TextId::MaxFeedsReached).c_str(), kPlayerProductCaption, MB_OK);
            for (size_t j = i; j < paths.size(); ++j) {
                DeleteTempCopy(paths[j]);
            }
            break;
        }
        const std::string& path = paths[i];
        // Through the file-system calls, which also reach footage on a recorder ("||host\...").
        const DWORD attributes = ::GetFileAttributes(path.c_str());
        // A missing path is reported and skipped; it does not stop the rest of the list.
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Gone since it was chosen, mistyped on the command line, or on a recorder that does
            // not answer: the operator hears why, and the rest of the list still opens.
            ReportUnopenedFile(path, MissingPathReason(path, GetLastError()));
            continue;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A folder opens its footage through ScanFolder, which calls OpenFiles again for what
            // it finds.
            ScanFolder(path, add);
        } else {
            // OpenFileSet returns FALSE only when every slot is already full, which ends the loop.
            keepGoing = OpenFileSet(path, add);
        }
        // Only the first path may replace the open feeds; every later one is added.
        add = TRUE;
        for (const auto& source : m_sources) {
            if (source) {
                // Index loading pauses while more files open, and resumes after the whole list is
                // done.
                source->SuspendIndexLoad(TRUE);
            }
        }
    }
    LayoutFeeds(TRUE, FALSE);
    // A list that started no feed (every path refused, missing or not footage) moves nothing: the
    // feeds stay where they were and the current slot stays current.
    const bool started = m_feedsStarted != startedBefore;
    // Only a list that started a feed selects the last slot and seeks the sync reference.
    if (started) {
        SelectSlot(GetFeedCount() - 1);
    }
    RefreshControls();
    if (CPlaybackFeed* reference = started ? FindSyncReferenceFeed() : nullptr) {
        // The synchronized feed with the earliest current time goes to frame 0.
        reference->SeekToFrame(0);
    }
    Update360Menu();
    for (const auto& source : m_sources) {
        if (source) {
            source->SuspendIndexLoad(FALSE);
        }
    }
    RequestPOSListRefresh(); // point-of-sale list hook
}

BOOL CPlayerDlg::OpenFileSet(const std::string& path, BOOL add)
{
    // Opening files resets the remembered marker action.
    m_markerAction = 0;
    if (!add) {
        OnFileCloseAll();
    }
    const int n = GetFeedCount();
    // Full slots stop the list in OpenFiles.
    if (n >= kMaxFeeds) {
        return FALSE;
    }
    // New footage always goes into the first free slot, the one just past the open feeds, so a
    // slot index equals its feed's place in m_feeds.
    const size_t slot = static_cast<size_t>(n);
    auto audio = std::make_unique<CRecorderAudioPlayer>();
    audio->Initialize(m_video[slot].GetSafeHwnd());
    audio->UseRecorderOf(path); // footage on a recorder: its sound comes from that recorder
    m_slots[slot].path = path;
    // The detection's open file is handed to the source later, so the file is opened only once.
    CKeptFootageFile detected; // the detection's file, opened once for the source
    m_slots[slot].fileType = DetectFootageFileType(path.c_str(), nullptr, &detected);

    std::unique_ptr<CVideoSource> source(CreateFootageReader(m_slots[slot].fileType));
    // With always false, a file the diagnosis finds no fault with is not reported again.
    const auto report = [&](bool always) {
        const FootageProblem problem = DiagnoseFootageFile(path.c_str());
        if (!always && problem == FootageProblem::None) {
            return; // the reader has told the operator already
        }
        ReportUnopenedFile(path, GetFootageProblemText(problem));
    };
    // No reader for the detected type: the failure is reported, the slot is emptied, and TRUE lets
    // the rest of the list continue.
    if (!source) {
        report(true);
        m_slots[slot].Reset();
        return TRUE;
    }
    source->EnableViewDimming(GetAllowStaleMode() ? TRUE : FALSE);
    source->SetSourceId(static_cast<DWORD>(n));
    source->SetMainWindow(this);
    source->TakeOverOpenFile(std::move(detected));
    // A failed open drops the source and audio player before the slot is reset, so nothing is left
    // in the slot arrays.
    if (!source->Open(path.c_str())) {
        source.reset();
        audio.reset();
        report(false);
        m_slots[slot].Reset();
        return TRUE;
    }
    SelectFirstVideoChannel(*source); // a file may list its audio section first
    const int channel = source->GetCurrentChannel();
    // Binds the slot's video window and slider to the source for its current channel.
    source->SetChannelView(&m_video[slot], &m_sliders[slot], RendererOption(), channel);

    // Embedded audio is opened from the same file; audio channel 0 is chosen only when its index
    // has entries, otherwise the slot keeps its reset value.
    if (FileTypeHasEmbeddedAudio(m_slots[slot].fileType) && source->GetAudioIndex()) {
        CAudioIndex* audioIndex = source->GetAudioIndex();
        audio->SetIndex(audioIndex);
        audio->Open(path.c_str(), 1);
        if (audioIndex->GetCount() > 0) {
            m_slots[slot].audioChannel = 0;
        }
    }

    source->SetPosOverlayOn(GetOSDEnabled() ? TRUE : FALSE);
    source->SetCrossFailedFrames(GetRealTimeAuthEnabled() ? TRUE : FALSE);
    source->SetPosFontSize(static_cast<LONG>(GetOSDFontSize()));
    source->SetPosLineCount(static_cast<LONG>(GetOSDNumLines()));
    source->SetPosDwellTime(static_cast<LONG>(GetOSDDwell()));
    // Each id is 0 when the stored value is not one of the menu's five choices.
    m_slots[slot].fontSizeMenuId = FontSizeMenuId(source->GetPosFontSize());
    m_slots[slot].linesMenuId = LineCountMenuId(source->GetPosLineCount());
    m_slots[slot].dwellMenuId = DwellMenuId(source->GetPosDwellTime());
    ApplyCfgSideFile(source.get(), path);

    // Ownership moves into the slot arrays before StartNewFeed, which reads them by slot index.
    m_audio[slot] = std::move(audio);
    m_sources[slot] = std::move(source);
    StartNewFeed(n);
    RefreshControls();
    return TRUE;
}

void CPlayerDlg::ApplyCfgSideFile(CVideoSource* source, const std::string& path)
{
    // Raw-time footage and other footage keep separate stored column settings.
    const BOOL rawGroup = source->IsPosTimeRaw();
    // Stored column settings come first; the side file is read only when none are stored for this
    // group.
    if (!HasStoredOSDColumnSettings(rawGroup)) {
        const std::vector<CfgColumn> columns = ReadCfgFile(CfgSideFilePath(path));
        if (!columns.empty()) {
            const DWORD fontSize = GetOSDFontSize();
            for (size_t i = 0; i < columns.size(); ++i) {
                // Side-file widths are in characters and are stored in pixels for the current font
                // size.
                SetOSDColumnWidth(static_cast<int>(i), CfgColumnWidthPixels(columns[i].widthChars, fontSize),
                                  rawGroup);
                SetOSDColumnVisible(static_cast<int>(i), columns[i].visible ? 1 : 0, rawGroup);
            }
            SetCFGFileSettings(1);
        } else {
            // Without a side file, the first three of ten columns are visible.
            for (int i = 0; i < 10; ++i) {
                SetOSDColumnVisible(i, i < 3 ? 1 : 0, rawGroup);
            }
            SetCFGFileSettings(0);
        }
    }
    // At least 1, so the division below never divides by zero.
    const LONG fontSize = std::max<LONG>(1, source->GetPosFontSize());
    for (int i = 0; i < source->GetPosColumnCount(); ++i) {
        const DWORD defaultWidth =
            CfgColumnWidthPixels(source->GetPosColumnWidth(i), static_cast<DWORD>(fontSize));
        // The source's own width becomes the default, a stored width overrides it, and the result
        // is capped at kMaxCfgColumnWidth.
        const DWORD width = std::min<DWORD>(GetOSDColumnWidth(i, defaultWidth, rawGroup), kMaxCfgColumnWidth);
        // Pixels back to characters, rounded: 120 pixels at font size 10 gives 12.
        source->SetPosColumnWidth(i, static_cast<LONG>(std::lround(static_cast<double>(width) / fontSize)));
        source->SetPosColumnVisible(i, GetOSDColumnVisible(i, rawGroup) ? TRUE : FALSE);
    }
}

void CPlayerDlg::StartNewFeed(int slot)
{
    CVideoSource* source = GetSource(slot);
    // A source not ready for its channel gets no feed, but the slot selection below still runs.
    if (source && source->IsReady(FALSE, source->GetCurrentChannel())) {
        if (ChannelPlayState* state = source->GetChannelState()) {
            (void)state;
        }
        const int channel = source->GetCurrentChannel();
        CPlaybackFeed* feed = CreateFeed(slot, channel);
        // MPEG types always start at 30 fps; others use the channel's frame rate, or 30 when that
        // rate is not positive.
        const double rate = FileTypeIsMpeg(m_slots[static_cast<size_t>(slot)].fileType)
                                ? 30.0
                                : source->GetFrameRate(channel);
        feed->SetUserFPS(rate > 0.0 ? rate : 30.0);
        feed->GoToRangeStart();
        EnableFeedControls(TRUE);
        LayoutFeeds(TRUE, FALSE);
    }
    // Selects the last feed, which is the new one when a feed was created.
    SelectSlot(GetFeedCount() - 1);
}

CPlaybackFeed* CPlayerDlg::CreateFeed(int slot, int channel)
{
    const size_t s = static_cast<size_t>(slot);
    auto owned = std::make_unique<CPlaybackFeed>();
    CPlaybackFeed* feed = owned.get();
    // Appended, so the feed's position in m_feeds is the slot index, since slots fill in order.
    m_feeds.push_back(std::move(owned));
    // OpenFiles compares this counter before and after the list to tell whether anything started.
    ++m_feedsStarted;
    feed->SetSynchronized(GetDefaultSynchronizedPlayback() ? TRUE : FALSE, FALSE);
    feed->SetAppTitle(kPlayerProductCaption);
    feed->SetAudioPlayer(m_audio[s].get());
    feed->SetVideoSource(m_sources[s].get());
    feed->SetFileType(m_slots[s].fileType);
    feed->SetFilePath(m_slots[s].path.c_str());
    feed->SetChannel(channel);
    feed->SetMotionZoneDisplay(m_motionTrack ? TRUE : FALSE);
    feed->SetMotionSensitivity(m_motionSetting);
    feed->SetAudioChannel(m_slots[s].audioChannel);
    feed->SetVideoWindow(m_video[s].GetSafeHwnd());
    CVideoIndex* index = m_sources[s]->GetVideoIndex();
    const LONG frames = index ? index->GetCount() : 0;
    // Range 0 to frames - 1: 250 frames give 0 to 249; an empty or missing index gives 0 to 0.
    m_sliders[s].SetRange(0, std::max<LONG>(0, frames - 1));
    m_sliders[s].SetPos(0);
    feed->SetSliderWindow(m_sliders[s].GetSafeHwnd());
    feed->SetPlayStateWindow(m_status[s].GetSafeHwnd());
    m_sources[s]->RecreateRenderer(RendererOption(), channel);
    return feed;
}

CPlaybackFeed* CPlayerDlg::FindSyncReferenceFeed() const
{
    // The earliest synchronized feed wins; on equal times the first in slot order stays; null when
    // none is synchronized.
    CPlaybackFeed* best = nullptr;
    CDateTimeMs bestTime;
    for (const auto& feed : m_feeds) {
        if (!feed->IsSynchronized()) {
            continue;
        }
        const CDateTimeMs time = feed->GetCurrentTime();
        if (!best || time < bestTime) {
            best = feed.get();
            bestTime = time;
        }
    }
    return best;
}

void CPlayerDlg::DeleteTempCopy(const std::string& path)
{
    // Only paths recorded in m_tempCopies are deleted; the entry is removed first, so a second
    // call for the same path does nothing.
    const auto it = std::find(m_tempCopies.begin(), m_tempCopies.end(), path);
    if (it == m_tempCopies.end()) {
        return;
    }
    m_tempCopies.erase(it);
    DeleteFileA(path.c_str());
    // A copy's side file is deleted with it when there is one.
    const std::string side = SideFileOfCopy(path);
    if (!side.empty()) {
        DeleteFileA(side.c_str());
    }
}

// ---- Closing ----

void CPlayerDlg::ResetSlot(int slot)
{
    const size_t s = static_cast<size_t>(slot);
    m_slots[s].Reset();
    // The status text is cleared only when its window exists, since this can run before or after
    // the controls.
    if (m_status[s].GetSafeHwnd()) {
        m_status[s].SetWindowText("");
    }
    ClearSlotSlider(slot);
}

void CPlayerDlg::ClearSlotSlider(int slot)
{
    CSliderCtrl& slider = m_sliders[static_cast<size_t>(slot)];
    // A slot whose slider has no window has nothing to clear.
    if (!slider.GetSafeHwnd()) {
        return;
    }
    // Nothing of the closed footage stays on it: no range marks, no frame count, the start.
    slider.ClearSel(TRUE);
    slider.SetRange(0, 0);
    slider.SetPos(0);
}

void CPlayerDlg::CloseFeed(int slot)
{
    // Slots without a feed cannot be closed.
    if (slot < 0 || slot >= GetFeedCount()) {
        return;
    }
    PauseAll();
    // Full screen and alone mode both end first, since they show a feed that may be the one
    // closing.
    LeaveFullScreenToClose();
    if (m_bCurrentAlone) {
        m_bCurrentAlone = FALSE;
        ReleaseAloneHolds();
    }
    // Closing the only feed is the same as closing all, which resets every slot.
    if (GetFeedCount() == 1) {
        OnFileCloseAll();
        return;
    }
    const size_t s = static_cast<size_t>(slot);
    // A source other slots still show stays open, loading, and its file stays.
    const bool shared = IsSourceShared(slot);
    if (m_sources[s] && !shared) {
        m_sources[s]->StopIndexLoad();
    }
    // The feed (and its thread) goes before the source and audio player it plays.
    m_feeds.erase(m_feeds.begin() + slot);
    // The path is taken only for a source that is not shared, so a copy still shown by another
    // slot is not deleted.
    const std::string path =
        m_sources[s] && !shared ? std::string(static_cast<LPCSTR>(m_sources[s]->GetPath())) : std::string();
    m_sources[s].reset();
    DeleteTempCopy(path);
    m_audio[s].reset();

    // Counted after the erase; slots from the closed one up to count - 1 now take the contents of
    // the slot above.
    const int count = GetFeedCount();
    // Closing slot 1 of 4: count is 3, slot 2 moves to 1, slot 3 to 2, and slot 3 is then cleared.
    // m_feeds is already shifted by the erase, so m_feeds[to] is the feed that was in slot from.
    for (int i = slot; i < count; ++i) {
        const size_t to = static_cast<size_t>(i);
        const size_t from = to + 1;
        m_sources[to] = std::move(m_sources[from]);
        m_audio[to] = std::move(m_audio[from]);
        m_slots[to] = m_slots[from];
        // The status text moves with the slot; at most 511 characters are copied.
        char text[512] = {};
        ::GetWindowTextA(m_status[from].GetSafeHwnd(), text, sizeof text);
        m_status[to].SetWindowText(text);
        CPlaybackFeed* feed = m_feeds[to].get();
        const int channel = feed->GetChannel();
        // The moved source is renumbered and bound to its new slot's video window and slider,
        // whose range and position are restored from the index and the feed.
        if (m_sources[to]) {
            m_sources[to]->SetSourceId(static_cast<DWORD>(i));
            m_sources[to]->SetChannelView(&m_video[to], &m_sliders[to], RendererOption(), channel);
            CVideoIndex* index = m_sources[to]->GetVideoIndex();
            m_sliders[to].SetRange(0, std::max<LONG>(0, (index ? index->GetCount() : 0) - 1));
            m_sliders[to].SetPos(feed->GetCurrentFrame());
        }
        // The feed's range marks move with it.
        int selStart = 0;
        int selEnd = 0;
        // Read before the old slider is cleared by ResetSlot below.
        m_sliders[from].GetSelection(selStart, selEnd);
        m_sliders[to].SetSelection(selStart, selEnd);
        m_sliders[to].Invalidate();
        // The feed draws into the windows of its new slot from now on.
        feed->SetVideoWindow(m_video[to].GetSafeHwnd());
        feed->SetSliderWindow(m_sliders[to].GetSafeHwnd());
        feed->SetPlayStateWindow(m_status[to].GetSafeHwnd());
    }
    // The top slot, now empty, is cleared and loses anything still in it.
    ResetSlot(count);
    m_sources[static_cast<size_t>(count)].reset();
    m_audio[static_cast<size_t>(count)].reset();
    // -1 makes SelectSlot(0) run in full even when slot 0 was already current.
    m_currentSlot = -1;
    SelectSlot(0);
    LayoutFeeds(TRUE, FALSE);
    RefreshControls();
    RequestPOSListRefresh(); // point-of-sale list hook
}

void CPlayerDlg::OnFileClose()
{
    CloseFeed(m_currentSlot);
}

void CPlayerDlg::LeaveFullScreenToClose()
{
    // Only runs while full screen and with a window; OnDestroy clears the flag first so this does
    // nothing there.
    if (!m_bFullScreen || !m_hWnd) {
        return;
    }
    LayoutFullScreen(FALSE);
    // The control bar plays the full-screen feed, which is about to go.
    ShowControlBar(FALSE);
}

void CPlayerDlg::OnFileCloseAll()
{
    LeaveFullScreenToClose();
    // Alone mode shows one of the open feeds; with none left it ends, so that the files opened next
    // are laid out side by side and join the bus as in a window that never had it.
    if (m_bCurrentAlone) {
        m_bCurrentAlone = FALSE;
        ReleaseAloneHolds();
    }
    // Index loading stops before any feed or source goes.
    for (const auto& source : m_sources) {
        if (source) {
            source->StopIndexLoad();
        }
    }
    // The destructor can call this with no window, so window updates are guarded.
    if (m_hWnd) {
        EnableFeedControls(FALSE);
        SetDlgItemText(IDC_FRAME_NUMBER, "1");
        SetTitleText(kPlayerProductCaption);
    }
    // Every playback thread ends here, before the sources and audio players it uses go.
    m_feeds.clear();
    // Each slot's path is read before its source goes, since the source holds it; the copy is
    // deleted after the source closes it.
    for (int i = 0; i < kMaxFeeds; ++i) {
        const size_t s = static_cast<size_t>(i);
        if (m_sources[s]) {
            const std::string path = static_cast<LPCSTR>(m_sources[s]->GetPath());
            m_sources[s].reset();
            DeleteTempCopy(path);
        }
        m_audio[s].reset();
        m_slots[s].Reset();
        if (m_hWnd && m_status[s].GetSafeHwnd()) {
            m_status[s].SetWindowText("");
        }
        ClearSlotSlider(i);
    }
    // Copies whose slot never opened.
    while (!m_tempCopies.empty()) {
        DeleteTempCopy(m_tempCopies.front());
    }
    m_currentSlot = 0;
    if (m_hWnd) {
        SetDlgItemText(IDC_WINDOW_STATUS, "");
        LayoutFeeds(TRUE, FALSE);
        RefreshControls();
    }
}

// ---- Commands of this window ----

void CPlayerDlg::PromptOpenFiles(BOOL add)
{
    // No file dialog opens while the window is full screen.
    if (m_bFullScreen) {
        return;
    }
    PauseAll();
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY,
                       "Reelo Files (*.mjp;*.mp2)|*.mjp;*.mp2|All Files (*.*)|*.*||", &m_video[0]);
    // Declared outside the if block, so the pointer given to the dialog stays valid through
    // DoModal.
    std::string title;
    if (add) {
        title = Text(TextId::AddTitle);
        dialog.m_ofn.lpstrTitle = title.c_str();
    }
    if (dialog.DoModal() != IDOK) {
        return;
    }
    std::vector<std::string> paths;
    // With multiple selection, each chosen file comes back as a full path.
    POSITION position = dialog.GetStartPosition();
    while (position) {
        paths.emplace_back(static_cast<LPCSTR>(dialog.GetNextPathName(position)));
    }
    OpenFiles(paths, add);
    SetAudioAlignmentMilliSec("0");
}

void CPlayerDlg::BrowseForFolder(BOOL add)
{
    if (m_bFullScreen) {
        return;
    }
    PauseAll();
    // The browser starts at the folder remembered from the last browse.
    const std::string start = static_cast<LPCSTR>(GetLastOpenFolder());
    const std::string title = Text(TextId::MenuOpenFolder);
    char name[MAX_PATH] = {};
    BROWSEINFOA info{};
    info.hwndOwner = m_hWnd;
    info.pszDisplayName = name;
    info.lpszTitle = title.c_str();
    // A lambda without captures converts to the callback pointer; on initialization it selects the
    // start folder passed in lParam.
    info.lpfn = [](HWND browser, UINT message, LPARAM, LPARAM data) -> int {
        if (message == BFFM_INITIALIZED && data) {
            ::SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, data);
        }
        return 0;
    };
    // start lives until the end of the method, so the pointer stays valid while the browser runs.
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    if (!chosen) {
        return;
    }
    char folder[MAX_PATH] = {};
    // The item list is freed whether or not a path came out of it.
    const BOOL resolved = SHGetPathFromIDListA(chosen, folder);
    ILFree(chosen);
    if (!resolved) {
        return;
    }
    ScanFolder(folder, add);
    // The chosen folder's parent is remembered, so the next browse starts one level above the last
    // choice.
    char parent[MAX_PATH] = {};
    std::snprintf(parent, sizeof parent, "%s", folder);
    PathRemoveFileSpecA(parent);
    SetLastOpenFolder(parent);
}

void CPlayerDlg::OnFileOpen()
{
    PromptOpenFiles(FALSE);
}
void CPlayerDlg::OnFileAdd()
{
    PromptOpenFiles(TRUE);
}
void CPlayerDlg::OnFileOpenFolder()
{
    BrowseForFolder(FALSE);
}
void CPlayerDlg::OnFileAddFolder()
{
    BrowseForFolder(TRUE);
}

void CPlayerDlg::OnHelpAbout()
{
    CAboutDlg about(this);
    about.DoModal();
}

void CPlayerDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    // Any id in the range opens About; other system commands go to the base.
    if (id >= kSystemAboutCommand && id <= 31) {
        OnHelpAbout();
        return;
    }
    CRTLDialog::OnSysCommand(id, lParam);
}

void CPlayerDlg::OnFullScreenButton()
{
    LayoutFullScreen(!m_bFullScreen);
}

// ---- Layout ----

int CPlayerDlg::LeftMargin() const
{
    // Without a list the panel counts as hidden, with the default panel width.
    return FeedAreaLeftMargin(m_posList && m_posList->IsShown(),
                              m_posList ? m_posList->GetPanelWidth() : CPOSList::kPanelWidth);
}

double CPlayerDlg::SlotLoadedFraction(int slot) const
{
    CVideoSource* source = GetSource(slot);
    if (!source) {
        return 0.0;
    }
    CVideoIndex* index = source->GetVideoIndex();
    // Index entries loaded against the header's frame count; an empty slot gives 0.
    return LoadedFraction(index ? index->GetCount() : 0, static_cast<long>(source->GetHeaderFrameCount()));
}

void CPlayerDlg::LayoutFeeds(BOOL redraw, BOOL panelCall)
{
    // In full screen LayoutFullScreen places the windows, so this does nothing.
    if (m_bFullScreen || !m_hWnd) {
        return;
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    FeedLayoutInput input;
    input.width = client.right - client.left;
    input.height = client.bottom - client.top;
    input.leftMargin = LeftMargin();
    input.feedCount = GetFeedCount();
    input.currentSlot = m_currentSlot;
    input.currentAlone = m_bCurrentAlone != FALSE;
    for (int i = 0; i < kMaxFeeds; ++i) {
        input.loaded[static_cast<size_t>(i)] = SlotLoadedFraction(i);
    }
    // Computed before the final layout, since the status text height changes the boxes.
    input.statusTextHeight = StatusTextHeight(input);
    const FeedLayout previous = m_lastLayout;
    m_lastLayout = ComputeFeedLayout(input);
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        const SlotBoxes& was = previous.slotBoxes[i];
        const SlotBoxes& now = m_lastLayout.slotBoxes[i];
        // The placement counter rises once per layout in which any slot is shown or hidden, or a
        // shown slot's video box moves.
        if (was.shown != now.shown || (now.shown && was.video != now.video)) {
            ++m_feedPlacement;
            break;
        }
    }
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        const SlotBoxes& boxes = m_lastLayout.slotBoxes[i];
        // Slot 0's video window stays shown with no feeds unless alone mode is on; a slot not
        // shown parks its video window on slot 0's box.
        const bool shown = boxes.shown || (i == 0 && !input.currentAlone);
        Place(m_video[i], boxes.shown ? boxes.video : m_lastLayout.slotBoxes[0].video, shown);
        Place(m_loadingBars[i], boxes.loadingBar, boxes.shown);
        Place(m_status[i], boxes.status, boxes.shown);
        Place(m_sliders[i], boxes.slider, boxes.shown);
    }
    const BottomBoxes& b = m_lastLayout.bottom;
    PlaceId(m_hWnd, IDC_FEED_FRAME, b.groupBox);
    PlaceId(m_hWnd, IDC_SHUTTLE_BACK, b.shuttleBack);
    PlaceId(m_hWnd, IDC_SHUTTLE_FORWARD, b.shuttleForward);
    PlaceId(m_hWnd, IDC_REWIND_FIRST, b.rewindFirst);
    PlaceId(m_hWnd, IDC_STEP_BACK, b.stepBack);
    PlaceId(m_hWnd, IDC_STOP, b.stop);
    PlaceId(m_hWnd, IDC_START, b.start);
    PlaceId(m_hWnd, IDC_STEP_FORWARD, b.stepForward);
    PlaceId(m_hWnd, IDC_FORWARD_END, b.forwardEnd);
    PlaceId(m_hWnd, IDC_MARKERS, b.markers);
    PlaceId(m_hWnd, IDC_SYNC, b.sync);
    // The zoom button takes the sync button's size, 34 pixels to its right.
    PlaceId(m_hWnd, IDC_ZOOM, ControlBox{b.sync.x + 34, b.sync.y, b.sync.cx, b.sync.cy});
    for (size_t i = 0; i < kChannelButtonIds.size(); ++i) {
        // Placed hidden; UpdateChannelMenu decides whether they show.
        PlaceId(m_hWnd, kChannelButtonIds[i], b.channels[i], false);
    }
    PlaceId(m_hWnd, IDC_FULL_SCREEN, b.fullScreen);
    PlaceId(m_hWnd, IDC_PRINT, b.print);
    PlaceId(m_hWnd, IDC_EXPORT, b.exportButton);
    PlaceId(m_hWnd, IDC_ANALYTICS, b.analytics);
    PlaceId(m_hWnd, IDC_AUTHENTICATE, b.authenticate);
    PlaceId(m_hWnd, IDC_POS_SEARCH, b.posSearch);
    PlaceId(m_hWnd, IDC_FRAME_NUMBER, b.frameNumber);
    PlaceId(m_hWnd, IDC_GOTO, b.gotoButton);
    // The stop-loading button shows only while the current slot's index is loading.
    const bool loading = m_slots[static_cast<size_t>(m_currentSlot)].indexLoading != 0;
    PlaceId(m_hWnd, IDC_STOP_LOADING, b.stopLoading, loading);
    PlaceId(m_hWnd, IDC_WINDOW_STATUS, b.windowStatus);
    if (m_posList) { // point-of-sale list hook: the list ends 31 pixels below the feed area
        m_posList->Layout(b.shuttleBack.y - 5, panelCall);
    }
    // Shown slots get new renderers, since their boxes may have changed size.
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        if (m_sources[i] && m_lastLayout.slotBoxes[i].shown) {
            m_sources[i]->RecreateRenderer(RendererOption(), SlotChannel(static_cast<int>(i)));
        }
    }
    // Loading bars and empty video windows are painted first, then the green frame around the
    // current slot.
    PaintLoadingBars();
    PaintEmptyVideoWindows();
    DrawCurrentSlotFrame(TRUE);
    // A change in the current slot's loading state forces a full redraw even when redraw is FALSE.
    const bool changed = loading != m_lastLoading;
    m_lastLoading = loading;
    if (redraw || changed) {
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        // Each open source repaints its own channel's frame after the invalidation.
        for (size_t i = 0; i < static_cast<size_t>(GetFeedCount()); ++i) {
            if (m_sources[i]) {
                m_sources[i]->Paint(SlotChannel(static_cast<int>(i)), FALSE, nullptr);
            }
        }
    }
    ApplyMaxFullFPS();
}

int CPlayerDlg::StatusTextHeight(const FeedLayoutInput& input)
{
    // The widths of the status texts do not depend on their height.
    const FeedLayout widths = ComputeFeedLayout(input);
    int needed = 0;
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        if (widths.slotBoxes[i].shown && m_status[i].GetSafeHwnd()) {
            const int height = m_status[i].NeededHeight(widths.slotBoxes[i].status.cx);
            m_status[i].RoomGiven(height);
            needed = std::max(needed, height);
        }
    }
    const FeedLayoutInput& last = m_statusTextHeightFor;
    // While the window size, margin, feed count and alone mode stay the same (and, when alone, the
    // current slot), the height only grows: needs of 16, 32, then 16 give 16, 32, 32. Any change
    // starts again from the current need.
    const bool sameFeeds = input.width == last.width && input.height == last.height &&
                           input.leftMargin == last.leftMargin && input.feedCount == last.feedCount &&
                           input.currentAlone == last.currentAlone &&
                           (!input.currentAlone || input.currentSlot == last.currentSlot);
    m_statusTextHeight = sameFeeds ? std::max(m_statusTextHeight, needed) : needed;
    m_statusTextHeightFor = input;
    return m_statusTextHeight;
}

LRESULT CPlayerDlg::OnStatusTextRoom(WPARAM, LPARAM)
{
    // A status text that needs more room gets it through a full relayout.
    LayoutFeeds(TRUE, FALSE);
    return 0;
}

void CPlayerDlg::OnPaint()
{
    // A minimized window paints only its icon.
    if (PaintMinimized()) {
        return;
    }
    CWnd::OnPaint();
    // The background was painted afresh: the frame goes on it again.
    m_lastSlotFrame = RECT{};
    DrawCurrentSlotFrame(FALSE);
}

// Draws straight onto the window DC, outside WM_PAINT, so the frame can move without a full
// repaint.
void CPlayerDlg::DrawCurrentSlotFrame(BOOL invalidate)
{
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) {
        return;
    }
    // A null brush makes Rectangle draw an outline only, leaving the video untouched.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // The previous frame goes in the button-face colour.
    if (m_lastSlotFrame.right > m_lastSlotFrame.left) {
        // The old frame is erased by drawing over it in the button-face colour with the same
        // 3-pixel pen.
        HPEN face = CreatePen(PS_SOLID, 3, GetSysColor(COLOR_BTNFACE));
        HGDIOBJ oldPen = SelectObject(dc, face);
        Rectangle(dc, m_lastSlotFrame.left, m_lastSlotFrame.top, m_lastSlotFrame.right,
                  m_lastSlotFrame.bottom);
        SelectObject(dc, oldPen);
        DeleteObject(face);
        m_lastSlotFrame = RECT{};
    }
    // The frame shows only with two or more feeds, and never in full screen or alone mode.
    if (GetFeedCount() >= 2 && !m_bFullScreen && !m_bCurrentAlone) {
        const ControlBox& box = m_lastLayout.slotBoxes[static_cast<size_t>(m_currentSlot)].video;
        RECT frame{box.x, box.y, box.x + box.cx, box.y + box.cy};
        // Grown by 2 pixels so the 3-pixel pen falls around the video box.
        InflateRect(&frame, 2, 2);
        HPEN green = CreatePen(PS_SOLID, 3, RGB(0, 255, 0));
        HGDIOBJ oldPen = SelectObject(dc, green);
        Rectangle(dc, frame.left, frame.top, frame.right, frame.bottom);
        SelectObject(dc, oldPen);
        DeleteObject(green);
        m_lastSlotFrame = frame;
    }
    SelectObject(dc, oldBrush);
    ::ReleaseDC(m_hWnd, dc);
    // OnPaint passes FALSE, since invalidating there would start another paint.
    if (invalidate) {
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
    }
}

void CPlayerDlg::PaintEmptyVideoWindows()
{
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        HWND video = m_video[i].GetSafeHwnd();
        // Only visible video windows without footage are painted black.
        if (m_sources[i] || !video || !::IsWindowVisible(video)) {
            continue;
        }
        FillClientArea(video, black);
    }
}

void CPlayerDlg::PaintLoadingBars()
{
    // Created once on first use and kept for the life of the program.
    static HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    static HBRUSH orange = CreateSolidBrush(RGB(255, 165, 0));
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        HWND bar = m_loadingBars[i].GetSafeHwnd();
        if (!bar || !m_lastLayout.slotBoxes[i].shown) {
            continue;
        }
        // Orange while the slot's index is loading, blue otherwise; slots not shown are skipped.
        FillClientArea(bar, m_slots[i].indexLoading ? orange : blue);
    }
}

void CPlayerDlg::EnforceMinimumSize(UINT edge, LPRECT rect)
{
    // A null rectangle is ignored.
    if (rect) {
        EnforceMinimumRect(edge, *rect, m_minWidth, m_minHeight);
    }
}

void CPlayerDlg::OnSizing(UINT edge, LPRECT rect)
{
    EnforceMinimumSize(edge, rect);
}

void CPlayerDlg::OnSize(UINT, int, int)
{
    // Before the window is shown, OnInitDialog does the first layout itself.
    if (::IsWindowVisible(m_hWnd)) {
        LayoutFeeds(TRUE, FALSE);
    }
}

int CPlayerDlg::FitFullScreenTextHeight()
{
    // No current feed gives 18 and no DC gives 12, without measuring.
    if (!GetCurrentFeed()) {
        return 18;
    }
    const int width = m_topStrip.right - m_topStrip.left;
    const std::string title = " " + m_title;
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) {
        return 12;
    }
    // The largest height from the strip's height - 2 down, in steps of 2 while above 9, at which
    // the title fits the strip's width.
    int height = m_topStrip.bottom - m_topStrip.top - 2;
    for (; height > 9; height -= 2) {
        HFONT hFont = CreateTitleFont(height);
        HGDIOBJ old = SelectObject(dc, hFont);
        SIZE size{};
        GetTextExtentPoint32A(dc, title.c_str(), static_cast<int>(title.size()), &size);
        SelectObject(dc, old);
        DeleteObject(hFont);
        if (size.cx <= width) {
            break;
        }
    }
    ::ReleaseDC(m_hWnd, dc);
    return std::max(height, 10);
}

void CPlayerDlg::LayoutFullScreen(BOOL on)
{
    // A request for the state the window is already in does nothing.
    if (on == m_bFullScreen || !m_hWnd) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    ++m_feedPlacement;
    if (on) {
        // The point-of-sale text keeps the look it has in the window now, scaled to the full-screen
        // picture.
        if (CVideoSource* source = m_sources[static_cast<size_t>(m_currentSlot)].get()) {
            source->KeepTextLayout(TRUE, SlotChannel(m_currentSlot));
        }
        ::GetWindowRect(m_hWnd, &m_windowBeforeFullScreen);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoA(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
        const FullScreenLayout layout = ComputeFullScreenLayout(info.rcMonitor);
        // Set before the window moves, so the WM_SIZE that follows finds full screen and
        // LayoutFeeds does nothing.
        m_bFullScreen = TRUE;
        ::SetMenu(m_hWnd, nullptr);
        ModifyStyle(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0);
        ::MoveWindow(m_hWnd, layout.window.left, layout.window.top, layout.window.right - layout.window.left,
                     layout.window.bottom - layout.window.top, TRUE);
        m_topStrip = layout.topStrip;
        m_bottomStrip = layout.bottomStrip;
        // Measured after the strips are set, since the fit reads the top strip.
        m_fullScreenTextHeight = FitFullScreenTextHeight();
        // Every child is hidden, then only the current slot's video window and loading bar come
        // back.
        for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
            ::ShowWindow(child, SW_HIDE);
        }
        const size_t slot = static_cast<size_t>(m_currentSlot);
        Place(m_video[slot], layout.video, true);
        ControlBox bar = layout.loadingBar;
        // The bar's width follows the loaded share: half loaded across 800 pixels gives 400.
        bar.cx = static_cast<int>(SlotLoadedFraction(m_currentSlot) * bar.cx);
        Place(m_loadingBars[slot], bar, true);
        if (feed) {
            feed->SetFullScreen(TRUE);
        }
        if (m_sources[slot]) {
            // The slot's own channel: slots showing channels of one file share its source.
            m_sources[slot]->RecreateRenderer(RendererOption(), SlotChannel(m_currentSlot));
        }
    } else {
        // Cleared before the window is restored, so LayoutFeeds runs again.
        m_bFullScreen = FALSE;
        for (const auto& source : m_sources) {
            if (source) {
                source->KeepTextLayout(FALSE, -1);
            }
        }
        if (feed) {
            feed->SetFullScreen(FALSE);
        }
        ModifyStyle(0, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
        ::SetMenu(m_hWnd, m_menu.GetSafeHmenu());
        const RECT& r = m_windowBeforeFullScreen;
        ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        // The fixed controls come back here; LayoutFeeds then places and shows the per-slot
        // windows, zoom and stop-loading buttons as the layout says, and channel buttons stay
        // hidden until UpdateChannelMenu shows them.
        for (UINT id :
             {IDC_FEED_FRAME,   IDC_SHUTTLE_BACK, IDC_SHUTTLE_FORWARD, IDC_REWIND_FIRST, IDC_STEP_BACK,
              IDC_STOP,         IDC_START,        IDC_STEP_FORWARD,    IDC_FORWARD_END,  IDC_MARKERS,
              IDC_SYNC,         IDC_FULL_SCREEN,  IDC_PRINT,           IDC_EXPORT,       IDC_ANALYTICS,
              IDC_AUTHENTICATE, IDC_POS_SEARCH,   IDC_FRAME_NUMBER,    IDC_GOTO,         IDC_WINDOW_STATUS}) {
            ::ShowWindow(::GetDlgItem(m_hWnd, static_cast<int>(id)), SW_SHOW);
        }
        LayoutFeeds(TRUE, FALSE);
    }
    CheckDlgButton(IDC_FULL_SCREEN, m_bFullScreen ? BST_CHECKED : BST_UNCHECKED);
}

// ---- Menus and controls ----

bool CPlayerDlg::CurrentIndexComplete() const
{
    CVideoSource* source = GetSource(m_currentSlot);
    if (!source || !source->GetVideoIndex()) {
        return false;
    }
    // Complete once the loaded entry count, negative counts taken as 0, reaches the header's frame
    // count.
    return static_cast<DWORD>(std::max<LONG>(0, source->GetVideoIndex()->GetCount())) >=
           source->GetHeaderFrameCount();
}

void CPlayerDlg::EnableFeedControls(BOOL enable)
{
    if (!m_hWnd) {
        return;
    }
    const bool e = enable != FALSE;
    EnableId(m_hWnd, IDC_ANALYTICS, e);
    // Export needs no kiosk mode and a complete index as well; OnIndexProgress enables it later
    // when the index finishes.
    EnableId(m_hWnd, IDC_EXPORT, e && !m_kiosk && CurrentIndexComplete());
    for (UINT id : {IDC_PRINT, IDC_START, IDC_STOP, IDC_STEP_BACK, IDC_STEP_FORWARD, IDC_SHUTTLE_BACK,
                    IDC_SHUTTLE_FORWARD, IDC_REWIND_FIRST, IDC_FORWARD_END, IDC_ROTATE_ANTICLOCKWISE,
                    IDC_ROTATE_CLOCKWISE, IDC_FULL_SCREEN, IDC_MARKERS, IDC_GOTO, IDC_FRAME_NUMBER, IDC_SYNC,
                    IDC_POS_SEARCH, IDC_ZOOM}) {
        EnableId(m_hWnd, id, e);
    }
    // Authenticate also needs a file type with frame checksums.
    EnableId(m_hWnd, IDC_AUTHENTICATE,
             e && FileTypeHasFrameChecksums(m_slots[static_cast<size_t>(m_currentSlot)].fileType));
    for (UINT id : kChannelButtonIds) {
        EnableId(m_hWnd, id, e);
    }
    for (size_t i = 0; i < kMaxFeeds; ++i) {
        // Sliders follow the number of feeds, not the enable flag: one per filled slot is enabled.
        if (m_sliders[i].GetSafeHwnd()) {
            ::EnableWindow(m_sliders[i].GetSafeHwnd(), static_cast<int>(i) < GetFeedCount());
        }
    }
    UpdateMenuBar(enable);
}

void CPlayerDlg::UpdateMenuBar(BOOL enable)
{
    HMENU menu = m_menu.GetSafeHmenu();
    if (!menu) {
        return;
    }
    // Footage the menus can work with requires HasCurrentFeed; without it the input says no ready
    // source.
    CVideoSource* source = HasCurrentFeed(FALSE) ? GetSource(m_currentSlot) : nullptr;
    MenuBarInput input;
    input.kiosk = m_kiosk;
    input.enable = enable != FALSE;
    input.readySource = source != nullptr;
    input.fileType = m_slots[static_cast<size_t>(m_currentSlot)].fileType;
    if (source) {
        input.posData = source->HasPosData() != FALSE;
        input.posTimeRaw = source->IsPosTimeRaw() != FALSE;
        CVideoIndex* index = source->GetVideoIndex();
        const CVideoFrameRecord* first = index && index->GetCount() > 0 ? index->GetRecord(0) : nullptr;
        // The first frame record's picture structure decides whether the footage counts as
        // interlaced.
        input.interlaced = first && first->m_nPictureStructure != 0;
    }
    const MenuBarState state = ComputeMenuBarState(input);
    const auto enableItem = [menu](UINT command, bool on) {
        EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    EnableTopMenu(menu, kMenuFile, state.fileMenu);
    // The export popup is greyed by position, since a popup has no command id.
    if (!state.exportPopup) {
        EnableMenuItem(GetSubMenu(menu, kMenuVideo), kVideoExportPosition, MF_BYPOSITION | MF_GRAYED);
    }
    // Without feed menus, every top menu from Video to Data is greyed and the rest is skipped.
    if (!state.feedMenus) {
        for (UINT position = kMenuVideo; position <= kMenuData; ++position) {
            EnableTopMenu(menu, position, false);
        }
        GreyUnbuiltMenuCommands(menu);
        DrawMenuBar(m_hWnd);
        return;
    }
    EnableTopMenu(menu, kMenuVideo, true);
    EnableTopMenu(menu, kMenuFps, true);
    EnableTopMenu(menu, kMenu360, true);
    EnableTopMenu(menu, kMenuData, state.dataMenu);
    EnableMenuItem(GetSubMenu(menu, kMenuData), 0,
                   MF_BYPOSITION | (state.posSearchItem ? MF_ENABLED : MF_GRAYED));
    EnableId(m_hWnd, IDC_POS_SEARCH, state.posSearchButton);
    if (input.posData) {
        CheckMenuItem(menu, ID_TOGGLE_OSD,
                      MF_BYCOMMAND | (source->GetPosOverlayOn() ? MF_CHECKED : MF_UNCHECKED));
        // The column popup is rebuilt each time from the source's columns, with ids from
        // ID_COLUMN_FIRST and check marks from their visibility.
        HMENU columns = GetSubMenu(GetSubMenu(menu, kMenuData), 2);
        while (GetMenuItemCount(columns) > 0) {
            DeleteMenu(columns, 0, MF_BYPOSITION);
        }
        for (int i = 0; i < source->GetPosColumnCount(); ++i) {
            AppendMenuA(columns, MF_STRING | (source->IsPosColumnVisible(i) ? MF_CHECKED : MF_UNCHECKED),
                        ID_COLUMN_FIRST + static_cast<UINT>(i),
                        static_cast<LPCSTR>(source->GetPosColumnName(i)));
        }
    }
    enableItem(IDC_AUTHENTICATE, state.authenticate);
    // The button follows the current slot's footage as its menu item does.
    EnableId(m_hWnd, IDC_AUTHENTICATE, state.authenticate);
    enableItem(ID_REALTIME_AUTH, state.realTimeAuthentication);
    for (UINT id : {ID_USE_VGA_ACCELERATION, ID_360_PANORAMA, ID_360_SOURCE_ROTATE, ID_360_SOURCE_NO_ROTATE,
                    ID_360_VIEW_AND_SOURCE}) {
        enableItem(id, true);
    }
    for (UINT id : {ID_FIELD_FULL, ID_FIELD_A, ID_FIELD_B}) {
        enableItem(id, state.fields);
    }
    enableItem(ID_VISUAL_TRACKING, state.visualTracking);
    enableItem(ID_VISUAL_TRACKING_SETTINGS, state.visualTrackingSettings);
    GreyUnbuiltMenuCommands(menu);
    DrawMenuBar(m_hWnd);
}

void CPlayerDlg::UpdateMenus()
{
    HMENU menu = m_menu.GetSafeHmenu();
    if (!menu) {
        return;
    }
    const size_t slot = static_cast<size_t>(m_currentSlot);
    const int type = m_slots[slot].fileType;
    CAudioPlayer* audio = m_audio[slot].get();
    SlotMenuInput input;
    input.fileType = type;
    input.audioPlayer = audio != nullptr;
    input.clipIndex = audio && audio->GetIndex();
    input.clipCount = input.clipIndex ? audio->GetIndex()->GetCount() : 0;
    input.audioChannel = m_slots[slot].audioChannel;
    input.feedCount = GetFeedCount();
    const SlotMenuState state = ComputeSlotMenuState(input);
    const auto enableItem = [menu](UINT command, bool on) {
        EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    EnableTopMenu(menu, kMenuAudio, state.audioMenu);
    // Audio channels 2 to 16 are enabled or greyed together.
    for (UINT i = 1; i < 16; ++i) {
        enableItem(ID_AUDIO_CHANNEL_1 + i, state.audioChannelsAbove1);
    }
    enableItem(ID_EXPORT_AUTHENTIC, state.authenticVideo);
    enableItem(ID_FILE_ADD, state.addFiles);
    enableItem(ID_FILE_ADD_FOLDER, state.addFiles);
    enableItem(ID_FILE_CLOSE, state.closeFiles);
    enableItem(ID_FILE_CLOSE_ALL, state.closeFiles);
    // Each run of five checks the item whose id the slot stored; a stored 0 checks none.
    for (UINT i = 0; i < 5; ++i) {
        CheckMenuItem(menu, ID_DWELL_FIRST + i,
                      MF_BYCOMMAND |
                          (ID_DWELL_FIRST + i == m_slots[slot].dwellMenuId ? MF_CHECKED : MF_UNCHECKED));
        CheckMenuItem(menu, ID_FONT_SIZE_FIRST + i,
                      MF_BYCOMMAND | (ID_FONT_SIZE_FIRST + i == m_slots[slot].fontSizeMenuId ? MF_CHECKED
                                                                                             : MF_UNCHECKED));
        CheckMenuItem(menu, ID_LINES_FIRST + i,
                      MF_BYCOMMAND |
                          (ID_LINES_FIRST + i == m_slots[slot].linesMenuId ? MF_CHECKED : MF_UNCHECKED));
    }
    for (UINT i = 0; i < 16; ++i) {
        CheckMenuItem(menu, ID_AUDIO_CHANNEL_1 + i, MF_BYCOMMAND | MF_UNCHECKED);
    }
    // A negative channel checks Silent; 0 to 15 check that channel's item, with all others
    // unchecked above.
    const LONG channel = m_slots[slot].audioChannel;
    CheckMenuItem(menu, ID_AUDIO_SILENT, MF_BYCOMMAND | (channel < 0 ? MF_CHECKED : MF_UNCHECKED));
    if (channel >= 0 && channel < 16) {
        CheckMenuItem(menu, ID_AUDIO_CHANNEL_1 + static_cast<UINT>(channel), MF_BYCOMMAND | MF_CHECKED);
    }
    enableItem(ID_EXPORT_AUDIO, state.exportAudio);
    UpdateSyncMenu();
    UpdateFPSMenu();
    UpdateCommandChecks();
    GreyUnbuiltMenuCommands(menu);
}

void CPlayerDlg::UpdateChannelControls()
{
    const int type = m_slots[static_cast<size_t>(m_currentSlot)].fileType;
    // Footage without quad cameras hides the buttons and greys the channel menu; type 11 keeps the
    // buttons hidden but may enable the menu; other quad types show both.
    if (!FileTypeHasQuadCameras(type)) {
        UpdateChannelMenu(0, 0);
    } else if (type == 11) {
        UpdateChannelMenu(0, 5);
    } else {
        UpdateChannelMenu(5, 5);
    }
}

void CPlayerDlg::UpdateChannelMenu(int buttonsShown, int quad)
{
    HMENU menu = m_menu.GetSafeHmenu();
    if (!menu || !m_hWnd) {
        return;
    }
    // The buttons show only when asked and not in full screen.
    for (UINT id : kChannelButtonIds) {
        ::ShowWindow(::GetDlgItem(m_hWnd, static_cast<int>(id)),
                     buttonsShown && !m_bFullScreen ? SW_SHOW : SW_HIDE);
    }
    if (m_bFullScreen) {
        return;
    }
    CVideoSource* source = GetSource(m_currentSlot);
    const int type = m_slots[static_cast<size_t>(m_currentSlot)].fileType;
    // File type 11 with a source uses the source's video channel count; any other case assumes 4.
    const int channels = type == 11 && source ? source->GetVideoChannelCount() : 4;
    // With two channels, items 0 and 1 are enabled and 2 and 3 greyed; the item at index 4 is
    // enabled whenever the menu is.
    if (quad == 5 && channels > 1) {
        EnableTopMenu(menu, kMenuChannel, true);
        EnableMenuItem(menu, kChannelButtonIds[4], MF_BYCOMMAND | MF_ENABLED);
        for (int i = 0; i < 4; ++i) {
            EnableMenuItem(menu, kChannelButtonIds[static_cast<size_t>(i)],
                           MF_BYCOMMAND | (i < channels ? MF_ENABLED : MF_GRAYED));
        }
    } else {
        EnableTopMenu(menu, kMenuChannel, false);
    }
    // Export items are greyed first and enabled again only when the current index is complete.
    for (UINT id : {ID_EXPORT_AUTHENTIC, ID_EXPORT_AVI, ID_EXPORT_FILE_STREAM}) {
        EnableMenuItem(menu, id, MF_BYCOMMAND | MF_GRAYED);
    }
    if (CurrentIndexComplete()) {
        EnableExportMenuItems(menu, type);
    }
    GreyUnbuiltMenuCommands(menu);
    DrawMenuBar(m_hWnd);
}

void CPlayerDlg::UpdateFPSMenu()
{
    HMENU menu = m_menu.GetSafeHmenu();
    CPlaybackFeed* feed = GetCurrentFeed();
    // Needs a current feed that is ready.
    if (!menu || !feed || !HasCurrentFeed(TRUE)) {
        return;
    }
    ApplyFpsMenuRules();
    const UINT maxFull = GetMaxFullFPSMultiscreenChannels();
    // maxFull of 4 checks ID_MAX_FULL_FPS_FIRST + 3; 0 checks none.
    for (UINT i = 0; i < 16; ++i) {
        CheckMenuItem(menu, ID_MAX_FULL_FPS_FIRST + i,
                      MF_BYCOMMAND | (i + 1 == maxFull ? MF_CHECKED : MF_UNCHECKED));
    }
}

void CPlayerDlg::UpdateSyncMenu()
{
    HMENU menu = m_menu.GetSafeHmenu();
    if (!menu) {
        return;
    }
    CheckMenuItem(menu, ID_DEFAULT_SYNC,
                  MF_BYCOMMAND | (GetDefaultSynchronizedPlayback() ? MF_CHECKED : MF_UNCHECKED));
    // Sync flags in slot order, since m_feeds follows the slots.
    std::vector<bool> synchronized;
    for (const auto& feed : m_feeds) {
        synchronized.push_back(feed->IsSynchronized() != FALSE);
    }
    const SyncMenuState state = ComputeSyncMenuState(synchronized, m_currentSlot, m_bCurrentAlone != FALSE);
    ApplySyncMenuState(menu, state);
    // The same state enables or disables the sync button.
    EnableId(m_hWnd, IDC_SYNC, state.syncButton);
}

void CPlayerDlg::RefreshControls()
{
    if (!m_hWnd) {
        return;
    }
    UpdateMenus();
    UpdateMenuBar(GetFeedCount() > 0);
    UpdateChannelControls();
    // The markers item, tip and icon show the remembered range action (opening files resets it).
    ShowMarkerAction();
    UpdateSyncIcon();
    CheckDlgButton(IDC_FULL_SCREEN, m_bFullScreen ? BST_CHECKED : BST_UNCHECKED);
}

// ---- Private messages ----

LRESULT CPlayerDlg::OnShuttleStepMessage(WPARAM wParam, LPARAM lParam)
{
    // wParam carries the shuttle flag and lParam the signed step.
    OnShuttleStep(static_cast<BOOL>(wParam), static_cast<LONG>(lParam), GetTickCount());
    return 0;
}

void CPlayerDlg::OnShuttleStep(BOOL shuttle, LONG step, DWORD now)
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    if (feed->IsPlaying()) {
        feed->Pause();
    }
    // Shuttling steps fps times the step size times the seconds since the last step, capped at one
    // second and at least 1: 25 fps, step 2 after 0.2 s gives 10 frames. A plain step of 0 does
    // nothing.
    const LONG magnitude = step < 0 ? -step : step;
    LONG n = magnitude;
    if (shuttle) {
        double elapsed = static_cast<double>(now - m_lastShuttleTick) / 1000.0;
        if (elapsed > 1.0) {
            elapsed = 1.0;
        }
        n = std::max<LONG>(1, static_cast<LONG>(std::lround(feed->GetPlaybackFPS() * magnitude * elapsed)));
    } else if (n == 0) {
        return;
    }
    m_lastShuttleTick = now;
    // A shuttle step of 0 still moves one frame, backward.
    if (step <= 0) {
        feed->StepBackward(n);
    } else {
        feed->StepForward(n);
    }
}

LRESULT CPlayerDlg::OnUserActivity(WPARAM, LPARAM)
{
    // Shuttle timing restarts from the latest user activity.
    m_lastShuttleTick = GetTickCount();
    return 0;
}

void CPlayerDlg::SetTitleText(const std::string& text)
{
    // An unchanged title is not set again; m_titleSets counts only real changes.
    if (text == m_lastTitle) {
        return;
    }
    m_title = text;
    m_lastTitle = text;
    ++m_titleSets;
    if (m_hWnd) {
        ::SetWindowTextA(m_hWnd, text.c_str());
    }
}

LRESULT CPlayerDlg::OnSetTitleText(WPARAM, LPARAM lParam)
{
    // A null text is ignored.
    if (lParam) {
        SetTitleText(reinterpret_cast<LPCSTR>(lParam));
    }
    return 0;
}

LRESULT CPlayerDlg::OnDrawStatusText(WPARAM, LPARAM lParam)
{
    // Drawn only in full screen; lParam carries the bottom strip's text.
    if (!lParam || !m_bFullScreen) {
        return 0;
    }
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) {
        return 0;
    }
    HFONT hFont = CreateTitleFont(m_fullScreenTextHeight);
    HGDIOBJ oldFont = SelectObject(dc, hFont);
    const COLORREF oldBack = SetBkColor(dc, RGB(0, 0, 0));
    const COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
    // Padded with 500 spaces so the background painted behind the text covers the whole strip and
    // hides a longer earlier title.
    std::string top = " " + m_title + std::string(500, ' ');
    RECT topStrip = m_topStrip;
    DrawTextA(dc, top.c_str(), -1, &topStrip, DT_SINGLELINE | DT_VCENTER);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    // The bottom strip is cleared first, since centred text does not cover its edges.
    FillRect(dc, &m_bottomStrip, black);
    DeleteObject(black);
    std::string bottom = std::string(reinterpret_cast<LPCSTR>(lParam)) + " ";
    RECT bottomStrip = m_bottomStrip;
    DrawTextA(dc, bottom.c_str(), -1, &bottomStrip, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    SelectObject(dc, oldFont);
    DeleteObject(hFont);
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
    ::ReleaseDC(m_hWnd, dc);
    return 0;
}

LRESULT CPlayerDlg::OnFrameShown(WPARAM, LPARAM)
{
    // The demo timer waits on this count before timing the run.
    ++m_framesShown;
    if (IsZoomMode() && CursorOverCurrentVideo()) {
        DrawZoomRect(false); // over the frame just shown
    }
    // The full-screen bar's slider follows the current feed.
    if (m_controlBar) {
        if (CPlaybackFeed* feed = GetCurrentFeed()) {
            m_controlBar->SetSliderPos(feed->GetCurrentFrame());
        }
    }
    return 0;
}

LRESULT CPlayerDlg::OnIndexLoading(WPARAM wParam, LPARAM lParam)
{
    // wParam is the slot and lParam nonzero while its index loads; slots out of range are ignored.
    if (wParam < kMaxFeeds) {
        m_slots[wParam].indexLoading = lParam ? 1 : 0;
        LayoutFeeds(FALSE, FALSE);
        if (!lParam && static_cast<int>(wParam) == m_currentSlot) {
            RequestPOSListRefresh(); // point-of-sale list hook: the text is read with the index
        }
    }
    return 0;
}

LRESULT CPlayerDlg::OnIndexProgress(WPARAM, LPARAM)
{
    // Needs a ready current feed.
    if (!HasCurrentFeed(TRUE)) {
        return 0;
    }
    for (int i = 0; i < GetFeedCount(); ++i) {
        const size_t s = static_cast<size_t>(i);
        CVideoSource* source = m_sources[s].get();
        CVideoIndex* index = source ? source->GetVideoIndex(SlotChannel(i)) : nullptr;
        if (!index) {
            continue;
        }
        DWORD_PTR result = 0;
        // The slider's maximum grows with the index; the timeout keeps a slider that does not
        // answer from blocking past 500 ms.
        SendMessageTimeoutA(m_sliders[s].GetSafeHwnd(), TBM_SETRANGEMAX, TRUE,
                            std::max<LONG>(0, index->GetCount() - 1), SMTO_BLOCK, 500, &result);
        ControlBox bar = m_lastLayout.slotBoxes[s].loadingBar;
        RECT videoClient{};
        ::GetClientRect(m_video[s].GetSafeHwnd(), &videoClient);
        // The bar's width is the loaded share of the video window's client width.
        bar.cx = static_cast<int>(SlotLoadedFraction(i) * (videoClient.right - videoClient.left));
        Place(m_loadingBars[s], bar, m_lastLayout.slotBoxes[s].shown);
    }
    PaintLoadingBars();
    GetCurrentFeed()->UpdateStatusText(TRUE);
    // Once the index completes, export is enabled without a full menu refresh.
    if (!m_kiosk && CurrentIndexComplete()) {
        const int type = m_slots[static_cast<size_t>(m_currentSlot)].fileType;
        EnableId(m_hWnd, IDC_EXPORT, true);
        HMENU menu = m_menu.GetSafeHmenu();
        EnableExportMenuItems(menu, type);
        GreyUnbuiltMenuCommands(menu);
    }
    return 0;
}

void CPlayerDlg::SetStatusFile(std::string path)
{
    m_statusFile = std::move(path);
}

void CPlayerDlg::WriteStatusFile()
{
    // Every slot's status line, one a line, then the window status.
    std::string text;
    for (int i = 0; i < GetFeedCount(); ++i) {
        char line[512] = {};
        ::GetWindowTextA(m_status[static_cast<size_t>(i)].GetSafeHwnd(), line, sizeof line);
        text += line;
        text += '\n';
    }
    // Unchanged text is not written again.
    if (text == m_lastStatusText) {
        return;
    }
    m_lastStatusText = text;
    platform::win32::ReplaceFileAtomically(m_statusFile, text.data(), text.size());
}

void CPlayerDlg::OnTimer(UINT_PTR id)
{
    if (id == kPanTimerId) {
        OnPanTimer();
        return;
    }
    if (id == kIdleTimer) {
        // Every fifth 100 ms tick writes the status file.
        if (!m_statusFile.empty() && ++m_idleTicks % 5 == 0) {
            WriteStatusFile();
        }
        return;
    }
    if (id != kDemoTimer || !m_demoPlaying) {
        return;
    }
    // The demonstration run: the play time counts from when every feed has shown frames.
    if (m_framesShown.load() < 2L * std::max(1, GetFeedCount())) {
        return;
    }
    // The first tick with enough frames starts the clock.
    if (!m_demoStarted) {
        m_demoStarted = true;
        m_demoStartTick = GetTickCount();
        return;
    }
    // Unsigned tick differences stay correct across the tick counter wrapping.
    if (GetTickCount() - m_demoStartTick < m_demoPlayMs) {
        return;
    }
    // The timer stops before the picture is saved, so the run ends once.
    m_demoPlaying = false;
    KillTimer(kDemoTimer);
    platform::ui::SaveWindowPicture(m_hWnd, m_screenshotPath.c_str());
    ::PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

// ---- Point-of-sale list hooks ----

void CPlayerDlg::CreatePOSList()
{
    m_posList = std::make_unique<CPOSList>();
    CPOSList::Host host;
    // The callbacks capture this; the list is held in a member, so it lives no longer than the
    // dialog.
    host.currentSlot = [this] { return m_currentSlot; };
    host.currentSource = [this] { return GetSource(m_currentSlot); };
    host.readyFeed = [this] { return HasCurrentFeed(TRUE) ? GetCurrentFeed() : nullptr; };
    host.relayout = [this] { LayoutFeeds(TRUE, FALSE); };
    host.panelResized = [this] { LayoutFeeds(TRUE, TRUE); };
    // On failure the list is dropped, and every hook checks m_posList before use.
    if (!m_posList->Create(this, std::move(host))) {
        m_posList.reset();
    }
}

void CPlayerDlg::OnPOSSearch()
{
    if (m_posList) {
        m_posList->OnPOSSearch();
    }
}

void CPlayerDlg::RequestPOSListRefresh()
{
    if (m_posList) {
        m_posList->RequestRefresh();
    }
}
