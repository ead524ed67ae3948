// msctls_trackbar32: trackbars over QSlider, with the selection range drawn in the groove.
#include "platform/ui/controls_internal.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionSlider>

#include <algorithm>

namespace platform::ui::controls {
namespace {

// A QSlider that keeps its HWND and the selection range, and turns what the operator does into
// WM_HSCROLL or WM_VSCROLL requests sent to the parent window.
class SliderWidget : public QSlider {
public:
    SliderWidget(HWND hwnd, QWidget* parent, Qt::Orientation orientation)
        : QSlider(orientation, parent), m_hwnd(hwnd)
    {
    }

    // Sent as the lParam of every scroll request, so a parent with several trackbars can tell
    // which one moved.
    HWND m_hwnd;
    // Selection bounds are in slider values and are stored as given, without ordering or clamping;
    // they are clamped only when painted. TBM_CLEARSEL sets both to 0.
    int m_selStart = 0;
    int m_selEnd = 0;
    bool m_selection = false;    // TBS_ENABLESELRANGE
    // Set by each line, page, top or bottom action and by a thumb release. EndTrack clears it, so
    // a run of requests ends with exactly one TB_ENDTRACK.
    bool m_trackPending = false; // a line or page request waits for its TB_ENDTRACK

    // The request is sent synchronously, so the parent has handled it before this returns. The
    // position goes in the high word only for the two thumb codes, and only its low 16 bits fit
    // there. For example, TB_THUMBTRACK at 37 gives wParam = MAKEWPARAM(TB_THUMBTRACK, 37), while
    // TB_LINEDOWN always carries 0.
    void Notify(UINT code, int position)
    {
        HWND parent = GetParent(m_hwnd);
        // A trackbar without a parent has nobody to tell, so it stays quiet.
        if (parent == nullptr) {
            return;
        }
        const UINT message = orientation() == Qt::Horizontal ? WM_HSCROLL : WM_VSCROLL;
        const WORD pos =
            (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(position) : 0;
        SendMessageA(parent, message, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(m_hwnd));
    }

    // The flag is cleared before sending. If the parent's handler leads back into EndTrack, it
    // finds nothing pending and sends no second TB_ENDTRACK.
    void EndTrack()
    {
        if (m_trackPending) {
            m_trackPending = false;
            Notify(TB_ENDTRACK, 0);
        }
    }

protected:
    // Keys move as on a Windows trackbar: Page Down and Down/Right towards the maximum.
    void keyPressEvent(QKeyEvent* event) override
    {
        // triggerAction emits actionTriggered, which the handler in MakeSliderWidget turns into
        // the matching TB_ code. Keyboard steps therefore reach the parent the same way as mouse
        // steps.
        switch (event->key()) {
        case Qt::Key_PageDown:
            triggerAction(SliderPageStepAdd);
            break;
        case Qt::Key_PageUp:
            triggerAction(SliderPageStepSub);
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            triggerAction(SliderSingleStepAdd);
            break;
        case Qt::Key_Up:
        case Qt::Key_Left:
            triggerAction(SliderSingleStepSub);
            break;
        case Qt::Key_Home:
            triggerAction(SliderToMinimum);
            break;
        case Qt::Key_End:
            triggerAction(SliderToMaximum);
            break;
        default:
            // Keys not handled here are left for QSlider to accept or ignore, so this returns
            // before the accept below.
            QSlider::keyPressEvent(event);
            return;
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QSlider::mouseReleaseEvent(event);
        // Ends a run of page steps started by clicking the groove. After a thumb drag,
        // sliderReleased has already sent TB_ENDTRACK during the base call, so this sends nothing.
        EndTrack();
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        QSlider::keyReleaseEvent(event);
        // While a key is held, auto-repeat produces release events between the repeated presses.
        // Ending only on the real release gives one TB_ENDTRACK for the whole held-key run.
        if (!event->isAutoRepeat()) {
            EndTrack();
        }
    }
    void paintEvent(QPaintEvent* event) override
    {
        QSlider::paintEvent(event);
        // Nothing is drawn without TBS_ENABLESELRANGE, with an end before the start, or when the
        // range holds a single value.
        if (!m_selection || m_selEnd < m_selStart || maximum() <= minimum()) {
            return;
        }
        // The selection range: a band along the groove between the two positions, with marks at
        // both ends, as the range marks of footage are shown.
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // The distance in pixels that the handle can travel. For example, a 200-pixel groove with
        // a 20-pixel handle gives a span of 180.
        const int span = orientation() == Qt::Horizontal ? groove.width() - handle.width()
                                                         : groove.height() - handle.height();
        // Maps a value to a pixel offset from 0 to span, honouring upsideDown. With range 0..100
        // and span 180, the value 25 maps to 45, and 150 is first clamped to 100 and maps to 180.
        auto at = [&](int value) {
            const int clamped = std::clamp(value, minimum(), maximum());
            return QStyle::sliderPositionFromValue(minimum(), maximum(), clamped, span, option.upsideDown);
        };
        const int first = at(m_selStart);
        const int last = at(m_selEnd);
        QPainter painter(this);
        const QColor band = palette().color(QPalette::Highlight);
        if (orientation() == Qt::Horizontal) {
            // Adding half the handle lines the marks up with the handle's centre. With groove.left
            // 10 and a 20-pixel handle, the offset is 20, so the value 25 lands at x 65.
            const int offset = groove.left() + handle.width() / 2;
            const int middle = groove.center().y();
            // The band is 5 pixels thick, centred on the groove (middle-2 to middle+2). It is at
            // least 1 pixel long, so a selection whose ends are equal still shows.
            painter.fillRect(QRect(offset + first, middle - 2, std::max(1, last - first), 5), band);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawLine(offset + first, groove.top(), offset + first, groove.bottom());
            painter.drawLine(offset + last, groove.top(), offset + last, groove.bottom());
        } else {
            const int offset = groove.top() + handle.height() / 2;
            const int middle = groove.center().x();
            // The vertical branch draws only the band, without end marks.
            painter.fillRect(QRect(middle - 2, offset + first, 5, std::max(1, last - first)), band);
        }
    }
};

// Blocking signals keeps the value clamping done by setRange from emitting anything. A maximum
// below the minimum is raised to it: minimum 50 with maximum 10 gives 50..50.
void SetRange(SliderWidget* slider, int minimum, int maximum)
{
    const QSignalBlocker blocker(slider);
    slider->setRange(minimum, std::max(minimum, maximum));
    slider->update();
}

} // namespace

QWidget* MakeSliderWidget(HWND hwnd, QWidget* parent)
{
    const DWORD style = StyleOf(hwnd);
    // The style is read once here, so TBS_VERT and the other style bits below take effect only at
    // creation.
    auto* slider = new SliderWidget(hwnd, parent, (style & TBS_VERT) != 0 ? Qt::Vertical : Qt::Horizontal);
    // Windows trackbars start at 0..100, line size 1, page size a fifth of the range.
    slider->setRange(0, 100);
    slider->setSingleStep(1);
    slider->setPageStep(20);
    // With tracking on, the value follows the thumb during a drag, so TBM_GETPOS sees the dragged
    // position.
    slider->setTracking(true);
    slider->m_selection = (style & TBS_ENABLESELRANGE) != 0;
    // The checks run in order of precedence: TBS_NOTICKS wins over TBS_BOTH, which wins over
    // TBS_TOP, which wins over TBS_AUTOTICKS. With none of these bits set, QSlider keeps its
    // default of no ticks.
    if ((style & TBS_NOTICKS) != 0) {
        slider->setTickPosition(QSlider::NoTicks);
    } else if ((style & TBS_BOTH) != 0) {
        slider->setTickPosition(QSlider::TicksBothSides);
    } else if ((style & TBS_TOP) != 0) {
        slider->setTickPosition(slider->orientation() == Qt::Horizontal ? QSlider::TicksAbove
                                                                        : QSlider::TicksLeft);
    } else if ((style & TBS_AUTOTICKS) != 0) {
        slider->setTickPosition(slider->orientation() == Qt::Horizontal ? QSlider::TicksBelow
                                                                        : QSlider::TicksRight);
    }
    // Every movement by the operator is one scroll request to the parent. Qt reports the action
    // with the slider already at its new position, so the parent reads the new position.
    QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [slider](int action) {
        // Each step action marks a run as pending, so the mouse or key release that follows sends
        // TB_ENDTRACK.
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            slider->m_trackPending = true;
            slider->Notify(TB_LINEDOWN, 0);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            slider->m_trackPending = true;
            slider->Notify(TB_LINEUP, 0);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            slider->m_trackPending = true;
            slider->Notify(TB_PAGEDOWN, 0);
            break;
        case QAbstractSlider::SliderPageStepSub:
            slider->m_trackPending = true;
            slider->Notify(TB_PAGEUP, 0);
            break;
        case QAbstractSlider::SliderToMinimum:
            slider->m_trackPending = true;
            slider->Notify(TB_TOP, 0);
            break;
        case QAbstractSlider::SliderToMaximum:
            slider->m_trackPending = true;
            slider->Notify(TB_BOTTOM, 0);
            break;
        case QAbstractSlider::SliderMove:
            // While the thumb is held, each move reports the thumb's current position, not the
            // committed value.
            if (slider->isSliderDown()) {
                slider->Notify(TB_THUMBTRACK, slider->sliderPosition());
            } else if (slider->sliderPosition() != slider->value()) {
                // The wheel: a line request and its end at once.
                slider->Notify(slider->sliderPosition() > slider->value() ? TB_LINEDOWN : TB_LINEUP, 0);
                // This pair ends at once and leaves m_trackPending alone, so a later release adds
                // no extra TB_ENDTRACK.
                slider->Notify(TB_ENDTRACK, 0);
            }
            break;
        default:
            break;
        }
    });
    // The flag is forced on so that a drag with no step actions before it still ends with
    // TB_ENDTRACK, sent right after TB_THUMBPOSITION.
    QObject::connect(slider, &QAbstractSlider::sliderReleased, slider, [slider] {
        slider->Notify(TB_THUMBPOSITION, slider->sliderPosition());
        slider->m_trackPending = true;
        slider->EndTrack();
    });
    return slider;
}

LRESULT CALLBACK SliderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A handle with no SliderWidget behind it gets only the default handling.
    auto* slider = WidgetAs<SliderWidget>(hwnd);
    if (slider == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case TBM_GETPOS:
        // The result is the thumb's place, which equals the value except during a drag with
        // tracking off.
        return slider->sliderPosition();
    case TBM_SETPOS: {
        // Setting the position is silent: no scroll request goes to the parent.
        const QSignalBlocker blocker(slider);
        // setValue clamps to the range: with 0..100, an lParam of 150 becomes 100. The wParam
        // redraw flag is ignored, and the control repaints every time.
        slider->setValue(static_cast<int>(lParam));
        // Moves the thumb to the clamped value, so TBM_GETPOS returns the same value just set.
        slider->setSliderPosition(slider->value());
        slider->update();
        return 0;
    }
    case TBM_GETRANGEMIN:
        return slider->minimum();
    case TBM_GETRANGEMAX:
        return slider->maximum();
    case TBM_SETRANGE:
        // Both bounds are packed as signed 16-bit words, the minimum low and the maximum high. A
        // low word 0xFFF6 with a high word 0x0064 gives -10..100.
        SetRange(slider, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return 0;
    case TBM_SETRANGEMIN:
        // These two single-bound messages take the whole lParam, so they are not limited to 16
        // bits.
        SetRange(slider, static_cast<int>(lParam), slider->maximum());
        return 0;
    case TBM_SETRANGEMAX:
        SetRange(slider, slider->minimum(), static_cast<int>(lParam));
        return 0;
    case TBM_SETSEL:
        // Uses the same signed 16-bit packing as TBM_SETRANGE. The values are stored without
        // checking them against the range.
        slider->m_selStart = static_cast<short>(LOWORD(lParam));
        slider->m_selEnd = static_cast<short>(HIWORD(lParam));
        slider->update();
        return 0;
    case TBM_SETSELSTART:
        slider->m_selStart = static_cast<int>(lParam);
        slider->update();
        return 0;
    case TBM_SETSELEND:
        slider->m_selEnd = static_cast<int>(lParam);
        slider->update();
        return 0;
    case TBM_GETSELSTART:
        return slider->m_selStart;
    case TBM_GETSELEND:
        return slider->m_selEnd;
    case TBM_CLEARSEL:
        slider->m_selStart = slider->m_selEnd = 0;
        slider->update();
        return 0;
    case TBM_SETPAGESIZE: {
        // The message returns the page size that was in effect before the change.
        const int previous = slider->pageStep();
        slider->setPageStep(static_cast<int>(lParam));
        return previous;
    }
    case TBM_GETPAGESIZE:
        return slider->pageStep();
    case TBM_SETLINESIZE: {
        const int previous = slider->singleStep();
        slider->setSingleStep(static_cast<int>(lParam));
        return previous;
    }
    case TBM_GETLINESIZE:
        return slider->singleStep();
    case TBM_SETTICFREQ:
        // Unlike the other setters, the frequency comes in wParam.
        slider->setTickInterval(static_cast<int>(wParam));
        return 0;
    case TBM_SETTIC:
        return TRUE;
    case TBM_CLEARTICS:
        slider->setTickInterval(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

int CSliderCtrl::GetPos() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETPOS, 0, 0));
}

// The TRUE redraw flag plays no part, because SliderProc always repaints.
void CSliderCtrl::SetPos(int pos)
{
    ::SendMessageA(m_hWnd, TBM_SETPOS, TRUE, pos);
}

int CSliderCtrl::GetRangeMin() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETRANGEMIN, 0, 0));
}

int CSliderCtrl::GetRangeMax() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETRANGEMAX, 0, 0));
}

// Two separate messages are sent, so a range change made between them could mix the old and new
// bounds.
void CSliderCtrl::GetRange(int& min, int& max) const
{
    min = GetRangeMin();
    max = GetRangeMax();
}

// The minimum is sent first. Each step lifts the maximum to at least the minimum, so going from
// 0..100 to 200..300 passes through 200..200 and then ends at 200..300.
void CSliderCtrl::SetRange(int min, int max, BOOL redraw)
{
    ::SendMessageA(m_hWnd, TBM_SETRANGEMIN, FALSE, min);
    ::SendMessageA(m_hWnd, TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), max);
}

void CSliderCtrl::SetRangeMin(int min, BOOL redraw)
{
    ::SendMessageA(m_hWnd, TBM_SETRANGEMIN, static_cast<WPARAM>(redraw), min);
}

void CSliderCtrl::SetRangeMax(int max, BOOL redraw)
{
    ::SendMessageA(m_hWnd, TBM_SETRANGEMAX, static_cast<WPARAM>(redraw), max);
}

// Separate start and end messages carry full ints, avoiding the 16-bit packing of TBM_SETSEL.
void CSliderCtrl::SetSelection(int min, int max)
{
    ::SendMessageA(m_hWnd, TBM_SETSELSTART, FALSE, min);
    ::SendMessageA(m_hWnd, TBM_SETSELEND, FALSE, max);
}

void CSliderCtrl::GetSelection(int& min, int& max) const
{
    min = static_cast<int>(::SendMessageA(m_hWnd, TBM_GETSELSTART, 0, 0));
    max = static_cast<int>(::SendMessageA(m_hWnd, TBM_GETSELEND, 0, 0));
}

void CSliderCtrl::ClearSel(BOOL redraw)
{
    ::SendMessageA(m_hWnd, TBM_CLEARSEL, static_cast<WPARAM>(redraw), 0);
}

int CSliderCtrl::SetPageSize(int size)
{
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_SETPAGESIZE, 0, size));
}

int CSliderCtrl::GetPageSize() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETPAGESIZE, 0, 0));
}

int CSliderCtrl::SetLineSize(int size)
{
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_SETLINESIZE, 0, size));
}

int CSliderCtrl::GetLineSize() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETLINESIZE, 0, 0));
}

// The frequency travels in wParam, as TBM_SETTICFREQ expects.
void CSliderCtrl::SetTicFreq(int freq)
{
    ::SendMessageA(m_hWnd, TBM_SETTICFREQ, static_cast<WPARAM>(freq), 0);
}

void CSliderCtrl::ClearTics(BOOL redraw)
{
    ::SendMessageA(m_hWnd, TBM_CLEARTICS, static_cast<WPARAM>(redraw), 0);
}
