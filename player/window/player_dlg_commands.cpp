// The main window's playback commands, keys and mouse wheel: start, stop, the range ends, single
// steps, Goto, the range marks, the synchronisation commands, the full-rate limit, and the snapshot,
// print, export and verification commands of the current feed.
#include "core/language_texts.h"
#include "footage/audio/audio_player.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/video_source.h"
#include "platform/win32/tick.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

// StopShuttles runs first so that no repeating step or shuttle button goes on moving the feed
// after the command. This method passes FALSE to HasCurrentFeed, where the other commands here
// pass TRUE.
void CPlayerDlg::OnStart()
{
    StopShuttles();
    // A synchronised feed plays every synchronised feed through the bus.
    if (!HasCurrentFeed(FALSE)) {
        return;
    }
    // GetCurrentFeed can still give null after the check above, so the feed is tested before use.
    CPlaybackFeed* feed = GetCurrentFeed();
    // A feed's play state changes only when its thread takes the messages queued for it: while any
    // wait (the pause that opening sends, above all), "playing" may be about to end, and a Start
    // dropped as needless would leave the feed paused.
    if (feed && (!feed->IsPlaying() || feed->GetQueuedCount() > 0)) {
        feed->SetPlaying(TRUE);
    }
}

void CPlayerDlg::OnStop()
{
    StopShuttles();
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    // Pause is sent only when the feed reports that it is playing.
    if (feed->IsPlaying()) {
        feed->Pause();
    }
}

void CPlayerDlg::OnRewindFirst()
{
    StopShuttles();
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    // The feed is paused before the seek so that it stays on the range start. Playing on from
    // there would move it off at once.
    feed->Pause();
    feed->SeekToFrame(feed->GetRangeStart());
}

void CPlayerDlg::OnForwardEnd()
{
    StopShuttles();
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    feed->Pause();
    // This is the same pause-then-seek order as OnRewindFirst, here to the last frame of the
    // range.
    feed->SeekToFrame(feed->GetRangeEnd());
}

void CPlayerDlg::OnRewindFrame()
{
    // This is the same call that the Left arrow key makes in PreTranslateMessage: step -1, stamped
    // with the current tick count.
    OnShuttleStep(FALSE, -1, GetTickCount());
}

void CPlayerDlg::OnForwardFrame()
{
    OnShuttleStep(FALSE, 1, GetTickCount());
}

void CPlayerDlg::OnMarkers()
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    // The next action depends on whether marks 1 and 2 are set. It is kept in m_markerAction so
    // that the menu, the button and the tooltip can describe it.
    const int action = NextMarkerAction(feed->GetMark(1), feed->GetMark(2));
    feed->SetMark(action);
    m_markerAction = action;
    ShowMarkerAction();
    // The current slider's range, selection and position are copied again to the full-screen
    // control bar, if one is shown.
    CopySliderToControlBar();
}

void CPlayerDlg::ShowMarkerAction()
{
    // The menu item's text, the button's icon and its tooltip all follow m_markerAction, so they
    // change together.
    const std::string menuText = MarkerMenuText(m_markerAction);
    if (HMENU menu = m_menu.GetSafeHmenu()) {
        const UINT state = GetMenuState(menu, IDC_MARKERS, MF_BYCOMMAND);
        // GetMenuState returns -1 (as a UINT) when the menu has no such item. The menu is then
        // left as it is.
        if (state != static_cast<UINT>(-1)) {
            // ModifyMenu replaces the item's flags, so the grayed and disabled bits are carried
            // over. Without them, relabelling would enable an item that was disabled.
            ModifyMenuA(menu, IDC_MARKERS, MF_BYCOMMAND | MF_STRING | (state & (MF_GRAYED | MF_DISABLED)),
                        IDC_MARKERS, menuText.c_str());
        }
    }
    SetButtonIcon(IDC_MARKERS, static_cast<UINT>(MarkerNextIcon(m_markerAction)));
    if (m_toolTips) {
        if (HWND button = ::GetDlgItem(m_hWnd, IDC_MARKERS)) {
            m_toolTips->UpdateTipText(
                static_cast<LPCSTR>(LoadLangStringDefault(MarkerNextText(m_markerAction))),
                CWnd::FromHandle(button));
        }
    }
}

std::string CPlayerDlg::GetMarkerMenuText() const
{
    HMENU menu = m_menu.GetSafeHmenu();
    // The buffer is zeroed, so the result is an empty string when there is no menu. Labels of 256
    // characters or more are cut short.
    char text[256] = {};
    if (menu) {
        GetMenuStringA(menu, IDC_MARKERS, text, sizeof text, MF_BYCOMMAND);
    }
    return text;
}

void CPlayerDlg::OnGoto()
{
    StopShuttles();
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    CVideoIndex* index = feed->GetIndex();
    if (!index) {
        return;
    }
    CString typed;
    GetDlgItemText(IDC_FRAME_NUMBER, typed);
    const char* text = static_cast<LPCSTR>(typed);
    // A number too large for the field's type is out of range, not wrapped.
    errno = 0;
    char* end = nullptr;
    // This parses a decimal number and ignores any trailing text: "12abc" gives 12. If no digits
    // are found, end equals text and the number becomes 0.
    long long number = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) {
        number = 0;
    }
    const LONG count = index->GetCount();
    // The typed number counts from 1, while the feed counts from 0. With 250 frames, typing 1
    // seeks frame 0 and typing 250 seeks frame 249.
    if (GotoFrameInRange(number, count)) {
        feed->SeekToFrame(static_cast<LONG>(number - 1));
        // The whole field is selected after a jump, so the next number typed replaces the old one.
        SendDlgItemMessage(IDC_FRAME_NUMBER, EM_SETSEL, 0, -1);
        return;
    }
    char message[256];
    // Otherwise the error shows the range text followed by the frame count, for example "... 250".
    std::snprintf(message, sizeof message, "%s %d",
                  static_cast<LPCSTR>(LoadLangStringDefault(TextId::FrameNumberRange)),
                  static_cast<int>(count));
    ::MessageBoxA(m_hWnd, message, static_cast<LPCSTR>(LoadLangStringDefault(TextId::ErrorCaption)), MB_OK);
}

// ---- Synchronisation ----

void CPlayerDlg::SetSlotSynchronized(int slot, BOOL on)
{
    // A slot with no feed is ignored. A feed is always paused before its synchronisation changes.
    CPlaybackFeed* feed = GetFeed(slot);
    if (!feed) {
        return;
    }
    feed->Pause();
    feed->SetSynchronized(on, FALSE);
    // The sync icon shows the current feed, which need not be the slot just changed.
    UpdateSyncIcon();
}

void CPlayerDlg::SeekCurrentToOwnFrame()
{
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        // The current feed is seeked again to the frame it already shows. The callers do this
        // right after synchronisation may have been switched on.
        feed->SeekToFrame(feed->GetCurrentFrame());
    }
}

void CPlayerDlg::OnSyncButton()
{
    CPlaybackFeed* feed = GetCurrentFeed();
    if (!feed) {
        return;
    }
    SetSlotSynchronized(m_currentSlot, feed->IsSynchronized() ? FALSE : TRUE);
    SeekCurrentToOwnFrame();
    UpdateSyncMenu();
}

void CPlayerDlg::OnSyncAll()
{
    // With no feeds there is nothing to change, so the menu is not updated either.
    if (GetFeedCount() == 0) {
        return;
    }
    for (int i = 0; i < GetFeedCount(); ++i) {
        // Each feed is paused as it joins. The current feed's seek follows only after all have
        // joined.
        SetSlotSynchronized(i, TRUE);
    }
    SeekCurrentToOwnFrame();
    UpdateSyncMenu();
}

void CPlayerDlg::OnUnsyncAll()
{
    // No seek follows here, unlike the sync-on commands: each feed stays where it was paused.
    for (int i = 0; i < GetFeedCount(); ++i) {
        SetSlotSynchronized(i, FALSE);
    }
    UpdateSyncMenu();
}

void CPlayerDlg::OnSyncAndSetTimestamp()
{
    CPlaybackFeed* feed = GetCurrentFeed();
    // This acts only when the current feed is not yet synchronised. A feed already on the bus is
    // left as it is.
    if (!feed || feed->IsSynchronized()) {
        return;
    }
    SetSlotSynchronized(m_currentSlot, TRUE);
    SeekCurrentToOwnFrame();
    UpdateSyncMenu();
}

void CPlayerDlg::OnUnsyncPlayback()
{
    SetSlotSynchronized(m_currentSlot, FALSE);
    UpdateSyncMenu();
}

void CPlayerDlg::OnSyncThisPlayback()
{
    CPlaybackFeed* feed = GetCurrentFeed();
    if (!feed || feed->IsSynchronized()) {
        return;
    }
    // This needs a reference feed other than the current one. Without one, nothing changes.
    CPlaybackFeed* reference = FindSyncReferenceFeed();
    if (!reference || reference == feed) {
        return;
    }
    feed->Pause();
    // The feed moves to the reference feed's time before it joins the bus, so it joins at the time
    // the reference shows.
    feed->SeekToTime(reference->GetCurrentTime());
    SetSlotSynchronized(m_currentSlot, TRUE);
    UpdateSyncMenu();
}

// ---- Full-rate limit ----

void CPlayerDlg::OnMaxFullFPS(UINT id)
{
    // The menu ids run in order from ID_MAX_FULL_FPS_FIRST, which means 1 channel.
    // ID_MAX_FULL_FPS_FIRST + 3 gives 4.
    SetMaxFullFPSChannels(static_cast<int>(id - (ID_MAX_FULL_FPS_FIRST - 1)));
}

void CPlayerDlg::SetMaxFullFPSChannels(int channels)
{
    // Limits outside 1 to 16 are ignored, so the stored preference and the menu checks stay
    // unchanged.
    if (channels < 1 || channels > 16) {
        return;
    }
    SetMaxFullFPSMultiscreenChannels(static_cast<DWORD>(channels));
    ApplyMaxFullFPS();
    UpdateFPSMenu();
    if (HMENU menu = m_menu.GetSafeHmenu()) {
        // Exactly one of the 16 items is checked: item i stands for i + 1 channels.
        for (int i = 0; i < 16; ++i) {
            CheckMenuItem(menu, ID_MAX_FULL_FPS_FIRST + static_cast<UINT>(i),
                          MF_BYCOMMAND | (i + 1 == channels ? MF_CHECKED : MF_UNCHECKED));
        }
    }
}

void CPlayerDlg::ApplyMaxFullFPS()
{
    // The plan depends on the channel limit, the number of feeds and whether the current feed is
    // shown alone.
    const FullRatePlan plan = PlanFullRate(static_cast<int>(GetMaxFullFPSMultiscreenChannels()),
                                           GetFeedCount(), m_bCurrentAlone != FALSE);
    for (const auto& feed : m_feeds) {
        feed->SetKeyFramesOnly(plan.keyFramesOnly ? TRUE : FALSE);
        if (plan.keyFramesOnly) {
            // When only key frames are played, each feed also stops using its user frame rate.
            feed->SetUseUserFPS(FALSE);
        }
    }
    // The rate is kept so that SetupShuttleButtons gives the same rate to the buttons it sets up
    // later.
    m_shuttleRepeatRate = plan.shuttleRepeatRate;
    for (CShuttleButton& button : m_shuttles) {
        button.SetRepeatRate(plan.shuttleRepeatRate);
    }
}

// ---- Keys and the mouse wheel ----

BOOL CPlayerDlg::PreTranslateMessage(MSG* msg)
{
    if (msg->message == WM_KEYDOWN) {
        switch (msg->wParam) {
        // Escape is consumed even outside full screen. This keeps it from reaching the dialog,
        // which would otherwise treat it as cancel.
        case VK_ESCAPE:
            if (m_bFullScreen) {
                OnToggleFullScreen();
            }
            return TRUE;
        case VK_LEFT:
            OnShuttleStep(FALSE, -1, GetTickCount());
            return TRUE;
        case VK_RIGHT:
            OnShuttleStep(FALSE, 1, GetTickCount());
            return TRUE;
        default:
            break;
        }
    }
    // The left-button state tells SeekFromSlider that a drag is under way. Releasing the button
    // ends any slider drag.
    if (msg->message == WM_LBUTTONDOWN) {
        m_leftButtonDown = true;
    } else if (msg->message == WM_LBUTTONUP) {
        m_leftButtonDown = false;
        EndSliderDrag();
    }
    HandleFeedMouse(msg); // zoom, pan, slot selection and the slot popup; the message goes on
    // The slot is range-checked before it indexes m_video. Only a wheel over the current slot's
    // video window is taken for zoom; anything else goes on to the dialog.
    if (msg->message == WM_MOUSEWHEEL && m_currentSlot >= 0 && m_currentSlot < kMaxFeeds &&
        msg->hwnd == m_video[static_cast<size_t>(m_currentSlot)].GetSafeHwnd()) {
        WheelZoom(GET_WHEEL_DELTA_WPARAM(msg->wParam));
        return TRUE;
    }
    return CRTLDialog::PreTranslateMessage(msg);
}

void CPlayerDlg::WheelZoom(short delta)
{
    // Wheel zoom is ignored while the slot's zoomFlag is set, the same condition that blocks full
    // screen.
    if (!HasCurrentFeed(TRUE) || m_slots[static_cast<size_t>(m_currentSlot)].zoomFlag) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    // A turn towards the user (a negative delta) zooms in.
    feed->SetZoomLevel(WheelZoomLevel(feed->GetZoomLevel(), delta < 0));
}

// ---- Field modes, 360 views and rotation ----

void CPlayerDlg::OnFieldMode(UINT id)
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    const size_t slot = static_cast<size_t>(m_currentSlot);
    // Field modes apply only to MPEG file types whose first index record has a non-zero picture
    // structure. The same first-record test is used in CurrentFeedInterlaced.
    if (!FileTypeIsMpeg(m_slots[slot].fileType)) {
        return;
    }
    CVideoIndex* index = m_sources[slot]->GetVideoIndex();
    const CVideoFrameRecord* first = index && index->GetCount() > 0 ? index->GetRecord(0) : nullptr;
    if (!first || first->m_nPictureStructure == 0) {
        return;
    }
    // ID_FIELD_A gives 1, ID_FIELD_B gives 2, and any other id, ID_FIELD_FULL among them, gives 0.
    const int mode = id == ID_FIELD_A ? 1 : id == ID_FIELD_B ? 2 : 0;
    GetCurrentFeed()->SetFieldMode(mode);
    if (HMENU menu = m_menu.GetSafeHmenu()) {
        for (UINT item : {ID_FIELD_FULL, ID_FIELD_A, ID_FIELD_B}) {
            CheckMenuItem(menu, item, MF_BYCOMMAND | (item == id ? MF_CHECKED : MF_UNCHECKED));
        }
    }
}

void CPlayerDlg::OnViewMode(UINT id)
{
    CPlaybackFeed* feed = GetCurrentFeed();
    if (!feed) {
        return;
    }
    switch (id) {
    case ID_360_PANORAMA:
        feed->SetDigitalPtzDispMode(0, TRUE);
        feed->SetDigitalPtzRotate(TRUE);
        break;
    case ID_360_SOURCE_ROTATE:
        feed->SetDigitalPtzDispMode(0, FALSE);
        feed->SetDigitalPtzRotate(TRUE);
        break;
    case ID_360_SOURCE_NO_ROTATE:
        feed->SetDigitalPtzDispMode(0, FALSE);
        feed->SetDigitalPtzRotate(FALSE);
        break;
    // This mode sets display mode 1 and leaves the rotate setting as it was.
    case ID_360_VIEW_AND_SOURCE:
        feed->SetDigitalPtzDispMode(1, FALSE);
        break;
    default:
        // An unknown id returns before the menu checks or the redraw.
        return;
    }
    if (HMENU menu = m_menu.GetSafeHmenu()) {
        for (UINT item :
             {ID_360_PANORAMA, ID_360_SOURCE_ROTATE, ID_360_SOURCE_NO_ROTATE, ID_360_VIEW_AND_SOURCE}) {
            CheckMenuItem(menu, item, MF_BYCOMMAND | (item == id ? MF_CHECKED : MF_UNCHECKED));
        }
    }
    // The feed may be paused, so the current frame is painted again to show the new view at once.
    RedrawCurrentFrame();
}

void CPlayerDlg::OnRotateAnticlockwise()
{
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        feed->Rotate(TRUE);
    }
}

void CPlayerDlg::OnRotateClockwise()
{
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        feed->Rotate(FALSE);
    }
}

void CPlayerDlg::RedrawCurrentFrame()
{
    // This relies on m_currentSlot being a valid index. A slot without a source is skipped.
    const size_t slot = static_cast<size_t>(m_currentSlot);
    if (m_sources[slot]) {
        m_sources[slot]->Paint(m_sources[slot]->GetCurrentChannel(), FALSE, nullptr);
    }
}

// ---- Audio channel ----

void CPlayerDlg::OnAudioChannel(UINT id)
{
    const size_t slot = static_cast<size_t>(m_currentSlot);
    // The first channel item gives 0. Ids below ID_AUDIO_CHANNEL_1 give a negative channel, which
    // is stored but never passed to SetChannel.
    const LONG channel = static_cast<LONG>(id) - static_cast<LONG>(ID_AUDIO_CHANNEL_1);
    // The choice is stored in the slot even with no feed, so the menus show it.
    m_slots[slot].audioChannel = channel;
    CPlaybackFeed* feed = GetCurrentFeed();
    if (feed && HasCurrentFeed(TRUE)) {
        feed->SetAudioChannel(channel);
    }
    if (CAudioPlayer* audio = m_audio[slot].get()) {
        try {
            // The audio player is always reset. It restarts on the channel at the feed's current
            // time only when the file type has audio.
            audio->Reset();
            if (feed && FileTypeHasAudio(m_slots[slot].fileType) && channel >= 0) {
                const CDateTimeMs time = feed->GetCurrentTime();
                audio->SetChannel(channel, &time);
            }
        } catch (...) {
            // The audio side stays silent; the picture goes on.
        }
    }
    UpdateMenus();
}

// ---- Shuttle buttons ----

void CPlayerDlg::SetupShuttleButtons()
{
    struct Button {
        UINT id;
        BOOL forward;
        BOOL fast;
    };
    // The table's order fixes which m_shuttles entry belongs to which control. Step buttons are
    // slow; the shuttle buttons pass fast for both Setup flags.
    static constexpr std::array<Button, 4> kButtons = {{
        {IDC_STEP_BACK, FALSE, FALSE},
        {IDC_STEP_FORWARD, TRUE, FALSE},
        {IDC_SHUTTLE_BACK, FALSE, TRUE},
        {IDC_SHUTTLE_FORWARD, TRUE, TRUE},
    }};
    for (size_t i = 0; i < kButtons.size(); ++i) {
        CShuttleButton& button = m_shuttles[i];
        // A button is subclassed only once, so calling setup again only refreshes its settings.
        if (!button.GetSafeHwnd()) {
            button.SubclassDlgItem(kButtons[i].id, this);
        }
        button.Setup(kButtons[i].forward, kButtons[i].fast, kButtons[i].fast);
        // Steps go to the main window. The repeat rate is the one that ApplyMaxFullFPS last
        // planned.
        button.SetStepWindow(m_hWnd);
        button.SetRepeatRate(m_shuttleRepeatRate);
    }
}

void CPlayerDlg::StopShuttles()
{
    for (CShuttleButton& button : m_shuttles) {
        button.Stop();
    }
}

// ---- Slider seek ----

void CPlayerDlg::OnHScroll(UINT, UINT, CScrollBar* scrollBar)
{
    // The scroll bar stands for the control that scrolled (a slider here).
    CWnd* control = reinterpret_cast<CWnd*>(scrollBar);
    HWND moved = control ? control->GetSafeHwnd() : nullptr;
    int slot = -1;
    // Only the sliders of existing feeds are searched. A scroll from any other control leaves slot
    // at -1 and is ignored.
    for (int i = 0; i < GetFeedCount(); ++i) {
        if (moved && m_sliders[static_cast<size_t>(i)].GetSafeHwnd() == moved) {
            slot = i;
        }
    }
    if (slot < 0) {
        return;
    }
    // Where the operator moved the slider, before selecting the slot shows that feed's position.
    const LONG position = static_cast<LONG>(::SendMessageA(moved, TBM_GETPOS, 0, 0));
    if (slot != m_currentSlot) {
        // The slot is selected before the seek, because SeekFromSlider always acts on the current
        // feed.
        SelectSlot(slot);
    }
    SeekFromSlider(position);
}

void CPlayerDlg::SeekFromSlider(LONG position)
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    if (feed->IsPlaying()) {
        feed->Pause();
    }
    // Only the first seek of a drag saves the sync flag and takes the feed off the bus. Later
    // seeks in the same drag keep the saved flag.
    if (m_leftButtonDown && !m_sliderDrag) {
        // Only the dragged feed moves: it leaves the bus until the button is released.
        m_sliderDrag = true;
        m_syncBeforeDrag = feed->IsSynchronized();
        feed->SetSynchronized(FALSE, FALSE);
    }
    feed->SeekToFrame(position);
}

void CPlayerDlg::EndSliderDrag()
{
    // This runs once per drag. Later button releases find m_sliderDrag false and do nothing.
    if (!m_sliderDrag) {
        return;
    }
    m_sliderDrag = false;
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        feed->SetSynchronized(m_syncBeforeDrag, FALSE);
        // After the drag, the frame the feed stopped on is decoded again, with the feed back in
        // its former sync state.
        feed->DecodeFrame(feed->GetCurrentFrame());
    }
}

// ---- Full screen ----

void CPlayerDlg::OnToggleFullScreen()
{
    // Full screen cannot be toggled while the slot's zoomFlag is set. All feeds are paused before
    // the layout changes.
    if (!HasCurrentFeed(TRUE) || m_slots[static_cast<size_t>(m_currentSlot)].zoomFlag) {
        return;
    }
    const BOOL entering = m_bFullScreen ? FALSE : TRUE;
    PauseAll();
    CPlaybackFeed* feed = GetCurrentFeed();
    if (entering) {
        // Full screen shows this feed alone: it leaves the bus until full screen ends.
        m_syncBeforeFullScreen = feed->IsSynchronized();
        feed->SetSynchronized(FALSE, FALSE);
    }
    LayoutFullScreen(entering);
    if (!entering) {
        feed->SetSynchronized(m_syncBeforeFullScreen, FALSE);
        // On leaving, every feed's full-screen flag is cleared, not only the current one's.
        for (const auto& each : m_feeds) {
            each->SetFullScreen(FALSE);
        }
    }
    // A synchronised feed is seeked again to its own frame, as after the other sync changes.
    if (feed->IsSynchronized()) {
        feed->SeekToFrame(feed->GetCurrentFrame());
    }
    // The video window has a new size and a new renderer: the paused feed's picture goes on it at
    // once, not with the next frame it plays.
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    feed->RenderFrame(FALSE, FALSE, nullptr);
    CheckDlgButton(IDC_FULL_SCREEN, m_bFullScreen ? BST_CHECKED : BST_UNCHECKED);
    ShowControlBar(m_bFullScreen);
}

void CPlayerDlg::ShowControlBar(BOOL show)
{
    if (m_controlBar) {
        m_controlBar->StopShuttles();
        m_controlBar->ShowWindow(SW_HIDE);
        // A bar being replaced is hidden and kept in m_retiredControlBar. It is released only when
        // a new bar is shown.
        m_retiredControlBar = std::move(m_controlBar);
    }
    if (!show) {
        return;
    }
    m_retiredControlBar.reset();
    CPlaybackFeed* feed = GetCurrentFeed();
    auto bar = std::make_unique<CControlBarDlg>(m_hWnd, feed);
    // If Create fails, the new bar is destroyed on return and m_controlBar stays empty.
    if (!bar->Create(IDD_CONTROL_BAR, nullptr)) {
        return;
    }
    // Below the bottom text strip, to the bottom of the screen.
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    const int width = window.right - window.left;
    const int top = window.top + m_bottomStrip.bottom;
    // The height is at least 1. For example, with a window top of 0, a strip bottom of 700 and a
    // window bottom of 720, the bar sits at 700 with a height of 20.
    bar->MoveWindow(window.left, top, width, std::max(1, static_cast<int>(window.bottom - top)));
    bar->PlaceOnMonitor(width);
    bar->ShowWindow(SW_SHOWNOACTIVATE);
    m_controlBar = std::move(bar);
    CopySliderToControlBar();
}

void CPlayerDlg::OnSnapshot(UINT id)
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    switch (id) {
    // The FULL items save the original picture and the CURRENT items the scaled one. Any other id
    // saves nothing.
    case ID_EXPORT_BMP_FULL:
        feed->SaveSnapshotBMPOriginal();
        break;
    case ID_EXPORT_JPG_FULL:
        feed->SaveSnapshotJPGOriginal();
        break;
    case ID_EXPORT_BMP_CURRENT:
        feed->SaveSnapshotBMPScaled();
        break;
    case ID_EXPORT_JPG_CURRENT:
        feed->SaveSnapshotJPGScaled();
        break;
    default:
        break;
    }
}

void CPlayerDlg::OnPrint()
{
    if (HasCurrentFeed(TRUE)) {
        GetCurrentFeed()->Print();
    }
}

void CPlayerDlg::OnExportAVI()
{
    if (HasCurrentFeed(TRUE)) {
        GetCurrentFeed()->ExportAVI();
    }
}

void CPlayerDlg::OnExportAuthentic()
{
    if (HasCurrentFeed(TRUE)) {
        GetCurrentFeed()->ExportFootage(FALSE, 0.0);
    }
}

void CPlayerDlg::OnExportFileStream()
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    // The export rate is the user rate when the feed uses it. Otherwise it is the source's rate
    // for the feed's channel.
    const double rate =
        feed->UseUserFPS() ? feed->GetUserFPS() : GetSource(m_currentSlot)->GetFrameRate(feed->GetChannel());
    feed->ExportFootage(TRUE, rate);
}

void CPlayerDlg::OnExportAudio()
{
    if (HasCurrentFeed(TRUE)) {
        GetCurrentFeed()->ExportAudioWAV();
    }
}

void CPlayerDlg::OnAuthenticate()
{
    if (HasCurrentFeed(TRUE)) {
        GetCurrentFeed()->AuthenticateVideo();
    }
}

void CPlayerDlg::OnStopLoading()
{
    if (HasCurrentFeed(TRUE)) {
        // The index load is stopped on the current slot's source, not on the feed.
        GetSource(m_currentSlot)->StopIndexLoad();
    }
}
