// Shared pieces of the recorder-side analytics tests: detected objects made from their "Region"
// element.
#pragma once

#include "analytics/model/va_object.h"
#include "tests/support/va_fixtures.h"

#include <memory>
#include <string>

namespace va_recorder_fixtures {

// An object of the kind, persons, vehicles and missing countdown whose trace holds one point, the
// box (left, top, right, bottom); null when the element cannot be made.
inline std::unique_ptr<CVAObject> ObjectAt(CVAContext* context, const RECT& box, int kind = 0,
                                           int persons = 0, int vehicles = 0, int missingCountdown = 0)
{
    const std::string text =
        "<Region T=\"" + std::to_string(kind) + "\" P=\"" + std::to_string(persons) + "\" C=\"" +
        std::to_string(vehicles) + "\" mt=\"" + std::to_string(missingCountdown) + "\"><Trace><pos rt=\"" +
        std::to_string(box.left) + "," + std::to_string(box.right) + "," + std::to_string(box.top) + "," +
        std::to_string(box.bottom) + "\" ts=\"1000\"/></Trace></Region>";
    auto parsed = va_fixtures::Parse(text, "/Region");
    if (parsed == nullptr || parsed->element == nullptr) {
        return nullptr;
    }
    return std::make_unique<CVAObject>(context, parsed->element.get());
}

} // namespace va_recorder_fixtures
