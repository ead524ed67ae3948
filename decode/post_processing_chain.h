// The fixed chain of picture steps between a decoder's YV12 picture and what a channel's frame
// decoder hands out: quadrant crop, scaling, field doubling, brightness/contrast/greyscale,
// motion-zone outlines, wide-image split, the digital PTZ view, face masking and the output format.
//
// The chain keeps its settings, the output header (a copy of the decoder's header taken at the start
// of each run, then describing the current picture) and the output buffer (a heap block, regrown but
// never shrunk between frames, freed when no step acted). It takes no lock of its own: the owner runs
// it under its lock.
//
// Output formats: 2 planar YV12; 1 24-bit BGR with the bottom row first; 3 24-bit BGR with the top row
// first. BGR rows are padded to a multiple of 4 bytes (device-independent bitmap rows), and
// biSizeImage is the padded row length times the height.
#pragma once

#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

#include <functional>
#include <memory>

class CMotionZonePainter;
class CDigitalPTZView;

inline constexpr int kOutputFormatBgrBottomUp = 1;
inline constexpr int kOutputFormatYV12 = 2;
inline constexpr int kOutputFormatBgrTopDown = 3;

inline constexpr int kMotionGridBytes = 396; // 22 x 18 cell levels
inline constexpr DWORD kMinimumPixelBudget = 5280;

class CPostProcessingChain {
public:
    CPostProcessingChain();
    virtual ~CPostProcessingChain();

    CPostProcessingChain(const CPostProcessingChain&) = delete;
    CPostProcessingChain& operator=(const CPostProcessingChain&) = delete;

    // Runs the chain on the decoder's picture (YV12 of decoderHeader's size). codecType is the
    // decoder's codec type (the quadrant crop acts for 2 and 10 only); fromSourceFrame skips the
    // digital PTZ view. Returns TRUE when a step acted and the result is in GetOutput() with
    // GetOutputHeader(); FALSE when no step acted (the output buffer is then freed and the decoder's
    // own picture stands) or the header is unusable.
    BOOL ProcessFrame(const BITMAPINFOHEADER* decoderHeader, const BYTE* decoderPixels, int codecType,
                      BOOL fromSourceFrame);

    // Whether the last run skipped the digital PTZ view (it came from a source-frame request).
    bool LastRunSkippedPtz() const { return m_lastRunSkippedPtz; }

    // The output buffer (null when the last run produced nothing) and its header.
    BYTE* GetOutput() const { return m_output; }
    const BITMAPINFOHEADER& GetOutputHeader() const { return m_outputHeader; }

    // Frees the output buffer, clears the output header and deletes the motion-zone painter.
    void Reset();
    void FreeOutput();

    // Settings. Each setter returns TRUE when the value changed (the picture must be made again).
    BOOL SetQuadrant(int quadrant);
    int GetQuadrant() const { return m_quadrant; }
    // A non-zero budget below 5280 pixels becomes 5280; returns the stored value.
    DWORD SetMaxOutputPixels(DWORD pixels);
    DWORD GetMaxOutputPixels() const { return m_maxOutputPixels; }
    BOOL SetOutputSize(int width, int height);
    void GetOutputSize(int* width, int* height) const;
    BOOL SetDeinterlaceMode(int mode);
    int GetDeinterlaceMode() const { return m_fieldMode; }
    BOOL SetImageAdjustEnabled(int enabled);
    int GetImageAdjustEnabled() const { return m_imageAdjust; }
    BOOL SetBrightness(int brightness);
    int GetBrightness() const { return m_brightness; }
    BOOL SetContrast(double contrast);
    double GetContrast() const { return m_contrast; }
    BOOL SetGrayscale(int greyscale);
    int GetGrayscale() const { return m_greyscale; }
    BOOL SetMotionZoneDisplay(int enabled, int threshold);
    int GetMotionZoneDisplay() const { return m_motionZones; }
    int GetMotionZoneThreshold() const { return m_motionThreshold; }
    BOOL SetWideImageSplit(int enabled);
    int GetWideImageSplit() const { return m_wideSplit; }
    BOOL SetDigitalPTZEnabled(int enabled);
    int GetDigitalPTZEnabled() const { return m_digitalPtz; }
    BOOL SetFaceMasking(int enabled);
    int GetFaceMasking() const { return m_faceMasking; }
    // 1, 2 or 3; any other value is refused (FALSE, nothing changes).
    BOOL SetOutputFormat(int format);
    int GetOutputFormat() const { return m_outputFormat; }

    // The 396-byte motion grid the outlines are drawn from; null zeroes it.
    void SetMotionGrid(const BYTE* grid);
    const BYTE* GetMotionGrid() const { return m_motionGrid; }

    // The size after the last wide-image split (0 x 0 before any).
    void GetSplitSize(int* width, int* height) const;
    // A picture more than 3 times wider than high.
    static bool IsWideImage(LONG width, LONG height);

    // The motion-zone painter while the outlines are on (null otherwise).
    CMotionZonePainter* GetMotionZonePainter() const { return m_painter.get(); }

    // The digital PTZ view the chain renders step 7 with.
    CDigitalPTZView& GetPtzView() { return *m_ptzView; }

    // The PTZ step's renderer: from the header and picture, a picture with its header, or null for
    // none. By default it is the view's Render; replaceable for callers that render elsewhere.
    using PtzRenderer = std::function<const BYTE*(const BITMAPINFOHEADER& header, const BYTE* pixels,
                                                  BITMAPINFOHEADER* outHeader)>;
    void SetPtzRenderer(PtzRenderer renderer);

private:
    // The current picture: the output buffer once a step wrote it, else the decoder's pixels.
    const BYTE* Current(const BYTE* decoderPixels) const;
    // Copies the decoder's picture into the output buffer unless a step already wrote it.
    void EnsureOutput(const BYTE* decoderPixels);
    BOOL CropQuadrant(const BYTE* decoderPixels, int codecType);
    BOOL ScaleFrame(const BYTE* decoderPixels);
    BOOL DoubleFields(const BYTE* decoderPixels);
    BOOL AdjustImage(const BYTE* decoderPixels);
    BOOL DrawMotionZones(const BYTE* decoderPixels);
    BOOL SplitWideImage(const BYTE* decoderPixels, const BITMAPINFOHEADER& decoderHeader);
    BOOL ApplyDigitalPTZ(const BYTE* decoderPixels);
    BOOL MaskFaces(const BYTE* decoderPixels);
    BOOL ConvertOutputFormat(const BYTE* decoderPixels);
    // A scratch block of at least size bytes for a step that changes the picture's size.
    BYTE* AcquireSpare(size_t size);
    // Installs the picture a size-changing step wrote (the spare block) as the output of width x
    // height (size bytes).
    void ReplaceOutput(BYTE* picture, LONG width, LONG height, DWORD size);

    BITMAPINFOHEADER m_outputHeader{};
    BYTE* m_output = nullptr;
    BYTE* m_spare = nullptr; // heap block the size-changing steps write into
    bool m_inOutput = false;
    bool m_lastRunSkippedPtz = false;

    int m_quadrant = 4;
    DWORD m_maxOutputPixels = 0;
    int m_outputWidth = 0;
    int m_outputHeight = 0;
    int m_fieldMode = 0;
    int m_imageAdjust = 0;
    int m_brightness = 0;
    double m_contrast = 1.0;
    int m_greyscale = 0;
    int m_motionZones = 0;
    int m_motionThreshold = -1;
    BYTE* m_motionGrid = nullptr; // heap block of kMotionGridBytes
    int m_wideSplit = 0;
    int m_splitWidth = 0;
    int m_splitHeight = 0;
    int m_digitalPtz = 0;
    int m_faceMasking = 0;
    int m_outputFormat = kOutputFormatYV12;

    std::unique_ptr<CMotionZonePainter> m_painter;
    std::unique_ptr<CDigitalPTZView> m_ptzView;
    PtzRenderer m_ptzRenderer;
};
