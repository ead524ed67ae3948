// Shared state of the window layer's own files (not for use outside platform/ui/).
#pragma once

#include "platform/ui/window_api.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CWnd;

namespace platform::gdi {
struct ImageSurface;
}

namespace platform::ui::detail {

// One window. Fields marked (lock) are guarded by WindowLock(); widget is touched on the GUI thread
// only.
struct WindowRecord {
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    // (lock)
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    HWND parent = nullptr; // parent of a child; owner of a top-level window
    std::vector<HWND> children;
    std::string text;
    std::string className;
    RECT rect{};            // child: logical position in the parent's client area; top-level: screen
    LONG menuBarHeight = 0; // top-level: the menu bar above the client area (rect is the client area)
    RECT invalid{};         // area waiting for WM_PAINT
    bool invalidErase = false;
    bool paintScheduled = false;
    bool updateScheduled = false;
    bool syncScheduled = false;
    bool destroyed = false;
    LONG_PTR userData = 0;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
    CWnd* wnd = nullptr;         // the owning CWnd
    WNDPROC proc = nullptr;      // procedure when no CWnd owns the window
    WNDPROC classProc = nullptr; // the class's procedure (DefWindowProcA when null)
    std::unique_ptr<CWnd> wrapper;
    std::shared_ptr<platform::gdi::ImageSurface> surface;
    // GUI thread only.
    QPointer<QWidget> widget;
    bool ownWidget = true; // the widget is a WindowWidget (no native behaviour of its own)
};

std::mutex& WindowLock();
std::shared_ptr<WindowRecord> Lookup(HWND hwnd);

bool IsGuiThread();
// Sets up the layer on the GUI thread (hook, event filter, pump); false without a QApplication.
bool EnsureWindowSystem();

// Calls the window's procedure on the calling thread (which must own the window).
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Creates a window; owner becomes its CWnd (may be null).
HWND CreateWindowFor(CWnd* owner, DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, UINT_PTR idOrMenu, LPVOID param);
void SetOwner(HWND hwnd, CWnd* owner);
CWnd* GetOwner(HWND hwnd);
CWnd* GetOrMakeWrapper(HWND hwnd);

// Set while DefWindowProcA runs for an input message of a window with a native widget: the input
// goes on to the Qt control.
void MarkDefaultInput();

// Cursor handles (screen.cpp): the widget under the mouse gets what SetCursor chooses.
void ApplyCursor(QWidget* widget, HCURSOR cursor);
void SetCursorTarget(QWidget* widget);

// A top-level widget moved or resized by Qt itself (the user, the window manager).
void WidgetGeometryChanged(HWND hwnd, const QRect& geometry);
// The WM_SIZING edge of a resize from current to proposed: the side that moved on each axis (the
// left or top one when both did).
UINT SizingEdge(const RECT& current, const RECT& proposed);
void InstallSurfaceHooks();
// Puts back the hooks the layer installs in the drawing layer and in the message waits: the layer's
// own once it is set up, else none (as at start-up).
void RestoreWindowSystemHooks();
// WM_SETTEXT's and WM_ERASEBKGND's default handling.
void StoreWindowText(HWND hwnd, const char* text);
void EraseBackground(HWND hwnd, HDC hdc);
// The message the calling thread is handling (null outside a window procedure).
const MSG* CurrentMessage();
// Modifier keys and mouse buttons of the last input event (Qt flags).
int CurrentModifiers();
int CurrentMouseButtons();
// Sends when the calling thread owns the window, else posts.
void SendOrPost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Modal dialogs and boxes (win_app.cpp / dialog.cpp).
void QuitModalLoops();
int AskResponder(bool* answered, int kind, HWND window, const std::string& text, const std::string& caption,
                 UINT type);

} // namespace platform::ui::detail
