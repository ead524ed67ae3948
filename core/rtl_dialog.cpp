/*
 * Mirrors windows for right-to-left mode in two passes over a window's descendants. The first pass
 * gives every window the right-to-left extended styles, the second moves each child to its
 * mirrored place in its parent, and then the tree is repainted. MirrorWindowTree does this for any
 * window. CRTLDialog does the same from OnInitDialog but sends each window through its virtual
 * ApplyRTLStyle and MirrorControlPosition, so a derived dialog can skip controls. Nothing happens
 * unless IsRightToLeft reports right-to-left mode.
 */
#include "core/rtl_dialog.h"

#include "core/language_module.h"

namespace rtl_dialog_detail {

void AddRightToLeftStyle(HWND window)
{
    // The existing extended style is kept and the two flags are ORed in; the cast through DWORD
    // does the OR on unsigned bits.
    const LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    SetWindowLongA(window, GWL_EXSTYLE,
                   static_cast<LONG>(static_cast<DWORD>(exStyle) | WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT));
}

void MoveToMirroredPosition(HWND window)
{
    HWND parent = GetParent(window);
    // A window without a parent has no parent client area to be mirrored in, so it keeps its
    // place.
    if (parent == nullptr) {
        return;
    }
    RECT rect{};
    RECT client{};
    if (!GetWindowRect(window, &rect) || !GetClientRect(parent, &client)) {
        return;
    }
    // Into the parent's client coordinates (counted from its right edge when it is mirrored).
    MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&rect), 2);
    const LONG width = client.right - client.left;
    // Example: a parent client width of 300 and a child right edge at 120 give a new x of 300 -
    // 120 = 180; y stays, and SWP_NOSIZE keeps the size.
    SetWindowPos(window, nullptr, width - rect.right, rect.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace rtl_dialog_detail

namespace {

BOOL CALLBACK AddStyleProc(HWND window, LPARAM)
{
    rtl_dialog_detail::AddRightToLeftStyle(window);
    return TRUE;
}

BOOL CALLBACK MirrorProc(HWND window, LPARAM)
{
    rtl_dialog_detail::MoveToMirroredPosition(window);
    return TRUE;
}

void Repaint(HWND window)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

} // namespace

void MirrorWindowTree(HWND window)
{
    if (!IsRightToLeft() || window == nullptr) {
        return;
    }
    rtl_dialog_detail::AddRightToLeftStyle(window);
    // Every descendant gets its styles before any is moved, so each parent already counts x from
    // its right edge when its children's positions are mapped into it.
    EnumChildWindows(window, AddStyleProc, 0);
    EnumChildWindows(window, MirrorProc, 0);
    Repaint(window);
}

BOOL CRTLDialog::OnInitDialog()
{
    const BOOL result = CDialog::OnInitDialog();
    if (IsRightToLeft() && m_hWnd != nullptr) {
        ApplyRTLStyle(m_hWnd, FALSE);
        // The this pointer travels as LPARAM so the static callbacks can reach the virtual
        // overrides; the dialog window itself gets the style but is never moved, only its
        // descendants.
        EnumChildWindows(m_hWnd, ApplyRTLStyleEnumProc, reinterpret_cast<LPARAM>(this));
        EnumChildWindows(m_hWnd, MirrorControlPositionEnumProc, reinterpret_cast<LPARAM>(this));
        Repaint(m_hWnd);
    }
    return result;
}

BOOL CRTLDialog::ShouldSkipRTLControl(HWND)
{
    return FALSE;
}

BOOL CRTLDialog::ApplyRTLStyle(HWND window, BOOL force)
{
    if (!force) {
        const BOOL skip = ShouldSkipRTLControl(window);
        if (skip) {
            return skip;
        }
    }
    rtl_dialog_detail::AddRightToLeftStyle(window);
    return FALSE;
}

BOOL CRTLDialog::MirrorControlPosition(HWND window, BOOL force)
{
    if (!force) {
        const BOOL skip = ShouldSkipRTLControl(window);
        if (skip) {
            return skip;
        }
    }
    rtl_dialog_detail::MoveToMirroredPosition(window);
    return FALSE;
}

BOOL CALLBACK CRTLDialog::ApplyRTLStyleEnumProc(HWND window, LPARAM dialog)
{
    // TRUE is returned whether or not the window was skipped, so one skipped control does not end
    // the enumeration.
    reinterpret_cast<CRTLDialog*>(dialog)->ApplyRTLStyle(window, FALSE);
    return TRUE;
}

BOOL CALLBACK CRTLDialog::MirrorControlPositionEnumProc(HWND window, LPARAM dialog)
{
    reinterpret_cast<CRTLDialog*>(dialog)->MirrorControlPosition(window, FALSE);
    return TRUE;
}
