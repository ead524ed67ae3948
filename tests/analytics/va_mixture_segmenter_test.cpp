// Segmentation method 4 through the channel's context: the current picture as B, G, R bytes into the
// mixture model, with the learning rate following the processed-frame count.
#include "analytics/detect/va_mixture_segmenter.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_image.h"
#include "core/shared_image.h"
#include "decode/picture_utilities.h"
#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_test_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(VAMixtureSegmenter, MasksOfTheModelOnTheConvertedPictures)
{
    reelo::test::ScopedTestChannelSettings settings{{{"Predefine", 0}, {"SegmentationMethod", 4}}};
    reelo::test::MovingBoxScene scene;
    scene.width = 96;
    scene.height = 72;
    scene.start = {4, 20, 24, 50};
    CVAFramePair pair;
    CSharedImage* first = reelo::test::MakeSharedYV12(scene.FrameAt(0), scene.width, scene.height);
    pair.SetFrame(-1, first);
    CVAContext context(-1, &pair, nullptr);
    ASSERT_EQ(context.GetFrameWidth(), scene.width);
    CVAMixtureSegmenter segmenter(&context);
    ASSERT_NE(segmenter.GetModel(), nullptr);

    auto model = CreateMixtureBackground(scene.width, scene.height);
    std::vector<BYTE> bgr(static_cast<size_t>(scene.width) * scene.height * 3);
    std::vector<BYTE> mask(static_cast<size_t>(scene.width) * scene.height);
    for (int i = 0; i < 15; ++i) {
        std::vector<BYTE> frame = scene.FrameAt(i);
        reelo::test::AddLumaNoise(frame, scene.width, scene.height, 40u + static_cast<uint32_t>(i), 3);
        if (i > 0) {
            CSharedImage* shared = reelo::test::MakeSharedYV12(frame, scene.width, scene.height);
            pair.SetFrame(-1, shared);
        } else {
            std::memcpy(context.GetCurrentImage()->GetBuffer(), frame.data(), frame.size());
        }
        context.BeginFrame((i + 1) * 1000000LL);
        segmenter.Process();
        model->alpha = NextMixtureRate(model->alpha, i + 1);
        ConvertYUV420ToBGR24(scene.width, scene.height, frame.data(), bgr.data(), FALSE);
        UpdateMixtureBackground(model.get(), bgr.data(), mask.data());
        SCOPED_TRACE(i);
        ASSERT_EQ(segmenter.GetModel()->alpha, 1.0f / static_cast<float>(i + 1));
        ASSERT_EQ(0, std::memcmp(segmenter.GetOutputMask()->GetBuffer(), mask.data(), mask.size()));
        if (i == 0) {
            // The first frame: every pixel that is not black is its own shadow.
            EXPECT_EQ(segmenter.GetOutputMask()->Sum(), 0.0);
        }
    }
    // The box's leading edge, new in the last frame, is foreground; the background far from it is not.
    const RECT box = scene.BoxAt(14);
    EXPECT_EQ(*segmenter.GetOutputMask()->GetAt(box.right - 2, (box.top + box.bottom) / 2), 255);
    EXPECT_EQ(*segmenter.GetOutputMask()->GetAt(2, 2), 0);
}
