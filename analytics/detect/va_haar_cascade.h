// Haar cascades of the face detector: the cascade text file, its parser, and the prepared stage
// classifiers that judge window positions of a picture through its integral images.
//
// The cascade file is text, numbers separated by white space:
//   W0 H0 S C R                      window width and height, stage count, total classifier and
//                                    rectangle counts
//   then S times:  N t               the stage's classifier count and threshold (real)
//     then N times:  K               the classifier's rectangle count
//       K times:  x y w h weight     a rectangle of the window (integers) and its weight (real)
//       then:  t below above         the classifier's threshold and the values taken below it and
//                                    at or above it (reals)
// The classifiers must add up to C and the rectangles to R. A classifier's feature is the weighted
// sum of its rectangles' pixel sums; at a window whose pixels have the standard deviation d it
// gives "below" when the feature (taken over the window area) is under t x d, else "above". A
// window passes a stage when its classifiers' values add up to at least the stage threshold.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VAHaarRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    float weight = 0.0f;
};

struct VAHaarClassifierSpec {
    int firstRect = 0;
    int rectCount = 0;
    float threshold = 0.0f;
    float below = 0.0f;
    float above = 0.0f;
};

struct VAHaarStageSpec {
    int firstClassifier = 0;
    int classifierCount = 0;
    float threshold = 0.0f;
};

// A cascade as the file gives it.
struct VAHaarCascade {
    int windowWidth = 0;
    int windowHeight = 0;
    std::vector<VAHaarStageSpec> stages;
    std::vector<VAHaarClassifierSpec> classifiers;
    std::vector<VAHaarRect> rects;
};

// The largest window a cascade may have, and the longest cascade file that is read.
inline constexpr int kMaxHaarWindowSide = 1024;
inline constexpr size_t kMaxHaarCascadeFileBytes = size_t{64} << 20;

// Parses a cascade text. False, with the reason in error when given, when a number is missing or
// malformed, a size is not positive or above kMaxHaarWindowSide, a count is negative or exceeds
// what the header's totals leave, the totals are not reached, a value is not finite, or a
// rectangle is empty or reaches outside the window. Text after the last stage is ignored.
bool ParseHaarCascade(std::string_view text, VAHaarCascade* cascade, std::string* error = nullptr);

// Reads and parses a cascade file (a Windows or POSIX path, through the platform's file calls).
// False when the file is missing, longer than kMaxHaarCascadeFileBytes or does not parse.
bool LoadHaarCascadeFile(const char* path, VAHaarCascade* cascade);

// One stage of a prepared cascade: its classifiers with the rectangle weights taken over the
// normalisation area, and the rectangles' corner offsets in an integral image of a given row step.
class CVAHaarStageClassifier {
public:
    struct Classifier {
        int rectCount;
        float threshold;
        float below;
        float above;
    };

    CVAHaarStageClassifier(std::vector<VAHaarRect> rects, std::vector<Classifier> classifiers);

    // The extent of the rectangles (right and bottom edges, from the window's corner).
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

    // Corner offsets for an integral image whose rows are step entries apart.
    void Bind(int step);
    int GetBoundStep() const { return m_step; }

    // For each position (x, y) of the width x height area whose mask byte is not 0: adds up the
    // classifiers' values at the window whose corner entry in the integral image is
    // sum + y x step + x (step as bound), with norm[y x normStep + x] the window's deviation, and
    // clears the mask byte when the total is below threshold. Returns the positions still set.
    int Apply(const uint32_t* sum, const float* norm, int normStep, BYTE* mask, int maskStep, int width,
              int height, float threshold) const;

private:
    std::vector<VAHaarRect> m_rects;
    std::vector<Classifier> m_classifiers;
    std::vector<ptrdiff_t> m_offsets; // four corners a rectangle
    int m_width = 0;
    int m_height = 0;
    int m_step = -1;
};
