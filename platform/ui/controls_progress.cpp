// msctls_progress32: progress bars over QProgressBar.
#include "platform/ui/controls_internal.h"

#include <QProgressBar>

#include <algorithm>

namespace platform::ui::controls {
namespace {

// Keeps the range, position and step given by messages apart from QProgressBar's own values,
// because an empty range must look different from Qt's busy bar. Show copies them to the bar after
// every change. The defaults are 0 to 100 with a step of 10.
class ProgressWidget : public QProgressBar {
public:
    ProgressWidget(HWND hwnd, QWidget* parent) : QProgressBar(parent), m_hwnd(hwnd) {}
    HWND m_hwnd;
    int m_low = 0;
    int m_high = 100;
    int m_pos = 0;
    int m_step = 10;

    // Qt shows a busy bar for an empty range; an empty range here is an empty bar.
    void Show()
    {
        if (m_high > m_low) {
            setRange(m_low, m_high);
            setValue(std::clamp(m_pos, m_low, m_high));
        } else {
            setRange(0, 1);
            setValue(0);
        }
    }

    // Clamps into the range, or pins to m_low when the range is empty, and returns the previous
    // position.
    int SetPos(int pos)
    {
        const int previous = m_pos;
        m_pos = m_high > m_low ? std::clamp(pos, m_low, m_high) : m_low;
        Show();
        return previous;
    }
};

} // namespace

QWidget* MakeProgressWidget(HWND hwnd, QWidget* parent)
{
    auto* bar = new ProgressWidget(hwnd, parent);
    bar->setTextVisible(false);
    bar->setOrientation((StyleOf(hwnd) & PBS_VERTICAL) != 0 ? Qt::Vertical : Qt::Horizontal);
    bar->Show();
    return bar;
}

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* bar = WidgetAs<ProgressWidget>(hwnd);
    if (bar == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // The previous range is packed into the low and high words.
        const LRESULT previous = MAKELRESULT(bar->m_low, bar->m_high);
        if (message == PBM_SETRANGE) {
            // PBM_SETRANGE gives the bounds as 16-bit unsigned words; PBM_SETRANGE32 gives full
            // ints in wParam and lParam.
            bar->m_low = LOWORD(lParam);
            bar->m_high = HIWORD(lParam);
        } else {
            bar->m_low = static_cast<int>(static_cast<INT_PTR>(wParam));
            bar->m_high = static_cast<int>(lParam);
        }
        // Re-clamps the position to the new range: position 80 with a new range of 0 to 50 becomes
        // 50.
        bar->SetPos(bar->m_pos);
        return previous;
    }
    case PBM_GETRANGE: {
        if (lParam != 0) {
            auto* range = reinterpret_cast<PBRANGE*>(lParam);
            range->iLow = bar->m_low;
            range->iHigh = bar->m_high;
        }
        // A nonzero wParam asks for the low bound as the result, zero for the high bound.
        return wParam != 0 ? bar->m_low : bar->m_high;
    }
    case PBM_SETPOS:
        return bar->SetPos(static_cast<int>(static_cast<INT_PTR>(wParam)));
    case PBM_DELTAPOS:
        return bar->SetPos(bar->m_pos + static_cast<int>(static_cast<INT_PTR>(wParam)));
    case PBM_GETPOS:
        return bar->m_pos;
    case PBM_SETSTEP: {
        const int previous = bar->m_step;
        bar->m_step = static_cast<int>(static_cast<INT_PTR>(wParam));
        return previous;
    }
    case PBM_STEPIT: {
        // Past the end the bar starts over from the beginning.
        const int previous = bar->m_pos;
        // long long keeps pos + step from overflowing int. With range 0 to 100, position 95 and
        // step 10, next is 105, which wraps to 0 + 105 % 100 = 5. With position 5 and step -10,
        // next is -5, which wraps to 100 - 5 % 100 = 95.
        long long next = static_cast<long long>(bar->m_pos) + bar->m_step;
        const long long span = static_cast<long long>(bar->m_high) - bar->m_low;
        if (span > 0 && next > bar->m_high) {
            next = bar->m_low + (next - bar->m_low) % span;
        } else if (span > 0 && next < bar->m_low) {
            next = bar->m_high - (bar->m_low - next) % span;
        }
        bar->SetPos(static_cast<int>(next));
        return previous;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

void CProgressCtrl::SetRange(short lower, short upper)
{
    ::SendMessageA(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    ::SendMessageA(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
}

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    PBRANGE range{};
    ::SendMessageA(m_hWnd, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}

int CProgressCtrl::GetPos() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0));
}

int CProgressCtrl::SetPos(int pos)
{
    return static_cast<int>(::SendMessageA(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0));
}

int CProgressCtrl::OffsetPos(int pos)
{
    return static_cast<int>(::SendMessageA(m_hWnd, PBM_DELTAPOS, static_cast<WPARAM>(pos), 0));
}

int CProgressCtrl::SetStep(int step)
{
    return static_cast<int>(::SendMessageA(m_hWnd, PBM_SETSTEP, static_cast<WPARAM>(step), 0));
}

int CProgressCtrl::StepIt()
{
    return static_cast<int>(::SendMessageA(m_hWnd, PBM_STEPIT, 0, 0));
}
