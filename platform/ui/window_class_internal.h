// Window classes and the Qt side of windows, for the control and menu parts of the window layer.
//
// A window class ("BUTTON", "STATIC", "msctls_trackbar32" ...) supplies the widget that stands for
// each of its windows and the window procedure that gives the class its behaviour (the messages a
// control understands). Windows of an unregistered class get a WindowWidget and DefWindowProcA.
// A CWnd that creates or subclasses a window of a class calls the class procedure from its
// DefWindowProc.
#pragma once

#include "platform/ui/window_api.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

namespace platform::gdi {
struct ImageSurface;
}

namespace platform::ui {

struct WidgetFactory {
    // Makes the widget of a new window (GUI thread).
    QWidget* (*make)(HWND hwnd, QWidget* parent) = nullptr;
};

struct WindowClassInfo {
    // Makes the widget of a new window (GUI thread). Null: a WindowWidget.
    std::function<QWidget*(HWND hwnd, QWidget* parent)> createWidget;
    // The class's procedure. Null: DefWindowProcA.
    WNDPROC proc = nullptr;
};

// Registers (or replaces) a class by name, compared without regard to case.
void RegisterWindowClass(const char* className, WindowClassInfo info);
// The class procedure of a window (DefWindowProcA when its class has none).
WNDPROC GetClassProc(HWND hwnd);

// The window's widget (GUI thread only; null for an unknown window).
QWidget* WidgetFromHandle(HWND hwnd);
// The window a widget stands for, looking through the widget's ancestors (null when none).
HWND HandleFromWidget(const QWidget* widget);

// Runs fn on the GUI thread: at once when called there, else queued (in order with other queued
// work and posted messages of the GUI thread). False when there is no GUI thread.
bool RunOnGuiThread(std::function<void()> fn);

// The window's backing image, made on first use at the client size (null for an unknown window).
std::shared_ptr<platform::gdi::ImageSurface> GetWindowSurface(HWND hwnd);

// A copy of the window's backing image (null image for an unknown window).
QImage GrabWindowImage(HWND hwnd);

// The plain window widget: shows the window's backing image. Subclasses may draw more on top.
class WindowWidget : public QWidget {
public:
    WindowWidget(HWND hwnd, QWidget* parent);
    HWND Handle() const { return m_hwnd; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HWND m_hwnd;
};

} // namespace platform::ui
