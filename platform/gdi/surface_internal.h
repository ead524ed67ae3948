// The surfaces behind DCs, for the window, surface and printing parts of the platform layer and for
// the tests that look at what was drawn. Code outside the platform layer draws through DCs only.
#pragma once

#include "platform/gdi/gdi.h"

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>

class QPainter;

namespace platform::gdi {

// An image that DCs draw into, shared by its owner and every DC on it. The lock guards the image
// and the alive flag: the owner replaces the image (a window resize) or clears alive (a window
// going away) under it, and every drawing call reads both under it, so a DC outliving its window
// draws nothing instead of touching freed memory.
struct ImageSurface {
    std::mutex lock;
    QImage image; // Format_RGB32
    bool alive = true;
    int logPixels = 96; // LOGPIXELSX and LOGPIXELSY
    // (lock) Text is drawn without antialiasing, whatever the font asks: set on surfaces shown
    // through a colour key, where glyph edges blended with the key would show as fringes of it.
    bool aliasedText = false;
    // Called after a drawing call changed the image, without the lock held (for example to
    // schedule a repaint on the GUI thread). Set before the surface is shared.
    std::function<void()> changed;
};

// A DC over a caller's surface. Release with DeleteDC.
HDC CreateSurfaceDC(std::shared_ptr<ImageSurface> surface);

// The window layer's part: maps a window (null: the screen) to its surface. Installed once at
// start-up; without it GetDC gives only the screen DC.
struct WindowSurfaceHooks {
    std::shared_ptr<ImageSurface> (*GetWindowSurface)(HWND hwnd) = nullptr;
    // Called by ReleaseDC after the DC is gone (may be null).
    void (*ReleaseWindowSurface)(HWND hwnd) = nullptr;
};
void SetWindowSurfaceHooks(const WindowSurfaceHooks& hooks);

// Runs fn with a painter on the DC's surface under its lock, set up with the DC's clip region and
// viewport origin (for drawing the DC calls do not cover: icons, video frames). False when the DC
// is invalid or its surface is gone.
bool PaintOnDC(HDC hdc, const std::function<void(QPainter&)>& fn);

// A copy of the image a DC draws into (a null image when the DC is invalid).
QImage GrabDCImage(HDC hdc);

// The surface of a bitmap (null for other handles).
std::shared_ptr<ImageSurface> BitmapSurface(HBITMAP bitmap);

} // namespace platform::gdi
