#include "tests/support/player_pos_overlay.h"

#include "footage/source/video_source.h"
#include "tests/support/pump_until.h"

namespace reelo::test {

::testing::AssertionResult PosOverlayShows(CVideoSource* source, const std::string& text, DWORD timeoutMs,
                                           std::string* overlay)
{
    const bool shown = PumpUntil(
        [&] {
            *overlay = source->GetPosOverlayText().GetString();
            return overlay->find(text) != std::string::npos;
        },
        timeoutMs);
    if (shown) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no \"" << text << "\" in the overlay: " << *overlay;
}

} // namespace reelo::test
