/*
 * Gives each window DC class its device context: the constructors take it from GetDC, GetWindowDC
 * or BeginPaint for the CWnd's handle, and the destructors detach it before ReleaseDC or EndPaint
 * return it.
 */
#include "platform/ui/window_dc.h"

#include "platform/gdi/gdi.h"

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr)
{
    Attach(::GetDC(m_hWnd));
}

CClientDC::~CClientDC()
{
    if (HDC hdc = Detach()) {
        ::ReleaseDC(m_hWnd, hdc);
    }
}

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr)
{
    Attach(::GetWindowDC(m_hWnd));
}

CWindowDC::~CWindowDC()
{
    if (HDC hdc = Detach()) {
        ::ReleaseDC(m_hWnd, hdc);
    }
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr)
{
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC()
{
    Detach();
    ::EndPaint(m_hWnd, &m_ps);
}
