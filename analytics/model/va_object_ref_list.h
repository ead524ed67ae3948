// CVAObjectRefList: an ordered list of objects that other lists own. The trackers use it for the
// lists they rebuild every frame (the detections near a tracked object, the tracked objects inside a
// detection, the objects current at the start of a frame): emptying it, or dropping an entry, never
// deletes an object, and an object it lists stays owned where it is.
#pragma once

#include <vector>

class CVAObject;
class CVAObjectSet;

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
