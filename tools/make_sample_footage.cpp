// make-sample-footage <folder>: writes a small sample set of single-camera export files ("MLHF")
// for trying the player: four camera views with people and cars passing, in H.264 (baseline JPEG
// when this build has no H.264 encoder), a few minutes each at a modest rate and size, every frame
// carrying the analytics the recorder's analytics engine recorded for it (rules and the tracked
// objects); camera 1 carries embedded audio, cameras 2 and 3 point-of-sale text. Every file is
// written under a temporary name and renamed into place once whole.
//
// The engine reads its channel settings from the registry: the tool seeds them in a scratch
// registry folder of its own, so that the user's settings are neither read nor changed.
#include "tests/support/footage_fixtures.h"
#include "tests/support/sample_footage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using reelo::test::FixtureFrames;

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

    // The analytics engine's channel settings go into a scratch registry, removed at the end.
    const fs::path registry =
        fs::temp_directory_path(error) / ("reelo-sample-registry-" + std::to_string(::getpid()));
    if (error || !fs::create_directories(registry, error)) {
        std::fprintf(stderr, "make-sample-footage: cannot make a scratch registry folder: %s\n",
                     error.message().c_str());
        return 1;
    }
    ::setenv("REELO_REGISTRY_DIR", registry.c_str(), 1);
    struct RemoveFolder {
        fs::path path;
        ~RemoveFolder()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeRegistry{registry};

    const bool h264 = reelo::test::IsFixtureFramesAvailable(FixtureFrames::H264);
    std::printf("Writing sample footage to %s (%s frames)\n", folder.string().c_str(),
                h264 ? "H.264" : "JPEG");
    std::vector<reelo::test::SampleFile> written;
    const bool complete = reelo::test::WriteSampleFootage(folder.string(), written);
    for (const reelo::test::SampleFile& file : written) {
        const reelo::test::SampleCamera& camera = file.camera;
        std::printf(
            "  %s  \"%s\"  %dx%d  %zu frames at %.0f fps  %.1f MB%s%s\n", file.fixture.path.c_str(),
            camera.name, camera.width, camera.height, file.fixture.frames.size(),
            reelo::test::SampleFrameRate(), static_cast<double>(file.fixture.fileSize) / (1024.0 * 1024.0),
            camera.audio ? "  with audio" : "", camera.posRegister != nullptr ? "  with POS text" : "");
    }
    if (!complete) {
        const auto& cameras = reelo::test::SampleCameras();
        std::fprintf(stderr, "make-sample-footage: could not write %s\n",
                     (folder / cameras[written.size()].file).string().c_str());
        return 1;
    }
    return 0;
}
