// Reading what a recorder's analytics left in stored frames, and watching what draws them: the
// analytics text of a frame or of a bare metadata block, the player's overlay set to show objects
// and traces, and the drawing calls a painting makes on a recording device context.
#pragma once

#include "platform/gdi/gdi_record.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <functional>
#include <string>
#include <vector>

class CSharedImage;
class CVAOverlay;

namespace reelo::test {

// The analytics XML text of a stored frame's metadata block; empty when it carries none.
std::string FrameAnalyticsText(const BYTE* frame, DWORD length);
// The same for a bare block (as the analytics engine hands it out), behind a one-chunk frame.
std::string BlockAnalyticsText(const std::vector<BYTE>& block);
std::string BlockAnalyticsText(CSharedImage* block);

// Turns on the overlay's analytics with objects and traces (the overlay must hold analytics).
void ShowOverlayObjects(CVAOverlay& overlay);

// The drawing calls draw makes on a recording DC holding a bitmap of width x height.
std::vector<GdiRecord> RecordDrawing(int width, int height, const std::function<void(HDC)>& draw);

} // namespace reelo::test
