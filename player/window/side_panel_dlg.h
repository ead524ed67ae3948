// CSidePanelDlg: the resizable panel under the point-of-sale list beside the feeds (child dialog 255).
//
// The panel lies under the transaction list, at the list's place and 2 pixels wider, so that a strip
// of it shows along the list's right edge: dragging that strip sideways resizes the panel, within the
// track widths its WM_GETMINMAXINFO gives (298 to 800 pixels; the height is the main window's). A
// change of its width while it is shown becomes the panel width that the main window lays out with
// (the list is the panel width - 2 wide, the feeds start at the panel width + 18), and the main
// window's layout runs again without moving the panel. The width starts at 298 with each panel.
#pragma once

#include "platform/ui/dialog.h"

#include <functional>

class CSidePanelDlg : public CDialog {
public:
    static constexpr UINT kTemplateId = 255;
    static constexpr int kMinTrackWidth = 298;
    static constexpr int kMaxTrackWidth = 800;
    // The strip along the right edge that the mouse drags: what the list leaves of the panel.
    static constexpr int kGripWidth = 2;

    CSidePanelDlg();

    // Creates the panel, hidden, as a child of parent, at the bottom of its siblings. resized runs
    // (on the GUI thread) after the panel's width changed while it was shown.
    BOOL Create(CWnd* parent, std::function<void()> resized);

    // The panel width the main window lays out with, and the two values taken from it.
    int GetPanelWidth() const { return m_width; }
    int GetListWidth() const { return m_width - 2; }
    int GetFeedMargin() const { return m_width + 18; }
    bool IsDragging() const { return m_dragging; }

    // The width a drag to `proposed` pixels gives, within the limits' track widths.
    static int TrackWidth(int proposed, const MINMAXINFO& limits);

protected:
    void OnSize(UINT type, int cx, int cy);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    void OnPaint();
    // Enter and Esc leave the panel alone.
    void OnOK() override {}
    void OnCancel() override {}
    DECLARE_MESSAGE_MAP()

private:
    bool InGrip(CPoint point) const;
    int ScreenX(CPoint point) const;

    std::function<void()> m_resized;
    int m_width = kMinTrackWidth;
    bool m_dragging = false;
    int m_dragStartX = 0;
    int m_dragStartWidth = 0;
};
