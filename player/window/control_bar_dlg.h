// The bar shown at the bottom of the screen while a feed plays full screen: a position slider and
// the transport buttons, which act on the main window's current feed through the main window.
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "player/window/shuttle_button.h"

#include <array>

class CPlaybackFeed;

// What the bar asks of the window it belongs to, when that window is the player's main window.
class IControlBarOwner {
public:
    // The bar's slider moved: the window seeks as its own slider move does.
    virtual void SetSliderPos(LONG position, UINT code) = 0;
    // The left button went down or up on the bar (up ends a slider drag).
    virtual void NoteControlBarButton(BOOL down) = 0;

protected:
    ~IControlBarOwner() = default;
};

inline constexpr UINT IDD_CONTROL_BAR = 101;
inline constexpr UINT IDC_BAR_REWIND_FIRST = 1056;
inline constexpr UINT IDC_BAR_STEP_BACK = 1058;
inline constexpr UINT IDC_BAR_STOP = 1020;
inline constexpr UINT IDC_BAR_PLAY = 1000;
inline constexpr UINT IDC_BAR_STEP_FORWARD = 1059;
inline constexpr UINT IDC_BAR_FORWARD_END = 1057;
inline constexpr UINT IDC_BAR_SHUTTLE_BACK = 1061;
inline constexpr UINT IDC_BAR_SHUTTLE_FORWARD = 1060;
inline constexpr UINT IDC_BAR_SLIDER = 1062;

// Where the bar's controls go in a client area of the given width.
struct ControlBarLayout {
    RECT slider;
    // Rewind to first, step back, stop, play, step forward, forward to end.
    std::array<RECT, 6> buttons;
    RECT shuttleBack;
    RECT shuttleForward;
};
ControlBarLayout MakeControlBarLayout(int width);

class CControlBarDlg : public CDialog {
public:
    // mainWindow receives the bar's commands; feed (may be null) gives the slider's range.
    CControlBarDlg(HWND mainWindow, CPlaybackFeed* feed);
    ~CControlBarDlg() override;

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override {}

    void PlaceOnMonitor(int width);
    void SetSliderRange(LONG low, LONG high);
    void SetSliderPos(LONG position);
    void SetSliderSelection(LONG start, LONG end);
    LONG GetSliderPos() const;
    void StopShuttles();
    // The feed's range; without a feed 0 and the slider's maximum.
    LONG GetRangeStart() const;
    LONG GetRangeEnd() const;

    // The left button on the bar: the main window learns of it, so that a drag of the bar's slider
    // takes the feed off the bus until the button is released, as a drag of the main slider does.
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar);
    // The bar and all its controls are drawn on black.
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    HBRUSH GetBackgroundBrush() const { return m_blackBrush; }
    void OnButton(UINT id);

protected:
    DECLARE_MESSAGE_MAP()

private:
    HWND Slider() const;
    // The main window as the bar's owner (null for any other window).
    IControlBarOwner* PlayerWindow() const;

    HWND m_mainWindow = nullptr;
    CPlaybackFeed* m_feed = nullptr;
    HBRUSH m_blackBrush = nullptr;
    CShuttleButton m_shuttleBack;
    CShuttleButton m_shuttleForward;
};
