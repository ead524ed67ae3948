/*
 * Runs a DirectDraw device for one window and places decoded YV12 pictures onto a fixed set of
 * numbered surface slots, which are then shown on the window's client area. A picture reaches a
 * slot in one of three ways. It may be copied into a YV12 or YUY2 video surface and blitted,
 * converted by libyuv straight into a 32-bit RGB slot, or converted to 24-bit BGR and drawn with
 * GDI through the slot's device context, which switches the renderer to GDI mode. m_mainLock
 * guards the device, primary and back buffer, each slot has its own lock, m_sizeLock guards the
 * source size and slot count, and m_scratchLock guards the shared scaled and BGR buffers. Create
 * comes first, then AddSurface, then placing pictures and Present.
 */
#include "decode/direct_draw_renderer.h"

#include "core/heap.h"
#include "core/scoped_lock.h"
#include "decode/picture_utilities.h"
#include "decode/video_placement.h"
#include "platform/ddraw/ddraw_error_names.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window_api.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The size used when neither the given size nor the window's client area has a usable width or
// height.
constexpr LONG kEmptyClientWidth = 88;
constexpr LONG kEmptyClientHeight = 60;

LONG Width(const RECT& rect)
{
    return rect.right - rect.left;
}
LONG Height(const RECT& rect)
{
    return rect.bottom - rect.top;
}
// A rectangle with zero or negative width or height counts as empty; fills, blits and placements
// skip such rectangles.
bool IsEmpty(const RECT& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

// Copies a width x height YV12 picture (Y, then V, then U, rows without gaps) into the top-left corner
// of a locked YV12 surface of surfaceHeight rows: luma rows pitch bytes apart, then the V plane and
// the U plane, each of (surfaceHeight + 1) / 2 rows pitch / 2 bytes apart. The plane order of the
// picture is the surface's.
void CopyYV12ToSurface(const BYTE* picture, LONG width, LONG height, BYTE* memory, LONG pitch,
                       LONG surfaceHeight)
{
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaWidth = static_cast<size_t>(width / 2);
    const size_t chromaRows = static_cast<size_t>(height / 2);
    const size_t chromaPitch = static_cast<size_t>(pitch / 2);
    const size_t surfaceChromaRows = static_cast<size_t>((surfaceHeight + 1) / 2);
    // The V plane begins after surfaceHeight luma rows of the surface, not after the picture's
    // height. For example, with a 640 x 480 picture on a surface of 482 rows and pitch 768, V
    // starts 768 * 482 bytes in and U starts 384 * 241 bytes after V.
    BYTE* vTarget = memory + static_cast<size_t>(pitch) * surfaceHeight;
    BYTE* uTarget = vTarget + chromaPitch * surfaceChromaRows;
    const BYTE* vSource = picture + lumaBytes;
    const BYTE* uSource = vSource + chromaWidth * chromaRows;
    if (pitch == width && chromaPitch == chromaWidth && chromaRows == surfaceChromaRows) {
        // Rows of the picture and the surface line up: one copy for the luma, one for both chroma
        // planes.
        std::memcpy(memory, picture, lumaBytes);
        // V and U lie back to back in both layouts here, since chromaPitch * surfaceChromaRows
        // equals chromaWidth * chromaRows, so a single copy covers both planes.
        std::memcpy(vTarget, vSource, 2 * chromaWidth * chromaRows);
        return;
    }
    // Otherwise each row is copied alone, so the bytes past width in each surface row keep
    // whatever they held.
    for (LONG row = 0; row < height; ++row) {
        std::memcpy(memory + static_cast<size_t>(row) * pitch, picture + static_cast<size_t>(row) * width,
                    static_cast<size_t>(width));
    }
    for (size_t row = 0; row < chromaRows; ++row) {
        std::memcpy(vTarget + row * chromaPitch, vSource + row * chromaWidth, chromaWidth);
        std::memcpy(uTarget + row * chromaPitch, uSource + row * chromaWidth, chromaWidth);
    }
}

// Compares the section's owning thread with the caller's thread id, so it is true only while this
// thread holds the section.
bool OwnsSection(CRITICAL_SECTION* section)
{
    return section->OwningThread.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tracing

void DirectDrawTrace(const char*) {}

// Appends text to the file, creating it when it does not exist. TRUE only when every byte was
// written and the close succeeded; a null path or text gives FALSE without opening anything.
BOOL AppendTextToFile(const char* path, const char* text)
{
    if (!path || !text) {
        return FALSE;
    }
    FILE* file = std::fopen(path, "ab+");
    if (!file) {
        return FALSE;
    }
    size_t length = std::strlen(text);
    bool written = std::fwrite(text, 1, length, file) == length;
    return (std::fclose(file) == 0 && written) ? TRUE : FALSE;
}

const char* CDirectDrawRenderer::DirectDrawErrorName(HRESULT hr)
{
    return platform::ddraw::DirectDrawErrorName(hr);
}

void CDirectDrawRenderer::DirectDrawError(HRESULT hr)
{
    // Builds one trace line holding the error's name and hands it to DirectDrawTrace.
    std::string text = "DirectDrawError: ";
    text += DirectDrawErrorName(hr);
    text += "\n";
    DirectDrawTrace(text.c_str());
}

HRESULT CDirectDrawRenderer::ReportedResult(HRESULT hr)
{
    // Passes hr back unchanged, so calls can be wrapped; only failures are traced.
    if (FAILED(hr)) {
        DirectDrawError(hr);
    }
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Construction

CDirectDrawRenderer::CDirectDrawRenderer()
{
    InitializeCriticalSection(&m_mainLock);
    for (CRITICAL_SECTION& section : m_slotLocks) {
        InitializeCriticalSection(&section);
    }
    InitializeCriticalSection(&m_sizeLock);
    // Auto-reset event, created unsignalled. RestoreIfLost sets it after each restore attempt, and
    // WasSurfaceRestored reads and clears it in one wait.
    m_restoredEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_diagnosticFont = CreateFontA(12, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_MODERN, "Tahoma");
}

CDirectDrawRenderer::~CDirectDrawRenderer()
{
    {
        // ReleaseAll takes every slot lock, so it must run before the locks are deleted below.
        CScopedLock main(&m_mainLock);
        ReleaseAll();
    }
    DeleteCriticalSection(&m_sizeLock);
    for (CRITICAL_SECTION& section : m_slotLocks) {
        DeleteCriticalSection(&section);
    }
    DeleteCriticalSection(&m_mainLock);
    MemFreeAndClear(&m_scaledPicture);
    MemFreeAndClear(&m_bgrPicture);
    if (m_restoredEvent) {
        CloseHandle(m_restoredEvent);
    }
    if (m_diagnosticFont) {
        DeleteObject(m_diagnosticFont);
    }
}

SIZE CDirectDrawRenderer::ClientSizeOr(SIZE size, LONG fallbackWidth, LONG fallbackHeight)
{
    // Each dimension below 1 is replaced on its own. For example, {0, 300} with an 800 x 600
    // client area gives {800, 300}; without a window or with an empty client area, the fallback
    // values are used.
    if (size.cx >= 1 && size.cy >= 1) {
        return size;
    }
    RECT client = {};
    SIZE clientSize = {fallbackWidth, fallbackHeight};
    if (m_window && GetClientRect(m_window, &client) && !IsEmpty(client)) {
        clientSize = SIZE{Width(client), Height(client)};
    }
    if (size.cx < 1) {
        size.cx = clientSize.cx;
    }
    if (size.cy < 1) {
        size.cy = clientSize.cy;
    }
    return size;
}

HRESULT CDirectDrawRenderer::Create(HWND window, int width, int height, BOOL useMonitor)
{
    return Create(window, SIZE{width, height}, useMonitor);
}

HRESULT CDirectDrawRenderer::Create(HWND window, SIZE size, BOOL useMonitor)
{
    // The main lock is held for the whole creation, so nothing can present from a half-made
    // device.
    CScopedLock main(&m_mainLock);
    return CreateDevice(window, size, useMonitor);
}

HRESULT CDirectDrawRenderer::CreateDevice(HWND window, SIZE size, BOOL useMonitor)
{
    // A second creation starts over: nothing of the first device is kept.
    ReleaseAll();
    m_window = window;
    m_useMonitor = useMonitor;
    size = ClientSizeOr(size, kEmptyClientWidth, kEmptyClientHeight);

    // A particular monitor's device is looked up only when asked for and the adapter check allows
    // it; otherwise m_monitorInfo's device pointer is passed as it stands.
    if (useMonitor && !GetDisplayAdapterInfo().AvoidNvidia()) {
        m_monitorInfo.FindDevice(window);
    }
    void* object = nullptr;
    HRESULT hr = DirectDrawCreateEx(m_monitorInfo.deviceGuidPointer, &object, IID_IDirectDraw7, nullptr);
    if (SUCCEEDED(hr)) {
        m_directDraw = static_cast<IDirectDraw7*>(object);
        // Windowed cooperation; the multithreaded flag matters because slots are filled and
        // presented from more than one thread.
        hr = m_directDraw->SetCooperativeLevel(window, DDSCL_NORMAL | DDSCL_MULTITHREADED);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateBackBuffer(size);
    }
    // The clipper is made only when m_useClipper is set; ComposeSurface then uses clipped Blt
    // instead of BltFast.
    if (SUCCEEDED(hr) && m_useClipper) {
        hr = m_directDraw->CreateClipper(0, &m_clipper, nullptr);
        if (SUCCEEDED(hr)) {
            hr = m_clipper->SetHWnd(0, window);
        }
        if (SUCCEEDED(hr)) {
            hr = m_primary->SetClipper(m_clipper);
        }
    }
    // Any failed step releases everything already made, so no partly built device is kept.
    if (FAILED(hr)) {
        DirectDrawError(hr);
        ReleaseAll();
        return hr;
    }
    {
        CScopedLock sizes(&m_sizeLock);
        // A new device starts with no slots: AddSurface counts them again from slot 0.
        m_surfaceCount = 0;
        m_modeChanged = FALSE;
    }
    return hr;
}

HRESULT CDirectDrawRenderer::CreateBackBuffer(SIZE size)
{
    if (!m_directDraw) {
        return DDERR_NOTINITIALIZED;
    }
    DDSURFACEDESC2 desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    // The primary is made first; when the back buffer then fails, the primary stays and the caller
    // releases it.
    HRESULT hr = m_directDraw->CreateSurface(&desc, &m_primary, nullptr);
    if (FAILED(hr)) {
        m_primary = nullptr;
        return hr;
    }
    desc = DDSURFACEDESC2{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = static_cast<DWORD>(size.cx);
    desc.dwHeight = static_cast<DWORD>(size.cy);
    hr = m_directDraw->CreateSurface(&desc, &m_backBuffer, nullptr);
    if (FAILED(hr)) {
        m_backBuffer = nullptr;
        return hr;
    }
    // The recorded size changes only when both surfaces were made.
    m_backBufferSize = size;
    return hr;
}

void CDirectDrawRenderer::ReleasePrimaryAndBackBuffer()
{
    if (m_primary) {
        m_primary->Release();
        m_primary = nullptr;
    }
    if (m_backBuffer) {
        m_backBuffer->Release();
        m_backBuffer = nullptr;
    }
}

void CDirectDrawRenderer::ReleaseAll()
{
    // Each slot is emptied under its own lock, and its video, transparent and key-only flags are
    // cleared along with it.
    for (int i = 0; i < kMaxSurfaces; ++i) {
        CScopedLock slot(&m_slotLocks[i]);
        if (m_surfaces[i]) {
            m_surfaces[i]->Release();
            m_surfaces[i] = nullptr;
        }
        m_isVideo[i] = FALSE;
        m_transparent[i] = FALSE;
        m_keyOnly[i] = FALSE;
    }
    if (m_clipper) {
        m_clipper->Release();
        m_clipper = nullptr;
    }
    ReleasePrimaryAndBackBuffer();
    // The device goes last, after every surface and the clipper made from it.
    if (m_directDraw) {
        m_directDraw->Release();
        m_directDraw = nullptr;
    }
}

int CDirectDrawRenderer::ResizeBackBuffer(int width, int height)
{
    return ResizeBackBuffer(SIZE{width, height});
}

int CDirectDrawRenderer::ResizeBackBuffer(SIZE size)
{
    // Returns 0 for a bad size or no device, -1 when the surfaces could not be made again, and 1
    // on success.
    if (size.cx <= 0 || size.cy <= 0) {
        return 0;
    }
    CScopedLock main(&m_mainLock);
    if (!m_directDraw) {
        return 0;
    }
    // The flag is cleared first; CheckCooperativeLevel sets it again if the display mode still
    // does not suit the device.
    m_modeChanged = FALSE;
    CheckCooperativeLevel();
    ReleasePrimaryAndBackBuffer();
    HRESULT hr = CreateBackBuffer(size);
    // The new primary has no clipper until it is attached again.
    if (SUCCEEDED(hr) && m_clipper) {
        hr = m_primary->SetClipper(m_clipper);
    }
    // On failure the primary or back buffer may now be null, and Present returns 0 until they are
    // made again.
    if (FAILED(hr)) {
        DirectDrawError(hr);
        return -1;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Slots

int CDirectDrawRenderer::AddSurface(int width, int height, BOOL isVideo)
{
    return AddSurface(SIZE{width, height}, isVideo);
}

int CDirectDrawRenderer::AddSurface(SIZE size, BOOL isVideo)
{
    // Adding is serialised on its own lock: the size lock comes after slot locks elsewhere.
    std::lock_guard<std::mutex> adding(m_addLock);
    // Slots are filled in order: the next free slot is always the current count.
    int index = m_surfaceCount.load();
    if (index >= kMaxSurfaces) {
        return -1;
    }
    size = ClientSizeOr(size, kEmptyClientWidth, kEmptyClientHeight);
    CScopedLock slot(&m_slotLocks[index]);
    int result = CreateSurfaceInSlot(index, size, isVideo, TRUE);
    // The count grows only when the slot was really made. A video surface that is refused returns
    // -1 and leaves the count as it was.
    if (result == index) {
        CScopedLock sizes(&m_sizeLock);
        m_surfaceCount = index + 1;
    }
    return result;
}

int CDirectDrawRenderer::CreateSurfaceInSlot(int index, SIZE size, BOOL isVideo, BOOL allowYV12)
{
    // Without a device, or for an index out of range, nothing is made and the index is handed back
    // unchanged.
    if (!m_directDraw || index < 0 || index >= kMaxSurfaces) {
        return index;
    }
    CDisplayAdapterInfo& adapters = GetDisplayAdapterInfo();
    // Video surfaces larger than kMaxVideoSurfaceSize, or ruled out by the adapter check, are not
    // made. The size is recorded as the source size for the GDI path, and -1 is returned.
    if (isVideo &&
        (adapters.AvoidNvidia() || size.cx > kMaxVideoSurfaceSize || size.cy > kMaxVideoSurfaceSize)) {
        SetSourceSize(size);
        return -1;
    }
    if (size.cx <= 0 || size.cy <= 0) {
        return -1;
    }
    // YV12 unless the system is Windows 9x or the caller has ruled it out, as the YUY2 retry below
    // does.
    const DWORD format = (!adapters.IsWindows9x() && allowYV12) ? kFormatYV12 : kFormatYUY2;
    CheckCooperativeLevel();
    // The size is recorded before creation, so it stays even when creation fails.
    m_surfaceSizes[index] = size;
    if (m_surfaces[index]) {
        m_surfaces[index]->Release();
        m_surfaces[index] = nullptr;
    }

    DDSURFACEDESC2 desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = static_cast<DWORD>(size.cx);
    desc.dwHeight = static_cast<DWORD>(size.cy);
    if (isVideo) {
        desc.dwFlags |= DDSD_PIXELFORMAT;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = format;
    } else {
        // Ordinary surfaces go to system memory when the adapter check asks for it; otherwise the
        // driver picks the memory.
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | (adapters.AvoidNvidia() ? DDSCAPS_SYSTEMMEMORY : 0u);
    }
    m_isVideo[index] = FALSE;
    m_keyOnly[index] = FALSE;

    IDirectDrawSurface7* surface = nullptr;
    HRESULT hr = m_directDraw->CreateSurface(&desc, &surface, nullptr);
    if (FAILED(hr)) {
        // A refused YV12 format is tried once more as YUY2; allowYV12 is FALSE on that call, so it
        // cannot recurse again. The index is returned whatever the retry gave.
        if (isVideo && hr == DDERR_INVALIDPIXELFORMAT && allowYV12) {
            CreateSurfaceInSlot(index, size, isVideo, FALSE);
            return index;
        }
        if (isVideo && hr == DDERR_OUTOFVIDEOMEMORY) {
            // No room for the video: the slot holds an ordinary surface and frames are drawn with GDI.
            SetSourceSize(size);
            DDSURFACEDESC2 plain = {};
            plain.dwSize = sizeof(plain);
            plain.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
            plain.dwWidth = desc.dwWidth;
            plain.dwHeight = desc.dwHeight;
            plain.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
            if (FAILED(m_directDraw->CreateSurface(&plain, &surface, nullptr))) {
                surface = nullptr;
            }
            // The slot may be left empty when even the plain surface was refused.
            m_surfaces[index] = surface;
            m_isVideo[index] = TRUE;
            m_gdiMode = TRUE;
            return index;
        }
        DirectDrawError(hr);
        return -1;
    }
    m_surfaces[index] = surface;
    m_isVideo[index] = isVideo;
    if (isVideo) {
        m_videoFormat = format;
    } else {
        // An ordinary slot gets its colour key as the source key and is filled with that colour.
        // m_keyOnly records that it holds nothing but the key, which lets a transparent slot be
        // skipped when composing.
        DDCOLORKEY key = {m_colorKeys[index], m_colorKeys[index]};
        surface->SetColorKey(DDCKEY_SRCBLT, &key);
        m_keyOnly[index] = SUCCEEDED(ColorFill(surface, RECT{0, 0, size.cx, size.cy}, m_colorKeys[index]));
    }
    m_transparent[index] = FALSE;
    if (isVideo) {
        // A video surface that was made ends GDI mode.
        m_gdiMode = FALSE;
    }
    return index;
}

int CDirectDrawRenderer::ResizeSurface(int index, int width, int height, BOOL isVideo)
{
    return ResizeSurface(index, SIZE{width, height}, isVideo);
}

int CDirectDrawRenderer::ResizeSurface(int index, SIZE size, BOOL isVideo)
{
    // Index -1 is accepted for callers without a video slot: only the source size is recorded.
    if (size.cx <= 0 || size.cy <= 0 || index < -1 || index >= kMaxSurfaces) {
        return -1;
    }
    if (index == -1) {
        SetSourceSize(size);
        return -1;
    }
    if (!IsSlotIndex(index)) {
        return -1;
    }
    CScopedLock slot(&m_slotLocks[index]);
    // An empty slot is not made again; its new size becomes the source size for GDI drawing.
    if (!m_surfaces[index]) {
        SetSourceSize(size);
        return -1;
    }
    m_surfaces[index]->Release();
    m_surfaces[index] = nullptr;
    return CreateSurfaceInSlot(index, size, isVideo, TRUE);
}

void CDirectDrawRenderer::RemoveSurface(int index)
{
    if (!IsSlotIndex(index)) {
        return;
    }
    CScopedLock slot(&m_slotLocks[index]);
    // The slot stays counted and keeps its flags and size; it is only skipped while it has no
    // surface.
    if (m_surfaces[index]) {
        m_surfaces[index]->Release();
        m_surfaces[index] = nullptr;
    }
}

HRESULT CDirectDrawRenderer::RestoreIfLost(int index)
{
    // The caller must hold this slot's lock. Returns 0 when there is nothing to restore, otherwise
    // the result of Restore; the restored event is set either way.
    IDirectDrawSurface7* surface = m_surfaces[index];
    if (!surface || surface->IsLost() != DDERR_SURFACELOST) {
        return 0;
    }
    HRESULT hr = surface->Restore();
    SetEvent(m_restoredEvent);
    return hr;
}

void CDirectDrawRenderer::CheckCooperativeLevel()
{
    if (!m_directDraw) {
        return;
    }
    HRESULT hr = m_directDraw->TestCooperativeLevel();
    // Only sets the flag. CreateDevice and ResizeBackBuffer are the ones that clear it.
    if (hr == DDERR_EXCLUSIVEMODEALREADYSET || hr == DDERR_WRONGMODE) {
        m_modeChanged = TRUE;
    }
}

HRESULT CDirectDrawRenderer::ColorFill(IDirectDrawSurface7* surface, const RECT& rect, DWORD color)
{
    // A null surface or an empty rectangle counts as filled, so callers can fill strips of zero
    // width without failing.
    if (!surface || IsEmpty(rect)) {
        return DD_OK;
    }
    DDBLTFX fx = {};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = color;
    RECT target = rect;
    // Blt takes a non-const rectangle, hence the local copy.
    return surface->Blt(&target, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

HRESULT CDirectDrawRenderer::ClearSurface(int index)
{
    if (!IsSlotIndex(index)) {
        return 0;
    }
    CScopedLock slot(&m_slotLocks[index]);
    RestoreIfLost(index);
    // Video slots are never filled with the key colour.
    if (!m_surfaces[index] || m_isVideo[index]) {
        return 0;
    }
    SIZE size = m_surfaceSizes[index];
    HRESULT hr = ColorFill(m_surfaces[index], RECT{0, 0, size.cx, size.cy}, m_colorKeys[index]);
    // The slot holds only its key exactly when the fill worked.
    m_keyOnly[index] = SUCCEEDED(hr);
    return ReportedResult(hr);
}

HRESULT CDirectDrawRenderer::SetSurfaceColorKey(int index, DWORD color)
{
    if (!IsSlotIndex(index)) {
        return 0;
    }
    CScopedLock slot(&m_slotLocks[index]);
    // A new key means the slot's pixels no longer match it, so the key-only mark is dropped.
    if (m_colorKeys[index] != color) {
        m_keyOnly[index] = FALSE;
    }
    // The key is kept even for an empty slot; CreateSurfaceInSlot applies it when the surface is
    // made.
    m_colorKeys[index] = color;
    if (!m_surfaces[index]) {
        return 0;
    }
    DDCOLORKEY key = {color, color};
    return ReportedResult(m_surfaces[index]->SetColorKey(DDCKEY_SRCBLT, &key));
}

BOOL CDirectDrawRenderer::SetSurfaceTransparent(int index, BOOL transparent)
{
    if (!IsSlotIndex(index)) {
        return 0;
    }
    CScopedLock slot(&m_slotLocks[index]);
    // Transparent slots are blitted with their source colour key, and are left out altogether
    // while they hold only that key.
    m_transparent[index] = transparent ? TRUE : FALSE;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Sizes and state

SIZE CDirectDrawRenderer::GetBackBufferSize()
{
    return ReadLocked(&m_mainLock, m_backBufferSize);
}

void CDirectDrawRenderer::GetBackBufferSize(int* width, int* height)
{
    SIZE size = GetBackBufferSize();
    if (width) {
        *width = size.cx;
    }
    if (height) {
        *height = size.cy;
    }
}

// An empty slot reports the source size, which is the size the GDI path draws at.
SIZE CDirectDrawRenderer::GetSurfaceSize(int index)
{
    if (!IsSlotIndex(index)) {
        return SIZE{0, 0};
    }
    CScopedLock slot(&m_slotLocks[index]);
    if (!m_surfaces[index]) {
        return GetSourceSize();
    }
    return m_surfaceSizes[index];
}

SIZE CDirectDrawRenderer::GetSourceSize()
{
    return ReadLocked(&m_sizeLock, m_sourceSize);
}

void CDirectDrawRenderer::SetSourceSize(SIZE size)
{
    WriteLocked(&m_sizeLock, m_sourceSize, size);
}

void CDirectDrawRenderer::SetSourceSize(int width, int height)
{
    SetSourceSize(SIZE{width, height});
}

BOOL CDirectDrawRenderer::WasSurfaceRestored()
{
    // The zero-timeout wait on the auto-reset event clears it, so each restore is reported once.
    return (m_restoredEvent && WaitForSingleObject(m_restoredEvent, 0) == WAIT_OBJECT_0) ? TRUE : FALSE;
}

BOOL CDirectDrawRenderer::IsModeChanged()
{
    return m_modeChanged.load();
}

DWORD CDirectDrawRenderer::GetVideoFormat() const
{
    // In GDI mode no video surface format is in use, so 0 is returned.
    return m_gdiMode.load() ? 0 : m_videoFormat.load();
}

void CDirectDrawRenderer::EnterGdiMode(SIZE pictureSize)
{
    m_gdiMode = TRUE;
    SetSourceSize(pictureSize);
}

// ---------------------------------------------------------------------------------------------
// Device contexts and locks

HDC CDirectDrawRenderer::GetSurfaceDC(int index, BOOL force)
{
    // Every early return leaves no lock held. On success the slot lock stays entered until
    // ReleaseSurfaceDC, on the same thread.
    if (!IsSlotIndex(index)) {
        return nullptr;
    }
    if (!m_window || !IsWindow(m_window) || !IsWindowVisible(m_window)) {
        return nullptr;
    }
    // force lets internal drawing (GDI pictures, diagnostics) use a slot's DC even when drawing on
    // surfaces is off.
    if (!m_drawOnSurfaces.load() && !force) {
        return nullptr;
    }
    EnterCriticalSection(&m_slotLocks[index]);
    RestoreIfLost(index);
    HDC dc = nullptr;
    if (!m_surfaces[index] || FAILED(m_surfaces[index]->GetDC(&dc)) || !dc) {
        LeaveCriticalSection(&m_slotLocks[index]);
        return nullptr;
    }
    // The caller may now draw on the slot, so it can no longer be assumed to hold only its key.
    m_keyOnly[index] = FALSE;
    return dc;
}

HRESULT CDirectDrawRenderer::ReleaseSurfaceDC(int index, HDC dc)
{
    // Only a DC that GetSurfaceDC gave out, on this thread, holds the slot lock to leave.
    if (!IsSlotIndex(index) || !dc || !OwnsSection(&m_slotLocks[index])) {
        return E_FAIL;
    }
    // The slot lock is left even when the surface has gone meanwhile, balancing the entry in
    // GetSurfaceDC.
    HRESULT hr = m_surfaces[index] ? m_surfaces[index]->ReleaseDC(dc) : E_FAIL;
    LeaveCriticalSection(&m_slotLocks[index]);
    return hr;
}

HRESULT CDirectDrawRenderer::LockSurface(int index, DDSURFACEDESC2* desc, RECT* rect)
{
    return LockSlot(index, desc, DDLOCK_WAIT, rect);
}

HRESULT CDirectDrawRenderer::LockSlot(int index, DDSURFACEDESC2* desc, DWORD flags, RECT* rect)
{
    if (!IsSlotIndex(index) || !desc) {
        return E_FAIL;
    }
    // On success the lock stays held until UnlockSurface. Critical sections can be re-entered, so
    // a caller that already holds this slot's lock may call this too.
    EnterCriticalSection(&m_slotLocks[index]);
    RestoreIfLost(index);
    HRESULT hr = E_FAIL;
    if (m_surfaces[index]) {
        *desc = DDSURFACEDESC2{};
        desc->dwSize = sizeof(DDSURFACEDESC2);
        hr = m_surfaces[index]->Lock(rect, desc, flags, nullptr);
    }
    if (FAILED(hr)) {
        LeaveCriticalSection(&m_slotLocks[index]);
    } else {
        m_keyOnly[index] = FALSE;
    }
    return hr;
}

HRESULT CDirectDrawRenderer::UnlockSurface(int index, RECT* rect)
{
    if (!IsSlotIndex(index) || !OwnsSection(&m_slotLocks[index])) {
        return E_FAIL;
    }
    HRESULT hr = m_surfaces[index] ? m_surfaces[index]->Unlock(rect) : E_FAIL;
    LeaveCriticalSection(&m_slotLocks[index]);
    return hr;
}

void CDirectDrawRenderer::LockAllSurfaces()
{
    // Main lock first, then the slots in index order, the same order as Present. Release through
    // UnlockAllSurfaces on the same thread.
    EnterCriticalSection(&m_mainLock);
    for (CRITICAL_SECTION& section : m_slotLocks) {
        EnterCriticalSection(&section);
    }
}

void CDirectDrawRenderer::UnlockAllSurfaces()
{
    for (CRITICAL_SECTION& section : m_slotLocks) {
        LeaveCriticalSection(&section);
    }
    LeaveCriticalSection(&m_mainLock);
}

// ---------------------------------------------------------------------------------------------
// Placing pictures

int CDirectDrawRenderer::CopyRawVideo(int target, int video, const BYTE* picture, RECT* region,
                                      LONG pictureWidth, LONG pictureHeight)
{
    // Returns 1 once the picture is placed and 0 when it is not, or PresentSurface's result on the
    // direct path. video -1 sends the picture straight to the GDI path.
    if (!picture || !IsSlotIndex(target) || video < -1 || video >= kMaxSurfaces) {
        return 0;
    }
    bool useGdi = video == -1 || m_gdiMode.load();
    SIZE area = GetBackBufferSize();
    // With its size given, the picture is placed at that size, whatever size the surfaces were laid
    // out for: the picture chain may hand out a zoom window, a panorama strip or a quad view that
    // is smaller or larger than the decoded picture.
    const bool sizeGiven = pictureWidth > 0 && pictureHeight > 0;

    // Target before video. When both are the same slot, the second entry re-enters the same
    // critical section.
    CScopedLock targetLock(&m_slotLocks[target]);
    CScopedLock videoLock;
    if (video >= 0) {
        videoLock.Enter(&m_slotLocks[video]);
    }
    if (!m_surfaces[target]) {
        return 0;
    }
    // The target is about to carry a picture, so it no longer holds only its key.
    m_keyOnly[target] = FALSE;
    // The placement area is the back buffer; a picture surface that is (for the moment) smaller
    // than the back buffer bounds it, so that no blit reaches outside the surface.
    area.cx = std::min(area.cx, m_surfaceSizes[target].cx);
    area.cy = std::min(area.cy, m_surfaceSizes[target].cy);
    if (!useGdi && !m_surfaces[video]) {
        useGdi = true;
    }
    if (!useGdi && sizeGiven &&
        (pictureWidth > m_surfaceSizes[video].cx || pictureHeight > m_surfaceSizes[video].cy)) {
        // The video surface cannot hold the picture: it is made again at the picture's size, as
        // ResizeSurface makes it. A surface the device refuses leaves the picture to GDI.
        CreateSurfaceInSlot(video, SIZE{pictureWidth, pictureHeight}, TRUE, TRUE);
        // CreateSurfaceInSlot may have left the slot empty, switched to GDI mode after running out
        // of video memory, or made a smaller YUY2 or plain surface; any of these sends the picture
        // to GDI.
        useGdi = !m_surfaces[video] || m_gdiMode.load() || m_surfaceSizes[video].cx < pictureWidth ||
                 m_surfaceSizes[video].cy < pictureHeight;
    }

    if (!useGdi) {
        RestoreIfLost(video);
        // A picture smaller than the surface fills its top-left corner; only that part is shown.
        const SIZE pictureSize = sizeGiven ? SIZE{pictureWidth, pictureHeight} : m_surfaceSizes[video];
        RECT destination = {0, 0, 0, 0};
        RECT source = {0, 0, 0, 0};
        ComputeVideoRects(&destination, &source, region, pictureSize.cx, pictureSize.cy, area.cx, area.cy,
                          m_keepAspect.load(), FALSE, TRUE);
        if (IsEmpty(destination)) {
            return 0;
        }

        DDSURFACEDESC2 desc = {};
        desc.dwSize = sizeof(desc);
        // The surface is locked directly, not through LockSlot, because its slot lock is already
        // held above.
        if (FAILED(m_surfaces[video]->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
            DirectDrawTrace("DirectDrawError: Invalid Dst Size\n");
            return 0;
        }
        bool copyFailed = false;
        const LONG width = pictureSize.cx;
        const LONG height = pictureSize.cy;
        const LONG surfaceHeight = static_cast<LONG>(desc.dwHeight);
        const LONG pitch = desc.lPitch;
        BYTE* memory = static_cast<BYTE*>(desc.lpSurface);
        const DWORD format = desc.ddpfPixelFormat.dwFourCC;
        // The same condition under which Present returns at once: the picture goes from the video
        // surface to the window here.
        const bool directToWindow = m_directVideo.load() && !m_keepAspect.load() && !m_drawOnSurfaces.load();
        // A YV12 picture placed on the picture surface is converted from where it is, without the
        // copy into the video surface (which nothing else reads); the surface is left as it was.
        const bool inPlace = !directToWindow && format == kFormatYV12 && width % 2 == 0 && height % 2 == 0;
        // The locked memory must hold the whole picture; anything else is a failed copy.
        if (!memory || static_cast<LONG>(desc.dwWidth) < width || surfaceHeight < height) {
            copyFailed = true;
        } else if (inPlace) {
            // Converted from the picture below.
        } else if (format == kFormatYUY2 && pitch >= width * 2) {
            // YUY2 takes two bytes per pixel, so each surface row must hold 2 * width bytes.
            ConvertYUV420ToYUY2(width, height, memory, picture, pitch);
        } else if (format == kFormatYV12 && pitch >= width) {
            CopyYV12ToSurface(picture, width, height, memory, pitch, surfaceHeight);
        } else {
            DirectDrawTrace("DirectDrawError: Copy Raw video failed\n");
            copyFailed = true;
        }
        // The video surface is unlocked before any blit reads from it.
        m_surfaces[video]->Unlock(nullptr);

        RestoreIfLost(target);
        if (copyFailed) {
            // The picture is redrawn below through GDI, at its own size.
            EnterGdiMode(pictureSize);
        } else if (m_directVideo.load() && !m_keepAspect.load() && !m_drawOnSurfaces.load()) {
            // Both slot locks are left first, because PresentSurface takes the main lock before a
            // slot lock, the same order as Present; taking main while holding a slot would reverse
            // that order.
            videoLock.Release();
            targetLock.Release();
            return PresentSurface(video, pictureSize);
        } else {
            if (GetDisplayAdapterInfo().IsIntelPresent()) {
                // On adapters where this check holds, the source rectangle loses two pixels on
                // each side.
                InflateRect(&source, -2, -2);
            }
            // Converted once, straight into the picture surface, with the strips around it in the
            // surface's key colour.
            if (inPlace && ConvertIntoSlot(target, destination, source, picture, pictureSize, area.cx,
                                           area.cy, m_colorKeys[target])) {
                return 1;
            }
            IDirectDrawSurface7* surface = m_surfaces[target];
            const DWORD key = m_colorKeys[target];
            // Left, top, right and bottom strips of the area outside the destination; their
            // corners overlap, which only fills them twice.
            const RECT strips[] = {
                {0, 0, destination.left, area.cy},
                {0, 0, area.cx, destination.top},
                {destination.right, 0, area.cx, area.cy},
                {0, destination.bottom, area.cx, area.cy},
            };
            for (const RECT& strip : strips) {
                ColorFill(surface, strip, key);
            }
            HRESULT hr = E_FAIL;
            // A picture kept in place is first blitted from its own memory. If that fails, it is
            // copied into the video surface after all and blitted from there.
            if (inPlace) {
                hr = platform::ddraw::BltFromYV12Picture(surface, &destination, picture, width, height,
                                                         &source);
            }
            if (FAILED(hr) && inPlace &&
                SUCCEEDED(m_surfaces[video]->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
                // The picture goes through the video surface after all.
                CopyYV12ToSurface(picture, width, height, static_cast<BYTE*>(desc.lpSurface), desc.lPitch,
                                  static_cast<LONG>(desc.dwHeight));
                m_surfaces[video]->Unlock(nullptr);
            }
            if (!inPlace || FAILED(hr)) {
                hr = surface->Blt(&destination, m_surfaces[video], &source, 0, nullptr);
            }
            // The scratch buffers belong to the GDI and RGB conversion paths, which this picture
            // did not need.
            if (SUCCEEDED(hr)) {
                std::lock_guard<std::mutex> scratch(m_scratchLock);
                MemFreeAndClear(&m_scaledPicture);
                MemFreeAndClear(&m_bgrPicture);
                return 1;
            }
            DirectDrawError(hr);
            EnterGdiMode(pictureSize);
        }
    }

    // The GDI path draws at the recorded source size unless the caller gave the picture's size.
    SIZE pictureSize = GetSourceSize();
    if (sizeGiven && (pictureSize.cx != pictureWidth || pictureSize.cy != pictureHeight)) {
        // The picture's own size stands; later pictures without a size take it as well.
        pictureSize = SIZE{pictureWidth, pictureHeight};
        SetSourceSize(pictureSize);
    }
    if (pictureSize.cx <= 0 || pictureSize.cy <= 0) {
        return 0;
    }
    RECT destination = {0, 0, 0, 0};
    RECT source = {0, 0, 0, 0};
    ComputeVideoRects(&destination, &source, region, pictureSize.cx, pictureSize.cy, area.cx, area.cy,
                      m_keepAspect.load(), TRUE, TRUE);
    return DrawVideoWithGDI(target, destination, source, picture, pictureSize, area.cx, area.cy);
}

// Places a picture given as three separate planes with their own strides, only by converting it
// straight into a 32-bit RGB target slot. Returns 1 when drawn and 0 in every other case, so the
// caller can fall back to CopyRawVideo.
int CDirectDrawRenderer::CopyRawVideoPlanes(int target, int video, const BYTE* const planes[3],
                                            const int strides[3], RECT* region, LONG pictureWidth,
                                            LONG pictureHeight)
{
    if (planes == nullptr || strides == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
        planes[2] == nullptr || !IsSlotIndex(target) || video < 0 || video >= kMaxSurfaces ||
        pictureWidth < 2 || pictureHeight < 2 || pictureWidth % 2 != 0 || pictureHeight % 2 != 0 ||
        strides[0] < pictureWidth || strides[1] < pictureWidth / 2 || strides[2] < pictureWidth / 2 ||
        m_gdiMode.load()) {
        return 0;
    }
    const bool directToWindow = m_directVideo.load() && !m_keepAspect.load() && !m_drawOnSurfaces.load();
    // The direct-to-window path needs the video surface filled, which this function does not do.
    if (directToWindow) {
        return 0;
    }
    SIZE area = GetBackBufferSize();
    CScopedLock targetLock(&m_slotLocks[target]);
    CScopedLock videoLock(&m_slotLocks[video]);
    // Unlike CopyRawVideo, the video surface is not made again here when it is too small.
    if (!m_surfaces[target] || !m_surfaces[video] || pictureWidth > m_surfaceSizes[video].cx ||
        pictureHeight > m_surfaceSizes[video].cy) {
        return 0;
    }
    area.cx = std::min(area.cx, m_surfaceSizes[target].cx);
    area.cy = std::min(area.cy, m_surfaceSizes[target].cy);
    RestoreIfLost(video);
    const SIZE pictureSize{pictureWidth, pictureHeight};
    RECT destination = {0, 0, 0, 0};
    RECT source = {0, 0, 0, 0};
    ComputeVideoRects(&destination, &source, region, pictureSize.cx, pictureSize.cy, area.cx, area.cy,
                      m_keepAspect.load(), FALSE, TRUE);
    if (IsEmpty(destination)) {
        return 0;
    }
    // The video surface must be one CopyRawVideo would convert from in place: YV12, holding the
    // picture.
    DDSURFACEDESC2 desc = {};
    desc.dwSize = sizeof(desc);
    // The video surface is locked only to read its format and size; its memory is not written.
    if (FAILED(m_surfaces[video]->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        return 0;
    }
    const bool usable = desc.lpSurface != nullptr && desc.ddpfPixelFormat.dwFourCC == kFormatYV12 &&
                        static_cast<LONG>(desc.dwWidth) >= pictureWidth &&
                        static_cast<LONG>(desc.dwHeight) >= pictureHeight;
    m_surfaces[video]->Unlock(nullptr);
    if (!usable) {
        return 0;
    }
    RestoreIfLost(target);
    if (GetDisplayAdapterInfo().IsIntelPresent()) {
        InflateRect(&source, -2, -2);
    }
    if (!ConvertPlanesIntoSlot(target, destination, source, planes, strides, pictureSize, area.cx, area.cy,
                               m_colorKeys[target])) {
        return 0;
    }
    // LockSlot already cleared the mark; it is cleared again after drawing in case anything set it
    // in between.
    m_keyOnly[target] = FALSE;
    return 1;
}

bool CDirectDrawRenderer::ConvertIntoSlot(int slot, const RECT& destination, const RECT& pictureRect,
                                          const BYTE* picture, SIZE pictureSize, LONG areaWidth,
                                          LONG areaHeight, DWORD border)
{
    if (picture == nullptr || pictureSize.cx < 2 || pictureSize.cy < 2) {
        return false;
    }
    // Splits a contiguous YV12 picture into its planes: V after the luma, U a quarter of the luma
    // size after V. For example, 640 x 480 gives V at 307200, U at 384000, and strides 640, 320
    // and 320.
    const size_t luma = static_cast<size_t>(pictureSize.cx) * static_cast<size_t>(pictureSize.cy);
    const BYTE* const planes[3] = {picture, picture + luma, picture + luma + luma / 4};
    const int strides[3] = {static_cast<int>(pictureSize.cx), static_cast<int>(pictureSize.cx / 2),
                            static_cast<int>(pictureSize.cx / 2)};
    return ConvertPlanesIntoSlot(slot, destination, pictureRect, planes, strides, pictureSize, areaWidth,
                                 areaHeight, border);
}

bool CDirectDrawRenderer::ConvertPlanesIntoSlot(int slot, const RECT& destination, const RECT& pictureRect,
                                                const BYTE* const planes[3], const int strides[3],
                                                SIZE pictureSize, LONG areaWidth, LONG areaHeight,
                                                DWORD border)
{
    const LONG targetWidth = Width(destination);
    const LONG targetHeight = Height(destination);
    // The scaled picture's chroma rows hold whole pairs of pixels only for an even width; an odd
    // last row takes the chroma of the row above it.
    if (targetWidth % 2 != 0 || targetHeight < 2 || IsEmpty(pictureRect)) {
        return false;
    }
    // The destination must lie wholly inside the area, or the writes below would leave it.
    if (!IsSlotIndex(slot) || destination.left < 0 || destination.top < 0 || destination.right > areaWidth ||
        destination.bottom > areaHeight) {
        return false;
    }
    // The slot lock is held from the size check to the unlock, so that the surface cannot be made
    // again at another size in between. An area that is the whole surface is written whole: its old
    // pixels are not needed.
    CScopedLock slotLock(&m_slotLocks[slot]);
    DWORD flags = DDLOCK_WAIT | DDLOCK_WRITEONLY;
    // When the area is the whole surface, every pixel is written below, so the old contents are
    // discarded.
    if (m_surfaceSizes[slot].cx == areaWidth && m_surfaceSizes[slot].cy == areaHeight) {
        flags |= DDLOCK_DISCARDCONTENTS;
    }
    DDSURFACEDESC2 desc = {};
    // Re-enters the slot lock already held above. UnlockSurface at the end leaves that inner
    // entry, and slotLock leaves the outer one.
    if (FAILED(LockSlot(slot, &desc, flags))) {
        return false;
    }
    const DDPIXELFORMAT& format = desc.ddpfPixelFormat;
    const LONG surfaceWidth = static_cast<LONG>(desc.dwWidth);
    const LONG surfaceHeight = static_cast<LONG>(desc.dwHeight);
    auto* memory = static_cast<BYTE*>(desc.lpSurface);
    bool drawn = false;
    // Only an uncompressed 32-bit RGB surface whose pitch and size cover the area is written; for
    // any other format the function unlocks and returns false.
    if (memory != nullptr && (format.dwFlags & DDPF_RGB) != 0 && (format.dwFlags & DDPF_FOURCC) == 0 &&
        format.dwRGBBitCount == 32 && desc.lPitch >= surfaceWidth * 4 && areaWidth <= surfaceWidth &&
        areaHeight <= surfaceHeight) {
        // The scratch lock covers the scaled picture from the moment it is made until its
        // conversion has read it.
        std::lock_guard<std::mutex> scratch(m_scratchLock);
        const BYTE* y = nullptr;
        const BYTE* u = nullptr;
        const BYTE* v = nullptr;
        int lumaPitch = 0;
        int uPitch = 0;
        int vPitch = 0;
        const bool pictureEven = pictureSize.cx % 2 == 0 && pictureSize.cy % 2 == 0;
        // Without scaling, and with the rectangle starting on even offsets, the chroma offsets
        // halve exactly. For example, left 10 and top 20 read chroma from column 5 of row 10.
        if (pictureEven && Width(pictureRect) == targetWidth && Height(pictureRect) == targetHeight &&
            pictureRect.left >= 0 && pictureRect.top >= 0 && pictureRect.left % 2 == 0 &&
            pictureRect.top % 2 == 0 && pictureRect.right <= pictureSize.cx &&
            pictureRect.bottom <= pictureSize.cy) {
            // Shown at its own size: converted from where it lies, without a scaled copy.
            lumaPitch = strides[0];
            y = planes[0] + static_cast<size_t>(pictureRect.top) * strides[0] + pictureRect.left;
            v = planes[1] + static_cast<size_t>(pictureRect.top / 2) * strides[1] + pictureRect.left / 2;
            u = planes[2] + static_cast<size_t>(pictureRect.top / 2) * strides[2] + pictureRect.left / 2;
            vPitch = strides[1];
            uPitch = strides[2];
        } else {
            RECT cut = pictureRect;
            // Room for a YV12 picture at the target size: the luma plus two quarter-size chroma
            // planes.
            MemEnsureSize(&m_scaledPicture, static_cast<size_t>(targetWidth) * targetHeight * 3 / 2, FALSE);
            if (m_scaledPicture != nullptr &&
                CropResizeYV12Planes(planes, strides, pictureSize.cx, pictureSize.cy, &cut, m_scaledPicture,
                                     targetWidth, targetHeight)) {
                // YV12: the V plane follows the luma, then the U plane.
                lumaPitch = targetWidth;
                uPitch = vPitch = targetWidth / 2;
                y = m_scaledPicture;
                v = y + static_cast<size_t>(targetWidth) * targetHeight;
                u = v + static_cast<size_t>(vPitch) * static_cast<size_t>(targetHeight / 2);
            }
        }
        if (y != nullptr) {
            // The BGR buffer is only used by the GDI drawing path, which this picture does not
            // take.
            MemFreeAndClear(&m_bgrPicture);
            const LONG pitch = desc.lPitch;
            // The rest of the area around the picture takes the border colour, as the letterboxed
            // drawing leaves it.
            const uint32_t fill = 0xFF000000u | (border & 0x00FFFFFFu);
            const RECT borders[] = {
                {0, 0, destination.left, areaHeight},
                {0, 0, areaWidth, destination.top},
                {destination.right, 0, areaWidth, areaHeight},
                {0, destination.bottom, areaWidth, areaHeight},
            };
            for (const RECT& strip : borders) {
                if (!IsEmpty(strip)) {
                    libyuv::ARGBRect(memory, pitch, strip.left, strip.top, Width(strip), Height(strip), fill);
                }
            }
            // Four bytes per pixel, starting at the destination's top-left corner.
            BYTE* out = memory + static_cast<ptrdiff_t>(destination.top) * pitch + destination.left * 4;
            const int chromaHeight = targetHeight / 2;
            // The rows converted together are those that have a chroma row for every pair. For
            // example, a target height of 7 gives 3 chroma rows and 6 paired rows, and row 6 is
            // converted alone with chroma row 2.
            const int pairedRows = chromaHeight * 2;
            libyuv::I420ToARGB(y, lumaPitch, u, uPitch, v, vPitch, out, pitch, targetWidth, pairedRows);
            if (pairedRows < targetHeight) {
                const size_t lastRow = static_cast<size_t>(chromaHeight - 1);
                libyuv::I420ToARGB(y + static_cast<size_t>(pairedRows) * lumaPitch, lumaPitch,
                                   u + lastRow * uPitch, uPitch, v + lastRow * vPitch, vPitch,
                                   out + static_cast<ptrdiff_t>(pairedRows) * pitch, pitch, targetWidth, 1);
            }
            drawn = true;
        }
    }
    // Once the lock succeeded, the surface is unlocked whether or not anything was drawn.
    UnlockSurface(slot, nullptr);
    return drawn;
}

// Converts the picture to 24-bit BGR, scaled down first when it is larger than the destination,
// and draws it letterboxed through the slot's device context. Returns 1 and sets GDI mode when
// drawn, and 0 otherwise.
int CDirectDrawRenderer::DrawVideoWithGDI(int slot, const RECT& destination, const RECT& source,
                                          const BYTE* picture, SIZE pictureSize, LONG areaWidth,
                                          LONG areaHeight)
{
    if (IsEmpty(destination) || IsEmpty(source)) {
        return 0;
    }
    // A picture scaled down is converted once, straight into the slot, where the device context
    // path would draw (a visible window).
    RECT topDown = source;
    // The source rectangle is flipped against the picture's height for the RGB conversion, which
    // works on top-down rows.
    FlipRectVertically(&topDown, pictureSize.cy);
    // Only when the picture is scaled down and the window is visible. The border is 0 here rather
    // than the slot's key colour.
    if (static_cast<int64_t>(Width(destination)) * Height(destination) <
            static_cast<int64_t>(Width(source)) * Height(source) &&
        m_window && IsWindow(m_window) && IsWindowVisible(m_window) &&
        ConvertIntoSlot(slot, destination, topDown, picture, pictureSize, areaWidth, areaHeight, 0)) {
        m_gdiMode = TRUE;
        return 1;
    }
    // Forced, because GDI drawing needs the DC even when drawing on surfaces is off. Holding the
    // DC also holds the slot lock.
    HDC dc = GetSurfaceDC(slot, TRUE);
    if (!dc) {
        return 0;
    }
    int result = 0;
    {
        std::lock_guard<std::mutex> scratch(m_scratchLock);
        // Back to top-down picture rows: the rows below are top row first and drawn mirrored.
        RECT pictureRect = source;
        FlipRectVertically(&pictureRect, pictureSize.cy);
        const LONG targetWidth = Width(destination);
        const LONG targetHeight = Height(destination);
        const BYTE* yuv = picture;
        LONG width = pictureSize.cx;
        LONG height = pictureSize.cy;
        RECT drawRect = pictureRect;
        bool ready = true;
        // Compares pixel counts in 64 bits so that large sizes cannot overflow the product.
        if (static_cast<int64_t>(targetWidth) * targetHeight <
            static_cast<int64_t>(Width(pictureRect)) * Height(pictureRect)) {
            // Scale down first: the colour conversion then runs over the window's pixels only.
            MemEnsureSize(&m_scaledPicture, static_cast<size_t>(targetWidth) * targetHeight * 3 / 2, FALSE);
            ready = m_scaledPicture != nullptr &&
                    CropResizeYV12(picture, pictureSize.cx, pictureSize.cy, &pictureRect, m_scaledPicture,
                                   targetWidth, targetHeight);
            yuv = m_scaledPicture;
            width = targetWidth;
            height = targetHeight;
            drawRect = RECT{0, 0, targetWidth, targetHeight};
        } else {
            // At full size the picture is converted from where it is, so the scaled buffer is not
            // needed.
            MemFreeAndClear(&m_scaledPicture);
        }
        const size_t bgrSize = static_cast<size_t>(width) * height * 3;
        if (ready) {
            MemEnsureSize(&m_bgrPicture, bgrSize, FALSE);
            ready = m_bgrPicture != nullptr;
        }
        if (ready) {
            // The whole picture, scaled or not, is converted; drawRect then picks the part that is
            // shown.
            ConvertYUV420ToBGR24(width, height, yuv, m_bgrPicture, FALSE);
            m_bitmapHeader = BITMAPINFOHEADER{};
            m_bitmapHeader.biSize = sizeof(BITMAPINFOHEADER);
            m_bitmapHeader.biWidth = width;
            // A positive height makes this a bottom-up DIB.
            m_bitmapHeader.biHeight = height;
            m_bitmapHeader.biPlanes = 1;
            m_bitmapHeader.biBitCount = 24;
            m_bitmapHeader.biCompression = BI_RGB;
            m_bitmapHeader.biSizeImage = static_cast<DWORD>(bgrSize);
            DrawDIBLetterboxed(dc, m_bgrPicture, &m_bitmapHeader, &destination, &drawRect, areaWidth,
                               areaHeight, FALSE, TRUE);
            m_gdiMode = TRUE;
            result = 1;
        }
    }
    // Also leaves the slot lock that GetSurfaceDC took, whether or not anything was drawn.
    ReleaseSurfaceDC(slot, dc);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Presenting

bool CDirectDrawRenderer::ClientRectOnScreen(RECT* rect)
{
    RECT client = {};
    if (!m_window || !GetClientRect(m_window, &client)) {
        return false;
    }
    POINT topLeft = {client.left, client.top};
    POINT bottomRight = {client.right, client.bottom};
    if (!ClientToScreen(m_window, &topLeft) || !ClientToScreen(m_window, &bottomRight)) {
        return false;
    }
    *rect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    // The primary of the chosen device starts at its monitor's top-left corner. For example, with
    // a monitor at screen x 1920 and a client area at screen x 2000, the rectangle starts at x 80.
    OffsetRect(rect, -m_monitorInfo.displayRect.left, -m_monitorInfo.displayRect.top);
    return true;
}

// Called with the main lock held and a device present. The slots are restored each under its own
// lock, and RestoreAllSurfaces then covers the primary and back buffer as well.
bool CDirectDrawRenderer::RestoreForPresent()
{
    CheckCooperativeLevel();
    for (int i = 0; i < m_surfaceCount.load(); ++i) {
        CScopedLock slot(&m_slotLocks[i]);
        RestoreIfLost(i);
    }
    HRESULT hr = m_directDraw->RestoreAllSurfaces();
    if (FAILED(hr)) {
        DirectDrawError(hr);
        return false;
    }
    return true;
}

bool CDirectDrawRenderer::ContributesToPicture(int index)
{
    CScopedLock slot(&m_slotLocks[index]);
    // A slot adds nothing when it is empty, holds video, or is transparent while holding only its
    // key.
    return m_surfaces[index] && !m_isVideo[index] && !(m_transparent[index] && m_keyOnly[index]);
}

int CDirectDrawRenderer::ComposeSurface(int index, IDirectDrawSurface7* target, const RECT& destination,
                                        const RECT& source)
{
    // Returns 1 in every case, even for skipped slots and failed blits; failures are only traced.
    if (index < 0 || index >= kMaxSurfaces) {
        return 1;
    }
    CScopedLock slot(&m_slotLocks[index]);
    IDirectDrawSurface7* surface = m_surfaces[index];
    if (!surface || m_isVideo[index] || (m_transparent[index] && m_keyOnly[index])) {
        return 1;
    }
    RECT dst = destination;
    RECT src = source;
    CDisplayAdapterInfo& adapters = GetDisplayAdapterInfo();
    // For this adapter and system combination, one column is cut from the right of both
    // rectangles.
    if (adapters.IsNvidiaPresent() && adapters.IsNewerWindows()) {
        dst.right -= 1;
        src.right -= 1;
    }
    HRESULT hr;
    // Blt stretches the source to the destination and respects the clipper. BltFast neither
    // stretches nor clips: the source is copied at its own size to the destination's top-left
    // corner.
    if (m_useClipper) {
        hr = target->Blt(&dst, surface, &src, DDBLT_WAIT | (m_transparent[index] ? DDBLT_KEYSRC : 0u),
                         nullptr);
    } else {
        hr = target->BltFast(static_cast<DWORD>(dst.left), static_cast<DWORD>(dst.top), surface, &src,
                             DDBLTFAST_WAIT | (m_transparent[index] ? DDBLTFAST_SRCCOLORKEY : 0u));
    }
    if (FAILED(hr)) {
        DirectDrawError(hr);
    }
    return 1;
}

int CDirectDrawRenderer::Present()
{
    // Returns 0 while suspended, without a device or surfaces, for an empty client area, or when
    // restoring fails; otherwise 1.
    if (m_suspended.load()) {
        return 0;
    }
    if (!m_gdiMode.load() && !m_keepAspect.load() && !m_drawOnSurfaces.load() && m_directVideo.load()) {
        // The picture went straight to the window when it was placed.
        return 1;
    }
    CScopedLock main(&m_mainLock);
    if (!m_directDraw || !m_primary || !m_backBuffer) {
        return 0;
    }
    RECT screen = {};
    if (!ClientRectOnScreen(&screen) || IsEmpty(screen)) {
        return 0;
    }
    if (!RestoreForPresent()) {
        return 0;
    }
    // The whole back buffer and the whole of each slot are shown: the window's picture is the
    // back buffer stretched over its client area.
    const RECT back = {0, 0, m_backBufferSize.cx, m_backBufferSize.cy};
    // The diagnostics are drawn into slot 0 before composing, so they appear in the presented
    // picture.
    if (GetDisplayAdapterInfo().ShowDiagnostics()) {
        DrawDiagnostics(back);
    }
    const int count = m_surfaceCount.load();
    // A slot's size is read under its own lock.
    auto slotRect = [this](int index) {
        CScopedLock slot(&m_slotLocks[index]);
        return RECT{0, 0, m_surfaceSizes[index].cx, m_surfaceSizes[index].cy};
    };
    // With a single slot, or with drawing on surfaces off, only slot 0 goes to the window,
    // straight onto the primary.
    if (count != 1 && m_drawOnSurfaces.load()) {
        // Slots that add nothing (video slots, overlays holding only their key) are left out. When a
        // single opaque slot remains, the composed picture is that slot itself: it goes to the window
        // in one blit, as the back buffer would.
        int contributors = 0;
        int only = -1;
        for (int i = 0; i < count; ++i) {
            if (ContributesToPicture(i)) {
                ++contributors;
                only = i;
            }
        }
        bool direct = false;
        if (contributors == 1) {
            CScopedLock slot(&m_slotLocks[only]);
            // A single contributing slot that uses its colour key still goes through the back
            // buffer, so its keyed pixels show the back buffer beneath.
            direct = !m_transparent[only];
        }
        if (direct) {
            ComposeSurface(only, m_primary, screen, slotRect(only));
        } else {
            // Every slot is stretched over the whole back buffer in index order, so higher slots
            // cover lower ones wherever they are not keyed out.
            for (int i = 0; i < count; ++i) {
                ComposeSurface(i, m_backBuffer, back, slotRect(i));
            }
            RECT source = back;
            // The back buffer is then stretched over the window's client area on the primary.
            HRESULT hr = m_primary->Blt(&screen, m_backBuffer, &source, DDBLT_WAIT, nullptr);
            if (FAILED(hr)) {
                DirectDrawError(hr);
                return 0;
            }
        }
    } else if (count >= 1) {
        ComposeSurface(0, m_primary, screen, slotRect(0));
    }
    return 1;
}

int CDirectDrawRenderer::PresentSurface(int index, SIZE pictureSize)
{
    // The main lock before the slot lock, in the same order as Present, which is why CopyRawVideo
    // leaves its slot locks before calling here.
    CScopedLock main(&m_mainLock);
    if (!m_directDraw || !m_primary || index < 0 || index >= kMaxSurfaces) {
        return 0;
    }
    RECT screen = {};
    if (!ClientRectOnScreen(&screen) || IsEmpty(screen)) {
        return 0;
    }
    if (!RestoreForPresent()) {
        return 0;
    }
    CScopedLock slot(&m_slotLocks[index]);
    if (!m_surfaces[index]) {
        return 0;
    }
    // The whole surface, or the part of it the picture fills.
    RECT source = {0, 0, m_surfaceSizes[index].cx, m_surfaceSizes[index].cy};
    // A picture smaller than the surface fills only its top-left corner. For example, a 704 x 480
    // picture on a 720 x 576 surface shows a 704 x 480 source.
    if (pictureSize.cx > 0 && pictureSize.cy > 0) {
        source.right = std::min(source.right, pictureSize.cx);
        source.bottom = std::min(source.bottom, pictureSize.cy);
    }
    HRESULT hr = m_primary->Blt(&screen, m_surfaces[index], &source, DDBLT_WAIT, nullptr);
    if (FAILED(hr)) {
        DirectDrawError(hr);
        return 0;
    }
    return 1;
}

void CDirectDrawRenderer::FormatDiagnostics(char* text, size_t size)
{
    const DWORD format = m_videoFormat.load();
    // GDI mode is named first; any format other than YV12 is reported under the same single name.
    const char* formatName = m_gdiMode.load() ? "GDI" : (format == kFormatYV12 ? "YV12" : "YUV2");
    // snprintf cuts the text to fit size and always ends it with a terminating zero.
    std::snprintf(text, size,
                  "User Surface Count: %d\nDevice Description: %s\nDriver: %s\nRaw Video Render Format: %s\n",
                  m_surfaceCount.load(), m_monitorInfo.description, m_monitorInfo.driverName, formatName);
}

void CDirectDrawRenderer::DrawDiagnostics(const RECT& rect)
{
    if (m_surfaceCount.load() < 1) {
        return;
    }
    // Drawn on slot 0 through its forced DC, which holds that slot's lock until ReleaseSurfaceDC
    // below.
    HDC dc = GetSurfaceDC(0, TRUE);
    if (!dc) {
        return;
    }
    char text[4 * CMonitorDeviceInfo::kTextLength];
    FormatDiagnostics(text, sizeof(text));
    // The DC's font, text colour and background mode are put back afterwards, so later GDI drawing
    // on the slot is not affected.
    HGDIOBJ oldFont = m_diagnosticFont ? SelectObject(dc, m_diagnosticFont) : nullptr;
    COLORREF oldColor = SetTextColor(dc, RGB(0, 0, 0));
    int oldMode = SetBkMode(dc, OPAQUE);
    RECT area = {rect.left + 16, rect.top + 32, rect.right, rect.bottom};
    DrawTextA(dc, text, -1, &area, DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_BOTTOM);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldColor);
    if (oldFont) {
        SelectObject(dc, oldFont);
    }
    ReleaseSurfaceDC(0, dc);
}
