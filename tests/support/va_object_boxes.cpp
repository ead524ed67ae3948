/*
 * Reads the box of each object's current trace point out of a set, turns a list of boxes into
 * text, and checks a list of boxes against expected ones with gtest, printing the whole list when
 * the counts differ.
 */
#include "tests/support/va_object_boxes.h"

#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"

#include <gtest/gtest.h>

namespace reelo::test {

std::vector<RECT> CurrentBoxes(const CVAObjectSet& set)
{
    std::vector<RECT> boxes;
    for (int i = 0; i < set.GetCount(); ++i) {
        const CVATracePoint* point = set.GetAt(i).GetCurrentPoint();
        // An object without a point still yields an entry, so the indexes stay aligned with the
        // set; the -1 box marks that entry.
        boxes.push_back(point != nullptr ? point->GetRect() : RECT{-1, -1, -1, -1});
    }
    return boxes;
}

std::string BoxesText(const std::vector<RECT>& boxes)
{
    std::string text;
    for (const RECT& r : boxes) {
        text += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                "," + std::to_string(r.bottom) + ") ";
    }
    return text;
}

void ExpectBoxes(const std::vector<RECT>& got, const std::vector<RECT>& want)
{
    // ASSERT_EQ returns from this helper on a count mismatch, so the loop below never indexes past
    // the end of want.
    ASSERT_EQ(got.size(), want.size()) << BoxesText(got);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].left, want[i].left) << i;
        EXPECT_EQ(got[i].top, want[i].top) << i;
        EXPECT_EQ(got[i].right, want[i].right) << i;
        EXPECT_EQ(got[i].bottom, want[i].bottom) << i;
    }
}

} // namespace reelo::test
