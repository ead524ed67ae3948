// CVAPainter: draws the analytics of one channel onto a device context, with a short list of
// on-screen messages at the bottom of the picture.
//
// The overlay wraps each paint in BeginPaint and EndPaint; components add messages while they draw
// and use the painter's pens. Messages outlive a paint: one stays until the context's frame time
// passes its end, and one of duration 0 is drawn exactly once.
#pragma once

#include "analytics/model/va_component.h"

#include <array>
#include <memory>
#include <vector>

class CVALandscape;
class CVAObjectSet;
class CVARuleSet;

class CVAOverlayMessage {
public:
    CVAOverlayMessage(const CString& text, COLORREF colour, LONGLONG start, int durationMs);

    // start <= time < start + duration.
    BOOL IsActive(LONGLONG time) const;

    CString m_text;
    COLORREF m_colour;
    LONGLONG m_start;    // 100-ns units
    LONGLONG m_duration; // 100-ns units
};

// A text laid out over a picture: its lines (the text broken at spaces where it is wider than the
// picture, and shortened where the lines do not fit), the origin of the first line, and the font
// height it needs when that is smaller than the font of the DC it was laid out on.
struct VALabelLayout {
    std::vector<CString> lines;
    POINT at = {0, 0};
    int lineStep = 0;        // from one line's top to the next
    int fontHeight = 0;      // a LOGFONT height for a smaller font of the same face; 0: the DC's font
    int fontSize = 0;        // the character height it is drawn at, in pixels (0: a font of no height)
    RECT box = {0, 0, 0, 0}; // what drawing it covers, the shadow of outlined text included
    bool clear = true;       // the box covers none of the boxes it was to keep clear of
    bool shortened = false;  // the last line ends in an ellipsis in place of the rest of the text
};

// Lays out text, drawn from origin in the DC's font, to lie whole inside bounds and clear of the
// boxes of avoid: a text wider than bounds is broken at spaces onto more lines; when the lines do
// not fit, or no place inside bounds is clear of avoid, the font is made smaller step by step, but
// never below a height that can still be read (nor larger than the DC's font). At that height a
// word wider than bounds on its own is broken inside; where the lines still do not fit, or cover
// something to avoid, the whole text is tried on narrower lines, and then the text keeps only its
// first lines (as many as fit, or fewer, as wide as bounds or narrower), the last ending in an
// ellipsis. The place chosen is the clear one nearest to origin (moved inside bounds); when none is
// clear even shortened, the layout that covers the least of avoid.
// largestFont, when above 0, is the largest character height in pixels to start from.
VALabelLayout LayOutLabel(HDC dc, const POINT& origin, const CString& text, const RECT& bounds,
                          const std::vector<RECT>& avoid, int largestFont = 0);
// Draws a layout with DrawOutlinedText in the colour and background, in the DC's font or the smaller
// one the layout asks for.
void DrawLabelLayout(HDC dc, const VALabelLayout& layout, COLORREF colour, LONG background);

// A text the analytics drew over the picture in one paint.
struct VADrawnLabel {
    RECT box = {0, 0, 0, 0}; // what it covers, its shadow included
    CString text;
    BOOL ruleLabel = FALSE; // a rule's label (else another text: an object's, the point-of-sale text)
    int fontSize = 0;       // the character height a rule's label was drawn at, in pixels
};
// The picture rectangle of a paint and the texts drawn in it, in the DC's coordinates.
struct VAPaintLabels {
    RECT picture = {0, 0, 0, 0};
    std::vector<VADrawnLabel> labels;
};

// The 16 colours of the object pens, 0x00BBGGRR.
inline constexpr int kObjectColourCount = 16;
extern const COLORREF kObjectColours[kObjectColourCount];

class CVAPainter : public CVAComponent {
public:
    static constexpr int kMaxMessages = 16;

    explicit CVAPainter(CVAContext* context);
    ~CVAPainter() override;

    void BeginPaint(HDC dc, const RECT& rect);
    void EndPaint();

    // The current objects normally and the missing ones in the missing style; either may be null.
    void DrawObjects(const CVAObjectSet* current, const CVAObjectSet* missing);
    // The context's current and missing objects.
    void DrawObjects();
    // The rule set's visible rules onto the paint's DC and rectangle; null draws nothing.
    void DrawRules(CVARuleSet* ruleSet);
    // With a landscape, selects the trace pen and lets the landscape draw its calibration boxes.
    void DrawLandscape(CVALandscape* landscape);

    // How a rule's label of the text (in the DC's font) is drawn when asked for origin during the
    // paint: whole inside the paint's rectangle and clear of the texts placed before it in this
    // paint (LayOutLabel); the label is then counted as placed. Outside a paint, one line at origin.
    VALabelLayout PlaceLabel(const POINT& origin, const CString& text);
    // Places a rule's label (PlaceLabel) and draws it outlined in the colour, in the DC's font;
    // outside a paint nothing is drawn. The labels of the rules DrawRules draws are laid out
    // together and drawn once all the rules' regions are, so that no region's outline runs over a
    // label: when they cannot all be placed clear of each other, all are laid out again from a
    // smaller font, down to the smallest readable one.
    void DrawLabel(const POINT& origin, const CString& text, COLORREF colour);
    // Counts a text drawn elsewhere in this paint (an object's) as placed, so that the labels
    // placed after it keep clear of it.
    void NoteLabel(const RECT& box, const CString& text = CString()) const;
    // The texts of the last finished paint (rules' labels and the objects' texts noted), with its
    // picture rectangle.
    const VAPaintLabels& GetLastPaintLabels() const { return m_lastPaint; }

    // Does nothing when kMaxMessages are held; the message starts at the context's frame time.
    void AddMessage(const CString& text, COLORREF colour, int durationMs);
    // Draws the messages upwards from the bottom of the rectangle, then drops the inactive ones.
    void DrawMessages();
    // One message per line describing the configuration; the frame-rate line turns red with a
    // warning below 5 frames per second when frameRateWarning is set.
    void DrawConfigDescription(BOOL frameRateWarning);

    int GetMessageCount() const { return static_cast<int>(m_messages.size()); }
    const CVAOverlayMessage& GetMessage(int index) const { return *m_messages[index]; }

    HDC GetDC() const { return m_dc; }
    const RECT& GetRect() const { return m_rect; }
    HFONT GetNormalFont() const { return m_normalFont; }
    HFONT GetMessageFont() const { return m_messageFont; }

    HPEN m_tracePen;
    HPEN m_unclassifiedPen;
    HPEN m_personPen;
    HPEN m_carPen;
    HPEN m_maxSizePen;
    HPEN m_minSizePen;
    HPEN m_thinBluePen;
    HPEN m_alarmPen;
    std::array<HPEN, kObjectColourCount> m_objectPens{};

protected:
    // Draws one message line; the place where the text reaches the DC.
    virtual void DrawMessageText(int x, int y, const CString& text, COLORREF colour);

private:
    std::vector<std::unique_ptr<CVAOverlayMessage>> m_messages;
    struct PendingLabel {
        POINT origin;
        CString text;
        COLORREF colour;
        HGDIOBJ font;
    };
    void DrawPendingLabels();

    mutable std::vector<VADrawnLabel> m_placed; // the texts placed in the current paint
    std::vector<PendingLabel> m_pendingLabels;  // asked for while the rules draw, laid out after them
    bool m_drawingRules = false;
    VAPaintLabels m_lastPaint;
    HDC m_dc = nullptr;
    RECT m_rect = {0, 0, 0, 0};
    int m_savedBkMode = 0;
    COLORREF m_savedTextColour = 0;
    HGDIOBJ m_savedBrush = nullptr;
    HGDIOBJ m_savedPen = nullptr;
    HGDIOBJ m_savedFont = nullptr;
    HFONT m_normalFont = nullptr;
    HFONT m_messageFont = nullptr;
    bool m_ownsFonts = false; // the paint made its fonts (else they are its thread's, kept for the next)
};

// The operator's name of a segmentation method; "Unknown" for any other number.
CString GetSegmentationMethodName(int method);
