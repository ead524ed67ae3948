/*
 * Keeps a channel's detected objects. CVAObjectSet owns each object through a unique_ptr, and
 * CVAObjectRefList, whose members are also defined here, only points at objects owned elsewhere.
 * Each frame a set of detections indexes its current boxes in a grid, measures the ones near each
 * tracked object's prediction and hands them over as a score-sorted candidate list. The tracker
 * then moves objects between sets: taken group members join a set, lost ones go to the context's
 * missing set or are deleted, and contained or dead ones are dropped. Detach hands ownership on,
 * while erasing or clearing deletes the object, so a ref-list entry pointing at it may not be used
 * afterwards.
 */
#include "analytics/model/va_object_set.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context_view.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object_pair_measure.h"
#include "analytics/model/va_trace.h"
#include "analytics/model/xml_element.h"

#include <algorithm>
#include <climits>

namespace {

double Score(const CVAObject& object)
{
    // A candidate that was never measured scores 0, so it sorts after every candidate whose box
    // met the prediction (those score above 1).
    const CVAObjectPairMeasure* record = object.GetMatchRecord();
    return record != nullptr ? record->GetScore() : 0.0;
}

// Whether the later of two neighbours goes first.
bool LaterGoesFirst(const CVAObject& earlier, const CVAObject& later)
{
    const double a = Score(earlier);
    const double b = Score(later);
    // A swap happens only on a strictly higher score or on the New-before-Confirmed tie, so other
    // equal pairs keep their order and the passes end.
    return b > a || (b == a && earlier.GetClassification() == CVAObject::New &&
                     later.GetClassification() == CVAObject::Confirmed);
}

} // namespace

bool CVAObjectRefList::Remove(const CVAObject& object)
{
    // Only the first entry for the object is dropped.
    const auto it = std::find(m_objects.begin(), m_objects.end(), &object);
    if (it == m_objects.end()) {
        return false;
    }
    m_objects.erase(it);
    return true;
}

void CVAObjectRefList::AppendAll(const CVAObjectSet& set)
{
    // The pointers stay valid only while the set keeps owning these objects.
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
        // Starting at 1 lets an empty or one-entry list end after one pass with no comparison.
        for (size_t i = 1; i < m_objects.size(); ++i) {
            if (LaterGoesFirst(*m_objects[i - 1], *m_objects[i])) {
                std::swap(m_objects[i - 1], m_objects[i]);
                swapped = true;
            }
        }
    }
}

// The context is only passed to objects read from XML and used to find the context view; every use
// falls back when there is no view.
CVAObjectSet::CVAObjectSet(CVAContext* context) : m_context(context) {}

void CVAObjectSet::Draw(const CVAPainter& painter, HDC dc, const RECT& window, BOOL missingStyle) const
{
    for (const auto& object : m_objects) {
        object->Draw(painter, dc, window, missingStyle);
    }
}

void CVAObjectSet::DrawBoxes(const CVAPainter& painter, HDC dc, const RECT& window, BOOL highlight,
                             BOOL cross) const
{
    for (const auto& object : m_objects) {
        object->DrawBox(painter, dc, window, highlight, cross);
    }
}

std::unique_ptr<CXmlElement> CVAObjectSet::XmlExchange(BOOL save, CXmlElement* element)
{
    // Writing ignores element and returns a new element; reading always returns null.
    if (save) {
        return SaveEachAsChild("RegionSet", m_objects);
    }
    if (element == nullptr) {
        return nullptr;
    }
    // Reading appends to any objects already listed. Only "Region" children count toward
    // kMaxReadObjects, so the limit caps the objects this call reads, not the total in the set.
    int read = 0;
    element->ForEachChild([&](CXmlElement& child) {
        if (child.IsNamed("Region") && read < kMaxReadObjects) {
            m_objects.push_back(std::make_unique<CVAObject>(m_context, &child));
            ++read;
        }
        return true;
    });
    return nullptr;
}

void CVAObjectSet::RemoveTooSmall()
{
    // i advances only when nothing was erased, because erasing shifts the next object into
    // position i.
    for (size_t i = 0; i < m_objects.size();) {
        const CVATracePoint* point = m_objects[i]->GetCurrentPoint();
        const CVADetectSize* cell = point != nullptr ? point->GetDetectSize() : nullptr;
        // cell is non-null only when point is, so point is never dereferenced while null.
        if (cell != nullptr && cell->IsTooSmall(point->Width(), point->Height())) {
            m_objects.erase(m_objects.begin() + static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void CVAObjectSet::MergeSimilar()
{
    // Equal to restarting the search from the front after every merge: before the merged object a
    // every pair was found not similar, and only pairs with a have changed.
    int a = 0;
    while (a < GetCount()) {
        int b = a + 1;
        // Pairs before a were all found not similar; only a's pairs can have changed.
        while (b < GetCount() && !m_objects[a]->IsSimilar(*m_objects[b])) {
            ++b;
        }
        if (b == GetCount()) {
            ++a;
            continue;
        }
        // a stays where it is, so the next pass of the outer loop compares a's grown box again
        // with every later object.
        m_objects[a]->UnionWith(*m_objects[b]);
        RemoveAt(b);
        // a grew: an earlier object similar to it now comes first.
        for (;;) {
            int earlier = 0;
            while (earlier < a && !m_objects[earlier]->IsSimilar(*m_objects[a])) {
                ++earlier;
            }
            if (earlier == a) {
                break;
            }
            m_objects[earlier]->UnionWith(*m_objects[a]);
            RemoveAt(a);
            a = earlier;
        }
    }
}

std::unique_ptr<CVAObject> CVAObjectSet::Detach(int index)
{
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    // The move empties the slot first, so the erase destroys only a null pointer and the caller
    // keeps the object.
    std::unique_ptr<CVAObject> object = std::move(m_objects[static_cast<size_t>(index)]);
    m_objects.erase(m_objects.begin() + index);
    return object;
}

int CVAObjectSet::Find(const CVAObject& object) const
{
    for (size_t i = 0; i < m_objects.size(); ++i) {
        // Identity by address: an equal but distinct object is not found.
        if (m_objects[i].get() == &object) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CVAObjectSet::MoveAllFrom(CVAObjectSet& other)
{
    // Without this, the loop would push into the vector it walks, and the final clear would delete
    // every object.
    if (&other == this) {
        return;
    }
    m_objects.reserve(m_objects.size() + other.m_objects.size());
    for (auto& object : other.m_objects) {
        m_objects.push_back(std::move(object));
    }
    // The moved-from slots hold nulls; clearing leaves other empty.
    other.m_objects.clear();
}

namespace {

// The missing set of the object's context; null without a context.
CVAObjectSet* MissingSetOf(CVAContext* context)
{
    const IVAContextView* view = ViewOfContext(context);
    return view != nullptr ? view->GetMissingObjects() : nullptr;
}

// A lost object that may still wait goes to the missing set; otherwise it is deleted (by the
// unique_ptr going out of scope).
void ToMissingOrDelete(CVAContext* context, std::unique_ptr<CVAObject> object)
{
    CVAObjectSet* missing = MissingSetOf(context);
    // AddMissing may still delete the object when a listed missing object already covers it.
    if (missing != nullptr && object->CanWait()) {
        missing->AddMissing(std::move(object));
    }
}

// The boxes have a common area (as CVATracePoint::Intersects).
bool BoxesMeet(const RECT& a, const RECT& b)
{
    // The comparisons are strict, so boxes that only touch do not meet. Example: a.right 10 and
    // b.left 10 give max 10 < min 10, which is false.
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// inner meets outer and lies within it (as CVATracePoint::IsInside).
bool BoxInside(const RECT& inner, const RECT& outer)
{
    // Checking BoxesMeet first makes an empty box never count as inside, even one lying on the
    // outer box's edge.
    return BoxesMeet(inner, outer) && inner.left >= outer.left && inner.top >= outer.top &&
           inner.right <= outer.right && inner.bottom <= outer.bottom;
}

} // namespace

void CVAObjectSet::IndexBoxes(BoxIndex& index) const
{
    // Clearing lets an index be refilled. boxes and present stay one entry per listed object, so
    // every index the grid returns is a list index.
    index.boxes.clear();
    index.present.clear();
    for (const auto& object : m_objects) {
        const CVATracePoint* current = object->GetCurrentPoint();
        // An object without a current point keeps its slot with an empty box and present 0, so the
        // positions stay aligned.
        index.boxes.push_back(current != nullptr ? current->GetRect() : RECT{0, 0, 0, 0});
        index.present.push_back(current != nullptr ? 1 : 0);
    }
    index.grid.Build(index.boxes, index.present);
}

int CVAObjectSet::CollectCandidates(const CVAObject& object, CVAObjectRefList& out)
{
    BoxIndex index;
    IndexBoxes(index);
    // out is not emptied here: new candidates are appended after its old entries and everything is
    // sorted together.
    return CollectCandidatesAmong(object, index, out);
}

void CVAObjectSet::CollectCandidatesFor(CVAObjectSet& tracked)
{
    BoxIndex index;
    IndexBoxes(index);
    for (const auto& object : tracked.m_objects) {
        // CollectCandidatesAmong only appends, so the candidate list of the last frame has to go
        // first.
        object->GetCandidates().RemoveAll();
        CollectCandidatesAmong(*object, index, object->GetCandidates());
    }
}

int CVAObjectSet::CollectCandidatesAmong(const CVAObject& object, BoxIndex& index, CVAObjectRefList& out)
{
    // An object without trace points has no prediction; out gets no new entries but is still
    // sorted.
    if (object.GetTrace().GetCount() > 0) {
        const CVATracePoint& predicted = object.GetTrace().GetPredicted();
        RECT grown = predicted.GetRect();
        const LONGLONG tolerance = predicted.GetTolerance();
        const LONGLONG width = predicted.Width();
        const LONGLONG height = predicted.Height();
        const IVAContextView* view = ViewOfContext(m_context);
        // Without a view, only the clamps at 0 apply.
        const LONGLONG frameWidth = view != nullptr ? view->GetFrameWidth() : LONG_MAX;
        const LONGLONG frameHeight = view != nullptr ? view->GetFrameHeight() : LONG_MAX;
        // Example: with tolerance 30, width 20 and left/right 100/120, the box grows by 10 on each
        // side to 90/130, clamped to 0 and frameWidth.
        if (tolerance > width) {
            grown.left = static_cast<LONG>(std::max<LONGLONG>(0, grown.left - (tolerance - width)));
            grown.right =
                static_cast<LONG>(std::min<LONGLONG>(frameWidth, grown.right + (tolerance - width)));
        }
        if (tolerance > height) {
            grown.top = static_cast<LONG>(std::max<LONGLONG>(0, grown.top - (tolerance - height)));
            grown.bottom =
                static_cast<LONG>(std::min<LONGLONG>(frameHeight, grown.bottom + (tolerance - height)));
        }
        // In list order: the grid gives the boxes near the grown box, ascending.
        index.grid.Query(grown, index.near);
        // The grid returns boxes that may be near; the exact test picks those that meet.
        for (int i : index.near) {
            if (BoxesMeet(index.boxes[static_cast<size_t>(i)], grown)) {
                // The sort at the end runs right after this list's measures and before the next
                // tracked object measures the same candidates, so each list is ranked by its own
                // measures.
                m_objects[static_cast<size_t>(i)]->MeasureAgainst(object);
                out.Append(*m_objects[static_cast<size_t>(i)]);
            }
        }
    }
    out.SortByScore();
    return out.GetCount();
}

void CVAObjectSet::CollectFrom(CVAObjectSet& source)
{
    // Taking from the front keeps source order among the objects appended here.
    while (source.GetCount() > 0) {
        std::unique_ptr<CVAObject> object = source.Detach(0);
        // Members are settled before the lost check, so a lost object hands on only the members
        // still in its group.
        if (object->GetGroupMembers().GetCount() > 0) {
            SettleMembers(*object);
        }
        // A consumed object (match state 2) takes neither branch and is destroyed when object goes
        // out of scope at the end of the iteration.
        if (object->GetClassification() == CVAObject::Lost) {
            ReleaseMembers(object->GetGroupMembers(), FALSE);
            ToMissingOrDelete(m_context, std::move(object));
        } else if (object->GetMatchState() != 2) {
            // Match state 4 marks an object that joined a group; the join moved it into that
            // group's members, so one still listed here joined nothing and stays.
            Append(std::move(object));
        }
    }
}

void CVAObjectSet::SettleMembers(CVAObject& object)
{
    CVAObjectSet& members = object.GetGroupMembers();
    // A consumed group's count is left alone: its members keep their counts without subtracting
    // them.
    const bool counting = object.GetMatchState() != 2;
    const bool confirmed = object.GetClassification() == CVAObject::Confirmed;
    for (int i = 0; i < members.GetCount();) {
        CVAObject& member = members.GetAt(i);
        const int state = member.GetMatchState();
        // Example: a confirmed group counting 5 loses a confirmed member counting 2 and drops to
        // 3.
        if (state == 1 || state == 6) {
            if (counting && confirmed && member.GetClassification() == CVAObject::Confirmed) {
                object.AddToCount(-member.GetCount(0));
            }
            // Detaching shifts the next member into i, so i stays.
            Append(members.Detach(i));
        } else if (member.GetClassification() == CVAObject::Lost) {
            if (counting && confirmed) {
                object.AddToCount(-member.GetCount(0));
            }
            ToMissingOrDelete(m_context, members.Detach(i));
        } else if (state == 2) {
            std::unique_ptr<CVAObject> consumed = members.Detach(i);
            // The consumed member's own members are appended to the end of this group, where the
            // loop, rereading GetCount, settles them as well; the consumed member is destroyed at
            // the end of the branch.
            members.ReleaseMembers(consumed->GetGroupMembers(), FALSE);
        } else {
            ++i;
        }
    }
}

void CVAObjectSet::ReleaseMembers(CVAObjectSet& members, BOOL lifeBoost)
{
    // Releasing a set into itself would loop while detaching and reappending the same objects.
    if (&members == this) {
        return;
    }
    while (members.GetCount() > 0) {
        std::unique_ptr<CVAObject> member = members.Detach(0);
        if (member->GetClassification() == CVAObject::Lost) {
            ToMissingOrDelete(m_context, std::move(member));
        } else if (member->GetMatchState() != 2) {
            if (lifeBoost) {
                member->LifeBoost();
            }
            // A consumed member matches no branch and is destroyed when member goes out of scope.
            Append(std::move(member));
        }
    }
}

void CVAObjectSet::AddMissing(std::unique_ptr<CVAObject> object)
{
    if (object == nullptr) {
        return;
    }
    const CVATracePoint* point = object->GetCurrentPoint();
    const IVAContextView* view = ViewOfContext(m_context);
    // The fallback threshold of 0.8 applies only without a view.
    const double threshold = view != nullptr ? view->GetTrackMatchThreshold() : 0.8;
    if (point != nullptr) {
        for (const auto& listed : m_objects) {
            const CVATracePoint* other = listed->GetCurrentPoint();
            if (other != nullptr && (point->IsInside(*other) || other->Overlap(*point) > threshold)) {
                // The first listed match wins. It keeps its place and its own trace; only its
                // countdown is renewed from the newcomer.
                listed->SetMissingCountdown(object->GetMissingCountdown());
                // Returning destroys the newcomer, which object still owns. A newcomer without a
                // current point is always appended.
                return;
            }
        }
    }
    Append(std::move(object));
}

void CVAObjectSet::RemoveContained()
{
    // The current boxes, kept in step with the list (objects without a point contain nothing and
    // lie in nothing).
    std::vector<RECT> boxes;
    std::vector<char> hasBox;
    // Each append to the set goes with an addBox call, so boxes and hasBox stay indexed like the
    // list.
    auto addBox = [&](const CVAObject& object) {
        const CVATracePoint* point = object.GetCurrentPoint();
        boxes.push_back(point != nullptr ? point->GetRect() : RECT{0, 0, 0, 0});
        hasBox.push_back(point != nullptr ? 1 : 0);
    };
    for (const auto& object : m_objects) {
        addBox(*object);
    }
    // Removes the object at index; its confirmed members clear of obstacles stay in this set.
    auto removeAt = [&](int index) {
        std::unique_ptr<CVAObject> removed = Detach(index);
        boxes.erase(boxes.begin() + index);
        hasBox.erase(hasBox.begin() + index);
        CVAObjectSet& members = removed->GetGroupMembers();
        while (members.GetCount() > 0) {
            std::unique_ptr<CVAObject> member = members.Detach(0);
            if (member->GetClassification() == CVAObject::Confirmed && member->IsClearOfObstacles()) {
                addBox(*member);
                Append(std::move(member));
            }
        }
    };
    // A box that holds a's meets it: the grid gives those near a, rebuilt after the list changed.
    CVABoxGrid grid;
    bool gridStale = true;
    std::vector<int> near;
    for (int a = 0; a < GetCount();) {
        // Rebuilt only after a removal; when a merely loses life, the boxes and indices are
        // unchanged.
        if (gridStale) {
            grid.Build(boxes, hasBox);
            gridStale = false;
        }
        int b = -1;
        if (hasBox[static_cast<size_t>(a)]) {
            grid.Query(boxes[static_cast<size_t>(a)], near);
            for (int j : near) {
                // BoxInside requires the boxes to meet, so any container is among the boxes the
                // grid returns near a's box.
                if (j != a && BoxInside(boxes[static_cast<size_t>(a)], boxes[static_cast<size_t>(j)])) {
                    b = j;
                    break;
                }
            }
        }
        if (b < 0) {
            ++a;
            continue;
        }
        CVAObject& inner = GetAt(a);
        CVAObject& outer = GetAt(b);
        // a is not advanced, because removing it shifts the next object into index a.
        if (inner.GetClassification() != CVAObject::Confirmed) {
            removeAt(a);
            gridStale = true;
            continue;
        }
        // A confirmed outer of another kind is kept whatever its life score; so is one of the same
        // kind whose life score is not lower than inner's.
        if (outer.GetClassification() != CVAObject::Confirmed ||
            (outer.GetKind() == inner.GetKind() && outer.LifeScore() < inner.LifeScore())) {
            removeAt(b);
            gridStale = true;
            // After a removal before a, inner sits at a - 1. Decrementing and then incrementing
            // moves a just past inner, as it does when b > a.
            if (b < a) {
                --a;
            }
        } else {
            // inner and outer are both kept; inner only loses life and is not looked at again in
            // this pass.
            inner.LifeDecay();
        }
        ++a;
    }
}

void CVAObjectSet::Decay()
{
    // Members released by a dead object join the end of the set; they have had their decay.
    int remaining = GetCount();
    for (int i = 0; remaining > 0; --remaining) {
        CVAObject& object = GetAt(i);
        CVAObjectSet& members = object.GetGroupMembers();
        object.LifeDecay();
        for (int m = 0; m < members.GetCount(); ++m) {
            members.GetAt(m).LifeDecay();
        }
        // Life is read after the decay, so an object at 1 life dies on this call.
        if (object.GetLife() > 0) {
            for (int m = 0; m < members.GetCount();) {
                if (members.GetAt(m).GetLife() <= 0) {
                    // RemoveAt deletes the dead member; m stays for the member shifted into its
                    // place.
                    members.RemoveAt(m);
                } else {
                    ++m;
                }
            }
            ++i;
        } else {
            // Detaching shifts the next object into i, so i stays.
            std::unique_ptr<CVAObject> dead = Detach(i);
            ReleaseMembersByLife(dead->GetGroupMembers());
        }
    }
}

void CVAObjectSet::ReleaseMembersByLife(CVAObjectSet& members)
{
    if (&members == this) {
        return;
    }
    // Looked up once for all the members; without a view, every member with no life score is
    // deleted.
    CVAObjectSet* missing = MissingSetOf(m_context);
    while (members.GetCount() > 0) {
        std::unique_ptr<CVAObject> member = members.Detach(0);
        if (member->LifeScore() > 0) {
            Append(std::move(member));
        } else if (missing != nullptr && missing != this &&
                   member->GetClassification() == CVAObject::Confirmed && member->IsClearOfObstacles()) {
            // Every other member is destroyed when member goes out of scope.
            missing->Append(std::move(member));
        }
    }
}

void CVAObjectSet::UpdateAll()
{
    for (const auto& object : m_objects) {
        // The classification is taken before the update so that UpdateMembers can tell whether the
        // group became confirmed in this frame.
        const int previous = object->GetClassification();
        object->UpdateTracking();
        if (object->GetGroupMembers().GetCount() > 0) {
            UpdateMembers(*object, previous);
        }
    }
}

void CVAObjectSet::UpdateMembers(CVAObject& object, int previousClassification)
{
    // The object's count is read before any member's count is added in this loop.
    const int n = object.GetCount(0);
    CVAObjectSet& members = object.GetGroupMembers();
    for (int i = 0; i < members.GetCount(); ++i) {
        CVAObject& member = members.GetAt(i);
        const int memberBefore = member.GetClassification();
        if (object.GetKind() == CVAObject::KindPersons) {
            member.SetKindOnly(CVAObject::KindPersons);
        }
        member.UpdateTracking();
        const bool confirmedNow = object.GetClassification() == CVAObject::Confirmed;
        // Example: a group already confirmed before and still confirmed, with a member past New,
        // has had that member's count added before, so it is skipped. A group turning New to
        // Confirmed this frame adds every confirmed member.
        if (previousClassification != CVAObject::New && confirmedNow && memberBefore != CVAObject::New) {
            continue;
        }
        const bool memberConfirmed = member.GetClassification() == CVAObject::Confirmed;
        if (confirmedNow) {
            if (memberConfirmed) {
                object.AddToCount(member.GetCount(0));
            }
        } else if (n > 0 && memberBefore == CVAObject::New && memberConfirmed) {
            object.AddToCount(member.GetCount(0));
            object.SetClassification(CVAObject::Confirmed);
        }
    }
}
