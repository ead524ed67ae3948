/*
 * Runs the shuttle button's behaviour. A left press sets the held flag and calls StartRepeat,
 * which sends one WM_SHUTTLE_STEP at once and then starts a thread that runs RepeatLoop. A left
 * release clears the flag, and Stop ends that thread. A right click shows the speed menu, whose
 * command comes back through OnSpeed to start a latched repeat. At most one repeat thread exists,
 * held in m_thread, and every start, every stop and the destructor end it through EndRepeatThread.
 * The icon follows direction, kind, latch and speed, and it is reloaded when a new button size
 * changes the icon size.
 */
#include "player/window/shuttle_button.h"

#include "platform/mfc/gdi_objects.h"
#include "platform/ui/icons.h"
#include "platform/ui/menu.h"
#include "platform/win32/sync.h"
#include "player/window/player_messages.h"

#include <algorithm>
#include <string>

// A latched speed picks its icon by its index in kShuttleSpeeds. For example, forward latched at
// 10X is index 3, which gives 243. A latched speed that is not in the list falls through to the
// unlatched icons.
int ShuttleIconId(bool forward, bool fast, bool latched, int speed)
{
    if (latched) {
        static constexpr std::array<int, 8> kForward = {239, 241, 242, 243, 244, 245, 246, 240};
        static constexpr std::array<int, 8> kBackward = {248, 249, 250, 251, 252, 253, 254, 247};
        for (size_t i = 0; i < kShuttleSpeeds.size(); ++i) {
            if (kShuttleSpeeds[i] == speed) {
                return forward ? kForward[i] : kBackward[i];
            }
        }
    }
    if (fast) {
        return forward ? 142 : 149;
    }
    return forward ? 143 : 141;
}

void CShuttleButton::RepeatLoop(const ShuttleRepeatHooks& hooks, BOOL fast, BOOL forward, int speed,
                                bool latched, int repeatRate, bool firstSent)
{
    const LONG step = forward ? speed : -speed;
    // The wait between latched, released steps is 1000 / rate ms with integer division, so the
    // default rate 30 gives 33 ms. A rate of 0 or less counts as 1, which gives 1000 ms.
    const DWORD released = static_cast<DWORD>(1000 / (repeatRate > 0 ? repeatRate : 1));
    // While the button is held, each wait is half the one before: 100, 50, 25 ms and so on.
    // Integer halving ends at 0, after which the steps go out as fast as the sends return.
    DWORD delay = 200;
    for (bool first = true;; first = false) {
        // With firstSent, the first pass only waits, because StartRepeat has already sent that
        // step itself.
        if (!first || !firstSent) {
            hooks.send(fast, step);
        }
        // Held, the steps come faster and faster; latched and released, at the repeat rate.
        delay = hooks.held() ? delay / 2 : released;
        if (hooks.wait(delay)) {
            return;
        }
        // An unlatched repeat ends once the button is released. A latched one goes on until the
        // wait reports a stop.
        if (!hooks.held() && !latched) {
            return;
        }
    }
}

// The range covers the eight commands 32906 to 32913, one for each entry of kShuttleSpeeds.
BEGIN_MESSAGE_MAP(CShuttleButton, CButton)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_RBUTTONUP()
ON_WM_SIZE()
ON_COMMAND_RANGE(kShuttleSpeedFirstCommand, kShuttleSpeedFirstCommand + 7, OnSpeed)
END_MESSAGE_MAP()

CShuttleButton::CShuttleButton() : m_stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CShuttleButton::~CShuttleButton()
{
    // The thread waits on m_stopEvent, so it is joined before the handle is closed.
    EndRepeatThread();
    if (m_stopEvent) {
        CloseHandle(m_stopEvent);
    }
}

void CShuttleButton::Setup(BOOL forward, BOOL fast, BOOL speedMenu)
{
    m_forward = forward;
    m_fast = fast;
    m_speedMenu = speedMenu;
    m_repeatRate = 30;
    UpdateIcon();
}

void CShuttleButton::SetRepeatRate(int rate)
{
    m_repeatRate = rate > 0 ? rate : 1;
}

void CShuttleButton::EndRepeatThread()
{
    if (!m_thread) {
        return;
    }
    // The thread's sends give up once the event is set, so this join never waits on the GUI.
    SetEvent(m_stopEvent);
    m_thread->join();
    m_thread.reset();
    // The event is created manual-reset, so it stays set until this reset; without it, the next
    // thread's first wait would return at once as a stop.
    ResetEvent(m_stopEvent);
}

void CShuttleButton::StartRepeat(int speed, BOOL latched)
{
    HWND target = m_stepWindow ? m_stepWindow : GetPlayerMainWindow();
    if (target) {
        ::SendMessageA(target, WM_USER_ACTIVITY, 0, 0);
    }
    // The old thread is joined before m_speed and m_latched change, so only one loop runs at a
    // time.
    EndRepeatThread();
    m_speed = speed;
    m_latched = latched;
    UpdateIcon();
    if (!target || !m_stopEvent) {
        return;
    }
    // The first step goes out at once, from here: a click always gives one step.
    ::SendMessageA(target, WM_SHUTTLE_STEP, static_cast<WPARAM>(m_fast), m_forward ? speed : -speed);
    // The thread gets copies of the button's settings. The only thing it reaches in the button is
    // m_held, and EndRepeatThread joins the thread before the button goes away.
    const BOOL fast = m_fast;
    const BOOL forward = m_forward;
    const int rate = m_repeatRate.load();
    const bool latch = latched != FALSE;
    HANDLE stop = m_stopEvent;
    std::atomic<bool>* held = &m_held;
    const RepeatWait customWait = m_repeatWait;
    m_thread = std::make_unique<std::thread>([=] {
        ShuttleRepeatHooks hooks;
        hooks.send = [&](BOOL f, LONG step) {
            DWORD_PTR result = 0;
            platform::ui::SendMessageTimeoutWithStop(target, WM_SHUTTLE_STEP, static_cast<WPARAM>(f),
                                                     static_cast<LPARAM>(step), SMTO_NOTIMEOUTIFNOTHUNG, 1000,
                                                     &result, stop);
        };
        hooks.held = [held] { return held->load(); };
        hooks.wait = [stop, customWait](DWORD ms) {
            return customWait ? customWait(stop, ms) : WaitForSingleObject(stop, ms) == WAIT_OBJECT_0;
        };
        // firstSent is true because the step above has already been sent from the GUI thread.
        RepeatLoop(hooks, fast, forward, speed, latch, rate, true);
    });
}

void CShuttleButton::Stop()
{
    EndRepeatThread();
    m_latched = FALSE;
    m_speed = 0;
    UpdateIcon();
}

void CShuttleButton::OnSpeed(UINT command)
{
    // The subtraction is unsigned, so a command below the first wraps to a large index and is
    // ignored.
    const UINT index = command - kShuttleSpeedFirstCommand;
    if (index < kShuttleSpeeds.size()) {
        StartRepeat(kShuttleSpeeds[index], TRUE);
    }
}

void CShuttleButton::UpdateIcon()
{
    m_iconId = ShuttleIconId(m_forward != FALSE, m_fast != FALSE, m_latched != FALSE, m_speed);
    if (!m_hWnd) {
        return;
    }
    const int size = ShuttleIconSize();
    m_iconSize = size;
    if (HICON icon = static_cast<HICON>(
            LoadImageA(nullptr, MAKEINTRESOURCEA(m_iconId), IMAGE_ICON, size, size, LR_SHARED))) {
        // The icon stands for the button's text: it is drawn alone, never beside the caption.
        ModifyStyle(0, BS_ICON);
        SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
    }
}

int CShuttleButton::ShuttleIconSize() const
{
    RECT client{};
    if (m_hWnd) {
        ::GetClientRect(m_hWnd, &client);
    }
    const int room =
        std::min(client.right - client.left, client.bottom - client.top) - 2 * kShuttleIconMargin;
    // Before the layout gives the button its size, the small icon size of the row's 25-pixel buttons.
    return room > 0 ? std::min(room, kShuttleIconMaxSize) : kShuttleIconMaxSize;
}

void CShuttleButton::OnSize(UINT type, int cx, int cy)
{
    CButton::OnSize(type, cx, cy);
    // The icon is reloaded only when the new size changes it, and not before Setup has chosen an
    // icon.
    if (m_iconId != 0 && ShuttleIconSize() != m_iconSize) {
        UpdateIcon();
    }
}

void CShuttleButton::Press()
{
    m_held = true;
    // An unlatched press steps 1 frame, or 2 for a fast button, per send.
    StartRepeat(m_fast ? 2 : 1, FALSE);
}

void CShuttleButton::OnLButtonDown(UINT, CPoint)
{
    Press();
    Default();
}

void CShuttleButton::OnLButtonDblClk(UINT, CPoint)
{
    Press();
    Default();
}

void CShuttleButton::OnLButtonUp(UINT, CPoint)
{
    // A release also ends a latched repeat, because Stop clears the latch along with the thread.
    m_held = false;
    Stop();
    Default();
}

void CShuttleButton::OnRButtonUp(UINT, CPoint)
{
    POINT cursor{};
    // Only buttons set up with speedMenu show it.
    if (m_speedMenu && m_hWnd && GetCursorPos(&cursor)) {
        HMENU menu = CreatePopupMenu();
        for (size_t i = 0; i < kShuttleSpeeds.size(); ++i) {
            const std::string text = std::to_string(kShuttleSpeeds[i]) + "X";
            // The check marks the speed that is latched now, if there is one.
            const bool current = m_latched && m_speed == kShuttleSpeeds[i];
            AppendMenuA(menu, MF_STRING | (current ? MF_CHECKED : MF_UNCHECKED),
                        kShuttleSpeedFirstCommand + static_cast<UINT>(i), text.c_str());
        }
        // The menu's owner is the button, so a chosen speed reaches OnSpeed through the command
        // range in the message map.
        TrackPopupMenu(menu, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, m_hWnd, nullptr);
        DestroyMenu(menu);
    }
    Default();
}
