/*
 * Maps the Win32 clipboard calls onto Qt's desktop clipboard, carrying pictures only. A
 * process-wide state guarded by a mutex records whether the clipboard is open and on which thread,
 * and every data call first checks that the calling thread holds it. Each use of the desktop
 * clipboard is sent to the GUI thread, and the caller waits a bounded time for it. Bitmaps handed
 * out by GetClipboardData are kept in a list; at CloseClipboard their current pictures are put
 * back on the clipboard and the bitmaps are deleted.
 */
#include "platform/ui/clipboard.h"

#include "platform/gdi/surface_internal.h"
#include "platform/ui/dib_image_internal.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/last_error.h"

#include <QClipboard>
#include <QGuiApplication>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// There is one instance per process (see State); lock guards the other fields, and owner only
// matters while open is true.
struct ClipboardState {
    std::mutex lock;
    bool open = false;
    std::thread::id owner;
    std::vector<HBITMAP> lent; // bitmaps handed out since the clipboard was opened
};

// A function-local static, so it is built on first use whatever the order of static
// initialisation.
ClipboardState& State()
{
    static ClipboardState state;
    return state;
}

// True only when the clipboard is open and this thread opened it; another thread's open clipboard
// counts as closed.
bool IsOpenHere()
{
    ClipboardState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.open && state.owner == std::this_thread::get_id();
}

// The desktop clipboard lives on the GUI thread: fn runs there, and the caller waits for it. fn
// holds everything it uses, so that it stays sound even when the wait gives up.
bool RunOnGuiThreadAndWait(std::function<void()> fn)
{
    if (platform::ui::detail::IsGuiThread()) {
        fn();
        return true;
    }
    // The promise is shared with the posted task, so it outlives this frame when the wait times
    // out; setting a promise whose future is gone is harmless.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    if (!platform::ui::RunOnGuiThread([fn = std::move(fn), done]() {
            fn();
            done->set_value();
        })) {
        return false;
    }
    // Gives up after ten seconds and reports false, though the posted task may still run later.
    return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// A failed or timed-out hop to the GUI thread is ignored; the image is captured by value, so a
// late run still has it.
void PutImage(const QImage& image)
{
    RunOnGuiThreadAndWait([image]() {
        if (QGuiApplication::clipboard() != nullptr) {
            QGuiApplication::clipboard()->setImage(image);
        }
    });
}

QImage TakeImage()
{
    // Held by a shared pointer so that the task can still write into it after a timed-out wait has
    // returned.
    auto image = std::make_shared<QImage>();
    if (!RunOnGuiThreadAndWait([image]() {
            if (QGuiApplication::clipboard() != nullptr) {
                *image = QGuiApplication::clipboard()->image();
            }
        })) {
        // An empty image, the same as when the clipboard holds no picture, so callers cannot tell
        // a timeout from no data.
        return QImage();
    }
    return *image;
}

QImage BitmapImage(HBITMAP bitmap)
{
    // Null for a handle that names no bitmap surface.
    auto surface = platform::gdi::BitmapSurface(bitmap);
    if (surface == nullptr) {
        return QImage();
    }
    std::lock_guard<std::mutex> guard(surface->lock);
    // A deep copy taken under the surface's lock, so later drawing into the bitmap does not change
    // it.
    return surface->image.copy();
}

} // namespace

BOOL OpenClipboard(HWND)
{
    ClipboardState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Opening twice fails even on the thread that already holds it; the owner window is not used.
    if (state.open) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    state.open = true;
    state.owner = std::this_thread::get_id();
    return TRUE;
}

BOOL CloseClipboard()
{
    std::vector<HBITMAP> lent;
    {
        ClipboardState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.open || state.owner != std::this_thread::get_id()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The lent bitmaps are taken out under the lock and handled after it is released, because
        // PutImage waits on the GUI thread.
        lent.swap(state.lent);
        state.open = false;
    }
    // What was drawn into a bitmap taken from the clipboard is the clipboard's picture now.
    for (HBITMAP bitmap : lent) {
        const QImage image = BitmapImage(bitmap);
        if (!image.isNull()) {
            PutImage(image);
        }
        // Every lent bitmap is deleted here, whether or not its picture could be read.
        DeleteObject(bitmap);
    }
    return TRUE;
}

BOOL EmptyClipboard()
{
    if (!IsOpenHere()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Returns TRUE even when the hop to the GUI thread failed or timed out.
    RunOnGuiThreadAndWait([]() {
        if (QGuiApplication::clipboard() != nullptr) {
            QGuiApplication::clipboard()->clear();
        }
    });
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data)
{
    // A null handle reports ERROR_ACCESS_DENIED, the same code as a closed clipboard.
    if (!IsOpenHere() || data == nullptr) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (format == CF_BITMAP) {
        auto bitmap = static_cast<HBITMAP>(data);
        const QImage image = BitmapImage(bitmap);
        if (image.isNull()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        PutImage(image);
        // Deleted only after its picture was copied out; on failure the caller keeps the bitmap.
        DeleteObject(bitmap);
        return data;
    }
    if (format == CF_DIB) {
        const auto block = static_cast<HGLOBAL>(data);
        const auto* dib = static_cast<const BYTE*>(GlobalLock(block));
        // GlobalSize bounds the parse so that it stays inside the block.
        const QImage image = platform::ui::detail::ImageFromPackedDib(dib, GlobalSize(block));
        GlobalUnlock(block);
        if (image.isNull()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        PutImage(image);
        // Freed only on success, so the handle returned to the caller is already freed.
        GlobalFree(block);
        return data;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HANDLE GetClipboardData(UINT format)
{
    // Only CF_BITMAP can be read back; CF_DIB, though SetClipboardData accepts it, is rejected
    // here.
    if (!IsOpenHere() || format != CF_BITMAP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Converted to 32-bit RGB to match the 32-bit bitmap created below; a null image stays null.
    const QImage image = TakeImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        SetLastError(ERROR_NOT_FOUND);
        return nullptr;
    }
    HBITMAP bitmap = CreateBitmap(image.width(), image.height(), 1, 32, nullptr);
    auto surface = platform::gdi::BitmapSurface(bitmap);
    if (surface == nullptr) {
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(surface->lock);
        surface->image = image;
    }
    ClipboardState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Recorded so that CloseClipboard can put back what was drawn into it and delete it.
    state.lent.push_back(bitmap);
    return bitmap;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    if (format != CF_BITMAP && format != CF_DIB) {
        return FALSE;
    }
    // Fetches the whole picture just to test for one, so both picture formats give the same
    // answer.
    return TakeImage().isNull() ? FALSE : TRUE;
}
