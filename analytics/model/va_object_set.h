// CVAObjectSet: an ordered list of detected objects of a channel, owning them.
//
// Element "RegionSet": one "Region" child per object, in list order; other children are ignored.
#pragma once

#include "analytics/model/va_object.h"

#include <memory>
#include <vector>

class CVAObjectSet {
public:
    // The most objects a set reads from one element; further "Region" children are ignored.
    static constexpr int kMaxReadObjects = 1024;

    explicit CVAObjectSet(CVAContext* context);

    int GetCount() const { return static_cast<int>(m_objects.size()); }
    CVAObject& GetAt(int index) const { return *m_objects[index]; }
    void Append(std::unique_ptr<CVAObject> object) { m_objects.push_back(std::move(object)); }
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

    // Each object's Draw in list order.
    void Draw(const CVAPainter& painter, HDC dc, const RECT& window, BOOL missingStyle) const;
    // Each object's DrawBox in list order.
    void DrawBoxes(const CVAPainter& painter, HDC dc, const RECT& window, BOOL highlight, BOOL cross) const;

    // Writing returns a new "RegionSet" element; reading appends an object per "Region" child.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

private:
    CVAContext* m_context;
    std::vector<std::unique_ptr<CVAObject>> m_objects;
};
