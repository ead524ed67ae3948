// CJpegVideoDecoder: single JPEG stored frames (codec type 5); CTiledJpegVideoDecoder: JPEG stored
// frames made of several pictures side by side (codec type 5 with frame flag bit 31).
//
// The plain class chooses its way by the header's biClrImportant: 2 the built-in decoder
// (codecs/jpeg/jpeg_decoder.h); otherwise, for even widths and heights, libjpeg-turbo when the value
// is 1 or the "JPEGFastDecompress" setting is on; else the system picture loader (the platform
// layer's picture reader), whose picture is scaled to its size rounded to even and then up to a
// multiple of 16. Both library ways convert BGR to YV12.
//
// Tiled payload (little-endian): int32 version (must be 1), int32 tile count N, N int32 tile lengths,
// then the N JPEG tiles back to back. Each decoded tile is placed at the next free column of the
// mosaic (row 0); a tile that fails is skipped without moving on, a tile that would reach past the
// mosaic's right or bottom edge is left out.
#pragma once

#include "decode/video_decoder.h"

#include <memory>
#include <vector>

class CJpegVideoDecoder : public CVideoDecoder {
public:
    explicit CJpegVideoDecoder(int jpegFastDecompress = 0);
    ~CJpegVideoDecoder() override;

    int Decode(const BYTE* data, int length) override;
    // 1 with the picture as the output, 0 when the frame is not decoded (the output is then null).
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override;
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;

    int GetJpegFastDecompress() const noexcept { return m_fastDecompress; }
    void SetJpegFastDecompress(int enabled) noexcept { m_fastDecompress = enabled; }

    // The ways a frame may take, and the one the last frame took.
    enum class Path { None, BuiltIn, JpegLibrary, PictureLoader };
    Path GetLastPath() const noexcept { return m_lastPath; }

    // The two library ways, with the payload of header->biSizeImage bytes.
    int DecodeWithJpegLibrary(const VideoFrameHeader* header, const BYTE* payload);
    int DecodeWithOlePicture(const VideoFrameHeader* header, const BYTE* payload);
    // The width x height BGR picture in m_bgr converted to the YV12 output; 0 when no buffer can be had.
    int OutputBgrPicture(int width, int height);

private:
    int m_fastDecompress;
    BYTE* m_yv12 = nullptr; // MemAllocate block
    std::vector<BYTE> m_bgr;
    BYTE* m_picture = nullptr;
    Path m_lastPath = Path::None;
};

class CTiledJpegVideoDecoder : public CVideoDecoder {
public:
    explicit CTiledJpegVideoDecoder(int jpegFastDecompress = 0);
    ~CTiledJpegVideoDecoder() override;

    int Decode(const BYTE* data, int length) override;
    // 1 when at least one tile decoded; 0 for a bad payload or when no tile decoded.
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override;
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;

    // The number of tiles placed in the last mosaic.
    int GetTilesPlaced() const noexcept { return m_tilesPlaced; }

private:
    CJpegVideoDecoder m_tileDecoder;
    std::vector<BYTE> m_mosaic;
    BYTE* m_picture = nullptr;
    int m_tilesPlaced = 0;
};

std::unique_ptr<CVideoDecoder> CreateJpegVideoDecoder(const VideoDecoderCreateParams& params);
std::unique_ptr<CVideoDecoder> CreateTiledJpegVideoDecoder(const VideoDecoderCreateParams& params);
