/*
 * Decodes one frame of JPEG data into planar 8-bit output: a luma plane followed by a Cr and a Cb
 * plane of a quarter its size each, with both dimensions padded to multiples of 16. DecodeFrame
 * runs ParseMarkers twice over the same data. The header pass reads tables, the frame header and
 * the restart interval, then rewinds to the first SOS marker. The decode pass meets that SOS again
 * and decodes the scan block by block with the block primitives. Only sequential three-component
 * frames in the 2x1 or 2x2 luma layouts are decoded; a macroblock map segment can mark macroblocks
 * whose blocks are passed over.
 */
#include "codecs/jpeg/jpeg_decoder.h"

#include "codecs/jpeg/jpeg_annex_k_tables.h"
#include "codecs/mpeg/inverse_dct.h"
#include "core/heap.h"
#include "platform/mfc/exceptions.h"

#include <cstring>

namespace {

// The most map entries a frame may carry: the macroblocks of the largest picture.
constexpr int kMaxMapEntries = ((kJpegMaxWidth + 15) / 16) * ((kJpegMaxHeight + 15) / 16);

// Marker codes (the byte after 0xFF), T.81 Table B.1, and the map segment.
constexpr int kMarkerMap = 0xA8;
constexpr int kMarkerSof0 = 0xC0;
constexpr int kMarkerSof1 = 0xC1;
constexpr int kMarkerSof2 = 0xC2;
constexpr int kMarkerSof3 = 0xC3;
constexpr int kMarkerDht = 0xC4;
constexpr int kMarkerRst0 = 0xD0;
constexpr int kMarkerRst7 = 0xD7;
constexpr int kMarkerSoi = 0xD8;
constexpr int kMarkerEoi = 0xD9;
constexpr int kMarkerSos = 0xDA;
constexpr int kMarkerDqt = 0xDB;
constexpr int kMarkerDri = 0xDD;

// ParseMarkers modes: the header pass stops at the first SOS after recording it, and the decode
// pass decodes that scan.
constexpr int kModeHeader = 0;
constexpr int kModeDecode = 1;

// Frame kinds set from the SOF marker; only kFrameSequential scans are decoded, and the others end
// as kJpegNotSupported after PrepareScan.
constexpr int kFrameSequential = 0;
constexpr int kFrameProgressive = 1;
constexpr int kFrameLossless = 2;

} // namespace

CJpegDecoder::CJpegDecoder() = default;

CJpegDecoder::~CJpegDecoder()
{
    for (int i = 0; i < 4; ++i) {
        m_dcTables[i].Destroy();
        m_acTables[i].Destroy();
    }
    m_huffmanState.Destroy();
}

// Returns 1 with header filled, or 0 with the failing pass recorded in m_lastHeaderStatus or
// m_lastDataStatus; *buffer is grown to hold the three planes of the padded size.
int CJpegDecoder::DecodeFrame(const BYTE* data, int size, BYTE** buffer, BITMAPINFOHEADER* header,
                              int /*mode*/)
{
    // Any map from an earlier frame is dropped here, because DecodeBaselineScan passes over every
    // macroblock whose map entry is nonzero.
    m_map.Set(nullptr, 0, FALSE);
    m_lastHeaderStatus = 0;
    m_lastDataStatus = 0;
    if (buffer == nullptr || header == nullptr) {
        return 0;
    }
    SetSource(data, size);
    try {
        int width;
        int height;
        int components;
        int colour;
        int sampling;
        int precision;
        m_lastHeaderStatus = ReadHeader(&width, &height, &components, &colour, &sampling, &precision);
        if (m_lastHeaderStatus != kJpegOk) {
            return 0;
        }
        // The padded sizes are multiples of 16, so the three halves are exact: 112 x 112 gives
        // 12544 luma bytes plus two chroma planes of 3136, 18816 in all.
        const size_t length = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
        MemEnsureSize(buffer, length, FALSE);
        if (*buffer == nullptr) {
            m_lastHeaderStatus = kJpegOutOfMemory;
            return 0;
        }
        SetDestination(*buffer, width, width, height, 3, 4, 3);
        // A scan that is refused, cut short or damaged leaves the picture unwritten or partly
        // written: the frame is not decoded.
        m_lastDataStatus = ReadData();
        if (m_lastDataStatus != kJpegOk) {
            return 0;
        }
        FillPadding();
        header->biWidth = width;
        header->biHeight = height;
        header->biSizeImage = static_cast<DWORD>(length);
        return 1;
    } catch (CException* e) {
        e->Delete();
        if (m_lastHeaderStatus == kJpegOk && m_lastDataStatus == kJpegOk) {
            m_lastDataStatus = kJpegBufferTooSmall;
        }
        return 0;
    }
}

int CJpegDecoder::SetSource(const BYTE* data, int size)
{
    m_reader.SetSource(data, size);
    return kJpegOk;
}

int CJpegDecoder::SetDestination(BYTE* buffer, int step, int width, int height, int /*channels*/,
                                 int /*colour*/, int /*sampling*/)
{
    m_buffer = buffer;
    m_destinationStep = step;
    m_destinationWidth = width;
    m_destinationHeight = height;
    // The Cr plane follows the luma plane and the Cb plane follows Cr, each a quarter of the luma
    // size; the last three parameters are not used.
    const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    m_planeY = buffer;
    m_planeCr = buffer != nullptr ? buffer + lumaSize : nullptr;
    m_planeCb = buffer != nullptr ? buffer + lumaSize * 5 / 4 : nullptr;
    m_samplePrecision = 8;
    return kJpegOk;
}

int CJpegDecoder::ReadHeader(int* width, int* height, int* components, int* colour, int* sampling,
                             int* precision)
{
    // The frame header belongs to the frame; tables and the restart interval persist.
    m_frameSeen = false;
    m_scanSeen = false;
    m_componentCount = 0;
    m_scanComplete = false;
    const int status = ParseMarkers(kModeHeader);
    if (status != kJpegOk) {
        return status;
    }
    if (!m_frameSeen) {
        return kJpegBadFrameSegment;
    }
    // An EOI before any scan: the frame has no picture data.
    if (!m_scanSeen) {
        return kJpegBadScanSegment;
    }
    // MCU counts round up: a 100-sample-wide frame with m_maxH 2 has 16-sample MCUs and (100 + 15)
    // / 16 = 7 columns; lossless frames count one sample per factor.
    const int mcuWidth = m_frameMode == kFrameLossless ? m_maxH : 8 * m_maxH;
    const int mcuHeight = m_frameMode == kFrameLossless ? m_maxV : 8 * m_maxV;
    m_mcuColumns = (m_width + mcuWidth - 1) / mcuWidth;
    m_mcuRows = (m_height + mcuHeight - 1) / mcuHeight;
    m_paddedWidth = (m_width + 15) & ~15;
    m_paddedHeight = (m_height + 15) & ~15;
    // Padding is kept even so that the half-size chroma planes start their padding on a whole
    // sample: width 101 pads to 112, and 11 padding columns become 10.
    m_paddingColumns = (m_paddedWidth - m_width) & ~1;
    m_paddingRows = (m_paddedHeight - m_height) & ~1;
    *width = m_paddedWidth;
    *height = m_paddedHeight;
    *components = m_componentCount;
    *colour = m_componentCount == 3 ? 3 : m_componentCount;
    *sampling = m_samplingCode;
    *precision = m_samplePrecision;
    return kJpegOk;
}

// Succeeds only when a scan ran through all its MCUs; markers that end without a decoded scan give
// kJpegInternalError.
int CJpegDecoder::ReadData()
{
    m_scanComplete = false;
    const int status = ParseMarkers(kModeDecode);
    if (status != kJpegOk) {
        return status;
    }
    return m_scanComplete ? kJpegOk : kJpegInternalError;
}

// ---- Marker loop -------------------------------------------------------------------------------

int CJpegDecoder::ParseMarkers(int mode)
{
    m_currentMarker = 0;
    for (;;) {
        int marker = m_currentMarker;
        // m_currentMarker holds the code byte of a marker met by the block decoder, which is
        // dispatched directly; 0xFF means the data ended inside a run of 0xFF bytes, so the reader
        // steps back one byte for the search to see it.
        if (marker == 0 || marker == 0xFF) {
            if (marker == 0xFF) {
                m_reader.SetPosition(m_reader.GetPosition() - 1);
            }
            m_currentMarker = 0;
            const int status = ReadNextMarker(&marker);
            if (status != kJpegOk) {
                // A frame whose data ends after its complete scan, without EOI, is decoded.
                return mode == kModeDecode && m_scanComplete ? kJpegOk : status;
            }
        }
        m_currentMarker = 0;
        int status = kJpegOk;
        switch (marker) {
        case kMarkerMap:
            status = ReadMacroblockMapSegment();
            break;
        case kMarkerSof0:
        case kMarkerSof1:
        case kMarkerSof2:
        case kMarkerSof3:
            status = ReadFrameHeader(marker);
            break;
        case kMarkerDht:
            status = ReadHuffmanTables();
            break;
        // The differential and arithmetic-coded SOF markers of T.81; 0xC8 and 0xCC reach the
        // default case and are skipped as segments.
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            status = kJpegNotSupported;
            break;
        case kMarkerSoi:
            break;
        case kMarkerEoi:
            return kJpegOk;
        case kMarkerSos: {
            bool endLoop = false;
            status = ReadScanHeader(mode, &endLoop);
            if (status == kJpegOk && endLoop) {
                return kJpegOk;
            }
            break;
        }
        case kMarkerDqt:
            status = ReadQuantTables();
            break;
        case kMarkerDri:
            status = ReadRestartInterval();
            break;
        default:
            // A restart marker met outside a scan only advances the expected restart number.
            if (marker >= kMarkerRst0 && marker <= kMarkerRst7) {
                m_expectedRestart = (m_expectedRestart + 1) & 7;
            } else {
                // APPn and COM segments carry nothing the decoding uses.
                status = SkipSegment();
            }
            break;
        }
        if (status != kJpegOk) {
            return status;
        }
    }
}

// Finds the next marker from the reader position, skipping fill 0xFF bytes; on reaching the end it
// leaves the reader at the end and returns kJpegBufferTooSmall.
int CJpegDecoder::ReadNextMarker(int* marker)
{
    const BYTE* data = m_reader.GetData();
    const int size = m_reader.GetSize();
    int p = m_reader.GetPosition();
    for (;;) {
        while (p < size && data[p] != 0xFF) {
            ++p;
        }
        const int start = p;
        while (p < size && data[p] == 0xFF) {
            ++p;
        }
        if (p >= size) {
            m_reader.SetPosition(size);
            return kJpegBufferTooSmall;
        }
        const int code = data[p++];
        // 0xFF 0x00 is a stuffed data byte, not a marker, so the search goes on.
        if (code != 0x00) {
            // m_markerStart is the 0xFF just before the code, where the header pass rewinds so
            // that the decode pass finds the same SOS.
            m_markerStart = p - 2 >= start ? p - 2 : start;
            m_reader.SetPosition(p);
            *marker = code;
            return kJpegOk;
        }
    }
}

int CJpegDecoder::ReadSegmentLength(int* length)
{
    // The length word counts its own two bytes; at least three bytes must remain after the
    // position before it is read.
    if (m_reader.GetPosition() + 2 >= m_reader.GetSize()) {
        return kJpegBufferTooSmall;
    }
    m_reader.ReadWord(length);
    return kJpegOk;
}

int CJpegDecoder::SkipSegment()
{
    int length;
    const int status = ReadSegmentLength(&length);
    if (status != kJpegOk) {
        return status;
    }
    if (length < 2) {
        return kJpegBadSegmentLength;
    }
    // The segment ends length bytes after its length word began: a length of 16 read at position p
    // ends at p + 16, clamped to the data size.
    const int end = m_reader.GetPosition() - 2 + length;
    m_reader.SetPosition(end < m_reader.GetSize() ? end : m_reader.GetSize());
    return kJpegOk;
}

// ---- Segments ----------------------------------------------------------------------------------

int CJpegDecoder::ReadFrameHeader(int marker)
{
    int length;
    int status = ReadSegmentLength(&length);
    if (status != kJpegOk) {
        return status;
    }
    // One frame header per frame: a later one would change the geometry that the output was
    // sized for.
    if (m_frameSeen) {
        return kJpegBadFrameSegment;
    }
    // Lossless frames allow 2 to 16 bits; every other frame type must have 8-bit samples.
    int precision;
    m_reader.ReadByte(&precision);
    if (marker == kMarkerSof3) {
        if (precision < 2 || precision > 16) {
            return kJpegBadFrameSegment;
        }
    } else if (precision != 8) {
        return kJpegNotSupported;
    }
    int height;
    int width;
    int count;
    m_reader.ReadWord(&height);
    m_reader.ReadWord(&width);
    m_reader.ReadByte(&count);
    if (count > 4 || count == 0) {
        return kJpegBadFrameSegment;
    }
    if (marker == kMarkerSof3 && count != 1) {
        return kJpegNotSupported;
    }
    // Six fixed bytes plus three per component plus the two length bytes: three components need a
    // length of 17.
    if (length != 8 + 3 * count) {
        return kJpegBadSegmentLength;
    }
    // A height of 0 (defined later by a DNL segment) is not supported; sizes are capped as the
    // stored-frame header caps them, so that the output size cannot overflow.
    if (width == 0 || height == 0) {
        return kJpegBadFrameSegment;
    }
    if (width > kJpegMaxWidth || height > kJpegMaxHeight) {
        return kJpegNotSupported;
    }
    // Components are checked into a local array first, so a bad component leaves the stored ones
    // of the earlier frame unchanged.
    CJpegComponentInfo parsed[4];
    for (int i = 0; i < count; ++i) {
        int id;
        int factors;
        int quant;
        m_reader.ReadByte(&id);
        m_reader.ReadByte(&factors);
        m_reader.ReadByte(&quant);
        const int h = factors >> 4;
        const int v = factors & 15;
        // T.81 allows sampling factors 1..4 and four quantisation tables.
        if (h == 0 || v == 0 || h > 4 || v > 4 || quant > 3) {
            return kJpegBadFrameSegment;
        }
        parsed[i].m_id = id;
        // Only progressive frames number their components; the other modes store index 0 for every
        // component.
        parsed[i].m_index = marker == kMarkerSof2 ? i : 0;
        parsed[i].m_h = h;
        parsed[i].m_v = v;
        parsed[i].m_quantSelector = quant;
    }
    for (int i = 0; i < 4; ++i) {
        m_components[i] = i < count ? parsed[i] : CJpegComponentInfo();
    }
    m_componentCount = count;
    m_samplePrecision = precision;
    m_width = width;
    m_height = height;
    m_frameMode = marker == kMarkerSof2 ? kFrameProgressive
                                        : (marker == kMarkerSof3 ? kFrameLossless : kFrameSequential);
    // This check runs after the new fields are stored, so on failure they hold the new frame while
    // m_frameSeen stays false.
    if (count == 1 && (m_components[0].m_h != 1 || m_components[0].m_v != 1)) {
        return kJpegBadSamplingFactors;
    }
    DetectSampling();
    m_maxH = 1;
    m_maxV = 1;
    for (int i = 0; i < count; ++i) {
        m_maxH = m_components[i].m_h > m_maxH ? m_components[i].m_h : m_maxH;
        m_maxV = m_components[i].m_v > m_maxV ? m_components[i].m_v : m_maxV;
    }
    m_frameSeen = true;
    return kJpegOk;
}

// Sampling codes: 0 for one component or all factors 1x1, 1 for luma (and a fourth component) 2x1,
// 2 for 1x2, 3 for 2x2, chroma being 1x1 in each; 4 for any other layout.
void CJpegDecoder::DetectSampling()
{
    const CJpegComponentInfo* c = m_components;
    auto is = [](const CJpegComponentInfo& component, int h, int v) {
        return component.m_h == h && component.m_v == v;
    };
    if (m_componentCount == 1) {
        m_samplingCode = 0;
        return;
    }
    if (m_componentCount != 3 && m_componentCount != 4) {
        // No layout for this component count (a code from an earlier frame must not be reused).
        m_samplingCode = 4;
        return;
    }
    const bool fourth = m_componentCount == 4;
    auto firstAndFourth = [&](int h, int v) { return is(c[0], h, v) && (!fourth || is(c[3], h, v)); };
    const bool chroma11 = is(c[1], 1, 1) && is(c[2], 1, 1);
    if (firstAndFourth(1, 1) && chroma11) {
        m_samplingCode = 0;
    } else if (firstAndFourth(2, 1) && chroma11) {
        m_samplingCode = 1;
    } else if (firstAndFourth(1, 2) && chroma11) {
        m_samplingCode = 2;
    } else if (firstAndFourth(2, 2) && chroma11) {
        m_samplingCode = 3;
    } else {
        m_samplingCode = 4;
    }
}

int CJpegDecoder::ReadHuffmanTables()
{
    int length;
    int status = ReadSegmentLength(&length);
    if (status != kJpegOk) {
        return status;
    }
    int remaining = length - 2;
    // Each table takes one class/id byte, sixteen counts and then its symbols, so a table needs
    // more than 16 bytes to start; a tail of 1 to 16 bytes ends as a bad length.
    while (remaining > 16) {
        int classAndId;
        m_reader.ReadByte(&classAndId);
        BYTE counts[16];
        int total = 0;
        for (int i = 0; i < 16; ++i) {
            int count;
            m_reader.ReadByte(&count);
            counts[i] = static_cast<BYTE>(count);
            total += count;
        }
        remaining -= 17;
        // Counts are checked against the remaining bytes before the symbols are read: a length of
        // 31 leaves 29, then 12 after the counts, enough for a table of 12 symbols.
        if (total > 256 || total > remaining) {
            return kJpegBadHuffmanTable;
        }
        const int id = classAndId & 15;
        if (id > 3) {
            return kJpegBadHuffmanTable;
        }
        BYTE values[256];
        m_reader.ReadBlock(values, total);
        remaining -= total;
        // Class 0 selects a DC table; every other class value selects an AC table.
        CJpegHuffmanTable& table = (classAndId >> 4) == 0 ? m_dcTables[id] : m_acTables[id];
        // A table is created on first use and then re-initialised in place by later DHT segments.
        if (table.IsEmpty() || table.GetDecoding() == nullptr) {
            if (table.Create() != kJpegOk) {
                return kJpegInternalError;
            }
        }
        if (table.Init(id, classAndId >> 4, counts, values, total) != kJpegOk) {
            return kJpegInternalError;
        }
    }
    // The table entries must fill the segment exactly.
    return remaining == 0 ? kJpegOk : kJpegBadSegmentLength;
}

int CJpegDecoder::ReadQuantTables()
{
    int length;
    int status = ReadSegmentLength(&length);
    if (status != kJpegOk) {
        return status;
    }
    int remaining = length - 2;
    while (remaining > 0) {
        int precisionAndId;
        m_reader.ReadByte(&precisionAndId);
        const int precision = precisionAndId >> 4;
        const int id = precisionAndId & 15;
        // T.81 knows 8-bit (0) and 16-bit (1) entries only.
        if (id > 3 || precision > 1) {
            return kJpegBadQuantSegment;
        }
        // One precision/id byte plus 64 entries of one or two bytes: 65 or 129 bytes.
        const int consumed = 65 + 64 * precision;
        if (consumed > remaining) {
            return kJpegBadSegmentLength;
        }
        BYTE raw[64];
        for (int k = 0; k < 64; ++k) {
            int entry;
            if (precision == 0) {
                m_reader.ReadByte(&entry);
            } else {
                m_reader.ReadWord(&entry);
            }
            // Init takes bytes, so each entry is stored as its low eight bits, 16-bit entries
            // included.
            raw[k] = static_cast<BYTE>(entry & 0xFF);
        }
        if (m_quantTables[id].Init(id, raw) != kJpegOk) {
            return kJpegInternalError;
        }
        remaining -= consumed;
    }
    return remaining == 0 ? kJpegOk : kJpegBadSegmentLength;
}

int CJpegDecoder::ReadRestartInterval()
{
    int length;
    int status = ReadSegmentLength(&length);
    if (status != kJpegOk) {
        return status;
    }
    if (length != 4) {
        return kJpegBadSegmentLength;
    }
    // The countdown restarts from the new interval; 0 turns restart processing off in
    // DecodeBaselineScan.
    m_reader.ReadWord(&m_restartInterval);
    m_restartCountdown = m_restartInterval;
    return kJpegOk;
}

// Reads the macroblock map segment: its length, a form byte, an entry count of one word (form 0)
// or two words (form 1), then two bits per entry.
int CJpegDecoder::ReadMacroblockMapSegment()
{
    const int p = m_reader.GetPosition();
    const int size = m_reader.GetSize();
    if (p + 5 >= size) {
        return kJpegBufferTooSmall;
    }
    int length;
    m_reader.ReadWord(&length);
    // The sum is formed in 64 bits so that a position near the int limit cannot wrap past the size
    // check.
    if (int64_t{p} + length >= size) {
        return kJpegBufferTooSmall;
    }
    int form;
    m_reader.ReadByte(&form);
    if (form != 0 && form != 1) {
        // Unknown form: ignored; the marker search resumes after the form byte.
        return kJpegOk;
    }
    // The fixed part is the length word, the form byte and one or two count words: 5 or 7 bytes.
    const int fixed = form == 0 ? 5 : 7;
    if (length < fixed) {
        return kJpegBufferTooSmall;
    }
    int64_t count;
    int word;
    m_reader.ReadWord(&word);
    count = word;
    if (form == 1) {
        m_reader.ReadWord(&word);
        // Form 1 counts take the first word as the high half: words 1 and 2 give 65538 entries.
        count = count * 65536 + word;
    }
    const int payloadLength = length - fixed;
    // The entries must fit the segment and no picture has more macroblocks than the largest.
    if (count > kMaxMapEntries || (count * 2 + 7) / 8 > payloadLength) {
        return kJpegBufferTooSmall;
    }
    std::vector<BYTE> payload(static_cast<size_t>(payloadLength) + 1);
    m_reader.ReadBlock(payload.data(), payloadLength);
    if (!m_map.Set(payload.data(), static_cast<int>(count), TRUE)) {
        return kJpegOutOfMemory;
    }
    return kJpegOk;
}

int CJpegDecoder::ReadScanHeader(int mode, bool* endLoop)
{
    int length;
    int status = ReadSegmentLength(&length);
    if (status != kJpegOk) {
        return status;
    }
    int count;
    m_reader.ReadByte(&count);
    if (count < 1 || count > 4) {
        return kJpegBadScanSegment;
    }
    // Outside progressive frames a scan must carry every component of the frame.
    if (m_frameMode != kFrameProgressive && count < m_componentCount) {
        return kJpegNotSupported;
    }
    // Four fixed bytes, two per component and the length word: three components need a length of
    // 12.
    if (length != 6 + 2 * count) {
        return kJpegBadSegmentLength;
    }
    for (int i = 0; i < count; ++i) {
        int id;
        int tables;
        m_reader.ReadByte(&id);
        m_reader.ReadByte(&tables);
        int index = -1;
        for (int c = 0; c < m_componentCount; ++c) {
            if (m_components[c].m_id == id) {
                index = c;
                break;
            }
        }
        if (index < 0) {
            return kJpegBadComponentId;
        }
        // Four tables of each class.
        if ((tables >> 4) > 3 || (tables & 15) > 3) {
            return kJpegBadScanSegment;
        }
        m_components[index].m_dcSelector = tables >> 4;
        m_components[index].m_acSelector = tables & 15;
    }
    // Every component's DC prediction starts again from 0 at each scan.
    for (CJpegComponentInfo& component : m_components) {
        component.m_dcPredictor = 0;
    }
    int approximation;
    m_reader.ReadByte(&m_ss);
    m_reader.ReadByte(&m_se);
    m_reader.ReadByte(&approximation);
    m_ah = approximation >> 4;
    m_al = approximation & 15;
    m_restartCountdown = m_restartInterval;
    m_expectedRestart = 0;
    if (mode == kModeHeader) {
        // The header pass rewinds to this SOS marker so that the decode pass reads the scan header
        // again, with the frame known.
        m_reader.SetPosition(m_markerStart);
        m_scanSeen = true;
        *endLoop = true;
        return kJpegOk;
    }
    // PrepareScan runs before the frame-mode check, so progressive and lossless scans first pass
    // its layout checks.
    status = PrepareScan();
    if (status != kJpegOk) {
        return status;
    }
    if (m_frameMode != kFrameSequential) {
        return kJpegNotSupported;
    }
    return DecodeBaselineScan();
}

// ---- Scan decoding -----------------------------------------------------------------------------

int CJpegDecoder::PrepareScan()
{
    // Three planes are written: only three-component 4:2:2 and 4:2:0 frames have a layout.
    if ((m_samplingCode != 1 && m_samplingCode != 3) || m_componentCount != 3) {
        return kJpegNotSupported;
    }
    // The layouts must fit the planes the output was sized for by the header pass.
    const int mcuColumns = (m_width + 8 * m_maxH - 1) / (8 * m_maxH);
    const int mcuRows = (m_height + 8 * m_maxV - 1) / (8 * m_maxV);
    // The decode pass must see the geometry the header pass sized the planes for: width 100 in 2x2
    // gives 7 MCU columns, and 7 * 16 = 112 equals the padded width.
    if (mcuColumns != m_mcuColumns || mcuRows != m_mcuRows || m_maxH != 2 ||
        m_maxV != (m_samplingCode == 3 ? 2 : 1) || m_paddedWidth != ((m_width + 15) & ~15) ||
        m_paddedHeight != ((m_height + 15) & ~15) || m_mcuColumns * 16 > m_paddedWidth ||
        m_mcuRows * 8 * m_maxV > m_paddedHeight) {
        return kJpegInternalError;
    }
    if (m_huffmanState.Create() != kJpegOk) {
        return kJpegOutOfMemory;
    }
    // Each layout gives the plane offset of every block of its component, in decoding order,
    // indexed through blockIndex below.
    if (!m_lumaLayout.Build(false, m_samplingCode, m_mcuColumns, m_mcuRows, m_components[0].m_h,
                            m_components[0].m_v) ||
        !m_chromaLayout.Build(true, m_samplingCode, m_mcuColumns, m_mcuRows, m_components[1].m_h,
                              m_components[1].m_v)) {
        return kJpegOutOfMemory;
    }
    return kJpegOk;
}

int CJpegDecoder::DecodeBaselineScan()
{
    if (m_huffmanState.Init() != kJpegOk) {
        return kJpegInternalError;
    }
    m_currentMarker = 0;
    // Tables 0 and 1 of each class that no DHT segment defined get the typical tables of T.81
    // Annex K: i % 2 is the table id and i / 2 the class.
    const JpegTypicalHuffmanTable* typical[4] = {&kJpegTableK3, &kJpegTableK4, &kJpegTableK5, &kJpegTableK6};
    CJpegHuffmanTable* typicalTargets[4] = {&m_dcTables[0], &m_dcTables[1], &m_acTables[0], &m_acTables[1]};
    for (int i = 0; i < 4; ++i) {
        if (typicalTargets[i]->IsEmpty()) {
            if (typicalTargets[i]->Create() != kJpegOk ||
                typicalTargets[i]->Init(i % 2, i / 2, typical[i]->counts, typical[i]->values,
                                        typical[i]->valueCount) != kJpegOk) {
                return kJpegInternalError;
            }
        }
    }
    // The output must hold the geometry of this frame.
    if (m_buffer == nullptr || m_destinationWidth != m_paddedWidth || m_destinationHeight != m_paddedHeight) {
        return kJpegInternalError;
    }
    struct ComponentPlan {
        const JpegHuffmanDecoding* dc;
        const JpegHuffmanDecoding* ac;
        const uint16_t* quant;
        const int32_t* offsets;
        BYTE* plane;
        int step;
        int blocks;
        bool averageRows;
    };
    ComponentPlan plans[3];
    for (int c = 0; c < 3; ++c) {
        const CJpegComponentInfo& component = m_components[c];
        const CJpegQuantTable& quant = m_quantTables[component.m_quantSelector];
        plans[c].dc = m_dcTables[component.m_dcSelector].GetDecoding();
        plans[c].ac = m_acTables[component.m_acSelector].GetDecoding();
        if (plans[c].dc == nullptr || plans[c].ac == nullptr || !quant.IsInitialised()) {
            return kJpegInternalError;
        }
        plans[c].quant = quant.GetTable();
        plans[c].offsets = c == 0 ? m_lumaLayout.GetOffsets() : m_chromaLayout.GetOffsets();
        // Component 1 writes the Cb plane and component 2 the Cr plane; chroma rows are half the
        // luma width apart.
        plans[c].plane = c == 0 ? m_planeY : (c == 1 ? m_planeCb : m_planeCr);
        plans[c].step = c == 0 ? m_paddedWidth : m_paddedWidth / 2;
        plans[c].blocks = component.m_h * component.m_v;
        // In the 2x1 layout the chroma blocks cover twice the rows the half-height chroma planes
        // hold, so each goes through scratch and AverageRowPairs8x8.
        plans[c].averageRows = c > 0 && m_samplingCode == 1;
    }
    const BYTE* data = m_reader.GetData();
    const int size = m_reader.GetSize();
    int position = m_reader.GetPosition();
    JpegEntropyState* state = m_huffmanState.Get();
    // DecodeJpegBlock needs an all-zero array, so it is zeroed here and returned to zero after
    // every block.
    alignas(16) int16_t coefficients[64] = {};
    alignas(16) BYTE scratch[64];
    int mapIndex = 0;
    size_t blockIndex[3] = {0, 0, 0};
    for (int row = 0; row < m_mcuRows; ++row) {
        // In the 2x1 layout an MCU is 16 x 8, so two MCU rows share one row of 16 x 16 macroblock
        // map entries: row 3 of 7 columns starts at entry 7.
        if (m_samplingCode == 1) {
            mapIndex = (row / 2) * m_mcuColumns;
        }
        for (int column = 0; column < m_mcuColumns; ++column) {
            // The restart runs before the MCU that follows a full interval; the reader position is
            // synchronised with the local position around it.
            if (m_restartInterval != 0 && m_restartCountdown == 0) {
                m_reader.SetPosition(position);
                ProcessRestart();
                position = m_reader.GetPosition();
            }
            // A nonzero map entry passes over the whole MCU without reading data; the block
            // indices still advance so the next MCUs land on their own offsets.
            if (m_map.GetAt(mapIndex) != 0) {
                for (int c = 0; c < 3; ++c) {
                    blockIndex[c] += static_cast<size_t>(plans[c].blocks);
                }
            } else {
                for (int c = 0; c < 3; ++c) {
                    ComponentPlan& plan = plans[c];
                    for (int b = 0; b < plan.blocks; ++b) {
                        const int last =
                            DecodeJpegBlock(data, size, &position, state, &m_components[c].m_dcPredictor,
                                            *plan.dc, *plan.ac, coefficients, &m_currentMarker);
                        // A block the data cannot give ends the scan before its samples are
                        // written; the array is cleared to keep its all-zero rule.
                        if (last < 0) {
                            std::memset(coefficients, 0, sizeof(coefficients));
                            m_reader.SetPosition(position);
                            return kJpegInternalError;
                        }
                        BYTE* target = plan.plane + plan.offsets[blockIndex[c]++];
                        if (plan.averageRows) {
                            JpegInverseDctIslow(coefficients, plan.quant, last, scratch, 8);
                            AverageRowPairs8x8(scratch, target, plan.step);
                        } else {
                            JpegInverseDctIslow(coefficients, plan.quant, last, target, plan.step);
                        }
                        // Back to all zero for the next block.
                        if (last == 0) {
                            coefficients[0] = 0;
                        } else {
                            ClearBlock8x8(coefficients);
                        }
                    }
                }
            }
            // Passed-over MCUs count toward the restart interval as decoded ones do.
            --m_restartCountdown;
            ++mapIndex;
        }
    }
    m_reader.SetPosition(position);
    m_scanComplete = true;
    return kJpegOk;
}

// Resets the entropy state and the DC predictions, then moves the reader past the next marker
// unless the block decoder already stopped at one.
void CJpegDecoder::ProcessRestart()
{
    m_huffmanState.Init();
    for (CJpegComponentInfo& component : m_components) {
        component.m_dcPredictor = 0;
    }
    // As in ParseMarkers, 0xFF means the data ended in a run of 0xFF bytes, so the search starts
    // again at the last one.
    if (m_currentMarker == 0xFF) {
        m_reader.SetPosition(m_reader.GetPosition() - 1);
        m_currentMarker = 0;
    }
    if (m_currentMarker == 0) {
        int marker;
        // A failed search does not stop the scan; the blocks after it then fail for want of data.
        if (ReadNextMarker(&marker) != kJpegOk) {
            marker = 0;
        }
    }
    // The expected number advances by one modulo 8 whatever marker was found.
    m_expectedRestart = (m_expectedRestart + 1) & 7;
    m_currentMarker = 0;
    m_restartCountdown = m_restartInterval;
}

// ---- Output ------------------------------------------------------------------------------------

namespace {

// Fills a width x height rectangle at (x, y) of a plane whose rows are step bytes apart; empty or
// negative sizes write nothing.
void FillRect(BYTE* plane, int step, int x, int y, int width, int height, BYTE value)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    for (int row = 0; row < height; ++row) {
        std::memset(plane + static_cast<size_t>(y + row) * step + x, value, static_cast<size_t>(width));
    }
}

} // namespace

// Fills the padding right of and below the picture with black luma and 128 chroma: with width 112
// and 12 padding columns, luma x 100..111 and chroma x 50..55 are filled.
int CJpegDecoder::FillPadding()
{
    if (m_buffer == nullptr) {
        return kJpegOk;
    }
    const int w = m_destinationWidth;
    const int h = m_destinationHeight;
    if (m_paddingColumns > 0 && m_paddingColumns <= w) {
        FillRect(m_planeY, w, w - m_paddingColumns, 0, m_paddingColumns, h, 0);
        FillRect(m_planeCb, w / 2, (w - m_paddingColumns) / 2, 0, m_paddingColumns / 2, h / 2, 128);
        FillRect(m_planeCr, w / 2, (w - m_paddingColumns) / 2, 0, m_paddingColumns / 2, h / 2, 128);
    }
    if (m_paddingRows > 0 && m_paddingRows <= h) {
        FillRect(m_planeY, w, 0, h - m_paddingRows, w, m_paddingRows, 0);
        FillRect(m_planeCb, w / 2, 0, (h - m_paddingRows) / 2, w / 2, m_paddingRows / 2, 128);
        FillRect(m_planeCr, w / 2, 0, (h - m_paddingRows) / 2, w / 2, m_paddingRows / 2, 128);
    }
    return kJpegOk;
}

// Paints each 16 x 16 macroblock with a nonzero map entry in mark colours; entry 1 takes a
// different Cr value from the other nonzero entries.
int CJpegDecoder::PaintMapBlocks()
{
    if (m_buffer == nullptr) {
        return kJpegOk;
    }
    const int w = m_destinationWidth;
    const int columns = w / 16;
    const int rows = m_destinationHeight / 16;
    for (int i = 0; i < columns * rows; ++i) {
        const BYTE entry = m_map.GetAt(i);
        if (entry == 0) {
            continue;
        }
        const int x = (i % columns) * 16;
        const int y = (i / columns) * 16;
        FillRect(m_planeY, w, x, y, 16, 16, kMapMarkLuma);
        FillRect(m_planeCb, w / 2, x / 2, y / 2, 8, 8, kMapMarkChroma);
        FillRect(m_planeCr, w / 2, x / 2, y / 2, 8, 8, entry == 1 ? kMapMarkCrKey : kMapMarkCrPredicted);
    }
    return kJpegOk;
}

// Text for each status code from 0 to -12; any other value gives "unknown code".
const char* JpegErrorText(int status)
{
    switch (status) {
    case 0:
        return "no error";
    case -1:
        return "not supported";
    case -2:
        return "internal error";
    case -3:
        return "buffer too small";
    case -4:
        return "out of memory";
    case -5:
        return "bad segment length";
    case -6:
        return "bad huffman table";
    case -7:
        return "bad quant segment";
    case -8:
        return "bad scan segment";
    case -9:
        return "bad frame segment";
    case -10:
        return "bad component id";
    case -11:
        return "bad sampling factors";
    case -12:
        return "wrong restart marker";
    default:
        return "unknown code";
    }
}
