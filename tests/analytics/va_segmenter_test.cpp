#include "analytics/detect/va_segmenter.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_light_change_detector.h"

#include <gtest/gtest.h>

namespace va_segmenter_test {

// A grey mask of width x height whose first `foreground` pixels are 255.
CVAImage MaskWithForeground(int width, int height, int foreground)
{
    CVAImage mask(CVAImage::FormatGrey, width, height, BYTE(0));
    if (foreground > 0) { // a length of 0 fills to the end
        mask.Fill(255, 0, foreground);
    }
    return mask;
}

} // namespace va_segmenter_test

TEST(VALightChangeDetectorTest, ReportsOnlyAboveThresholdPercentOfTheMask)
{
    using va_segmenter_test::MaskWithForeground;
    struct Case {
        int threshold, width, height, foreground;
        BOOL change;
    };
    const Case cases[] = {
        {30, 100, 100, 3000, FALSE},  {30, 100, 100, 3001, TRUE}, {0, 100, 100, 10000, FALSE},
        {-5, 100, 100, 10000, FALSE}, {100, 10, 10, 100, FALSE},  {1, 10, 10, 1, FALSE},
        {1, 10, 10, 2, TRUE},         {50, 3, 3, 4, FALSE},       {50, 3, 3, 5, TRUE}, // 9 x 50 / 100 = 4
    };
    for (const Case& c : cases) {
        const CVAImage mask = MaskWithForeground(c.width, c.height, c.foreground);
        CVALightChangeDetector detector(c.threshold);
        EXPECT_EQ(detector.Detect(&mask), c.change) << c.threshold << " " << c.foreground;
    }
    CVALightChangeDetector detector(30);
    EXPECT_FALSE(detector.Detect(nullptr));
    const CVAImage empty(CVAImage::FormatGrey, 0, 0); // no buffer
    EXPECT_FALSE(detector.Detect(&empty));
}
