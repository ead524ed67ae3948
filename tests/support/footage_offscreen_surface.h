// An offscreen picture with a device context on it, for drawing code that takes an HDC.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"

#include <QImage>

#include <memory>

namespace reelo::test {

// A black offscreen picture with a DC on it.
class OffscreenSurface {
public:
    OffscreenSurface(int width, int height) : m_surface(std::make_shared<platform::gdi::ImageSurface>())
    {
        m_surface->image = QImage(width, height, QImage::Format_RGB32);
        m_surface->image.fill(Qt::black);
        m_dc = platform::gdi::CreateSurfaceDC(m_surface);
    }
    ~OffscreenSurface() { DeleteDC(m_dc); }
    OffscreenSurface(const OffscreenSurface&) = delete;
    OffscreenSurface& operator=(const OffscreenSurface&) = delete;

    HDC dc() const { return m_dc; }
    QImage image() const { return platform::gdi::GrabDCImage(m_dc); }

private:
    std::shared_ptr<platform::gdi::ImageSurface> m_surface;
    HDC m_dc = nullptr;
};

} // namespace reelo::test
