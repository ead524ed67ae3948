/*
 * Maps numeric icon resource ids to pictures and hands out HICON handles for them. A table entry
 * gives each id a theme name, a style fallback and an optional label. RenderImage draws the
 * program's own picture when the id has one, and otherwise the theme or style icon, then paints
 * the label over it. MakeHandle renders one handle per id and size into a process-wide store, and
 * the handle functions only answer for pointers found in that store. DrawIconEx reads the handle's
 * stored image, so drawing never goes back to the theme or the style.
 */
#include "platform/ui/icons_internal.h"

#include "platform/ui/icon_drawings_internal.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"
#include "platform/win32/last_error.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

// One handle per id and requested size: icon is the composed icon for widgets, and image is the
// picture rendered once at exactly cx x cy for painting.
struct HICON__ {
    UINT id = 0;
    int cx = 0;
    int cy = 0;
    QIcon icon;
    QImage image;
};

namespace platform::ui {
namespace {

// fallback is a widget style standard icon, used when the desktop theme has no icon named
// themeName.
struct IconEntry {
    UINT id;
    const char* themeName;
    QStyle::StandardPixmap fallback;
    const char* label; // painted over the picture, or null
};

// Resource id -> theme icon. Shuttle speeds, channels and range ends carry a label.
constexpr IconEntry kIcons[] = {
    {128, "applications-multimedia", QStyle::SP_MediaPlay, nullptr},
    {139, "media-playback-start", QStyle::SP_MediaPlay, nullptr},
    {141, "go-previous", QStyle::SP_ArrowLeft, nullptr},
    {142, "media-seek-forward", QStyle::SP_MediaSeekForward, nullptr},
    {143, "go-next", QStyle::SP_ArrowRight, nullptr},
    {149, "media-seek-backward", QStyle::SP_MediaSeekBackward, nullptr},
    {150, "media-playback-stop", QStyle::SP_MediaStop, nullptr},
    {151, "media-skip-backward", QStyle::SP_MediaSkipBackward, nullptr},
    {152, "media-skip-forward", QStyle::SP_MediaSkipForward, nullptr},
    {154, "document-save-as", QStyle::SP_DialogSaveButton, nullptr},
    {161, "view-fullscreen", QStyle::SP_TitleBarMaxButton, nullptr},
    {165, "security-high", QStyle::SP_DialogApplyButton, nullptr},
    {166, "document-print", QStyle::SP_FileIcon, nullptr},
    {168, "camera-video", QStyle::SP_ComputerIcon, "1"},
    {169, "camera-video", QStyle::SP_ComputerIcon, "2"},
    {170, "camera-video", QStyle::SP_ComputerIcon, "3"},
    {171, "camera-video", QStyle::SP_ComputerIcon, "4"},
    {172, "camera-video", QStyle::SP_ComputerIcon, "All"},
    {183, "edit-clear", QStyle::SP_DialogResetButton, nullptr},
    {184, "go-first", QStyle::SP_MediaSkipBackward, nullptr},
    {185, "go-last", QStyle::SP_MediaSkipForward, nullptr},
    {193, "zoom-in", QStyle::SP_FileDialogContentsView, nullptr},
    {198, "edit-find", QStyle::SP_FileDialogInfoView, nullptr},
    {201, "object-rotate-left", QStyle::SP_BrowserReload, nullptr},
    {202, "object-rotate-right", QStyle::SP_BrowserReload, nullptr},
    {218, "insert-link", QStyle::SP_CommandLink, nullptr},
    {226, "insert-link", QStyle::SP_CommandLink, nullptr},
    {227, "network-offline", QStyle::SP_BrowserStop, nullptr},
    {229, "audio-volume-high", QStyle::SP_MediaVolume, nullptr},
    {230, "edit-find", QStyle::SP_FileDialogDetailedView, nullptr},
    {237, "edit-find", QStyle::SP_FileDialogDetailedView, nullptr},
    {239, "media-seek-forward", QStyle::SP_MediaSeekForward, "2X"},
    {240, "media-seek-forward", QStyle::SP_MediaSeekForward, "120X"},
    {241, "media-seek-forward", QStyle::SP_MediaSeekForward, "3X"},
    {242, "media-seek-forward", QStyle::SP_MediaSeekForward, "5X"},
    {243, "media-seek-forward", QStyle::SP_MediaSeekForward, "10X"},
    {244, "media-seek-forward", QStyle::SP_MediaSeekForward, "15X"},
    {245, "media-seek-forward", QStyle::SP_MediaSeekForward, "30X"},
    {246, "media-seek-forward", QStyle::SP_MediaSeekForward, "60X"},
    {247, "media-seek-backward", QStyle::SP_MediaSeekBackward, "120X"},
    {248, "media-seek-backward", QStyle::SP_MediaSeekBackward, "2X"},
    {249, "media-seek-backward", QStyle::SP_MediaSeekBackward, "3X"},
    {250, "media-seek-backward", QStyle::SP_MediaSeekBackward, "5X"},
    {251, "media-seek-backward", QStyle::SP_MediaSeekBackward, "10X"},
    {252, "media-seek-backward", QStyle::SP_MediaSeekBackward, "15X"},
    {253, "media-seek-backward", QStyle::SP_MediaSeekBackward, "30X"},
    {254, "media-seek-backward", QStyle::SP_MediaSeekBackward, "60X"},
};

// A linear scan of the table, returning the first entry with the id, or null when none has it.
const IconEntry* FindEntry(UINT id)
{
    for (const IconEntry& entry : kIcons) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

QIcon BaseIcon(const IconEntry& entry)
{
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(entry.themeName));
    // The widget style exists only with an application object, so without one an id missing from
    // the theme keeps a null icon and renders transparent.
    if (icon.isNull() && qApp != nullptr) {
        icon = QApplication::style()->standardIcon(entry.fallback);
    }
    return icon;
}

// The label in white with a dark outline along the bottom right, shrunk until it fits.
void PaintLabel(QImage& image, const char* label)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString text = QString::fromLatin1(label);
    QFont font;
    font.setBold(true);
    // Starts at five eighths of the height and at least 6 pixels: a 32-high image starts at 20 and
    // a 16-high one at 10, then shrinks one pixel at a time until the text's advance fits the
    // width or 6 is reached.
    int pixelSize = std::max(6, image.height() * 5 / 8);
    for (;; --pixelSize) {
        font.setPixelSize(pixelSize);
        if (pixelSize <= 6 || QFontMetrics(font).horizontalAdvance(text) <= image.width()) {
            break;
        }
    }
    const QFontMetrics metrics(font);
    // Right-aligned; text still wider than the image at 6 pixels starts at the left edge and runs
    // past the right one.
    const qreal x = std::max(0, image.width() - metrics.horizontalAdvance(text));
    // The baseline is raised by the descent, so the lowest strokes end on the bottom row.
    const qreal y = image.height() - metrics.descent();
    QPainterPath path;
    path.addText(x, y, font, text);
    // The outline width grows with the text, 20 pixels giving about 3.3, and never drops below
    // 1.5. The stroke goes down first and the white fill over it, so only the outer half of the
    // stroke stays visible.
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), std::max(1.5, pixelSize / 6.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.fillPath(path, Qt::white);
}

QImage RenderImage(const IconEntry& entry, const QIcon& base, int cx, int cy)
{
    // A new QImage holds undefined pixels, so it is cleared to transparent before anything is
    // painted.
    QImage image(cx, cy, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The program's own drawing takes precedence, so base is ignored for such ids.
    if (HasIconDrawing(entry.id)) {
        // The program's own picture, drawn at the size asked for.
        QPainter painter(&image);
        DrawIconPicture(entry.id, painter, QRectF(0, 0, cx, cy));
    } else if (!base.isNull()) {
        QPainter painter(&image);
        base.paint(&painter, QRect(0, 0, cx, cy));
    }
    if (entry.label != nullptr) {
        PaintLabel(image, entry.label);
    }
    return image;
}

QIcon ComposedIcon(const IconEntry& entry)
{
    const QIcon base = BaseIcon(entry);
    // Plain theme entries keep the theme's icon as it is, with every size the theme offers; only
    // labelled or drawn ids are rendered, at four fixed sizes that QIcon scales between.
    if (entry.label == nullptr && !HasIconDrawing(entry.id)) {
        return base;
    }
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        icon.addPixmap(QPixmap::fromImage(RenderImage(entry, base, size, size)));
    }
    return icon;
}

// bySize owns every handle and keys it by id and requested size; handles holds the same pointers
// so that a handle can be checked in one lookup. The mutex guards both.
struct IconStore {
    std::mutex lock;
    std::map<std::pair<UINT, std::pair<int, int>>, std::unique_ptr<HICON__>> bySize;
    std::set<const HICON__*> handles;
};

IconStore& Store()
{
    static IconStore store;
    return store;
}

// Returns the pointer itself when it is a handle of the store and null otherwise, so any pointer
// may be passed.
HICON__* Lookup(HICON icon)
{
    IconStore& store = Store();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.handles.count(icon) != 0 ? icon : nullptr;
}

HICON MakeHandle(LPCSTR name, int cx, int cy)
{
    // Only integer ids made with MAKEINTRESOURCE are known; a name given as text fails the same
    // way as an unknown id.
    if (name == nullptr || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    const IconEntry* entry = FindEntry(id);
    if (entry == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    IconStore& store = Store();
    // The same id and size give the same handle; 32 x 32 and 48 x 48 of one id are two different
    // handles.
    const auto key = std::make_pair(id, std::make_pair(cx, cy));
    {
        std::lock_guard<std::mutex> guard(store.lock);
        auto found = store.bySize.find(key);
        if (found != store.bySize.end()) {
            return found->second.get();
        }
    }
    // Rendered outside the lock: the style may take its time.
    auto made = std::make_unique<HICON__>();
    made->id = id;
    made->cx = cx;
    made->cy = cy;
    made->icon = ComposedIcon(*entry);
    made->image = RenderImage(*entry, BaseIcon(*entry), cx, cy);
    // Another thread may have stored the same key meanwhile: emplace then keeps that handle, this
    // rendering is dropped, and both callers get the same pointer.
    std::lock_guard<std::mutex> guard(store.lock);
    auto [position, inserted] = store.bySize.emplace(key, std::move(made));
    if (inserted) {
        // Entries are only ever added, so a handle stays valid for the life of the process.
        store.handles.insert(position->second.get());
    }
    return position->second.get();
}

} // namespace

bool HasIconResource(UINT id)
{
    return FindEntry(id) != nullptr;
}

QIcon IconForResource(UINT id)
{
    const IconEntry* entry = FindEntry(id);
    return entry != nullptr ? ComposedIcon(*entry) : QIcon();
}

QIcon IconFromHandle(HICON icon)
{
    HICON__* found = Lookup(icon);
    return found != nullptr ? found->icon : QIcon();
}

bool IconHandleInfo(HICON icon, UINT& id, int& cx, int& cy)
{
    HICON__* found = Lookup(icon);
    if (found == nullptr) {
        return false;
    }
    id = found->id;
    cx = found->cx;
    cy = found->cy;
    return true;
}

QImage IconImage(HICON icon)
{
    HICON__* found = Lookup(icon);
    return found != nullptr ? found->image : QImage();
}

QPixmap IconPixmap(HICON icon)
{
    const QImage image = IconImage(icon);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

} // namespace platform::ui

HICON LoadIconA(HINSTANCE, LPCSTR lpIconName)
{
    // LoadIconA always asks for 32 x 32.
    return platform::ui::MakeHandle(lpIconName, 32, 32);
}

HANDLE LoadImageA(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    (void)fuLoad;
    // fuLoad is not read: a zero or negative size becomes 32 with or without LR_DEFAULTSIZE, so cx
    // 0 and cy 16 give a 32 x 16 handle.
    if (cx <= 0) {
        cx = 32;
    }
    if (cy <= 0) {
        cy = 32;
    }
    return platform::ui::MakeHandle(name, cx, cy);
}

BOOL DestroyIcon(HICON hIcon)
{
    // Handles stay in the store, so a handle is still usable after DestroyIcon and a second call
    // on it also returns TRUE.
    if (platform::ui::Lookup(hIcon) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH brush, UINT flags)
{
    (void)step;
    // DI_NORMAL is DI_MASK | DI_IMAGE, so this fails only when neither bit is set.
    if ((flags & DI_NORMAL) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QImage picture = platform::ui::IconImage(icon);
    if (picture.isNull()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int defaultSize = 32;
    // A given size wins; otherwise DI_DEFAULTSIZE gives 32 and no flag gives the size the handle
    // was loaded with, so a 48 x 48 handle drawn with cx 0 and no flags fills 48 x 48.
    const int width = cx > 0 ? cx : ((flags & DI_DEFAULTSIZE) ? defaultSize : picture.width());
    const int height = cy > 0 ? cy : ((flags & DI_DEFAULTSIZE) ? defaultSize : picture.height());
    if (brush != nullptr) {
        const RECT area = {x, y, x + width, y + height};
        FillRect(hdc, &area, brush);
    }
    // The picture as the flags ask for it: with its transparency, opaque over black, or the mask.
    QImage drawn = picture;
    if ((flags & DI_NORMAL) != DI_NORMAL) {
        // The stored image is premultiplied; converting it gives straight colour values, which the
        // loop below multiplies by alpha itself. qRgb makes every written pixel opaque.
        drawn = picture.convertToFormat(QImage::Format_ARGB32);
        const bool mask = (flags & DI_NORMAL) == DI_MASK;
        for (int row = 0; row < drawn.height(); ++row) {
            QRgb* pixels = reinterpret_cast<QRgb*>(drawn.scanLine(row));
            for (int column = 0; column < drawn.width(); ++column) {
                const QRgb pixel = pixels[column];
                if (mask) {
                    // DI_MASK alone: only fully transparent pixels turn white, and any coverage at
                    // all turns black.
                    pixels[column] = qAlpha(pixel) == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
                } else {
                    const int alpha = qAlpha(pixel);
                    // DI_IMAGE alone composes each pixel over black, so red at alpha 128 becomes
                    // opaque (128, 0, 0) and a fully transparent pixel becomes black.
                    pixels[column] = qRgb(qRed(pixel) * alpha / 255, qGreen(pixel) * alpha / 255,
                                          qBlue(pixel) * alpha / 255);
                }
            }
        }
    }
    // drawImage scales the picture to width x height; a DC that cannot be painted on is reported
    // as an invalid handle.
    const bool painted = platform::gdi::PaintOnDC(
        hdc, [&](QPainter& painter) { painter.drawImage(QRect(x, y, width, height), drawn); });
    if (!painted) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
