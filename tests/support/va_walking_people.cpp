#include "tests/support/va_walking_people.h"

#include "tests/support/va_synthetic_frames.h"

#include <algorithm>
#include <cstring>

namespace reelo::test {

bool WalkingPeopleScene::BoxAt(const WalkingPerson& person, int frame, RECT* box) const
{
    const std::vector<WalkerWaypoint>& path = person.path;
    if (path.empty() || frame < path.front().frame || frame > path.back().frame) {
        return false;
    }
    size_t leg = 0;
    while (leg + 1 < path.size() && path[leg + 1].frame < frame) {
        ++leg;
    }
    const WalkerWaypoint& from = path[leg];
    const WalkerWaypoint& to = leg + 1 < path.size() ? path[leg + 1] : from;
    const int span = to.frame - from.frame;
    const int done = frame - from.frame;
    // Rounded to the nearest pixel, so that a person moves evenly along a leg.
    auto along = [&](int a, int b) {
        if (span <= 0) {
            return a;
        }
        const int delta = (b - a) * done;
        return a + (delta >= 0 ? (delta + span / 2) / span : -((-delta + span / 2) / span));
    };
    const int x = along(from.x, to.x);
    const int y = along(from.y, to.y);
    *box = RECT{x, y, x + person.width, y + person.height};
    return true;
}

namespace {

// Paints a person's outline into box: a head a third of the box wide over the top sixth, shoulders
// and body over the full width down to 55 %, then two legs of a third of the width each, which
// stand apart for two frames and closer together for the next two.
void PaintWalkingFigure(std::vector<BYTE>& picture, int width, int height, const RECT& box, BYTE luma,
                        int frame)
{
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    const int headBottom = box.top + h / 6;
    const int bodyBottom = box.top + (h * 55) / 100;
    const int headLeft = box.left + w / 3;
    PaintLumaBox(picture, width, height, RECT{headLeft, box.top, box.right - w / 3, headBottom}, luma);
    PaintLumaBox(picture, width, height, RECT{box.left, headBottom, box.right, bodyBottom}, luma);
    const bool apart = (frame / 2) % 2 == 0;
    const int leg = std::max(1, w / 3);
    const int inset = apart ? 0 : w / 8;
    PaintLumaBox(picture, width, height,
                 RECT{box.left + inset, bodyBottom, box.left + inset + leg, box.bottom}, luma);
    PaintLumaBox(picture, width, height,
                 RECT{box.right - inset - leg, bodyBottom, box.right - inset, box.bottom}, luma);
}

} // namespace

std::vector<BYTE> WalkingPeopleScene::FrameAt(int frame) const
{
    std::vector<BYTE> picture = MakeFlatYV12(width, height, background);
    const size_t lumaSize = static_cast<size_t>(width) * height;
    if (backdrop.size() == lumaSize && picture.size() >= lumaSize) {
        std::memcpy(picture.data(), backdrop.data(), lumaSize);
    }
    for (const WalkingPerson& person : people) {
        RECT box;
        if (!BoxAt(person, frame, &box)) {
            continue;
        }
        if (person.figure) {
            PaintWalkingFigure(picture, width, height, box, person.luma, frame);
        } else {
            PaintLumaBox(picture, width, height, box, person.luma);
        }
    }
    if (noise > 0) {
        AddLumaNoise(picture, width, height, seed + static_cast<uint32_t>(frame), noise);
    }
    return picture;
}

int WalkingPeopleScene::LastFrame() const
{
    int last = 0;
    for (const WalkingPerson& person : people) {
        if (!person.path.empty()) {
            last = std::max(last, person.path.back().frame);
        }
    }
    return last;
}

} // namespace reelo::test
