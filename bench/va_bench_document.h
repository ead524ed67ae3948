// The analytics document the analytics benchmarks draw: what a recorder writes for a 704 x 480
// picture with a tripwire and three area rules over its lower half and 20 objects walking there, each
// with a trace of 30 positions. Each frame's document carries that frame's time (25 a second), so no
// two frames' texts are the same, as in a recording.
#pragma once

#include "tests/support/va_crowd_document.h"

#include <string>

namespace reelo::bench {

inline std::string AnalyticsDocument(int frame = 0)
{
    const char* const area =
        "<Regions><Region PR=\"0\" PD=\"0\" Points=\"20,200;684,200;684,470;20,470\"/></Regions>";
    std::string rules =
        "<Rule N=\"Door\" RT=\"1\" OT=\"1\" A=\"0\" D=\"in 4 out 2\" E=\"1\"><Regions><Region "
        "PR=\"0\" PD=\"0\" Points=\"20,330;684,330\"/></Regions><Data Entry=\"4\" Exit=\"2\"/></Rule>";
    for (int type : {3, 4, 11})
        rules += "<Rule N=\"Area" + std::to_string(type) + "\" RT=\"" + std::to_string(type) +
                 "\" OT=\"1\" A=\"0\" D=\"\" E=\"1\">" + area + "<Data C=\"3\" M=\"12\"/></Rule>";
    std::string objects;
    for (int i = 0; i < 20; ++i) {
        const int x = 40 + (i % 10) * 62;
        const int y = 220 + (i / 10) * 120;
        objects += va_crowd::WalkingObjectXml(i, x, y);
    }
    return "<VA v=\"0\"><Config/><RuleSet>" + rules +
           "</RuleSet><State w=\"704\" h=\"480\" FPS=\"25\" ts=\"" + std::to_string(30000 + 40 * frame) +
           "\"/><RegionSet>" + objects + "</RegionSet><Landscape/></VA>";
}

} // namespace reelo::bench
