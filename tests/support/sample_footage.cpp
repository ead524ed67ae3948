/*
 * Writes the four-camera sample set. Each entry of SampleCameras becomes one export file through
 * MakeMlhfFootage. Whether H.264 fixture frames are available picks the codec, the frame rate (10
 * or 5 fps) and the length (180 or 60 seconds). Cameras flagged for audio get one PCM clip per
 * second. Cameras with a register get a point-of-sale table from MakeSamplePosTable, which cycles
 * through the parallel item and price arrays.
 */
#include "tests/support/sample_footage.h"

#include "core/text_record_set.h"
#include "tests/support/va_sample_analytics.h"

#include <cstdio>

namespace reelo::test {

namespace {

// Items and prices are parallel arrays: the same index gives an item and its price.
const char* const kSampleItems[kSampleItemCount] = {"Coffee", "Sandwich", "Newspaper",
                                                    "Water",  "Muffin",   "Tea"};
const char* const kSamplePrices[kSampleItemCount] = {"2.50", "4.20", "1.80", "1.10", "2.90", "2.20"};

bool SampleUsesH264()
{
    return IsFixtureFramesAvailable(FixtureFrames::H264);
}

} // namespace

const std::vector<SampleCamera>& SampleCameras()
{
    static const std::vector<SampleCamera> cameras = {
        {"camera1.mjp", "Entrance", 320, 240, true, nullptr, SampleSceneKind::Indoor},
        {"camera2.mjp", "Till 1", 352, 240, false, "1", SampleSceneKind::Indoor},
        {"camera3.mjp", "Till 2", 320, 240, false, "2", SampleSceneKind::Indoor},
        {"camera4.mjp", "Car Park", 352, 288, false, nullptr, SampleSceneKind::Outdoor},
    };
    return cameras;
}

CDateTimeMs SampleStartTime()
{
    return CDateTimeMs(2024, 3, 5, 9, 0, 0, 0);
}

const char* SampleItem(int index)
{
    // An index outside 0 to 5 gives an empty string instead of reading past the array.
    return index >= 0 && index < kSampleItemCount ? kSampleItems[index] : "";
}

std::string MakeSamplePosTable(const CDateTimeMs& start, int seconds, int step, const char* register_)
{
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    // The header row comes first, with fields split by the record set's field separator and each
    // row ended by its row separator.
    std::string text = "Timestamp" + f + "Reg #" + f + "Item" + f + "Amount" + r;
    int row = 0;
    // Sales fall at second 2, then every step seconds while below seconds. With 60 seconds and a
    // step of 7 that gives rows at 2, 9, …, 58, nine rows; with 180 seconds it gives 26 rows. The
    // step must be positive for the loop to end.
    for (int s = 2; s < seconds; s += step, ++row) {
        const COleDateTime time = start.AddMs(s * 1000).GetOleDateTime();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", time.GetYear(), time.GetMonth(),
                      time.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
        // The row number picks the item by cycling through the six. For example, row 7 sells item
        // 1 (Sandwich, 4.20), and since 7 % 4 is 3 its amount is marked as euros.
        const int item = row % kSampleItemCount;
        // Every fourth sale in euros, stored with the euro byte.
        const std::string amount = (row % 4 == 3 ? std::string("\x80") : std::string()) + kSamplePrices[item];
        text += std::string(stamp) + f + register_ + f + kSampleItems[item] + f + amount + r;
    }
    return text;
}

double SampleFrameRate()
{
    return SampleUsesH264() ? 10.0 : 5.0;
}

int SampleSeconds()
{
    return SampleUsesH264() ? 180 : 60;
}

bool WriteSampleFootage(const std::string& folder, std::vector<SampleFile>& written)
{
    const bool h264 = SampleUsesH264();
    const CDateTimeMs start = SampleStartTime();
    const int seconds = SampleSeconds();
    const double rate = SampleFrameRate();
    for (const SampleCamera& camera : SampleCameras()) {
        FootageFixtureOptions options;
        options.siteName = "Sample Site";
        options.cameraName = camera.name;
        options.frames = h264 ? FixtureFrames::H264 : FixtureFrames::Jpeg;
        options.width = camera.width;
        options.height = camera.height;
        options.frameRate = rate;
        // The frame count is 1800 in H.264 (180 s × 10 fps) and 300 in JPEG (60 s × 5 fps). A key
        // frame comes every two seconds, which is 20 or 10 frames.
        options.frameCount = static_cast<int>(seconds * rate);
        options.keyInterval = static_cast<int>(rate * 2);
        options.startTime = start;
        options.eventType = 0; // constant recording
        UseSampleScene(options, camera.scene);
        if (camera.audio) {
            options.withAudio = true;
            // There is one audio clip for each second of footage.
            options.audioClipCount = seconds;
            options.audioClipSize = 16000; // one second of 8 kHz 16-bit PCM each
            options.audioChannelName = "Entrance Audio";
        }
        if (camera.posRegister != nullptr) {
            options.withPosText = true;
            options.posText = MakeSamplePosTable(start, seconds, 7, camera.posRegister);
        }
        // When one file fails, the function returns at once; written keeps the files made before
        // it.
        const FootageFixture fixture = MakeMlhfFootage(folder + "/" + camera.file, options);
        if (!fixture.ok) {
            return false;
        }
        written.push_back(SampleFile{camera, fixture});
    }
    return true;
}

} // namespace reelo::test
