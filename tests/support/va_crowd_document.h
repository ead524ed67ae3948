// A recorder's analytics document for a crowded picture, for the label layout tests and the overlay
// benchmark.
#pragma once

#include <string>

namespace va_crowd {

// Object i of a document's region set: a person (or another class, by i) of 40 x 80 whose trace of
// 30 positions, a second apart, walks from (x, y) to the right and down.
inline std::string WalkingObjectXml(int i, int x, int y)
{
    std::string object = "<Region con=\"40\" T=\"1\" P=\"" + std::to_string(i % 3 + 1) + "\" C=\"0\" d=\"" +
                         std::to_string(i) + "\" clr=\"" + std::to_string(i % 16) +
                         "\"><Trace P=\"1\"><start ts=\"0\"/>";
    for (int p = 0; p < 30; ++p)
        object += "<pos rt=\"" + std::to_string(x + p) + "," + std::to_string(x + p + 40) + "," +
                  std::to_string(y + p / 2) + "," + std::to_string(y + p / 2 + 80) + "\" ts=\"" +
                  std::to_string(p * 1000) + "\"/>";
    return object + "</Trace></Region>";
}

// A recorder's document for a 704 x 480 picture crowded with objects: rules with names of 40
// characters spread over the picture (tripwires and areas in turn, each labelled at its region's
// first point), and objects of 40 x 80 packed over it, each with a trace of 30 positions; `frame`
// gives the state's time (25 frames a second).
inline std::string CrowdDocument(int objectCount, int ruleCount, int frame = 0)
{
    std::string rules;
    for (int r = 0; r < ruleCount; ++r) {
        const int x = 20 + (r * 157) % 600;
        const int y = 30 + (r * 89) % 400;
        const std::string name = "Platform " + std::string(r < 10 ? "0" : "") + std::to_string(r) +
                                 " north stairway queue counter";
        const std::string at = std::to_string(x) + "," + std::to_string(y);
        if (r % 2 == 0) {
            rules += "<Rule N=\"" + name +
                     "\" RT=\"1\" OT=\"1\" A=\"0\" D=\"in 4 out 2\" E=\"1\"><Regions><Region PR=\"0\" "
                     "PD=\"0\" Points=\"" +
                     at + ";" + std::to_string(x + 80) + "," + std::to_string(y) +
                     "\"/></Regions><Data Entry=\"4\" Exit=\"2\"/></Rule>";
        } else {
            rules += "<Rule N=\"" + name +
                     "\" RT=\"3\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" "
                     "Points=\"" +
                     at + ";" + std::to_string(x + 84) + "," + std::to_string(y) + ";" +
                     std::to_string(x + 84) + "," + std::to_string(y + 60) + ";" + std::to_string(x) + "," +
                     std::to_string(y + 60) + "\"/></Regions><Data C=\"3\" M=\"12\"/></Rule>";
        }
    }
    std::string objects;
    for (int i = 0; i < objectCount; ++i) {
        const int x = 10 + (i * 97) % 620;
        const int y = 10 + (i * 53) % 360;
        objects += WalkingObjectXml(i, x, y);
    }
    return "<VA v=\"0\"><Config/><RuleSet>" + rules +
           "</RuleSet><State w=\"704\" h=\"480\" FPS=\"25\" ts=\"" + std::to_string(30000 + 40 * frame) +
           "\"/><RegionSet>" + objects + "</RegionSet><Landscape/></VA>";
}

} // namespace va_crowd
