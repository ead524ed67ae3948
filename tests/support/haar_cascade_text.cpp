/*
 * Converts OpenCV XML Haar cascades into a flat numeric text form, writes or removes that text at
 * CVAHaarDetector::kCascadePath, and draws synthetic grey face pictures for tests.
 * ConvertOpenCvHaarCascade first collects every feature's rectangles with ReadFeatures, then walks
 * the stages and inlines, for each stump, the rectangles of the feature it points at.
 * MakeHaarCascadeSeeds puts a size prefix before converted, hand-built and deliberately malformed
 * texts to make fuzz seeds. MakeFacePicture lays a gradient and paints face-like ellipses over it
 * with FillEllipse.
 */
#include "tests/support/haar_cascade_text.h"

#include "analytics/detect/va_haar_detector.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_map.h"
#include "platform/win32/sync.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace reelo::test {
namespace {

// One Haar feature as read from the XML. ReadFeatures only keeps a feature that has at least one
// inner vector, and each inner vector holds exactly five numbers.
struct FeatureRects {
    std::vector<std::vector<double>> rects; // x y w h weight
};

// Returns null for a null node, so lookups can be chained and a missing element anywhere in the
// chain yields null.
const TiXmlElement* Child(const TiXmlNode* node, const char* name)
{
    return node != nullptr ? node->FirstChildElement(name) : nullptr;
}

// Parsing stops at the first token that is not a number. A missing element or empty text gives an
// empty vector, which callers reject as a size mismatch.
std::vector<double> Numbers(const TiXmlElement* element)
{
    std::vector<double> values;
    if (element == nullptr || element->GetText() == nullptr) {
        return values;
    }
    std::istringstream in(element->GetText());
    double value = 0;
    while (in >> value) {
        values.push_back(value);
    }
    return values;
}

// Features are appended in document order, so their positions match the indices the classifiers
// use. A tilted feature, a rect without exactly five numbers or a feature with no rects fails. An
// empty list succeeds and adds nothing.
bool ReadFeatures(const TiXmlElement* cascade, std::vector<FeatureRects>* features)
{
    const TiXmlElement* list = Child(cascade, "features");
    if (list == nullptr) {
        return false;
    }
    for (const TiXmlElement* feature = list->FirstChildElement("_"); feature != nullptr;
         feature = feature->NextSiblingElement("_")) {
        const std::vector<double> tilted = Numbers(Child(feature, "tilted"));
        // An absent tag or a value of 0 passes, so only upright features get through.
        if (!tilted.empty() && tilted[0] != 0) {
            return false;
        }
        FeatureRects entry;
        const TiXmlElement* rects = Child(feature, "rects");
        for (const TiXmlElement* rect = rects != nullptr ? rects->FirstChildElement("_") : nullptr;
             rect != nullptr; rect = rect->NextSiblingElement("_")) {
            std::vector<double> values = Numbers(rect);
            if (values.size() != 5) {
                return false;
            }
            entry.rects.push_back(std::move(values));
        }
        if (entry.rects.empty()) {
            return false;
        }
        features->push_back(std::move(entry));
    }
    return true;
}

// Unused arguments default to 0. A line longer than 159 characters is cut off by snprintf.
void Append(std::string& text, const char* format, double a = 0, double b = 0, double c = 0)
{
    char line[160];
    std::snprintf(line, sizeof(line), format, a, b, c);
    text += line;
}

} // namespace

// Returns an empty string when the file cannot be parsed or uses anything outside the supported
// subset. The output is a "width height stages classifiers rects" line, then per stage "count
// threshold", then per classifier its rect count, its rects and "nodeThreshold leftLeaf
// rightLeaf". A negative maxStages keeps every stage; a value of 3 stops after the third.
std::string ConvertOpenCvHaarCascade(const std::string& xmlPath, int maxStages)
{
    TiXmlDocument document;
    if (!document.LoadFile(xmlPath.c_str())) {
        return {};
    }
    const TiXmlElement* cascade = Child(Child(&document, "opencv_storage"), "cascade");
    const std::vector<double> width = Numbers(Child(cascade, "width"));
    const std::vector<double> height = Numbers(Child(cascade, "height"));
    const TiXmlElement* featureType = Child(cascade, "featureType");
    if (cascade == nullptr || width.size() != 1 || height.size() != 1 || featureType == nullptr ||
        featureType->GetText() == nullptr || std::string(featureType->GetText()) != "HAAR") {
        return {};
    }
    std::vector<FeatureRects> features;
    if (!ReadFeatures(cascade, &features)) {
        return {};
    }
    std::string body;
    int stageCount = 0;
    int classifierTotal = 0;
    int rectTotal = 0;
    const TiXmlElement* stages = Child(cascade, "stages");
    // Stages past maxStages are never read, so a damaged later stage cannot fail a shortened
    // conversion.
    for (const TiXmlElement* stage = stages != nullptr ? stages->FirstChildElement("_") : nullptr;
         stage != nullptr && (maxStages < 0 || stageCount < maxStages);
         stage = stage->NextSiblingElement("_")) {
        const std::vector<double> threshold = Numbers(Child(stage, "stageThreshold"));
        const TiXmlElement* weak = Child(stage, "weakClassifiers");
        if (threshold.size() != 1 || weak == nullptr) {
            return {};
        }
        std::string stageText;
        int classifiers = 0;
        for (const TiXmlElement* classifier = weak->FirstChildElement("_"); classifier != nullptr;
             classifier = classifier->NextSiblingElement("_")) {
            const std::vector<double> nodes = Numbers(Child(classifier, "internalNodes"));
            const std::vector<double> leaves = Numbers(Child(classifier, "leafValues"));
            // Stumps only: one node whose two branches are the two leaves.
            if (nodes.size() != 4 || leaves.size() != 2 || nodes[0] != 0 || nodes[1] != -1) {
                return {};
            }
            // The internalNodes values are left, right, feature index and node threshold. The
            // index must name one of the features read above.
            const size_t index = static_cast<size_t>(nodes[2]);
            if (nodes[2] < 0 || index >= features.size()) {
                return {};
            }
            const FeatureRects& feature = features[index];
            stageText += std::to_string(feature.rects.size()) + "\n";
            for (const std::vector<double>& rect : feature.rects) {
                char line[160];
                // Rect coordinates are truncated to integers, while the weight keeps nine
                // significant digits.
                std::snprintf(line, sizeof(line), "%d %d %d %d %.9g\n", static_cast<int>(rect[0]),
                              static_cast<int>(rect[1]), static_cast<int>(rect[2]), static_cast<int>(rect[3]),
                              rect[4]);
                stageText += line;
            }
            Append(stageText, "%.9g %.9g %.9g\n", nodes[3], leaves[0], leaves[1]);
            ++classifiers;
            rectTotal += static_cast<int>(feature.rects.size());
        }
        // The stage line needs the count of classifiers written, so it is built after the inner
        // loop and placed before stageText.
        char header[80];
        std::snprintf(header, sizeof(header), "%d %.9g\n", classifiers, threshold[0]);
        body += header;
        body += stageText;
        classifierTotal += classifiers;
        ++stageCount;
    }
    // The totals are known only after every stage, so the header is built last and put in front.
    // For example, stages of 3 and 5 stumps whose features have 2 rects each end the header with
    // "2 8 16".
    char header[120];
    std::snprintf(header, sizeof(header), "%d %d %d %d %d\n", static_cast<int>(width[0]),
                  static_cast<int>(height[0]), stageCount, classifierTotal, rectTotal);
    return header + body;
}

// Creates the data folder on drive D, then writes the text to the cascade path, replacing any
// existing file. Empty text leaves an empty file and returns true. A failed folder, failed open or
// short write returns false.
bool WriteHaarCascadeFile(const std::string& text)
{
    if (!platform::win32::EnsureDirectory(platform::win32::DriveFolder('D') +
                                          "/Projects/FaceDetection/data")) {
        return false;
    }
    HANDLE file = CreateFileA(CVAHaarDetector::kCascadePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        text.empty() || (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                         written == text.size());
    CloseHandle(file);
    return ok;
}

void RemoveHaarCascadeFile()
{
    // The path is mapped to its native form first. The result of remove is ignored, so a missing
    // file goes unreported.
    std::remove(platform::win32::ToNativePath(CVAHaarDetector::kCascadePath).c_str());
}

std::string MakeTwoBandCascadeText(float threshold)
{
    // Feature: the whole window with weight 1 and its lower half with weight -2, that is the upper
    // half minus the lower half. Below -threshold deviations: 1, else -1; the stage needs 0, so a
    // flat window (no deviation) fails.
    char text[200];
    // The first line declares a 24 x 24 window with 1 stage, 1 classifier and 2 rects. A threshold
    // of 0.5 gives the last line "-0.5 1 -1".
    std::snprintf(text, sizeof(text), "24 24 1 1 2\n1 0\n2\n0 0 24 24 1\n0 12 24 12 -2\n%.6g 1 -1\n",
                  -threshold);
    return text;
}

namespace {

// Fills an ellipse with a grey value, edges blended by 4 x 4 sub-samples.
void FillEllipse(std::vector<BYTE>& picture, int width, int height, double cx, double cy, double rx,
                 double ry, int value)
{
    // The box is widened by one pixel on each side and then clamped, so an ellipse that crosses
    // the picture edge is clipped instead of indexed out of range.
    const int top = std::max(0, static_cast<int>(cy - ry) - 1);
    const int bottom = std::min(height - 1, static_cast<int>(cy + ry) + 1);
    const int left = std::max(0, static_cast<int>(cx - rx) - 1);
    const int right = std::min(width - 1, static_cast<int>(cx + rx) + 1);
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double dx = (x + (sx + 0.5) / 4 - cx) / rx;
                    const double dy = (y + (sy + 0.5) / 4 - cy) / ry;
                    inside += dx * dx + dy * dy <= 1.0 ? 1 : 0;
                }
            }
            BYTE& pixel = picture[static_cast<size_t>(y) * width + x];
            // Blends by the share of 16 sub-samples inside, with rounding. For pixel 100, value
            // 200 and 8 samples inside: (800 + 1600 + 8) / 16 = 150.
            pixel = static_cast<BYTE>((pixel * (16 - inside) + value * inside + 8) / 16);
        }
    }
}

} // namespace

std::vector<BYTE> MakeFacePicture(int width, int height, const std::vector<DrawnFace>& faces)
{
    // The picture is row-major, width by height, one byte per pixel.
    std::vector<BYTE> picture(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For a 64 x 44 picture the gradient runs from 60 to 60 + 39 + 19 = 118 at the
            // bottom-right, well below the 200 of a face.
            picture[static_cast<size_t>(y) * width + x] =
                static_cast<BYTE>(60 + x * 40 / width + y * 20 / height);
        }
    }
    // Each ellipse blends over the earlier ones, so the order matters. The bright oval is drawn
    // first, then dark eyes, brows, a lighter nose and a dark mouth inside it.
    for (const DrawnFace& face : faces) {
        const double s = face.side;
        const double cx = face.x;
        const double cy = face.y;
        FillEllipse(picture, width, height, cx, cy, 0.5 * s, 0.62 * s, 200);
        FillEllipse(picture, width, height, cx - 0.2 * s, cy - 0.12 * s, 0.11 * s, 0.06 * s, 40);
        FillEllipse(picture, width, height, cx + 0.2 * s, cy - 0.12 * s, 0.11 * s, 0.06 * s, 40);
        FillEllipse(picture, width, height, cx - 0.2 * s, cy - 0.25 * s, 0.14 * s, 0.03 * s, 70);
        FillEllipse(picture, width, height, cx + 0.2 * s, cy - 0.25 * s, 0.14 * s, 0.03 * s, 70);
        FillEllipse(picture, width, height, cx, cy + 0.05 * s, 0.05 * s, 0.12 * s, 170);
        FillEllipse(picture, width, height, cx, cy + 0.28 * s, 0.18 * s, 0.05 * s, 60);
    }
    return picture;
}

std::vector<FuzzSeed> MakeHaarCascadeSeeds()
{
    std::vector<FuzzSeed> seeds;
    auto add = [&seeds](const std::string& name, const std::string& text) {
        // Two size bytes first: the picture is 24 + b0 by 24 + b1 pixels.
        std::vector<BYTE> bytes = {40, 20};
        bytes.insert(bytes.end(), text.begin(), text.end());
        seeds.push_back({name, std::move(bytes)});
    };
    const std::string twoBand = MakeTwoBandCascadeText(0.5f);
    add("two_band", twoBand);
    // The full text is 54 bytes, so the cut at 27 ends inside the first rect line.
    add("two_band_cut", twoBand.substr(0, twoBand.size() / 2));
    // The header claims 3 rects while only 2 follow. The weights, threshold and leaves are the
    // negation of two_band.
    add("totals_short", "24 24 1 1 3\n1 0\n2\n0 0 24 24 -1\n0 12 24 12 2\n0.5 -1 1\n");
    add("window_two", "2 2 1 1 1\n1 0\n1\n0 0 2 2 1\n0 -1 1\n");
    // This rect spans x from 20 to 28 in a window 24 wide.
    add("rect_outside", "24 24 1 1 1\n1 0\n1\n20 0 8 8 1\n0 -1 1\n");
    // The header declares INT_MAX counts, but the body holds one stump.
    add("huge_counts", "24 24 2147483647 2147483647 2147483647\n1 0\n1\n0 0 8 8 1\n0 -1 1\n");
    add("negative", "-24 24 1 1 1\n");
    add("no_stages", "24 24 0 0 0\n");
    // The first three stages of the frontal face cascade. The seed is left out when that XML
    // cannot be loaded or converted.
    const std::string frontal = ConvertOpenCvHaarCascade(kFrontalFaceCascadeXml, 3);
    if (!frontal.empty()) {
        add("frontal_3_stages", frontal);
    }
    return seeds;
}

} // namespace reelo::test
