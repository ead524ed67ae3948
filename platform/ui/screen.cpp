// Screens, monitors, cursors and the keyboard and mouse state.
#include "platform/ui/icons_internal.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// A cursor handle: a standard shape, or a program icon shown as the cursor.
struct CursorInfo {
    // When icon is set, the icon is shown and shape is ignored.
    Qt::CursorShape shape = Qt::ArrowCursor;
    HICON icon = nullptr;
};

// A cursor handle is a pointer to a CursorInfo in one of these maps, so loading the same id or
// icon again returns the same handle. current holds the last value passed to SetCursor.
struct CursorTable {
    std::mutex lock;
    std::map<ULONG_PTR, CursorInfo*> standard; // by IDC_* id
    std::map<HICON, CursorInfo*> icons;
    HCURSOR current = nullptr;
};

CursorTable& Cursors()
{
    // Allocated once and never freed, so cursor handles stay valid until the process ends,
    // including during static destruction.
    static auto* table = new CursorTable;
    return *table;
}

// QPointer becomes null when the widget is destroyed, and SetCursor then falls back to the widget
// under the pointer.
QPointer<QWidget> g_cursorTarget;

Qt::CursorShape ShapeForId(ULONG_PTR id)
{
    // Any id not listed gives the arrow.
    switch (id) {
    case 32513:
        return Qt::IBeamCursor;
    case 32514:
        return Qt::WaitCursor;
    case 32515:
        return Qt::CrossCursor;
    case 32644:
        return Qt::SizeHorCursor;
    case 32646:
        return Qt::SizeAllCursor;
    case 32648:
        return Qt::ForbiddenCursor;
    case 32649:
        return Qt::PointingHandCursor;
    case 32650:
        return Qt::BusyCursor;
    default:
        return Qt::ArrowCursor;
    }
}

RECT ToRect(const QRect& r)
{
    // RECT's right and bottom lie one past the last pixel: QRect(10, 20, 100, 50) gives {10, 20,
    // 110, 70}.
    return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

} // namespace

namespace platform::ui::detail {

void ApplyCursor(QWidget* widget, HCURSOR cursor)
{
    if (!widget) {
        return;
    }
    auto* info = reinterpret_cast<CursorInfo*>(cursor);
    if (!info) {
        // A null handle hides the cursor over the widget.
        widget->setCursor(Qt::BlankCursor);
    } else if (info->icon) {
        QPixmap pixmap = QPixmap::fromImage(platform::ui::IconImage(info->icon));
        // An icon cursor's hotspot is its centre, (16, 16) for a 32 × 32 icon; an icon that yields
        // no image shows the arrow.
        widget->setCursor(pixmap.isNull() ? QCursor(Qt::ArrowCursor)
                                          : QCursor(pixmap, pixmap.width() / 2, pixmap.height() / 2));
    } else {
        widget->setCursor(info->shape);
    }
}

void SetCursorTarget(QWidget* widget)
{
    g_cursorTarget = widget;
}

} // namespace platform::ui::detail

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    // Only integer resource ids are accepted; a name given as a string fails.
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto id = reinterpret_cast<ULONG_PTR>(name);
    CursorTable& table = Cursors();
    if (!instance) {
        std::lock_guard<std::mutex> guard(table.lock);
        // With no instance the id names a standard shape; operator[] inserts a null entry on first
        // use, which is then filled, all under the lock.
        CursorInfo*& info = table.standard[id];
        if (!info) {
            info = new CursorInfo; // cursor handles are shared and live as long as the process
            info->shape = ShapeForId(id);
        }
        return reinterpret_cast<HCURSOR>(info);
    }
    // With an instance the cursor is that program's icon of the same id, loaded before the lock is
    // taken; each icon handle gets one cursor handle.
    HICON icon = LoadIconA(instance, name);
    if (!icon) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(table.lock);
    CursorInfo*& info = table.icons[icon];
    if (!info) {
        info = new CursorInfo;
        info->icon = icon;
    }
    return reinterpret_cast<HCURSOR>(info);
}

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR previous;
    {
        // The new cursor is recorded and the previous one returned from any thread, but only the
        // GUI thread changes a widget's cursor.
        std::lock_guard<std::mutex> guard(Cursors().lock);
        previous = Cursors().current;
        Cursors().current = cursor;
    }
    if (platform::ui::detail::IsGuiThread()) {
        QWidget* target = g_cursorTarget;
        if (!target) {
            // With no target widget set, the widget under the pointer gets the cursor; if there is
            // none, ApplyCursor does nothing.
            target = QApplication::widgetAt(QCursor::pos());
        }
        platform::ui::detail::ApplyCursor(target, cursor);
    }
    return previous;
}

HCURSOR GetCursor()
{
    std::lock_guard<std::mutex> guard(Cursors().lock);
    return Cursors().current;
}

BOOL GetCursorPos(LPPOINT point)
{
    if (!point) {
        return FALSE;
    }
    // Global screen coordinates, as Qt reports them.
    QPoint pos = QCursor::pos();
    *point = POINT{pos.x(), pos.y()};
    return TRUE;
}

SHORT GetKeyState(int key)
{
    // Answered from the modifier and button state tracked by the detail functions; only Shift,
    // Control, Alt and the three mouse buttons can be reported down.
    int modifiers = platform::ui::detail::CurrentModifiers();
    int buttons = platform::ui::detail::CurrentMouseButtons();
    bool down = false;
    switch (key) {
    case VK_SHIFT:
        down = (modifiers & Qt::ShiftModifier) != 0;
        break;
    case VK_CONTROL:
        down = (modifiers & Qt::ControlModifier) != 0;
        break;
    case VK_MENU:
        down = (modifiers & Qt::AltModifier) != 0;
        break;
    case VK_LBUTTON:
        down = (buttons & Qt::LeftButton) != 0;
        break;
    case VK_RBUTTON:
        down = (buttons & Qt::RightButton) != 0;
        break;
    case VK_MBUTTON:
        down = (buttons & Qt::MiddleButton) != 0;
        break;
    default:
        break;
    }
    // Only bit 15 is ever set, so a pressed key reads as a negative SHORT (TranslateAcceleratorA
    // tests < 0); the toggle bit is never set.
    return down ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int key)
{
    // For the mouse buttons on the GUI thread Qt's live button state is asked first; if it reports
    // the button up, the tracked state of GetKeyState still decides.
    if (key == VK_LBUTTON || key == VK_RBUTTON || key == VK_MBUTTON) {
        if (platform::ui::detail::IsGuiThread()) {
            Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
            Qt::MouseButton wanted = key == VK_LBUTTON   ? Qt::LeftButton
                                     : key == VK_RBUTTON ? Qt::RightButton
                                                         : Qt::MiddleButton;
            if (buttons & wanted) {
                return static_cast<SHORT>(0x8000);
            }
        }
    }
    return GetKeyState(key);
}

BOOL MessageBeep(UINT)
{
    // The beep type is ignored, and the call reports success even when no sound was made off the
    // GUI thread.
    if (platform::ui::detail::IsGuiThread()) {
        QApplication::beep();
    }
    return TRUE;
}

int GetSystemMetrics(int index)
{
    // Returns 0 for every index before a QGuiApplication exists.
    if (!QGuiApplication::instance()) {
        return 0;
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    // Without a primary screen the screen, the work area and the virtual area all fall back to
    // 1024 × 768 at the origin.
    QRect screen = primary ? primary->geometry() : QRect(0, 0, 1024, 768);
    QRect available = primary ? primary->availableGeometry() : screen;
    QRect virtualArea = primary ? primary->virtualGeometry() : screen;
    switch (index) {
    case SM_CXSCREEN:
        return screen.width();
    case SM_CYSCREEN:
        return screen.height();
    case SM_CXFULLSCREEN:
        return available.width();
    case SM_CYFULLSCREEN:
        return available.height();
    case SM_XVIRTUALSCREEN:
        return virtualArea.x();
    case SM_YVIRTUALSCREEN:
        return virtualArea.y();
    case SM_CXVIRTUALSCREEN:
        return virtualArea.width();
    case SM_CYVIRTUALSCREEN:
        return virtualArea.height();
    case SM_CMONITORS:
        // Counts the screens Qt knows, even when the virtual area used above is only the primary
        // screen's desktop.
        return static_cast<int>(QGuiApplication::screens().size());
    // From here on the values are fixed, whatever the screen or style.
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 17;
    case SM_CYCAPTION:
        return 23;
    case SM_CYMENU:
        return 20;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CXMIN:
        return 112;
    case SM_CYMIN:
        return 27;
    case SM_SWAPBUTTON:
        return 0;
    default:
        return 0;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT, PVOID data, UINT)
{
    // Only SPI_GETWORKAREA with a buffer is served, with the primary screen's available area or
    // the 1024 × 768 fallback; every other action fails, and the two UINT arguments are ignored.
    if (action == SPI_GETWORKAREA && data) {
        QScreen* primary = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
        *static_cast<RECT*>(data) = primary ? ToRect(primary->availableGeometry()) : RECT{0, 0, 1024, 768};
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags)
{
    if (!QGuiApplication::instance()) {
        return nullptr;
    }
    // A monitor handle is the QScreen pointer itself.
    QScreen* screen = QGuiApplication::screenAt(QPoint(point.x, point.y));
    // For a point off every screen, DEFAULTTONULL gives null, DEFAULTTONEAREST the nearest screen,
    // and any other flag the primary screen.
    if (!screen && flags != MONITOR_DEFAULTTONULL) {
        screen = QGuiApplication::primaryScreen();
        if (flags == MONITOR_DEFAULTTONEAREST) {
            int best = -1;
            for (QScreen* candidate : QGuiApplication::screens()) {
                QRect g = candidate->geometry();
                int dx = std::max({0, g.left() - point.x, point.x - g.right()});
                int dy = std::max({0, g.top() - point.y, point.y - g.bottom()});
                // The distance is the sum of the horizontal and vertical gaps: for a screen
                // spanning x 0..1919 and y 0..1079, the point (2000, 1200) gives 81 + 121 = 202.
                // On a tie the screen listed first is kept.
                int distance = dx + dy;
                if (best < 0 || distance < best) {
                    best = distance;
                    screen = candidate;
                }
            }
        }
    }
    return reinterpret_cast<HMONITOR>(screen);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags)
{
    RECT rect{};
    // An unknown window gives null with DEFAULTTONULL, else the primary screen.
    if (!GetWindowRect(hwnd, &rect)) {
        return flags == MONITOR_DEFAULTTONULL ? nullptr
                                              : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    }
    // The monitor is chosen by the window rectangle's centre; {0, 0, 800, 600} gives (400, 300).
    POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    return MonitorFromPoint(centre, flags);
}

BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info)
{
    if (!monitor || !info || !QGuiApplication::instance()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* screen = reinterpret_cast<QScreen*>(monitor);
    // The handle is checked against the current screen list before use, so a handle from a screen
    // that has since gone fails here.
    if (!QGuiApplication::screens().contains(screen)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = ToRect(screen->geometry());
    info->rcWork = ToRect(screen->availableGeometry());
    // Only the primary flag is set or cleared; the size field of the structure is neither read nor
    // written.
    info->dwFlags = screen == QGuiApplication::primaryScreen() ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}
