// The boxes of detected objects in the analytics tests: the current box of each object of a set,
// compared with expected boxes or shown as text.
#pragma once

#include "platform/gdi/gdi_types.h"

#include <string>
#include <vector>

class CVAObjectSet;

namespace reelo::test {

// The current box of each object in list order; (-1, -1, -1, -1) for an object without points.
std::vector<RECT> CurrentBoxes(const CVAObjectSet& set);
// "(left,top,right,bottom) " for each box.
std::string BoxesText(const std::vector<RECT>& boxes);
// The same number of boxes, each equal to the expected one (a failure names the index).
void ExpectBoxes(const std::vector<RECT>& got, const std::vector<RECT>& want);

} // namespace reelo::test
