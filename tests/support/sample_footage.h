// The bundled sample footage: four single-camera export files ("MLHF") in H.264 (baseline JPEG when
// this build has no H.264 encoder) of camera views with people and cars passing (indoors for
// cameras 1 to 3, outdoors for camera 4), every frame carrying the analytics a recorder recorded
// for it (tests/support/va_sample_analytics.h); camera 1 carries embedded audio, cameras 2 and 3
// point-of-sale text of their till. The sample-footage tool writes it for trying the player; tests
// open the same set.
#pragma once

#include "core/date_time_ms.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/va_sample_scene.h"

#include <string>
#include <vector>

namespace reelo::test {

struct SampleCamera {
    const char* file;
    const char* name;
    int width;
    int height;
    bool audio;
    const char* posRegister; // the till's register number; null without point-of-sale text
    SampleSceneKind scene;
};

// The four cameras, in the order the set opens.
const std::vector<SampleCamera>& SampleCameras();

// When every sample camera starts recording.
CDateTimeMs SampleStartTime();

// The point-of-sale table of a till: "Timestamp", "Reg #", "Item", "Amount", with a sale every step
// seconds from second 2 to before seconds; every fourth amount in euros (stored with the euro byte).
std::string MakeSamplePosTable(const CDateTimeMs& start, int seconds, int step, const char* register_);

// The items and prices the tills sell, in the order the table cycles through them.
inline constexpr int kSampleItemCount = 6;
const char* SampleItem(int index);

// One written camera file.
struct SampleFile {
    SampleCamera camera;
    FootageFixture fixture;
};

// Writes the set into folder (which must exist), each file under a temporary name renamed into
// place once whole. Stops at the first file that cannot be written: false, with what was written.
bool WriteSampleFootage(const std::string& folder, std::vector<SampleFile>& written);

// The frame rate and length of the set this build writes (10 fps for three minutes in H.264, 5 fps
// for one minute in JPEG).
double SampleFrameRate();
int SampleSeconds();

} // namespace reelo::test
