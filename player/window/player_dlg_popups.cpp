// The main window's run-time popups (the Export, Analytics and sync buttons), the frame-rate,
// verification, renderer and motion-track commands, the Data menu's on-screen text commands, and the
// slider of the full-screen control bar.
#include "core/language_texts.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/menu.h"
#include "player/dialogs/fps_dlg.h"
#include "player/dialogs/motion_track_dlg.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_menu.h"
#include "player/window/player_dlg.h"
#include "player/window/player_popups.h"
#include "player/window/player_resources.h"

#include <algorithm>

namespace {

// Shows the popup at the cursor; the chosen command comes back to owner as WM_COMMAND.
void TrackAtCursor(HMENU popup, HWND owner)
{
    POINT cursor{};
    GetCursorPos(&cursor);
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, owner, nullptr);
}

void CheckItem(HMENU menu, UINT command, bool on)
{
    if (menu) {
        CheckMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
    }
}

} // namespace

// ---- Popups ----

void CPlayerDlg::OnExportButton()
{
    const size_t slot = static_cast<size_t>(m_currentSlot);
    bool authentic = false;
    if (HMENU menu = m_menu.GetSafeHmenu()) {
        const UINT state = GetMenuState(menu, ID_EXPORT_AUTHENTIC, MF_BYCOMMAND);
        // The Authentic item is offered only when the main menu has Export Authentic and it is
        // neither grayed nor disabled.
        authentic = state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
    }
    HMENU popup =
        BuildPopupMenu(MakeExportPopupItems(m_slots[slot].fileType, authentic, m_slots[slot].audioChannel));
    TrackAtCursor(popup, m_hWnd);
    // TrackPopupMenu returns when the popup closes, so the menu can be destroyed right after it.
    DestroyMenu(popup);
}

void CPlayerDlg::OnAnalyticsButton()
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CMenu popup;
    if (!popup.CreatePopupMenu()) {
        return;
    }
    // The source fills the popup. CMenu destroys it when the method returns.
    GetSource(m_currentSlot)->AppendAnalyticsMenu(&popup);
    TrackAtCursor(popup.GetSafeHmenu(), m_hWnd);
}

void CPlayerDlg::OnAnalyticsItem(UINT id)
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    // The setting index is the id's offset from the source's first analytics menu id.
    const int index = static_cast<int>(id - CVideoSource::kAnalyticsMenuFirst);
    CVideoSource* source = GetSource(m_currentSlot);
    source->ToggleAnalyticsSetting(index);
    // Saving the frame's analytics is an action: the feed's status line says where it went.
    const CVAOverlay& overlay = source->GetAnalyticsOverlay();
    // The status line changes only after a save attempt. An empty saved path means that the save
    // failed.
    if (index == CVAOverlay::kSettingSaveMetaInformation && overlay.WasLastSaveAttempted()) {
        const CString path = overlay.GetLastSavedPath();
        CString text;
        if (path.IsEmpty())
            text = "The analytics of this frame could not be saved.";
        else
            text.Format("Analytics of this frame saved to %s", path.GetString());
        m_status[static_cast<size_t>(m_currentSlot)].SetWindowText(text);
    }
}

void CPlayerDlg::ShowSyncPopup()
{
    // The menu is updated first. The popup then gets one sync flag per feed, in m_feeds order.
    UpdateSyncMenu();
    std::vector<bool> synchronized;
    for (const auto& feed : m_feeds) {
        synchronized.push_back(feed->IsSynchronized() != FALSE);
    }
    const SyncMenuState state = ComputeSyncMenuState(synchronized, m_currentSlot, m_bCurrentAlone != FALSE);
    HMENU popup = BuildPopupMenu(MakeSyncPopupItems(state));
    TrackAtCursor(popup, m_hWnd);
    DestroyMenu(popup);
}

void CPlayerDlg::OnSyncButtonRightClick(NMHDR*, LRESULT* result)
{
    // The sync button tells of its right click; a disabled button offers no popup.
    if (::IsWindowEnabled(m_syncButton.GetSafeHwnd())) {
        ShowSyncPopup();
    }
    if (result) {
        *result = 0;
    }
}

void CPlayerDlg::OnDefaultSync()
{
    // This only flips the stored default; no feed's sync state changes here.
    SetDefaultSynchronizedPlayback(GetDefaultSynchronizedPlayback() ? 0 : 1);
    UpdateSyncMenu();
}

// ---- Frame rate ----

void CPlayerDlg::OnPlayAtRecordingFPS()
{
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        feed->SetUseUserFPS(FALSE);
        UpdateFPSMenu();
    }
}

void CPlayerDlg::OnPlayAtUserFPS()
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    CFPSDlg dialog(this);
    // The dialog shows the rate as a whole number and accepts 1 to 99 only; a rate outside opens it
    // at the nearest one it accepts. (The rate may come from a file header: it is kept in range
    // before it becomes a whole number.)
    const double rate = feed->GetUserFPS();
    const double kept = rate >= CFPSDlg::kMinFramesPerSecond
                            ? std::min<double>(rate, CFPSDlg::kMaxFramesPerSecond)
                            : static_cast<double>(CFPSDlg::kMinFramesPerSecond);
    // The cast truncates: a kept rate of 29.97 opens the dialog at 29.
    dialog.SetFramesPerSecond(static_cast<UINT>(kept));
    if (dialog.DoModal() == IDOK) {
        // The rate is set and put to use only on OK. The FPS menu is updated either way.
        feed->SetUserFPS(static_cast<double>(dialog.GetFramesPerSecond()));
        feed->SetUseUserFPS(TRUE);
    }
    UpdateFPSMenu();
}

// ---- Verification, renderer and motion track ----

void CPlayerDlg::OnRealTimeAuthentication()
{
    CVideoSource* source = GetSource(m_currentSlot);
    if (!source) {
        return;
    }
    // The source's setting is toggled and also stored as the preference.
    const BOOL on = source->GetCrossFailedFrames() ? FALSE : TRUE;
    source->SetCrossFailedFrames(on);
    SetRealTimeAuthEnabled(on ? 1 : 0);
    UpdateMenus();
}

int CPlayerDlg::RendererOption() const
{
    return m_directDraw ? CVideoSource::kRendererHardware : CVideoSource::kRendererDefault;
}

void CPlayerDlg::OnVgaAcceleration()
{
    // The renderer is rebuilt for the current source's channel with the new option, then the frame
    // is painted on it.
    m_directDraw = m_directDraw ? 0 : 1;
    if (CVideoSource* source = GetSource(m_currentSlot)) {
        source->RecreateRenderer(RendererOption(), source->GetCurrentChannel());
        RedrawCurrentFrame();
    }
    SetDirectDrawEnabled(m_directDraw);
    UpdateMenus();
}

void CPlayerDlg::OnVisualTracking()
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    // Display and the stored preference follow this flag. Only the current feed's zone display
    // changes.
    m_motionTrack = m_motionTrack ? 0 : 1;
    GetCurrentFeed()->SetMotionZoneDisplay(m_motionTrack ? TRUE : FALSE);
    SetMotionTrackEnabled(m_motionTrack);
    UpdateMenus();
}

void CPlayerDlg::OnVisualTrackingSettings()
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    CMotionTrackDlg dialog(this);
    dialog.SetSensitivity(feed->GetMotionSensitivity());
    if (dialog.DoModal() == IDOK) {
        // m_motionSetting keeps the last sensitivity accepted with OK. A cancelled dialog changes
        // nothing.
        m_motionSetting = dialog.GetSensitivity();
        feed->SetMotionSensitivity(m_motionSetting);
    }
}

void CPlayerDlg::UpdateCommandChecks()
{
    HMENU menu = m_menu.GetSafeHmenu();
    CheckItem(menu, ID_USE_VGA_ACCELERATION, m_directDraw != 0);
    if (CVideoSource* source = GetSource(m_currentSlot)) {
        CheckItem(menu, ID_REALTIME_AUTH, source->GetCrossFailedFrames() != FALSE);
        CheckItem(menu, ID_TOGGLE_OSD, source->GetPosOverlayOn() != FALSE);
        // The columns follow the stored choice of the source's column group (another source of the
        // group may have changed it), and the Columns items show which are visible.
        const BOOL rawGroup = source->IsPosTimeRaw();
        for (int i = 0; i < source->GetPosColumnCount(); ++i) {
            // A mismatch is corrected in the source, so the source may change here, not only the
            // menu.
            const bool visible = GetOSDColumnVisible(i, rawGroup) != 0;
            if ((source->IsPosColumnVisible(i) != FALSE) != visible) {
                source->SetPosColumnVisible(i, visible ? TRUE : FALSE);
            }
            CheckItem(menu, ID_COLUMN_FIRST + static_cast<UINT>(i), visible);
        }
    }
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        CheckItem(menu, ID_VISUAL_TRACKING, feed->IsMotionZoneDisplay() != FALSE);
    }
}

// ---- Data: the on-screen point-of-sale text ----

void CPlayerDlg::OnToggleOSD()
{
    CVideoSource* source = GetSource(m_currentSlot);
    if (!source) {
        return;
    }
    const BOOL on = source->GetPosOverlayOn() ? FALSE : TRUE;
    source->SetPosOverlayOn(on);
    SetOSDEnabled(on ? 1 : 0);
    CheckItem(m_menu.GetSafeHmenu(), ID_TOGGLE_OSD, on != FALSE);
    RedrawCurrentFrame();
}

void CPlayerDlg::OnPosColumn(UINT id)
{
    CVideoSource* source = GetSource(m_currentSlot);
    const int column = static_cast<int>(id - ID_COLUMN_FIRST);
    // Columns at or past the source's count are ignored. The menus and the POS list are refreshed
    // in any case.
    if (source && column < source->GetPosColumnCount()) {
        const BOOL visible = source->IsPosColumnVisible(column) ? FALSE : TRUE;
        source->SetPosColumnVisible(column, visible);
        SetOSDColumnVisible(column, visible ? 1 : 0, source->IsPosTimeRaw());
        SetCFGFileSettings(0);
        RedrawCurrentFrame();
    }
    UpdateMenus();
    RequestPOSListRefresh();
}

bool CPlayerDlg::ChoosePosTextSetting(UINT id, const PosTextSetting& setting)
{
    // valueOf maps a menu id to its value. An id it does not know returns false, and nothing is
    // stored.
    const std::optional<LONG> value = setting.valueOf(id);
    if (!value) {
        return false;
    }
    // The slot remembers the chosen menu id even when the source has no POS data. The source and
    // the stored preference change only when it has that data.
    m_slots[static_cast<size_t>(m_currentSlot)].*setting.menuId = id;
    CVideoSource* source = GetSource(m_currentSlot);
    if (source && source->HasPosData()) {
        (source->*setting.apply)(*value);
        setting.store(static_cast<DWORD>(*value));
    }
    UpdateMenus();
    return true;
}

void CPlayerDlg::OnDwellTime(UINT id)
{
    ChoosePosTextSetting(
        id, {DwellForMenuId, &FeedSlotState::dwellMenuId, &CVideoSource::SetPosDwellTime, SetOSDDwell});
}

void CPlayerDlg::OnLineCount(UINT id)
{
    ChoosePosTextSetting(id, {LineCountForMenuId, &FeedSlotState::linesMenuId, &CVideoSource::SetPosLineCount,
                              SetOSDNumLines});
}

void CPlayerDlg::OnFontSize(UINT id)
{
    if (ChoosePosTextSetting(id, {FontSizeForMenuId, &FeedSlotState::fontSizeMenuId,
                                  &CVideoSource::SetPosFontSize, SetOSDFontSize})) {
        // A new font size needs a repaint of the frame; dwell time and line count do not redraw
        // here.
        RedrawCurrentFrame();
    }
}

void CPlayerDlg::OnExportPosText()
{
    CVideoSource* source = GetSource(m_currentSlot);
    if (!source || !source->HasPosData()) {
        return;
    }
    // This is a save dialog that defaults to .txt, asks before overwriting and is owned by the
    // first video window.
    CFileDialog dialog(FALSE, "txt", nullptr, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR,
                       "Text Files (*.txt)|*.txt||", &m_video[0]);
    if (dialog.DoModal() == IDOK) {
        source->ExportPosText(static_cast<LPCSTR>(dialog.GetPathName()), FALSE);
    }
}

// ---- The frame-number field ----

void CPlayerDlg::OnFrameNumberFocus()
{
    // Focusing the field selects all of its text and scrolls the caret into view, so a number
    // typed then replaces the old one.
    SendDlgItemMessage(IDC_FRAME_NUMBER, EM_SETSEL, 0, -1);
    SendDlgItemMessage(IDC_FRAME_NUMBER, EM_SCROLLCARET, 0, 0);
}

// ---- The full-screen control bar's slider ----

LONG CPlayerDlg::GetSliderPos() const
{
    return static_cast<LONG>(
        ::SendMessageA(m_sliders[static_cast<size_t>(m_currentSlot)].GetSafeHwnd(), TBM_GETPOS, 0, 0));
}

void CPlayerDlg::SetSliderPos(LONG position, UINT)
{
    ::SendMessageA(m_sliders[static_cast<size_t>(m_currentSlot)].GetSafeHwnd(), TBM_SETPOS, TRUE, position);
    SeekFromSlider(position);
}

void CPlayerDlg::NoteControlBarButton(BOOL down)
{
    // The control bar's button state stands in for the left-button tracking in
    // PreTranslateMessage. A release ends any slider drag.
    m_leftButtonDown = down != FALSE;
    if (!down) {
        EndSliderDrag();
    }
}

void CPlayerDlg::CopySliderToControlBar()
{
    if (!m_controlBar) {
        return;
    }
    HWND slider = m_sliders[static_cast<size_t>(m_currentSlot)].GetSafeHwnd();
    const auto get = [slider](UINT message) {
        return static_cast<LONG>(::SendMessageA(slider, message, 0, 0));
    };
    // The bar receives the current slot's range, then its selection, then its position.
    m_controlBar->SetSliderRange(get(TBM_GETRANGEMIN), get(TBM_GETRANGEMAX));
    m_controlBar->SetSliderSelection(get(TBM_GETSELSTART), get(TBM_GETSELEND));
    m_controlBar->SetSliderPos(get(TBM_GETPOS));
}
