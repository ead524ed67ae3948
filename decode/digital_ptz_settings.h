// CDigitalPTZSettings: the per-channel state of the digital pan, tilt and zoom views: one zoomed and
// turned view of the picture (display mode 0) or a quad view of the picture and three sub-views of a
// 360-degree fisheye disc (display mode 1). The video source keeps one record per channel, steers it
// from mouse drags, wheel zoom and buttons, and hands it to the frame decoder, whose view engine
// (CDigitalPTZView) renders from it.
//
// The record also reads and writes its values as DWORDs under the recorder's or a client's channel
// key ("DigitalPTZ*" values, "QuadViewMode").
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <cstdint>

// Display modes.
inline constexpr int32_t kDigitalPTZModeSingle = 0;
inline constexpr int32_t kDigitalPTZModeQuad = 1;
inline constexpr int32_t kDigitalPTZModeOff = 3;

// Camera control types: 38 selects the straightened-strip quad view, 54 the panorama quad view and
// the panorama strip of the single view (54 also pans sub-views by percentages).
inline constexpr int32_t kPTZControlTypeNone = 0;
inline constexpr int32_t kPTZControlType37 = 37;
inline constexpr int32_t kPTZControlTypeStrip = 38;
inline constexpr int32_t kPTZControlTypePanorama = 54;

inline constexpr int kDigitalPTZPresetCount = 10;
inline constexpr int kDigitalPTZSubViewCount = 3;

// The six values of one view. Sub-views use only the first four.
struct DigitalPTZViewValues {
    int32_t angle = 0;           // degrees 0..359
    int32_t zoom = 100;          // percent; 100 = whole picture
    int32_t upDownOffset = 0;    // pixels (percent for control type 54 sub-views)
    int32_t leftRightOffset = 0; // pixels (percent for control type 54 sub-views)
    int32_t zoomWidth = 0;       // zoom x frame width / 100, rounded down to a multiple of 4
    int32_t zoomHeight = 0;      // likewise with the height
};

// A stored source view.
struct DigitalPTZPreset {
    int32_t angle = 0;
    int32_t zoom = 100;
    int32_t upDown = 0;
    int32_t leftRight = 0;
    int32_t zoomWidth = 0;
    int32_t zoomHeight = 0;
    int32_t enable = 0;
};

class CDigitalPTZSettings {
public:
    // Sub-view numbers as the quad view counts its panes.
    static constexpr int32_t kSubViewRightTop = 2;
    static constexpr int32_t kSubViewLeftDown = 3;
    static constexpr int32_t kSubViewRightDown = 4;

    CDigitalPTZSettings();
    virtual ~CDigitalPTZSettings();

    CDigitalPTZSettings(const CDigitalPTZSettings&) = default;
    CDigitalPTZSettings& operator=(const CDigitalPTZSettings&) = default;

    // The record itself, as handed to the frame decoder.
    const CDigitalPTZSettings& GetData() const { return *this; }
    CDigitalPTZSettings& GetData() { return *this; }

    int32_t GetDisplayMode() const { return m_displayMode; }
    void SetDisplayMode(int32_t mode) { m_displayMode = mode; }
    int32_t GetRotateEnable() const { return m_rotateEnable; }
    void SetRotateEnable(int32_t enable) { m_rotateEnable = enable; }

    // The sub-view with number 2..4; null for any other number.
    DigitalPTZViewValues* GetSubView(int32_t number);
    const DigitalPTZViewValues* GetSubView(int32_t number) const;

    // Mode 0: the source zoom; mode 1: the selected sub-view's zoom (100 when none of 2..4 is
    // selected); any other mode: 100.
    int32_t GetZoom() const;
    // Nothing when any size is 0 or negative. Mode 0: the source zoom and its zoom size (rounded down
    // to a multiple of 4); mode 1: the selected sub-view's zoom. Both clear the blank area.
    void SetZoom(int32_t zoom, int32_t frameWidth, int32_t frameHeight, int32_t windowWidth,
                 int32_t windowHeight);

    // Stores the pressed flag; the next SteerTo is then the first of a drag. A release in mode 0 at
    // zoom 100, after a drag that did not turn the view, turns the view toward the last pointer
    // position.
    void SetPointerPressed(BOOL pressed, int32_t frameWidth, int32_t frameHeight);

    // Steers the views from a pointer at (x, y) percent of the window showing a frameWidth x
    // frameHeight picture in a windowWidth x windowHeight window.
    void SteerTo(int32_t x, int32_t y, int32_t frameWidth, int32_t frameHeight, int32_t windowWidth,
                 int32_t windowHeight);

    // Presets 1..10 (other indexes do nothing). RecallPreset copies only an enabled preset back.
    void StorePreset(int index);
    void RecallPreset(int index);
    // Source view angle 0, zoom 100, offsets 0; sub-view angles 0, 120, 240, zoom 100, offsets 0.
    void ResetViews();
    // True when rendering would change the picture.
    BOOL IsViewActive() const;
    // When the old size is the last frame size: records the new size and scales the source view's
    // and every preset's offsets by new / old.
    void RescaleToSource(int32_t oldWidth, int32_t oldHeight, int32_t newWidth, int32_t newHeight);

    // "angle,upDown,leftRight,zoom,zoomWidth,zoomHeight" of the source view.
    CString FormatSourceView() const;
    // Reads that text back (values 7 and 8, when present, as the last frame width and height).
    // Nothing without a comma.
    void ParseSourceView(LPCSTR text);

    // Reads or writes every value as DWORD under the channel's key: for the recorder (recorder set)
    // "SOFTWARE\QRD Tech\Novik DVR\Channel%d\DigitalPTZ", for a client
    // "SOFTWARE\QRD Tech\Novik Client\DigitalPTZ\<server>\Channel%d" (%d = channelIndex + 1), each
    // followed by "\Playback" for the playback copy. False when the key cannot be opened.
    BOOL Load(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback);
    BOOL Save(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback) const;
    // "QuadViewMode" (default 0) under the same key.
    static DWORD ReadQuadViewMode(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback);
    static BOOL WriteQuadViewMode(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback,
                                  DWORD mode);
    // The key path Load and Save use.
    static CString GetKeyPath(int channelIndex, BOOL recorder, LPCSTR serverName, BOOL playback);

    // Limits of panning a view with zoom z and offset o within the picture and its blank area.
    BOOL AtLeftLimit(int32_t frameWidth, int32_t zoom, int32_t offset) const;
    BOOL AtRightLimit(int32_t frameWidth, int32_t zoom, int32_t offset) const;
    BOOL AtTopLimit(int32_t frameHeight, int32_t zoom, int32_t offset) const;
    BOOL AtBottomLimit(int32_t frameHeight, int32_t zoom, int32_t offset) const;

    // Whether a steering call at distance |x - centre| (centre 50, 25 or 75) acts; counts the call
    // in the shared throttle counter.
    BOOL Throttle(int32_t x, int32_t centre);

    // The record. Field order follows the footage files' and the registry's order of the values.
    DigitalPTZViewValues m_sourceView;
    DigitalPTZViewValues m_subViews[kDigitalPTZSubViewCount]; // 2 right-top, 3 left-down, 4 right-down
    int32_t m_displayMode = kDigitalPTZModeOff;
    int32_t m_rotateEnable = 0;
    int32_t m_blankAreaWidth = 0;
    int32_t m_blankAreaHeight = 0;
    int32_t m_centerlizeEnable = 1;
    int32_t m_cameraControlType = kPTZControlTypeNone;
    DigitalPTZPreset m_presets[kDigitalPTZPresetCount];
    int32_t m_lastPointerX = 0; // percent of the window
    int32_t m_lastPointerY = 0;
    int32_t m_pointerPressed = 1;
    int32_t m_rotatedByDrag = 1;
    int32_t m_selectedSubView = kSubViewRightTop;
    int32_t m_rotationStep = 10;
    int32_t m_verticalStep = 10;
    int32_t m_horizontalStep = 10;
    int32_t m_lastFrameWidth = 0;
    int32_t m_lastFrameHeight = 0;
    // Set by a press, cleared by the steering call that follows it.
    int32_t m_firstSteerPending = 1;
    // Steering calls counted by the throttle since it last acted.
    int32_t m_throttleCount = 1;

private:
    void SteerSingle(int32_t x, int32_t y, int32_t fw, int32_t fh, int32_t ww, int32_t wh);
    void SteerQuad(int32_t x, int32_t y, int32_t fw, int32_t fh, int32_t ww, int32_t wh);
};
