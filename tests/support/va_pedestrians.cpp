/*
 * Builds the frames of the two-pedestrian scene by painting each person's box into a flat picture,
 * at a position that moves linearly with the frame number.
 */
#include "tests/support/va_pedestrians.h"

#include "tests/support/va_synthetic_frames.h"
#include "tests/support/va_track_rig.h"

namespace reelo::test {

RECT PedestrianBox(const Pedestrian& pedestrian, int frame)
{
    // At frame 10 the upper person's left edge is 40 + 10 * 4 = 80 and the lower person's is 290 -
    // 40 = 250.
    return BoxAt(pedestrian.left + frame * pedestrian.dx, pedestrian.top, 22, 42);
}

int PedestrianRowOf(const RECT& box)
{
    return box.top < kPedestrianSceneHeight / 2 ? 0 : 1;
}

std::vector<BYTE> PedestrianFrame(int frame)
{
    std::vector<BYTE> picture = MakeFlatYV12(kPedestrianSceneWidth, kPedestrianSceneHeight, 64);
    if (frame >= 0) {
        for (const Pedestrian& pedestrian : kPedestrians) {
            PaintLumaBox(picture, kPedestrianSceneWidth, kPedestrianSceneHeight,
                         PedestrianBox(pedestrian, frame), 200);
        }
    }
    return picture;
}

} // namespace reelo::test
