// The member classes of CJpegDecoder: the per-component record, the Huffman tables and the entropy
// decoder state, the quantisation tables, the block layouts that place each decoded 8 x 8 block in
// the output planes, the byte reader over the frame (with its writer counterpart) and the row-pair
// averaging that turns 4:2:2 chroma into 4:2:0.
#pragma once

#include "codecs/jpeg/jpeg_block_primitives.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <memory>
#include <vector>

// Status codes of the JPEG decoder (JpegErrorText gives their texts).
inline constexpr int kJpegOk = 0;
inline constexpr int kJpegNotSupported = -1;
inline constexpr int kJpegInternalError = -2;
inline constexpr int kJpegBufferTooSmall = -3;
inline constexpr int kJpegOutOfMemory = -4;
inline constexpr int kJpegBadSegmentLength = -5;
inline constexpr int kJpegBadHuffmanTable = -6;
inline constexpr int kJpegBadQuantSegment = -7;
inline constexpr int kJpegBadScanSegment = -8;
inline constexpr int kJpegBadFrameSegment = -9;
inline constexpr int kJpegBadComponentId = -10;
inline constexpr int kJpegBadSamplingFactors = -11;
inline constexpr int kJpegWrongRestartMarker = -12;

// One frame component.
class CJpegComponentInfo {
public:
    virtual ~CJpegComponentInfo() = default;

    int m_id = 0;
    int m_index = 0; // numbered by the progressive frame header only
    int m_h = 0;
    int m_v = 0;
    int m_quantSelector = 0;
    int m_dcSelector = 0;
    int m_acSelector = 0;
    int16_t m_dcPredictor = 0;
};

// One Huffman table: BITS, HUFFVAL and the decoding structure built from them (T.81 Annex C).
class CJpegHuffmanTable {
public:
    CJpegHuffmanTable() = default;
    CJpegHuffmanTable(const CJpegHuffmanTable&) = delete;
    CJpegHuffmanTable& operator=(const CJpegHuffmanTable&) = delete;
    virtual ~CJpegHuffmanTable() { Destroy(); }

    // A fresh decoding structure; clears the empty and valid flags. kJpegOutOfMemory on failure.
    int Create();
    // Stores the table (identifier and class each AND 15) and builds its decoding structure;
    // kJpegInternalError when the counts do not form a valid code or Create was not called.
    // valueCount is the number of values readable at values.
    int Init(int identifier, int tableClass, const BYTE counts[16], const BYTE* values, int valueCount);
    // Zeroes counts and values, frees the structure, clears valid and sets empty.
    void Destroy() noexcept;

    bool IsEmpty() const noexcept { return m_empty; }
    bool IsValid() const noexcept { return m_valid; }
    const JpegHuffmanDecoding* GetDecoding() const noexcept { return m_valid ? m_decoding.get() : nullptr; }
    const BYTE* GetCounts() const noexcept { return m_counts; }
    const BYTE* GetValues() const noexcept { return m_values; }

private:
    std::unique_ptr<JpegHuffmanDecoding> m_decoding;
    BYTE m_counts[16] = {};
    BYTE m_values[256] = {};
    bool m_empty = true;
    bool m_valid = false;
    int m_identifier = 0;
    int m_class = 0;
};

// The entropy decoder's state, reset before each scan and at each restart point.
class CJpegHuffmanState {
public:
    virtual ~CJpegHuffmanState() = default;

    int Create();
    int Init();
    void Destroy() noexcept { m_state.reset(); }
    JpegEntropyState* Get() noexcept { return m_state.get(); }

private:
    std::unique_ptr<JpegEntropyState> m_state;
};

// One quantisation table: the 64 raw entries in the zigzag order of the DQT segment and the
// dequantisation table (raster order) that the inverse DCT takes.
class CJpegQuantTable {
public:
    virtual ~CJpegQuantTable() { m_initialised = false; }

    int Init(int identifier, const BYTE raw[64]);
    bool IsInitialised() const noexcept { return m_initialised; }
    const uint16_t* GetTable() const noexcept { return m_table; }
    const BYTE* GetRaw() const noexcept { return m_raw; }

private:
    alignas(32) BYTE m_raw[64] = {};
    alignas(32) uint16_t m_table[64] = {};
    bool m_initialised = false;
    int m_identifier = 0;
    int m_precision = 0;
};

// The byte offsets, relative to the start of a component's output plane, of every block of every
// MCU in decoding order (MCU row j, MCU column k, block row l, block column m):
//   offset = 8 * O * k + F * (l + G * j) * L + 8 * m
// with O = 1, L = columns * 8, F = 4, G = 1 for the chroma of 4:2:2 frames (sampling code 1; each
// 8 x 8 block takes 4 output rows, its rows averaged in pairs), and otherwise O = H,
// L = columns * H * 8, F = 8, G = V. L is the plane's line step.
class CJpegBlockLayout {
public:
    virtual ~CJpegBlockLayout() = default;

    // Nothing when sampling code, MCU columns, MCU rows and H equal the stored ones (V is not
    // compared). False when memory runs out.
    bool Build(bool chroma, int samplingCode, int mcuColumns, int mcuRows, int h, int v);
    const int32_t* GetOffsets() const noexcept { return m_offsets.data(); }
    size_t GetCount() const noexcept { return m_offsets.size(); }

private:
    int m_samplingCode = 3;
    int m_mcuColumns = 0;
    int m_mcuRows = 0;
    int m_h = 0;
    int m_v = 0;
    bool m_chroma = false;
    std::vector<int32_t> m_offsets;
};

// Reads the frame's marker segments. A read past the end raises CUserException
// (AfxThrowUserException), which the decoder catches.
class CJpegByteReader {
public:
    virtual ~CJpegByteReader() = default;

    void SetSource(const BYTE* data, int size) noexcept
    {
        m_data = data;
        m_size = data != nullptr && size > 0 ? size : 0;
        m_position = 0;
    }
    int ReadByte(int* value);
    int ReadWord(int* value);
    // Copies n bytes; a block that would reach the end of the data is refused (position + n must
    // stay below the size).
    int ReadBlock(BYTE* destination, int n);

    const BYTE* GetData() const noexcept { return m_data; }
    int GetSize() const noexcept { return m_size; }
    int GetPosition() const noexcept { return m_position; }
    void SetPosition(int position) noexcept { m_position = position; }
    // Bytes from the position to the end.
    int GetRemaining() const noexcept { return m_size - m_position; }

private:
    const BYTE* m_data = nullptr;
    int m_size = 0;
    int m_position = 0;
};

// The output-side counterpart of the reader (kJpegBufferTooSmall when full).
class CJpegByteWriter {
public:
    virtual ~CJpegByteWriter() = default;

    void SetBuffer(BYTE* buffer, int capacity) noexcept
    {
        m_buffer = buffer;
        m_capacity = buffer != nullptr && capacity > 0 ? capacity : 0;
        m_position = 0;
    }
    int WriteByte(int value);
    int WriteWord(int value);
    int WriteBlock(const BYTE* source, int n);
    int GetPosition() const noexcept { return m_position; }

private:
    BYTE* m_buffer = nullptr;
    int m_capacity = 0;
    int m_position = 0;
};

// Writes 4 rows of 8 samples at destination, step bytes apart: output row r is the average of rows
// 2r and 2r + 1 of the 8 x 8 source block (64 consecutive bytes), rounded half up, (a + b + 1) / 2,
// on every CPU.
void AverageRowPairs8x8(const BYTE* source, BYTE* destination, int step) noexcept;
