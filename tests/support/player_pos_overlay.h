// Waiting for a video source's point-of-sale overlay to show a text, as the player tests do after
// a row of the list was clicked or the footage played on, and counting the lines it shows.
#pragma once

#include "platform/win32/win_types.h"

#include <gtest/gtest.h>

#include <string>

class CVideoSource;

namespace reelo::test {

// Pumps the GUI thread's messages until the source's point-of-sale overlay holds text; the
// overlay's text as it was last read goes to *overlay, and into the failure after timeoutMs.
// How many times part occurs in text (a point-of-sale line in an overlay's text, as a rule).
int CountOccurrences(const std::string& text, const std::string& part);

::testing::AssertionResult PosOverlayShows(CVideoSource* source, const std::string& text, DWORD timeoutMs,
                                           std::string* overlay);

} // namespace reelo::test
