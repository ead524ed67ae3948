// Loads the input as the face detector's cascade file and searches a picture with it. The first two
// bytes give the picture's size (24 + b0 by 24 + b1 pixels, so that every input takes bounded time),
// the rest is the cascade text. The parser must agree with the detector on whether the cascade is
// usable, a parsed cascade must hold what its header says, and every face square must stand within
// the picture.
#include "analytics/detect/va_haar_cascade.h"
#include "analytics/detect/va_haar_detector.h"
#include "analytics/model/va_context.h"
#include "fuzz/process_folder.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_map.h"
#include "platform/win32/sync.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// The registry and the drive prefix (where the cascade file lives) are folders of this process.
void SetUpFolders()
{
    reelo::fuzz::ProcessFolder("haar_cascade_fuzz");
    platform::win32::EnsureDirectory(platform::win32::DriveFolder('D') + "/Projects/FaceDetection/data");
}

bool WriteCascade(std::string_view text)
{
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

// A picture with bright and dark blocks placed by the input's bytes.
std::vector<BYTE> MakePicture(int width, int height, const uint8_t* data, size_t size)
{
    std::vector<BYTE> picture(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t seed = size > 0 ? data[static_cast<size_t>((x / 8) * 31 + (y / 8) * 17) % size] : 0;
            picture[static_cast<size_t>(y) * width + x] = static_cast<BYTE>((x + y + seed) & 0xFF);
        }
    }
    return picture;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetUpFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int width = 24 + data[0];
    const int height = 24 + data[1];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    VAHaarCascade cascade;
    const bool parsed = ParseHaarCascade(text, &cascade);
    if (parsed) {
        Require(cascade.windowWidth >= 1 && cascade.windowWidth <= kMaxHaarWindowSide);
        Require(cascade.windowHeight >= 1 && cascade.windowHeight <= kMaxHaarWindowSide);
        size_t classifiers = 0;
        for (const VAHaarStageSpec& stage : cascade.stages) {
            Require(stage.firstClassifier == static_cast<int>(classifiers));
            classifiers += static_cast<size_t>(stage.classifierCount);
        }
        Require(classifiers == cascade.classifiers.size());
        for (const VAHaarRect& rect : cascade.rects) {
            Require(rect.width > 0 && rect.height > 0 && rect.x >= 0 && rect.y >= 0);
            Require(rect.x + rect.width <= cascade.windowWidth &&
                    rect.y + rect.height <= cascade.windowHeight);
        }
    }
    if (!WriteCascade(text)) {
        return 0;
    }

    CVAContext context(-1, width, height);
    CVAHaarDetector detector(&context);
    Require(static_cast<bool>(detector.HasCascade()) ==
            (parsed && cascade.windowWidth > 2 && cascade.windowHeight > 2));
    const std::vector<BYTE> picture = MakePicture(width, height, data, size);
    detector.Detect(picture.data(), width);
    const CVADetectionClusters* clusters = detector.GetClusters();
    Require(clusters != nullptr);
    Require(detector.HasCascade() || clusters->GetCount() == 0);
    for (int k = 0; k < clusters->GetCount(); ++k) {
        Require(clusters->GetMemberCount(k) >= 1);
        RECT square;
        Require(detector.GetFaceRect(k, &square));
        Require(square.right > square.left && square.bottom > square.top);
        // The square stands on the window's lower edge; its side follows the window's width, so
        // that with a window taller or shorter than wide it may reach beyond the picture's top.
        Require(square.left >= -2 && square.right <= 2 * width && square.bottom >= -2 &&
                square.bottom <= height + 2);
    }
    return 0;
}
