// Windows: records, widgets, geometry, styles, text, painting.
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/rect_size.h"
#include "platform/gdi/surface_internal.h"
#include "platform/ui/menu_internal.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/ui/wnd.h"
#include "platform/win32/last_error.h"
#include "platform/win32/thread.h"

#include <QApplication>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <strings.h>
#include <unordered_map>

namespace platform::ui {

using detail::WindowRecord;

namespace {

// The table of live windows, keyed by handle. next is a counter: each created window takes its
// current value and advances it, so no handle is given out twice in the process.
struct WindowTable {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows;
    uintptr_t next = 0x10000;
};

WindowTable& Table()
{
    static auto* table = new WindowTable; // outlives static destruction
    return *table;
}

// The registered classes, keyed by lower-cased name so that lookups ignore case. A new window
// copies its class's procedure into its record, so replacing a class later leaves existing windows
// alone.
struct ClassTable {
    std::mutex lock;
    std::map<std::string, WindowClassInfo> classes; // lower-case names
};

ClassTable& Classes()
{
    // Never deleted, like the window table, so it outlives static destruction.
    static auto* classes = new ClassTable;
    return *classes;
}

// Lower-cases byte by byte; a null name becomes the empty string. The cast to unsigned char keeps
// bytes above 127 out of tolower's undefined negative range.
std::string Lower(const char* text)
{
    std::string result = text ? text : "";
    for (char& c : result) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

using platform::gdi::Height;
using platform::gdi::Width;

// A window is top-level exactly when WS_CHILD is clear; for such a window the parent field holds
// its owner.
bool IsTopLevel(const WindowRecord& rec)
{
    return (rec.style & WS_CHILD) == 0;
}

// The physical left of a child in its parent's client area (lock held).
LONG PhysicalLeft(const WindowRecord& rec)
{
    if (IsTopLevel(rec) || !rec.parent) {
        return rec.rect.left;
    }
    // A child of a WS_EX_LAYOUTRTL parent keeps logical coordinates counted from the parent's
    // right edge. Example: parent client width 200, child left 10 right 60 gives physical left 200
    // - 60 = 140.
    auto parent = Table().windows.find(rec.parent);
    if (parent != Table().windows.end() && (parent->second->exStyle & WS_EX_LAYOUTRTL)) {
        return Width(parent->second->rect) - rec.rect.right;
    }
    return rec.rect.left;
}

// Screen position of the window's client origin (physical left, top), lock held.
POINT ClientOriginLocked(const WindowRecord& start)
{
    // Adds up each window's physical left and top while climbing the parent chain. The walk ends
    // at the first top-level window, whose rect is already the client area in screen coordinates,
    // or at a missing parent.
    POINT origin{0, 0};
    const WindowRecord* rec = &start;
    while (rec) {
        origin.x += PhysicalLeft(*rec);
        origin.y += rec->rect.top;
        if (IsTopLevel(*rec) || !rec->parent) {
            break;
        }
        auto it = Table().windows.find(rec->parent);
        rec = it == Table().windows.end() ? nullptr : it->second.get();
    }
    return origin;
}

// Height of the menu bar above a top-level window's client area (lock held).
LONG BarHeightLocked(const WindowRecord& rec)
{
    // Only top-level windows have a menu bar; a child always reports 0.
    return IsTopLevel(rec) ? rec.menuBarHeight : 0;
}

// Where a child's widget sits below its parent's menu bar: the parent's widget holds the bar and
// the client area under it (lock held).
LONG ParentBarHeightLocked(const WindowRecord& rec)
{
    if (IsTopLevel(rec) || !rec.parent) {
        return 0;
    }
    auto parent = Table().windows.find(rec.parent);
    return parent != Table().windows.end() ? BarHeightLocked(*parent->second) : 0;
}

// The window rectangle: the client area and, above it, the menu bar (lock held).
RECT WindowRectLocked(const WindowRecord& rec)
{
    // The client area extended upwards by the bar. Example: client origin (100, 120), client 300
    // by 180, bar 20 gives {100, 100, 400, 300}.
    POINT origin = ClientOriginLocked(rec);
    return RECT{origin.x, origin.y - BarHeightLocked(rec), origin.x + Width(rec.rect),
                origin.y + Height(rec.rect)};
}

void SetBadWindow()
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
}

void ScheduleSync(HWND hwnd);
void SchedulePaint(HWND hwnd);

// Raises one of a window's "queued already" flags; false when it was raised.
bool MarkScheduled(WindowRecord& rec, bool WindowRecord::*flag)
{
    // The test and the set happen under one lock, so two threads cannot both see the flag clear;
    // the member pointer picks syncScheduled, paintScheduled or updateScheduled, and the queued
    // job lowers it again.
    std::lock_guard<std::mutex> guard(detail::WindowLock());
    if (rec.*flag) {
        return false;
    }
    rec.*flag = true;
    return true;
}

// Brings the widget in line with the record (GUI thread).
void SyncWidget(HWND hwnd)
{
    // Everything needed is copied under the lock and Qt is touched only after it is released, so
    // no Qt call runs while other threads wait on the table.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec || !rec->widget) {
        return;
    }
    QRect geometry;
    LONG barHeight;
    bool visible;
    bool enabled;
    bool rtl;
    bool topLevel;
    QString title;
    {
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        // Lowered before the record is read, so a change made after this point raises the flag
        // anew and queues another sync instead of being lost.
        rec->syncScheduled = false;
        if (rec->destroyed) {
            return;
        }
        barHeight = BarHeightLocked(*rec);
        // A top-level widget holds the bar and the client area, so it starts barHeight higher and
        // is that much taller; a child widget sits in its parent's widget below the parent's bar.
        // Example: client top 100, bar 20 gives y 80 and height +20; a child at top 10 under a
        // parent with bar 20 gets y 30.
        geometry =
            QRect(PhysicalLeft(*rec), rec->rect.top - barHeight + ParentBarHeightLocked(*rec),
                  std::max<LONG>(0, Width(rec->rect)), std::max<LONG>(0, Height(rec->rect) + barHeight));
        visible = (rec->style & WS_VISIBLE) != 0;
        enabled = (rec->style & WS_DISABLED) == 0;
        rtl = (rec->exStyle & WS_EX_LAYOUTRTL) != 0;
        topLevel = IsTopLevel(*rec);
        title = QString::fromLocal8Bit(rec->text.c_str());
    }
    QWidget* widget = rec->widget;
    // setGeometry only on a real difference, so repeated syncs of an unchanged window cause no Qt
    // move or resize.
    if (widget->geometry() != geometry) {
        widget->setGeometry(geometry);
    }
    widget->setEnabled(enabled);
    widget->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    if (topLevel) {
        widget->setWindowTitle(title);
        if (barHeight > 0) {
            // The bar fills the strip at the top of the widget across its full width.
            if (QMenuBar* bar = MenuBarOf(hwnd)) {
                bar->setGeometry(0, 0, geometry.width(), static_cast<int>(barHeight));
            }
        }
    }
    // isVisibleTo tells whether the widget would show given its parent; a top-level widget is also
    // checked with isHidden. setVisible runs only when the record and the widget disagree.
    if (widget->isVisibleTo(widget->parentWidget()) != visible ||
        (topLevel && widget->isHidden() == visible)) {
        widget->setVisible(visible);
    }
}

void ScheduleSync(HWND hwnd)
{
    // On the GUI thread the widget is brought in line at once; other threads queue one sync per
    // window, and further requests are dropped while syncScheduled is raised.
    if (detail::IsGuiThread()) {
        SyncWidget(hwnd);
        return;
    }
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec || !MarkScheduled(*rec, &WindowRecord::syncScheduled)) {
        return;
    }
    RunOnGuiThread([hwnd] { SyncWidget(hwnd); });
}

// Keeps the backing image at the client size (lock of the table not held).
void ResizeSurface(WindowRecord& rec, int width, int height)
{
    // The surface pointer is read under the table lock, but the image is replaced under the
    // surface's own lock only, the lock paintEvent and GrabWindowImage also take.
    std::shared_ptr<gdi::ImageSurface> surface;
    {
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        surface = rec.surface;
    }
    if (!surface) {
        return;
    }
    std::lock_guard<std::mutex> guard(surface->lock);
    // Never below 1 by 1, as in GetWindowSurface, so an empty client area still has an image.
    width = std::max(1, width);
    height = std::max(1, height);
    if (surface->image.width() == width && surface->image.height() == height) {
        return;
    }
    // The new image starts in the button face colour with the old image at its top-left corner: a
    // larger window keeps its drawing and shows face colour in the new strip, a smaller one is
    // cropped.
    QImage image(width, height, QImage::Format_RGB32);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    image.fill(QColor(GetRValue(face), GetGValue(face), GetBValue(face)));
    QPainter painter(&image);
    painter.drawImage(0, 0, surface->image);
    painter.end();
    surface->image = std::move(image);
}

void ScheduleWidgetUpdate(HWND hwnd)
{
    // Collapses repeated surface changes into one queued widget update per window while
    // updateScheduled is raised.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec || !MarkScheduled(*rec, &WindowRecord::updateScheduled)) {
        return;
    }
    // The job holds the record itself, so it stays valid if the window is destroyed first; the
    // QPointer widget then reads null once Qt has deleted the widget.
    RunOnGuiThread([rec] {
        {
            std::lock_guard<std::mutex> guard(detail::WindowLock());
            rec->updateScheduled = false;
        }
        if (rec->widget) {
            rec->widget->update();
        }
    });
}

// Sends WM_PAINT when part of the window is invalid (GUI thread).
void PaintNow(HWND hwnd)
{
    // Runs on the GUI thread, from SchedulePaint's job or from UpdateWindow.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        // Lowered before WM_PAINT, so an invalidation made while painting queues another paint
        // instead of being swallowed by this one.
        rec->paintScheduled = false;
        if (rec->destroyed || Width(rec->invalid) <= 0 || Height(rec->invalid) <= 0) {
            return;
        }
    }
    // The procedure normally calls BeginPaint, which takes the invalid area and the erase flag and
    // clears them.
    detail::Deliver(hwnd, WM_PAINT, 0, 0);
    {
        // A procedure that never validates would otherwise be asked again and again.
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        rec->invalid = RECT{};
        rec->invalidErase = false;
    }
    // The procedure drew into the backing image; update makes Qt repaint the widget from it.
    if (rec->widget) {
        rec->widget->update();
    }
}

void SchedulePaint(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec || !MarkScheduled(*rec, &WindowRecord::paintScheduled)) {
        return;
    }
    // Painting comes after the work queued so far, as WM_PAINT comes after posted messages.
    RunOnGuiThread([hwnd] { PaintNow(hwnd); });
}

void InvalidateLocked(WindowRecord& rec, const RECT* rect, bool erase)
{
    // Without a rectangle the whole client area is invalid. The area is clipped to the client area
    // and merged into the pending one as a bounding box. Example: client 100 by 30, pending
    // {0,0,10,10}, new {20,5,30,40} clips to {20,5,30,30}, leaving {0,0,30,30} pending.
    RECT area = rect ? *rect : RECT{0, 0, Width(rec.rect), Height(rec.rect)};
    area.left = std::max<LONG>(0, area.left);
    area.top = std::max<LONG>(0, area.top);
    area.right = std::min<LONG>(Width(rec.rect), area.right);
    area.bottom = std::min<LONG>(Height(rec.rect), area.bottom);
    // An area clipped away entirely changes nothing, not even the erase flag.
    if (area.right <= area.left || area.bottom <= area.top) {
        return;
    }
    if (Width(rec.invalid) <= 0 || Height(rec.invalid) <= 0) {
        rec.invalid = area;
    } else {
        rec.invalid.left = std::min(rec.invalid.left, area.left);
        rec.invalid.top = std::min(rec.invalid.top, area.top);
        rec.invalid.right = std::max(rec.invalid.right, area.right);
        rec.invalid.bottom = std::max(rec.invalid.bottom, area.bottom);
    }
    // Erase is sticky: once any invalidation asked for it, it stays until BeginPaint, PaintNow or
    // ValidateRect clears it.
    rec.invalidErase = rec.invalidErase || erase;
}

bool Invalidate(HWND hwnd, const RECT* rect, bool erase, bool children)
{
    // False only for an unknown window. With children set, each descendant is invalidated whole
    // with the same erase flag.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec) {
        return false;
    }
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        InvalidateLocked(*rec, rect, erase);
        if (children) {
            kids = rec->children;
        }
    }
    // A paint is queued even when clipping left nothing; PaintNow then finds no invalid area and
    // sends no WM_PAINT.
    SchedulePaint(hwnd);
    for (HWND child : kids) {
        Invalidate(child, nullptr, erase, true);
    }
    return true;
}

// Applies a new window rectangle: record, widget, backing image, WM_SIZE. The client area is what
// is left under the menu bar.
void ApplyRect(HWND hwnd, RECT rect, bool repaint)
{
    // rect is a window rectangle: screen coordinates for a top-level window, the parent's logical
    // client coordinates for a child. Example: a top-level window with a 20-pixel bar moved to
    // {0,0,300,200} gets client {0,20,300,200} and WM_SIZE 300 by 180.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec) {
        return;
    }
    bool sized;
    std::vector<HWND> kids;
    bool rtl;
    {
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        // A right or bottom edge before its opposite edge is pulled up to it, so a negative size
        // becomes zero.
        rect.right = std::max(rect.right, rect.left);
        rect.top += BarHeightLocked(*rec);
        rect.bottom = std::max(rect.bottom, rect.top);
        // Only the dimensions count: a pure move sends no WM_SIZE and repaints only when repaint
        // is set.
        sized = Width(rect) != Width(rec->rect) || Height(rect) != Height(rec->rect);
        rec->rect = rect;
        rtl = (rec->exStyle & WS_EX_LAYOUTRTL) != 0;
        if (sized && rtl) {
            kids = rec->children; // mirrored children move with the right edge
        }
    }
    // The image is resized before WM_SIZE, so drawing done by its handler or the next WM_PAINT
    // lands in an image of the new size.
    ResizeSurface(*rec, Width(rect), Height(rect));
    ScheduleSync(hwnd);
    for (HWND child : kids) {
        ScheduleSync(child);
    }
    if (sized) {
        // WM_SIZE reaches the window before the call returns on its own thread, else through its queue.
        detail::SendOrPost(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(rect), Height(rect)));
    }
    if (sized || repaint) {
        Invalidate(hwnd, nullptr, true, false);
    }
}

// Gives a top-level window a menu bar of the given height (0: none). The window rectangle stays
// where it is; the client area shrinks or grows under the bar, its children keep their client
// positions, and the window hears WM_SIZE. GUI thread.
void SetMenuBarHeight(HWND hwnd, LONG height)
{
    // Called on the GUI thread by the menu bar presenter, so SyncWidget runs directly rather than
    // through ScheduleSync.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec) {
        return;
    }
    std::vector<HWND> kids;
    RECT client;
    {
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        if (!IsTopLevel(*rec) || rec->menuBarHeight == height) {
            return;
        }
        // The top edge moves by the change in bar height and the bottom stays. Example: bar 0 to
        // 20 with client {0,100,400,300} gives {0,120,400,300}; a bar taller than the client
        // leaves zero height.
        rec->rect.top += height - rec->menuBarHeight;
        rec->rect.bottom = std::max(rec->rect.bottom, rec->rect.top);
        rec->menuBarHeight = height;
        client = rec->rect;
        kids = rec->children;
    }
    ResizeSurface(*rec, Width(client), Height(client));
    // Children are synced too, because their widget y includes their parent's bar height.
    SyncWidget(hwnd);
    for (HWND child : kids) {
        SyncWidget(child);
    }
    detail::SendOrPost(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(client), Height(client)));
    Invalidate(hwnd, nullptr, true, false);
}

} // namespace

// ---------------------------------------------------------------------------------------------

namespace detail {

// One mutex guards the whole table and every (lock) field of every record. std::mutex is not
// recursive, so the ...Locked helpers need it held and code holding it must not call Lookup.
std::mutex& WindowLock()
{
    return Table().lock;
}

std::shared_ptr<WindowRecord> Lookup(HWND hwnd)
{
    // A destroyed record counts as absent even while some caller still holds it; the returned
    // pointer keeps the record alive after the lock is dropped.
    if (!hwnd) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(Table().lock);
    auto it = Table().windows.find(hwnd);
    if (it == Table().windows.end() || it->second->destroyed) {
        return nullptr;
    }
    return it->second;
}

void SetOwner(HWND hwnd, CWnd* owner)
{
    // Lookup takes and releases the lock itself, so it is taken again for the write.
    if (std::shared_ptr<WindowRecord> rec = Lookup(hwnd)) {
        std::lock_guard<std::mutex> guard(Table().lock);
        rec->wnd = owner;
    }
}

CWnd* GetOwner(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(Table().lock);
    return rec->wnd;
}

HWND CreateWindowFor(CWnd* owner, DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, UINT_PTR idOrMenu, LPVOID param)
{
    // Windows are made only on the GUI thread once the window system is set up; otherwise the call
    // fails with ERROR_WINDOW_OF_OTHER_THREAD.
    if (!IsGuiThread() || !EnsureWindowSystem()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return nullptr;
    }
    std::shared_ptr<WindowRecord> parentRec;
    if (parent) {
        parentRec = Lookup(parent);
        if (!parentRec) {
            SetBadWindow();
            return nullptr;
        }
    } else if (style & WS_CHILD) {
        SetBadWindow(); // a child needs a parent
        return nullptr;
    }

    // An unregistered class leaves classInfo empty: a WindowWidget and no class procedure, which
    // GetClassProc turns into DefWindowProcA.
    WindowClassInfo classInfo;
    {
        std::lock_guard<std::mutex> guard(Classes().lock);
        auto it = Classes().classes.find(Lower(className));
        if (it != Classes().classes.end()) {
            classInfo = it->second;
        }
    }

    auto rec = std::make_shared<WindowRecord>();
    {
        std::lock_guard<std::mutex> guard(Table().lock);
        rec->hwnd = reinterpret_cast<HWND>(Table().next);
        Table().next += 0x10;
        rec->threadId = GetCurrentThreadId();
        rec->style = style;
        rec->exStyle = exStyle;
        if (parentRec && (style & WS_CHILD) && (parentRec->exStyle & WS_EX_LAYOUTRTL) &&
            !(parentRec->exStyle & WS_EX_NOINHERITLAYOUT)) {
            rec->exStyle |= WS_EX_LAYOUTRTL; // children take over a mirrored parent's layout
        }
        // Only children keep an id; for a top-level window idOrMenu is a menu handle and the id
        // stays 0.
        rec->id = (style & WS_CHILD) ? static_cast<int>(idOrMenu) : 0;
        rec->parent = parent;
        rec->text = windowName ? windowName : "";
        // A class given as an atom is stored as an empty name, so GetClassNameA returns nothing
        // for it.
        rec->className = className && !IS_INTRESOURCE(className) ? className : "";
        rec->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
        rec->wnd = owner;
        rec->classProc = classInfo.proc;
        // Record and parent link (at the bottom of the parent's Z order) exist before any widget
        // factory or message runs, so Lookup already works inside them.
        Table().windows[rec->hwnd] = rec;
        if (parentRec) {
            parentRec->children.push_back(rec->hwnd);
        }
    }
    HWND hwnd = rec->hwnd;
    // The CWnd gets its handle before the widget factory and WM_CREATE run, so its handlers see a
    // valid m_hWnd.
    if (owner) {
        owner->m_hWnd = hwnd;
    }

    // The widget.
    QWidget* parentWidget = parentRec ? parentRec->widget.data() : nullptr;
    // The widget comes from the owner CWnd's factory, else the class's createWidget, else a plain
    // WindowWidget. A child gets its parent's widget as Qt parent; a top-level window starts with
    // none.
    QWidget* widget = nullptr;
    if (owner) {
        if (const WidgetFactory* factory = owner->GetWidgetFactory(); factory != nullptr && factory->make) {
            widget = factory->make(hwnd, (style & WS_CHILD) ? parentWidget : nullptr);
        }
    }
    if (!widget && classInfo.createWidget) {
        widget = classInfo.createWidget(hwnd, (style & WS_CHILD) ? parentWidget : nullptr);
    }
    if (!widget) {
        widget = new WindowWidget(hwnd, (style & WS_CHILD) ? parentWidget : nullptr);
    }
    // dynamic_cast also matches subclasses of WindowWidget; any other widget counts as a native
    // control.
    rec->ownWidget = dynamic_cast<WindowWidget*>(widget) != nullptr;
    // HandleFromWidget maps widgets back to windows through this property.
    widget->setProperty("reeloHwnd", QVariant::fromValue(reinterpret_cast<qulonglong>(hwnd)));
    if (!(style & WS_CHILD)) {
        // Without WS_CAPTION the Qt window is frameless; WS_EX_TOPMOST and WS_EX_TOOLWINDOW add
        // the matching Qt hints.
        Qt::WindowFlags flags = (style & WS_CAPTION) ? Qt::Window : (Qt::Window | Qt::FramelessWindowHint);
        if (exStyle & WS_EX_TOPMOST) {
            flags |= Qt::WindowStaysOnTopHint;
        }
        if (exStyle & WS_EX_TOOLWINDOW) {
            flags |= Qt::Tool;
        }
        // An owned popup stays with its owner's window.
        widget->setParent(parentWidget ? parentWidget->window() : nullptr, flags);
        // Texts of the window and its controls in the dialog font the layouts are made for.
        widget->setFont(platform::gdi::detail::DialogFont());
    }
    // Closing the Qt window therefore never deletes the widget behind the record; only DestroyTree
    // does.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    rec->widget = widget;

    // The procedure sees WM_CREATE before the window shows.
    CREATESTRUCTA cs{param, nullptr, reinterpret_cast<HMENU>(idOrMenu), parent,     height,    width,
                     y,     x,       static_cast<LONG>(style),          windowName, className, exStyle};
    // The CREATESTRUCTA fields run lpCreateParams, hInstance, hMenu, hwndParent, cy, cx, y, x,
    // style, name, class, exStyle, hence height before width.
    LRESULT created = Deliver(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
    // -1 from WM_CREATE aborts: the window is destroyed with the usual WM_DESTROY and WM_NCDESTROY
    // and the call fails with ERROR_CANCELLED.
    if (created == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_CANCELLED);
        return nullptr;
    }
    // The procedure may have destroyed the window itself during WM_CREATE.
    if (!Lookup(hwnd)) {
        return nullptr;
    }
    SyncWidget(hwnd);
    // Posted, not sent, so the first WM_SIZE arrives through the queue after this call has
    // returned the handle.
    PostMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(std::max(0, width), std::max(0, height)));
    // The whole client area starts invalid with erase, which requests the window's first WM_PAINT.
    Invalidate(hwnd, nullptr, true, false);
    return hwnd;
}

CWnd* GetOrMakeWrapper(HWND hwnd)
{
    // A window with no owning CWnd, as CreateWindowExA makes, gets one CWnd on first request, kept
    // in the record so later calls return the same object; DestroyTree clears its handle and
    // deletes it.
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(Table().lock);
    if (rec->wnd) {
        return rec->wnd;
    }
    if (!rec->wrapper) {
        rec->wrapper = std::make_unique<CWnd>();
        rec->wrapper->m_hWnd = hwnd;
    }
    return rec->wrapper.get();
}

} // namespace detail

void RegisterWindowClass(const char* className, WindowClassInfo info)
{
    std::lock_guard<std::mutex> guard(Classes().lock);
    Classes().classes[Lower(className)] = std::move(info);
}

WNDPROC GetClassProc(HWND hwnd)
{
    // An unknown window and a class without a procedure both yield DefWindowProcA, so the result
    // is never null.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec) {
        return DefWindowProcA;
    }
    std::lock_guard<std::mutex> guard(detail::WindowLock());
    return rec->classProc ? rec->classProc : DefWindowProcA;
}

QWidget* WidgetFromHandle(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    // The QPointer reads null once Qt has deleted the widget.
    return rec ? rec->widget.data() : nullptr;
}

HWND HandleFromWidget(const QWidget* widget)
{
    // Climbs from the widget through its parents to the first one carrying a handle. A handle of
    // 0, as menu bars get, or of a destroyed window gives null without looking further; the climb
    // also stops at a Qt window, so Qt's own boxes map to nothing.
    for (; widget; widget = widget->parentWidget()) {
        QVariant value = widget->property("reeloHwnd");
        if (value.isValid()) {
            HWND hwnd = reinterpret_cast<HWND>(value.toULongLong());
            return detail::Lookup(hwnd) ? hwnd : nullptr;
        }
        if (widget->isWindow()) {
            break; // a box or popup of Qt's own above one of our windows is not part of it
        }
    }
    return nullptr;
}

std::shared_ptr<gdi::ImageSurface> GetWindowSurface(HWND hwnd)
{
    // The surface is made once under the table lock, so two threads asking at once share one
    // image; it starts at the client size in the button face colour.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec) {
        return nullptr;
    }
    std::shared_ptr<gdi::ImageSurface> surface;
    int width;
    int height;
    {
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        if (rec->surface) {
            return rec->surface;
        }
        surface = std::make_shared<gdi::ImageSurface>();
        width = std::max<LONG>(1, Width(rec->rect));
        height = std::max<LONG>(1, Height(rec->rect));
        surface->image = QImage(width, height, QImage::Format_RGB32);
        COLORREF face = GetSysColor(COLOR_BTNFACE);
        surface->image.fill(QColor(GetRValue(face), GetGValue(face), GetBValue(face)));
        // Captures the handle, not the record, so after destruction Lookup fails and the callback
        // does nothing.
        surface->changed = [hwnd] { ScheduleWidgetUpdate(hwnd); };
        rec->surface = surface;
    }
    return surface;
}

QImage GrabWindowImage(HWND hwnd)
{
    // Makes the surface if there is none yet, so a window never drawn into yields a face-coloured
    // image of its client size.
    std::shared_ptr<gdi::ImageSurface> surface = GetWindowSurface(hwnd);
    if (!surface) {
        return QImage();
    }
    // Copied under the surface lock so that no drawing changes the image mid-copy.
    std::lock_guard<std::mutex> guard(surface->lock);
    return surface->image.copy();
}

WindowWidget::WindowWidget(HWND hwnd, QWidget* parent) : QWidget(parent), m_hwnd(hwnd)
{
    // WA_OpaquePaintEvent lets Qt skip clearing the background before paintEvent; mouse tracking
    // delivers moves without a pressed button.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void WindowWidget::paintEvent(QPaintEvent* event)
{
    // A window destroyed while a paint is pending draws nothing.
    std::shared_ptr<WindowRecord> rec = detail::Lookup(m_hwnd);
    std::shared_ptr<gdi::ImageSurface> surface = GetWindowSurface(m_hwnd);
    if (!rec || !surface) {
        return;
    }
    LONG barHeight;
    {
        std::lock_guard<std::mutex> guard(detail::WindowLock());
        barHeight = BarHeightLocked(*rec);
    }
    // The client area starts under the menu bar.
    QPainter painter(this);
    painter.translate(0, barHeight);
    // Event rectangles are in widget coordinates, the image in client coordinates. Example: bar
    // 20, event rows 30 to 50 become image rows 10 to 30, drawn back at the same place after the
    // translate.
    const QRect area = event->rect().translated(0, -barHeight);
    std::lock_guard<std::mutex> guard(surface->lock);
    painter.drawImage(area, surface->image, area);
}

namespace detail {

UINT SizingEdge(const RECT& current, const RECT& proposed)
{
    // The edge that moved on each axis; a left or top edge that moved is the one dragged.
    const int horizontal = proposed.left != current.left ? -1 : proposed.right != current.right ? 1 : 0;
    const int vertical = proposed.top != current.top ? -1 : proposed.bottom != current.bottom ? 1 : 0;
    static constexpr UINT kEdges[3][3] = {
        // left,            none,         right
        {WMSZ_TOPLEFT, WMSZ_TOP, WMSZ_TOPRIGHT},          // top
        {WMSZ_LEFT, WMSZ_BOTTOMRIGHT, WMSZ_RIGHT},        // none
        {WMSZ_BOTTOMLEFT, WMSZ_BOTTOM, WMSZ_BOTTOMRIGHT}, // bottom
    };
    // Rows are vertical + 1, columns horizontal + 1. Example: left and bottom moved give -1 and 1,
    // so kEdges[2][0], WMSZ_BOTTOMLEFT; top and right moved give kEdges[0][2], WMSZ_TOPRIGHT.
    return kEdges[vertical + 1][horizontal + 1];
}

// Called when Qt resized or moved a top-level window by itself (the user, the window manager).
void WidgetGeometryChanged(HWND hwnd, const QRect& geometry)
{
    // Only top-level windows follow Qt's own moves; geometry covers the whole widget, bar
    // included, so it is compared with the window rectangle.
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        return;
    }
    RECT current;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        if (!IsTopLevel(*rec)) {
            return;
        }
        current = WindowRectLocked(*rec);
    }
    RECT proposed{geometry.x(), geometry.y(), geometry.x() + geometry.width(),
                  geometry.y() + geometry.height()};
    // An unchanged rectangle sends nothing.
    if (std::memcmp(&proposed, &current, sizeof(RECT)) == 0) {
        return;
    }
    // A pure move skips WM_SIZING and WM_GETMINMAXINFO and goes straight to ApplyRect.
    if (Width(proposed) != Width(current) || Height(proposed) != Height(current)) {
        UINT edge = SizingEdge(current, proposed);
        RECT asked = proposed;
        // The procedure may change asked in place.
        Deliver(hwnd, WM_SIZING, edge, reinterpret_cast<LPARAM>(&asked));
        MINMAXINFO info{};
        // The maximum starts very large and only the minimum is applied, by moving the right or
        // bottom edge. Example: asked 80 wide with a minimum of 120 gives right = left + 120.
        info.ptMaxTrackSize = POINT{100000, 100000};
        Deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        if (Width(asked) < info.ptMinTrackSize.x) {
            asked.right = asked.left + info.ptMinTrackSize.x;
        }
        if (Height(asked) < info.ptMinTrackSize.y) {
            asked.bottom = asked.top + info.ptMinTrackSize.y;
        }
        proposed = asked;
    }
    // ApplyRect takes this as a window rectangle and puts the client area under the bar.
    ApplyRect(hwnd, proposed, false);
}

} // namespace detail

} // namespace platform::ui

using namespace platform::ui;
using platform::ui::detail::Lookup;
using platform::ui::detail::WindowLock;

// ---------------------------------------------------------------------------------------------
// The Win32 calls

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE, LPVOID param)
{
    // The HINSTANCE is ignored and the menu handle travels as idOrMenu; no CWnd owns the result,
    // so GetOrMakeWrapper makes one on demand.
    return detail::CreateWindowFor(nullptr, exStyle, className, windowName, style, x, y, width, height,
                                   parent, reinterpret_cast<UINT_PTR>(menu), param);
}

namespace {

void DestroyTree(const std::shared_ptr<WindowRecord>& rec)
{
    // Order: hide, WM_DESTROY here, then each child's whole subtree, then WM_NCDESTROY here, so a
    // parent hears WM_DESTROY before its children and WM_NCDESTROY after them. Until the final
    // locked step the handle still resolves, so procedures can use it.
    HWND hwnd = rec->hwnd;
    if (rec->widget) {
        rec->widget->hide();
    }
    detail::Deliver(hwnd, WM_DESTROY, 0, 0);
    std::vector<HWND> kids;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        // Read after WM_DESTROY, so children that its handler made or destroyed are reflected.
        kids = rec->children;
    }
    for (HWND child : kids) {
        if (std::shared_ptr<WindowRecord> childRec = Lookup(child)) {
            DestroyTree(childRec);
        }
    }
    detail::Deliver(hwnd, WM_NCDESTROY, 0, 0);
    // The window's copy of the system menu goes with it.
    ForgetSystemMenu(hwnd);
    std::shared_ptr<platform::gdi::ImageSurface> surface;
    CWnd* owner = nullptr;
    std::unique_ptr<CWnd> wrapper;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        // Marked destroyed and unlinked from the parent and the table in one locked step, so no
        // thread sees a half-removed window.
        rec->destroyed = true;
        surface = rec->surface;
        owner = rec->wnd;
        rec->wnd = nullptr;
        // Moved out and deleted when this function returns, outside the lock.
        wrapper = std::move(rec->wrapper);
        if (rec->parent) {
            auto parent = Table().windows.find(rec->parent);
            if (parent != Table().windows.end()) {
                auto& siblings = parent->second->children;
                siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
            }
        }
        Table().windows.erase(hwnd);
    }
    if (surface) {
        std::lock_guard<std::mutex> guard(surface->lock);
        // Flags the surface as no longer alive; holders of the shared pointer still keep the image
        // itself.
        surface->alive = false;
    }
    if (wrapper) {
        wrapper->m_hWnd = nullptr;
    }
    if (rec->widget) {
        QWidget* widget = rec->widget;
        // Clearing the property stops HandleFromWidget from mapping the widget to the stale handle
        // while it waits for deletion.
        widget->setProperty("reeloHwnd", QVariant());
        widget->deleteLater(); // the widget may be in the middle of one of its own events
    }
    KillTimer(hwnd, 0); // id 0 with a window: all of its timers
    if (owner) {
        // The owner hears last, when IsWindow already fails for the handle.
        owner->OnWindowGone();
    }
}

} // namespace

BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return FALSE;
    }
    // Only the thread that made the window may destroy it; others get ERROR_ACCESS_DENIED.
    if (rec->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DestroyTree(rec);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    return Lookup(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd)
{
    // Under one lock, every window from hwnd up to the first top-level one must carry WS_VISIBLE;
    // a missing window on the way gives FALSE, and an owner is not consulted.
    std::lock_guard<std::mutex> guard(WindowLock());
    for (;;) {
        auto it = Table().windows.find(hwnd);
        if (it == Table().windows.end() || !(it->second->style & WS_VISIBLE)) {
            return FALSE;
        }
        if (IsTopLevel(*it->second) || !it->second->parent) {
            return TRUE;
        }
        hwnd = it->second->parent;
    }
}

namespace {

// The style of a window, or nothing when there is no such window.
std::optional<DWORD> LookupStyle(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    return rec->style;
}

} // namespace

BOOL IsWindowEnabled(HWND hwnd)
{
    std::optional<DWORD> style = LookupStyle(hwnd);
    return style && (*style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND hwnd)
{
    // Climbs through child windows only: a top-level window ends the walk, so an owner never
    // counts as a parent and a window is never its own child.
    std::lock_guard<std::mutex> guard(WindowLock());
    for (;;) {
        auto it = Table().windows.find(hwnd);
        if (it == Table().windows.end() || IsTopLevel(*it->second)) {
            return FALSE;
        }
        hwnd = it->second->parent;
        if (hwnd == parent) {
            return TRUE;
        }
    }
}

BOOL IsIconic(HWND hwnd)
{
    std::optional<DWORD> style = LookupStyle(hwnd);
    return style && (*style & WS_MINIMIZE) != 0 ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd)
{
    std::optional<DWORD> style = LookupStyle(hwnd);
    return style && (*style & WS_MAXIMIZE) != 0 ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return FALSE;
    }
    bool wasVisible;
    // Every command other than SW_HIDE shows; the minimised and maximised bits are cleared and set
    // again only by the commands checked below.
    bool show = command != SW_HIDE;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        wasVisible = (rec->style & WS_VISIBLE) != 0;
        rec->style = show ? (rec->style | WS_VISIBLE) : (rec->style & ~WS_VISIBLE);
        rec->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE) {
            rec->style |= WS_MINIMIZE;
        } else if (command == SW_SHOWMAXIMIZED) {
            rec->style |= WS_MAXIMIZE;
        }
    }
    // WM_SHOWWINDOW only on a change of visibility, sent on the owning thread and posted from
    // others.
    if (wasVisible != show) {
        detail::SendOrPost(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    }
    ScheduleSync(hwnd);
    // A window that just became visible is invalidated with all its descendants, with erase.
    if (show && !wasVisible) {
        Invalidate(hwnd, nullptr, true, true);
    }
    // Returns the previous visibility, not success.
    return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return FALSE;
    }
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        wasDisabled = (rec->style & WS_DISABLED) != 0;
        rec->style = enable ? (rec->style & ~WS_DISABLED) : (rec->style | WS_DISABLED);
    }
    // wasDisabled equals enable exactly when the state flips. Example: disabled window, enable
    // TRUE: true == true, so WM_ENABLE(TRUE) goes out.
    if (wasDisabled == (enable != FALSE)) {
        detail::SendOrPost(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    }
    ScheduleSync(hwnd);
    // Returns whether the window was disabled before.
    return wasDisabled ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    if (!Lookup(hwnd)) {
        SetBadWindow();
        return FALSE;
    }
    // A window rectangle, as ApplyRect takes it; a negative width or height becomes 0 there.
    ApplyRect(hwnd, RECT{x, y, x + width, y + height}, repaint != FALSE);
    return TRUE;
}

namespace {

// The sibling list runs from the top of the Z order to the bottom (GetWindow's GW_HWNDFIRST to
// GW_HWNDLAST): moves the window to the top, the bottom, or right below insertAfter.
void ReorderSibling(HWND hwnd, HWND insertAfter)
{
    // Windows are ordered in their parent's or owner's child list; one with no such window in the
    // table, or an insertAfter that is no sibling, leaves the order as it is.
    std::lock_guard<std::mutex> guard(WindowLock());
    auto self = Table().windows.find(hwnd);
    if (self == Table().windows.end() || hwnd == insertAfter) {
        return;
    }
    auto parent = Table().windows.find(self->second->parent);
    if (parent == Table().windows.end()) {
        return;
    }
    std::vector<HWND>& siblings = parent->second->children;
    auto found = std::find(siblings.begin(), siblings.end(), hwnd);
    if (found == siblings.end()) {
        return;
    }
    if (insertAfter == HWND_TOP) {
        siblings.erase(found);
        siblings.insert(siblings.begin(), hwnd);
    } else if (insertAfter == HWND_BOTTOM) {
        siblings.erase(found);
        siblings.push_back(hwnd);
    } else if (std::find(siblings.begin(), siblings.end(), insertAfter) != siblings.end()) {
        siblings.erase(found);
        // insertAfter is searched again because the erase may have shifted it; the window lands
        // right after it in the list, just below it.
        siblings.insert(std::find(siblings.begin(), siblings.end(), insertAfter) + 1, hwnd);
    }
}

} // namespace

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return FALSE;
    }
    RECT rect;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        // Starts from the current window rectangle, bar included, in the record's coordinates; the
        // flags then replace position and size separately. Example: SWP_NOSIZE moving a 300 by 200
        // window to (10, 20) gives {10, 20, 310, 220}.
        rect = rec->rect;
        rect.top -= BarHeightLocked(*rec);
        // HWND_TOPMOST and HWND_NOTOPMOST only switch WS_EX_TOPMOST in the record and skip the
        // restacking below.
        if (insertAfter == HWND_TOPMOST) {
            rec->exStyle |= WS_EX_TOPMOST;
        } else if (insertAfter == HWND_NOTOPMOST) {
            rec->exStyle &= ~WS_EX_TOPMOST;
        }
    }
    if (!(flags & SWP_NOMOVE)) {
        rect = RECT{x, y, x + Width(rect), y + Height(rect)};
    }
    if (!(flags & SWP_NOSIZE)) {
        rect.right = rect.left + cx;
        rect.bottom = rect.top + cy;
    }
    // ApplyRect runs unless both SWP_NOMOVE and SWP_NOSIZE are set; SWP_NOREDRAW turns off the
    // repaint of a pure move.
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
        ApplyRect(hwnd, rect, !(flags & SWP_NOREDRAW));
    }
    if (flags & SWP_HIDEWINDOW) {
        ShowWindow(hwnd, SW_HIDE);
    } else if (flags & SWP_SHOWWINDOW) {
        // Shown through SW_SHOWNA, which sets neither the minimised nor the maximised bit.
        ShowWindow(hwnd, SW_SHOWNA);
    }
    if (!(flags & SWP_NOZORDER) && insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST) {
        // The record's sibling order changes now and Qt's stacking follows on the GUI thread:
        // HWND_TOP raises, HWND_BOTTOM lowers, another handle puts this widget just under that
        // window's widget.
        ReorderSibling(hwnd, insertAfter);
        RunOnGuiThread([hwnd, insertAfter] {
            if (QWidget* widget = WidgetFromHandle(hwnd)) {
                if (insertAfter == HWND_BOTTOM) {
                    widget->lower();
                } else if (insertAfter == HWND_TOP) {
                    widget->raise();
                } else if (QWidget* below = WidgetFromHandle(insertAfter)) {
                    widget->stackUnder(below);
                }
            }
        });
    }
    // SWP_FRAMECHANGED brings the widget in line with the record again.
    if (flags & SWP_FRAMECHANGED) {
        ScheduleSync(hwnd);
    }
    return TRUE;
}

namespace {

RECT ClientRectLocked(const WindowRecord& rec)
{
    // Client coordinates start at (0, 0); the screen position comes from ClientOriginLocked.
    return RECT{0, 0, Width(rec.rect), Height(rec.rect)};
}

// GetClientRect and GetWindowRect: a rectangle of the record, read under the table lock.
BOOL ReadRect(HWND hwnd, LPRECT rect, RECT (*readLocked)(const WindowRecord&))
{
    // A null output pointer reports ERROR_INVALID_WINDOW_HANDLE, as an unknown window does.
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec || !rect) {
        SetBadWindow();
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    *rect = readLocked(*rec);
    return TRUE;
}

} // namespace

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    return ReadRect(hwnd, rect, ClientRectLocked);
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    return ReadRect(hwnd, rect, WindowRectLocked);
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    // A null handle on either side is the screen, with origin (0, 0); a non-null handle that is no
    // window fails with 0.
    std::shared_ptr<WindowRecord> fromRec = from ? Lookup(from) : nullptr;
    std::shared_ptr<WindowRecord> toRec = to ? Lookup(to) : nullptr;
    if ((from && !fromRec) || (to && !toRec)) {
        SetBadWindow();
        return 0;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    POINT fromOrigin = fromRec ? ClientOriginLocked(*fromRec) : POINT{0, 0};
    POINT toOrigin = toRec ? ClientOriginLocked(*toRec) : POINT{0, 0};
    bool fromRtl = fromRec && (fromRec->exStyle & WS_EX_LAYOUTRTL);
    bool toRtl = toRec && (toRec->exStyle & WS_EX_LAYOUTRTL);
    LONG fromWidth = fromRec ? Width(fromRec->rect) : 0;
    LONG toWidth = toRec ? Width(toRec->rect) : 0;
    for (UINT i = 0; i < count; ++i) {
        // Each point goes to screen coordinates and back; in a WS_EX_LAYOUTRTL window x counts
        // from the right edge. Example: RTL source 200 wide at screen x 100, point x 30 gives
        // screen x 100 + 170 = 270.
        LONG screenX = fromOrigin.x + (fromRtl ? fromWidth - points[i].x : points[i].x);
        LONG screenY = fromOrigin.y + points[i].y;
        LONG px = screenX - toOrigin.x;
        points[i].x = toRtl ? toWidth - px : px;
        points[i].y = screenY - toOrigin.y;
    }
    // Two points are taken as a rectangle; when only one side is mirrored its x values come out
    // reversed.
    if (count == 2 && (fromRtl != toRtl) && points[0].x > points[1].x) {
        std::swap(points[0].x, points[1].x); // a rectangle keeps left <= right
    }
    // The origin offsets packed as 16-bit words, x low, y high. Example: origin (100, 50) to
    // origin (30, 20) gives 70 | 30 << 16; a negative offset keeps its low 16 bits, -5 giving
    // 0xFFFB.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(fromOrigin.x - toOrigin.x)) |
                            (static_cast<uint32_t>(static_cast<uint16_t>(fromOrigin.y - toOrigin.y)) << 16));
}

namespace {

// ScreenToClient and ClientToScreen: one point between a window's client area and the screen.
BOOL MapScreenPoint(HWND hwnd, LPPOINT point, bool toClient)
{
    if (!Lookup(hwnd) || !point) {
        SetBadWindow();
        return FALSE;
    }
    // To the screen is a null target, to the client a null source.
    MapWindowPoints(toClient ? nullptr : hwnd, toClient ? hwnd : nullptr, point, 1);
    return TRUE;
}

} // namespace

BOOL ScreenToClient(HWND hwnd, LPPOINT point)
{
    return MapScreenPoint(hwnd, point, true);
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point)
{
    return MapScreenPoint(hwnd, point, false);
}

HWND GetParent(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    // For a top-level window this is its owner, since the record keeps both in parent.
    return rec->parent;
}

HWND SetParent(HWND hwnd, HWND parent)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    std::shared_ptr<WindowRecord> parentRec = parent ? Lookup(parent) : nullptr;
    // GUI thread only, because Qt parents change below; every failure reports
    // ERROR_INVALID_WINDOW_HANDLE.
    if (!rec || (parent && !parentRec) || !detail::IsGuiThread()) {
        SetBadWindow();
        return nullptr;
    }
    HWND old;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        old = rec->parent;
        if (old) {
            auto it = Table().windows.find(old);
            if (it != Table().windows.end()) {
                auto& siblings = it->second->children;
                siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
            }
        }
        rec->parent = parent;
        if (parentRec) {
            // The window joins the end of the new parent's list, the bottom of its Z order.
            parentRec->children.push_back(hwnd);
        }
    }
    if (rec->widget && (rec->style & WS_CHILD)) {
        // Only a child's widget is reparented; a top-level window keeps its Qt parent and flags.
        rec->widget->setParent(parentRec ? parentRec->widget.data() : nullptr);
    }
    // Qt hides a widget whose parent changes; the sync shows it again when WS_VISIBLE is set and
    // places it in the new parent.
    SyncWidget(hwnd);
    return old;
}

HWND GetWindow(HWND hwnd, UINT relation)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    // GW_CHILD gives the first child, the top of the Z order; GW_OWNER gives the parent field of
    // top-level windows only.
    if (relation == GW_CHILD) {
        return rec->children.empty() ? nullptr : rec->children.front();
    }
    if (relation == GW_OWNER) {
        return IsTopLevel(*rec) ? rec->parent : nullptr;
    }
    // Sibling relations use the parent's or owner's list; a window with no such window in the
    // table gets null.
    auto parent = Table().windows.find(rec->parent);
    if (parent == Table().windows.end()) {
        return nullptr;
    }
    const auto& siblings = parent->second->children;
    auto self = std::find(siblings.begin(), siblings.end(), hwnd);
    switch (relation) {
    case GW_HWNDFIRST:
        return siblings.front();
    case GW_HWNDLAST:
        return siblings.back();
    case GW_HWNDNEXT:
        // self is end when the window is missing from the list; both checks then yield null.
        return self + 1 < siblings.end() ? *(self + 1) : nullptr;
    case GW_HWNDPREV:
        return self != siblings.begin() && self != siblings.end() ? *(self - 1) : nullptr;
    default:
        return nullptr;
    }
}

HWND GetDlgItem(HWND dialog, int id)
{
    std::shared_ptr<WindowRecord> rec = Lookup(dialog);
    if (!rec) {
        SetBadWindow();
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    // Only direct children are searched, in Z order, and the first with the id wins.
    for (HWND child : rec->children) {
        auto it = Table().windows.find(child);
        if (it != Table().windows.end() && it->second->id == id) {
            return child;
        }
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return 0;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    return rec->id;
}

namespace {

bool EnumChildren(HWND parent, WNDENUMPROC proc, LPARAM lParam)
{
    // Each level's list is copied under the lock, so the callback may create or destroy windows;
    // those destroyed before their turn are skipped.
    std::vector<HWND> kids;
    if (std::shared_ptr<WindowRecord> rec = Lookup(parent)) {
        std::lock_guard<std::mutex> guard(WindowLock());
        kids = rec->children;
    }
    for (HWND child : kids) {
        if (!IsWindow(child)) {
            continue;
        }
        // Depth-first: a child, then its descendants, then the next child; FALSE from the callback
        // ends the whole walk.
        if (!proc(child, lParam)) {
            return false;
        }
        if (!EnumChildren(child, proc, lParam)) {
            return false;
        }
    }
    return true;
}

} // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam)
{
    if (!proc) {
        return FALSE;
    }
    // A stop by the callback is not reported: the result is TRUE whenever proc is set, also for an
    // unknown parent, which has no children.
    EnumChildren(parent, proc, lParam);
    return TRUE;
}

HWND GetDesktopWindow()
{
    // The desktop has no window of its own here; a fixed handle that no window uses stands for it.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x8));
}

HWND GetForegroundWindow()
{
    // The foreground window and the active window are the same here.
    return GetActiveWindow();
}

BOOL SetForegroundWindow(HWND hwnd)
{
    // TRUE when a window was active before or hwnd exists; the activation itself runs on the GUI
    // thread.
    return SetActiveWindow(hwnd) != nullptr || IsWindow(hwnd);
}

BOOL BringWindowToTop(HWND hwnd)
{
    if (!IsWindow(hwnd)) {
        SetBadWindow();
        return FALSE;
    }
    // Raises only the Qt widget; the record's sibling order stays as it is.
    RunOnGuiThread([hwnd] {
        if (QWidget* widget = WidgetFromHandle(hwnd)) {
            widget->raise();
        }
    });
    return TRUE;
}

HWND GetActiveWindow()
{
    // Qt's active window is read only on the GUI thread; other threads get null.
    if (!detail::IsGuiThread()) {
        return nullptr;
    }
    return HandleFromWidget(QApplication::activeWindow());
}

HWND SetActiveWindow(HWND hwnd)
{
    // The previous window is read before the activation, which runs at once on the GUI thread and
    // is queued from others; it activates the Qt window holding hwnd's widget.
    HWND previous = GetActiveWindow();
    RunOnGuiThread([hwnd] {
        if (QWidget* widget = WidgetFromHandle(hwnd)) {
            widget->window()->activateWindow();
        }
    });
    return previous;
}

namespace {
thread_local HWND t_focus = nullptr; // focus kept by this layer when Qt has no focus widget (offscreen)
}

HWND SetFocus(HWND hwnd)
{
    // Read first so that WM_KILLFOCUS and WM_SETFOCUS can name the other window.
    HWND previous = GetFocus();
    if (hwnd && !IsWindow(hwnd)) {
        SetBadWindow();
        return nullptr;
    }
    // Other threads change nothing; GetFocus is null there, so previous is null too.
    if (!detail::IsGuiThread()) {
        return previous;
    }
    t_focus = hwnd;
    // A widget with Qt::NoFocus could not take focus, so it gets StrongFocus; any other policy is
    // kept.
    if (QWidget* widget = WidgetFromHandle(hwnd)) {
        widget->setFocusPolicy(widget->focusPolicy() == Qt::NoFocus ? Qt::StrongFocus
                                                                    : widget->focusPolicy());
        widget->setFocus(Qt::OtherFocusReason);
    }
    // Both messages are delivered at once: the old window gets the new one in wParam, then the new
    // window the old one. Focusing the same window again sends neither.
    if (previous && previous != hwnd) {
        detail::Deliver(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    }
    if (hwnd && previous != hwnd) {
        detail::Deliver(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

HWND GetFocus()
{
    if (!detail::IsGuiThread()) {
        return nullptr;
    }
    // Qt's focus widget wins; the layer's own record is used when Qt has none or it maps to no
    // window.
    if (HWND focused = HandleFromWidget(QApplication::focusWidget())) {
        return focused;
    }
    return IsWindow(t_focus) ? t_focus : nullptr;
}

namespace {
// One capture for the whole process, shared between threads.
std::atomic<HWND> g_capture{nullptr};
}

HWND SetCapture(HWND hwnd)
{
    // The record changes on any thread; the Qt mouse grab happens only on the GUI thread.
    HWND previous = g_capture.exchange(hwnd);
    if (detail::IsGuiThread()) {
        if (QWidget* widget = WidgetFromHandle(hwnd)) {
            widget->grabMouse();
        }
    }
    return previous;
}

BOOL ReleaseCapture()
{
    // TRUE also when nothing had the capture.
    HWND previous = g_capture.exchange(nullptr);
    if (detail::IsGuiThread()) {
        if (QWidget* widget = WidgetFromHandle(previous)) {
            widget->releaseMouse();
        }
    }
    return TRUE;
}

HWND GetCapture()
{
    HWND hwnd = g_capture.load();
    // A captured window destroyed later reads as no capture.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

HWND WindowFromPoint(POINT point)
{
    if (!detail::IsGuiThread()) {
        return nullptr;
    }
    // The deepest widget at the screen point is mapped up to its window.
    return HandleFromWidget(QApplication::widgetAt(point.x, point.y));
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text)
{
    if (!IsWindow(hwnd)) {
        SetBadWindow();
        return FALSE;
    }
    // Goes through WM_SETTEXT so the procedure sees the change; its default handling is
    // StoreWindowText. Null text is sent as the empty string.
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int maxCount)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec || !buffer || maxCount <= 0) {
        if (!rec) {
            SetBadWindow();
        }
        return 0;
    }
    // The record holds the text for every window, so no thread waits on the owner for it.
    std::lock_guard<std::mutex> guard(WindowLock());
    // At most maxCount - 1 bytes plus the terminator. Example: text "Hello world" with maxCount 5
    // copies "Hell" and returns 4.
    int count = std::min<int>(maxCount - 1, static_cast<int>(rec->text.size()));
    std::memcpy(buffer, rec->text.data(), static_cast<size_t>(count));
    buffer[count] = '\0';
    return count;
}

int GetWindowTextLengthA(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return 0;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    return static_cast<int>(rec->text.size());
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int maxCount)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    // Unlike GetWindowTextA, no failure sets a last error; the name is the one given at creation,
    // case kept.
    if (!rec || !buffer || maxCount <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    int count = std::min<int>(maxCount - 1, static_cast<int>(rec->className.size()));
    std::memcpy(buffer, rec->className.data(), static_cast<size_t>(count));
    buffer[count] = '\0';
    return count;
}

namespace platform::ui::detail {

// The record's text (WM_SETTEXT's default handling).
void StoreWindowText(HWND hwnd, const char* text)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        return;
    }
    bool topLevel;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        rec->text = text ? text : "";
        topLevel = IsTopLevel(*rec);
    }
    // Only top-level windows show their text as a title, so only they need a sync; every window is
    // invalidated so its painting can show the new text.
    if (topLevel) {
        ScheduleSync(hwnd);
    }
    Invalidate(hwnd, nullptr, true, false);
}

} // namespace platform::ui::detail

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return 0;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    switch (index) {
    // Style words pass through LONG, so a style with the top bit set, such as WS_POPUP, comes back
    // sign-extended.
    case GWL_STYLE:
        return static_cast<LONG>(rec->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(rec->exStyle);
    case GWL_ID:
        return rec->id;
    case GWLP_USERDATA:
        return rec->userData;
    default:
        // Any other index fails with ERROR_INVALID_INDEX and returns 0.
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return 0;
    }
    LONG_PTR old = 0;
    std::vector<HWND> mirrorKids;
    bool resync = false;
    {
        std::lock_guard<std::mutex> guard(WindowLock());
        switch (index) {
        case GWL_STYLE:
            old = static_cast<LONG>(rec->style);
            // The new style reaches the widget through the sync below.
            rec->style = static_cast<DWORD>(value);
            resync = true;
            break;
        case GWL_EXSTYLE: {
            old = static_cast<LONG>(rec->exStyle);
            DWORD newStyle = static_cast<DWORD>(value);
            // Example: client width 200, child {10, 0, 60, 20} becomes {140, 0, 190, 20}, the same
            // physical place counted from the other side.
            if ((newStyle ^ rec->exStyle) & WS_EX_LAYOUTRTL) {
                // The children keep their place on the screen: their positions are now counted from
                // the other side of the client area.
                LONG width = Width(rec->rect);
                for (HWND child : rec->children) {
                    auto it = Table().windows.find(child);
                    if (it != Table().windows.end() && !IsTopLevel(*it->second)) {
                        RECT& r = it->second->rect;
                        r = RECT{width - r.right, r.top, width - r.left, r.bottom};
                        mirrorKids.push_back(child);
                    }
                }
            }
            rec->exStyle = newStyle;
            resync = true;
            break;
        }
        case GWL_ID:
            old = rec->id;
            rec->id = static_cast<int>(value);
            break;
        case GWLP_USERDATA:
            old = rec->userData;
            rec->userData = value;
            break;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
    }
    if (resync) {
        ScheduleSync(hwnd);
        for (HWND child : mirrorKids) {
            ScheduleSync(child);
        }
    }
    // The previous value; 0 may also mean failure, which the last error tells apart.
    return old;
}

LONG GetWindowLongA(HWND hwnd, int index)
{
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value)
{
    // Style values go through DWORD so all 32 bits are kept; other indexes pass the LONG as is, so
    // -1 as user data stays -1.
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        return static_cast<LONG>(
            SetWindowLongPtrA(hwnd, index, static_cast<LONG_PTR>(static_cast<DWORD>(value))));
    }
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase)
{
    if (!hwnd) {
        return TRUE; // the whole screen: nothing of ours to repaint beyond what Qt does
    }
    if (!Invalidate(hwnd, rect, erase != FALSE, false)) {
        SetBadWindow();
        return FALSE;
    }
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, LPCRECT)
{
    // The rectangle is ignored: the whole pending area and the erase flag are dropped, so a queued
    // PaintNow then sends no WM_PAINT.
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WindowLock());
    rec->invalid = RECT{};
    rec->invalidErase = false;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        SetBadWindow();
        return FALSE;
    }
    // Paints at once only on the GUI thread when it owns the window; any other call queues the
    // paint.
    if (detail::IsGuiThread() && rec->threadId == GetCurrentThreadId()) {
        PaintNow(hwnd);
    } else {
        SchedulePaint(hwnd);
    }
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, LPCRECT rect, HRGN, UINT flags)
{
    if (!Lookup(hwnd)) {
        SetBadWindow();
        return FALSE;
    }
    // The region is ignored, and RDW_FRAME invalidates the client area as RDW_INVALIDATE does.
    if (flags & (RDW_INVALIDATE | RDW_FRAME)) {
        Invalidate(hwnd, rect, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0);
    }
    // Runs after the invalidation, so the area just marked gets painted.
    if (flags & RDW_UPDATENOW) {
        UpdateWindow(hwnd);
    }
    return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec || !paint) {
        SetBadWindow();
        return nullptr;
    }
    bool erase;
    {
        // The invalid area is handed over and cleared, so invalidations made while painting start
        // a new area for a later WM_PAINT; an empty area becomes the zero rectangle.
        std::lock_guard<std::mutex> guard(WindowLock());
        *paint = PAINTSTRUCT{};
        paint->rcPaint = rec->invalid;
        if (Width(paint->rcPaint) <= 0 || Height(paint->rcPaint) <= 0) {
            paint->rcPaint = RECT{0, 0, 0, 0};
        }
        erase = rec->invalidErase;
        rec->invalid = RECT{};
        rec->invalidErase = false;
    }
    // The DC draws into the window's backing image.
    paint->hdc = GetDC(hwnd);
    // WM_ERASEBKGND only when some invalidation asked for erase; fErase is TRUE when the procedure
    // returned 0, meaning the background is still to be erased.
    if (erase && paint->hdc) {
        paint->fErase =
            detail::Deliver(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
    }
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint)
{
    // TRUE in every case; the DC is released only when the PAINTSTRUCT holds one.
    if (paint && paint->hdc) {
        ReleaseDC(hwnd, paint->hdc);
    }
    return TRUE;
}

namespace platform::ui::detail {

// The default background: the dialog face colour over the client area. A dialog asks itself
// (WM_CTLCOLORDLG) for its brush first, as the dialog manager does.
void EraseBackground(HWND hwnd, HDC hdc)
{
    RECT client{};
    GetClientRect(hwnd, &client);
    HBRUSH brush = nullptr;
    bool dialog = false;
    if (std::shared_ptr<WindowRecord> rec = Lookup(hwnd)) {
        std::lock_guard<std::mutex> guard(WindowLock());
        // The dialog class name, compared without regard to case.
        dialog = strcasecmp(rec->className.c_str(), "#32770") == 0;
    }
    if (dialog) {
        brush = reinterpret_cast<HBRUSH>(
            Deliver(hwnd, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hwnd)));
    }
    // A null brush from WM_CTLCOLORDLG, and any window not of the dialog class, get the button
    // face brush over the whole client rectangle.
    FillRect(hdc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
}

// Installs the surface hook of the drawing layer and the menu bar presenter (once, from
// EnsureWindowSystem).
void InstallSurfaceHooks()
{
    // Menu bars go in a strip above the client area, as a frame window's do.
    SetMenuBarPresenter([](HWND hwnd, QMenuBar* bar) {
        LONG height = 0;
        if (bar) {
            // Input on the bar is Qt's own: it belongs to no window's client area.
            bar->setProperty("reeloHwnd", QVariant::fromValue(qulonglong{0}));
            // At least 1 when a bar exists, since SetMenuBarHeight takes 0 as no bar; a null bar
            // removes it.
            height = std::max(1, bar->sizeHint().height());
        }
        SetMenuBarHeight(hwnd, height);
    });
    platform::gdi::WindowSurfaceHooks hooks;
    hooks.GetWindowSurface = [](HWND hwnd) -> std::shared_ptr<platform::gdi::ImageSurface> {
        // A null handle has no surface.
        return hwnd ? GetWindowSurface(hwnd) : nullptr;
    };
    platform::gdi::SetWindowSurfaceHooks(hooks);
}

} // namespace platform::ui::detail
