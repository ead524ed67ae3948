// Still images of a frame: the picture with its caption (site, camera, time, channel) drawn through
// the GDI layer, returned as a packed DIB, written as a BMP file of our own or a baseline JPEG file
// (libjpeg-turbo), or printed.
//
// Packed DIB: one process-heap block (free it with HeapFree) holding a BITMAPINFOHEADER, the colour
// table (2, 16 or 256 RGBQUADs for 1, 4 and 8 bits per pixel, none above) and the bottom-up pixel
// rows, each padded to 4 bytes.
//
// BMP file (little-endian): "BM", int32 file size (14 + the packed DIB), the bytes "CAMA" in the
// two reserved words, int32 offset of the pixels (54 + colour table bytes), then the packed DIB.
//
// Every writer writes under a temporary name and renames when the file is whole, so a failed
// save leaves no file behind.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

#include <vector>

class CVideoSource;

// Results of the still operations.
inline constexpr int kStillFailed = 0;
inline constexpr int kStillDone = 1;
inline constexpr int kStillPrintCancelled = 2;

// The smallest caption font height; a caption that does not fit on one line at this height wraps.
inline constexpr int kMinCaptionFontHeight = 8;
// Caption font height over the drawing height: base + (drawing height / 120) x 4.
inline constexpr int kCaptionBaseHeight = 4;

// The caption font height the drawing picks for a caption in a box boxWidth wide, starting at
// startHeight: the largest that fits on a line, never below kMinCaptionFontHeight.
int MeasureStillCaptionFontHeight(const CString& caption, int boxWidth, int startHeight);

// "site-camera [time] [channel]" and its shorter forms, by which texts are given.
CString FormatStillCaption(const CString& site, const CString& camera, const CString& channel,
                           const CString& time);
// The four caption texts as one caption (null: the empty caption).
CString FormatStillCaption(const CString* texts);

// Bytes of the colour table that follows a BITMAPINFOHEADER (or a 12-byte BITMAPCOREHEADER: 3
// bytes per entry).
DWORD GetDIBColorTableSize(const void* header);

// The bitmap's pixels as a packed DIB of its own bit depth; null for BI_BITFIELDS or a failure.
BYTE* CreateDIBFromBitmap(HBITMAP bitmap, DWORD compression, HPALETTE palette);

// 24-bit triples from 32-bit pixels (the fourth byte dropped), pixel after pixel with no row
// padding: in place, or (newBuffer) into a new zero-filled process-heap block of
// ((3 x width + 3) & ~3) x height bytes. Null for a bad size or no memory.
BYTE* Convert32To24Bits(LONG width, LONG height, BYTE* pixels, BOOL newBuffer);
// The same from 16-bit pixels (5-6-5 or 5-5-5), walking from the last pixel so that it works in
// place in a buffer of at least 3 x width x height bytes.
BYTE* Convert16To24Bits(LONG width, LONG height, BYTE* pixels, BOOL rgb565, BOOL newBuffer);

// Writes the BMP file of a packed DIB. FALSE (no file left) on any failure.
BOOL WriteBmpFile(LPCSTR path, const BYTE* dib);
// Writes a baseline JPEG (YCbCr, 2x2 chroma) of pixels with bits per pixel 16 (5-5-5), 24 or 32;
// height negative for bottom-up rows; bgr for blue-first pixels. Rows of 24-bit input are padded
// to 4 bytes; converted 16- and 32-bit rows are read as the conversion packs them. Under the
// process-wide JPEG library lock. FALSE (no file left) on any failure.
BOOL WriteJpegFile(LPCSTR path, LONG width, LONG height, int bitsPerPixel, BOOL bgr, const BYTE* pixels,
                   int quality);
// Loads a BMP file and writes it as JPEG; FALSE (no JPEG left) on failure.
BOOL ConvertBmpFileToJpeg(LPCSTR bmpPath, LPCSTR jpegPath, int quality);

// The picture's drawing size: the bitmap size (aligned: width down to a multiple of 4, height to
// a multiple of 2) with the height as the picture is shown.
SIZE GetStillDrawingSize(LONG width, LONG height, BOOL align);

// Where a drawing of the given size lands on a printable page (scaled to fit, centred).
struct StillPrintPlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
StillPrintPlacement PlaceStillOnPage(int pageWidth, int pageHeight, int drawingWidth, int drawingHeight);

// Draws the picture (a BITMAPINFOHEADER and its pixels) with its caption. Printing: through the
// print dialog onto the printer's page; otherwise into *dibOut as a packed DIB. Captions are drawn
// at (x, y) from the picture's corner. Returns 1 drawn, 2 print dialog cancelled, 0 failure; the
// message shown (with showMessages) is also copied to *errorText when given.
int RenderStillImage(BOOL print, const BITMAPINFOHEADER* header, const BYTE* pixels, BYTE** dibOut,
                     const CString& caption, BOOL align, int captionX, int captionY, BOOL showMessages,
                     CString* errorText, const CString& secondCaption, int secondX, int secondY,
                     int baseCaptionHeight);

// The picture with a caption drawn over it as a still is drawn (not aligned; the caption at the
// picture's corner, its font starting at sizeParameter + (drawing height / 120) x 4), returned as
// a 24-bit bottom-up DIB: the header and the rows padded to 4 bytes. The AVI export burns its
// caption into every frame with it. False when the picture cannot be drawn.
BOOL RenderCaptionedFrame(const BITMAPINFOHEADER* header, const BYTE* pixels, const CString& caption,
                          int sizeParameter, BITMAPINFOHEADER& outHeader, std::vector<BYTE>& outBits);

// The still writers of the frame decoder.
int PrintOrExportStillBmp(LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels,
                          const CString* captionTexts, BOOL showMessages, CString* errorText);
int ExportStillJpeg(LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels, int quality,
                    const CString* captionTexts);

// Installs PrintOrExportStillBmp and ExportStillJpeg as the frame decoders' still writers.
void InstallStillWriters();

// Draws the caption over the bitmap on the clipboard. Non-zero when drawn.
BOOL DrawClipboardCaption(const CString& caption);

// Saves (or prints) the channel's current picture: asks for the path (unless printing), collects
// the caption texts and saves through the channel's frame decoder; a failure shows "Save Error".
BOOL SaveFrameSnapshot(CVideoSource* source, LPCSTR filter, BOOL print, int channel, LPCSTR defaultName,
                       BOOL asShown);
