// Bitmaps, DIB sections, DIB conversion and the block transfers (BitBlt, StretchBlt,
// StretchDIBits, GetDIBits).
#include "platform/gdi/gdi_internal.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <cstring>

namespace platform::gdi::detail {
namespace {

// Bitmaps larger than this are refused rather than attempted.
constexpr LONG kMaxDimension = 32768;
// Caps the total pixel count at 2^27, so a 32768 by 32768 request (2^30 pixels) is refused even
// though each side is within kMaxDimension.
constexpr int64_t kMaxPixels = int64_t{1} << 27;

// True only for positive sizes within both limits. The product is taken in 64 bits, so 32768 *
// 32768 is compared correctly instead of overflowing LONG.
bool SizeAcceptable(LONG width, LONG height)
{
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
           static_cast<int64_t>(width) * height <= kMaxPixels;
}

// Packs a colour as the opaque 0xAARRGGBB word that Format_RGB32 stores; for example Pixel(0x12,
// 0x34, 0x56) is 0xFF123456.
inline uint32_t Pixel(BYTE r, BYTE g, BYTE b)
{
    return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

// The surface is always RGB32 whatever bitsPerPixel says. That field is only what the bitmap
// reports later, through GetDeviceCaps and GetDIBits. Returns null when the QImage cannot be
// allocated, and otherwise starts the picture opaque black.
std::shared_ptr<BitmapObject> NewBitmap(int width, int height, int bitsPerPixel, int logPixels)
{
    auto bitmap = std::make_shared<BitmapObject>();
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->surface = std::make_shared<ImageSurface>();
    bitmap->surface->logPixels = logPixels;
    bitmap->surface->image = QImage(width, height, QImage::Format_RGB32);
    if (bitmap->surface->image.isNull()) {
        return nullptr;
    }
    bitmap->surface->image.fill(0xFF000000u);
    return bitmap;
}

// Falls back to 96 when the handle is unknown or the DC has no surface.
int LogPixelsOf(HDC hdc)
{
    auto dc = FindDC(hdc);
    return dc && dc->surface ? dc->surface->logPixels : 96;
}

// Maps the source-using ROPs onto Qt raster operations; SRCCOPY and any other value become a plain
// source copy.
QPainter::CompositionMode ModeForRop(DWORD rop)
{
    switch (rop) {
    case SRCPAINT:
        return QPainter::RasterOp_SourceOrDestination;
    case SRCAND:
        return QPainter::RasterOp_SourceAndDestination;
    case SRCINVERT:
        return QPainter::RasterOp_SourceXorDestination;
    case NOTSRCCOPY:
        return QPainter::RasterOp_NotSource;
    default:
        return QPainter::CompositionMode_Source;
    }
}

// Decides whether StretchBlt needs a source DC at all.
bool RopUsesSource(DWORD rop)
{
    return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT || rop == NOTSRCCOPY;
}

// The full set of ROPs that StretchBlt and StretchDIBits accept; any other value fails with
// ERROR_INVALID_PARAMETER.
bool RopKnown(DWORD rop)
{
    return RopUsesSource(rop) || rop == PATCOPY || rop == DSTINVERT || rop == BLACKNESS || rop == WHITENESS;
}

// Mirrors and scales a source picture to the destination size: negative sizes on either side flip
// the picture on that axis.
QImage FitToDestination(QImage picture, bool mirrorX, bool mirrorY, int width, int height, int stretchMode)
{
    // Mirroring comes before scaling. Callers pass a flag per axis that is set when the source and
    // destination signs differ.
    if (mirrorX || mirrorY) {
        picture = picture.mirrored(mirrorX, mirrorY);
    }
    // Scaling is skipped at equal size. HALFTONE gets smooth filtering; every other stretch mode
    // gets nearest-pixel sampling.
    if (picture.width() != width || picture.height() != height) {
        picture = picture.scaled(width, height, Qt::IgnoreAspectRatio,
                                 stretchMode == HALFTONE ? Qt::SmoothTransformation : Qt::FastTransformation);
    }
    return picture;
}

// `target` is in logical coordinates; Paint moves it by the viewport origin. The DC's ROP2 is not
// applied (last argument false). `picture` is read only in the default branch, so for BLACKNESS,
// WHITENESS, DSTINVERT and PATCOPY it may be an empty image. It must already have the target's
// size, since it is drawn unscaled at the top-left corner.
bool BlitInto(DeviceContext& dc, const QRect& target, const QImage* picture, DWORD rop)
{
    const DcState& state = dc.state;
    return Paint(
        dc,
        [&](QPainter& painter) {
            switch (rop) {
            case BLACKNESS:
                painter.fillRect(target, Qt::black);
                return;
            case WHITENESS:
                painter.fillRect(target, Qt::white);
                return;
            case DSTINVERT:
                painter.setCompositionMode(QPainter::RasterOp_NotDestination);
                painter.fillRect(target, Qt::black);
                return;
            case PATCOPY:
                painter.fillRect(target, MakeBrush(state, state.brush.get()));
                return;
            default:
                painter.setCompositionMode(ModeForRop(rop));
                painter.drawImage(target.topLeft(), *picture);
                return;
            }
        },
        false);
}

} // namespace

// Converts an uncompressed DIB of 1, 4, 8, 24 or 32 bits into an opaque RGB32 image with its top
// row first. Any unsupported header gives a null image.
QImage DibToImage(const BITMAPINFO* info, const void* bits, UINT usage)
{
    if (info == nullptr || bits == nullptr || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        return QImage();
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    int bpp = header.biBitCount;
    LONG width = header.biWidth;
    // INT32_MIN is mapped to 0 because std::abs cannot represent its magnitude; the zero height
    // then fails SizeAcceptable.
    LONG height = header.biHeight == INT32_MIN ? 0 : std::abs(header.biHeight);
    if (header.biCompression != BI_RGB || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) ||
        !SizeAcceptable(width, height)) {
        return QImage();
    }
    uint32_t palette[256] = {};
    if (bpp <= 8) {
        // biClrUsed is clamped to the format's maximum. For 8 bits, biClrUsed 300 gives 256
        // entries and 0 means all 256. Entries past the count stay zero.
        DWORD entries = header.biClrUsed != 0 ? std::min<DWORD>(header.biClrUsed, 1u << bpp) : (1u << bpp);
        for (DWORD i = 0; i < entries; ++i) {
            const RGBQUAD& q = info->bmiColors[i];
            // With DIB_PAL_COLORS the table holds indexes rather than colours, and every such
            // entry is taken as black here.
            palette[i] = usage == DIB_PAL_COLORS ? Pixel(0, 0, 0) : Pixel(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        return QImage();
    }
    size_t stride = DibStride(width, bpp);
    bool bottomUp = header.biHeight > 0;
    const auto* data = static_cast<const uint8_t*>(bits);
    for (LONG y = 0; y < height; ++y) {
        // A positive height stores rows bottom-up. With height 10, output row 0 reads stored row
        // 9.
        const uint8_t* row = data + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (LONG x = 0; x < width; ++x) {
            switch (bpp) {
            case 32:
            case 24: {
                const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
                // DIB bytes run blue, green, red. At 32 bits the fourth byte is skipped.
                out[x] = Pixel(p[2], p[1], p[0]);
                break;
            }
            case 8:
                out[x] = palette[row[x]];
                break;
            case 4:
                // The high nibble is the left pixel; for example x = 3 reads the low nibble of
                // byte 1.
                out[x] = palette[(row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F];
                break;
            default:
                // The most significant bit is the leftmost pixel; for example x = 10 reads bit 5
                // of byte 1.
                out[x] = palette[(row[x / 8] >> (7 - (x & 7))) & 1];
                break;
            }
        }
    }
    return image;
}

// Rebuilds the surface image from the DIB section's bytes, so that writes made through the pointer
// from CreateDIBSection are seen before drawing or reading. The zeroed colour table is unused
// because sections are only 24 or 32 bits. On failure the old image is kept.
void SyncDibToSurface(BitmapObject& bitmap)
{
    BITMAPINFO info{};
    info.bmiHeader = bitmap.dibHeader;
    QImage image = DibToImage(&info, bitmap.dibBits.get(), DIB_RGB_COLORS);
    if (!image.isNull()) {
        bitmap.surface->image = std::move(image);
    }
}

// Writes the surface back into the DIB bytes in blue, green, red order, with a zero fourth byte at
// 32 bits. Both loops stop at the smaller of the header and image sizes. The header's height sign
// picks the row order, as in DibToImage.
void SyncSurfaceToDib(BitmapObject& bitmap)
{
    const BITMAPINFOHEADER& header = bitmap.dibHeader;
    const QImage& image = bitmap.surface->image;
    LONG height = std::abs(header.biHeight);
    size_t stride = DibStride(header.biWidth, header.biBitCount);
    int bytes = header.biBitCount / 8;
    for (LONG y = 0; y < height && y < image.height(); ++y) {
        uint8_t* row =
            bitmap.dibBits.get() + stride * static_cast<size_t>(header.biHeight > 0 ? height - 1 - y : y);
        const auto* in = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (LONG x = 0; x < header.biWidth && x < image.width(); ++x) {
            uint8_t* p = row + static_cast<size_t>(x) * bytes;
            p[0] = static_cast<uint8_t>(in[x]);
            p[1] = static_cast<uint8_t>(in[x] >> 8);
            p[2] = static_cast<uint8_t>(in[x] >> 16);
            if (bytes == 4) {
                p[3] = 0;
            }
        }
    }
}

} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

// A zero width or height gives a 1 by 1 monochrome bitmap at 96 dpi; otherwise the result is
// 32-bit at the DC's resolution. An oversized request reports ERROR_NOT_ENOUGH_MEMORY rather than
// ERROR_INVALID_PARAMETER.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height)
{
    if (!FindDC(hdc) || width < 0 || height < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool empty = width == 0 || height == 0;
    if (!empty && !SizeAcceptable(width, height)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto bitmap = empty ? NewBitmap(1, 1, 1, 96) : NewBitmap(width, height, 32, LogPixelsOf(hdc));
    if (!bitmap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HBITMAP>(AddObject(bitmap));
}

// Any depth from 1 to 32 is accepted without initial bits and is stored as 1 or 32 bits. Initial
// bits are read only for 1-bit and 32-bit formats.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    if (!SizeAcceptable(width, height) || planes != 1 || bitsPerPixel == 0 || bitsPerPixel > 32 ||
        (bits != nullptr && bitsPerPixel != 1 && bitsPerPixel != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int bpp = bitsPerPixel == 1 ? 1 : 32;
    auto bitmap = NewBitmap(width, height, bpp, 96);
    if (!bitmap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (bits != nullptr) {
        const auto* data = static_cast<const uint8_t*>(bits);
        QImage& image = bitmap->surface->image;
        // Monochrome rows are padded to 16-bit words: width 20 gives (35 / 16) * 2 = 4 bytes.
        // 32-bit rows are width * 4 bytes.
        size_t stride =
            bpp == 1 ? static_cast<size_t>((width + 15) / 16) * 2 : static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = data + stride * static_cast<size_t>(y);
            auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                if (bpp == 1) {
                    // A set bit becomes white and a clear bit black, most significant bit first.
                    out[x] = ((row[x / 8] >> (7 - (x & 7))) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
                } else {
                    uint32_t value;
                    std::memcpy(&value, row + static_cast<size_t>(x) * 4, 4);
                    // The four bytes are read as a native 32-bit word and forced opaque; the
                    // source's top byte is overwritten by the alpha.
                    out[x] = 0xFF000000u | value;
                }
            }
        }
    }
    return reinterpret_cast<HBITMAP>(AddObject(bitmap));
}

// Only 24-bit or 32-bit DIB_RGB_COLORS sections without a file mapping are made. `*bits` is
// cleared first, so every failure leaves it null. The pixel buffer is owned by the bitmap object
// through dibBits.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset)
{
    if (bits != nullptr) {
        *bits = nullptr;
    }
    if (section != nullptr || offset != 0) {
        SetLastError(ERROR_NOT_SUPPORTED); // sections over file mappings are not used here
        return nullptr;
    }
    if (info == nullptr || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    LONG width = header.biWidth;
    LONG height = header.biHeight == INT32_MIN ? 0 : std::abs(header.biHeight);
    if (header.biCompression != BI_RGB || (header.biBitCount != 24 && header.biBitCount != 32) ||
        !SizeAcceptable(width, height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = NewBitmap(width, height, header.biBitCount, LogPixelsOf(hdc));
    if (!bitmap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t size = DibStride(width, header.biBitCount) * static_cast<size_t>(height);
    bitmap->dibBits = std::make_unique<uint8_t[]>(size); // zeroed: a black picture
    // The caller's header is kept with its height sign, which later fixes the row order for both
    // syncs. biSize is set to the plain header, and biSizeImage to the allocated size.
    bitmap->dibHeader = header;
    bitmap->dibHeader.biSize = sizeof(BITMAPINFOHEADER);
    bitmap->dibHeader.biSizeImage = static_cast<DWORD>(size);
    if (bits != nullptr) {
        *bits = bitmap->dibBits.get();
    }
    return reinterpret_cast<HBITMAP>(AddObject(bitmap));
}

BOOL GdiFlush()
{
    return TRUE; // drawing is finished when each call returns
}

// Has two modes. With no buffer and biBitCount 0, the header is filled in from the bitmap and 1 is
// returned. Otherwise the caller's header picks the output format and size, and the return value
// is the number of scan lines produced.
int GetDIBits(HDC hdc, HBITMAP hbitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage)
{
    auto bitmap = FindObjectAs<BitmapObject>(hbitmap, OBJ_BITMAP);
    if (!FindDC(hdc) || !bitmap || info == nullptr || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
        usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& header = info->bmiHeader;
    // The surface lock is held for the whole call, and a DIB section's bytes are pulled into the
    // image first so that the read sees them.
    std::lock_guard lock(bitmap->surface->lock);
    if (bitmap->dibBits) {
        SyncDibToSurface(*bitmap);
    }
    const QImage& image = bitmap->surface->image;
    if (bits == nullptr && header.biBitCount == 0) {
        // Describe the bitmap.
        header.biWidth = image.width();
        // A positive height describes the bitmap as bottom-up.
        header.biHeight = image.height();
        header.biPlanes = 1;
        header.biBitCount = static_cast<WORD>(bitmap->bitsPerPixel);
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(DibStride(header.biWidth, header.biBitCount) *
                                                static_cast<size_t>(header.biHeight));
        header.biClrUsed = 0;
        header.biClrImportant = 0;
        return 1;
    }
    int bpp = header.biBitCount;
    LONG width = header.biWidth;
    LONG height = header.biHeight == INT32_MIN ? 0 : std::abs(header.biHeight);
    // Output is only offered at 1, 24 or 32 bits.
    if (header.biCompression != BI_RGB || (bpp != 1 && bpp != 24 && bpp != 32) ||
        !SizeAcceptable(width, height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t stride = DibStride(width, bpp);
    header.biPlanes = 1;
    header.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
    if (bpp == 1) {
        // The monochrome colour table is fixed to black then white, matching the gray threshold
        // used below.
        info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
        info->bmiColors[1] = RGBQUAD{255, 255, 255, 0};
    }
    // Without a buffer only the header and colour table are completed, and the call reports the
    // full height.
    if (bits == nullptr) {
        return static_cast<int>(height);
    }
    bool bottomUp = header.biHeight > 0;
    auto* out = static_cast<uint8_t*>(bits);
    int copied = 0;
    for (UINT i = 0; i < lines; ++i) {
        uint64_t scan = uint64_t{start} + i;
        if (scan >= static_cast<uint64_t>(height)) {
            break;
        }
        LONG y = bottomUp ? height - 1 - static_cast<LONG>(scan) : static_cast<LONG>(scan);
        uint8_t* row = out + stride * i;
        // Each row is zeroed first. Pixels past the bitmap's width and rows past its height
        // therefore come out black, and at 32 bits the fourth byte stays zero. Such rows are still
        // counted.
        std::memset(row, 0, stride);
        const uint32_t* in =
            y < image.height() ? reinterpret_cast<const uint32_t*>(image.constScanLine(y)) : nullptr;
        for (LONG x = 0; in != nullptr && x < width && x < image.width(); ++x) {
            uint32_t pixel = in[x];
            if (bpp == 1) {
                // A gray level of 128 or more sets the pixel's bit, most significant bit first.
                if (qGray(pixel) >= 128) {
                    row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x & 7)));
                }
                continue;
            }
            uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
            p[0] = static_cast<uint8_t>(pixel);
            p[1] = static_cast<uint8_t>(pixel >> 8);
            p[2] = static_cast<uint8_t>(pixel >> 16);
        }
        ++copied;
    }
    return copied;
}

// The whole DIB is converted first, then rows from scan `start` onward are copied into the bitmap
// at the same row index. Each row is trimmed to the narrower width, and rows that land outside the
// bitmap are skipped but counted. A DIB section is synced before and after the copy. The change
// callback runs after the surface lock is released.
int SetDIBits(HDC hdc, HBITMAP hbitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage)
{
    auto bitmap = FindObjectAs<BitmapObject>(hbitmap, OBJ_BITMAP);
    QImage picture = DibToImage(info, bits, usage);
    if (!FindDC(hdc) || !bitmap || picture.isNull()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool bottomUp = info->bmiHeader.biHeight > 0;
    int written = 0;
    {
        std::lock_guard lock(bitmap->surface->lock);
        if (bitmap->dibBits) {
            SyncDibToSurface(*bitmap);
        }
        QImage& image = bitmap->surface->image;
        for (UINT i = 0; i < lines; ++i) {
            uint64_t scan = uint64_t{start} + i;
            if (scan >= static_cast<uint64_t>(picture.height())) {
                break;
            }
            int y = bottomUp ? picture.height() - 1 - static_cast<int>(scan) : static_cast<int>(scan);
            if (y < image.height()) {
                int n = std::min(picture.width(), image.width());
                std::memcpy(image.scanLine(y), picture.constScanLine(y), static_cast<size_t>(n) * 4);
            }
            ++written;
        }
        if (bitmap->dibBits) {
            SyncSurfaceToDib(*bitmap);
        }
    }
    if (bitmap->surface->changed) {
        bitmap->surface->changed();
    }
    return written;
}

// A negative size is normalised into a rectangle plus a mirror flag; for example x 20 with width
// -10 gives an area starting at 10 that is 10 wide. A picture is mirrored on an axis only when the
// destination and source signs differ there.
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int widthSrc,
                int heightSrc, DWORD rop)
{
    if (!RopKnown(rop)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto target = FindDC(dst);
    auto source = RopUsesSource(rop) ? FindDC(src) : nullptr;
    if (!target || (RopUsesSource(rop) && !source)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Both DCs' call locks, taken together so that opposite transfers cannot deadlock.
    std::unique_lock<std::mutex> targetLock(target->mutex, std::defer_lock);
    // When source and destination are the same DC, its mutex is locked only once, because locking
    // it twice would block.
    std::unique_lock<std::mutex> sourceLock;
    if (source && source != target) {
        sourceLock = std::unique_lock<std::mutex>(source->mutex, std::defer_lock);
        std::lock(targetLock, sourceLock);
    } else {
        targetLock.lock();
    }
    QRect area(width < 0 ? x + width : x, height < 0 ? y + height : y, std::abs(width), std::abs(height));
    // An empty destination or source area succeeds without drawing anything.
    if (area.isEmpty()) {
        return TRUE;
    }
    QImage picture;
    if (source) {
        QRect from(widthSrc < 0 ? xSrc + widthSrc : xSrc, heightSrc < 0 ? ySrc + heightSrc : ySrc,
                   std::abs(widthSrc), std::abs(heightSrc));
        if (from.isEmpty()) {
            return TRUE;
        }
        // The source rectangle is in the source DC's logical coordinates. A surface that cannot be
        // read makes the transfer fail.
        picture = CopyFromDC(*source, from);
        if (picture.isNull()) {
            return FALSE;
        }
        picture = FitToDestination(std::move(picture), (width < 0) != (widthSrc < 0),
                                   (height < 0) != (heightSrc < 0), area.width(), area.height(),
                                   target->state.stretchMode);
    }
    // For ROPs that use no source, `picture` is still empty; BlitInto does not read it in that
    // case.
    return BlitInto(*target, area, &picture, rop);
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop)
{
    // With equal sizes on both sides, FitToDestination neither mirrors nor scales.
    return StretchBlt(dst, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

int StretchDIBits(HDC hdc, int xDst, int yDst, int widthDst, int heightDst, int xSrc, int ySrc, int widthSrc,
                  int heightSrc, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)
{
    // An unknown DC returns 0 here before any other check.
    LockedDC dc(hdc);
    if (!dc) {
        return 0;
    }
    if (!RopKnown(rop)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QImage dib = DibToImage(info, bits, usage);
    if (dib.isNull()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QRect area(widthDst < 0 ? xDst + widthDst : xDst, heightDst < 0 ? yDst + heightDst : yDst,
               std::abs(widthDst), std::abs(heightDst));
    // The source rectangle is normalised the same way as the destination, and mirroring again
    // follows the difference in signs.
    int sx = widthSrc < 0 ? xSrc + widthSrc : xSrc;
    int sy = heightSrc < 0 ? ySrc + heightSrc : ySrc;
    int sw = std::abs(widthSrc);
    int sh = std::abs(heightSrc);
    if (area.isEmpty() || sw == 0 || sh == 0) {
        return 0;
    }
    // A bottom-up DIB's source rectangle is measured from its lowest row.
    int top = info->bmiHeader.biHeight > 0 ? dib.height() - sy - sh : sy;
    QImage picture = dib.copy(sx, top, sw, sh).convertToFormat(QImage::Format_RGB32);
    picture = FitToDestination(std::move(picture), (widthDst < 0) != (widthSrc < 0),
                               (heightDst < 0) != (heightSrc < 0), area.width(), area.height(),
                               dc->state.stretchMode);
    // Success reports the source height in scan lines; any failure reports 0.
    return BlitInto(*dc, area, &picture, rop) ? sh : 0;
}

// Only whole-DIB transfers are served: startScan must be 0 and `lines` must cover the full height.
// The DWORD sizes are clamped to kMaxDimension before the cast, so they cannot turn negative as
// int. The call forwards as an unscaled SRCCOPY StretchDIBits and reports `lines` on success.
int SetDIBitsToDevice(HDC hdc, int xDst, int yDst, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)
{
    if (startScan != 0 || info == nullptr || lines < static_cast<UINT>(std::abs(info->bmiHeader.biHeight))) {
        SetLastError(ERROR_NOT_SUPPORTED); // banded transfers are not used here
        return 0;
    }
    int w = static_cast<int>(std::min<DWORD>(width, kMaxDimension));
    int h = static_cast<int>(std::min<DWORD>(height, kMaxDimension));
    return StretchDIBits(hdc, xDst, yDst, w, h, xSrc, ySrc, w, h, bits, info, usage, SRCCOPY) != 0
               ? static_cast<int>(lines)
               : 0;
}
