// A recorder channel for the segmentation tests: the test channel's analytics key with the given
// settings, a frame pair and the recorder context over it. Frames are pushed through the frame pair
// and each analysed frame starts with the context's BeginFrame, 100 ms of frame time apart.
#pragma once

#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_image.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace reelo::test {

class VASegmentRig {
public:
    static constexpr int kChannel = -1;
    static constexpr LONGLONG kStartTime = 132000000000000000LL;
    static constexpr LONGLONG kFrameStep = 1000000; // 100 ms: 10 frames a second

    // The key gets "Predefine" 0, "KernelResolution" 1 (frames up to 704 x 480 analysed as they
    // are), "Threshold" 15 and "LightChangeThreshold" 0, then the given values. The context is
    // made over a first flat picture of luma 64.
    VASegmentRig(int width, int height, std::initializer_list<std::pair<const char*, DWORD>> values = {});
    ~VASegmentRig();

    // The next frame into the frame pair (no BeginFrame).
    void Push(const std::vector<BYTE>& picture);
    void Push(const std::vector<BYTE>& picture, int width, int height);
    // Push, then BeginFrame at the next frame time.
    void Next(const std::vector<BYTE>& picture);

    CVAContext* Context() const { return m_context.get(); }
    CVAFramePair& Pair() { return m_pair; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    LONGLONG Time() const { return m_time; }
    std::vector<BYTE> Flat(BYTE luma = 64) const;

private:
    int m_width;
    int m_height;
    LONGLONG m_time = kStartTime;
    CVAFramePair m_pair;
    std::unique_ptr<CVAContext> m_context;
};

// The number of non-zero bytes among the first width x height bytes of a picture (0 without one).
int CountSet(const CVAImage* image);
// The number of pixels where the mask's "set" differs from being inside the box (left, top inside;
// right, bottom outside).
int CountMismatchWithBox(const CVAImage* mask, const RECT& box);

} // namespace reelo::test
