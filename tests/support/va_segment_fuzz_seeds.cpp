/*
 * Builds the seeds of the segmentation fuzz target. Every pair of a method number (0 to 9) and a
 * picture shape gives one seed. Each seed is a seven-byte header (width code, height code, method,
 * threshold, light-change threshold, picture count less one, flags) followed by the pictures of a
 * moving box, back to back.
 */
#include "tests/support/va_segment_fuzz_seeds.h"

#include "tests/support/va_synthetic_frames.h"

#include <string>

namespace reelo::test {

std::vector<FuzzSeed> MakeSegmentSeeds()
{
    std::vector<FuzzSeed> seeds;
    struct Shape {
        int widthCode, heightCode; // width 8 + 4 x code, height likewise
        int threshold, lightChange, pictures, flags;
        bool noise;
    } const shapes[] = {
        {6, 4, 15, 0, 4, 0, false}, // 32 x 24
        {14, 10, 20, 30, 3, 3,
         true}, // 64 x 48 (three pictures stay under 16 KiB), light change, debug pictures
    };
    for (int method = 0; method < 10; ++method) {
        for (size_t s = 0; s < sizeof(shapes) / sizeof(shapes[0]); ++s) {
            const Shape& shape = shapes[s];
            MovingBoxScene scene;
            scene.width = 8 + 4 * shape.widthCode;
            scene.height = 8 + 4 * shape.heightCode;
            // Example: 32 x 24 starts the box at {2, 6, 10, 18}, a quarter of the width wide and
            // half the height tall.
            scene.start = {2, scene.height / 4, 2 + scene.width / 4, 3 * scene.height / 4};
            scene.step = 3;
            std::vector<BYTE> bytes = {static_cast<BYTE>(shape.widthCode),
                                       static_cast<BYTE>(shape.heightCode),
                                       static_cast<BYTE>(method),
                                       static_cast<BYTE>(shape.threshold),
                                       static_cast<BYTE>(shape.lightChange),
                                       static_cast<BYTE>(shape.pictures - 1),
                                       static_cast<BYTE>(shape.flags)};
            for (int i = 0; i < shape.pictures; ++i) {
                std::vector<BYTE> picture = scene.FrameAt(i);
                if (shape.noise) {
                    // The seed changes with the picture index, so each picture gets different
                    // noise that is the same in every run.
                    AddLumaNoise(picture, scene.width, scene.height, 5u + static_cast<uint32_t>(i), 8);
                }
                bytes.insert(bytes.end(), picture.begin(), picture.end());
            }
            // Names such as "segment-method3-1" give the method and the index of the shape.
            seeds.push_back({"segment-method" + std::to_string(method) + "-" + std::to_string(s), bytes});
        }
    }
    return seeds;
}

} // namespace reelo::test
