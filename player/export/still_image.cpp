/*
 * Renders a decoded frame and its captions into a memory bitmap, then either prints that bitmap or
 * returns it as a packed DIB in a process-heap block. The BMP and JPEG writers turn such DIBs into
 * files. Each file goes through CPendingExportFile under a temporary name and takes its final name
 * only after the last byte is written, so a failed write leaves nothing under the chosen name.
 * Conversions from 16 and 32 bits feed the JPEG encoder, which runs under the JPEG library lock.
 * InstallStillWriters registers the two export entry points, and DrawClipboardCaption and
 * ConvertBmpFileToJpeg work on their own.
 */
#include "player/export/still_image.h"

#include "player/export/partial_export_files.h"
#include "player/export/pending_export_file.h"

#include "core/byte_order.h"
#include "core/language_module.h"
#include "core/language_texts.h"
#include "core/scoped_lock.h"
#include "core/ui_helpers.h"
#include "decode/frame_decoder.h"
#include "decode/video_frame_header.h"
#include "link/vfs.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/print_dialog.h"
#include "platform/ui/window_api.h"
#include "platform/win32/heap.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <jpeglib.h>

namespace {

// The BMP file header holds "BM", the file size, two reserved 16-bit fields and the offset of the
// pixels, as WriteBmpFile fills it.
constexpr DWORD kBmpFileHeaderSize = 14;
// COLORREF values are laid out 0x00BBGGRR: a dark grey for the outline or shadow, and white for
// the text.
constexpr COLORREF kCaptionShadow = 0x404040;
constexpr COLORREF kCaptionText = 0xFFFFFF;
// Pictures beyond this are refused before any size arithmetic.
constexpr LONG kMaxStillSide = 32768;

// One DIB row rounded up to whole 32-bit words, computed in size_t: 100 pixels at 24 bits give
// (2400 + 31) / 32 * 4 = 300 bytes, and 101 pixels give 304.
size_t PaddedRowBytes(LONG width, int bitsPerPixel)
{
    return (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 31) / 32 * 4;
}

// The memory is zero-filled; every DIB this file returns comes from here and goes back through
// FreeBlock.
BYTE* HeapBlock(size_t bytes)
{
    return static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes));
}

// Accepts null so that failure paths can free a block that was never made.
void FreeBlock(void* block)
{
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

bool WriteAllBytes(CVFSHandle* file, const void* data, size_t count)
{
    const auto* bytes = static_cast<const BYTE*>(data);
    while (count != 0) {
        // WriteFile takes a DWORD count, so larger buffers go in pieces of at most 1 GiB (a 3 GiB
        // buffer takes three calls), and a short write counts as failure.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes, piece, &written, nullptr) || written != piece) {
            return false;
        }
        bytes += piece;
        count -= piece;
    }
    return true;
}

// The bytes of a packed DIB: header, colour table and the image; 0 for an unusable header.
size_t PackedDibSize(const BYTE* dib)
{
    // Only a plain BITMAPINFOHEADER whose width and height lie within kMaxStillSide is sized; any
    // other header gives 0.
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    if (header->biSize != sizeof(BITMAPINFOHEADER) || header->biWidth <= 0 ||
        header->biWidth > kMaxStillSide || header->biHeight == 0 || header->biHeight > kMaxStillSide ||
        header->biHeight < -kMaxStillSide) {
        return 0;
    }
    // A biSizeImage of 0 is replaced by padded rows times rows: 100 x 576 at 24 bits gives 300 x
    // 576 = 172800 bytes, then 40 for the header and the colour table are added.
    const size_t image = header->biSizeImage != 0 ? header->biSizeImage
                                                  : PaddedRowBytes(header->biWidth, header->biBitCount) *
                                                        static_cast<size_t>(std::abs(header->biHeight));
    return sizeof(BITMAPINFOHEADER) + GetDIBColorTableSize(dib) + image;
}

void ShowStillMessageText(BOOL showMessages, CString* errorText, const CString& message, TextId caption,
                          UINT icon)
{
    // errorText receives the message even when no box is shown, so a caller that hides boxes can
    // still report it; the box has no owner and is task-modal.
    if (errorText != nullptr) {
        *errorText = message;
    }
    if (showMessages) {
        MessageBoxA(nullptr, message, GetLangString(caption), MB_OK | MB_TASKMODAL | icon);
    }
}

void ShowStillMessage(BOOL showMessages, CString* errorText, TextId text, TextId caption, UINT icon)
{
    ShowStillMessageText(showMessages, errorText, GetLangString(text), caption, icon);
}

// Added to the printing message when the page went to a file, before the file's path.
constexpr const char* kPrintedToFileText = "The page was saved as the PDF file:";

// Makes a bold "Tahoma" caption font of the size (width 0: the font's own) and selects it into dc in
// place of font, which is deleted. Null, with font left as it is, when no font can be made.
HFONT SelectCaptionFont(HDC dc, HFONT font, int height, int width)
{
    HFONT candidate = CreateFontA(height, width, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, GetLangCharset(), 0, 0,
                                  0, 0, "Tahoma");
    if (candidate == nullptr) {
        return nullptr;
    }
    // The new font is selected before the old one is deleted, so the DC never holds a deleted
    // font; on failure the DC keeps whatever it had.
    SelectObject(dc, candidate);
    if (font != nullptr) {
        DeleteObject(font);
    }
    return candidate;
}

// Picks the largest bold caption font from startHeight down (not below kMinCaptionFontHeight) whose
// measured text fits the box's width; selects it and returns it with the measured box.
HFONT FitCaptionFont(HDC dc, const CString& caption, int startHeight, RECT& box, int* chosenHeight = nullptr)
{
    const LONG boxWidth = box.right - box.left;
    HFONT font = nullptr;
    // A start below kMinCaptionFontHeight is raised to it. Each step deletes the previous
    // candidate, so at most one font is alive, and the caller owns the one returned.
    for (int height = std::max(startHeight, kMinCaptionFontHeight);; --height) {
        HFONT candidate = SelectCaptionFont(dc, font, height, 0);
        // When a font cannot be made, the last one that could be made is returned (null on the
        // first height) and the box stays unmeasured.
        if (candidate == nullptr) {
            break;
        }
        font = candidate;
        RECT measured = box;
        DrawTextA(dc, caption, -1, &measured, DT_CALCRECT | DT_WORDBREAK);
        // The loop ends at the smallest height even when the text is still too wide, so a long
        // caption is drawn at that size.
        if (measured.right - measured.left <= boxWidth || height <= kMinCaptionFontHeight) {
            if (chosenHeight != nullptr) {
                *chosenHeight = height;
            }
            // The box shrinks to the measured text plus one pixel, which is the area DrawCaption
            // paints into.
            box.right = measured.right + 1;
            box.bottom = measured.bottom + 1;
            break;
        }
    }
    return font;
}

void DrawCaption(HDC dc, const CString& caption, RECT box, int startHeight, bool secondStyle)
{
    // The DC's own font is kept so it can be selected back before the fitted font is deleted.
    HGDIOBJ oldFont = GetCurrentObject(dc, OBJ_FONT);
    HFONT font = FitCaptionFont(dc, caption, startHeight, box);
    // Nothing is drawn when no font could be made.
    if (font == nullptr) {
        return;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kCaptionShadow);
    // The second style draws the grey text once, then paints the white text over an opaque black
    // background as a boxed label. The first draws the grey text shifted one pixel left, right, up
    // and down before the white text goes on top.
    if (secondStyle) {
        DrawTextA(dc, caption, -1, &box, DT_WORDBREAK);
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, 0x000000);
    } else {
        // An outline one pixel wide, so that the white text reads on any picture.
        const POINT shifts[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const POINT& shift : shifts) {
            RECT shifted = box;
            OffsetRect(&shifted, shift.x, shift.y);
            DrawTextA(dc, caption, -1, &shifted, DT_WORDBREAK);
        }
    }
    SetTextColor(dc, kCaptionText);
    DrawTextA(dc, caption, -1, &box, DT_WORDBREAK);
    SelectObject(dc, oldFont);
    DeleteObject(font);
}

// Draws the picture and the captions onto the DC at the placement.
bool DrawStill(HDC dc, const BITMAPINFOHEADER* header, const BYTE* pixels, const StillPrintPlacement& place,
               const CString& caption, int captionX, int captionY, const CString& secondCaption, int secondX,
               int secondY, int baseCaptionHeight)
{
    // Mode 4 averages source pixels when the picture is shrunk to its placement.
    SetStretchBltMode(dc, 4 /* HALFTONE */);
    const int drawn = StretchDIBits(dc, place.left, place.top, place.width, place.height, 0, 0,
                                    header->biWidth, std::abs(header->biHeight), pixels,
                                    reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS, SRCCOPY);
    // StretchDIBits returns the number of scan lines drawn, so 0 means nothing was drawn and the
    // captions are skipped.
    if (drawn == 0) {
        return false;
    }
    // The caption font grows by 4 for each whole 120 pixels of placed height: 576 pixels give 576
    // / 120 * 4 = 16, so the first caption starts at baseCaptionHeight + 16 and the second at 20.
    const int fontStep = place.height / 120 * 4;
    if (!caption.IsEmpty()) {
        // Caption offsets are relative to the picture's placement, and each box runs to the
        // picture's bottom right corner.
        RECT box{captionX + place.left, captionY + place.top, place.left + place.width,
                 place.top + place.height};
        DrawCaption(dc, caption, box, baseCaptionHeight + fontStep, false);
    }
    if (!secondCaption.IsEmpty()) {
        RECT box{secondX + place.left, secondY + place.top, place.left + place.width,
                 place.top + place.height};
        DrawCaption(dc, secondCaption, box, fontStep + 4, true);
    }
    return true;
}

bool ValidPicture(const BITMAPINFOHEADER* header, const BYTE* pixels)
{
    // Only 16, 24 and 32 bits per pixel pass; a negative height, meaning top-down rows, is allowed
    // within the same limit.
    return header != nullptr && pixels != nullptr && header->biWidth > 0 &&
           header->biWidth <= kMaxStillSide && header->biHeight != 0 && header->biHeight <= kMaxStillSide &&
           header->biHeight >= -kMaxStillSide &&
           (header->biBitCount == 16 || header->biBitCount == 24 || header->biBitCount == 32);
}

// The library's error manager comes first, so the err pointer the library hands back can be cast
// to this struct to reach the jump buffer.
struct JpegErrorExit {
    jpeg_error_mgr manager;
    jmp_buf* jump;
};

void OnJpegError(j_common_ptr info)
{
    // Replaces the library's default error exit, which ends the process, with a jump back to the
    // setjmp in EncodeJpeg.
    auto* exit = reinterpret_cast<JpegErrorExit*>(info->err);
    longjmp(*exit->jump, 1);
}

// Warnings and trace messages are dropped instead of being printed.
void IgnoreJpegMessage(j_common_ptr) {}

// Encodes rows (each rowBytes apart; the first at top when topDown) of 3-byte pixels. The
// encoder's state lives in this frame only, so that the error jump leaves nothing behind but
// what the caller frees.
bool EncodeJpeg(const BYTE* rows, LONG width, LONG height, size_t rowBytes, bool topDown, bool bgr,
                int quality, unsigned char** out, unsigned long* outSize)
{
    jpeg_compress_struct info{};
    JpegErrorExit errors{};
    jmp_buf jump;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.output_message = IgnoreJpegMessage;
    errors.jump = &jump;
    // setjmp returns nonzero only after OnJpegError jumped here; the compressor is destroyed, and
    // any output buffer already allocated is left in *out for the caller.
    if (setjmp(jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // The memory destination allocates and grows the output buffer itself, and stores its address
    // and size in out and outSize.
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = bgr ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    // Sampling the luminance 2 x 2 against the default 1 x 1 chroma gives 4:2:0 subsampling.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    // Qualities outside 1..100 are clamped, so 0 becomes 1 and 150 becomes 100.
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Bottom-up rows are fed last first: with height 576, scanline 0 takes row 575.
        const size_t y = topDown ? info.next_scanline : static_cast<size_t>(height) - 1 - info.next_scanline;
        JSAMPROW row = const_cast<JSAMPROW>(rows + y * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

int MeasureStillCaptionFontHeight(const CString& caption, int boxWidth, int startHeight)
{
    // Fits the caption on a scratch memory DC and reports the height FitCaptionFont chose, or 0
    // when no DC or no font could be made.
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        return 0;
    }
    HGDIOBJ oldFont = GetCurrentObject(dc, OBJ_FONT);
    // The height is only room for DT_CALCRECT, since FitCaptionFont compares widths alone.
    RECT box{0, 0, boxWidth, 0x4000};
    int height = 0;
    HFONT font = FitCaptionFont(dc, caption, startHeight, box, &height);
    SelectObject(dc, oldFont);
    if (font != nullptr) {
        DeleteObject(font);
    }
    DeleteDC(dc);
    return height;
}

CString FormatStillCaption(const CString& site, const CString& camera, const CString& channel,
                           const CString& time)
{
    CString caption;
    // Site "A", camera "B", time "T" and channel "C" give "A-B [T] [C]". Without a site it is "B
    // [T] [C]"; without a camera, "T [C]" (the site is dropped); with only a time, "T". An empty
    // time still leaves its brackets in the first three forms.
    if (!site.IsEmpty() && !camera.IsEmpty()) {
        caption.Format("%s-%s [%s] [%s]", site.GetString(), camera.GetString(), time.GetString(),
                       channel.GetString());
    } else if (!camera.IsEmpty()) {
        caption.Format("%s [%s] [%s]", camera.GetString(), time.GetString(), channel.GetString());
    } else if (!channel.IsEmpty()) {
        caption.Format("%s [%s]", time.GetString(), channel.GetString());
    } else if (!time.IsEmpty()) {
        caption = time;
    }
    return caption;
}

CString FormatStillCaption(const CString* texts)
{
    // texts holds site, camera, channel and time in that order; null gives an empty caption.
    if (texts == nullptr) {
        return CString();
    }
    return FormatStillCaption(texts[0], texts[1], texts[2], texts[3]);
}

DWORD GetDIBColorTableSize(const void* header)
{
    if (header == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const BYTE*>(header);
    // The first DWORD of any DIB header is its own size; 12 marks the core header, whose table
    // entries are 3-byte triples, so 8 bits give 256 x 3 = 768 bytes.
    const DWORD size = LoadUInt32LE(bytes);
    if (size == 12) {
        // BITMAPCOREHEADER: bcSize, bcWidth, bcHeight, bcPlanes, bcBitCount (16-bit fields).
        const WORD bits = LoadUInt16LE(bytes + 10);
        const DWORD entries = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
        return entries * 3;
    }
    const auto* info = static_cast<const BITMAPINFOHEADER*>(header);
    DWORD entries = 0;
    // biClrUsed wins when set but is capped: 300 entries at 8 bits give 256 x 4 = 1024 bytes, and
    // 24 bits give 0 whatever biClrUsed says.
    if (info->biClrUsed != 0) {
        entries = info->biClrUsed;
    } else {
        entries = info->biBitCount == 1 ? 2 : info->biBitCount == 4 ? 16 : info->biBitCount == 8 ? 256 : 0;
    }
    // A colour table never holds more entries than the depth can index (nor any above 8 bits).
    const DWORD most = info->biBitCount <= 8 ? (1u << info->biBitCount) : 0;
    return std::min(entries, most) * 4;
}

BYTE* CreateDIBFromBitmap(HBITMAP bitmap, DWORD compression, HPALETTE palette)
{
    (void)palette; // the surfaces hold true colour: no palette is realised
    // A BI_BITFIELDS request gives null at once.
    if (compression == BI_BITFIELDS) {
        return nullptr;
    }
    BITMAP info{};
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof(info), &info) == 0 || info.bmWidth <= 0 ||
        info.bmHeight <= 0 || info.bmWidth > kMaxStillSide || info.bmHeight > kMaxStillSide) {
        return nullptr;
    }
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = info.bmWidth;
    header.biHeight = info.bmHeight;
    header.biPlanes = 1;
    // The depth is planes times bits per pixel, and the height stays positive, so the DIB is
    // bottom-up.
    header.biBitCount = static_cast<WORD>(info.bmPlanes * info.bmBitsPixel);
    header.biCompression = compression;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        return nullptr;
    }
    BYTE* dib = nullptr;
    // Room for the largest colour table, which GetDIBits may fill.
    std::vector<BYTE> probe(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    std::memcpy(probe.data(), &header, sizeof(header));
    auto* probeInfo = reinterpret_cast<BITMAPINFO*>(probe.data());
    // The first GetDIBits call, with no pixel buffer, only completes the probe's header and any
    // colour table; the second fills the pixels into a block sized from it.
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(header.biHeight), nullptr, probeInfo, DIB_RGB_COLORS) !=
        0) {
        BITMAPINFOHEADER& measured = probeInfo->bmiHeader;
        // When the probe leaves biSizeImage at 0, it is computed from padded rows: 100 x 576 at 32
        // bits gives 400 x 576 = 230400 bytes.
        if (measured.biSizeImage == 0) {
            measured.biSizeImage =
                static_cast<DWORD>(PaddedRowBytes(header.biWidth, header.biBitCount) * header.biHeight);
        }
        const DWORD table = GetDIBColorTableSize(&measured);
        dib = HeapBlock(sizeof(BITMAPINFOHEADER) + table + measured.biSizeImage);
        if (dib != nullptr) {
            // Header and colour table are copied from the probe, so the second call sees the same
            // format.
            std::memcpy(dib, probe.data(), sizeof(BITMAPINFOHEADER) + table);
            auto* dibInfo = reinterpret_cast<BITMAPINFO*>(dib);
            if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(header.biHeight),
                          dib + sizeof(BITMAPINFOHEADER) + table, dibInfo, DIB_RGB_COLORS) == 0) {
                FreeBlock(dib);
                dib = nullptr;
            }
        }
    }
    // The caller owns the returned block and frees it with FreeBlock; it is null on any failure.
    DeleteDC(dc);
    return dib;
}

namespace {

// Where a conversion to 24 bits writes: the pixels themselves, or with newBuffer a new block of
// DWORD-aligned 24-bit rows. Null for a picture outside 1..kMaxStillSide on either side, without
// pixels, or when the block cannot be had.
BYTE* Target24Bits(LONG width, LONG height, BYTE* pixels, BOOL newBuffer)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxStillSide || height > kMaxStillSide) {
        return nullptr;
    }
    if (!newBuffer) {
        return pixels;
    }
    // A new block gives each row a multiple of 4 bytes (width 101 gives 304), which is at least
    // the packed triples the conversions write.
    return HeapBlock(((3 * static_cast<size_t>(width) + 3) & ~size_t{3}) * static_cast<size_t>(height));
}

} // namespace

BYTE* Convert32To24Bits(LONG width, LONG height, BYTE* pixels, BOOL newBuffer)
{
    BYTE* out = Target24Bits(width, height, pixels, newBuffer);
    if (out == nullptr) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Forwards: the write position never passes the read position.
    for (size_t i = 0; i < count; ++i) {
        const BYTE* in = pixels + 4 * i;
        BYTE* to = out + 3 * i;
        // The fourth byte of each pixel is dropped; all three bytes are read before any is
        // written, which keeps the in-place case right at i = 0 where source and target overlap.
        const BYTE b = in[0];
        const BYTE g = in[1];
        const BYTE r = in[2];
        to[0] = b;
        to[1] = g;
        to[2] = r;
    }
    return out;
}

BYTE* Convert16To24Bits(LONG width, LONG height, BYTE* pixels, BOOL rgb565, BOOL newBuffer)
{
    BYTE* out = Target24Bits(width, height, pixels, newBuffer);
    if (out == nullptr) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Backwards: in place, each 3-byte write lies at or beyond the 2-byte pixel it came from.
    for (size_t i = count; i-- > 0;) {
        const WORD value = LoadUInt16LE(pixels + 2 * i);
        BYTE* to = out + 3 * i;
        // Each 5-bit field is scaled by 8 (6-bit green by 4), and the BYTE cast drops the bits of
        // higher fields that the shift leaves behind. For 555 pixel 0x7FFF: blue 31 x 8 = 248,
        // green 0x3FF x 8 = 0x1FF8 cut to 0xF8 = 248, red 31 x 8 = 248.
        to[0] = static_cast<BYTE>((value & 0x1F) * 8);
        if (rgb565) {
            to[1] = static_cast<BYTE>((value >> 5) * 4);
            to[2] = static_cast<BYTE>((value >> 11) * 8);
        } else {
            to[1] = static_cast<BYTE>((value >> 5) * 8);
            to[2] = static_cast<BYTE>((value >> 10) * 8);
        }
    }
    return out;
}

namespace {

// Gives a whole still its name. When the folder's flush did not confirm the new name on the disk the
// picture is there, replacing any earlier file, but the operator hears that the disk did not confirm
// it, as the other exports say it.
BOOL CommitStillFile(CPendingExportFile& file)
{
    // A failed Commit leaves the temporary file to the destructor of file, which discards it.
    if (!file.Commit()) {
        return FALSE;
    }
    if (!file.IsConfirmedOnDisk()) {
        CExportFileNotes notes;
        notes.unconfirmed.Add(file.GetFinalPath());
        AppMessageBox(DescribeExportFileNotes(notes).Mid(2), GetLangString(TextId::WarningCaption),
                      MB_OK | MB_ICONWARNING);
    }
    return TRUE;
}

} // namespace

BOOL WriteBmpFile(LPCSTR path, const BYTE* dib)
{
    if (dib == nullptr || path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t dibSize = PackedDibSize(dib);
    // The file size field is 32 bits, so a DIB that would push it past 0xFFFFFFFF is refused.
    if (dibSize == 0 || dibSize > 0xFFFFFFFFu - kBmpFileHeaderSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE header[kBmpFileHeaderSize] = {'B', 'M'};
    StoreUInt32LE(header + 2, static_cast<DWORD>(kBmpFileHeaderSize + dibSize));
    StoreUInt16LE(header + 6, 0x4143);
    StoreUInt16LE(header + 8, 0x414D);
    // The pixels start after the file header, the info header and the colour table: 14 + 40 + 1024
    // = 1078 for an 8-bit DIB with a full table.
    StoreUInt32LE(header + 10, kBmpFileHeaderSize + sizeof(BITMAPINFOHEADER) + GetDIBColorTableSize(dib));
    CPendingExportFile file;
    // On any failure the file object holds only its temporary file, which it discards when it goes
    // out of scope, so the chosen name never gets a partial BMP.
    if (!file.Create(path) || !WriteAllBytes(file.GetHandle(), header, sizeof(header)) ||
        !WriteAllBytes(file.GetHandle(), dib, dibSize)) {
        return FALSE;
    }
    return CommitStillFile(file);
}

BOOL WriteJpegFile(LPCSTR path, LONG width, LONG height, int bitsPerPixel, BOOL bgr, const BYTE* pixels,
                   int quality)
{
    // The sign of height reads the opposite way from a DIB: positive means the first row in memory
    // is the top, negative means the last row is. ExportStillJpeg and ConvertBmpFileToJpeg
    // therefore pass a DIB's height negated.
    const LONG rows = height < 0 ? -height : height;
    if (path == nullptr || pixels == nullptr || width <= 0 || rows <= 0 || width > kMaxStillSide ||
        rows > kMaxStillSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CPendingExportFile file;
    // The file is made before any pixel is converted, so a refused path fails early, and every
    // later failure leaves the file to be discarded.
    if (!file.Create(path)) {
        return FALSE;
    }
    // The pixels as 24-bit rows, and the distance between rows as they are laid out.
    BYTE* converted = nullptr;
    const BYTE* source = pixels;
    // 24-bit input is read where it lies, with rows padded to 4 bytes (width 101 gives 304).
    size_t rowBytes = (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
    if (bitsPerPixel == 16 || bitsPerPixel == 32) {
        // The conversions take their own copy of the input and pack the triples with no row
        // padding: the encoder is told exactly that.
        const size_t inputBytes = static_cast<size_t>(width) * rows * (bitsPerPixel / 8);
        std::vector<BYTE> copy(pixels, pixels + inputBytes);
        converted = bitsPerPixel == 16 ? Convert16To24Bits(width, rows, copy.data(), FALSE, TRUE)
                                       : Convert32To24Bits(width, rows, copy.data(), TRUE);
        if (converted == nullptr) {
            return FALSE;
        }
        source = converted;
        rowBytes = 3 * static_cast<size_t>(width);
    } else if (bitsPerPixel != 24) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    bool ok = false;
    {
        // Only the encoding holds the library lock; conversion and the file write run outside it.
        CScopedLock lock(GetJpegLibraryLock());
        ok = EncodeJpeg(source, width, rows, rowBytes, height < 0 ? false : true, bgr != FALSE, quality,
                        &encoded, &encodedSize);
    }
    // converted came from HeapBlock and encoded from the library's memory destination, hence the
    // two different frees.
    FreeBlock(converted);
    // A missing output buffer or a short write fails without committing, so the temporary file is
    // discarded.
    ok = ok && encoded != nullptr && WriteAllBytes(file.GetHandle(), encoded, encodedSize);
    std::free(encoded);
    return ok && CommitStillFile(file) ? TRUE : FALSE;
}

SIZE GetStillDrawingSize(LONG width, LONG height, BOOL align)
{
    // With align, the width is cut to a multiple of 4 and the height to a multiple of 2 (723 x 577
    // becomes 720 x 576) before GetDisplayHeight gives the drawn height.
    if (align) {
        width = width / 4 * 4;
        height = height / 2 * 2;
    }
    return SIZE{width, GetDisplayHeight(width, height)};
}

StillPrintPlacement PlaceStillOnPage(int pageWidth, int pageHeight, int drawingWidth, int drawingHeight)
{
    StillPrintPlacement place;
    // When any side is not positive, the placement comes back as it was default-constructed.
    if (pageWidth <= 0 || pageHeight <= 0 || drawingWidth <= 0 || drawingHeight <= 0) {
        return place;
    }
    // Page 2000 x 1000 with drawing 400 x 400: scale is min(5, 2.5) = 2.5, placed 1000 x 1000,
    // left (2000 - 1000) / 2 = 500; the height fills the page, so top keeps its default.
    const double scale = std::min(static_cast<double>(pageWidth) / drawingWidth,
                                  static_cast<double>(pageHeight) / drawingHeight);
    place.width = static_cast<int>(drawingWidth * scale);
    place.height = static_cast<int>(drawingHeight * scale);
    place.left = (pageWidth - place.width) / 2;
    // The picture is centred vertically only when at least 2 pixels are left over, so a one-pixel
    // gap does not move it.
    if (pageHeight - place.height > 1) {
        place.top = (pageHeight - place.height) / 2;
    }
    return place;
}

int RenderStillImage(BOOL print, const BITMAPINFOHEADER* header, const BYTE* pixels, BYTE** dibOut,
                     const CString& caption, BOOL align, int captionX, int captionY, BOOL showMessages,
                     CString* errorText, const CString& secondCaption, int secondX, int secondY,
                     int baseCaptionHeight)
{
    // dibOut is cleared first so that every failure leaves the caller with null.
    if (dibOut != nullptr) {
        *dibOut = nullptr;
    }
    // Rendering to a DIB needs somewhere to put it; printing never writes to dibOut.
    if (!ValidPicture(header, pixels) || (!print && dibOut == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kStillFailed;
    }
    const SIZE drawing = GetStillDrawingSize(header->biWidth, std::abs(header->biHeight), align);
    if (drawing.cx <= 0 || drawing.cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kStillFailed;
    }
    // Without printing, the placement is the drawing at the origin, and the bitmap is exactly that
    // size.
    StillPrintPlacement place{0, 0, static_cast<int>(drawing.cx), static_cast<int>(drawing.cy)};

    platform::ui::CPrintJob job;
    int pageWidth = place.width;
    int pageHeight = place.height;
    if (print) {
        // A failed dialog reports an error, while a cancelled one returns kStillPrintCancelled
        // with no message.
        switch (job.ShowPrintDialog(nullptr)) {
        case platform::ui::CPrintJob::DialogResult::Failed:
            ShowStillMessage(showMessages, errorText, TextId::PrintError, TextId::ErrorCaption, MB_ICONERROR);
            return kStillFailed;
        case platform::ui::CPrintJob::DialogResult::Cancelled:
            return kStillPrintCancelled;
        case platform::ui::CPrintJob::DialogResult::Accepted:
            break;
        }
        if (!job.StartDoc(LoadLangString(TextId::PrintDocumentName))) {
            ShowStillMessage(showMessages, errorText, TextId::PrinterInitFailed, TextId::ErrorCaption,
                             MB_ICONERROR);
            return kStillFailed;
        }
        if (!job.StartPage()) {
            ShowStillMessage(showMessages, errorText, TextId::PrintPageFailed, TextId::ErrorCaption,
                             MB_ICONERROR);
            // Once StartDoc has succeeded, every later failure aborts the document so that the job
            // is not left open.
            job.AbortDoc();
            return kStillFailed;
        }
        const platform::ui::PrintPageMetrics page = job.GetPageMetrics();
        // The printable area is the physical page less its printer offset on both sides: 5100 wide
        // with offset 150 gives 4800.
        pageWidth = page.physicalWidth - 2 * page.offsetX;
        pageHeight = page.physicalHeight - 2 * page.offsetY;
        place = PlaceStillOnPage(pageWidth, pageHeight, drawing.cx, drawing.cy);
        if (place.width <= 0 || place.height <= 0) {
            ShowStillMessage(showMessages, errorText, TextId::PrintPageFailed, TextId::ErrorCaption,
                             MB_ICONERROR);
            job.AbortDoc();
            return kStillFailed;
        }
    }

    // The drawing is made in a memory bitmap: for the printer, the whole printable page.
    HDC dc = CreateCompatibleDC(nullptr);
    const int bitmapWidth = print ? pageWidth : place.width;
    const int bitmapHeight = print ? pageHeight : place.height;
    HBITMAP bitmap = dc != nullptr ? CreateCompatibleBitmap(dc, bitmapWidth, bitmapHeight) : nullptr;
    if (bitmap == nullptr) {
        if (dc != nullptr) {
            DeleteDC(dc);
        }
        if (print) {
            job.AbortDoc();
        }
        return kStillFailed;
    }
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    // For printing, the whole page bitmap is filled white first so that the margins around the
    // placed picture print white.
    if (print) {
        RECT all{0, 0, bitmapWidth, bitmapHeight};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    const bool drawn = DrawStill(dc, header, pixels, place, caption, captionX, captionY, secondCaption,
                                 secondX, secondY, baseCaptionHeight);
    // The bitmap is selected out of the DC before CreateDIBFromBitmap reads it, because GetDIBits
    // needs a bitmap that is not selected into any DC.
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    int result = kStillFailed;
    if (!drawn) {
        if (print) {
            ShowStillMessage(showMessages, errorText, TextId::ExportBitmapFail, TextId::WarningCaption,
                             MB_ICONWARNING);
            job.AbortDoc();
        }
    } else if (print) {
        // The whole page bitmap goes to the printer as one DIB at the top left, and EndPage and
        // EndDoc are reached only when each earlier step succeeded.
        BYTE* page = CreateDIBFromBitmap(bitmap, BI_RGB, nullptr);
        const bool printed =
            page != nullptr && job.DrawDib(0, 0, page, PackedDibSize(page)) && job.EndPage() && job.EndDoc();
        FreeBlock(page);
        if (printed) {
            if (showMessages) {
                const std::string file = job.GetOutputFile();
                if (file.empty()) {
                    ShowStillMessage(showMessages, errorText, TextId::StillSentToPrinter,
                                     TextId::PrintCaption, MB_ICONINFORMATION);
                } else {
                    // Printed to a file: the operator is told where it went.
                    CString message = GetLangString(TextId::StillSentToPrinter);
                    message += "\n";
                    message += kPrintedToFileText;
                    message += "\n";
                    message += file.c_str();
                    ShowStillMessageText(showMessages, errorText, message, TextId::PrintCaption,
                                         MB_ICONINFORMATION);
                }
            }
            result = kStillDone;
        } else {
            ShowStillMessage(showMessages, errorText, TextId::PrintError, TextId::ErrorCaption, MB_ICONERROR);
            job.AbortDoc();
        }
    } else {
        *dibOut = CreateDIBFromBitmap(bitmap, BI_RGB, nullptr);
        // The caller owns *dibOut and frees it with FreeBlock.
        result = *dibOut != nullptr ? kStillDone : kStillFailed;
    }
    // The memory bitmap is deleted on every path after it was made; the DIB copies do not depend
    // on it.
    DeleteObject(bitmap);
    return result;
}

BOOL RenderCaptionedFrame(const BITMAPINFOHEADER* header, const BYTE* pixels, const CString& caption,
                          int sizeParameter, BITMAPINFOHEADER& outHeader, std::vector<BYTE>& outBits)
{
    BYTE* dib = nullptr;
    // Renders without alignment or messages, with sizeParameter as the base caption height.
    if (RenderStillImage(FALSE, header, pixels, &dib, caption, FALSE, 0, 0, FALSE, nullptr, CString(), 0, 0,
                         sizeParameter) != kStillDone ||
        dib == nullptr) {
        FreeBlock(dib);
        return FALSE;
    }
    const auto* info = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    const BYTE* rows = dib + sizeof(BITMAPINFOHEADER) + GetDIBColorTableSize(dib);
    const LONG width = info->biWidth;
    const LONG height = std::abs(info->biHeight);
    const int bits = info->biBitCount;
    // Only an uncompressed 24- or 32-bit result is repacked; anything else frees the DIB and
    // fails.
    if (width <= 0 || height <= 0 || (bits != 24 && bits != 32) || info->biCompression != BI_RGB) {
        FreeBlock(dib);
        return FALSE;
    }
    // Each row's pixels as blue, green, red triples, rows padded to 4 bytes, in the DIB's row order.
    const size_t sourceRow = PaddedRowBytes(width, bits);
    const size_t targetRow = PaddedRowBytes(width, 24);
    outBits.assign(targetRow * static_cast<size_t>(height), 0);
    const size_t step = static_cast<size_t>(bits / 8);
    for (LONG y = 0; y < height; ++y) {
        const BYTE* from = rows + sourceRow * static_cast<size_t>(y);
        BYTE* to = outBits.data() + targetRow * static_cast<size_t>(y);
        for (LONG x = 0; x < width; ++x) {
            std::memcpy(to + 3 * static_cast<size_t>(x), from + step * static_cast<size_t>(x), 3);
        }
    }
    outHeader = BITMAPINFOHEADER{};
    outHeader.biSize = sizeof(BITMAPINFOHEADER);
    outHeader.biWidth = width;
    // The height keeps its sign, so outBits keep the DIB's row order.
    outHeader.biHeight = info->biHeight;
    outHeader.biPlanes = 1;
    outHeader.biBitCount = 24;
    outHeader.biCompression = BI_RGB;
    outHeader.biSizeImage = static_cast<DWORD>(outBits.size());
    FreeBlock(dib);
    return TRUE;
}

int PrintOrExportStillBmp(LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels,
                          const CString* captionTexts, BOOL showMessages, CString* errorText)
{
    // A null or empty path means print; any other path renders to a DIB and writes it as a BMP.
    const bool print = path == nullptr || path[0] == '\0';
    BYTE* dib = nullptr;
    const int result = RenderStillImage(print ? TRUE : FALSE, header, pixels, print ? nullptr : &dib,
                                        FormatStillCaption(captionTexts), FALSE, 0, 0, showMessages,
                                        errorText, CString(), 0, 0, kCaptionBaseHeight);
    // Printing results, kStillPrintCancelled among them, pass through unchanged.
    if (result != kStillDone || print) {
        return result;
    }
    const BOOL written = WriteBmpFile(path, dib);
    FreeBlock(dib);
    return written ? kStillDone : kStillFailed;
}

int ExportStillJpeg(LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels, int quality,
                    const CString* captionTexts)
{
    if (path == nullptr || path[0] == '\0') {
        return kStillFailed;
    }
    BYTE* dib = nullptr;
    // The JPEG render aligns the drawing size and shows messages; the DIB's positive height is
    // passed negated, so WriteJpegFile reads its last row first.
    const int result = RenderStillImage(FALSE, header, pixels, &dib, FormatStillCaption(captionTexts), TRUE,
                                        0, 0, TRUE, nullptr, CString(), 0, 0, kCaptionBaseHeight);
    if (result != kStillDone) {
        return kStillFailed;
    }
    const auto* info = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    const BOOL written = WriteJpegFile(path, info->biWidth, -info->biHeight, info->biBitCount, TRUE,
                                       dib + sizeof(BITMAPINFOHEADER) + GetDIBColorTableSize(dib), quality);
    FreeBlock(dib);
    return written ? kStillDone : kStillFailed;
}

void InstallStillWriters()
{
    // Registers both exporters at once through SetFrameStillWriters.
    FrameStillWriters writers;
    writers.exportStillJpeg = ExportStillJpeg;
    writers.printOrExportStillBmp = PrintOrExportStillBmp;
    SetFrameStillWriters(writers);
}

BOOL DrawClipboardCaption(const CString& caption)
{
    // The caption is drawn into the bitmap the clipboard holds; the clipboard keeps that bitmap,
    // and it is not deleted here.
    if (!OpenClipboard(nullptr)) {
        return FALSE;
    }
    BOOL drawn = FALSE;
    auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    BITMAP info{};
    HDC dc = bitmap != nullptr ? CreateCompatibleDC(nullptr) : nullptr;
    if (dc != nullptr && GetObjectA(bitmap, sizeof(info), &info) != 0) {
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        HGDIOBJ oldFont = GetCurrentObject(dc, OBJ_FONT);
        // From 24 x 12, two height units and one width unit smaller at a time until the text fits
        // the bitmap less 6 pixels; it stops at the smallest font and is drawn cut off there.
        int height = 24;
        int width = 12;
        HFONT font = nullptr;
        for (;;) {
            HFONT candidate = SelectCaptionFont(dc, font, height, width);
            if (candidate == nullptr) {
                break;
            }
            font = candidate;
            SIZE extent{};
            GetTextExtentPoint32A(dc, caption, caption.GetLength(), &extent);
            if (extent.cx <= info.bmWidth - 6 || height <= kMinCaptionFontHeight || width <= 1) {
                break;
            }
            height -= 2;
            width -= 1;
        }
        if (font != nullptr) {
            SetBkMode(dc, TRANSPARENT);
            DrawOutlinedText(dc, 3, 3, caption, kCaptionText, 0x000000, 3);
            drawn = TRUE;
        }
        SelectObject(dc, oldFont);
        if (font != nullptr) {
            DeleteObject(font);
        }
        // The clipboard's bitmap and the DC's own font are selected back before the DC is deleted.
        SelectObject(dc, oldBitmap);
    }
    if (dc != nullptr) {
        DeleteDC(dc);
    }
    // The clipboard is closed on every path once it was opened.
    CloseClipboard();
    return drawn;
}

BOOL ConvertBmpFileToJpeg(LPCSTR bmpPath, LPCSTR jpegPath, int quality)
{
    // The BMP file is read whole and checked before any pixel is taken.
    CVFSHandle* file = CreateFile(bmpPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == nullptr || file == reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE)) {
        return FALSE;
    }
    LARGE_INTEGER size{};
    std::vector<BYTE> bytes;
    // Files of 0 bytes or of 2 GiB and more are refused, so the whole file fits one DWORD-sized
    // read.
    bool read = GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (LONGLONG{1} << 31);
    if (read) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
               got == bytes.size();
    }
    CloseHandle(file);
    if (!read || bytes.size() < kBmpFileHeaderSize + sizeof(BITMAPINFOHEADER) || bytes[0] != 'B' ||
        bytes[1] != 'M') {
        return FALSE;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes.data() + kBmpFileHeaderSize, sizeof(header));
    const DWORD pixelOffset = LoadUInt32LE(bytes.data() + 10);
    // Only uncompressed 24- or 32-bit BMPs within the side limits are converted, and the pixel
    // offset must lie after both headers and inside the file.
    if (header.biSize != sizeof(BITMAPINFOHEADER) || header.biCompression != BI_RGB ||
        (header.biBitCount != 24 && header.biBitCount != 32) || header.biWidth <= 0 ||
        header.biWidth > kMaxStillSide || header.biHeight == 0 || header.biHeight > kMaxStillSide ||
        header.biHeight < -kMaxStillSide || pixelOffset < kBmpFileHeaderSize + sizeof(BITMAPINFOHEADER) ||
        pixelOffset > bytes.size()) {
        return FALSE;
    }
    const LONG rows = std::abs(header.biHeight);
    const size_t stride = PaddedRowBytes(header.biWidth, header.biBitCount);
    // Dividing instead of multiplying stride by rows avoids overflow: width 100 at 24 bits gives
    // stride 300, so 576 rows need 172800 bytes after the offset. A bottom-up file (positive
    // height) is then passed as -rows, so the encoder reads its last row first.
    if ((bytes.size() - pixelOffset) / stride < static_cast<size_t>(rows)) {
        return FALSE;
    }
    // 32-bit rows are exactly 4 x width bytes; 24-bit rows are padded, as the writer expects.
    return WriteJpegFile(jpegPath, header.biWidth, header.biHeight > 0 ? -rows : rows, header.biBitCount,
                         TRUE, bytes.data() + pixelOffset, quality);
}
