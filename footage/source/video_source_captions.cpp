// The captions drawn over a video picture: a caption fitted to one line, a word-wrapped caption and
// a status caption drawn with an offset second colour.
#include "footage/source/video_source.h"

#include "core/language_module.h"
#include "core/language_texts.h"
#include "platform/gdi/gdi.h"

namespace {

// Captions are not tried in rectangles narrower than this.
constexpr int kMinCaptionRectWidth = 40;

HFONT CreateCaptionFont(int height, int width)
{
    return CreateFontA(height, width, 0, 0, FW_BOLD, 0, 0, 0, static_cast<DWORD>(GetLangCharset()), 0, 0, 0,
                       0, "Tahoma");
}

// The caption as drawn: wrapped in right-to-left marks when the language reads right to left.
CString CaptionText(LPCSTR text)
{
    CString caption = text;
    if (IsRightToLeft()) {
        WrapRightToLeftMarks(caption);
    }
    return caption;
}

// Draws the text centred on one line in the rectangle, in the current font and background mode.
void DrawCentredLine(HDC dc, const CString& text, RECT box, COLORREF color)
{
    SetTextColor(dc, color);
    DrawTextA(dc, text, text.GetLength(), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// The bold caption font from height x width down, two pixels lower and one narrower a step, until
// fits(dc) holds with it selected or one more step would leave it no wider than smallestWidth;
// nullptr when a font could not be made.
template <class Fits> HFONT ShrinkCaptionFont(HDC dc, int height, int width, int smallestWidth, Fits fits)
{
    for (;;) {
        HFONT font = CreateCaptionFont(height, width);
        if (font == nullptr) {
            return nullptr;
        }
        HGDIOBJ old = SelectObject(dc, font);
        const bool fitted = fits(dc);
        SelectObject(dc, old);
        if (fitted || width - 1 <= smallestWidth) {
            return font;
        }
        DeleteObject(font);
        height -= 2;
        width -= 1;
    }
}

// The font shrunk from 24 x 12 until the caption's one line keeps the margins of the rectangle.
HFONT FitOneLineCaptionFont(HDC dc, const CString& caption, int rectWidth, int smallestWidth)
{
    const int margin = rectWidth / 40;
    return ShrinkCaptionFont(dc, 24, 12, smallestWidth, [&](HDC measuring) {
        SIZE extent = {0, 0};
        GetTextExtentPoint32A(measuring, caption, caption.GetLength(), &extent);
        return extent.cx + 2 * margin <= rectWidth;
    });
}

// Draws through draw(dc) with the font selected and a transparent background, then gives the
// device context back its font, text colour and background mode and deletes the font.
template <class Draw> void DrawInCaptionFont(HDC dc, HFONT font, Draw draw)
{
    HGDIOBJ old = SelectObject(dc, font);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = GetTextColor(dc);
    draw(dc);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
    SelectObject(dc, old);
    DeleteObject(font);
}

} // namespace

void DrawFittedCaption(HDC dc, const RECT* rect, LPCSTR text, COLORREF color)
{
    if (dc == nullptr || rect == nullptr || text == nullptr) {
        return;
    }
    const int rectWidth = rect->right - rect->left;
    if (rectWidth < kMinCaptionRectWidth) {
        return;
    }
    const CString caption = CaptionText(text);
    HFONT font = FitOneLineCaptionFont(dc, caption, rectWidth, 4);
    if (font == nullptr) {
        return;
    }
    DrawInCaptionFont(dc, font, [&](HDC drawing) { DrawCentredLine(drawing, caption, *rect, color); });
}

void DrawWrappedCaption(HDC dc, const RECT* rect, LPCSTR text, COLORREF color)
{
    if (dc == nullptr || rect == nullptr || text == nullptr) {
        return;
    }
    const int rectWidth = rect->right - rect->left;
    const int rectHeight = rect->bottom - rect->top;
    if (rectWidth < kMinCaptionRectWidth || rectHeight <= 0) {
        return;
    }
    const CString caption = CaptionText(text);
    const int margin = rectWidth / 40;
    const int wrapWidth = rectWidth - 2 * margin;

    // The largest font whose wrapped text keeps the margins and fits the rectangle's height.
    RECT measured{};
    HFONT font = ShrinkCaptionFont(dc, 48, 24, 4, [&](HDC measuring) {
        measured = RECT{0, 0, wrapWidth, 0};
        DrawTextA(measuring, caption, caption.GetLength(), &measured,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        return measured.right - measured.left <= wrapWidth && measured.bottom - measured.top <= rectHeight;
    });
    if (font == nullptr) {
        return;
    }
    // The measured box, grown by 4 pixels right and down, centred in the rectangle.
    const int boxWidth = measured.right - measured.left + 4;
    const int boxHeight = measured.bottom - measured.top + 4;
    RECT box;
    box.left = rect->left + (rectWidth - boxWidth) / 2;
    box.top = rect->top + (rectHeight - boxHeight) / 2;
    box.right = box.left + boxWidth;
    box.bottom = box.top + boxHeight;

    DrawInCaptionFont(dc, font, [&](HDC drawing) {
        SetTextColor(drawing, color);
        DrawTextA(drawing, caption, caption.GetLength(), &box, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    });
}

void DrawStatusCaption(HDC dc, const RECT* rect, LPCSTR text, COLORREF color, COLORREF secondColor)
{
    if (dc == nullptr || rect == nullptr) {
        return;
    }
    const int rectWidth = rect->right - rect->left;
    if (rectWidth < kMinCaptionRectWidth) {
        return;
    }
    const CString caption = CaptionText(
        text != nullptr && text[0] != '\0' ? CString(text) : GetLangString(TextId::StatusCaption));
    HFONT font = FitOneLineCaptionFont(dc, caption, rectWidth, 6);
    if (font == nullptr) {
        return;
    }
    DrawInCaptionFont(dc, font, [&](HDC drawing) {
        DrawCentredLine(drawing, caption, *rect, color);
        RECT shifted = *rect;
        OffsetRect(&shifted, 1, 1);
        DrawCentredLine(drawing, caption, shifted, secondColor);
    });
}
