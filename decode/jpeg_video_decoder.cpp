/*
 * Turns JPEG stored frames into YV12 pictures. CJpegVideoDecoder decodes one JPEG per frame along
 * one of three ways: the built-in decoder writes YV12 directly, while libjpeg and the platform
 * picture reader both fill a BGR buffer (m_bgr) that OutputBgrPicture converts into m_yv12.
 * CTiledJpegVideoDecoder splits a payload into several JPEG tiles, decodes each with its own
 * CJpegVideoDecoder and copies the resulting planes side by side into a mosaic. In both classes
 * m_picture is reset at the start of DecodeFrame and set only on success, so GetOutput returns
 * null after any failed frame.
 */
#include "decode/jpeg_video_decoder.h"

#include "codecs/jpeg/jpeg_decoder.h"
#include "core/byte_order.h"
#include "core/heap.h"
#include "core/scoped_lock.h"
#include "core/ui_helpers.h"
#include "decode/picture_utilities.h"
#include "platform/image/picture_reader.h"
#include "platform/mfc/exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// libjpeg reports errors through a callback that must not return; it jumps back to the decode.
struct LibraryErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg expects error_exit never to return. The cast works because err points at the base
// member, which is the first member of LibraryErrorManager.
void LibraryErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<LibraryErrorManager*>(cinfo->err)->jump, 1);
}

void LibraryNoMessage(j_common_ptr) {}

// Decodes a JPEG to tightly packed BGR rows of the picture rounded down to even sizes. No C++ object
// lives between the jump point and the library calls.
bool DecodeToBgr(const BYTE* payload, DWORD length, std::vector<BYTE>* bgr, int* width, int* height)
{
    // cinfo and errors are plain C structs, so jumping back over them skips no destructor.
    jpeg_decompress_struct cinfo;
    LibraryErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = &LibraryErrorExit;
    errors.base.output_message = &LibraryNoMessage;
    JSAMPLE* row = nullptr;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, payload, length);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.dct_method = JDCT_ISLOW;
    // Odd sizes lose their last column and row; for example, 641 x 481 becomes 640 x 480.
    const int outWidth = static_cast<int>(cinfo.image_width) & ~1;
    const int outHeight = static_cast<int>(cinfo.image_height) & ~1;
    if (outWidth <= 0 || outHeight <= 0 || outWidth > kMaxFrameWidth || outHeight > kMaxFrameHeight) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    // The row holds the full decoded width, and only the first outWidth pixels are kept from it.
    row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(cinfo.output_width) * 3 + 4));
    if (row == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The caller must already have sized bgr to outWidth x outHeight x 3, since rows are written
    // into it without a bounds check. DecodeWithJpegLibrary does this from ReadJpegSize.
    BYTE* out = bgr->data();
    const size_t rowBytes = static_cast<size_t>(outWidth) * 3;
    // Every scanline is read, including a dropped odd last row, so that jpeg_finish_decompress
    // sees a complete image.
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&cinfo, rows, 1);
        if (y < outHeight) {
            std::memcpy(out + rowBytes * y, row, rowBytes);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    *width = outWidth;
    *height = outHeight;
    return true;
}

// Reads only the JPEG's size (for sizing the BGR buffer before the decode).
bool ReadJpegSize(const BYTE* payload, DWORD length, int* width, int* height)
{
    // A separate header-only pass, so the buffer size is known before DecodeToBgr writes into it.
    jpeg_decompress_struct cinfo;
    LibraryErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = &LibraryErrorExit;
    errors.base.output_message = &LibraryNoMessage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, payload, length);
    jpeg_read_header(&cinfo, TRUE);
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

// ---- CJpegVideoDecoder -------------------------------------------------------------------------

CJpegVideoDecoder::CJpegVideoDecoder(int jpegFastDecompress)
    : CVideoDecoder(kCodecTypeJpeg), m_fastDecompress(jpegFastDecompress)
{
}

CJpegVideoDecoder::~CJpegVideoDecoder()
{
    MemFreeAndClear(&m_yv12);
}

int CJpegVideoDecoder::Decode(const BYTE* data, int length)
{
    return DecodeStoredFrame(data, length);
}

int CJpegVideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    // Reset first, so GetOutput returns null and GetLastPath reports None for rejected frames.
    m_picture = nullptr;
    m_lastPath = Path::None;
    // Lengths above INT_MAX are rejected because the built-in decoder takes the length as an int.
    if (header == nullptr || payload == nullptr || !IsValidImageSize(header) || header->biSizeImage == 0 ||
        header->biSizeImage > 0x7FFFFFFFu) {
        return 0;
    }
    try {
        int result;
        // The built-in decoder writes straight into m_yv12 and m_outputHeader. The library ways
        // are used only for even sizes, and the picture loader is the fallback for everything
        // else.
        if (header->biClrImportant == 2) {
            m_lastPath = Path::BuiltIn;
            CJpegDecoder decoder;
            result = decoder.DecodeFrame(payload, static_cast<int>(header->biSizeImage), &m_yv12,
                                         &m_outputHeader, 2);
        } else if (header->biWidth % 2 == 0 && header->biHeight % 2 == 0 &&
                   (m_fastDecompress != 0 || header->biClrImportant == 1)) {
            m_lastPath = Path::JpegLibrary;
            result = DecodeWithJpegLibrary(header, payload);
        } else {
            m_lastPath = Path::PictureLoader;
            result = DecodeWithOlePicture(header, payload);
        }
        // m_yv12 is published only on success; a failed frame leaves no picture even though the
        // buffer keeps earlier data.
        if (result != 0) {
            m_picture = m_yv12;
        }
        return result != 0 ? 1 : 0;
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    return 0;
}

BYTE* CJpegVideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    if (outputHeader != nullptr) {
        *outputHeader = &m_outputHeader;
    }
    return m_picture;
}

int CJpegVideoDecoder::DecodeWithJpegLibrary(const VideoFrameHeader* header, const BYTE* payload)
{
    // The lock is held across both the size pass and the decode pass.
    CScopedLock lock(GetJpegLibraryLock());
    int jpegWidth = 0;
    int jpegHeight = 0;
    if (!ReadJpegSize(payload, header->biSizeImage, &jpegWidth, &jpegHeight)) {
        return 0;
    }
    const int width = jpegWidth & ~1;
    const int height = jpegHeight & ~1;
    if (width <= 0 || height <= 0 || width > kMaxFrameWidth || height > kMaxFrameHeight) {
        return 0;
    }
    // Zero-filled to the exact size that DecodeToBgr needs; the check below then confirms the
    // decoded size matches the size read in the first pass.
    m_bgr.assign(static_cast<size_t>(width) * height * 3, 0);
    int decodedWidth = 0;
    int decodedHeight = 0;
    if (!DecodeToBgr(payload, header->biSizeImage, &m_bgr, &decodedWidth, &decodedHeight) ||
        decodedWidth != width || decodedHeight != height) {
        return 0;
    }
    return OutputBgrPicture(width, height);
}

int CJpegVideoDecoder::OutputBgrPicture(int width, int height)
{
    const size_t size = static_cast<size_t>(width) * height * 3 / 2;
    // The buffer is kept between frames and only grown as needed. If it is null afterwards, no
    // memory was available.
    MemEnsureSize(&m_yv12, size, FALSE);
    if (m_yv12 == nullptr) {
        return 0;
    }
    ConvertBGR24ToYUV420(width, height, m_bgr.data(), m_yv12, FALSE);
    SetOutputSize(width, height);
    return 1;
}

int CJpegVideoDecoder::DecodeWithOlePicture(const VideoFrameHeader* header, const BYTE* payload)
{
    int pictureWidth = 0;
    int pictureHeight = 0;
    if (!platform::image::ReadPictureSize(payload, header->biSizeImage, &pictureWidth, &pictureHeight)) {
        return 0;
    }
    // Even, then up to a multiple of 16.
    const int width = ((pictureWidth & ~1) + 15) & ~15;
    const int height = ((pictureHeight & ~1) + 15) & ~15;
    // Example: 641 x 479 becomes 640 x 478, then 640 x 480. The limits allow 15 extra because
    // rounding up may pass the frame maximum.
    if (width <= 0 || height <= 0 || width > kMaxFrameWidth + 15 || height > kMaxFrameHeight + 15) {
        return 0;
    }
    m_bgr.assign(static_cast<size_t>(width) * height * 3, 0);
    if (!platform::image::RenderPictureBgr24(payload, header->biSizeImage, width, height, m_bgr.data())) {
        return 0;
    }
    return OutputBgrPicture(width, height);
}

// ---- CTiledJpegVideoDecoder --------------------------------------------------------------------

CTiledJpegVideoDecoder::CTiledJpegVideoDecoder(int jpegFastDecompress)
    : CVideoDecoder(kCodecTypeJpeg), m_tileDecoder(jpegFastDecompress)
{
}

CTiledJpegVideoDecoder::~CTiledJpegVideoDecoder() = default;

int CTiledJpegVideoDecoder::Decode(const BYTE* data, int length)
{
    return DecodeStoredFrame(data, length);
}

int CTiledJpegVideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    m_picture = nullptr;
    // Reset first, so GetTilesPlaced reports 0 for a rejected payload.
    m_tilesPlaced = 0;
    if (header == nullptr || payload == nullptr || !IsValidImageSize(header)) {
        return 0;
    }
    const DWORD length = header->biSizeImage;
    // The first 8 bytes hold the version and the tile count.
    if (length < 8 || LoadInt32LE(payload) != 1) {
        return 0;
    }
    const int64_t count = LoadInt32LE(payload + 4);
    // Computed in 64 bits so a large count cannot wrap. The whole length table must fit in the
    // payload: with 3 tiles, the tile data starts at byte 20.
    if (count < 0 || 8 + 4 * count > length) {
        return 0;
    }
    // The mosaic is the frame size rounded up to a multiple of 16, the same rounding the picture
    // loader uses for tiles.
    const int width = (header->biWidth + 15) & ~15;
    const int height = (header->biHeight + 15) & ~15;
    const size_t lumaSize = static_cast<size_t>(width) * height;
    // Every frame starts from a black mosaic: no part of an earlier frame stays behind a tile that
    // fails.
    m_mosaic.assign(lumaSize * 3 / 2, 0);
    // The luma plane stays 0 and both chroma planes are set to 128, which gives black.
    std::memset(m_mosaic.data() + lumaSize, 128, lumaSize / 2);
    int x = 0;
    int64_t offset = 8 + 4 * count;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t tileLength = LoadInt32LE(payload + 8 + 4 * i);
        // A bad length ends the loop, because the offsets of every later tile depend on it.
        if (tileLength <= 0 || offset + tileLength > length) {
            break; // the lengths no longer fit the payload
        }
        // Each tile keeps the frame header's fields, such as biClrImportant, which selects the
        // decoding way, but gets its own length.
        VideoFrameHeader tileHeader = *header;
        tileHeader.biSizeImage = static_cast<DWORD>(tileLength);
        const BYTE* tile = payload + offset;
        offset += tileLength;
        // offset has already moved past this tile, so a failed tile does not shift where the next
        // one is read from.
        if (!m_tileDecoder.DecodeFrame(&tileHeader, tile)) {
            continue;
        }
        BITMAPINFOHEADER* tileOutput = nullptr;
        const BYTE* picture = m_tileDecoder.GetOutput(&tileOutput);
        if (picture == nullptr || tileOutput == nullptr) {
            continue;
        }
        const int w = tileOutput->biWidth;
        const int h = tileOutput->biHeight;
        // Only the right edge and the height are checked, because every tile is placed at row 0.
        if (w <= 0 || h <= 0 || x + w > width || h > height) {
            continue;
        }
        // The luma rows go to mosaic column x. Each chroma plane below is half size in both
        // directions, so it is placed at column x/2 with a row stride of width/2.
        for (int row = 0; row < h; ++row) {
            std::memcpy(&m_mosaic[static_cast<size_t>(row) * width + x],
                        picture + static_cast<size_t>(row) * w, static_cast<size_t>(w));
        }
        const size_t tileLuma = static_cast<size_t>(w) * h;
        for (int plane = 0; plane < 2; ++plane) {
            // The tile's planes follow each other: luma of w*h bytes, then two chroma planes of
            // w*h/4 bytes each. The mosaic's planes are laid out the same way with lumaSize.
            const BYTE* source = picture + tileLuma + plane * (tileLuma / 4);
            BYTE* target = m_mosaic.data() + lumaSize + plane * (lumaSize / 4);
            for (int row = 0; row < h / 2; ++row) {
                std::memcpy(target + static_cast<size_t>(row) * (width / 2) + x / 2,
                            source + static_cast<size_t>(row) * (w / 2), static_cast<size_t>(w / 2));
            }
        }
        // The next tile starts right after this one; x moves only for placed tiles.
        x += w;
        ++m_tilesPlaced;
    }
    // A mosaic with no tile placed is reported as failure instead of a black picture.
    if (m_tilesPlaced == 0) {
        return 0;
    }
    SetOutputSize(width, height);
    m_picture = m_mosaic.data();
    return 1;
}

BYTE* CTiledJpegVideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    if (outputHeader != nullptr) {
        *outputHeader = &m_outputHeader;
    }
    return m_picture;
}

// The fast-decompress setting from the creation parameters picks the libjpeg way for even-sized
// frames.
std::unique_ptr<CVideoDecoder> CreateJpegVideoDecoder(const VideoDecoderCreateParams& params)
{
    return std::make_unique<CJpegVideoDecoder>(params.jpegFastDecompress);
}

std::unique_ptr<CVideoDecoder> CreateTiledJpegVideoDecoder(const VideoDecoderCreateParams& params)
{
    return std::make_unique<CTiledJpegVideoDecoder>(params.jpegFastDecompress);
}
