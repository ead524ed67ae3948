// The operator's view of rules the recorder evaluated: the "RuleSet" element a recorder's rule set
// wrote is carried in an analytics document to a player's overlay, which reads it into a fresh
// context and rule set and draws it; the texts drawn are returned.
#pragma once

#include "analytics/model/xml_element.h"

#include <memory>
#include <string>
#include <vector>

namespace reelo::test {

// The texts (TextOutA and DrawTextA, in call order) the overlay draws for a document of a picture
// of width x height holding the rule set; empty when the overlay refuses the document.
std::vector<std::string> DrawWrittenRuleSet(std::unique_ptr<CXmlElement> ruleSet, int width, int height);

// Whether one of the texts holds the part.
bool AnyTextHolds(const std::vector<std::string>& texts, const std::string& part);

} // namespace reelo::test
