// Device contexts of windows: CClientDC and CWindowDC (GetDC/GetWindowDC, released on destruction)
// and CPaintDC (BeginPaint/EndPaint, for WM_PAINT handlers). All of them draw into the window's
// backing image, so they work from any thread.
#pragma once

#include "platform/mfc/gdi_objects.h"
#include "platform/ui/wnd.h"

class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

protected:
    HWND m_hWnd = nullptr;
};

class CWindowDC : public CDC {
public:
    explicit CWindowDC(CWnd* wnd);
    ~CWindowDC() override;

protected:
    HWND m_hWnd = nullptr;
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;

    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd = nullptr;
};
