// CShuttleButton: a push button that steps playback while it is held, faster the longer it is held,
// and that can latch a fixed speed (2X to 120X) from its right-click menu. Each step is a
// WM_SHUTTLE_STEP sent to the main window by the button's repeat thread.
//
// Threads: the repeat thread only sends to the main window, with the button's stop event as the
// send's stop event, so a stop makes a pending send give up at once. Stopping or restarting the
// repeat therefore never waits on a thread that waits on the GUI thread. Whether the button is held
// is an atomic flag the GUI thread sets on the button's own press and release (a swapped mouse
// reaches the button as its left button too).
#pragma once

#include "platform/ui/controls.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// The latched speeds of the menu, commands 32906 to 32913.
inline constexpr std::array<int, 8> kShuttleSpeeds = {2, 3, 5, 10, 15, 30, 60, 120};
inline constexpr UINT kShuttleSpeedFirstCommand = 32906;

// The button's icon for its direction, kind and state.
int ShuttleIconId(bool forward, bool fast, bool latched, int speed);

// What the repeat loop (CShuttleButton::RepeatLoop) does to the world: send a step, ask whether the
// button is held, wait.
struct ShuttleRepeatHooks {
    std::function<void(BOOL fast, LONG step)> send;
    std::function<bool()> held;
    // Waits up to ms; true when a stop was asked for.
    std::function<bool(DWORD ms)> wait;
};

// The icon keeps this many pixels from each edge of the button and is at most the small icon size.
inline constexpr int kShuttleIconMargin = 4;
inline constexpr int kShuttleIconMaxSize = 16;

class CShuttleButton : public CButton {
public:
    CShuttleButton();
    ~CShuttleButton() override;

    void Setup(BOOL forward, BOOL fast, BOOL speedMenu);
    // Steps a second while latched and released; 0 counts as 1.
    void SetRepeatRate(int rate);
    int GetRepeatRate() const { return m_repeatRate.load(); }
    void StartRepeat(int speed, BOOL latched);
    void Stop();
    void OnSpeed(UINT command);
    // The repeat thread's loop, apart from threads and windows so that its timing is tested with a
    // clock of the test's own: send steps until the hooks say stop. firstSent: the first step went
    // out already (the button sends it itself, so a click always steps). The thread that runs it is
    // a standard thread started by StartRepeat, with the button's stop event as its stop.
    static void RepeatLoop(const ShuttleRepeatHooks& hooks, BOOL fast, BOOL forward, int speed, bool latched,
                           int repeatRate, bool firstSent = false);

    int GetSpeed() const { return m_speed; }
    BOOL IsLatched() const { return m_latched; }
    int GetIconId() const { return m_iconId; }
    // The icon's side in pixels: the button's smaller side less a margin, at most the small icon size.
    int ShuttleIconSize() const;
    bool IsRepeating() const { return m_thread != nullptr; }
    // The window that receives the steps (by default the application's main window).
    void SetStepWindow(HWND window) { m_stepWindow = window; }
    // The repeat thread's wait between steps: true when the repeat should end. By default it waits
    // on the button's stop event (given as stop) for ms; tests give a clock of their own.
    using RepeatWait = std::function<bool(HANDLE stop, DWORD ms)>;
    void SetRepeatWait(RepeatWait wait) { m_repeatWait = std::move(wait); }

    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnRButtonUp(UINT flags, CPoint point);
    void OnSize(UINT type, int cx, int cy);

protected:
    DECLARE_MESSAGE_MAP()

private:
    void UpdateIcon();
    void EndRepeatThread();
    void Press();

    BOOL m_forward = TRUE;
    BOOL m_fast = FALSE;
    int m_speed = 0;
    BOOL m_latched = FALSE;
    BOOL m_speedMenu = FALSE;
    std::atomic<int> m_repeatRate{30};
    std::atomic<bool> m_held{false};
    HWND m_stepWindow = nullptr;
    HANDLE m_stopEvent = nullptr;
    std::unique_ptr<std::thread> m_thread;
    int m_iconId = 0;
    int m_iconSize = 0;
    RepeatWait m_repeatWait;
};
