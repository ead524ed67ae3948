// DirectDraw 7 over memory surfaces: the device object, surfaces, the window clipper, colour keys,
// Blt/BltFast, GetDC through the drawing layer, and lost surfaces.
//
// Every surface lives in ordinary memory. RGB surfaces are 32 bits per pixel, X8R8G8B8 (a pixel is
// the DWORD 0x00RRGGBB; the top byte is unused and reads back as 0xFF), the layout of a
// Format_RGB32 QImage, so a GDI DC can draw into them. Video surfaces hold "YV12" (planar 4:2:0,
// the Y plane, then V, then U, the chroma planes at half the pitch) or "YUY2" (packed 4:2:2).
// A blit from a video surface to an RGB surface converts (BT.601, video range) and scales.
//
// The primary surface stands for the screen. A blit to it draws into the backing image of the
// window bound to its clipper (else the window given to SetCooperativeLevel), clipped to that
// window's client area; the destination rectangle is in screen coordinates. The window is then
// asked to repaint; only the GUI thread touches its widget. The primary cannot be locked and
// gives no DC. An unstretched, unkeyed blit of a whole RGB surface onto the whole window puts no
// pixels about: the window's image and the surface share memory until either is written again,
// and a surface rewritten whole (a blit or fill over all of it, a DDLOCK_DISCARDCONTENTS lock) then
// goes on in a second buffer, so the window shows only finished pictures and nothing is copied.
//
// Objects are reference counted: Release frees an object when its count reaches zero. A surface
// holds a reference on its clipper. Surfaces stay usable after their device object is released.
// All calls may be made from any thread.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/ui/display_devices.h" // EnumDisplayDevicesA, EnumDisplaySettingsA
#include "platform/ui/window_api.h"
#include "platform/win32/bitmap_types.h" // MAKEFOURCC
#include "platform/win32/win_types.h"

struct IUnknown;

typedef GUID IID;
typedef const IID& REFIID;

// The interface identifier DirectDrawCreateEx accepts.
extern const GUID IID_IDirectDraw7;

// ---------------------------------------------------------------------------------------------
// Result codes.

#define MAKE_DDHRESULT(code) static_cast<HRESULT>(0x88760000u | static_cast<DWORD>(code))

#define DD_OK S_OK
#define DD_FALSE S_FALSE

#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define DDERR_CLASSNOAGGREGATION static_cast<HRESULT>(0x80040110u)

#define DDERR_ALREADYINITIALIZED MAKE_DDHRESULT(5)
#define DDERR_CURRENTLYNOTAVAIL MAKE_DDHRESULT(40)
#define DDERR_EXCEPTION MAKE_DDHRESULT(55)
#define DDERR_INVALIDCAPS MAKE_DDHRESULT(100)
#define DDERR_INVALIDMODE MAKE_DDHRESULT(120)
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_LOCKEDSURFACES MAKE_DDHRESULT(160)
#define DDERR_NOCLIPLIST MAKE_DDHRESULT(205)
#define DDERR_NOCOOPERATIVELEVELSET MAKE_DDHRESULT(212)
#define DDERR_NOCOLORKEY MAKE_DDHRESULT(215)
#define DDERR_NOCOLORKEYHW MAKE_DDHRESULT(220)
#define DDERR_NODIRECTDRAWSUPPORT MAKE_DDHRESULT(222)
#define DDERR_NOEXCLUSIVEMODE MAKE_DDHRESULT(225)
#define DDERR_NOTFOUND MAKE_DDHRESULT(255)
#define DDERR_NOSTRETCHHW MAKE_DDHRESULT(310)
#define DDERR_OUTOFCAPS MAKE_DDHRESULT(360)
#define DDERR_OUTOFVIDEOMEMORY MAKE_DDHRESULT(380)
#define DDERR_COLORKEYNOTSET MAKE_DDHRESULT(400)
#define DDERR_SURFACEBUSY MAKE_DDHRESULT(430)
#define DDERR_CANTLOCKSURFACE MAKE_DDHRESULT(435)
#define DDERR_SURFACEISOBSCURED MAKE_DDHRESULT(440)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_TOOBIGHEIGHT MAKE_DDHRESULT(470)
#define DDERR_TOOBIGSIZE MAKE_DDHRESULT(480)
#define DDERR_TOOBIGWIDTH MAKE_DDHRESULT(490)
#define DDERR_UNSUPPORTEDFORMAT MAKE_DDHRESULT(510)
#define DDERR_WASSTILLDRAWING MAKE_DDHRESULT(540)
#define DDERR_INVALIDDIRECTDRAWGUID MAKE_DDHRESULT(561)
#define DDERR_DIRECTDRAWALREADYCREATED MAKE_DDHRESULT(562)
#define DDERR_NODIRECTDRAWHW MAKE_DDHRESULT(563)
#define DDERR_PRIMARYSURFACEALREADYEXISTS MAKE_DDHRESULT(564)
#define DDERR_CLIPPERISUSINGHWND MAKE_DDHRESULT(567)
#define DDERR_NOCLIPPERATTACHED MAKE_DDHRESULT(568)
#define DDERR_NOHWND MAKE_DDHRESULT(569)
#define DDERR_HWNDALREADYSET MAKE_DDHRESULT(571)
#define DDERR_BLTFASTCANTCLIP MAKE_DDHRESULT(574)
#define DDERR_NOBLTHW MAKE_DDHRESULT(575)
#define DDERR_EXCLUSIVEMODEALREADYSET MAKE_DDHRESULT(581)
#define DDERR_NOTLOCKED MAKE_DDHRESULT(584)
#define DDERR_CANTCREATEDC MAKE_DDHRESULT(585)
#define DDERR_NODC MAKE_DDHRESULT(586)
#define DDERR_WRONGMODE MAKE_DDHRESULT(587)
#define DDERR_UNSUPPORTEDMODE MAKE_DDHRESULT(590)
#define DDERR_INVALIDSURFACETYPE MAKE_DDHRESULT(592)
#define DDERR_DCALREADYCREATED MAKE_DDHRESULT(620)
#define DDERR_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)

// ---------------------------------------------------------------------------------------------
// Flags.

// SetCooperativeLevel. Only the normal (windowed) level exists here.
#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_ALLOWREBOOT 0x00000002u
#define DDSCL_NOWINDOWCHANGES 0x00000004u
#define DDSCL_NORMAL 0x00000008u
#define DDSCL_EXCLUSIVE 0x00000010u
#define DDSCL_MULTITHREADED 0x00000400u
#define DDSCL_FPUSETUP 0x00000800u
#define DDSCL_FPUPRESERVE 0x00001000u

// DDSURFACEDESC2::dwFlags: which fields are valid.
#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_LPSURFACE 0x00000800u
#define DDSD_PIXELFORMAT 0x00001000u
#define DDSD_CKDESTBLT 0x00004000u
#define DDSD_CKSRCBLT 0x00010000u

// DDSCAPS2::dwCaps.
#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_OVERLAY 0x00000080u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_LOCALVIDMEM 0x10000000u

// DDPIXELFORMAT::dwFlags.
#define DDPF_ALPHAPIXELS 0x00000001u
#define DDPF_FOURCC 0x00000004u
#define DDPF_RGB 0x00000040u
#define DDPF_YUV 0x00000200u

// Blt.
#define DDBLT_ASYNC 0x00000200u
#define DDBLT_COLORFILL 0x00000400u      // fill the destination with DDBLTFX::dwFillColor
#define DDBLT_DDFX 0x00000800u           // not available
#define DDBLT_KEYDEST 0x00002000u        // not available
#define DDBLT_KEYSRC 0x00008000u         // skip source pixels equal to the source's blit colour key
#define DDBLT_KEYSRCOVERRIDE 0x00010000u // the same with DDBLTFX::ddckSrcColorkey
#define DDBLT_ROP 0x00020000u            // not available
#define DDBLT_WAIT 0x01000000u
#define DDBLT_DONOTWAIT 0x08000000u

// BltFast.
#define DDBLTFAST_NOCOLORKEY 0x00000000u
#define DDBLTFAST_SRCCOLORKEY 0x00000001u
#define DDBLTFAST_DESTCOLORKEY 0x00000002u // not available
#define DDBLTFAST_WAIT 0x00000010u
#define DDBLTFAST_DONOTWAIT 0x00000020u

// Lock.
#define DDLOCK_SURFACEMEMORYPTR 0x00000000u
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_READONLY 0x00000010u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDLOCK_NOSYSLOCK 0x00000800u
#define DDLOCK_DISCARDCONTENTS 0x00002000u // the caller writes every pixel: the old ones may be gone
#define DDLOCK_DONOTWAIT 0x00004000u

// SetColorKey. Only the source blit key is used by blits; the others are refused.
#define DDCKEY_COLORSPACE 0x00000001u
#define DDCKEY_DESTBLT 0x00000002u
#define DDCKEY_DESTOVERLAY 0x00000004u
#define DDCKEY_SRCBLT 0x00000008u
#define DDCKEY_SRCOVERLAY 0x00000010u

// DirectDrawEnumerateExA.
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001u
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002u
#define DDENUM_NONDISPLAYDEVICES 0x00000004u

// ---------------------------------------------------------------------------------------------
// Records.

typedef struct _DDCOLORKEY {
    DWORD dwColorSpaceLowValue; // inclusive range, in the surface's pixel format
    DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

typedef struct _DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
} DDSCAPS2, *LPDDSCAPS2;

typedef struct _DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwYUVAlphaBitMask;
    };
} DDPIXELFORMAT, *LPDDPIXELFORMAT;

typedef struct _DDSURFACEDESC2 {
    DWORD dwSize; // sizeof(DDSURFACEDESC2), or the call fails with DDERR_INVALIDPARAMS
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    union {
        LONG lPitch; // bytes from one row of the (first) plane to the next
        DWORD dwLinearSize;
    };
    DWORD dwBackBufferCount;
    DWORD dwRefreshRate;
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    LPVOID lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;

typedef struct _DDBLTFX {
    DWORD dwSize; // sizeof(DDBLTFX)
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwFillColor; // DDBLT_COLORFILL: in the destination's pixel format
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey; // DDBLT_KEYSRCOVERRIDE
} DDBLTFX, *LPDDBLTFX;

// ---------------------------------------------------------------------------------------------
// Interfaces.

struct IDirectDrawClipper;
struct IDirectDrawSurface7;
struct IDirectDraw7;
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;
typedef IDirectDraw7* LPDIRECTDRAW7;

struct IDirectDrawClipper {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Binds the clipper to a window (null unbinds): blits to a primary surface holding this
    // clipper land in that window's client area. flags must be 0; a handle that is not a window
    // gives DDERR_INVALIDPARAMS.
    virtual HRESULT SetHWnd(DWORD flags, HWND hwnd) = 0;
    virtual HRESULT GetHWnd(HWND* hwnd) = 0;

protected:
    ~IDirectDrawClipper() = default;
};

struct IDirectDrawSurface7 {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Attaches a clipper (null detaches); the surface keeps a reference on it.
    virtual HRESULT SetClipper(LPDIRECTDRAWCLIPPER clipper) = 0;
    // Copies (stretching when the rectangles differ in size) source to destination. Null
    // rectangles mean the whole surface. With DDBLT_COLORFILL the source is ignored and the
    // destination rectangle is filled with fx->dwFillColor (RGB surfaces only). DDBLT_KEYSRC and
    // DDBLT_KEYSRCOVERRIDE leave destination pixels alone where the source pixel lies in the key
    // range (RGB sources only; stretched keyed blits sample the nearest pixel). Rectangles outside
    // a surface give DDERR_INVALIDRECT, except on the primary, which clips to its window.
    virtual HRESULT Blt(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags,
                        LPDDBLTFX fx) = 0;
    // Unstretched copy of the source rectangle to (x, y); DDBLTFAST_SRCCOLORKEY skips key pixels.
    // A destination with a clipper gives DDERR_BLTFASTCANTCLIP.
    virtual HRESULT BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect,
                            DWORD transaction) = 0;
    // Gives the memory of the surface (rect's top-left corner, or the whole surface) and fills the
    // description: size, pitch, pixel format, caps. Until Unlock the surface refuses blits, DCs
    // and other locks (DDERR_SURFACEBUSY). desc->dwSize must be sizeof(DDSURFACEDESC2).
    // DDLOCK_READONLY: the caller only reads. DDLOCK_DISCARDCONTENTS on the whole surface: the
    // caller writes every pixel, and the memory given may hold other pixels than the surface had.
    virtual HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) = 0;
    virtual HRESULT Unlock(LPRECT rect) = 0;
    // A GDI DC drawing into an RGB surface; ReleaseDC gives it back. One at a time.
    virtual HRESULT GetDC(HDC* hdc) = 0;
    virtual HRESULT ReleaseDC(HDC hdc) = 0;
    // DDCKEY_SRCBLT, with or without DDCKEY_COLORSPACE (a range); a null key removes it.
    virtual HRESULT SetColorKey(DWORD flags, LPDDCOLORKEY key) = 0;
    virtual HRESULT GetColorKey(DWORD flags, LPDDCOLORKEY key) = 0;
    virtual HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) = 0;
    // DD_OK, or DDERR_SURFACELOST while the surface is lost. Blt, BltFast, Lock and GetDC on a
    // lost surface (as destination or source) give DDERR_SURFACELOST.
    virtual HRESULT IsLost() = 0;
    // Clears the lost state (the contents are kept). DDERR_WRONGMODE when the display changed
    // since the device object was created: a new device object is needed then.
    virtual HRESULT Restore() = 0;

protected:
    ~IDirectDrawSurface7() = default;
};

struct IDirectDraw7 {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // DDSCL_NORMAL (DDSCL_MULTITHREADED and the FPU flags are accepted); the exclusive and
    // full-screen levels give DDERR_UNSUPPORTED. hwnd may be null; otherwise it must be a window.
    virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
    // A primary surface (caps DDSCAPS_PRIMARYSURFACE, no size; one per device object at a time),
    // or an off-screen surface (DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, optional DDSD_PIXELFORMAT
    // with DDPF_FOURCC "YV12"/"YUY2" or DDPF_RGB 32 bits). Needs SetCooperativeLevel first.
    virtual HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) = 0;
    virtual HRESULT CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) = 0;
    // DD_OK, or DDERR_WRONGMODE once the display changed after this object was created.
    virtual HRESULT TestCooperativeLevel() = 0;
    // Restores every lost surface made by this object (DDERR_WRONGMODE as for Restore).
    virtual HRESULT RestoreAllSurfaces() = 0;

protected:
    ~IDirectDraw7() = default;
};

// ---------------------------------------------------------------------------------------------
// Entry points.

// guid: null for the default device, or a GUID given by DirectDrawEnumerateExA
// (DDERR_INVALIDDIRECTDRAWGUID otherwise). iid must be IID_IDirectDraw7. *object receives an
// IDirectDraw7*.
HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* object, REFIID iid, IUnknown* outer);

// Called for the default device (null GUID, null monitor), then, with
// DDENUM_ATTACHEDSECONDARYDEVICES, once per screen (its GUID, its name, "\\.\DISPLAYn", its
// monitor). Returning FALSE stops the walk.
typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(GUID* guid, LPSTR description, LPSTR driverName, LPVOID context,
                                          HMONITOR monitor);
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
#define DirectDrawEnumerateEx DirectDrawEnumerateExA

namespace platform::ddraw {

// Blt(destRect, source, sourceRect, DDBLT_WAIT) from a YV12 video surface holding the picture,
// with the picture read where it is instead: width x height (both even) YV12 bytes in the
// caller's memory (the Y rows, then the V plane, then the U plane, rows without gaps). The target
// is an RGB surface or the primary; the same pixels as the blit from the surface. E_INVALIDARG
// for an odd or empty size, a null picture or target, or a source rectangle outside the picture.
HRESULT BltFromYV12Picture(IDirectDrawSurface7* target, LPRECT destRect, const BYTE* picture, int width,
                           int height, LPRECT sourceRect);

} // namespace platform::ddraw

// ---------------------------------------------------------------------------------------------
// Hooks for tests and for the display watch.

namespace platform::ddraw {

// Marks every existing surface lost, as when the system took the video memory away.
void LoseAllSurfaces();
// The display configuration changed: every surface is lost, and device objects created before
// now answer DDERR_WRONGMODE from TestCooperativeLevel, Restore and RestoreAllSurfaces. Screen
// changes Qt reports call this by themselves.
void NotifyDisplayChange();
// Makes CreateSurface of a FOURCC surface of that format fail with hr (DD_OK removes it), to
// imitate a device without that format (DDERR_INVALIDPIXELFORMAT) or out of video memory
// (DDERR_OUTOFVIDEOMEMORY).
void SetVideoSurfaceFailure(DWORD fourCC, HRESULT hr);
// False makes DirectDrawCreateEx fail with DDERR_NODIRECTDRAWHW (a system without DirectDraw).
void SetDirectDrawAvailable(bool available);
// Clears the failures above and makes DirectDraw available again.
void ResetTestHooks();

} // namespace platform::ddraw
