// The video renderer of one window: up to five surface slots that a feed's video source fills
// (the picture surface, the video surface holding the decoded YUV picture, the colour-keyed
// overlay), composed in a back buffer and put into the window through the primary surface and its
// clipper.
//
// A picture reaches the window one of two ways. With a video surface the planar 4:2:0 picture is
// copied into it and one stretching blit converts and scales it into the picture surface; a YV12
// picture of even size skips the copy and is scaled in YUV and converted once, straight into the
// picture surface's memory (the bars in the surface's key colour). Without one (no video surface,
// a refused or failed copy or blit, too large a picture), the renderer is in GDI mode: a picture
// scaled down for the window is scaled and converted the same way; others are converted to 24-bit
// BGR and stretched with GDI into the picture surface. Either way the picture is converted and
// scaled once per frame; Present only composes finished surfaces, and the window's widget only
// paints the image Present left in the window's backing image. When the picture surface is the only
// opaque slot, Present puts it into the window without a copy: the window's image and the surface
// share memory, and the next frame is written into the surface's second buffer (platform/ddraw),
// so a paint shows only finished frames.
//
// Locks: the main lock guards the device object, the primary surface, the back buffer and their
// sizes; one lock per slot guards the slot's surface; the size lock guards the source size and the
// slot count. The main lock is taken before slot locks; CopyRawVideo takes the target slot's lock
// before the video slot's. GetSurfaceDC and LockSurface return with the slot lock held, and their
// partners leave it. All locks may be entered again by the thread that holds them.
#pragma once

// The bitmap records first: they define the FOURCC helper that the DirectDraw header also offers.
#include "platform/win32/bitmap_types.h"

#include "decode/display_adapter_info.h"
#include "platform/ddraw/ddraw.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <atomic>
#include <mutex>

class CDirectDrawRenderer {
public:
    static constexpr int kMaxSurfaces = 5;
    static constexpr LONG kMaxVideoSurfaceSize = 2048;
    static constexpr DWORD kFormatYV12 = MAKEFOURCC('Y', 'V', '1', '2');
    static constexpr DWORD kFormatYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

    CDirectDrawRenderer();
    virtual ~CDirectDrawRenderer();

    CDirectDrawRenderer(const CDirectDrawRenderer&) = delete;
    CDirectDrawRenderer& operator=(const CDirectDrawRenderer&) = delete;

    // Creates the device object, the primary surface with the window's clipper and the back buffer
    // of the given size (a size below 1 is taken from the window's client rectangle, 88 x 60 when
    // that is empty). On failure everything made so far is released and the HRESULT returned.
    HRESULT Create(HWND window, SIZE size, BOOL useMonitor = FALSE);
    HRESULT Create(HWND window, int width, int height, BOOL useMonitor = FALSE);

    // Re-creates the primary surface and the back buffer at the size: 0 for a zero size or no
    // device, -1 on failure, 1 on success.
    int ResizeBackBuffer(SIZE size);
    int ResizeBackBuffer(int width, int height);

    // Creates a surface in the next free slot (a size below 1 is taken from the window's client
    // rectangle): the slot index, or -1. A video surface is refused (-1, its size becomes the source
    // size) when it is larger than 2048 in either direction or NVIDIA adapters are avoided.
    int AddSurface(SIZE size, BOOL isVideo);
    int AddSurface(int width, int height, BOOL isVideo);
    // Re-creates a slot at a new size; index -1 only records the source size. The new surface's
    // index, -1 when none was made or the arguments are refused.
    int ResizeSurface(int index, SIZE size, BOOL isVideo);
    int ResizeSurface(int index, int width, int height, BOOL isVideo);
    void RemoveSurface(int index);

    // Places one decoded YV12 picture into the target slot, through the video slot (or with GDI
    // when video is -1, the renderer is in GDI mode or the video slot is empty). region is a zoom
    // region in window coordinates. 1 when placed.
    // With pictureWidth and pictureHeight given, the picture is placed at that size: on the video
    // path a smaller picture fills the top-left corner of the video surface and only that part is
    // shown, a larger one first gets a video surface of its size (GDI draws it when the device
    // refuses one); on the GDI path the size becomes the source size. Without them the picture is
    // taken to be the video surface's size, or the source size on the GDI path.
    int CopyRawVideo(int target, int video, const BYTE* picture, RECT* region, LONG pictureWidth = 0,
                     LONG pictureHeight = 0);
    // The picture of CopyRawVideo given plane by plane (Y, V, U, each with its own row stride, even
    // sizes), placed only on the path that converts it straight into the picture surface (a YV12
    // video surface that holds it, not shown straight to the window). 0 and nothing drawn when the
    // picture would take another path: the caller then hands the gapless picture to CopyRawVideo.
    int CopyRawVideoPlanes(int target, int video, const BYTE* const planes[3], const int strides[3],
                           RECT* region, LONG pictureWidth, LONG pictureHeight);

    // The slot's DC with the slot lock held; null (and no lock) when the window is gone or hidden,
    // when drawing on surfaces is off and force is 0, or on failure.
    HDC GetSurfaceDC(int index, BOOL force = FALSE);
    // Gives the DC back and leaves the slot lock. E_FAIL for a refused index or a null DC.
    HRESULT ReleaseSurfaceDC(int index, HDC dc);

    // Locks the slot's surface memory into desc (desc->dwSize is set here), keeping the slot lock
    // on success. A failure HRESULT (E_FAIL for a refused index) otherwise.
    HRESULT LockSurface(int index, DDSURFACEDESC2* desc, RECT* rect = nullptr);
    HRESULT UnlockSurface(int index, RECT* rect = nullptr);
    void LockAllSurfaces();
    void UnlockAllSurfaces();

    // Composes the slots and shows the window's picture: 1 on success, 0 when suspended or failed.
    int Present();
    // Fills a non-video slot with its colour key.
    HRESULT ClearSurface(int index);
    // Records the key (0x00RRGGBB, the surfaces' pixel format) and sets it as the surface's source
    // blit colour key.
    HRESULT SetSurfaceColorKey(int index, DWORD color);
    BOOL SetSurfaceTransparent(int index, BOOL transparent);

    SIZE GetBackBufferSize();
    void GetBackBufferSize(int* width, int* height);
    // A slot without a surface reports the source size.
    SIZE GetSurfaceSize(int index);
    SIZE GetSourceSize();
    void SetSourceSize(SIZE size);
    void SetSourceSize(int width, int height);
    int GetSurfaceCount() const { return m_surfaceCount.load(); }

    // TRUE once after a lost surface was restored.
    BOOL WasSurfaceRestored();
    BOOL IsModeChanged();
    // 0 in GDI mode, else the video surface's FOURCC.
    DWORD GetVideoFormat() const;
    BOOL IsGdiMode() const { return m_gdiMode.load(); }

    void SetKeepAspect(BOOL on) { m_keepAspect = on ? TRUE : FALSE; }
    BOOL GetKeepAspect() const { return m_keepAspect.load(); }
    void SetDrawOnSurfaces(BOOL on) { m_drawOnSurfaces = on ? TRUE : FALSE; }
    BOOL GetDrawOnSurfaces() const { return m_drawOnSurfaces.load(); }
    void SetSuspended(BOOL on) { m_suspended = on ? TRUE : FALSE; }
    BOOL GetSuspended() const { return m_suspended.load(); }

    const char* GetDeviceDescription() const { return m_monitorInfo.description; }
    const char* GetDriverName() const { return m_monitorInfo.driverName; }

    // The diagnostics text as DrawDiagnostics draws it.
    void FormatDiagnostics(char* text, size_t size);

    // "DirectDrawError: " + the name of the code + "\n", handed to DirectDrawTrace.
    static void DirectDrawError(HRESULT hr);
    // hr, after DirectDrawError when it is a failure.
    static HRESULT ReportedResult(HRESULT hr);
    // The DDERR_ name of a code ("DD_OK", or "Unknown Error" for a code without one).
    static const char* DirectDrawErrorName(HRESULT hr);

private:
    HRESULT CreateDevice(HWND window, SIZE size, BOOL useMonitor);
    HRESULT CreateBackBuffer(SIZE size);
    HRESULT AttachClipper();
    void ReleaseAll();
    void ReleasePrimaryAndBackBuffer();
    int CreateSurfaceInSlot(int index, SIZE size, BOOL isVideo, BOOL allowYV12);
    bool IsSlotIndex(int index) const { return index >= 0 && index < m_surfaceCount.load(); }
    HRESULT RestoreIfLost(int index);
    void CheckCooperativeLevel();
    bool RestoreForPresent();
    bool ClientRectOnScreen(RECT* rect);
    HRESULT ColorFill(IDirectDrawSurface7* surface, const RECT& rect, DWORD color);
    int ComposeSurface(int index, IDirectDrawSurface7* target, const RECT& destination, const RECT& source);
    bool ContributesToPicture(int index);
    // Blits the slot's surface to the window: the whole surface, or its top-left pictureSize part.
    int PresentSurface(int index, SIZE pictureSize = SIZE{0, 0});
    int DrawVideoWithGDI(int slot, const RECT& destination, const RECT& source, const BYTE* picture,
                         SIZE pictureSize, LONG areaWidth, LONG areaHeight);
    // The pictureRect part of the picture (top-down rows) scaled to the destination and converted
    // once, straight into the slot's 32-bit memory; the rest of the area takes the border colour
    // (0x00RRGGBB). A picture shown at its own size is converted from where it lies. An area that
    // is the whole surface is written without reading the surface's old pixels. False (nothing
    // drawn) for an odd destination width, a destination outside the area, or a slot that cannot
    // be locked as 32-bit pixels.
    bool ConvertIntoSlot(int slot, const RECT& destination, const RECT& pictureRect, const BYTE* picture,
                         SIZE pictureSize, LONG areaWidth, LONG areaHeight, DWORD border);
    // The same for a picture given plane by plane (Y, V, U, each with its own row stride).
    bool ConvertPlanesIntoSlot(int slot, const RECT& destination, const RECT& pictureRect,
                               const BYTE* const planes[3], const int strides[3], SIZE pictureSize,
                               LONG areaWidth, LONG areaHeight, DWORD border);
    HRESULT LockSlot(int index, DDSURFACEDESC2* desc, DWORD flags, RECT* rect = nullptr);
    void DrawDiagnostics(const RECT& rect);
    void EnterGdiMode(SIZE pictureSize);
    SIZE ClientSizeOr(SIZE size, LONG fallbackWidth, LONG fallbackHeight);

    IDirectDraw7* m_directDraw = nullptr;
    IDirectDrawSurface7* m_primary = nullptr;
    IDirectDrawSurface7* m_backBuffer = nullptr;
    IDirectDrawSurface7* m_surfaces[kMaxSurfaces] = {};
    IDirectDrawClipper* m_clipper = nullptr;
    SIZE m_surfaceSizes[kMaxSurfaces] = {};
    SIZE m_backBufferSize = {0, 0};
    SIZE m_sourceSize = {0, 0};
    BOOL m_isVideo[kMaxSurfaces] = {};
    BOOL m_transparent[kMaxSurfaces] = {};
    DWORD m_colorKeys[kMaxSurfaces] = {};
    // Per slot: the surface holds nothing but its colour key (cleared and not handed out since), so
    // composing it with its key changes nothing and Present leaves it out.
    BOOL m_keyOnly[kMaxSurfaces] = {};
    CRITICAL_SECTION m_mainLock;
    CRITICAL_SECTION m_slotLocks[kMaxSurfaces];
    CRITICAL_SECTION m_sizeLock;
    std::atomic<int> m_surfaceCount{0};
    std::mutex m_addLock; // serialises AddSurface
    HWND m_window = nullptr;
    HFONT m_diagnosticFont = nullptr;
    std::atomic<DWORD> m_videoFormat{0};
    // GDI scratch blocks (heap blocks kept between frames); m_scratchLock guards them and the header.
    std::mutex m_scratchLock;
    BYTE* m_scaledPicture = nullptr;
    BYTE* m_bgrPicture = nullptr;
    BITMAPINFOHEADER m_bitmapHeader = {};
    BOOL m_useMonitor = FALSE;
    std::atomic<BOOL> m_modeChanged{TRUE};
    std::atomic<BOOL> m_gdiMode{FALSE};
    std::atomic<BOOL> m_keepAspect{TRUE};
    std::atomic<BOOL> m_drawOnSurfaces{TRUE};
    std::atomic<BOOL> m_directVideo{TRUE};
    HANDLE m_restoredEvent = nullptr;
    BOOL m_useClipper = TRUE;
    std::atomic<BOOL> m_suspended{FALSE};
    CMonitorDeviceInfo m_monitorInfo;
};

// Where the renderer's error texts go: discarded.
void DirectDrawTrace(const char* text);

// Appends text to the file at path (opened in mode "ab+"). Kept for diagnosing the renderer by
// hand; nothing calls it.
BOOL AppendTextToFile(const char* path, const char* text);
