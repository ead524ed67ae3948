// make-sample-footage <folder>: writes a small sample set of single-camera export files ("MLHF")
// for trying the player: four cameras of a moving test pattern in H.264 (baseline JPEG when this
// build has no H.264 encoder), a few minutes each at a modest rate and size; camera 1 carries
// embedded audio, cameras 2 and 3 point-of-sale text. Every file is written under a temporary
// name and renamed into place once whole.
#include "core/date_time_ms.h"
#include "core/text_record_set.h"
#include "tests/support/footage_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using reelo::test::FixtureFrames;
using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;

// A point-of-sale table with a row every `step` seconds over `seconds` from start.
std::string MakePosTable(const CDateTimeMs& start, int seconds, int step, const char* register_)
{
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    static const char* const kItems[] = {"Coffee", "Sandwich", "Newspaper", "Water", "Muffin", "Tea"};
    static const char* const kPrices[] = {"2.50", "4.20", "1.80", "1.10", "2.90", "2.20"};
    std::string text = "Timestamp" + f + "Reg #" + f + "Item" + f + "Amount" + r;
    int row = 0;
    for (int s = 2; s < seconds; s += step, ++row) {
        const COleDateTime time = start.AddMs(s * 1000).GetOleDateTime();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", time.GetYear(), time.GetMonth(),
                      time.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
        const int item = row % 6;
        // Every fourth sale in euros, stored with the euro byte.
        const std::string amount = (row % 4 == 3 ? std::string("\x80") : std::string()) + kPrices[item];
        text += std::string(stamp) + f + register_ + f + kItems[item] + f + amount + r;
    }
    return text;
}

bool FolderIsWritable(const fs::path& folder, std::string& reason)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        reason = error.message();
        return false;
    }
    if (!fs::is_directory(folder, error)) {
        reason = "not a folder";
        return false;
    }
    const fs::path probe = folder / (".write_probe_" + std::to_string(::getpid()));
    {
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        if (!file || !(file << 'x') || !file.flush()) {
            reason = "cannot create files there";
            file.close();
            fs::remove(probe, error);
            return false;
        }
    }
    fs::remove(probe, error);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: make-sample-footage <folder>\n");
        return 1;
    }
    std::error_code error;
    const fs::path folder = fs::absolute(argv[1], error);
    std::string reason;
    if (error || !FolderIsWritable(folder, reason)) {
        std::fprintf(stderr, "make-sample-footage: cannot write to %s: %s\n", argv[1],
                     error ? error.message().c_str() : reason.c_str());
        return 1;
    }

    const bool h264 = reelo::test::IsFixtureFramesAvailable(FixtureFrames::H264);
    const CDateTimeMs start(2024, 3, 5, 9, 0, 0, 0);
    // Three minutes at 10 frames per second in H.264; one minute at 5 in JPEG.
    const int seconds = h264 ? 180 : 60;
    const double rate = h264 ? 10.0 : 5.0;
    struct Camera {
        const char* file;
        const char* name;
        int width;
        int height;
        bool audio;
        const char* posRegister;
    };
    const Camera cameras[] = {
        {"camera1.mjp", "Entrance", 320, 240, true, nullptr},
        {"camera2.mjp", "Till 1", 352, 240, false, "1"},
        {"camera3.mjp", "Till 2", 320, 240, false, "2"},
        {"camera4.mjp", "Car Park", 352, 288, false, nullptr},
    };

    std::printf("Writing sample footage to %s (%s frames)\n", folder.string().c_str(),
                h264 ? "H.264" : "JPEG");
    for (const Camera& camera : cameras) {
        FootageFixtureOptions options;
        options.siteName = "Sample Site";
        options.cameraName = camera.name;
        options.frames = h264 ? FixtureFrames::H264 : FixtureFrames::Jpeg;
        options.width = camera.width;
        options.height = camera.height;
        options.frameRate = rate;
        options.frameCount = static_cast<int>(seconds * rate);
        options.keyInterval = static_cast<int>(rate * 2);
        options.startTime = start;
        options.eventType = 0; // constant recording
        if (camera.audio) {
            options.withAudio = true;
            options.audioClipCount = seconds;
            options.audioClipSize = 16000; // one second of 8 kHz 16-bit PCM each
            options.audioChannelName = "Entrance Audio";
        }
        if (camera.posRegister != nullptr) {
            options.withPosText = true;
            options.posText = MakePosTable(start, seconds, 7, camera.posRegister);
        }
        const fs::path path = folder / camera.file;
        const FootageFixture fixture = reelo::test::MakeMlhfFootage(path.string(), options);
        if (!fixture.ok) {
            std::fprintf(stderr, "make-sample-footage: could not write %s\n", path.string().c_str());
            return 1;
        }
        std::printf("  %s  \"%s\"  %dx%d  %zu frames at %.0f fps  %.1f MB%s%s\n", path.string().c_str(),
                    camera.name, camera.width, camera.height, fixture.frames.size(), rate,
                    static_cast<double>(fixture.fileSize) / (1024.0 * 1024.0),
                    camera.audio ? "  with audio" : "",
                    camera.posRegister != nullptr ? "  with POS text" : "");
    }
    return 0;
}
