// CVARuleBackground: the background a detector rule learns for itself from the grey picture of its
// change detector. It starts as a copy of the first picture it is given; later pictures are blended
// in pixel by pixel, but only where they differ from it by less than a threshold, so that a lasting
// change stays visible against it until the rule replaces the whole background (a reset).
#pragma once

#include "analytics/model/va_component.h"

#include <memory>

class CVAImage;

class CVARuleBackground : public CVAComponent {
public:
    explicit CVARuleBackground(CVAContext* context);
    ~CVARuleBackground() override;

    // With a background and no reset, Blend; otherwise the background becomes a copy of the
    // picture. A missing picture (or one without pixels) leaves the background as it was.
    void Update(const CVAImage* picture, int threshold, BOOL reset);
    // Every background pixel b whose picture pixel c differs from it by less than the threshold
    // moves half way: b + (c - b) / 2, the division truncating toward zero. Larger differences
    // leave b alone. A picture of another size changes nothing.
    void Blend(const CVAImage* picture, int threshold);

    // Grey, of the first picture's size; null until the first update.
    CVAImage* GetPicture() const { return m_picture.get(); }

private:
    std::unique_ptr<CVAImage> m_picture;
};
