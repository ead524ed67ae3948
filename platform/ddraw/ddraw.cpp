// DirectDraw 7 over memory surfaces: RGB surfaces are Format_RGB32 images shared with the drawing
// layer, video surfaces are byte buffers, and the primary surface draws into a window's backing
// image.
#include "platform/ddraw/ddraw.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/rect_size.h"
#include "platform/gdi/surface_internal.h"
#include "platform/ui/display_devices.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h" // GetWindowSurface

#include <libyuv.h>

#include <QGuiApplication>
#include <QScreen>

#include "platform/win32/ref_counted.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

const GUID IID_IDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

namespace {

using platform::gdi::ImageSurface;

constexpr DWORD kFourCCYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kFourCCYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr int kMaxSide = 16384;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kRgbMask = 0x00FFFFFFu;

class SurfaceImpl;

struct Globals {
    std::mutex lock;
    std::set<SurfaceImpl*> surfaces;
    std::map<DWORD, HRESULT> failures;
    bool available = true;
    std::atomic<unsigned> displayGeneration{0};
    // How many times all surfaces were lost, counted after they are marked (under lock).
    std::atomic<unsigned> losses{0};
    std::atomic<bool> watching{false};
};

Globals& State()
{
    static Globals* globals = new Globals; // lives for the whole process, also during exit
    return *globals;
}

bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The GUID that names screen `index` in enumeration and creation.
GUID ScreenGuid(int index)
{
    GUID guid = {0x6d2b1e40, 0x5c1f, 0x4a7e, {0x9b, 0x3d, 0x52, 0x45, 0x45, 0x4c, 0x00, 0x00}};
    guid.Data4[6] = static_cast<BYTE>(index >> 8);
    guid.Data4[7] = static_cast<BYTE>(index);
    return guid;
}

using platform::gdi::Height;
using platform::gdi::Width;

bool IsEmpty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

RECT Intersect(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (IsEmpty(r)) {
        return RECT{0, 0, 0, 0};
    }
    return r;
}

bool Inside(const RECT& r, int width, int height)
{
    return !IsEmpty(r) && r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height;
}

// Reports screen changes as display changes. Connections may be made from any thread; the
// handlers run on the GUI thread (the application's).
void WatchDisplays()
{
    Globals& g = State();
    auto* app = qobject_cast<QGuiApplication*>(QGuiApplication::instance());
    bool expected = false;
    if (app == nullptr || g.watching.load() || !g.watching.compare_exchange_strong(expected, true)) {
        return;
    }
    auto watchScreen = [app](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, app,
                         [](const QRect&) { platform::ddraw::NotifyDisplayChange(); });
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watchScreen(screen);
    }
    QObject::connect(app, &QGuiApplication::screenAdded, app, [watchScreen](QScreen* screen) {
        watchScreen(screen);
        platform::ddraw::NotifyDisplayChange();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app,
                     [](QScreen*) { platform::ddraw::NotifyDisplayChange(); });
}

void EnsureExports()
{
    static std::once_flag once;
    std::call_once(once, [] { platform::ui::RegisterDisplayExports(); });
}

// Per-thread buffers for the intermediate picture of a converting or keyed stretch, kept between
// calls so a steady stream of frames allocates nothing.
std::vector<uint32_t>& Scratch(int which)
{
    thread_local std::vector<uint32_t> buffers[2];
    return buffers[which];
}

uint32_t* ScratchPixels(int which, int width, int height)
{
    std::vector<uint32_t>& buffer = Scratch(which);
    size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (buffer.size() < needed) {
        buffer.resize(needed);
    }
    return buffer.data();
}

// A block of 32-bit pixels.
struct PixelView {
    uint8_t* bits = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

void CopyPixels(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride,
                    static_cast<size_t>(width) * 4);
    }
}

// Copies the pixels outside the key range [low, high] (compared on the colour bits).
void CopyKeyed(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height,
               const DDCOLORKEY& key)
{
    const uint32_t low = key.dwColorSpaceLowValue & kRgbMask;
    const uint32_t high = key.dwColorSpaceHighValue & kRgbMask;
    for (int y = 0; y < height; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(src + static_cast<ptrdiff_t>(y) * srcStride);
        auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        for (int x = 0; x < width; ++x) {
            uint32_t colour = s[x] & kRgbMask;
            if (colour < low || colour > high) {
                d[x] = s[x] | kOpaque;
            }
        }
    }
}

class ClipperImpl final : public platform::win32::CRefCounted<ClipperImpl, IDirectDrawClipper> {
public:
    HRESULT SetHWnd(DWORD flags, HWND hwnd) override
    {
        if (flags != 0 || (hwnd != nullptr && !IsWindow(hwnd))) {
            return DDERR_INVALIDPARAMS;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_hwnd = hwnd;
        return DD_OK;
    }
    HRESULT GetHWnd(HWND* hwnd) override
    {
        if (hwnd == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        *hwnd = m_hwnd;
        return DD_OK;
    }
    HWND Window()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_hwnd;
    }

private:
    friend class platform::win32::CRefCounted<ClipperImpl, IDirectDrawClipper>;
    ~ClipperImpl() = default;
    std::mutex m_lock;
    HWND m_hwnd = nullptr;
};

struct DeviceState {
    std::mutex lock;
    bool levelSet = false;
    HWND window = nullptr;
    bool hasPrimary = false;
    unsigned generation = 0; // display generation at creation
    // The loss count when this device's surfaces were last all restored (or when it was made: the
    // surfaces of a device are made after that, never lost before it). While it equals the global
    // count none of its surfaces was lost since, and restoring them all needs no lock.
    std::atomic<unsigned> restoredLosses{0};
    bool WrongMode() const { return generation != State().displayGeneration.load(); }
};

enum class Kind { Primary, Rgb, Yv12, Yuy2 };

class SurfaceImpl final : public platform::win32::CRefCounted<SurfaceImpl, IDirectDrawSurface7> {
public:
    SurfaceImpl(std::shared_ptr<DeviceState> device, Kind kind, int width, int height, DWORD caps)
        : m_device(std::move(device)), m_kind(kind), m_width(width), m_height(height), m_caps(caps)
    {
    }

    // A YV12 surface of even size whose pixels are a picture in the caller's memory (rows without
    // gaps), read in place; nothing is allocated.
    void BorrowYv12Picture(const uint8_t* picture)
    {
        m_borrowed = picture;
        m_pitch = m_width;
    }

    // Allocates the pixels; false when out of memory.
    bool Allocate()
    {
        try {
            if (m_kind == Kind::Rgb) {
                m_image = std::make_shared<ImageSurface>();
                m_image->image = QImage(m_width, m_height, QImage::Format_RGB32);
                if (m_image->image.isNull()) {
                    return false;
                }
                m_image->image.fill(0xFF000000u);
            } else if (m_kind == Kind::Yv12) {
                // The pitch of a picture of the same width (rounded to even for the half-width
                // chroma planes), so that a picture goes in with one copy per plane.
                m_pitch = (m_width + 1) & ~1;
                int chromaRows = (m_height + 1) / 2;
                m_yuv.assign(
                    static_cast<size_t>(m_pitch) * m_height + static_cast<size_t>(m_pitch) * chromaRows, 0);
                // Black in video range.
                std::memset(m_yuv.data(), 16, static_cast<size_t>(m_pitch) * m_height);
                std::memset(m_yuv.data() + static_cast<size_t>(m_pitch) * m_height, 128,
                            static_cast<size_t>(m_pitch) * chromaRows);
            } else if (m_kind == Kind::Yuy2) {
                m_pitch = (((m_width + 1) / 2) * 4 + 15) & ~15;
                m_yuv.resize(static_cast<size_t>(m_pitch) * m_height);
                for (size_t i = 0; i + 1 < m_yuv.size(); i += 2) {
                    m_yuv[i] = 16;
                    m_yuv[i + 1] = 128;
                }
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        Globals& g = State();
        std::lock_guard<std::mutex> guard(g.lock);
        g.surfaces.insert(this);
        return true;
    }

    HRESULT SetClipper(LPDIRECTDRAWCLIPPER clipper) override
    {
        auto* impl = static_cast<ClipperImpl*>(clipper);
        if (impl != nullptr) {
            impl->AddRef();
        }
        ClipperImpl* old;
        {
            std::lock_guard<std::mutex> guard(DataLock());
            old = m_clipper;
            m_clipper = impl;
        }
        if (old != nullptr) {
            old->Release();
        }
        return DD_OK;
    }

    HRESULT Blt(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags,
                LPDDBLTFX fx) override
    {
        constexpr DWORD known = DDBLT_ASYNC | DDBLT_COLORFILL | DDBLT_KEYSRC | DDBLT_KEYSRCOVERRIDE |
                                DDBLT_WAIT | DDBLT_DONOTWAIT;
        if ((flags & ~known) != 0) {
            return DDERR_UNSUPPORTED;
        }
        if ((flags & (DDBLT_COLORFILL | DDBLT_KEYSRCOVERRIDE)) != 0 &&
            (fx == nullptr || fx->dwSize != sizeof(DDBLTFX))) {
            return DDERR_INVALIDPARAMS;
        }
        if ((flags & DDBLT_COLORFILL) != 0) {
            return Fill(destRect, fx->dwFillColor);
        }
        if (source == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        KeyMode mode = KeyMode::None;
        DDCOLORKEY key{};
        if ((flags & DDBLT_KEYSRCOVERRIDE) != 0) {
            mode = KeyMode::Given;
            key = fx->ddckSrcColorkey;
        } else if ((flags & DDBLT_KEYSRC) != 0) {
            mode = KeyMode::Source;
        }
        return Transfer(destRect, static_cast<SurfaceImpl*>(source), sourceRect, mode, key, true);
    }

    HRESULT BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect,
                    DWORD transaction) override
    {
        constexpr DWORD known = DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT | DDBLTFAST_DONOTWAIT;
        if ((transaction & DDBLTFAST_DESTCOLORKEY) != 0) {
            return DDERR_UNSUPPORTED;
        }
        if ((transaction & ~known) != 0 || source == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        auto* src = static_cast<SurfaceImpl*>(source);
        RECT srcRect = sourceRect ? *sourceRect : RECT{0, 0, src->m_width, src->m_height};
        if (IsEmpty(srcRect) || x > static_cast<DWORD>(kMaxSide) || y > static_cast<DWORD>(kMaxSide) ||
            Width(srcRect) > kMaxSide || Height(srcRect) > kMaxSide) {
            return DDERR_INVALIDRECT;
        }
        {
            std::lock_guard<std::mutex> guard(DataLock());
            if (m_clipper != nullptr) {
                return DDERR_BLTFASTCANTCLIP;
            }
        }
        RECT destRect{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x) + Width(srcRect),
                      static_cast<LONG>(y) + Height(srcRect)};
        KeyMode mode = (transaction & DDBLTFAST_SRCCOLORKEY) != 0 ? KeyMode::Source : KeyMode::None;
        return Transfer(&destRect, src, &srcRect, mode, DDCOLORKEY{}, false);
    }

    HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE) override
    {
        if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC2)) {
            return DDERR_INVALIDPARAMS;
        }
        if (m_kind == Kind::Primary) {
            return DDERR_CANTLOCKSURFACE;
        }
        RECT area = rect ? *rect : RECT{0, 0, m_width, m_height};
        if (!Inside(area, m_width, m_height)) {
            return DDERR_INVALIDRECT;
        }
        std::lock_guard<std::mutex> guard(DataLock());
        if (m_lost) {
            return DDERR_SURFACELOST;
        }
        if (m_locked || m_dc != nullptr) {
            return DDERR_SURFACEBUSY;
        }
        Describe(*desc);
        uint8_t* base;
        int pitch;
        if (m_kind == Kind::Rgb) {
            if ((flags & DDLOCK_READONLY) != 0) {
                // Nothing is written: memory shared with a window stays shared.
                base = const_cast<uint8_t*>(m_image->image.constBits());
            } else {
                base = WritableBits((flags & DDLOCK_DISCARDCONTENTS) != 0 && Covers(area));
            }
            pitch = static_cast<int>(m_image->image.bytesPerLine());
            base += static_cast<ptrdiff_t>(area.top) * pitch + area.left * 4;
        } else {
            base = m_yuv.data();
            pitch = m_pitch;
            int bytesPerPixel = m_kind == Kind::Yuy2 ? 2 : 1;
            base += static_cast<ptrdiff_t>(area.top) * pitch + area.left * bytesPerPixel;
        }
        desc->lPitch = pitch;
        desc->lpSurface = base;
        desc->dwFlags |= DDSD_LPSURFACE;
        m_locked = true;
        return DD_OK;
    }

    HRESULT Unlock(LPRECT) override
    {
        std::lock_guard<std::mutex> guard(DataLock());
        if (!m_locked) {
            return DDERR_NOTLOCKED;
        }
        m_locked = false;
        return DD_OK;
    }

    HRESULT GetDC(HDC* hdc) override
    {
        if (hdc == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        *hdc = nullptr;
        if (m_kind != Kind::Rgb) {
            return DDERR_CANTCREATEDC;
        }
        {
            std::lock_guard<std::mutex> guard(DataLock());
            if (m_lost) {
                return DDERR_SURFACELOST;
            }
            if (m_dc != nullptr) {
                return DDERR_DCALREADYCREATED;
            }
            if (m_locked) {
                return DDERR_SURFACEBUSY;
            }
            // The DC draws into memory of this surface's own, not a window's image shared with it.
            WritableBits(false);
            m_dc = reinterpret_cast<HDC>(1); // reserved while the DC is made
        }
        HDC made = platform::gdi::CreateSurfaceDC(m_image);
        std::lock_guard<std::mutex> guard(DataLock());
        m_dc = made;
        if (made == nullptr) {
            return DDERR_CANTCREATEDC;
        }
        *hdc = made;
        return DD_OK;
    }

    HRESULT ReleaseDC(HDC hdc) override
    {
        {
            std::lock_guard<std::mutex> guard(DataLock());
            if (m_dc == nullptr) {
                return DDERR_NODC;
            }
            if (hdc != m_dc) {
                return DDERR_INVALIDPARAMS;
            }
            m_dc = nullptr;
        }
        DeleteDC(hdc);
        return DD_OK;
    }

    HRESULT SetColorKey(DWORD flags, LPDDCOLORKEY key) override
    {
        if ((flags & ~(DDCKEY_SRCBLT | DDCKEY_COLORSPACE)) != 0) {
            return DDERR_UNSUPPORTED;
        }
        if ((flags & DDCKEY_SRCBLT) == 0) {
            return DDERR_INVALIDPARAMS;
        }
        std::lock_guard<std::mutex> guard(DataLock());
        if (key == nullptr) {
            SetKeyed(false);
            return DD_OK;
        }
        DDCOLORKEY range = *key;
        if ((flags & DDCKEY_COLORSPACE) == 0) {
            range.dwColorSpaceHighValue = range.dwColorSpaceLowValue;
        }
        if (range.dwColorSpaceHighValue < range.dwColorSpaceLowValue) {
            return DDERR_INVALIDPARAMS;
        }
        m_key = range;
        SetKeyed(true);
        return DD_OK;
    }

    HRESULT GetColorKey(DWORD flags, LPDDCOLORKEY key) override
    {
        if (flags != DDCKEY_SRCBLT || key == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        std::lock_guard<std::mutex> guard(DataLock());
        if (!m_hasKey) {
            return DDERR_NOCOLORKEY;
        }
        *key = m_key;
        return DD_OK;
    }

    HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) override
    {
        if (desc == nullptr || desc->dwSize != sizeof(DDSURFACEDESC2)) {
            return DDERR_INVALIDPARAMS;
        }
        std::lock_guard<std::mutex> guard(DataLock());
        Describe(*desc);
        return DD_OK;
    }

    HRESULT IsLost() override
    {
        std::lock_guard<std::mutex> guard(DataLock());
        return m_lost ? DDERR_SURFACELOST : DD_OK;
    }

    HRESULT Restore() override
    {
        if (m_device->WrongMode()) {
            return DDERR_WRONGMODE;
        }
        std::lock_guard<std::mutex> guard(DataLock());
        m_lost = false;
        return DD_OK;
    }

    // Whether rect is the whole surface.
    bool Covers(const RECT& rect) const
    {
        return rect.left == 0 && rect.top == 0 && rect.right == m_width && rect.bottom == m_height;
    }

    // An RGB surface's pixels for writing (data lock held). Memory shared with a window's image is
    // not written: with discard (every pixel is about to be replaced) the surface goes on in its
    // second buffer, else in a copy of its own.
    uint8_t* WritableBits(bool discard)
    {
        QImage& image = m_image->image;
        std::shared_ptr<ImageSurface> window = m_sharedWindow.lock();
        std::unique_lock<std::mutex> windowGuard;
        if (window) {
            // The window lets go of memory under its lock: taking it orders its last reads of the
            // memory before the writes here.
            windowGuard = std::unique_lock<std::mutex>(window->lock);
        }
        if (discard && !image.isDetached()) {
            if (!m_spare.isDetached() || m_spare.size() != image.size()) {
                m_spare = QImage(image.size(), QImage::Format_RGB32);
            }
            if (!m_spare.isNull()) {
                std::swap(image, m_spare);
            }
        }
        if (window && image.isDetached() && (m_spare.isNull() || m_spare.isDetached())) {
            m_sharedWindow.reset();
        }
        return image.bits();
    }

    // Called with the registry lock held.
    void MarkLost()
    {
        std::lock_guard<std::mutex> guard(DataLock());
        m_lost = true;
    }
    const DeviceState* Device() const { return m_device.get(); }

private:
    enum class KeyMode { None, Source, Given };

    friend class platform::win32::CRefCounted<SurfaceImpl, IDirectDrawSurface7>;
    ~SurfaceImpl()
    {
        {
            Globals& g = State();
            std::lock_guard<std::mutex> guard(g.lock);
            g.surfaces.erase(this);
        }
        if (m_clipper != nullptr) {
            m_clipper->Release();
        }
        if (m_dc != nullptr) {
            DeleteDC(m_dc); // the DC keeps its own reference on the image
        }
        if (m_kind == Kind::Primary) {
            std::lock_guard<std::mutex> guard(m_device->lock);
            m_device->hasPrimary = false;
        }
    }

    std::mutex& DataLock() { return m_image ? m_image->lock : m_ownLock; }

    // Called with the data lock held. GDI text on a keyed surface is drawn without antialiasing:
    // glyph edges blended with the key colour would match neither the key nor the text and show
    // as fringes of the key colour wherever the surface is composed with its key.
    void SetKeyed(bool keyed)
    {
        m_hasKey = keyed;
        if (m_image) {
            m_image->aliasedText = keyed;
        }
    }

    void Describe(DDSURFACEDESC2& desc) const
    {
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = static_cast<DWORD>(m_width);
        desc.dwHeight = static_cast<DWORD>(m_height);
        desc.ddsCaps.dwCaps = m_caps;
        DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
        pf.dwSize = sizeof(DDPIXELFORMAT);
        if (m_kind == Kind::Yv12 || m_kind == Kind::Yuy2) {
            pf.dwFlags = DDPF_FOURCC;
            pf.dwFourCC = m_kind == Kind::Yv12 ? kFourCCYV12 : kFourCCYUY2;
            pf.dwYUVBitCount = m_kind == Kind::Yv12 ? 12 : 16;
            desc.dwFlags |= DDSD_PITCH;
            desc.lPitch = m_pitch;
        } else {
            pf.dwFlags = DDPF_RGB;
            pf.dwRGBBitCount = 32;
            pf.dwRBitMask = 0x00FF0000u;
            pf.dwGBitMask = 0x0000FF00u;
            pf.dwBBitMask = 0x000000FFu;
            if (m_kind == Kind::Rgb) {
                desc.dwFlags |= DDSD_PITCH;
                desc.lPitch = static_cast<LONG>(m_image->image.bytesPerLine());
            }
        }
        if (m_hasKey) {
            desc.dwFlags |= DDSD_CKSRCBLT;
            desc.ddckCKSrcBlt = m_key;
        }
    }

    // Where a blit to this surface lands: the image written, the part that may be written, and the
    // offset that turns the caller's destination coordinates into pixel coordinates. For the
    // primary, the window's image is locked into `windowLock` and `window` set. The pixels are taken
    // for writing only once the blit is known to write (TakePixels): taking them makes an image
    // that shares its memory with another one a copy of its own.
    struct Target {
        PixelView view;
        SurfaceImpl* surface = nullptr; // an RGB surface written
        QImage* image = nullptr;        // the window's image written (the primary)
        RECT clip{};
        LONG dx = 0;
        LONG dy = 0;
        bool clips = false; // the primary: rectangles outside are cut, not refused
        std::shared_ptr<ImageSurface> window;
        std::unique_lock<std::mutex> windowLock;
        bool Writable() const { return surface != nullptr || image != nullptr; }
        // Whether dst (target coordinates) covers every pixel of the target.
        bool Covers(const RECT& dst) const
        {
            return dst.left == 0 && dst.top == 0 && dst.right == view.width && dst.bottom == view.height;
        }
        // The pixels for writing. With discard (the caller writes every pixel) an RGB surface whose
        // memory is shared goes on in other memory instead of copying pixels about to be replaced.
        void TakePixels(bool discard)
        {
            if (surface != nullptr) {
                view.bits = surface->WritableBits(discard);
            } else if (image != nullptr) {
                view.bits = image->bits();
            }
            view.stride = surface != nullptr ? static_cast<int>(surface->m_image->image.bytesPerLine())
                                             : static_cast<int>(image->bytesPerLine());
        }
    };

    // Called with this surface's data lock held.
    HRESULT ResolveTarget(Target& target)
    {
        if (m_kind == Kind::Rgb) {
            QImage& image = m_image->image;
            target.surface = this;
            target.view =
                PixelView{nullptr, static_cast<int>(image.bytesPerLine()), image.width(), image.height()};
            target.clip = RECT{0, 0, image.width(), image.height()};
            return DD_OK;
        }
        if (m_kind != Kind::Primary) {
            return DDERR_UNSUPPORTED; // video surfaces are written through Lock
        }
        HWND hwnd = m_clipper != nullptr ? m_clipper->Window() : nullptr;
        if (hwnd == nullptr) {
            std::lock_guard<std::mutex> guard(m_device->lock);
            hwnd = m_device->window;
        }
        target.clips = true;
        RECT client{};
        POINT origin{0, 0};
        if (hwnd == nullptr || !IsWindow(hwnd) || !GetClientRect(hwnd, &client) ||
            !ClientToScreen(hwnd, &origin)) {
            return DD_OK; // nothing on the screen of ours to draw on: fully clipped
        }
        target.window = platform::ui::GetWindowSurface(hwnd);
        if (!target.window) {
            return DD_OK;
        }
        target.windowLock = std::unique_lock<std::mutex>(target.window->lock);
        if (!target.window->alive) {
            return DD_OK;
        }
        QImage& image = target.window->image;
        target.image = &image;
        target.view =
            PixelView{nullptr, static_cast<int>(image.bytesPerLine()), image.width(), image.height()};
        target.clip = Intersect(client, RECT{0, 0, image.width(), image.height()});
        target.dx = -origin.x;
        target.dy = -origin.y;
        return DD_OK;
    }

    RECT WholeDestination() const
    {
        if (m_kind == Kind::Primary) {
            return RECT{0, 0, m_width, m_height};
        }
        return RECT{0, 0, m_width, m_height};
    }

    // ResolveTarget, then PlaceRects on the target found.
    HRESULT ResolveAndPlace(Target& target, RECT& dst, RECT& src, bool& nothing)
    {
        HRESULT hr = ResolveTarget(target);
        return FAILED(hr) ? hr : PlaceRects(target, dst, src, nothing);
    }

    // Moves the destination into target coordinates and cuts it to the clip, cutting the source
    // in proportion. False when nothing is left (or, off the primary, when it does not fit).
    static HRESULT PlaceRects(const Target& target, RECT& dst, RECT& src, bool& nothing)
    {
        nothing = false;
        dst.left += target.dx;
        dst.right += target.dx;
        dst.top += target.dy;
        dst.bottom += target.dy;
        if (!target.clips) {
            return Inside(dst, target.clip.right, target.clip.bottom) ? DD_OK : DDERR_INVALIDRECT;
        }
        RECT visible = Intersect(dst, target.clip);
        if (IsEmpty(visible) || !target.Writable()) {
            nothing = true;
            return DD_OK;
        }
        if (visible.left != dst.left || visible.top != dst.top || visible.right != dst.right ||
            visible.bottom != dst.bottom) {
            const int64_t dw = Width(dst);
            const int64_t dh = Height(dst);
            const int64_t sw = Width(src);
            const int64_t sh = Height(src);
            RECT cut{static_cast<LONG>(src.left + (visible.left - dst.left) * sw / dw),
                     static_cast<LONG>(src.top + (visible.top - dst.top) * sh / dh),
                     static_cast<LONG>(src.left + ((visible.right - dst.left) * sw + dw - 1) / dw),
                     static_cast<LONG>(src.top + ((visible.bottom - dst.top) * sh + dh - 1) / dh)};
            cut.right = std::clamp(cut.right, cut.left + 1, src.right);
            cut.bottom = std::clamp(cut.bottom, cut.top + 1, src.bottom);
            cut.left = std::min(cut.left, cut.right - 1);
            cut.top = std::min(cut.top, cut.bottom - 1);
            src = cut;
            dst = visible;
        }
        return DD_OK;
    }

    HRESULT Fill(LPRECT destRect, DWORD colour)
    {
        RECT dst = destRect ? *destRect : WholeDestination();
        if (IsEmpty(dst)) {
            return DDERR_INVALIDRECT;
        }
        std::shared_ptr<ImageSurface> changedWindow;
        {
            std::lock_guard<std::mutex> guard(DataLock());
            if (m_lost) {
                return DDERR_SURFACELOST;
            }
            if (m_locked || m_dc != nullptr) {
                return DDERR_SURFACEBUSY;
            }
            Target target;
            RECT unused = dst;
            bool nothing = false;
            if (HRESULT hr = ResolveAndPlace(target, dst, unused, nothing); FAILED(hr) || nothing) {
                return hr;
            }
            target.TakePixels(target.Covers(dst));
            const uint32_t value = (colour & kRgbMask) | kOpaque;
            for (LONG y = dst.top; y < dst.bottom; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(target.view.bits +
                                                        static_cast<ptrdiff_t>(y) * target.view.stride);
                std::fill(row + dst.left, row + dst.right, value);
            }
            changedWindow = target.window;
        }
        NotifyChanged(changedWindow);
        return DD_OK;
    }

    static void NotifyChanged(const std::shared_ptr<ImageSurface>& window)
    {
        if (window && window->changed) {
            window->changed();
        }
    }

    HRESULT Transfer(LPRECT destRect, SurfaceImpl* src, LPRECT sourceRect, KeyMode mode, DDCOLORKEY key,
                     bool stretch)
    {
        RECT srcRect = sourceRect ? *sourceRect : RECT{0, 0, src->m_width, src->m_height};
        RECT dst = destRect ? *destRect : WholeDestination();
        if (!Inside(srcRect, src->m_width, src->m_height) || IsEmpty(dst)) {
            return DDERR_INVALIDRECT;
        }
        if (!stretch && (Width(dst) != Width(srcRect) || Height(dst) != Height(srcRect))) {
            return DDERR_INVALIDRECT;
        }
        std::unique_lock<std::mutex> ownGuard(DataLock(), std::defer_lock);
        std::unique_lock<std::mutex> srcGuard(src->DataLock(), std::defer_lock);
        if (src == this) {
            ownGuard.lock();
        } else {
            std::lock(ownGuard, srcGuard);
        }
        if (m_lost || src->m_lost) {
            return DDERR_SURFACELOST;
        }
        if (m_locked || m_dc != nullptr || src->m_locked || src->m_dc != nullptr) {
            return DDERR_SURFACEBUSY;
        }
        if (src->m_kind == Kind::Primary) {
            return DDERR_UNSUPPORTED;
        }
        const bool yuvSource = src->m_kind != Kind::Rgb;
        if (mode == KeyMode::Source) {
            if (!src->m_hasKey) {
                return DDERR_NOCOLORKEY;
            }
            key = src->m_key;
        }
        if (mode != KeyMode::None && yuvSource) {
            return DDERR_UNSUPPORTED;
        }
        Target target;
        bool nothing = false;
        if (HRESULT hr = ResolveAndPlace(target, dst, srcRect, nothing); FAILED(hr) || nothing) {
            return hr;
        }
        const int sw = Width(srcRect);
        const int sh = Height(srcRect);
        const int dw = Width(dst);
        const int dh = Height(dst);
        const bool scaled = sw != dw || sh != dh;
        const bool whole = target.Covers(dst) && mode == KeyMode::None && src != this;
        if (whole && !scaled && target.image != nullptr && src->m_kind == Kind::Rgb && src->Covers(srcRect)) {
            // A whole RGB surface shown unchanged in the whole window: the window's image becomes the
            // surface's picture, sharing its memory. Whichever of the two is written next first gets
            // memory of its own (the surface, when it is rewritten whole, its second buffer), so the
            // window keeps showing this finished picture until the next one is put in.
            *target.image = src->m_image->image;
            src->m_sharedWindow = target.window;
            return Done(target);
        }
        target.TakePixels(whole);
        uint8_t* out = target.view.bits + static_cast<ptrdiff_t>(dst.top) * target.view.stride + dst.left * 4;
        const int outStride = target.view.stride;

        // The source as 32-bit pixels.
        const uint8_t* in;
        int inStride;
        if (yuvSource) {
            if (!scaled) {
                src->ConvertTo(srcRect, out, outStride);
                return Done(target);
            }
            uint32_t* converted = ScratchPixels(0, sw, sh);
            src->ConvertTo(srcRect, reinterpret_cast<uint8_t*>(converted), sw * 4);
            in = reinterpret_cast<const uint8_t*>(converted);
            inStride = sw * 4;
        } else {
            QImage& image = src->m_image->image;
            in = image.constBits() + static_cast<ptrdiff_t>(srcRect.top) * image.bytesPerLine() +
                 srcRect.left * 4;
            inStride = static_cast<int>(image.bytesPerLine());
            if (src == this) {
                // Overlapping source and destination: read from a copy.
                uint32_t* copy = ScratchPixels(0, sw, sh);
                CopyPixels(in, inStride, reinterpret_cast<uint8_t*>(copy), sw * 4, sw, sh);
                in = reinterpret_cast<const uint8_t*>(copy);
                inStride = sw * 4;
            }
        }
        if (mode == KeyMode::None) {
            if (scaled) {
                libyuv::ARGBScale(in, inStride, sw, sh, out, outStride, dw, dh, libyuv::kFilterBilinear);
            } else {
                CopyPixels(in, inStride, out, outStride, dw, dh);
            }
        } else if (scaled) {
            // Nearest sampling keeps key pixels exact.
            uint32_t* stretched = ScratchPixels(1, dw, dh);
            libyuv::ARGBScale(in, inStride, sw, sh, reinterpret_cast<uint8_t*>(stretched), dw * 4, dw, dh,
                              libyuv::kFilterNone);
            CopyKeyed(reinterpret_cast<const uint8_t*>(stretched), dw * 4, out, outStride, dw, dh, key);
        } else {
            CopyKeyed(in, inStride, out, outStride, dw, dh, key);
        }
        return Done(target);
    }

    static HRESULT Done(Target& target)
    {
        if (target.window) {
            std::shared_ptr<ImageSurface> window = target.window;
            target.windowLock.unlock();
            NotifyChanged(window);
        }
        return DD_OK;
    }

    // Converts a rectangle of this video surface to 32-bit pixels (BT.601, video range).
    void ConvertTo(const RECT& rect, uint8_t* out, int outStride) const
    {
        const int w = Width(rect);
        const int h = Height(rect);
        const uint8_t* base = m_borrowed != nullptr ? m_borrowed : m_yuv.data();
        if (m_kind == Kind::Yv12) {
            const int chromaPitch = m_pitch / 2;
            const uint8_t* vPlane = base + static_cast<ptrdiff_t>(m_pitch) * m_height;
            const uint8_t* uPlane = vPlane + static_cast<ptrdiff_t>(chromaPitch) * ((m_height + 1) / 2);
            const ptrdiff_t chromaOffset = static_cast<ptrdiff_t>(rect.top / 2) * chromaPitch + rect.left / 2;
            libyuv::I420ToARGB(base + static_cast<ptrdiff_t>(rect.top) * m_pitch + rect.left, m_pitch,
                               uPlane + chromaOffset, chromaPitch, vPlane + chromaOffset, chromaPitch, out,
                               outStride, w, h);
        } else {
            // A 4:2:2 pair starts on an even column.
            const LONG left = rect.left & ~1;
            libyuv::YUY2ToARGB(base + static_cast<ptrdiff_t>(rect.top) * m_pitch + left * 2, m_pitch, out,
                               outStride, w, h);
        }
    }

    std::shared_ptr<DeviceState> m_device;
    const Kind m_kind;
    const int m_width;
    const int m_height;
    const DWORD m_caps;
    std::shared_ptr<ImageSurface> m_image; // RGB surfaces; its lock is the data lock
    std::vector<uint8_t> m_yuv;            // video surfaces
    const uint8_t* m_borrowed = nullptr;   // a picture in the caller's memory read in place of m_yuv
    // (data lock) RGB surfaces shown whole in a window share their memory with the window's image
    // (m_sharedWindow, the last one); m_spare is the second buffer a whole rewrite goes to then.
    QImage m_spare;
    std::weak_ptr<ImageSurface> m_sharedWindow;
    int m_pitch = 0;
    std::mutex m_ownLock; // the data lock of the others
    // (data lock)
    bool m_lost = false;
    bool m_locked = false;
    HDC m_dc = nullptr;
    bool m_hasKey = false;
    DDCOLORKEY m_key{};
    ClipperImpl* m_clipper = nullptr;
};

class DeviceImpl final : public platform::win32::CRefCounted<DeviceImpl, IDirectDraw7> {
public:
    DeviceImpl() : m_state(std::make_shared<DeviceState>())
    {
        m_state->generation = State().displayGeneration.load();
        m_state->restoredLosses = State().losses.load();
    }

    HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override
    {
        if ((flags & (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) != 0) {
            return DDERR_UNSUPPORTED;
        }
        if ((flags & DDSCL_NORMAL) == 0 || (hwnd != nullptr && !IsWindow(hwnd))) {
            return DDERR_INVALIDPARAMS;
        }
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->levelSet = true;
        m_state->window = hwnd;
        return DD_OK;
    }

    HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) override
    {
        if (surface != nullptr) {
            *surface = nullptr;
        }
        if (outer != nullptr) {
            return DDERR_CLASSNOAGGREGATION;
        }
        if (desc == nullptr || surface == nullptr || desc->dwSize != sizeof(DDSURFACEDESC2) ||
            (desc->dwFlags & DDSD_CAPS) == 0) {
            return DDERR_INVALIDPARAMS;
        }
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            if (!m_state->levelSet) {
                return DDERR_NOCOOPERATIVELEVELSET;
            }
        }
        const DWORD caps = desc->ddsCaps.dwCaps;
        std::unique_ptr<SurfaceImpl, void (*)(SurfaceImpl*)> made(nullptr,
                                                                  [](SurfaceImpl* s) { s->Release(); });
        if ((caps & DDSCAPS_PRIMARYSURFACE) != 0) {
            if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) != 0) {
                return DDERR_INVALIDPARAMS;
            }
            std::lock_guard<std::mutex> guard(m_state->lock);
            if (m_state->hasPrimary) {
                return DDERR_PRIMARYSURFACEALREADYEXISTS;
            }
            QSize screen(1024, 768);
            if (QGuiApplication::instance() && QGuiApplication::primaryScreen()) {
                screen = QGuiApplication::primaryScreen()->geometry().size();
            }
            made.reset(new SurfaceImpl(m_state, Kind::Primary, screen.width(), screen.height(),
                                       caps | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM));
            m_state->hasPrimary = true;
        } else {
            if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) ||
                desc->dwWidth == 0 || desc->dwHeight == 0) {
                return DDERR_INVALIDPARAMS;
            }
            if ((caps & DDSCAPS_SYSTEMMEMORY) != 0 && (caps & DDSCAPS_VIDEOMEMORY) != 0) {
                return DDERR_INVALIDCAPS;
            }
            if (desc->dwWidth > static_cast<DWORD>(kMaxSide)) {
                return DDERR_TOOBIGWIDTH;
            }
            if (desc->dwHeight > static_cast<DWORD>(kMaxSide)) {
                return DDERR_TOOBIGHEIGHT;
            }
            Kind kind = Kind::Rgb;
            if ((desc->dwFlags & DDSD_PIXELFORMAT) != 0) {
                const DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
                if ((pf.dwFlags & DDPF_FOURCC) != 0) {
                    if (pf.dwFourCC == kFourCCYV12) {
                        kind = Kind::Yv12;
                    } else if (pf.dwFourCC == kFourCCYUY2) {
                        kind = Kind::Yuy2;
                    } else {
                        return DDERR_INVALIDPIXELFORMAT;
                    }
                    Globals& g = State();
                    std::lock_guard<std::mutex> guard(g.lock);
                    auto it = g.failures.find(pf.dwFourCC);
                    if (it != g.failures.end()) {
                        return it->second;
                    }
                } else if ((pf.dwFlags & DDPF_RGB) == 0 || pf.dwRGBBitCount != 32) {
                    return DDERR_INVALIDPIXELFORMAT;
                }
            }
            DWORD memory =
                (caps & DDSCAPS_SYSTEMMEMORY) != 0 ? 0u : DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
            made.reset(new SurfaceImpl(m_state, kind, static_cast<int>(desc->dwWidth),
                                       static_cast<int>(desc->dwHeight), caps | memory));
        }
        if (!made->Allocate()) {
            return DDERR_OUTOFMEMORY;
        }
        *surface = made.release();
        return DD_OK;
    }

    HRESULT CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) override
    {
        if (clipper != nullptr) {
            *clipper = nullptr;
        }
        if (outer != nullptr) {
            return DDERR_CLASSNOAGGREGATION;
        }
        if (flags != 0 || clipper == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        *clipper = new ClipperImpl;
        return DD_OK;
    }

    HRESULT TestCooperativeLevel() override { return m_state->WrongMode() ? DDERR_WRONGMODE : DD_OK; }

    HRESULT RestoreAllSurfaces() override
    {
        if (m_state->WrongMode()) {
            return DDERR_WRONGMODE;
        }
        Globals& g = State();
        // Called before every present: nothing lost since the last restore is the usual answer,
        // found without the lock every surface of every device is registered under.
        if (m_state->restoredLosses.load() == g.losses.load()) {
            return DD_OK;
        }
        std::lock_guard<std::mutex> guard(g.lock);
        for (SurfaceImpl* surface : g.surfaces) {
            if (surface->Device() == m_state.get()) {
                surface->Restore();
            }
        }
        m_state->restoredLosses = g.losses.load();
        return DD_OK;
    }

private:
    friend class platform::win32::CRefCounted<DeviceImpl, IDirectDraw7>;
    ~DeviceImpl() = default;
    std::shared_ptr<DeviceState> m_state;
};

} // namespace

HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* object, REFIID iid, IUnknown* outer)
{
    if (object != nullptr) {
        *object = nullptr;
    }
    if (outer != nullptr) {
        return DDERR_CLASSNOAGGREGATION;
    }
    if (object == nullptr || !SameGuid(iid, IID_IDirectDraw7)) {
        return DDERR_INVALIDPARAMS;
    }
    EnsureExports();
    {
        Globals& g = State();
        std::lock_guard<std::mutex> guard(g.lock);
        if (!g.available) {
            return DDERR_NODIRECTDRAWHW;
        }
    }
    if (guid != nullptr) {
        int count = QGuiApplication::instance() ? static_cast<int>(QGuiApplication::screens().size()) : 0;
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            found = SameGuid(*guid, ScreenGuid(i));
        }
        if (!found) {
            return DDERR_INVALIDDIRECTDRAWGUID;
        }
    }
    WatchDisplays();
    *object = static_cast<IDirectDraw7*>(new DeviceImpl);
    return DD_OK;
}

HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags)
{
    if (callback == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    EnsureExports();
    char description[] = "Primary Display Driver";
    char driver[] = "display";
    if (!callback(nullptr, description, driver, context, nullptr)) {
        return DD_OK;
    }
    if ((flags & DDENUM_ATTACHEDSECONDARYDEVICES) == 0 || !QGuiApplication::instance()) {
        return DD_OK;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, static_cast<DWORD>(i), &device, 0)) {
            break;
        }
        GUID screenGuid = ScreenGuid(i);
        if (!callback(&screenGuid, device.DeviceString, device.DeviceName, context,
                      reinterpret_cast<HMONITOR>(screens[i]))) {
            break;
        }
    }
    return DD_OK;
}

namespace platform::ddraw {

void LoseAllSurfaces()
{
    Globals& g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    for (SurfaceImpl* surface : g.surfaces) {
        surface->MarkLost();
    }
    ++g.losses;
}

void NotifyDisplayChange()
{
    ++State().displayGeneration;
    LoseAllSurfaces();
}

void SetVideoSurfaceFailure(DWORD fourCC, HRESULT hr)
{
    Globals& g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    if (hr == DD_OK) {
        g.failures.erase(fourCC);
    } else {
        g.failures[fourCC] = hr;
    }
}

void SetDirectDrawAvailable(bool available)
{
    Globals& g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    g.available = available;
}

HRESULT BltFromYV12Picture(IDirectDrawSurface7* target, LPRECT destRect, const BYTE* picture, int width,
                           int height, LPRECT sourceRect)
{
    if (target == nullptr || picture == nullptr || width <= 0 || height <= 0 || width % 2 != 0 ||
        height % 2 != 0 || width > kMaxSide || height > kMaxSide) {
        return E_INVALIDARG;
    }
    if (sourceRect != nullptr && !Inside(*sourceRect, width, height)) {
        return E_INVALIDARG;
    }
    // A video surface that is never registered or allocated: its pixels are the caller's picture,
    // whose rows line up with those of a surface of the same (even) size.
    SurfaceImpl* source = new SurfaceImpl(nullptr, Kind::Yv12, width, height, DDSCAPS_OFFSCREENPLAIN);
    source->BorrowYv12Picture(picture);
    const HRESULT hr = target->Blt(destRect, source, sourceRect, DDBLT_WAIT, nullptr);
    source->Release();
    return hr;
}

void ResetTestHooks()
{
    Globals& g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    g.failures.clear();
    g.available = true;
}

} // namespace platform::ddraw
