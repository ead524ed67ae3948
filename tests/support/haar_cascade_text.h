// Haar cascade texts for the face detector's tests, benchmarks and fuzz seeds: OpenCV's stump-based
// cascades (opencv-data's XML files) converted into the detector's text format, small cascades made
// by hand, and pictures of drawn faces that OpenCV's frontal-face cascade accepts.
#pragma once

#include "tests/support/fuzz_seeds.h"

#include <string>
#include <vector>

namespace reelo::test {

// opencv-data's frontal-face cascade (24 x 24 windows, 25 stages of stumps).
inline constexpr const char* kFrontalFaceCascadeXml =
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// The detector's cascade text of an OpenCV cascade file of stumps over Haar features (the
// "opencv-cascade-classifier" layout: stages of weak classifiers whose internal nodes are
// "0 -1 feature threshold" with two leaf values, and a feature table of upright rectangles). With
// maxStages >= 0 only the first stages are kept (the totals follow). Empty when the file is missing
// or holds anything else (trees, tilted features, other feature types).
std::string ConvertOpenCvHaarCascade(const std::string& xmlPath, int maxStages = -1);

// Writes text as the face detector's cascade file (its fixed drive path, under the prefix folder;
// the folders are made) or removes that file. False when the file cannot be written.
bool WriteHaarCascadeFile(const std::string& text);
void RemoveHaarCascadeFile();

// A cascade text of one stage with one classifier: a 24 x 24 window whose upper half is darker than
// its lower half by more than threshold times the window's deviation passes (in picture rows, top
// to bottom); flat windows fail.
std::string MakeTwoBandCascadeText(float threshold);

// A grey picture (rows of width bytes, top to bottom) with a gentle gradient background and drawn
// faces: an oval, eyes, brows, nose and mouth, each face `side` pixels wide centred at (x, y).
struct DrawnFace {
    int x;
    int y;
    int side;
};
std::vector<BYTE> MakeFacePicture(int width, int height, const std::vector<DrawnFace>& faces);

// Seeds of the cascade parser's fuzz target (haar_cascade_fuzz): the first bytes of each seed pick a
// picture size for the search, the rest is the cascade text.
std::vector<FuzzSeed> MakeHaarCascadeSeeds();

} // namespace reelo::test
