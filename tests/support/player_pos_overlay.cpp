/*
 * Counts the occurrences of a text in another, and polls a video source's point-of-sale overlay
 * until its text contains a given text.
 */
#include "tests/support/player_pos_overlay.h"

#include "footage/source/video_source.h"
#include "tests/support/pump_until.h"

namespace reelo::test {

int CountOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // The next search starts at at + 1, so overlapping matches count: "aa" occurs twice in "aaa".
    // An empty part matches at every position, giving text.size() + 1.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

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
