/*
 * Holds the shared base of the analytics components and the free helpers they use: integer scaling
 * between the reference plane and the frame, rectangle and point geometry, GDI text and region
 * drawing, rule-type tests, and 8-bit pixel-buffer operations. The base constructor copies the
 * context's configuration and frame size once, so a component never sees later changes to them.
 * The geometry and pixel helpers keep no state, widen to 64 bits where products can overflow, and
 * clamp back to int or byte. Only GetScreenDpiY keeps state: a value read once per process.
 */
#include "analytics/model/va_component.h"

#include "analytics/image/va_pixel_ops.h"
#include "analytics/model/va_context.h"
#include "core/language_module.h"
#include "core/language_texts.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>

CVAComponent::CVAComponent(CVAContext* context)
    : m_context(context), m_config(context != nullptr ? context->GetConfig() : nullptr),
      m_width(context != nullptr ? context->GetFrameWidth() : 0),
      m_height(context != nullptr ? context->GetFrameHeight() : 0)
{
    // The frame size counts a YV12 frame: the full luma plane plus two quarter-size chroma planes,
    // so 704 x 480 gives a luma size of 337920 and a frame size of 506880. Both sizes are clamped
    // to INT_MAX.
    const LONGLONG luma = static_cast<LONGLONG>(m_width) * m_height;
    m_lumaSize = luma > INT_MAX ? INT_MAX : static_cast<int>(luma);
    const LONGLONG frame = luma * 3 / 2;
    m_frameSize = frame > INT_MAX ? INT_MAX : static_cast<int>(frame);
}

const IVAContextView* CVAComponent::ContextView() const
{
    // The CVAContext pointer converts implicitly to its view, and a null context stays null.
    return m_context;
}

const IVAContextView* ViewOfContext(const CVAContext* context)
{
    return context;
}

int ScaleValue(int offset, int value, int numerator, int denominator)
{
    if (denominator == 0) {
        return offset;
    }
    // Adding half the denominator rounds the quotient half up for positive products. For example,
    // offset 0, value 1, numerator 1 and denominator 2 give (1 + 1) / 2 = 1. A value of 352 scaled
    // by 1920 / 704 gives (675840 + 352) / 704 = 960.
    const LONGLONG scaled = offset + (static_cast<LONGLONG>(value) * numerator + denominator / 2) /
                                         static_cast<LONGLONG>(denominator);
    if (scaled > INT_MAX) {
        return INT_MAX;
    }
    if (scaled < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(scaled);
}

void ScaleRect(RECT* out, const RECT& in, int xOffset, int yOffset, int xNumerator, int yNumerator,
               int xDenominator, int yDenominator)
{
    out->left = ScaleValue(xOffset, in.left, xNumerator, xDenominator);
    out->right = ScaleValue(xOffset, in.right, xNumerator, xDenominator);
    out->top = ScaleValue(yOffset, in.top, yNumerator, yDenominator);
    out->bottom = ScaleValue(yOffset, in.bottom, yNumerator, yDenominator);
}

CString GetChannelAnalyticsKeyPath(int channel)
{
    constexpr int kTestChannelKeyId = 293;
    constexpr int kFirstChannelKeyId = 3;
    if (channel < 0) {
        return CString(CRegistryKey::GetKeyPath(kTestChannelKeyId).GetString());
    }
    // This check keeps channel + 3 from overflowing. Channel 0 maps to key id 3.
    if (channel > INT_MAX - kFirstChannelKeyId) {
        return CString();
    }
    const NString path = CRegistryKey::GetKeyPath(channel + kFirstChannelKeyId);
    if (path.GetLength() == 0) {
        return CString();
    }
    return CString(path.GetString()) + "Analytics";
}

void UnionRectLRTB(RECT* out, const RECT& a, const RECT& b)
{
    const RECT result = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                         std::max(a.bottom, b.bottom)};
    *out = result;
}

void IntersectRectLRTB(RECT* out, const RECT& a, const RECT& b)
{
    const RECT result = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                         std::min(a.bottom, b.bottom)};
    *out = result;
}

BOOL IsRectEmptyLRTB(const RECT& rect)
{
    if (rect.right < rect.left || rect.bottom < rect.top) {
        return TRUE;
    }
    // A zero-width box such as {5, 5, 5, 9} does not count as empty. Only the all-zero rectangle
    // is empty among the non-inverted ones.
    return rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0;
}

double Hypot(double a, double b)
{
    return std::sqrt(a * a + b * b);
}

double PointDistance(const POINT& p, const POINT* q)
{
    const double qx = q != nullptr ? q->x : 0.0;
    const double qy = q != nullptr ? q->y : 0.0;
    return Hypot(p.x - qx, p.y - qy);
}

int PointDistanceInt(const POINT& p, const POINT& q)
{
    const double distance = PointDistance(p, &q);
    // The comparison is done in double before the cast, so a distance past the int range never
    // reaches the conversion.
    return distance >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(distance);
}

POINT PointDifference(const POINT& a, const POINT& b)
{
    // Wrapping like the two's-complement machine: the operands may come from recorded documents.
    const POINT result = {static_cast<LONG>(static_cast<unsigned int>(a.x) - static_cast<unsigned int>(b.x)),
                          static_cast<LONG>(static_cast<unsigned int>(a.y) - static_cast<unsigned int>(b.y))};
    return result;
}

BOOL PointsEqual(const POINT& a, const POINT& b)
{
    return a.x == b.x && a.y == b.y;
}

void MakePoint(int x, int y, POINT* out)
{
    out->x = x;
    out->y = y;
}

int PointAngle(const POINT& p, const POINT& q)
{
    // The y difference is taken as p - q because screen y grows downward, which makes the angle
    // counter-clockwise on the screen. For p (0, 0) and q (0, -10), atan2(10, 0) is pi / 2, which
    // gives 900.
    const double dy = static_cast<double>(p.y) - q.y;
    const double dx = static_cast<double>(q.x) - p.x;
    return static_cast<int>(std::atan2(dy, dx) * 1800.0 / std::numbers::pi);
}

void OffsetSegment(const POINT& p, const POINT& q, int distance, POINT* outP, POINT* outQ)
{
    const double dx = static_cast<double>(p.x) - q.x;
    const double dy = static_cast<double>(p.y) - q.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0) {
        *outP = p;
        *outQ = q;
        return;
    }
    // |d x dy / L| is at most |d|, so both shifts fit an int.
    LONG sx = static_cast<LONG>(std::trunc(distance * std::fabs(dy) / length + 0.5));
    if (!(dx * dy < 0)) {
        sx = -sx;
    }
    const LONG sy = static_cast<LONG>(std::trunc(distance * std::fabs(dx) / length + 0.5));
    // Both ends move by the same (sx, sy), so the moved segment stays parallel to p-q and keeps
    // its length.
    const POINT movedP = {static_cast<LONG>(static_cast<LONGLONG>(p.x) - sx),
                          static_cast<LONG>(static_cast<LONGLONG>(p.y) - sy)};
    const POINT movedQ = {static_cast<LONG>(static_cast<LONGLONG>(q.x) - sx),
                          static_cast<LONG>(static_cast<LONGLONG>(q.y) - sy)};
    *outP = movedP;
    *outQ = movedQ;
}

HRGN CreateLineRegion(const POINT& p, const POINT& q, int halfWidth)
{
    POINT near[2];
    POINT far[2];
    OffsetSegment(p, q, -halfWidth, &near[0], &near[1]);
    OffsetSegment(p, q, halfWidth, &far[0], &far[1]);
    // The order is both near ends, then the far ends reversed, so the four corners trace the
    // band's outline without crossing.
    const POINT corners[4] = {near[0], near[1], far[1], far[0]};
    return CreatePolygonRgn(corners, 4, WINDING);
}

int GetScreenDpiY()
{
    // A function-local static is initialised once, on the first call. The screen DC is released as
    // soon as LOGPIXELSY has been read.
    static const int dpi = [] {
        HDC screen = GetDC(nullptr);
        const int value = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        return value;
    }();
    return dpi;
}

int GetVAFontHeight(const RECT& rect, int divisor)
{
    const LONGLONG width = static_cast<LONGLONG>(rect.right) - rect.left;
    // Take a 1920-pixel-wide rectangle and a divisor of 100. That gives 19 points, and at 96 dpi
    // MulDiv(19, 96, 72) = 25, so the height is -25. The negative height asks CreateFont for a
    // character height, not a cell height.
    const LONGLONG points = std::clamp<LONGLONG>(width / std::max(divisor, 1), 8, INT_MAX);
    return -MulDiv(static_cast<int>(points), GetScreenDpiY(), 72);
}

HFONT CreateVAFont(const RECT& rect, int escapement, BOOL bold)
{
    // The escapement is in tenths of a degree, as GDI defines it. The charset follows the current
    // language module.
    return CreateFont(GetVAFontHeight(rect, 100), 0, escapement, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                      FALSE, static_cast<DWORD>(GetLangCharset()), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Tahoma");
}

void DrawOutlinedText(HDC dc, int x, int y, const CString& text, COLORREF colour, LONG background)
{
    const COLORREF oldText = GetTextColor(dc);
    const COLORREF oldBack = GetBkColor(dc);
    const int oldMode = GetBkMode(dc);
    const int length = text.GetLength();
    // The shadow is drawn three times, offset right, down and diagonally, before the coloured
    // text, so the colour lies on top. The offsets match the one-pixel margin that OutlinedTextBox
    // adds.
    if (background == -1) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        TextOut(dc, x, y + 1, text.GetString(), length);
        TextOut(dc, x + 1, y, text.GetString(), length);
        TextOut(dc, x + 1, y + 1, text.GetString(), length);
    } else {
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, static_cast<COLORREF>(background));
    }
    SetTextColor(dc, colour);
    TextOut(dc, x, y, text.GetString(), length);
    // Each DC setting is restored even though only some of them changed in the opaque branch.
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    SetBkMode(dc, oldMode);
}

void DrawOutlinedTextAt(HDC dc, const POINT& at, const CString& text, COLORREF colour, LONG background)
{
    DrawOutlinedText(dc, at.x, at.y, text, colour, background);
}

RECT OutlinedTextBox(HDC dc, const POINT& origin, const CString& text)
{
    SIZE size{0, 0};
    GetTextExtentPoint32A(dc, text.GetString(), text.GetLength(), &size);
    // The shadow lies one pixel right and below the text.
    const LONGLONG right = static_cast<LONGLONG>(origin.x) + size.cx + 1;
    const LONGLONG bottom = static_cast<LONGLONG>(origin.y) + size.cy + 1;
    return RECT{origin.x, origin.y, static_cast<LONG>(std::min<LONGLONG>(right, INT_MAX)),
                static_cast<LONG>(std::min<LONGLONG>(bottom, INT_MAX))};
}

BOOL IsAreaRuleType(int type)
{
    return type != 1 && type != 9;
}

BOOL IsObjectRuleType(int type)
{
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 9:
    case 11:
        return TRUE;
    default:
        return FALSE;
    }
}

CString GetObjectFilterName(int detectionType)
{
    switch (detectionType) {
    case 1:
        return GetLangString(TextId::FilterPersonOnly);
    case 2:
        return GetLangString(TextId::FilterCarOnly);
    case 3:
        return GetLangString(TextId::FilterPersonAndCar);
    case 4:
        return GetLangString(TextId::FilterObjectBySize);
    default:
        return GetLangString(TextId::UnknownFilter);
    }
}

BOOL HasAnyDisplayFlag(const VADisplayFlags& flags)
{
    return flags.showLandscape != 0 || flags.showMinMaxSize != 0 || flags.showInvalidRegion != 0 ||
           flags.showTrace != 0 || flags.showObjectInformation != 0 || flags.showStatus != 0;
}

int GetAnalysisPixelLimit(int kernelResolution)
{
    switch (kernelResolution) {
    case 1:
        return 704 * 576;
    case 2:
        return 1048576;
    case 10:
        return 41943040;
    default:
        return 352 * 288;
    }
}

int GetMaskBlockSize(int width, int height)
{
    // Because the test is ||, a frame at most 1600 wide or at most 1200 high gets 4. For example,
    // 1920 x 1080 gets 4, and only frames past both limits get 8.
    return width <= 1600 || height <= 1200 ? 4 : 8;
}

namespace {

BYTE SaturateByte(LONGLONG value)
{
    return static_cast<BYTE>(std::clamp<LONGLONG>(value, 0, 255));
}

int ClampPercent(int percent)
{
    return std::clamp(percent, 0, 100);
}

size_t PlaneSize(int width, int height)
{
    // The product is in size_t, so plane offsets past INT_MAX do not overflow.
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

void ResizePlane(const BYTE* source, int sourceWidth, int sourceHeight, BYTE* destination,
                 int destinationWidth, int destinationHeight)
{
    for (int y = 0; y < destinationHeight; ++y) {
        // Nearest neighbour: each destination row and column maps to floor(index x source size /
        // destination size), with the product taken in 64 bits. Halving 704 columns to 352 makes
        // destination x = 10 read source x = 20.
        const int sy = static_cast<int>(static_cast<LONGLONG>(y) * sourceHeight / destinationHeight);
        const BYTE* sourceRow = source + PlaneSize(sourceWidth, sy);
        BYTE* destinationRow = destination + PlaneSize(destinationWidth, y);
        for (int x = 0; x < destinationWidth; ++x) {
            destinationRow[x] = sourceRow[static_cast<LONGLONG>(x) * sourceWidth / destinationWidth];
        }
    }
}

} // namespace

void ResizeYV12(const BYTE* source, int sourceWidth, int sourceHeight, BYTE* destination,
                int destinationWidth, int destinationHeight, BOOL withChroma)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || destinationWidth <= 0 || destinationHeight <= 0) {
        return;
    }
    ResizePlane(source, sourceWidth, sourceHeight, destination, destinationWidth, destinationHeight);
    if (!withChroma) {
        return;
    }
    const int sourceChromaWidth = sourceWidth / 2;
    const int sourceChromaHeight = sourceHeight / 2;
    const int destinationChromaWidth = destinationWidth / 2;
    const int destinationChromaHeight = destinationHeight / 2;
    // A side of 1 gives a chroma side of 0. The chroma planes are then skipped, and only the luma
    // plane is resized.
    if (sourceChromaWidth == 0 || sourceChromaHeight == 0 || destinationChromaWidth == 0 ||
        destinationChromaHeight == 0) {
        return;
    }
    const size_t sourceLuma = PlaneSize(sourceWidth, sourceHeight);
    const size_t destinationLuma = PlaneSize(destinationWidth, destinationHeight);
    // Each chroma plane is taken as a quarter of the luma plane. The second plane (V or U) starts
    // right after the first.
    const size_t sourceChroma = sourceLuma / 4;
    const size_t destinationChroma = destinationLuma / 4;
    for (int plane = 0; plane < 2; ++plane) {
        ResizePlane(source + sourceLuma + plane * sourceChroma, sourceChromaWidth, sourceChromaHeight,
                    destination + destinationLuma + plane * destinationChroma, destinationChromaWidth,
                    destinationChromaHeight);
    }
}

void BlendBuffers(BYTE* destination, const BYTE* source, int length, int percent)
{
    const int keep = ClampPercent(percent);
    for (int i = 0; i < length; ++i) {
        // Here percent weights the destination, the reverse of BlendSquare. Integer division
        // truncates, so 50 percent of 200 and 101 gives 150.
        destination[i] = static_cast<BYTE>((keep * destination[i] + (100 - keep) * source[i]) / 100);
    }
}

void MixBuffers(BYTE* destination, const BYTE* source, int length, int a, int b)
{
    for (int i = 0; i < length; ++i) {
        // a and b are not clamped to 0..100. Products are in 64 bits, and SaturateByte clips
        // results past 255 or below 0.
        destination[i] = SaturateByte(
            (static_cast<LONGLONG>(b) * destination[i] + static_cast<LONGLONG>(a) * source[i]) / 100);
    }
}

void BlendSquare(BYTE* destination, const BYTE* source, int n, int stride, int percent)
{
    const int take = ClampPercent(percent);
    for (int y = 0; y < n; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < n; ++x) {
            BYTE& pixel = destination[row + x];
            // Here percent weights the source. stride separates the rows, so the square may lie
            // inside a wider picture.
            pixel = static_cast<BYTE>((take * source[row + x] + (100 - take) * pixel) / 100);
        }
    }
}

void AbsDiffImages(const BYTE* a, const BYTE* b, BYTE* out, int width, int height)
{
    va_pixel::AbsDiff(a, b, out, width > 0 && height > 0 ? PlaneSize(width, height) : 0);
}

void CompareImages(const BYTE* a, const BYTE* b, BYTE* out, int width, int height)
{
    const size_t count = width > 0 && height > 0 ? PlaneSize(width, height) : 0;
    for (size_t i = 0; i < count; ++i) {
        out[i] = a[i] > b[i] ? 255 : 0;
    }
}

void CompareImageWith(const BYTE* a, int value, BYTE* out, int width, int height)
{
    const size_t count = width > 0 && height > 0 ? PlaneSize(width, height) : 0;
    if (value < 0 || value > 255) {
        // Every pixel is above a negative value; none is above 255 or more.
        std::fill_n(out, count, static_cast<BYTE>(value < 0 ? 255 : 0));
        return;
    }
    va_pixel::CompareGreater(a, static_cast<BYTE>(value), out, count);
}

void MultiplyImage(BYTE* pixels, int factor, int width, int height)
{
    const size_t count = width > 0 && height > 0 ? PlaneSize(width, height) : 0;
    for (size_t i = 0; i < count; ++i) {
        // A negative factor saturates every nonzero pixel to 0.
        pixels[i] = SaturateByte(static_cast<LONGLONG>(pixels[i]) * factor);
    }
}

void ClearChroma(CSharedImage* picture)
{
    if (picture == nullptr || picture->GetBits() == nullptr) {
        return;
    }
    const BITMAPINFOHEADER* header = picture->GetHeader();
    if (header == nullptr || header->biWidth <= 0 || header->biHeight == 0) {
        return;
    }
    // A negative biHeight marks a top-down bitmap. Its magnitude is taken through unsigned
    // negation, so even INT_MIN converts without overflow.
    const unsigned long long height = header->biHeight < 0
                                          ? 0ULL - static_cast<unsigned long long>(header->biHeight)
                                          : static_cast<unsigned long long>(header->biHeight);
    const unsigned long long luma = static_cast<unsigned long long>(header->biWidth) * height;
    // The chroma planes span luma to 1.5 x luma: for 704 x 480, bytes 337920 to 506879. The value
    // 128 is the neutral chroma level, which leaves a grey picture.
    const unsigned long long end = luma + luma / 2;
    const unsigned long long size = picture->GetSize();
    if (luma >= size) {
        return;
    }
    std::fill(picture->GetBits() + luma, picture->GetBits() + std::min(end, size), static_cast<BYTE>(128));
}
