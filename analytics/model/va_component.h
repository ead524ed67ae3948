// CVAComponent: the base of the analytics classes of a channel. It gives each its context, the
// context's configuration and the frame geometry, copied when the component is made.
//
// Also the scaling between the 704 x 480 reference plane, on which the operator draws rule
// regions, masks and calibration boxes, and the frame.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

class CVAContext;
class IVAContextView;
class CVAConfig;
class CSharedImage;

inline constexpr int kReferenceWidth = 704;
inline constexpr int kReferenceHeight = 480;
// The reference plane in 16 x 16 blocks: the grid of the masks and of the landscape cells.
inline constexpr int kBlockColumns = 44;
inline constexpr int kBlockRows = 30;
inline constexpr int kBlockCount = kBlockColumns * kBlockRows;

class CVAComponent {
public:
    explicit CVAComponent(CVAContext* context);
    virtual ~CVAComponent() = default;

    CVAComponent(const CVAComponent&) = delete;
    CVAComponent& operator=(const CVAComponent&) = delete;

    // Per-frame work, and work after every component has processed the frame; none here.
    virtual void Process() {}
    virtual void PostProcess() {}

    CVAContext* GetContext() const { return m_context; }
    // The context's channel state (null without a context).
    const IVAContextView* ContextView() const;

protected:
    CVAContext* m_context;
    CVAConfig* m_config;
    int m_width;
    int m_height;
    int m_lumaSize;
    int m_frameSize;
};

// The channel state of a context (null for null), for code that holds a context but need not know
// it.
const IVAContextView* ViewOfContext(const CVAContext* context);

// offset + (value x numerator + denominator / 2) / denominator in integer arithmetic, computed in
// 64 bits and clamped to the int range (the values may come from recorded documents). A
// denominator of 0 gives offset.
int ScaleValue(int offset, int value, int numerator, int denominator);

// Left and right through ScaleValue with the x terms, top and bottom with the y terms.
void ScaleRect(RECT* out, const RECT& in, int xOffset, int yOffset, int xNumerator, int yNumerator,
               int xDenominator, int yDenominator);

// The channel's analytics key under HKEY_LOCAL_MACHINE: the test channel's key for a channel below
// 0, else the channel's key (id channel + 3 of the key-path table) followed by "Analytics"; empty
// for ids outside the table.
CString GetChannelAnalyticsKeyPath(int channel);

struct VADisplayFlags;

// Rectangles here are left, top, right, bottom in integer pixels; inverted rectangles are kept as
// they are.
void UnionRectLRTB(RECT* out, const RECT& a, const RECT& b);
void IntersectRectLRTB(RECT* out, const RECT& a, const RECT& b);
// True when right < left, when bottom < top, or when all four members are 0.
BOOL IsRectEmptyLRTB(const RECT& rect);

double Hypot(double a, double b);
// The distance of p from q, or from (0, 0) when q is null.
double PointDistance(const POINT& p, const POINT* q = nullptr);
// PointDistance truncated, at most INT_MAX.
int PointDistanceInt(const POINT& p, const POINT& q);
POINT PointDifference(const POINT& a, const POINT& b);
BOOL PointsEqual(const POINT& a, const POINT& b);
void MakePoint(int x, int y, POINT* out);
// The direction from p to q in tenths of a degree, counter-clockwise on the screen, truncated.
int PointAngle(const POINT& p, const POINT& q);
// Moves the segment p-q sideways by distance pixels. A segment of one point stays where it is.
void OffsetSegment(const POINT& p, const POINT& q, int distance, POINT* outP, POINT* outQ);
// The band of halfWidth pixels on both sides of the segment p-q (winding fill); caller deletes.
HRGN CreateLineRegion(const POINT& p, const POINT& q, int halfWidth);

// The screen's vertical logical pixels per inch, read once.
int GetScreenDpiY();
// -MulDiv(max(8, rect width / divisor), dpi, 72); a divisor below 1 counts as 1.
int GetVAFontHeight(const RECT& rect, int divisor);
// The analytics label font for the rectangle; caller deletes.
HFONT CreateVAFont(const RECT& rect, int escapement, BOOL bold);
// A background of -1 draws the text with a black shadow on a transparent background, any other
// draws it once on that opaque background. The DC's text colour, background colour and mode are
// restored.
void DrawOutlinedText(HDC dc, int x, int y, const CString& text, COLORREF colour, LONG background);
void DrawOutlinedTextAt(HDC dc, const POINT& at, const CString& text, COLORREF colour, LONG background);
// The box that DrawOutlinedText covers with the text at origin in the DC's font (its shadow
// included).
RECT OutlinedTextBox(HDC dc, const POINT& origin, const CString& text);

// Every rule type but the tripwires (1 and 9), whose regions are lines.
BOOL IsAreaRuleType(int type);
// The rule types that need tracked objects: 1, 2, 3, 4, 9 and 11.
BOOL IsObjectRuleType(int type);
// The operator's name of an object filter (detection type 1 to 4), "Unknown" for any other.
CString GetObjectFilterName(int detectionType);
// Any of the six display switches is on.
BOOL HasAnyDisplayFlag(const VADisplayFlags& flags);
// The most pixels an analysis picture of the kernel resolution may hold.
int GetAnalysisPixelLimit(int kernelResolution);
// The block size of the masks of a frame: 4 up to 1600 x 1200 (either side), else 8.
int GetMaskBlockSize(int width, int height);

// 8-bit buffers, rows as wide as the picture.
// Nearest-neighbour resize of the luma plane and, with chroma, of the two half-size chroma planes
// that follow it. Empty sizes leave the destination alone.
void ResizeYV12(const BYTE* source, int sourceWidth, int sourceHeight, BYTE* destination,
                int destinationWidth, int destinationHeight, BOOL withChroma);
// destination = (percent x destination + (100 - percent) x source) / 100.
void BlendBuffers(BYTE* destination, const BYTE* source, int length, int percent);
// destination = (b x destination + a x source) / 100, saturated to 0..255.
void MixBuffers(BYTE* destination, const BYTE* source, int length, int a, int b);
// destination = (percent x source + (100 - percent) x destination) / 100 over an n x n square.
void BlendSquare(BYTE* destination, const BYTE* source, int n, int stride, int percent);
void AbsDiffImages(const BYTE* a, const BYTE* b, BYTE* out, int width, int height);
// 255 where a > b, else 0.
void CompareImages(const BYTE* a, const BYTE* b, BYTE* out, int width, int height);
// 255 where a > value, else 0.
void CompareImageWith(const BYTE* a, int value, BYTE* out, int width, int height);
// Fills both chroma planes of a planar YV12 shared picture (size from its header) with 128; a
// picture without a header is left alone, one smaller than its header says is filled as far as it
// reaches.
void ClearChroma(CSharedImage* picture);
// Each pixel times factor, saturated at 255.
void MultiplyImage(BYTE* pixels, int factor, int width, int height);
