// CJpegDecoder: one JPEG frame in memory to a planar YUV 4:2:0 picture in YV12 plane order, padded
// to whole 16 x 16 macroblocks, honouring the recorders' macroblock reference map.
//
// Decoded: sequential Huffman-coded frames (ITU-T T.81 SOF0 and SOF1) with 8-bit samples and three
// components sampled 4:2:0 (2 x 2, 1 x 1, 1 x 1) or 4:2:2 (2 x 1, 1 x 1, 1 x 1); 4:2:2 chroma is
// reduced to 4:2:0 by averaging row pairs (rounding half up). Everything else is refused.
//
// Output for padded width W and height H (multiples of 16): Y (W x H, step W), then Cr and Cb
// (W/2 x H/2 each, step W/2): W x H x 3 / 2 bytes. The frame's first component goes to Y, the second
// to Cb, the third to Cr. Padding right of and below the picture (rounded down to even counts) is
// filled with Y 0 and chroma 128.
//
// A frame may carry the map segment FF A8 (codecs/jpeg/macroblock_map.h) before its scan: an MCU
// whose entry is not 0 has no entropy-coded data and its output is left as it was. For 4:2:2 frames
// the two 16 x 8 MCUs above each other share the entry of their macroblock.
//
// Huffman and quantisation tables, the restart interval and the map's blocks persist from frame to
// frame, so a reused decoder decodes frames that omit DHT, DQT or DRI with the last definitions it
// read; DC tables 0 and 1 and AC tables 0 and 1 never defined are the typical tables of T.81
// Annex K.
#pragma once

#include "codecs/jpeg/jpeg_tables.h"
#include "codecs/jpeg/macroblock_map.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

// The largest picture decoded, as the stored-frame header allows.
inline constexpr int kJpegMaxWidth = 25600;
inline constexpr int kJpegMaxHeight = 9600;

class CJpegDecoder {
public:
    CJpegDecoder();
    CJpegDecoder(const CJpegDecoder&) = delete;
    CJpegDecoder& operator=(const CJpegDecoder&) = delete;
    virtual ~CJpegDecoder();

    // Decodes size bytes at data into *buffer, a block of the MemAllocate family held by the caller
    // (grown to W x H x 3 / 2 bytes, or made when null), and writes W, H and the size into the
    // header's biWidth, biHeight and biSizeImage. mode is not used (callers pass 2). 1 when every
    // MCU of the scan was decoded (or skipped by the map) and the padding filled; 0 for a frame
    // refused in either pass, a scan cut short or damaged, or a read past the end of the data.
    int DecodeFrame(const BYTE* data, int size, BYTE** buffer, BITMAPINFOHEADER* header, int mode);

    // The header pass: markers up to the first SOS; the padded width and height.
    int ReadHeader(int* width, int* height, int* components, int* colour, int* sampling, int* precision);
    // The decoding pass: from the SOS to the EOI.
    int ReadData();
    int SetSource(const BYTE* data, int size);
    // Sets the plane pointers of the output layout for a buffer of at least width x height x 3 / 2
    // bytes.
    int SetDestination(BYTE* buffer, int step, int width, int height, int channels, int colour, int sampling);

    CMacroblockMap& GetMacroblockMap() noexcept { return m_map; }
    const CMacroblockMap& GetMacroblockMap() const noexcept { return m_map; }

    int FillPadding();
    // Paints every macroblock whose map entry is not 0 flat: Y 128, Cb 128, Cr 128 (entry 1) or 96.
    int PaintMapBlocks();

    // The geometry of the last header pass.
    int GetPaddedWidth() const noexcept { return m_paddedWidth; }
    int GetPaddedHeight() const noexcept { return m_paddedHeight; }
    int GetPaddingColumns() const noexcept { return m_paddingColumns; }
    int GetPaddingRows() const noexcept { return m_paddingRows; }
    int GetMcuColumns() const noexcept { return m_mcuColumns; }
    int GetMcuRows() const noexcept { return m_mcuRows; }
    int GetSamplingCode() const noexcept { return m_samplingCode; }
    int GetRestartInterval() const noexcept { return m_restartInterval; }
    int GetFrameMode() const noexcept { return m_frameMode; }
    // The status of the last header pass and decoding pass (0 when they succeeded).
    int GetLastHeaderStatus() const noexcept { return m_lastHeaderStatus; }
    int GetLastDataStatus() const noexcept { return m_lastDataStatus; }
    // The reader position after the last decode (bytes consumed).
    int GetPosition() const noexcept { return m_reader.GetPosition(); }

private:
    int ParseMarkers(int mode);
    int ReadNextMarker(int* marker);
    int SkipSegment();
    int ReadSegmentLength(int* length);
    int ReadFrameHeader(int marker);
    int ReadHuffmanTables();
    int ReadQuantTables();
    int ReadRestartInterval();
    int ReadScanHeader(int mode, bool* endLoop);
    int ReadMacroblockMapSegment();
    void DetectSampling();
    int PrepareScan();
    int DecodeBaselineScan();
    void ProcessRestart();

    CJpegByteReader m_reader;

    // Destination.
    BYTE* m_buffer = nullptr;
    BYTE* m_planeY = nullptr;
    BYTE* m_planeCb = nullptr;
    BYTE* m_planeCr = nullptr;
    int m_destinationWidth = 0;
    int m_destinationHeight = 0;
    int m_destinationStep = 0;

    // Frame header.
    bool m_frameSeen = false;
    bool m_scanSeen = false;
    int m_width = 0;
    int m_height = 0;
    int m_componentCount = 0;
    int m_samplePrecision = 8;
    int m_samplingCode = 0;
    int m_restartInterval = 0;
    int m_frameMode = 0;

    // MCU geometry.
    int m_maxH = 1;
    int m_maxV = 1;
    int m_mcuColumns = 0;
    int m_mcuRows = 0;
    int m_paddedWidth = 0;
    int m_paddedHeight = 0;
    int m_paddingColumns = 0;
    int m_paddingRows = 0;

    // Scan state.
    int m_restartCountdown = 0;
    int m_expectedRestart = 0;
    int m_ss = 0;
    int m_se = 0;
    int m_ah = 0;
    int m_al = 0;
    int m_currentMarker = 0;
    int m_markerStart = 0;
    bool m_scanComplete = false;

    int m_lastHeaderStatus = 0;
    int m_lastDataStatus = 0;

    CJpegComponentInfo m_components[4];
    CJpegQuantTable m_quantTables[4];
    CJpegHuffmanTable m_dcTables[4];
    CJpegHuffmanTable m_acTables[4];
    CJpegHuffmanState m_huffmanState;
    CMacroblockMap m_map;
    CJpegBlockLayout m_lumaLayout;
    CJpegBlockLayout m_chromaLayout;
};

// The text of a status code: "no error", "not supported", ... "unknown code".
const char* JpegErrorText(int status);
