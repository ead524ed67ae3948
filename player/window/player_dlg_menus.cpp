// CPlayerDlg: the Field, 360 Dewarping and FPS menus, the sync button's icon, the window's and the
// buttons' icons, the icon drawn while minimised, and the layout after a composition change.
#include "player/window/player_dlg.h"

#include "footage/index/video_index.h"
#include "footage/source/video_source.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/icons.h"
#include "platform/ui/window_dc.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_menu_rules.h"
#include "player/window/main_window_icons.h"
#include "player/window/player_resources.h"

namespace {

// Icons on the 33 x 25 buttons of the bottom rows.
constexpr int kButtonIconSize = 16;

// Only the item equal to checked gets a check mark. If checked is not in the list, every item ends
// up unchecked.
void CheckOnly(HMENU menu, std::initializer_list<UINT> items, UINT checked)
{
    for (UINT item : items) {
        CheckMenuItem(menu, item, MF_BYCOMMAND | (item == checked ? MF_CHECKED : MF_UNCHECKED));
    }
}

} // namespace

// Interlacing is judged from the first index record only. The result is false when there is no
// source, no index or an empty index.
bool CPlayerDlg::CurrentFeedInterlaced() const
{
    CVideoSource* source = GetSource(m_currentSlot);
    if (!source) {
        return false;
    }
    CVideoIndex* index = source->GetVideoIndex();
    const CVideoFrameRecord* first = index && index->GetCount() > 0 ? index->GetRecord(0) : nullptr;
    return first && first->m_nPictureStructure != 0;
}

void CPlayerDlg::UpdateFieldMenu()
{
    HMENU menu = m_menu.GetSafeHmenu();
    const bool ready = HasCurrentFeed(TRUE) != FALSE;
    CPlaybackFeed* feed = GetCurrentFeed();
    if (!menu || !feed) {
        return;
    }
    // The menu is changed only when the computed state says to apply it.
    const FieldMenuState state = ComputeFieldMenuState(ready, CurrentFeedInterlaced(), feed->GetFieldMode());
    if (state.apply) {
        CheckOnly(menu, {ID_FIELD_FULL, ID_FIELD_A, ID_FIELD_B}, state.checked);
    }
}

void CPlayerDlg::Update360Menu()
{
    HMENU menu = m_menu.GetSafeHmenu();
    CPlaybackFeed* feed = GetCurrentFeed();
    if (!menu || !feed) {
        return;
    }
    const View360MenuState state = ComputeView360MenuState(true, feed->GetDigitalPtzDispMode(),
                                                           feed->GetDigitalPtzControlFlag() != FALSE,
                                                           feed->GetDigitalPtzRotate() != FALSE);
    if (!state.apply) {
        return;
    }
    // When resetMode is set, the feed itself is changed to mode 0 without rotation before the
    // checks. The frame is then redrawn so the picture matches the menu.
    if (state.resetMode) {
        feed->SetDigitalPtzDispMode(0, FALSE);
        feed->SetDigitalPtzRotate(FALSE);
    }
    CheckOnly(menu, {ID_360_PANORAMA, ID_360_SOURCE_ROTATE, ID_360_SOURCE_NO_ROTATE, ID_360_VIEW_AND_SOURCE},
              state.checked);
    if (state.resetMode) {
        RedrawCurrentFrame();
    }
}

void CPlayerDlg::ApplyFpsMenuRules()
{
    HMENU menu = m_menu.GetSafeHmenu();
    CPlaybackFeed* feed = GetCurrentFeed();
    if (!menu || !feed) {
        return;
    }
    const SourceChannelInfo* info =
        GetSource(m_currentSlot) ? GetSource(m_currentSlot)->GetChannelInfo(feed->GetChannel()) : nullptr;
    const FpsMenuState state =
        ComputeFpsMenuState(HasCurrentFeed(TRUE) != FALSE, GetFeedCount(), GetMaxFullFPSMultiscreenChannels(),
                            m_bCurrentAlone != FALSE, info && info->timesValid, feed->UseUserFPS() != FALSE);
    if (!state.apply) {
        return;
    }
    // The rules may switch the feed to its user frame rate before the two items are enabled and
    // checked.
    if (state.switchToUser) {
        feed->SetUseUserFPS(TRUE);
    }
    EnableMenuItem(menu, ID_FPS_RECORDING, MF_BYCOMMAND | (state.recordingEnabled ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, ID_FPS_USER, MF_BYCOMMAND | (state.userEnabled ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(menu, ID_FPS_RECORDING,
                  MF_BYCOMMAND | (state.recordingChecked ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(menu, ID_FPS_USER, MF_BYCOMMAND | (state.userChecked ? MF_CHECKED : MF_UNCHECKED));
}

void CPlayerDlg::UpdateSyncIcon()
{
    CPlaybackFeed* feed = GetCurrentFeed();
    SetButtonIcon(IDC_SYNC, SyncIconId(feed != nullptr, feed && feed->IsSynchronized()));
}

void CPlayerDlg::SetButtonIcon(UINT control, UINT icon)
{
    HWND button = m_hWnd ? ::GetDlgItem(m_hWnd, static_cast<int>(control)) : nullptr;
    if (!button) {
        return;
    }
    // The icon is loaded at 16 x 16 with LR_SHARED. Repeated loads give back the same handle, and
    // it is not destroyed here.
    HICON image = static_cast<HICON>(
        LoadImageA(nullptr, MAKEINTRESOURCEA(icon), IMAGE_ICON, kButtonIconSize, kButtonIconSize, LR_SHARED));
    if (!image) {
        return;
    }
    // The icon stands for the button's caption and is drawn alone.
    SetWindowLongA(button, GWL_STYLE, GetWindowLongA(button, GWL_STYLE) | BS_ICON);
    ::SendMessageA(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(image));
}

void CPlayerDlg::SetupIcons()
{
    m_icon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(kMainWindowIcon));
    if (m_icon) {
        // The same handle serves as both the large and the small window icon.
        SetIcon(m_icon, TRUE);
        SetIcon(m_icon, FALSE);
    }
    for (const ButtonIcon& button : kMainWindowButtonIcons) {
        SetButtonIcon(button.control, button.icon);
    }
    UpdateSyncIcon();
}

bool CPlayerDlg::PaintMinimized()
{
    // This returns false when the window is not minimised, so the caller paints as usual.
    if (!IsIconic()) {
        return false;
    }
    CPaintDC dc(this);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    RECT client{};
    GetClientRect(&client);
    // The icon is centred in the client area. A client 36 wide with a 32-wide icon gives x = (36 -
    // 32 + 1) / 2 = 2.
    const int x = (client.right - client.left - cx + 1) / 2;
    const int y = (client.bottom - client.top - cy + 1) / 2;
    if (m_icon) {
        DrawIconEx(dc.GetSafeHdc(), x, y, m_icon, cx, cy, 0, nullptr, DI_NORMAL);
    }
    return true;
}

HCURSOR CPlayerDlg::OnQueryDragIcon()
{
    // The main icon serves as the drag image and may be null if loading failed.
    return static_cast<HCURSOR>(m_icon);
}

LRESULT CPlayerDlg::OnDwmCompositionChanged(WPARAM, LPARAM)
{
    // The frame sizes may have changed with the composition: lay the window out again.
    if (::IsWindowVisible(m_hWnd)) {
        LayoutFeeds(TRUE, FALSE);
    }
    return 0;
}
