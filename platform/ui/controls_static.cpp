// STATIC: text labels, icons, rectangles and frames. A static without text or image shows its
// window's backing image, so the video windows (statics the renderer draws into) keep working.
#include "platform/ui/controls_internal.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <climits>

namespace platform::ui::controls {
namespace {

// How a text static lays out its text: alignment, line breaking and mnemonic marks by its style.
int TextFlags(DWORD winStyle)
{
    // Only the type bits choose alignment and wrapping. SS_CENTERIMAGE and SS_NOPREFIX are tested
    // separately below.
    const UINT type = winStyle & SS_TYPEMASK;
    int flags = Qt::AlignTop;
    switch (type) {
    case SS_CENTER:
        // Centred and right-aligned text wraps. SS_LEFTNOWORDWRAP and SS_SIMPLE stay on one line
        // per paragraph.
        flags |= Qt::AlignHCenter | Qt::TextWordWrap;
        break;
    case SS_RIGHT:
        flags |= Qt::AlignRight | Qt::TextWordWrap;
        break;
    case SS_LEFTNOWORDWRAP:
    case SS_SIMPLE:
        flags |= Qt::AlignLeft;
        break;
    default:
        flags |= Qt::AlignLeft | Qt::TextWordWrap;
        break;
    }
    if ((winStyle & SS_CENTERIMAGE) != 0) {
        // Swaps top alignment for vertical centring. SS_CENTER with SS_CENTERIMAGE gives
        // AlignHCenter, AlignVCenter and TextWordWrap.
        flags = (flags & ~Qt::AlignTop) | Qt::AlignVCenter;
    }
    // '&' marks a mnemonic unless SS_NOPREFIX; "&&" is one '&'.
    if ((winStyle & SS_NOPREFIX) == 0) {
        flags |= Qt::TextShowMnemonic;
    }
    return flags;
}

class StaticWidget : public WindowWidget {
public:
    StaticWidget(HWND hwnd, QWidget* parent) : WindowWidget(hwnd, parent) {}

    // Stored and handed back as given. The widget only draws the icon and never frees it.
    HICON m_icon = nullptr;
    QString m_text;
    bool m_filled = false; // the parent gave a background brush (WM_CTLCOLORSTATIC)

    // Type values in these two ranges are drawn as fixed shapes and never show text or an icon.
    static bool IsShape(UINT type)
    {
        return (type >= SS_BLACKRECT && type <= SS_BLACKFRAME + 2) ||
               (type >= SS_ETCHEDHORZ && type <= SS_ETCHEDFRAME);
    }

    // Text, an icon or a sunken edge: drawn here, in the parent's colours. Anything else is a shape
    // of fixed colours or the window's backing image (a video window).
    bool DrawsContent() const
    {
        // The style is read on each call, so a style change made after creation changes what is
        // drawn.
        const DWORD winStyle = StyleOf(Handle());
        return !IsShape(winStyle & SS_TYPEMASK) &&
               (!m_text.isEmpty() || m_icon != nullptr || (winStyle & SS_SUNKEN) != 0);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const DWORD winStyle = StyleOf(Handle());
        const UINT type = winStyle & SS_TYPEMASK;
        // A static with nothing of its own to draw falls back to the window's backing image.
        const bool drawsItself = IsShape(type) || DrawsContent();
        if (!drawsItself) {
            WindowWidget::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QRect area = rect();
        // Text statics are transparent: the parent's background shows around the text.
        switch (type) {
        case SS_BLACKRECT:
            painter.fillRect(area, palette().color(QPalette::WindowText));
            return;
        case SS_GRAYRECT:
            painter.fillRect(area, palette().color(QPalette::Mid));
            return;
        case SS_WHITERECT:
            painter.fillRect(area, palette().color(QPalette::Base));
            return;
        case SS_BLACKFRAME:
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawRect(area.adjusted(0, 0, -1, -1));
            return;
        case SS_ETCHEDHORZ:
            painter.setPen(palette().color(QPalette::Mid));
            // A dark line with a light line one pixel below it gives the etched groove. The
            // vertical case does the same with columns.
            painter.drawLine(0, 0, area.width(), 0);
            painter.setPen(palette().color(QPalette::Light));
            painter.drawLine(0, 1, area.width(), 1);
            return;
        case SS_ETCHEDVERT:
            painter.setPen(palette().color(QPalette::Mid));
            painter.drawLine(0, 0, 0, area.height());
            painter.setPen(palette().color(QPalette::Light));
            painter.drawLine(1, 0, 1, area.height());
            return;
        case SS_ETCHEDFRAME:
            painter.setPen(palette().color(QPalette::Mid));
            painter.drawRect(area.adjusted(0, 0, -1, -1));
            return;
        default:
            break;
        }
        // The background is painted only when the parent answered WM_CTLCOLORSTATIC with a brush.
        if (m_filled) {
            painter.fillRect(area, palette().color(QPalette::Window));
        }
        if ((winStyle & SS_SUNKEN) != 0) {
            QStyleOptionFrame option;
            option.initFrom(this);
            option.lineWidth = 1;
            option.state |= QStyle::State_Sunken;
            style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, this);
        }
        // The icon wins over the text only for SS_ICON or when there is no text. A static with
        // both an icon and text under another type draws its text.
        if (m_icon != nullptr && (type == SS_ICON || m_text.isEmpty())) {
            const QImage image = IconImage(m_icon);
            QPoint at(0, 0);
            if ((winStyle & SS_CENTERIMAGE) != 0) {
                // Centres the image in the area. A 100x50 area with a 32x32 icon puts the image at
                // (34, 9).
                at = QPoint((area.width() - image.width()) / 2, (area.height() - image.height()) / 2);
            }
            painter.drawImage(at, image);
            return;
        }
        const int flags = TextFlags(winStyle);
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        // Wrapped text taller than the control is cut at its edge.
        painter.setClipRect(area);
        painter.drawText(area, flags, m_text);
    }
};

} // namespace

QWidget* MakeStaticWidget(HWND hwnd, QWidget* parent)
{
    auto* widget = new StaticWidget(hwnd, parent);
    // These three settings keep Qt from filling the widget, so the parent's pixels show through
    // anything paintEvent leaves untouched.
    widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    widget->setAttribute(Qt::WA_NoSystemBackground, false);
    widget->setAutoFillBackground(false);
    UseGrayTextWhenDisabled(widget);
    // The text given at creation is read from the window record, because WM_SETTEXT is not sent
    // for it.
    widget->m_text = FromAnsi(RecordText(hwnd).c_str());
    return widget;
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* widget = WidgetAs<StaticWidget>(hwnd);
    switch (message) {
    case WM_PAINT:
        // Parent colours are asked for only when the static draws its own content. m_filled is
        // updated, and a repaint requested, only when the answer changes.
        if (widget != nullptr && widget->DrawsContent()) {
            const bool filled = ApplyParentColors(hwnd, widget, WM_CTLCOLORSTATIC, {QPalette::Window},
                                                  {QPalette::WindowText});
            if (filled != widget->m_filled) {
                widget->m_filled = filled;
                widget->update();
            }
        }
        // The default handling still runs after the colours have been applied.
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_SETTEXT: {
        // The default handling runs first and stores the new text, so RecordText reads the updated
        // string.
        LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
        if (widget != nullptr) {
            widget->m_text = FromAnsi(RecordText(hwnd).c_str());
            widget->update();
        }
        return result;
    }
    case STM_SETICON:
    case STM_SETIMAGE: {
        // STM_SETIMAGE with a non-icon image type returns 0 and leaves the current icon in place.
        const bool isIcon = message == STM_SETICON || wParam == IMAGE_ICON;
        if (widget == nullptr || !isIcon) {
            return 0;
        }
        HICON previous = widget->m_icon;
        widget->m_icon =
            reinterpret_cast<HICON>(message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
        widget->update();
        return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON:
    case STM_GETIMAGE:
        if (widget == nullptr || (message == STM_GETIMAGE && wParam != IMAGE_ICON)) {
            return 0;
        }
        return reinterpret_cast<LRESULT>(widget->m_icon);
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateWithText(text, style, rect, parent, id);
}

HICON CStatic::SetIcon(HICON icon)
{
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
}

HICON CStatic::GetIcon() const
{
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, STM_GETICON, 0, 0));
}

// Measures the text wrapped to the given width with the same flags used for painting. A width
// below 1 is treated as 1, and the INT_MAX height leaves the measurement unbounded. A missing
// widget or empty text gives 0.
int platform::ui::StaticTextHeight(HWND window, int width)
{
    auto* widget = WidgetAs<StaticWidget>(window);
    if (widget == nullptr || widget->m_text.isEmpty()) {
        return 0;
    }
    const QFontMetrics metrics(widget->font());
    return metrics
        .boundingRect(QRect(0, 0, std::max(1, width), INT_MAX), TextFlags(StyleOf(window)), widget->m_text)
        .height();
}
