// The object lists of a channel. CVAObjectSet: an ordered list of detected objects, owning them.
// Element "RegionSet": one "Region" child per object, in list order; other children are ignored.
//
// CVAObjectRefList: an ordered list of objects that other lists own. The trackers use it for the
// lists they rebuild every frame (the detections near a tracked object, the tracked objects inside a
// detection, the objects current at the start of a frame): emptying it, or dropping an entry, never
// deletes an object, and an object it lists stays owned where it is.
#pragma once

#include "analytics/model/va_box_grid.h"
#include "analytics/model/va_object.h"

#include <memory>
#include <vector>

class CVAObjectRefList {
public:
    int GetCount() const { return static_cast<int>(m_objects.size()); }
    bool IsEmpty() const { return m_objects.empty(); }
    CVAObject& GetAt(int index) const { return *m_objects[index]; }
    void Append(CVAObject& object) { m_objects.push_back(&object); }
    void InsertAt(int index, CVAObject& object) { m_objects.insert(m_objects.begin() + index, &object); }
    // Drops the entry; the object itself is untouched.
    void RemoveAt(int index) { m_objects.erase(m_objects.begin() + index); }
    // Drops the entry for object, when listed; whether it was.
    bool Remove(const CVAObject& object);
    bool Contains(const CVAObject& object) const;
    void RemoveAll() { m_objects.clear(); }
    // Lists every object of the set after the entries already here; the set keeps owning them.
    void AppendAll(const CVAObjectSet& set);

    // Orders by descending match-record score; among equal scores a confirmed object comes before a
    // new one. Neighbouring pairs are swapped in repeated passes until a pass swaps nothing, so the
    // order of other equal entries is kept. An object without a match record scores 0.
    void SortByScore();

    auto begin() const { return m_objects.begin(); }
    auto end() const { return m_objects.end(); }

private:
    std::vector<CVAObject*> m_objects;
};

class CVAObjectSet {
public:
    // The most objects a set reads from one element; further "Region" children are ignored.
    static constexpr int kMaxReadObjects = 1024;

    explicit CVAObjectSet(CVAContext* context);

    int GetCount() const { return static_cast<int>(m_objects.size()); }
    CVAObject& GetAt(int index) const { return *m_objects[index]; }
    void Append(std::unique_ptr<CVAObject> object) { m_objects.push_back(std::move(object)); }
    // Empties the set, deleting its objects (a set owns what it lists: an object that should live
    // on is moved to another set first, MoveAllFrom or Detach).
    void RemoveAll() { m_objects.clear(); }
    // Removes and deletes the object at index.
    void RemoveAt(int index) { m_objects.erase(m_objects.begin() + index); }
    // Takes the object at index out of the set, which no longer owns it; null for an index outside
    // the set.
    std::unique_ptr<CVAObject> Detach(int index);

    // Deletes every object whose current box is too small at its detection-size cell (objects
    // without a current point or cell stay).
    void RemoveTooSmall();
    // While some pair is similar (CVAObject::IsSimilar), the first such pair in list order (the earlier
    // object a, the later b) is merged: a takes the union of both boxes and b is deleted; the search then
    // starts again from the front. For fresh detections.
    void MergeSimilar();

    // The list operations of the trackers. An object "goes to the missing set" through the context's
    // missing set (AddMissing); "deleted" objects are destroyed at once, so a tracker clears the
    // candidate lists that may refer to them first.

    // The objects of this set whose current box meets the object's predicted box, grown to the step
    // tolerance where the tolerance exceeds the box's width or height (by the excess, within the
    // frame), are measured against it (CVAObject::MeasureAgainst) and appended to out, which is then
    // sorted by score. Returns out's size.
    int CollectCandidates(const CVAObject& object, CVAObjectRefList& out);
    // CollectCandidates into the candidate list (emptied first) of every object of tracked, with
    // this set's current boxes read once for all of them.
    void CollectCandidatesFor(CVAObjectSet& tracked);
    // Every object of source leaves it in order and is settled here: its group members first
    // (SettleMembers); a lost object hands its members on (ReleaseMembers) and goes to the missing
    // set when it may wait (CanWait), else is deleted; a consumed one (match state 2) is deleted;
    // every other one is appended.
    void CollectFrom(CVAObjectSet& source);
    // The group members of object, in order: taken or departing ones (match state 1 or 6) join this
    // set; lost ones leave the group for the missing set or are deleted; the members of a consumed
    // member join the group and it is deleted; others stay. A member that leaves a counted group
    // takes its count with it (unless the group itself was consumed).
    void SettleMembers(CVAObject& object);
    // Empties members: a lost member goes to the missing set when it may wait, else is deleted; a
    // member not consumed is appended here (with LifeBoost when asked); consumed ones are deleted.
    void ReleaseMembers(CVAObjectSet& members, BOOL lifeBoost);
    // On the missing set: a listed object whose current box holds the newcomer's, or covers more of
    // it than the context's track match threshold, takes its missing countdown and the newcomer is
    // deleted; otherwise it is appended.
    void AddMissing(std::unique_ptr<CVAObject> object);
    // For each object a, the first other object b whose current box contains a's: an unconfirmed a
    // goes; a confirmed a removes b when b is unconfirmed or of the same kind with a lower life
    // score, else loses 1 life. A removed object's confirmed members clear of obstacles stay in
    // this set; its other members go with it.
    void RemoveContained();
    // Every object and group member loses 1 life; dead members of live objects are deleted; a dead
    // object is deleted after its members went on (ReleaseMembersByLife).
    void Decay();
    // Empties members: those with a positive life score join this set, confirmed ones clear of
    // obstacles go to the missing set, the others are deleted.
    void ReleaseMembersByLife(CVAObjectSet& members);
    // Every object's UpdateTracking, then its group members' (UpdateMembers).
    void UpdateAll();
    // The members of object updated with it (persons' kind passed on); the counts of members that
    // became confirmed join the object's count.
    void UpdateMembers(CVAObject& object, int previousClassification);
    // Every object of other moves to the end of this set.
    void MoveAllFrom(CVAObjectSet& other);
    // The position of object in this set; -1 when it is not listed here.
    int Find(const CVAObject& object) const;

    // Each object's Draw in list order.
    void Draw(const CVAPainter& painter, HDC dc, const RECT& window, BOOL missingStyle) const;
    // Each object's DrawBox in list order.
    void DrawBoxes(const CVAPainter& painter, HDC dc, const RECT& window, BOOL highlight, BOOL cross) const;

    // Writing returns a new "RegionSet" element; reading appends an object per "Region" child.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

private:
    // The current box of each listed object, in list order, whether it has one, and a grid over
    // them.
    struct BoxIndex {
        std::vector<RECT> boxes;
        std::vector<char> present;
        CVABoxGrid grid;
        std::vector<int> near; // a query's answer
    };
    void IndexBoxes(BoxIndex& index) const;
    // CollectCandidates over an index of this set's boxes.
    int CollectCandidatesAmong(const CVAObject& object, BoxIndex& index, CVAObjectRefList& out);

    CVAContext* m_context;
    std::vector<std::unique_ptr<CVAObject>> m_objects;
};
