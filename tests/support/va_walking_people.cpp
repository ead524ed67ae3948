#include "tests/support/va_walking_people.h"

#include "tests/support/va_synthetic_frames.h"

#include <algorithm>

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

std::vector<BYTE> WalkingPeopleScene::FrameAt(int frame) const
{
    std::vector<BYTE> picture = MakeFlatYV12(width, height, background);
    for (const WalkingPerson& person : people) {
        RECT box;
        if (BoxAt(person, frame, &box)) {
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
