// The main window's mouse over the feeds: zoom mode (the zoom check box, the rectangle that follows
// the cursor, zooming in by clicks along the slot's level stack), panning by dragging with the pan
// timer, the cursors, slot selection by click, current-feed-alone mode by double click, and the
// slot's right-click popup.
#include "core/language_texts.h"
#include "footage/source/video_source.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/icons.h"
#include "platform/ui/menu.h"
#include "player/playback/playback_feed.h"
#include "player/window/feed_mouse_rules.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"

#include <algorithm>
#include <optional>

namespace {

// The pan timer (150 ms) while the left button drags over the current video outside zoom mode.
constexpr UINT_PTR kPanTimer = CPlayerDlg::kPanTimerId;
constexpr UINT kPanTimerMs = 150;
// The cursor over the current video in zoom mode.
constexpr UINT kZoomCursorIcon = 193;

POINT MessagePoint(const MSG* msg)
{
    return POINT{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
}

SIZE ClientSize(HWND window)
{
    RECT client{};
    if (window) {
        ::GetClientRect(window, &client);
    }
    return SIZE{client.right - client.left, client.bottom - client.top};
}

bool IsEmptyRect(const RECT& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

} // namespace

// ---- Slots and windows ----

int CPlayerDlg::VideoSlotOf(HWND window) const
{
    if (!window) {
        return -1;
    }
    for (int i = 0; i < kMaxFeeds; ++i) {
        if (m_video[static_cast<size_t>(i)].GetSafeHwnd() == window) {
            return i;
        }
    }
    return -1;
}

bool CPlayerDlg::IsSourceShared(int slot) const
{
    if (slot < 0 || slot >= kMaxFeeds || !m_sources[static_cast<size_t>(slot)]) {
        return false;
    }
    for (int i = 0; i < kMaxFeeds; ++i) {
        if (i != slot && m_sources[static_cast<size_t>(i)] == m_sources[static_cast<size_t>(slot)]) {
            return true;
        }
    }
    return false;
}

int CPlayerDlg::SlotChannel(int slot) const
{
    if (CPlaybackFeed* feed = GetFeed(slot)) {
        return feed->GetChannel();
    }
    CVideoSource* source = GetSource(slot);
    return source ? source->GetCurrentChannel() : 0;
}

BOOL CPlayerDlg::IsZoomMode() const
{
    if (!m_zoomMode || m_currentSlot < 0 || m_currentSlot >= kMaxFeeds) {
        return FALSE;
    }
    return m_slots[static_cast<size_t>(m_currentSlot)].zoomFlag ? TRUE : FALSE;
}

bool CPlayerDlg::CursorOverCurrentVideo() const
{
    return m_cursorWindow && m_currentSlot >= 0 && m_currentSlot < kMaxFeeds &&
           m_cursorWindow == m_video[static_cast<size_t>(m_currentSlot)].GetSafeHwnd();
}

void CPlayerDlg::OnSlotSelected()
{
    const size_t slot = static_cast<size_t>(m_currentSlot);
    // A source that shows several slots takes the selected slot's channel as its current one, so
    // that every command on the current feed reaches that channel.
    if (m_sources[slot] && IsSourceShared(m_currentSlot)) {
        m_sources[slot]->SetCurrentChannel(SlotChannel(m_currentSlot));
    }
    EndPanDrag();
    // Zoom mode follows the slot: it resumes where it was on when the slot was left.
    m_zoomMode = m_slots[slot].zoomFlag ? TRUE : FALSE;
    m_drawnZoomRect = RECT{};
    CheckDlgButton(IDC_ZOOM, IsZoomMode() ? BST_CHECKED : BST_UNCHECKED);
    if (HWND box = ::GetDlgItem(m_hWnd, IDC_FULL_SCREEN)) {
        ::EnableWindow(box, IsZoomMode() ? FALSE : TRUE);
    }
    UpdateZoomCursor();
}

// ---- Mouse messages on their way to the feeds ----

bool CPlayerDlg::HandleFeedMouse(const MSG* msg)
{
    switch (msg->message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        break;
    default:
        return false;
    }
    const int slot = VideoSlotOf(msg->hwnd);
    const bool overCurrent = slot >= 0 && slot == m_currentSlot && slot < GetFeedCount();
    const bool overFeed = slot >= 0 && slot < GetFeedCount() && ::IsWindowEnabled(msg->hwnd);
    const POINT point = MessagePoint(msg);
    const SIZE size = ClientSize(msg->hwnd);

    switch (msg->message) {
    case WM_MOUSEMOVE:
        m_cursorWindow = msg->hwnd;
        if (overCurrent) {
            // Keys go to the window, not to a field that had the focus.
            if (HWND first = m_video[0].GetSafeHwnd(); first && ::GetFocus() != first) {
                ::SetFocus(first);
            }
            m_zoomCursor = point;
            if (IsZoomMode()) {
                DrawZoomRect(true);
            } else if (m_panDragging) {
                m_panPosition = PanPercent(point, size.cx, size.cy);
            }
        }
        break;
    case WM_LBUTTONDOWN:
        m_doubleClicked = false;
        NoteFeedPress(slot);
        PressOverFeed(msg->hwnd, overCurrent, point, size);
        break;
    case WM_LBUTTONUP: {
        const bool afterDoubleClick = m_doubleClicked;
        m_doubleClicked = false;
        if (m_panDragging) {
            EndPanDrag();
            // The pan line goes with a fresh picture.
            if (HasCurrentFeed(TRUE)) {
                GetCurrentFeed()->RenderFrame(FALSE, FALSE, nullptr);
            }
        }
        if (!afterDoubleClick && overFeed && GetFeedCount() > 1 && !m_bCurrentAlone) {
            SelectSlot(slot);
        }
        break;
    }
    case WM_LBUTTONDBLCLK: {
        const std::optional<int> doubleClicked = DoubleClickedSlot(slot);
        if (!doubleClicked) {
            // The system pairs two presses by time and distance alone. When the second press lands
            // on another feed with the feeds where they were, the operator did not double-click a
            // feed: the second press is a click of its own, as the first was.
            m_doubleClicked = false;
            NoteFeedPress(slot);
            PressOverFeed(msg->hwnd, overCurrent, point, size);
            break;
        }
        m_feedPress = FeedPress{};
        m_doubleClicked = true;
        const int aimed = *doubleClicked;
        const bool aimedAtFeed = aimed >= 0 && aimed < GetFeedCount() &&
                                 ::IsWindowEnabled(m_video[static_cast<size_t>(aimed)].GetSafeHwnd());
        if (aimedAtFeed && GetFeedCount() > 1 && !m_bCurrentAlone) {
            SelectSlot(aimed);
        }
        if (aimed >= 0 && aimed == m_currentSlot && !IsZoomMode() && GetFeedCount() > 1 && GetCurrentFeed()) {
            ToggleCurrentAlone();
        }
        break;
    }
    case WM_RBUTTONDOWN:
        if (overCurrent && IsZoomMode()) {
            ResetZoomRect();
        }
        break;
    case WM_RBUTTONUP:
        if (overFeed) {
            SelectSlot(slot);
            POINT screen = point;
            ::ClientToScreen(msg->hwnd, &screen);
            ShowFeedPopup(slot, screen);
        }
        break;
    default:
        break;
    }
    return false;
}

void CPlayerDlg::NoteFeedPress(int slot)
{
    m_feedPress.seen = true;
    m_feedPress.slot = slot;
    m_feedPress.feed = slot >= 0 ? GetFeed(slot) : nullptr;
    m_feedPress.placement = m_feedPlacement;
}

std::optional<int> CPlayerDlg::DoubleClickedSlot(int slot) const
{
    // No press seen since the last double click (the messages did not come from the mouse): the
    // double click stands where it came.
    if (!m_feedPress.seen) {
        return slot;
    }
    if (m_feedPress.placement != m_feedPlacement) {
        // The feeds moved between the two presses (the first click made a feed current that shows
        // or hides the point-of-sale panel): the second press lands wherever the new layout put
        // another feed, while the first is where the operator aimed. The double click belongs to the
        // feed of the first press, as long as it is still in its slot.
        if (m_feedPress.feed && GetFeed(m_feedPress.slot) == m_feedPress.feed) {
            return m_feedPress.slot;
        }
        return std::nullopt;
    }
    if (slot >= 0 && slot == m_feedPress.slot && GetFeed(slot) == m_feedPress.feed) {
        return slot;
    }
    return std::nullopt;
}

void CPlayerDlg::PressOverFeed(HWND window, bool overCurrent, POINT point, SIZE size)
{
    m_cursorWindow = window;
    if (!overCurrent) {
        return;
    }
    m_zoomCursor = point;
    if (IsZoomMode()) {
        ZoomIntoRect();
    } else if (HasCurrentFeed(TRUE)) {
        CPlaybackFeed* feed = GetCurrentFeed();
        m_panDragging = true;
        m_panPosition = PanPercent(point, size.cx, size.cy);
        feed->SetZoomDragging(TRUE);
        feed->PanZoom(m_panPosition.x, m_panPosition.y);
        SetTimer(kPanTimer, kPanTimerMs, nullptr);
    }
}

void CPlayerDlg::ShowFeedPopup(int slot, POINT screen)
{
    if (slot < 0 || slot >= GetFeedCount()) {
        return;
    }
    HMENU popup = CreatePopupMenu();
    if (!popup) {
        return;
    }
    AppendMenuA(popup, MF_STRING, ID_FILE_CLOSE,
                static_cast<LPCSTR>(LoadLangStringDefault(TextId::MenuCloseFile)));
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_LEFTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr);
    DestroyMenu(popup);
}

// ---- Current-feed-alone mode ----

void CPlayerDlg::ToggleCurrentAlone()
{
    CPlaybackFeed* feed = GetCurrentFeed();
    if (!feed) {
        return;
    }
    const BOOL wasPlaying = feed->IsPlaying();
    const LONG frame = feed->GetCurrentFrame();
    m_bCurrentAlone = m_bCurrentAlone ? FALSE : TRUE;
    LayoutFeeds(TRUE, FALSE);
    PauseAll();
    if (m_bCurrentAlone) {
        // Shown alone, the feed leaves the bus until the other feeds come back.
        feed->HoldOffBus();
    } else {
        ReleaseAloneHolds();
    }
    feed->SeekToFrame(frame);
    if (wasPlaying) {
        feed->SetPlaying(TRUE);
    }
    UpdateSyncMenu();
    UpdateFPSMenu();
}

void CPlayerDlg::ReleaseAloneHolds()
{
    // Every feed, not only the current one: the feed that was shown alone may have been left for
    // another (files added while alone), and each comes back to its own state.
    for (const auto& each : m_feeds) {
        each->ReleaseBusHold();
    }
}

// ---- Zoom mode ----

void CPlayerDlg::OnZoomCheck()
{
    SetZoomMode(IsDlgButtonChecked(IDC_ZOOM) == BST_CHECKED ? TRUE : FALSE);
}

void CPlayerDlg::SetZoomMode(BOOL on)
{
    const size_t slot = static_cast<size_t>(m_currentSlot);
    FeedSlotState& state = m_slots[slot];
    CPlaybackFeed* feed = HasCurrentFeed(TRUE) ? GetCurrentFeed() : nullptr;
    if (on) {
        if (IsZoomMode() || m_bFullScreen || !feed) {
            CheckDlgButton(IDC_ZOOM, IsZoomMode() ? BST_CHECKED : BST_UNCHECKED);
            return;
        }
        EndPanDrag();
        feed->SetZoomLevel(100);
        m_zoomMode = TRUE;
        state.zoomFlag = 1;
        if (HWND box = ::GetDlgItem(m_hWnd, IDC_FULL_SCREEN)) {
            ::EnableWindow(box, FALSE);
        }
        POINT cursor{};
        HWND video = m_video[slot].GetSafeHwnd();
        if (::GetCursorPos(&cursor) && ::ScreenToClient(video, &cursor)) {
            m_zoomCursor = cursor;
        }
        if (state.zoomStack.empty()) {
            // The whole picture, in the units the feed takes.
            state.zoomRect = kWholeZoomRect;
            RebuildZoomLevels(m_currentSlot);
        }
        m_drawnZoomRect = RECT{};
        DrawZoomRect(true);
    } else {
        if (GetCurrentFeed()) {
            GetCurrentFeed()->SetZoomRect(nullptr);
        }
        state.zoomLevel = 0;
        state.zoomLevelCount = 1;
        state.zoomStack.clear();
        state.zoomRect = RECT{};
        m_zoomMode = FALSE;
        state.zoomFlag = 0;
        m_drawnZoomRect = RECT{};
        if (feed) {
            feed->RenderFrame(FALSE, FALSE, nullptr);
        }
        if (HWND box = ::GetDlgItem(m_hWnd, IDC_FULL_SCREEN)) {
            ::EnableWindow(box, TRUE);
        }
    }
    UpdateZoomCursor();
    CheckDlgButton(IDC_ZOOM, IsZoomMode() ? BST_CHECKED : BST_UNCHECKED);
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CPlayerDlg::RebuildZoomLevels(int slot)
{
    FeedSlotState& state = m_slots[static_cast<size_t>(slot)];
    const SIZE window = ClientSize(m_video[static_cast<size_t>(slot)].GetSafeHwnd());
    LONG pictureWidth = 0;
    LONG pictureHeight = 0;
    if (CVideoSource* source = GetSource(slot)) {
        if (const ChannelPlayState* play = source->GetChannelState(SlotChannel(slot))) {
            pictureWidth = play->width;
            pictureHeight = CVideoSource::GetDisplayHeight(play->width, play->height);
        }
    }
    // The factor in use: how far the rectangle the feed shows magnifies the whole picture.
    const LONG shownWidth = state.zoomRect.right - state.zoomRect.left;
    const double inUse = shownWidth > 0 ? static_cast<double>(kZoomUnits) / shownWidth : 1.0;
    const ZoomLevels levels = BuildZoomLevels(window.cx, window.cy, pictureWidth, pictureHeight,
                                              FeedSlotState::kZoomFactors, inUse);
    state.zoomStack = levels.factors;
    state.zoomLevelCount = static_cast<int>(levels.factors.size());
    state.zoomLevel = levels.current;
}

void CPlayerDlg::DrawZoomRect(bool repaintFirst)
{
    if (!IsZoomMode()) {
        return;
    }
    const size_t slot = static_cast<size_t>(m_currentSlot);
    const FeedSlotState& state = m_slots[slot];
    HWND video = m_video[slot].GetSafeHwnd();
    if (!video) {
        return;
    }
    const SIZE size = ClientSize(video);
    ZoomLevels levels;
    levels.factors = state.zoomStack.empty() ? std::vector<double>{1.0} : state.zoomStack;
    levels.current = std::clamp(state.zoomLevel, 0, static_cast<int>(levels.factors.size()) - 1);
    const RECT rect = ZoomRectAround(m_zoomCursor, size.cx, size.cy, levels);
    // A rectangle drawn before goes with a fresh picture of the frame.
    if (repaintFirst && !IsEmptyRect(m_drawnZoomRect) && HasCurrentFeed(TRUE)) {
        GetCurrentFeed()->RenderFrame(FALSE, FALSE, nullptr);
    }
    HDC dc = ::GetDC(video);
    if (!dc) {
        return;
    }
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    ::ReleaseDC(video, dc);
    ::InvalidateRect(video, nullptr, FALSE);
    m_drawnZoomRect = rect;
}

void CPlayerDlg::ZoomIntoRect()
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    const size_t slot = static_cast<size_t>(m_currentSlot);
    FeedSlotState& state = m_slots[slot];
    const SIZE size = ClientSize(m_video[slot].GetSafeHwnd());
    ZoomLevels levels;
    levels.factors = state.zoomStack.empty() ? std::vector<double>{1.0} : state.zoomStack;
    levels.current = std::clamp(state.zoomLevel, 0, static_cast<int>(levels.factors.size()) - 1);
    const RECT selection = ZoomRectAround(m_zoomCursor, size.cx, size.cy, levels);
    if (IsEmptyRect(state.zoomRect)) {
        state.zoomRect = kWholeZoomRect;
    }
    state.zoomRect = ComposeZoomRect(state.zoomRect, selection, size.cx, size.cy);
    CPlaybackFeed* feed = GetCurrentFeed();
    feed->SetZoomRect(&state.zoomRect);
    if (state.zoomLevel + 1 < state.zoomLevelCount) {
        ++state.zoomLevel;
    }
    feed->RenderFrame(FALSE, FALSE, nullptr);
    m_drawnZoomRect = RECT{};
    DrawZoomRect(false);
}

void CPlayerDlg::ResetZoomRect()
{
    if (!HasCurrentFeed(TRUE)) {
        return;
    }
    FeedSlotState& state = m_slots[static_cast<size_t>(m_currentSlot)];
    CPlaybackFeed* feed = GetCurrentFeed();
    feed->SetZoomRect(nullptr);
    state.zoomRect = kWholeZoomRect;
    RebuildZoomLevels(m_currentSlot);
    feed->RenderFrame(FALSE, FALSE, nullptr);
    m_drawnZoomRect = RECT{};
    DrawZoomRect(false);
}

// ---- Cursors ----

HCURSOR CPlayerDlg::CursorOver(HWND window) const
{
    const int slot = VideoSlotOf(window);
    if (slot >= 0 && slot == m_currentSlot) {
        return IsZoomMode() ? LoadCursorA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(kZoomCursorIcon))
                            : LoadCursorA(nullptr, IDC_CROSS);
    }
    if (slot >= 0 || window == m_hWnd) {
        return LoadCursorA(nullptr, IDC_ARROW);
    }
    return nullptr;
}

BOOL CPlayerDlg::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message)
{
    if (HCURSOR cursor = CursorOver(wnd ? wnd->GetSafeHwnd() : nullptr)) {
        ::SetCursor(cursor);
        return TRUE;
    }
    return CRTLDialog::OnSetCursor(wnd, hitTest, message);
}

void CPlayerDlg::UpdateZoomCursor()
{
    if (CursorOverCurrentVideo()) {
        if (HCURSOR cursor = CursorOver(m_cursorWindow)) {
            ::SetCursor(cursor);
        }
    }
}

// ---- Panning ----

void CPlayerDlg::OnPanTimer()
{
    if (!m_panDragging) {
        KillTimer(kPanTimer);
        return;
    }
    if (!CursorOverCurrentVideo() || !HasCurrentFeed(TRUE)) {
        return;
    }
    CPlaybackFeed* feed = GetCurrentFeed();
    feed->PanZoom(m_panPosition.x, m_panPosition.y);
    feed->RenderFrame(FALSE, FALSE, nullptr);
    DrawPanLine();
}

void CPlayerDlg::DrawPanLine()
{
    HWND video = m_video[static_cast<size_t>(m_currentSlot)].GetSafeHwnd();
    CPlaybackFeed* feed = GetCurrentFeed();
    if (!video || !feed) {
        return;
    }
    const SIZE size = ClientSize(video);
    const POINT end = PanLineEnd(m_zoomCursor, size.cx, size.cy, feed->GetDigitalPtzDispMode() == 1,
                                 feed->GetAspectPercent());
    HDC dc = ::GetDC(video);
    if (!dc) {
        return;
    }
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, m_zoomCursor.x, m_zoomCursor.y, nullptr);
    LineTo(dc, end.x, end.y);
    SelectObject(dc, oldPen);
    ::ReleaseDC(video, dc);
    ::InvalidateRect(video, nullptr, FALSE);
}

void CPlayerDlg::EndPanDrag()
{
    if (!m_panDragging) {
        return;
    }
    m_panDragging = false;
    KillTimer(kPanTimer);
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        feed->SetZoomDragging(FALSE);
    }
}
