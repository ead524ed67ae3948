/*
 * Builds and runs the bar as a popup dialog made from an in-memory template. All nine of its
 * controls start at one spot until PlaceOnMonitor moves them using MakeControlBarLayout. Most
 * transport buttons forward their press as a BM_CLICK on the matching main-window button and then
 * set the slider from the feed. The two shuttle buttons are handed to CShuttleButton objects that
 * step the main window. Slider moves go to the main window when it implements IControlBarOwner,
 * and straight to the feed otherwise. A black brush made in OnInitDialog colours every control
 * until the destructor deletes it.
 */
#include "player/window/control_bar_dlg.h"

#include "platform/mfc/gdi_objects.h"
#include "platform/ui/icons.h"
#include "player/playback/playback_feed.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"

#include <algorithm>

namespace {

// Sizes in pixels; the layout spaces buttons 34 pixels apart, one more than kButtonWidth, leaving
// a 1-pixel gap.
constexpr int kButtonWidth = 33;
constexpr int kButtonHeight = 25;
constexpr int kSliderHeight = 25;
constexpr int kBarIconSize = 16;

// The six transport buttons in their row order, with their icons.
struct BarButton {
    UINT id;
    const char* text;
    int icon;
};
// Entry order is row order: OnInitDialog, PlaceOnMonitor and the layout all index this array, so
// entry i lands at layout.buttons[i].
constexpr std::array<BarButton, 6> kBarButtons = {{
    {IDC_BAR_REWIND_FIRST, "|<", 151},
    {IDC_BAR_STEP_BACK, "<", 141},
    {IDC_BAR_STOP, "[]", 150},
    {IDC_BAR_PLAY, "|>", 139},
    {IDC_BAR_STEP_FORWARD, ">", 143},
    {IDC_BAR_FORWARD_END, ">|", 152},
}};

// Origin plus size to a RECT: At(10, 3, 33, 25) gives {10, 3, 43, 28}.
RECT At(int x, int y, int cx, int cy)
{
    return RECT{x, y, x + cx, y + cy};
}

platform::ui::DialogTemplate MakeControlBarTemplate()
{
    platform::ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 400;
    t.cy = 60;
    t.defaultButton = 0;
    const auto add = [&t](const char* cls, const char* text, UINT id, DWORD style) {
        platform::ui::DialogItem item;
        item.className = cls;
        item.text = text;
        item.id = id;
        item.style = WS_CHILD | WS_VISIBLE | style;
        // Every item starts as a 10 by 10 box at the origin; PlaceOnMonitor moves each one once
        // the monitor width is known.
        item.rect = {0, 0, 10, 10};
        t.items.push_back(item);
    };
    for (const BarButton& button : kBarButtons) {
        add(WC_BUTTONA, button.text, button.id, 0);
    }
    add(WC_BUTTONA, "<<", IDC_BAR_SHUTTLE_BACK, 0);
    add(WC_BUTTONA, ">>", IDC_BAR_SHUTTLE_FORWARD, 0);
    add(TRACKBAR_CLASSA, "", IDC_BAR_SLIDER, TBS_HORZ | TBS_NOTICKS | TBS_ENABLESELRANGE);
    return t;
}

} // namespace

ControlBarLayout MakeControlBarLayout(int width)
{
    ControlBarLayout layout{};
    // For width 800 the slider spans x 200..600 at y 3. The buttons sit at y 27 from x 298 (a -
    // 102) to 501, a 203-pixel row centred near x 400. The shuttle buttons go at x 164 and x 603,
    // level with the slider.
    layout.slider = At(width / 4, 3, width / 2, kSliderHeight);
    const int a = width / 2;
    const int y = kSliderHeight + 2;
    for (size_t i = 0; i < layout.buttons.size(); ++i) {
        layout.buttons[i] = At(a - 102 + 34 * static_cast<int>(i), y, kButtonWidth, kButtonHeight);
    }
    layout.shuttleBack = At(layout.slider.left - 36, layout.slider.top, kButtonWidth, kButtonHeight);
    layout.shuttleForward = At(layout.slider.right + 3, layout.slider.top, kButtonWidth, kButtonHeight);
    return layout;
}

// Only play, stop and ids 1056..1059 (rewind, forward to end and both steps) reach OnButton; the
// shuttle ids 1060 and 1061 fall in no range.
BEGIN_MESSAGE_MAP(CControlBarDlg, CDialog)
ON_WM_HSCROLL()
ON_WM_CTLCOLOR()
ON_COMMAND_RANGE(IDC_BAR_PLAY, IDC_BAR_PLAY, OnButton)
ON_COMMAND_RANGE(IDC_BAR_STOP, IDC_BAR_STOP, OnButton)
ON_COMMAND_RANGE(IDC_BAR_REWIND_FIRST, IDC_BAR_STEP_FORWARD, OnButton)
END_MESSAGE_MAP()

CControlBarDlg::CControlBarDlg(HWND mainWindow, CPlaybackFeed* feed)
    : CDialog(IDD_CONTROL_BAR, nullptr), m_mainWindow(mainWindow), m_feed(feed)
{
    SetTemplate(MakeControlBarTemplate());
}

CControlBarDlg::~CControlBarDlg()
{
    // The brush is deleted only after DestroyWindow, because OnCtlColor hands it to controls for
    // as long as the window lives.
    StopShuttles();
    if (m_hWnd) {
        DestroyWindow();
    }
    if (m_blackBrush != nullptr) {
        DeleteObject(m_blackBrush);
    }
}

BOOL CControlBarDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (m_blackBrush == nullptr) {
        m_blackBrush = CreateSolidBrush(RGB(0, 0, 0));
    }
    for (const BarButton& button : kBarButtons) {
        HWND control = ::GetDlgItem(m_hWnd, button.id);
        // LR_SHARED icons belong to the system and are never destroyed here.
        HICON icon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(button.icon), IMAGE_ICON,
                                                   kBarIconSize, kBarIconSize, LR_SHARED));
        if (control && icon) {
            // BS_ICON makes the button show the icon instead of its text; if the control or the
            // icon is missing, the template text stays.
            SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) | BS_ICON);
            ::SendMessageA(control, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
        }
    }
    // Both template shuttle buttons are attached to their members before they are configured, and
    // both get the main window as their step window.
    m_shuttleForward.SubclassDlgItem(IDC_BAR_SHUTTLE_FORWARD, this);
    m_shuttleBack.SubclassDlgItem(IDC_BAR_SHUTTLE_BACK, this);
    m_shuttleForward.Setup(TRUE, TRUE, TRUE);
    m_shuttleBack.Setup(FALSE, TRUE, TRUE);
    m_shuttleForward.SetStepWindow(m_mainWindow);
    m_shuttleBack.SetStepWindow(m_mainWindow);
    return TRUE;
}

void CControlBarDlg::OnCancel()
{
    // Esc leaves full screen through the main window's check box.
    if (HWND box = m_mainWindow ? ::GetDlgItem(m_mainWindow, IDC_FULL_SCREEN) : nullptr) {
        ::SendMessageA(box, BM_CLICK, 0, 0);
    }
}

void CControlBarDlg::PlaceOnMonitor(int width)
{
    const ControlBarLayout layout = MakeControlBarLayout(width);
    const auto place = [this](UINT id, const RECT& r) {
        if (HWND control = ::GetDlgItem(m_hWnd, id)) {
            ::MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        }
    };
    place(IDC_BAR_SLIDER, layout.slider);
    for (size_t i = 0; i < kBarButtons.size(); ++i) {
        place(kBarButtons[i].id, layout.buttons[i]);
    }
    place(IDC_BAR_SHUTTLE_BACK, layout.shuttleBack);
    place(IDC_BAR_SHUTTLE_FORWARD, layout.shuttleForward);
}

HWND CControlBarDlg::Slider() const
{
    return m_hWnd ? ::GetDlgItem(m_hWnd, IDC_BAR_SLIDER) : nullptr;
}

void CControlBarDlg::SetSliderRange(LONG low, LONG high)
{
    // The two 32-bit messages: footage holds more frames than the 16 bits of TBM_SETRANGE carry.
    ::SendMessageA(Slider(), TBM_SETRANGEMIN, FALSE, low);
    ::SendMessageA(Slider(), TBM_SETRANGEMAX, TRUE, high);
}

void CControlBarDlg::SetSliderPos(LONG position)
{
    ::SendMessageA(Slider(), TBM_SETPOS, TRUE, position);
}

// Only the second message redraws, so the selection is drawn once with both ends set.
void CControlBarDlg::SetSliderSelection(LONG start, LONG end)
{
    ::SendMessageA(Slider(), TBM_SETSELSTART, FALSE, start);
    ::SendMessageA(Slider(), TBM_SETSELEND, TRUE, end);
    Invalidate();
}

LONG CControlBarDlg::GetSliderPos() const
{
    return static_cast<LONG>(::SendMessageA(Slider(), TBM_GETPOS, 0, 0));
}

void CControlBarDlg::StopShuttles()
{
    m_shuttleBack.Stop();
    m_shuttleForward.Stop();
}

LONG CControlBarDlg::GetRangeStart() const
{
    return m_feed ? m_feed->GetRangeStart() : 0;
}

LONG CControlBarDlg::GetRangeEnd() const
{
    // Without a feed the slider's own maximum serves as the end, so forward-to-end still moves the
    // thumb to the far right.
    return m_feed ? m_feed->GetRangeEnd()
                  : static_cast<LONG>(::SendMessageA(Slider(), TBM_GETRANGEMAX, 0, 0));
}

HBRUSH CControlBarDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor)
{
    // Before OnInitDialog has made the brush, the default colours apply.
    return m_blackBrush != nullptr ? m_blackBrush : CDialog::OnCtlColor(dc, wnd, ctlColor);
}

IControlBarOwner* CControlBarDlg::PlayerWindow() const
{
    // FromHandlePermanent finds only a window with a permanent CWnd object, and dynamic_cast gives
    // null if it lacks IControlBarOwner.
    return m_mainWindow ? dynamic_cast<IControlBarOwner*>(CWnd::FromHandlePermanent(m_mainWindow)) : nullptr;
}

BOOL CControlBarDlg::PreTranslateMessage(MSG* msg)
{
    // Every left-button message routed through the bar, on any of its controls, is reported before
    // normal dialog processing.
    if (msg->message == WM_LBUTTONDOWN || msg->message == WM_LBUTTONUP) {
        if (IControlBarOwner* player = PlayerWindow()) {
            player->NoteControlBarButton(msg->message == WM_LBUTTONDOWN ? TRUE : FALSE);
        }
    }
    return CDialog::PreTranslateMessage(msg);
}

void CControlBarDlg::OnHScroll(UINT code, UINT, CScrollBar*)
{
    // The clamped value is written back, so the thumb never rests outside what the clamp allows.
    const LONG position =
        ClampControlBarPosition(GetSliderPos(), m_feed != nullptr, GetRangeStart(), GetRangeEnd(),
                                static_cast<LONG>(::SendMessageA(Slider(), TBM_GETRANGEMAX, 0, 0)));
    SetSliderPos(position);
    if (IControlBarOwner* player = PlayerWindow()) {
        player->SetSliderPos(position, code);
    } else if (m_feed) {
        m_feed->SeekToFrame(position);
    }
}

void CControlBarDlg::OnButton(UINT id)
{
    // Clicking the main window's own button runs the action exactly as a click there would; a
    // missing window or button does nothing.
    const auto click = [this](UINT mainId) {
        if (HWND button = m_mainWindow ? ::GetDlgItem(m_mainWindow, mainId) : nullptr) {
            ::SendMessageA(button, BM_CLICK, 0, 0);
        }
    };
    switch (id) {
    case IDC_BAR_FORWARD_END:
        click(IDC_FORWARD_END);
        // Both jumps return early, putting the thumb at the range end or start instead of reading
        // the feed's current frame.
        SetSliderPos(GetRangeEnd());
        return;
    case IDC_BAR_REWIND_FIRST:
        click(IDC_REWIND_FIRST);
        SetSliderPos(GetRangeStart());
        return;
    case IDC_BAR_STEP_FORWARD:
    case IDC_BAR_STEP_BACK:
        if (m_mainWindow) {
            ::SendMessageA(m_mainWindow, WM_SHUTTLE_STEP, 0, id == IDC_BAR_STEP_FORWARD ? 1 : -1);
        }
        break;
    case IDC_BAR_STOP:
        click(IDC_STOP);
        break;
    case IDC_BAR_PLAY:
        click(IDC_STOP);
        click(IDC_START);
        break;
    default:
        // Other ids return without touching the slider.
        return;
    }
    if (m_feed) {
        // After a step, stop or play, the thumb follows the feed's current frame.
        SetSliderPos(m_feed->GetCurrentFrame());
    }
}
