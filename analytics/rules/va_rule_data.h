// What rule classes carry in their "Rule" element besides the base attributes: the "Data" element
// of the rules that report one number (the integer "C"), and the objects some rules find
// themselves, as a "RegionSet" child.
#pragma once

#include "analytics/model/xml_element.h"
#include "platform/gdi/gdi_types.h"

#include <memory>

class CVAContext;
class CVAObjectSet;

// Save set: a new "Data" element with "C" = value. Clear: reads "C" of element into value (0 when
// missing; null reads nothing) and returns null.
std::unique_ptr<CXmlElement> ExchangeCountData(BOOL save, CXmlElement* element, int& value);

// Save set: appends the objects' "RegionSet" element to the rule's element. Clear: a "RegionSet"
// child of the rule's element replaces the objects by a new set read from it; without one the
// objects stay.
void ExchangeRuleObjects(BOOL save, CXmlElement* ruleElement, CVAContext* context,
                         std::unique_ptr<CVAObjectSet>& objects);

// The boxes of the objects a rule found, each object's current box mapped into the window
// rectangle, in the painter's alarm pen when highlighted (the rule's blink phase) and in its
// unclassified-object pen otherwise. Unlike the channel's objects, a rule's own objects are shown
// whatever their counts and wherever they lie. Nothing without a rectangle or a painter.
void DrawRuleObjects(CVAContext* context, const CVAObjectSet& objects, HDC dc, const RECT* rect,
                     BOOL highlight);
