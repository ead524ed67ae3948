// Feeds arbitrary bytes to the recorder-side analysis of a channel: a picture size, a segmentation
// method and the channel's thresholds taken from the first bytes, then a short sequence of YV12
// pictures made of the rest, each analysed by the segmenter of the method and turned into objects
// by the detector stage (blob extraction, or density peaks in block mode). Sizes are bounded (at most
// 256 x 192, six pictures), so every input takes bounded time and memory.
//
// Input: width code, height code, method, threshold, light-change threshold, picture count, flags,
// then picture bytes (repeated when the input is shorter than the pictures).
#include "analytics/detect/va_depth_head_segmenter.h"
#include "analytics/detect/va_detector_selector.h"
#include "analytics/detect/va_segmenter.h"
#include "analytics/detect/va_segmenter_factory.h"
#include "analytics/detect/va_segmenters.h"
#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object_set.h"
#include "core/registry_key.h"
#include "core/shared_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 7;
constexpr int kMaxPictures = 6;

void WriteChannelSettings(int method, int threshold, int lightChange)
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(-1).GetString());
    key.DeleteAllValues();
    key.WriteDWord("Predefine", 0);
    key.WriteDWord("SegmentationMethod", static_cast<DWORD>(method));
    key.WriteDWord("Threshold", static_cast<DWORD>(threshold));
    key.WriteDWord("LightChangeThreshold", static_cast<DWORD>(lightChange));
}

// A shared YV12 picture of width x height whose bytes come from source, from offset on (cycled;
// zeros when empty). The caller owns the reference.
CSharedImage* MakePicture(const uint8_t* source, size_t length, size_t offset, int width, int height)
{
    const size_t size = static_cast<size_t>(width) * height * 3 / 2;
    CSharedImage* holder = nullptr;
    CSharedImage* image = AcquireSharedImage(holder, size, nullptr);
    if (image == nullptr || image->GetBits() == nullptr) {
        ReleaseSharedImage(holder);
        return nullptr;
    }
    BYTE* bits = image->GetBits();
    for (size_t i = 0; i < size; ++i) {
        bits[i] = length > 0 ? source[(offset + i) % length] : 0;
    }
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 12;
    header.biSizeImage = static_cast<DWORD>(size);
    image->SetHeader(&header);
    return holder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes) {
        return 0;
    }
    const int width = 8 + (data[0] % 63) * 4;  // 8 .. 256
    const int height = 8 + (data[1] % 47) * 4; // 8 .. 192
    const int method = data[2] % 10;
    const int threshold = data[3];
    const int lightChange = data[4] % 101;
    const int pictures = 1 + data[5] % kMaxPictures;
    const int flags = data[6];
    const uint8_t* rest = data + kHeaderBytes;
    const size_t restLength = size - kHeaderBytes;

    WriteChannelSettings(method, threshold, lightChange);
    const size_t pictureBytes = static_cast<size_t>(width) * height * 3 / 2;
    // The frame pair takes its analysis size from its first picture, and the context from the pair.
    CVAFramePair pair;
    CSharedImage* first = MakePicture(rest, restLength, 0, width, height);
    if (first == nullptr) {
        return 0;
    }
    pair.SetFrame(-1, first);
    CVAContext context(-1, &pair, nullptr);
    std::unique_ptr<CVASegmenter> segmenter = CreateSegmenter(&context, method);
    CVADetectorSelector selector(&context);
    selector.SetSegmenter(segmenter.get());
    context.m_displayFlags.debugPicture = (flags & 1) != 0 ? 3 : 0;
    if (segmenter != nullptr) {
        segmenter->SetMaskedPicture((flags & 2) != 0 ? TRUE : FALSE);
    }
    for (int i = 0; i < pictures; ++i) {
        if (i > 0) {
            CSharedImage* picture =
                MakePicture(rest, restLength, pictureBytes * static_cast<size_t>(i), width, height);
            if (picture == nullptr) {
                break;
            }
            pair.SetFrame(-1, picture);
        }
        context.BeginFrame(static_cast<LONGLONG>(i + 1) * 1000000);
        if (auto* depth = dynamic_cast<CVADepthHeadSegmenter*>(segmenter.get())) {
            // The depth method takes depth frames: 16-bit samples from the same bytes.
            std::vector<WORD> samples(static_cast<size_t>(context.GetFrameWidth()) *
                                      context.GetFrameHeight());
            for (size_t k = 0; k < samples.size() && restLength > 0; ++k) {
                const size_t at = (pictureBytes * static_cast<size_t>(i) + 2 * k) % restLength;
                samples[k] = static_cast<WORD>(rest[at] | rest[(at + 1) % restLength] << 8);
            }
            depth->ProcessDepth(samples.data(), static_cast<int>(samples.size()));
        }
        if (segmenter != nullptr) {
            segmenter->Process();
            static_cast<void>(segmenter->MakeMaskedPicture());
        }
        static_cast<void>(selector.DetectFrame());
    }
    return 0;
}
