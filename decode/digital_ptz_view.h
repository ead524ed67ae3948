// CDigitalPTZView: renders the digital pan, tilt and zoom views of a channel from its
// CDigitalPTZSettings: in display mode 0 a single view that may centre a fisheye disc, turn it about
// its centre and cut out a zoom window; in display mode 1 a quad view whose top-left quarter shows the
// whole (centred) picture and whose other quarters show three sub-views, each a zoomed part of the
// fisheye disc straightened with circle profile tables.
//
// Pictures are planar YV12: the Y plane (w x h), then V and U (w/2 x h/2 each). The view renders into
// buffers of its own; the sampling of turned and straightened views goes through mapping tables that
// are rebuilt only when the view's parameters or the picture size change.
//
// ApplySettings and Render take the view's own lock, so settings may change from another thread
// while a picture is rendered.
#pragma once

#include "decode/digital_ptz_settings.h"
#include "decode/video_frame_header.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDigitalPTZView {
public:
    CDigitalPTZView();
    virtual ~CDigitalPTZView();

    CDigitalPTZView(const CDigitalPTZView&) = delete;
    CDigitalPTZView& operator=(const CDigitalPTZView&) = delete;

    // Copies the view-related fields of the settings, with the picture size the views' pixel
    // offsets refer to (the record's last frame size; 0 x 0: the picture being rendered).
    void ApplySettings(const CDigitalPTZSettings& settings);

    // Renders the view of a YV12 picture. sourceHeader describes source (width, height, biSizeImage);
    // null reuses the header of the previous call. Returns the picture handed out and copies its
    // header into *outHeader (when not null): the view's own buffer, valid until the next Render or
    // ApplySettings, or in display modes other than 0 and 1 (and for a picture the view cannot use)
    // source itself with the source header. Display mode 1 sets *quad (when not null) to TRUE.
    // A failure while rendering hands out the last result again.
    const BYTE* Render(const VideoFrameHeader* sourceHeader, const BYTE* source, VideoFrameHeader* outHeader,
                       BOOL* quad);

    // The quad view's maximum output size; 0 x 0 for none.
    void SetMaxQuadSize(int width, int height);

    // --- Geometry, shared with the tests ---

    // The circle profile table: for i = 0..count-1 with c = count / 2 - i,
    // table[i] = scale * (radius - trunc(sqrt(radius^2 - c^2))) / 100, 0 when negative (and where
    // c^2 exceeds radius^2). table must hold count entries.
    static void BuildCircleProfile(int count, int radius, int scale, int* table);

    // The sampling form (0..4) of the panorama warp for a region (left a, top b, right c, bottom d)
    // of a width x height picture.
    static int ChoosePanoramaForm(int width, int height, int left, int top, int right, int bottom);

    // A point turned by angle degrees about the centre of a width x height picture (y grows
    // downward in the picture, the angle counts with y growing upward), coordinates truncated.
    static POINT RotatePoint(POINT point, int width, int height, int angle);

    // The limits of a bright fisheye disc (samples above 50) on a dark surround in a luma plane, found
    // by four scans inward from the picture's edges: the first column (row) holding a bright stretch
    // followed by at least height / 8 (width / 8) dark samples is the disc's edge, and the middle of
    // that stretch a centre line of the disc (centreY from the column scans, centreX from the row
    // scans). -1 for whatever was not found.
    struct DiscEdges {
        int left = -1, right = -1, top = -1, bottom = -1;
        int centreYLeft = -1, centreYRight = -1, centreXTop = -1, centreXBottom = -1;
    };
    static DiscEdges FindDiscEdges(const BYTE* luma, int width, int height);
    // The even shift (dx, dy) that brings the disc's centre to the centre of the picture; 0 for an
    // axis without enough edges.
    static POINT DiscShift(const DiscEdges& edges, int width, int height);

    // Turns each plane of a YV12 picture by angle degrees about its centre ((w - 1) / 2, (h - 1) / 2)
    // with linear interpolation: a destination sample at angle t (counted with y growing upward) is
    // taken from the source at angle t + angle, so the picture's content turns clockwise on screen
    // for a positive angle. The destination is cleared to Y 0 and chroma 128 first; with a rectangle
    // only the samples within it (right and bottom exclusive) are turned.
    static void RotatePicture(const BYTE* source, BYTE* destination, int width, int height, int angle,
                              const RECT* rect);

private:
    struct Picture;
    struct State;
    struct Frame;

    Frame CentreFisheye(const Frame& picture);
    Frame RenderSingle(const Frame& picture);
    Frame RenderQuad(const Frame& picture);

    CRITICAL_SECTION m_lock;
    std::unique_ptr<State> m_state;
};
