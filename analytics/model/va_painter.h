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

    // Where a label of the text (in the DC's font) goes when asked for origin during the paint:
    // inside the paint's rectangle and clear of the labels placed before it in this paint (below
    // the one it would cover, or above it when there is no room below); the label is then counted
    // as placed. Outside a paint, origin.
    POINT PlaceLabel(const POINT& origin, const CString& text);
    // Counts a text drawn elsewhere in this paint (an object's) as placed, so that the labels
    // placed after it keep clear of it.
    void NoteLabel(const RECT& box) const;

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
    mutable std::vector<RECT> m_labelBoxes; // the labels placed in the current paint
    HDC m_dc = nullptr;
    RECT m_rect = {0, 0, 0, 0};
    int m_savedBkMode = 0;
    COLORREF m_savedTextColour = 0;
    HGDIOBJ m_savedBrush = nullptr;
    HGDIOBJ m_savedPen = nullptr;
    HGDIOBJ m_savedFont = nullptr;
    HFONT m_normalFont = nullptr;
    HFONT m_messageFont = nullptr;
};

// The operator's name of a segmentation method; "Unknown" for any other number.
CString GetSegmentationMethodName(int method);
