/*
 * Defines the reference list the trackers fill every frame. Remove, Contains and AppendAll work on
 * raw pointers to objects that some CVAObjectSet owns, so no entry ever deletes anything.
 * SortByScore ranks the entries by the score in each object's match record. That score is what
 * CVAObjectPairMeasure::Measure left there, and it must be filled before the sort runs.
 */
#include "analytics/model/va_object_ref_list.h"

#include "analytics/model/va_object.h"
#include "analytics/model/va_object_pair_measure.h"
#include "analytics/model/va_object_set.h"

#include <algorithm>
#include <utility>

namespace {

double Score(const CVAObject& object)
{
    const CVAObjectPairMeasure* record = object.GetMatchRecord();
    // An object that has never been measured has no record and ranks below every measured
    // candidate whose box met the prediction.
    return record != nullptr ? record->GetScore() : 0.0;
}

// Whether the later of two neighbours goes first.
bool LaterGoesFirst(const CVAObject& earlier, const CVAObject& later)
{
    const double a = Score(earlier);
    const double b = Score(later);
    // The pair swaps only on a strictly higher score or on the New-before-Confirmed tie. For
    // example, (1.2 New, 1.2 Confirmed) swaps, while (1.2 Confirmed, 1.2 New) and two equal New
    // entries stay put, which keeps the sort stable and lets it end.
    return b > a || (b == a && earlier.GetClassification() == CVAObject::New &&
                     later.GetClassification() == CVAObject::Confirmed);
}

} // namespace

bool CVAObjectRefList::Remove(const CVAObject& object)
{
    // Only the first entry for the object is dropped, so a list holding it twice keeps the other.
    const auto it = std::find(m_objects.begin(), m_objects.end(), &object);
    if (it == m_objects.end()) {
        return false;
    }
    m_objects.erase(it);
    return true;
}

void CVAObjectRefList::AppendAll(const CVAObjectSet& set)
{
    // The pointers stay valid only while the set keeps owning its objects.
    m_objects.reserve(m_objects.size() + static_cast<size_t>(set.GetCount()));
    for (int i = 0; i < set.GetCount(); ++i) {
        m_objects.push_back(&set.GetAt(i));
    }
}

bool CVAObjectRefList::Contains(const CVAObject& object) const
{
    return std::find(m_objects.begin(), m_objects.end(), &object) != m_objects.end();
}

void CVAObjectRefList::SortByScore()
{
    // A pass that swaps nothing ends it; each pass settles at least the last unsorted entry, so
    // there are at most n passes.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = 1; i < m_objects.size(); ++i) {
            if (LaterGoesFirst(*m_objects[i - 1], *m_objects[i])) {
                std::swap(m_objects[i - 1], m_objects[i]);
                swapped = true;
            }
        }
    }
}
