// The captions drawn over a video picture beside DrawFittedCaption: a word-wrapped caption and a
// status caption drawn with an offset second colour.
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

} // namespace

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
    int height = 48;
    int width = 24;
    HFONT font = nullptr;
    RECT measured{};
    for (;;) {
        font = CreateCaptionFont(height, width);
        if (font == nullptr) {
            return;
        }
        HGDIOBJ old = SelectObject(dc, font);
        measured = RECT{0, 0, wrapWidth, 0};
        DrawTextA(dc, caption, caption.GetLength(), &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
        const bool fits =
            measured.right - measured.left <= wrapWidth && measured.bottom - measured.top <= rectHeight;
        if (fits || width - 1 <= 4) {
            break;
        }
        DeleteObject(font);
        height -= 2;
        width -= 1;
    }
    // The measured box, grown by 4 pixels right and down, centred in the rectangle.
    const int boxWidth = measured.right - measured.left + 4;
    const int boxHeight = measured.bottom - measured.top + 4;
    RECT box;
    box.left = rect->left + (rectWidth - boxWidth) / 2;
    box.top = rect->top + (rectHeight - boxHeight) / 2;
    box.right = box.left + boxWidth;
    box.bottom = box.top + boxHeight;

    HGDIOBJ old = SelectObject(dc, font);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = SetTextColor(dc, color);
    DrawTextA(dc, caption, caption.GetLength(), &box, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
    SelectObject(dc, old);
    DeleteObject(font);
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
    const int margin = rectWidth / 40;

    int height = 24;
    int width = 12;
    HFONT font = nullptr;
    for (;;) {
        font = CreateCaptionFont(height, width);
        if (font == nullptr) {
            return;
        }
        HGDIOBJ old = SelectObject(dc, font);
        SIZE extent = {0, 0};
        GetTextExtentPoint32A(dc, caption, caption.GetLength(), &extent);
        SelectObject(dc, old);
        if (extent.cx + 2 * margin <= rectWidth || width - 1 <= 6) {
            break;
        }
        DeleteObject(font);
        height -= 2;
        width -= 1;
    }
    HGDIOBJ old = SelectObject(dc, font);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = GetTextColor(dc);
    DrawCentredLine(dc, caption, *rect, color);
    RECT shifted = *rect;
    OffsetRect(&shifted, 1, 1);
    DrawCentredLine(dc, caption, shifted, secondColor);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
    SelectObject(dc, old);
    DeleteObject(font);
}
