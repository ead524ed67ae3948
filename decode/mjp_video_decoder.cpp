/*
 * Decodes MJP frames into YV12 pictures. A payload that starts with two zero bytes is an MPEG-4
 * picture decoded by a lazily made CMpeg4VideoDecoder. Otherwise it is a JPEG, which for MJPP/MJPB
 * tags may first be expanded from a repeat-block encoding. For predicted and bidirectional frames,
 * ApplyReferenceBlocks copies marked macroblocks from the last key or last predicted picture; the
 * marks come from the decoder's macroblock map, or else from flat grey blocks found by
 * BlockReference. The reference pictures and offset tables are built by PrepareBuffers and rebuilt
 * when the size changes, and m_lock serialises DecodeFrame against GetOutput.
 */
#include "decode/mjp_video_decoder.h"

#include "core/byte_order.h"
#include "core/heap.h"
#include "platform/mfc/exceptions.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kTagMjpg = MAKEFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kTagMjpp = MAKEFOURCC('M', 'J', 'P', 'P');
constexpr DWORD kTagMjpb = MAKEFOURCC('M', 'J', 'P', 'B');

// True when value lies within 1 of target, so 127, 128 and 129 all count as 128.
bool Near(int value, int target)
{
    return std::abs(value - target) <= 1;
}

} // namespace

// Copies the first 4 bytes, then copies bytes literally except at the markers FF A2 and FF A1
// followed by a 16-bit little-endian count. A marker repeats the 4 (or 5) input bytes just before
// it count times, then skips its own 4 bytes. Example: "ABCD" FF A2 02 00 "E" expands to
// "ABCDABCDABCDE", 13 bytes.
BOOL ExpandMjpPayload(BYTE* out, const BYTE* in, int compressedLength, int expandedLength)
{
    if (out == nullptr || in == nullptr || compressedLength < 4 || expandedLength < 4) {
        return FALSE;
    }
    std::memcpy(out, in, 4);
    int written = 4;
    int offset = 4;
    while (offset < compressedLength) {
        if (compressedLength - offset < 4) {
            if (written + 1 > expandedLength) {
                return FALSE;
            }
            out[written++] = in[offset++];
            continue;
        }
        const WORD word = LoadUInt16LE(in + offset);
        // The little-endian word 0xA2FF is the byte pair FF A2 in the input.
        const int blockSize = word == 0xA2FF ? 4 : (word == 0xA1FF ? 5 : 0);
        if (blockSize == 0) {
            if (written + 1 > expandedLength) {
                return FALSE;
            }
            out[written++] = in[offset++];
            continue;
        }
        // The repeated block is taken from the bytes before the marker, which must exist.
        if (offset < blockSize) {
            return FALSE; // no whole block before the marker
        }
        const int repeats = LoadUInt16LE(in + offset + 2);
        const BYTE* block = in + offset - blockSize;
        for (int i = 0; i < repeats; ++i) {
            if (written + blockSize >= expandedLength) {
                return FALSE;
            }
            std::memcpy(out + written, block, static_cast<size_t>(blockSize));
            written += blockSize;
        }
        offset += 4;
    }
    // The expansion must fill exactly the promised length. A shorter result fails, so the caller
    // never uses unwritten bytes.
    return written == expandedLength;
}

// The encoder for ExpandMjpPayload's FF A2 form: each run of 4-byte groups equal to the last 4
// bytes written becomes a single marker with its count. Each literal writes one byte per byte
// read, and each marker writes 4 bytes for at least 4 read, so the output is never longer than
// length. "ABCDABCDABCDE" becomes "ABCD" FF A2 02 00 "E".
int CompressMjpPayload(BYTE* out, const BYTE* in, int length)
{
    if (out == nullptr || in == nullptr || length <= 0) {
        return 0;
    }
    if (length <= 4) {
        std::memcpy(out, in, static_cast<size_t>(length));
        return length;
    }
    std::memcpy(out, in, 4);
    int written = 4;
    int offset = 4;
    int pending = 0;
    // Emits the pending repeats as FF A2 followed by the little-endian count.
    auto flush = [&] {
        if (pending > 0) {
            out[written++] = 0xFF;
            out[written++] = 0xA2;
            StoreUInt16LE(out + written, static_cast<WORD>(pending));
            written += 2;
            pending = 0;
        }
    };
    while (length - offset >= 4) {
        // Compared with the output, whose last 4 bytes are the block that a marker placed here
        // would repeat.
        if (std::memcmp(in + offset, out + written - 4, 4) == 0) {
            ++pending;
            offset += 4;
            // The count is a 16-bit field, so a run is split at 65535 repeats.
            if (pending == 0xFFFF) {
                flush();
            }
            continue;
        }
        flush();
        out[written++] = in[offset++];
    }
    flush();
    // Fewer than 4 bytes remain, which can only be copied as literals.
    while (offset < length) {
        out[written++] = in[offset++];
    }
    return written;
}

CMjpVideoDecoder::CMjpVideoDecoder() : CVideoDecoder(kCodecTypeMjp) {}

CMjpVideoDecoder::~CMjpVideoDecoder()
{
    MemFreeAndClear(&m_current);
}

int CMjpVideoDecoder::Decode(const BYTE* data, int length)
{
    return DecodeStoredFrame(data, length);
}

// When no picture was produced this returns null together with the shared output header.
BYTE* CMjpVideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (outputHeader != nullptr) {
        *outputHeader = m_pictureHeader != nullptr ? m_pictureHeader : &m_outputHeader;
    }
    return m_picture;
}

// Returns 1 in every case; whether a picture came out is seen only from GetOutput being non-null.
int CMjpVideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_picture = nullptr;
    m_pictureHeader = nullptr;
    if (header == nullptr || payload == nullptr || !IsValidImageSize(header)) {
        return 1;
    }
    const int kind = ReadFrameCodecTag(header, nullptr);
    // Sizes are rounded up to whole 16 x 16 macroblocks; for example, 350 x 240 becomes 352 x 240,
    // which is 22 x 15 blocks.
    m_width = (header->biWidth + 15) & ~15;
    m_height = (header->biHeight + 15) & ~15;
    m_mbColumns = m_width / 16;
    m_mbRows = m_height / 16;
    BYTE* picture = nullptr;
    try {
        picture = DecodeMjpPicture(header, payload);
    } catch (CException* e) {
        e->Delete();
        picture = nullptr;
    } catch (const std::exception&) {
        picture = nullptr;
    }
    if (picture == nullptr) {
        return 1;
    }
    const size_t size = static_cast<size_t>(m_width) * m_height * 3 / 2;
    // Only predicted and bidirectional frames take blocks from earlier pictures.
    if (kind == kFrameKindPredicted || kind == kFrameKindBidirectional) {
        ApplyReferenceBlocks(picture);
    }
    // References are stored after blocks were filled in. Key frames replace the key reference and
    // predicted frames replace the predicted one; bidirectional frames change neither.
    if (kind == kFrameKindIntra) {
        std::memcpy(m_lastKey.data(), picture, size);
    } else if (kind == kFrameKindPredicted) {
        std::memcpy(m_lastPredicted.data(), picture, size);
    }
    m_picture = picture;
    m_pictureHeader = &m_outputHeader;
    return 1;
}

// Cleared first so that BlockReference falls back to scanning pixels unless this frame supplies a
// map.
BYTE* CMjpVideoDecoder::DecodeMjpPicture(const VideoFrameHeader* header, const BYTE* payload)
{
    m_currentMap = nullptr;
    const BYTE* data = payload;
    int64_t length = header->biSizeImage;
    if (length < 2 || length > 0x7FFFFFFF) {
        return nullptr;
    }
    // Two leading zero bytes select the MPEG-4 way.
    if (data[0] == 0 && data[1] == 0) {
        return DecodeMpeg4Picture(header, data, static_cast<int>(length));
    }
    // A 10-byte prefix: the marker FF A0, then the expanded and compressed lengths as int32
    // little-endian.
    if ((header->biCompression == kTagMjpp || header->biCompression == kTagMjpb) && length >= 10 &&
        data[0] == 0xFF && data[1] == 0xA0) {
        const int expanded = LoadInt32LE(data + 2);
        const int compressed = LoadInt32LE(data + 6);
        // When these lengths are implausible, the payload is decoded as it stands, without
        // expansion.
        if (expanded <= kMaxExpandedLength && expanded >= compressed && compressed >= 0) {
            // The compressed bytes must lie within the payload, and the expansion must succeed:
            // a failed expansion would hand on bytes that were never written.
            if (int64_t{compressed} + 10 > length) {
                return nullptr;
            }
            // One byte more than the expanded length, as room for the expansion's block copies.
            m_expansion.assign(static_cast<size_t>(expanded) + 1, 0);
            if (!ExpandMjpPayload(m_expansion.data(), data + 10, compressed, expanded)) {
                return nullptr;
            }
            data = m_expansion.data();
            length = expanded;
        }
    }
    if (!PrepareBuffers(header)) {
        return nullptr;
    }
    // The JPEG decoder writes into m_current and m_outputHeader.
    if (!m_jpeg.DecodeFrame(data, static_cast<int>(length), &m_current, &m_outputHeader, 2)) {
        return nullptr;
    }
    // The JPEG picture must have the size the stored header promised, which the reference tables
    // and buffers are laid out for.
    if (m_outputHeader.biWidth != m_width || m_outputHeader.biHeight != m_height) {
        // Puts back the promised size, so the header keeps matching m_width and m_height for the
        // next PrepareBuffers comparison.
        m_outputHeader.biWidth = m_width;
        m_outputHeader.biHeight = m_height;
        m_outputHeader.biSizeImage = static_cast<DWORD>(static_cast<size_t>(m_width) * m_height * 12 / 8);
        return nullptr;
    }
    // An empty map leaves m_currentMap null, so BlockReference scans pixels instead.
    if (!m_jpeg.GetMacroblockMap().IsEmpty()) {
        m_currentMap = &m_jpeg.GetMacroblockMap();
    }
    return m_current;
}

BYTE* CMjpVideoDecoder::DecodeMpeg4Picture(const VideoFrameHeader* header, const BYTE* data, int length)
{
    if (!PrepareBuffers(header)) {
        return nullptr;
    }
    // Plain MPEG-4 pictures ("MP4K"), decoded with their reference map.
    if (m_mpeg4 == nullptr) {
        // Made once and kept, so its state carries over from one MPEG-4 frame to the next.
        m_mpeg4 = std::make_unique<CMpeg4VideoDecoder>(1);
    }
    if (m_mpeg4->DecodeMpeg4Payload(data, length, FALSE) == 0) {
        return nullptr;
    }
    BITMAPINFOHEADER* pictureHeader = nullptr;
    const BYTE* picture = m_mpeg4->GetOutput(&pictureHeader);
    // The picture must have the size the stored header promised, which the reference tables and
    // buffers are laid out for.
    if (picture == nullptr || pictureHeader == nullptr || pictureHeader->biWidth != m_width ||
        pictureHeader->biHeight != m_height || pictureHeader->biSizeImage < m_outputHeader.biSizeImage) {
        return nullptr;
    }
    // The check above guarantees the source holds at least as many bytes as are copied here.
    std::memcpy(m_current, picture, m_outputHeader.biSizeImage);
    const std::vector<BYTE>& entries = m_mpeg4->GetMacroblockMapEntries();
    if (!entries.empty() && m_mpeg4Map.Set(entries.data(), static_cast<int>(entries.size()), FALSE)) {
        m_currentMap = &m_mpeg4Map;
    }
    return m_current;
}

void CMjpVideoDecoder::FreeBuffers()
{
    MemFreeAndClear(&m_current);
    m_lastKey.clear();
    m_lastPredicted.clear();
}

// Buffers follow the macroblock-rounded size: a change of size frees them, and the first frame
// after that rebuilds them.
bool CMjpVideoDecoder::PrepareBuffers(const VideoFrameHeader*)
{
    // A mismatch means the size changed (or nothing was prepared yet), so the buffers and tables
    // are rebuilt below.
    if (m_width != m_outputHeader.biWidth || m_height != m_outputHeader.biHeight) {
        FreeBuffers();
        m_outputHeader.biWidth = 0;
        m_outputHeader.biHeight = 0;
        m_outputHeader.biSizeImage = 0;
    }
    if (m_current == nullptr) {
        const size_t size = static_cast<size_t>(m_width) * m_height * 12 / 8;
        m_outputHeader.biWidth = m_width;
        m_outputHeader.biHeight = m_height;
        m_outputHeader.biSizeImage = static_cast<DWORD>(size);
        MemEnsureSize(&m_current, size, TRUE);
        if (m_current == nullptr) {
            return false;
        }
        // Pictures referred to before any key or predicted frame arrived are black.
        m_lastKey.assign(size, 0);
        m_lastPredicted.assign(size, 0);
        // The first two thirds of the picture are luma, left at 0; the chroma planes are set to
        // 128, which makes the pictures black.
        std::memset(m_lastKey.data() + size * 2 / 3, 128, size / 3);
        std::memset(m_lastPredicted.data() + size * 2 / 3, 128, size / 3);
        m_mbCount = m_mbColumns * m_mbRows;
        m_lumaOffsets.resize(static_cast<size_t>(m_mbCount));
        m_chroma1Offsets.resize(static_cast<size_t>(m_mbCount));
        m_chroma2Offsets.resize(static_cast<size_t>(m_mbCount));
        // Top-left offsets of each macroblock in the Y plane and the two half-size chroma planes.
        // For width 352, block c=2, r=1: luma (2 + 352) x 16 = 5664, which is row 16, column 32;
        // chroma a = 352 x 4 + 16 = 1424, which is row 8, column 16 of the 176-wide plane.
        for (int i = 0; i < m_mbCount; ++i) {
            const int r = i / m_mbColumns;
            const int c = i % m_mbColumns;
            const int a = r * m_width * 4 + c * 8;
            m_lumaOffsets[i] = (c + r * m_width) * 16;
            m_chroma1Offsets[i] = m_width * m_height + a;
            m_chroma2Offsets[i] = m_width * m_height * 5 / 4 + a;
        }
    }
    return true;
}

// Returns 0 for no reference, 1 for the last key picture and 2 for the last predicted one. A map,
// when present, decides on its own. Otherwise a block is marked when all its luma is near 128 and
// its first chroma plane is uniformly near 128 (meaning 1) or near 96 (meaning 2).
int CMjpVideoDecoder::BlockReference(int index) const
{
    if (m_currentMap != nullptr) {
        return m_currentMap->GetAt(index);
    }
    if (m_current == nullptr || index < 0 || index >= m_mbCount) {
        return 0;
    }
    const BYTE* luma = m_current + m_lumaOffsets[index];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (!Near(luma[y * m_width + x], 128)) {
                return 0;
            }
        }
    }
    const BYTE* chroma = m_current + m_chroma1Offsets[index];
    const int first = chroma[0];
    // The first chroma sample decides which mark the whole 8 x 8 chroma block must match.
    const int mark = Near(first, 128) ? 128 : (Near(first, 96) ? 96 : -1);
    if (mark < 0) {
        return 0;
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (!Near(chroma[y * (m_width / 2) + x], mark)) {
                return 0;
            }
        }
    }
    return mark == 128 ? 1 : 2;
}

void CMjpVideoDecoder::ApplyReferenceBlocks(BYTE* picture)
{
    const int chromaStep = m_width / 2;
    for (int i = 0; i < m_mbCount; ++i) {
        const int k = BlockReference(i);
        if (k == 0) {
            continue;
        }
        // Any non-zero value other than 1 takes the predicted picture. The same offsets index both
        // pictures, since all buffers share one layout.
        const BYTE* source = k == 1 ? m_lastKey.data() : m_lastPredicted.data();
        for (int y = 0; y < 16; ++y) {
            const size_t offset = static_cast<size_t>(m_lumaOffsets[i]) + static_cast<size_t>(y) * m_width;
            std::memcpy(picture + offset, source + offset, 16);
        }
        for (const std::vector<int>* offsets : {&m_chroma1Offsets, &m_chroma2Offsets}) {
            for (int y = 0; y < 8; ++y) {
                const size_t offset =
                    static_cast<size_t>((*offsets)[i]) + static_cast<size_t>(y) * chromaStep;
                std::memcpy(picture + offset, source + offset, 8);
            }
        }
    }
}

std::unique_ptr<CVideoDecoder> CreateMjpVideoDecoder(const VideoDecoderCreateParams&)
{
    return std::make_unique<CMjpVideoDecoder>();
}
