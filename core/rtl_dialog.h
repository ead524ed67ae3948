// Right-to-left layout of dialogs and window trees.
//
// In right-to-left mode (core/language_module.h) a window gets WS_EX_LAYOUTRTL, so that its
// children count their x from the right of its client area, and WS_EX_NOINHERITLAYOUT, so that
// windows made in it later keep their own layout. Turning the style on leaves each child where it
// was on the screen; each child is then moved to its mirrored place: its new left edge lies where
// its right edge was, counted from the other side of the parent's client area.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/window_api.h"
#include "platform/win32/win_types.h"

// The base of the dialogs that mirror themselves in right-to-left mode.
class CRTLDialog : public CDialog {
public:
    CRTLDialog() = default;
    explicit CRTLDialog(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}

    // Runs the dialog's own initialisation, then in right-to-left mode mirrors the dialog and all
    // its children (except the ones ShouldSkipRTLControl names) and repaints. Returns the result of
    // the dialog's own initialisation.
    BOOL OnInitDialog() override;

    // Whether a window is left unmirrored; the base leaves none alone.
    virtual BOOL ShouldSkipRTLControl(HWND window);
    // Adds WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT to the window. Without force, a window that
    // ShouldSkipRTLControl names is left alone and that answer returned; otherwise FALSE.
    virtual BOOL ApplyRTLStyle(HWND window, BOOL force);
    // Moves the window, keeping its size, Z order and activation, to its mirrored place in its
    // parent's client area (new x = client width - old right; y unchanged). The same skip rule.
    virtual BOOL MirrorControlPosition(HWND window, BOOL force);

protected:
    static BOOL CALLBACK ApplyRTLStyleEnumProc(HWND window, LPARAM dialog);
    static BOOL CALLBACK MirrorControlPositionEnumProc(HWND window, LPARAM dialog);
};

// In right-to-left mode: the right-to-left styles on the window and on all its descendants, then
// every descendant moved to its mirrored place, then the window repainted. Nothing otherwise.
void MirrorWindowTree(HWND window);

namespace rtl_dialog_detail {

// The two steps for one window, whatever the mode.
void AddRightToLeftStyle(HWND window);
void MoveToMirroredPosition(HWND window);

} // namespace rtl_dialog_detail
